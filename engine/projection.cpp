// Projection of a whole model: every vertex's camera-space position taken
// to whole screen pixels for the current viewport. Reads cx, cy, cz of the
// vertices; writes their sx, sy.
#include "geometry.h"
#include "processor.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include "zelk_intrinsics.h"

// project_in for every vertex, last to first, two vertices a step: their
// four quotients divided together in lanes of doubles. Each lane takes the
// very operations of project_in's, so its word is project_in's; a vertex at
// depth 0, or with a quotient or product past the quick form's reach, goes
// to project_in whole.
//
// The last steps stay in the lanes too. A product inside the reach is below
// 2^47 in magnitude, so its bits 16 to 63 are the same shifted logically
// or arithmetically; adding the offset carries only upwards, so bits 16 to
// 47 of the sum, the whole-pixel word, come out right from a logical shift.
__attribute__((target("avx2"))) static void project_vertices_avx2(const viewport_words *vp,
                                                                  vertex *vertices, int count)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, cx) == 12 && offsetof(vertex, sx) == 24);
    const __m256d unit = _mm256_set1_pd(65536.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d reach = _mm256_set1_pd(32767.0 * 65536.0);
    const __m256i scales = _mm256_setr_epi64x(vp->xscale, vp->yscale, vp->xscale, vp->yscale);
    const __m256i offsets = _mm256_setr_epi64x(vp->xoffset, vp->yoffset, vp->xoffset, vp->yoffset);
    const __m256i above = _mm256_set1_epi64x(PRODUCT_BOUND);
    const __m256i below = _mm256_set1_epi64x(-PRODUCT_BOUND);
    // A vertex's words x, y, z, cx, cy, cz, sx, sy: cx, cy, cz, cz first.
    const __m256i camera_words = _mm256_setr_epi32(3, 4, 5, 5, 0, 0, 0, 0);
    // The low word of each 64-bit lane, gathered into the low half.
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    int i = count - 1;
    for (; i >= 1; i -= 2) {
        vertex *p = &vertices[i];
        vertex *q = &vertices[i - 1];
        __m128i pw = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), camera_words));
        __m128i qw = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q)), camera_words));
        // Lanes: p's x and y, then q's; their depths beside them.
        __m128i c32 = _mm_unpacklo_epi64(pw, qw);
        __m128i z32 = _mm_unpackhi_epi64(pw, qw);
        bool flat = _mm_movemask_epi8(_mm_cmpeq_epi32(z32, _mm_setzero_si128())) != 0;
        __m256d r = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(c32), unit), _mm256_cvtepi32_pd(z32));
        __m256d past = _mm256_cmp_pd(_mm256_andnot_pd(sign, r), reach, _CMP_GT_OQ);
        __m128i f = _mm256_cvttpd_epi32(_mm256_add_pd(r, _mm256_or_pd(_mm256_and_pd(r, sign), half)));
        __m256i product = _mm256_mul_epi32(_mm256_cvtepi32_epi64(f), scales);
        __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(product, above),
                                      _mm256_cmpgt_epi64(below, product));
        __m256i sum = _mm256_add_epi64(_mm256_srli_epi64(product, 16), offsets);
        __m128i pixels = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_srli_epi64(sum, 16), low_words));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&p->sx), pixels);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&q->sx), _mm_srli_si128(pixels, 8));
        int refused = _mm256_movemask_pd(_mm256_or_pd(past, _mm256_castsi256_pd(out)));
        if (refused != 0 || flat) {
            project_in(vp, p->cx, p->cy, p->cz, &p->sx, &p->sy);
            project_in(vp, q->cx, q->cy, q->cz, &q->sx, &q->sy);
        }
    }
    if (i == 0)
        project_in(vp, vertices[0].cx, vertices[0].cy, vertices[0].cz, &vertices[0].sx, &vertices[0].sy);
}

// project_vertices_avx2 four vertices a step where the processor has
// AVX-512: the four vertices' 128 bytes in two loads, their eight quotients
// divided together, each lane taking the same operations as the two-vertex
// form's, and the pixels stored into each pair of records by mask. The
// vertices left over, fewer than four, go to the two-vertex form.
__attribute__((target("avx512f,avx512vl,avx512dq,avx2"))) static void project_vertices_avx512(
    const viewport_words *vp, vertex *vertices, int count)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, sx) == 24);
    const __m512i scales = _mm512_set_epi64(vp->yscale, vp->xscale, vp->yscale, vp->xscale, vp->yscale,
                                            vp->xscale, vp->yscale, vp->xscale);
    const __m512i offsets = _mm512_set_epi64(vp->yoffset, vp->xoffset, vp->yoffset, vp->xoffset,
                                             vp->yoffset, vp->xoffset, vp->yoffset, vp->xoffset);
    // The eight pixel words put at sx, sy of each pair of records.
    const __m512i first_pair = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 3);
    const __m512i second_pair = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0, 6, 7);
    constexpr __mmask16 PIXELS = 0xc0c0;
    int i = count - 1;
    for (; i >= 3; i -= 4) {
        vertex *low = &vertices[i - 3];
        __m256i c32, z32;
        four_camera_words(low, &c32, &z32);
        // A point at depth 0 takes project_exact (Allegro's steps); its
        // lane divides by 0 here and is stored over below.
        const bool flat = _mm256_cmpeq_epi32_mask(z32, _mm256_setzero_si256()) != 0;
        __mmask8 refused;
        const __m512i sum = four_projected_sums(c32, z32, scales, offsets, &refused);
        const __m512i pixels = _mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_srli_epi64(sum, 16)));
        _mm512_mask_storeu_epi32(low, PIXELS, _mm512_permutexvar_epi32(first_pair, pixels));
        _mm512_mask_storeu_epi32(low + 2, PIXELS, _mm512_permutexvar_epi32(second_pair, pixels));
        if (refused != 0 || flat) {
            for (int k = 0; k < 4; k++) {
                vertex *v = &low[k];
                project_in(vp, v->cx, v->cy, v->cz, &v->sx, &v->sy);
            }
        }
    }
    if (i >= 0)
        project_vertices_avx2(vp, vertices, i + 1);
}

#endif

void project_run(vertex *vertices, int count)
{
    const viewport_words vp = current_viewport();
#if defined(__x86_64__)
    if (transform_wide_allowed && processor_has_avx512()) {
        project_vertices_avx512(&vp, vertices, count);
        return;
    }
    if (transform_wide_allowed && processor_has_avx2()) {
        project_vertices_avx2(&vp, vertices, count);
        return;
    }
#endif
    for (int i = count - 1; i >= 0; i--) {
        vertex *v = &vertices[i];
        project_in(&vp, v->cx, v->cy, v->cz, &v->sx, &v->sy);
    }
}

void project_vertices(polygon_model *model)
{
    project_run(model->vertices, model->num_vertices);
}
