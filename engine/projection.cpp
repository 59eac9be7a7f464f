// Projection of a whole model: every vertex's camera-space position taken
// to whole screen pixels for the current viewport. Reads cx, cy, cz of the
// vertices; writes their sx, sy.
#include "geometry.h"
#include "processor.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

// project_in for every vertex, last to first, two vertices a step: their
// four quotients divided together in lanes of doubles. Each lane takes the
// very operations of project_in's, so its word is project_in's; a vertex at
// depth 0, or with a quotient or product past the quick form's reach, goes
// to project_in whole.
__attribute__((target("avx2"))) static void project_vertices_avx2(const viewport_words *vp,
                                                                  vertex *vertices, int count)
{
    const __m256d unit = _mm256_set1_pd(65536.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d reach = _mm256_set1_pd(32767.0 * 65536.0);
    const __m256i scales = _mm256_setr_epi64x(vp->xscale, vp->yscale, vp->xscale, vp->yscale);
    const __m256i above = _mm256_set1_epi64x(PRODUCT_BOUND);
    const __m256i below = _mm256_set1_epi64x(-PRODUCT_BOUND);
    int i = count - 1;
    for (; i >= 1; i -= 2) {
        vertex *p = &vertices[i];
        vertex *q = &vertices[i - 1];
        if (p->cz == 0 || q->cz == 0) {
            project_in(vp, p->cx, p->cy, p->cz, &p->sx, &p->sy);
            project_in(vp, q->cx, q->cy, q->cz, &q->sx, &q->sy);
            continue;
        }
        // Lanes: p's x and y, then q's.
        __m256d c = _mm256_cvtepi32_pd(_mm_setr_epi32(p->cx, p->cy, q->cx, q->cy));
        __m256d z = _mm256_cvtepi32_pd(_mm_setr_epi32(p->cz, p->cz, q->cz, q->cz));
        __m256d r = _mm256_div_pd(_mm256_mul_pd(c, unit), z);
        __m256d past = _mm256_cmp_pd(_mm256_andnot_pd(sign, r), reach, _CMP_GT_OQ);
        __m128i f = _mm256_cvttpd_epi32(_mm256_add_pd(r, _mm256_or_pd(_mm256_and_pd(r, sign), half)));
        __m256i product = _mm256_mul_epi32(_mm256_cvtepi32_epi64(f), scales);
        __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(product, above),
                                      _mm256_cmpgt_epi64(below, product));
        int refused = _mm256_movemask_pd(_mm256_or_pd(past, _mm256_castsi256_pd(out)));
        alignas(32) int64_t words[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(words), product);
        if (refused & 3) {
            project_in(vp, p->cx, p->cy, p->cz, &p->sx, &p->sy);
        } else {
            p->sx = static_cast<int>(((words[0] >> 16) + vp->xoffset) >> 16);
            p->sy = static_cast<int>(((words[1] >> 16) + vp->yoffset) >> 16);
        }
        if (refused & 12) {
            project_in(vp, q->cx, q->cy, q->cz, &q->sx, &q->sy);
        } else {
            q->sx = static_cast<int>(((words[2] >> 16) + vp->xoffset) >> 16);
            q->sy = static_cast<int>(((words[3] >> 16) + vp->yoffset) >> 16);
        }
    }
    if (i == 0)
        project_in(vp, vertices[0].cx, vertices[0].cy, vertices[0].cz, &vertices[0].sx, &vertices[0].sy);
}

#endif

void project_vertices(polygon_model *model)
{
    const viewport_words vp = current_viewport();
#if defined(__x86_64__)
    if (transform_wide_allowed && processor_has_avx2()) {
        project_vertices_avx2(&vp, model->vertices, model->num_vertices);
        return;
    }
#endif
    for (int i = model->num_vertices - 1; i >= 0; i--) {
        vertex *v = &model->vertices[i];
        project_in(&vp, v->cx, v->cy, v->cz, &v->sx, &v->sy);
    }
}
