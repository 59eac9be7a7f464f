// Model transformation: brings a model into camera space for the current
// camera. Reads main_camera, the model's placement and the object-space
// vertices and normals; writes every vertex's and normal's cx, cy, cz.
#include "checks.h"
#include "geometry.h"
#include "processor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// How large a matrix can make a row sum: the largest magnitude among its
// nine factors and among its three translations.
struct matrix_reach {
    int64_t factor;       // largest |v[r][c]|, raw fixed
    int64_t translation;  // largest |t[r]|, raw fixed
};

static int64_t magnitude(fixed v)
{
    return std::llabs(static_cast<int64_t>(v));
}

static matrix_reach reach_of(const MATRIX *m)
{
    matrix_reach r = {0, 0};
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++)
            r.factor = std::max(r.factor, magnitude(m->v[row][col]));
        r.translation = std::max(r.translation, magnitude(m->t[row]));
    }
    return r;
}

// True when no row sum of apply_matrix can leave 32 bits for this point:
// each fixmul is at most |a| |b| / 65536 + 1 in magnitude (it floors).
static bool rows_fit(const matrix_reach *r, fixed x, fixed y, fixed z)
{
    int64_t largest = std::max({magnitude(x), magnitude(y), magnitude(z)});
    int64_t term = ((largest * r->factor) >> 16) + 1;
    return 3 * term + r->translation <= INT32_MAX;
}

// One row as apply_matrix forms it: Allegro's own saturating products added
// in 32 bits, which wrap. The sum is taken in unsigned arithmetic, where the
// wrap is defined, so the result is the very word apply_matrix gives.
static fixed wrapped_row(const MATRIX *m, int row, fixed x, fixed y, fixed z)
{
    uint32_t sum = static_cast<uint32_t>(fixmul(x, m->v[row][0])) +
                   static_cast<uint32_t>(fixmul(y, m->v[row][1])) +
                   static_cast<uint32_t>(fixmul(z, m->v[row][2])) +
                   static_cast<uint32_t>(m->t[row]);
    return static_cast<fixed>(sum);
}

// apply_matrix for every point that keeps its row sums inside 32 bits (all
// real ones); the rare point whose sums leave them gets the same wrapped
// words without the overflow of signed arithmetic.
static void transform_point(MATRIX *m, const matrix_reach *r, fixed x, fixed y, fixed z,
                            fixed *ox, fixed *oy, fixed *oz)
{
    if (rows_fit(r, x, y, z)) {
        apply_matrix(m, x, y, z, ox, oy, oz);
        return;
    }
    *ox = wrapped_row(m, 0, x, y, z);
    *oy = wrapped_row(m, 1, x, y, z);
    *oz = wrapped_row(m, 2, x, y, z);
}

// The largest coordinate magnitude l for which every point with
// max(|x|, |y|, |z|) <= l passes rows_fit: ((l f) >> 16) <= q with
// q = (INT32_MAX - t) / 3 - 1, that is l f <= (q + 1) 65536 - 1. -1 when no
// point fits (a translation near the 32-bit limit).
static int64_t largest_fitting(const matrix_reach *r)
{
    int64_t q = (INT32_MAX - r->translation) / 3 - 1;
    if (q < 0)
        return -1;
    if (r->factor == 0)
        return INT64_MAX;
    return ((q + 1) * 65536 - 1) / r->factor;
}

// The largest power of two that is at most limit, and at most 2^30; 0 for a
// limit below 1. Every coordinate from -half up to half - 1 lies within the
// limit, and the test of a point against it is one comparison.
static uint32_t half_window(int64_t limit)
{
    if (limit < 1)
        return 0;
    uint32_t half = 1;
    while (half < (1u << 30) && static_cast<int64_t>(half) * 2 <= limit)
        half *= 2;
    return half;
}

// A matrix made ready for many points: its words widened to 64 bits and
// the bound below which the quick form of a row is exact.
struct ready_matrix {
    MATRIX *m;           // the matrix itself, for points past the bound
    matrix_reach reach;  // reach_of(m)
    int64_t limit;       // largest_fitting(&reach)
    uint32_t half;       // half_window(limit): quick form for -half <= c < half
    int64_t v[3][3];     // m->v, widened
    int64_t t[3];        // m->t, widened
};

static ready_matrix make_ready(MATRIX *m)
{
    ready_matrix r;
    r.m = m;
    r.reach = reach_of(m);
    r.limit = largest_fitting(&r.reach);
    r.half = half_window(r.limit);
    for (int row = 0; row < 3; row++) {
        for (int col = 0; col < 3; col++)
            r.v[row][col] = m->v[row][col];
        r.t[row] = m->t[row];
    }
    return r;
}

// Writes one point's cx, cy, cz and returns its cz. A point inside the window takes the
// products in 64 bits and shifts them down: with no product past fixmul's
// saturation and no row sum past 32 bits, that is the very word
// apply_matrix forms, in a few instructions and no call. Other points go
// through transform_point.
static inline fixed turn_point(const ready_matrix *r, vertex *p)
{
    const int64_t x = p->x, y = p->y, z = p->z;
    // Shifted by half, a coordinate inside the window is below 2 half and
    // one outside it (wrapping in 32 bits) at or above it; 2 half is a power
    // of two, so one test of the three shifted words together decides.
    const uint32_t half = r->half;
    uint32_t shifted = (static_cast<uint32_t>(p->x) + half) | (static_cast<uint32_t>(p->y) + half) |
                       (static_cast<uint32_t>(p->z) + half);
    if (shifted >= 2 * half) {
        transform_point(r->m, &r->reach, p->x, p->y, p->z, &p->cx, &p->cy, &p->cz);
        return p->cz;
    }
    p->cx = static_cast<fixed>(((x * r->v[0][0]) >> 16) + ((y * r->v[0][1]) >> 16) +
                               ((z * r->v[0][2]) >> 16) + r->t[0]);
    p->cy = static_cast<fixed>(((x * r->v[1][0]) >> 16) + ((y * r->v[1][1]) >> 16) +
                               ((z * r->v[1][2]) >> 16) + r->t[1]);
    fixed cz = static_cast<fixed>(((x * r->v[2][0]) >> 16) + ((y * r->v[2][1]) >> 16) +
                                  ((z * r->v[2][2]) >> 16) + r->t[2]);
    p->cz = cz;
    return cz;
}

// Whether a point lies inside the window of the quick form (see turn_point).
static inline bool inside_window(const ready_matrix *r, const vertex *p)
{
    const uint32_t half = r->half;
    uint32_t shifted = (static_cast<uint32_t>(p->x) + half) | (static_cast<uint32_t>(p->y) + half) |
                       (static_cast<uint32_t>(p->z) + half);
    return shifted < 2 * half;
}

#if defined(__x86_64__)

// Turns one vertex inside the window with the three rows side by side in
// lanes of doubles (see turn_vertices_avx2); returns its cz.
__attribute__((target("avx2"))) static inline fixed turn_one_avx2(const __m256d *cols,
                                                                  __m256d moved, vertex *p)
{
    constexpr int DOWN = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    // x, y, z (and cx, unused) widened to doubles, each spread over the lanes.
    __m256d xyz = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&p->x)));
    __m256d x = _mm256_permute4x64_pd(xyz, 0x00);
    __m256d y = _mm256_permute4x64_pd(xyz, 0x55);
    __m256d z = _mm256_permute4x64_pd(xyz, 0xAA);
    __m256d sum = _mm256_add_pd(_mm256_round_pd(_mm256_mul_pd(x, cols[0]), DOWN),
                                _mm256_round_pd(_mm256_mul_pd(y, cols[1]), DOWN));
    sum = _mm256_add_pd(sum, _mm256_round_pd(_mm256_mul_pd(z, cols[2]), DOWN));
    __m128i words = _mm256_cvttpd_epi32(_mm256_add_pd(sum, moved));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&p->cx), words);
    fixed cz = _mm_extract_epi32(words, 2);
    p->cz = cz;
    return cz;
}

// turn_point for every vertex, last to first. Inside the window every
// product x v is below 2^46 in magnitude (the window's bound times the
// largest factor), so x times v / 65536 is exact in a double, its floor is
// the product shifted down by 16, and the row sum, inside 32 bits, is exact
// too: each lane is the very word of the scalar form. Four vertices a step
// when all four lie inside the window: their x, y and z each gathered into
// one register, a row of the matrix applied to the four at once, and each
// vertex's z, cx, cy, cz written back as one sixteen-byte store (z as it
// was). Returns how many vertices end beyond the near plane.
__attribute__((target("avx2"))) static int turn_vertices_avx2(const ready_matrix *r,
                                                              vertex *vertices, int count)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, x) == 0 && offsetof(vertex, cx) == 12);
    constexpr double SCALE = 1.0 / 65536.0;
    constexpr int DOWN = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    __m256d cols[3];
    for (int c = 0; c < 3; c++)
        cols[c] = _mm256_setr_pd(static_cast<double>(r->v[0][c]) * SCALE,
                                 static_cast<double>(r->v[1][c]) * SCALE,
                                 static_cast<double>(r->v[2][c]) * SCALE, 0.0);
    const __m256d moved = _mm256_setr_pd(static_cast<double>(r->t[0]), static_cast<double>(r->t[1]),
                                         static_cast<double>(r->t[2]), 0.0);
    // The matrix's words one a register, for the four-vertex step: row
    // r's words are lane r of the columns, spread over the lanes.
    __m256d m[3][3], t[3];
    for (int c = 0; c < 3; c++) {
        m[0][c] = _mm256_permute4x64_pd(cols[c], 0x00);
        m[1][c] = _mm256_permute4x64_pd(cols[c], 0x55);
        m[2][c] = _mm256_permute4x64_pd(cols[c], 0xAA);
    }
    t[0] = _mm256_permute4x64_pd(moved, 0x00);
    t[1] = _mm256_permute4x64_pd(moved, 0x55);
    t[2] = _mm256_permute4x64_pd(moved, 0xAA);
    // Unsigned c + half < 2 half, compared as signed words with the sign
    // bit flipped; 2 half is at most 2^31.
    const __m128i shift = _mm_set1_epi32(static_cast<int>(r->half));
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i bound = _mm_set1_epi32(static_cast<int>((2 * static_cast<uint64_t>(r->half)) ^ 0x80000000u));
    const __m128i near_z = _mm_set1_epi32(NEAR_Z);
    int beyond = 0;
    int i = count - 1;
    for (; i >= 3; i -= 4) {
        vertex *v = &vertices[i - 3];
        __m128i xs, ys, zs;
        gather_four_vertices(&v[0].x, &v[1].x, &v[2].x, &v[3].x, &xs, &ys, &zs);
        __m128i shifted = _mm_or_si128(_mm_or_si128(_mm_add_epi32(xs, shift), _mm_add_epi32(ys, shift)),
                                       _mm_add_epi32(zs, shift));
        __m128i inside = _mm_cmpgt_epi32(bound, _mm_xor_si128(shifted, flip));
        if (_mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xF) {
            for (int k = 3; k >= 0; k--) {
                vertex *p = &v[k];
                fixed cz = inside_window(r, p) ? turn_one_avx2(cols, moved, p) : turn_point(r, p);
                beyond += cz > NEAR_Z;
            }
            continue;
        }
        __m256d x = _mm256_cvtepi32_pd(xs), y = _mm256_cvtepi32_pd(ys), z = _mm256_cvtepi32_pd(zs);
        __m128i rows[3];
        for (int row = 0; row < 3; row++) {
            __m256d sum = _mm256_add_pd(_mm256_round_pd(_mm256_mul_pd(x, m[row][0]), DOWN),
                                        _mm256_round_pd(_mm256_mul_pd(y, m[row][1]), DOWN));
            sum = _mm256_add_pd(sum, _mm256_round_pd(_mm256_mul_pd(z, m[row][2]), DOWN));
            rows[row] = _mm256_cvttpd_epi32(_mm256_add_pd(sum, t[row]));
        }
        beyond += __builtin_popcount(
            static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(rows[2], near_z)))));
        __m128i u0 = _mm_unpacklo_epi32(zs, rows[0]);       // z0 cx0 z1 cx1
        __m128i u1 = _mm_unpacklo_epi32(rows[1], rows[2]);  // cy0 cz0 cy1 cz1
        __m128i u2 = _mm_unpackhi_epi32(zs, rows[0]);       // z2 cx2 z3 cx3
        __m128i u3 = _mm_unpackhi_epi32(rows[1], rows[2]);  // cy2 cz2 cy3 cz3
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[0].z), _mm_unpacklo_epi64(u0, u1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[1].z), _mm_unpackhi_epi64(u0, u1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[2].z), _mm_unpacklo_epi64(u2, u3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&v[3].z), _mm_unpackhi_epi64(u2, u3));
    }
    for (; i >= 0; i--) {
        vertex *p = &vertices[i];
        fixed cz = inside_window(r, p) ? turn_one_avx2(cols, moved, p) : turn_point(r, p);
        beyond += cz > NEAR_Z;
    }
    return beyond;
}

#endif

bool transform_wide_allowed = true;

// turn_point for every vertex of the model, last to first; returns how many
// end beyond the near plane.
static int turn_vertices(const ready_matrix *r, vertex *vertices, int count)
{
#if defined(__x86_64__)
    if (transform_wide_allowed && processor_has_avx2())
        return turn_vertices_avx2(r, vertices, count);
#endif
    int beyond = 0;
    for (int i = count - 1; i >= 0; i--)
        beyond += turn_point(r, &vertices[i]) > NEAR_Z;
    return beyond;
}

// Whether m is a rotation by whole quarter turns (see quarter_turns), and
// which coordinate each row takes.
static bool make_quarter_turns(const MATRIX *m, quarter_turns *q)
{
    for (int row = 0; row < 3; row++) {
        if (m->t[row] != 0)
            return false;
        int found = -1;
        for (int col = 0; col < 3; col++) {
            fixed e = m->v[row][col];
            if (e == 0)
                continue;
            if ((e != 0x10000 && e != -0x10000) || found >= 0)
                return false;
            found = col;
            q->negate[row] = e < 0;
        }
        if (found < 0)
            return false;
        q->column[row] = found;
    }
    q->none = q->column[0] == 0 && q->column[1] == 1 && q->column[2] == 2 && !q->negate[0] &&
              !q->negate[1] && !q->negate[2];
    return true;
}

// The model's rotation alone, as get_rotation_matrix makes it from the
// model's angles.
static MATRIX rotation_of(const polygon_model *model)
{
    MATRIX rotation;
    get_rotation_matrix(&rotation, model->xrot, model->yrot, model->zrot);
    return rotation;
}

// Composes camera(translate(rotate(p))) from main_camera and the model's
// placement and applies it to every vertex (last to first). Only the
// camera-space fields are written, so a second call gives the same result.
// Returns how many vertices lie beyond the near plane, counted as they are
// turned. Precondition: the counts and arrays of the model are consistent.
int turn_model_vertices(polygon_model *model)
{
    MATRIX m = main_camera;
    MATRIX step;
    MATRIX product;

    get_translation_matrix(&step, model->xpos, model->ypos, model->zpos);
    matrix_mul(&step, &m, &product);
    m = product;

    MATRIX rotation = rotation_of(model);
    matrix_mul(&rotation, &m, &product);
    m = product;

    ready_matrix whole = make_ready(&m);
    return turn_vertices(&whole, model->vertices, model->num_vertices);
}

bool quarter_turns_of(const polygon_model *model, quarter_turns *q)
{
    MATRIX rotation = rotation_of(model);
    return make_quarter_turns(&rotation, q);
}

#if defined(__x86_64__)
// keep_polygon_normals over a whole model where the processor has AVX-512:
// each normal's x, y, z in one 16-byte load and into cx, cy, cz by one
// store of three words by mask, half the memory steps of the plain copy.
__attribute__((target("avx512f,avx512vl"))) static void keep_model_normals_avx512(polygon_model *model)
{
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &model->polygons[i];
        vertex *end = poly->normals + std::max(poly->num_corners, 0);
        for (vertex *nv = poly->normals; nv < end; nv++) {
            const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&nv->x));
            _mm_mask_storeu_epi32(&nv->cx, 7, xyz);
        }
    }
}

// turn_polygon_normals over a whole model under quarter turns that move
// something, where the processor has AVX-512: each normal's x, y, z in one
// 16-byte load, put in row order by one permute, the rows with a -1.0
// negated, and stored into cx, cy, cz by mask. A negated INT32_MIN
// saturates to INT32_MAX and sets allegro_errno, as quarter_row does.
__attribute__((target("avx512f,avx512vl"))) static void turn_model_quarters_avx512(polygon_model *model,
                                                                                   const quarter_turns *q)
{
    const __m128i rows = _mm_setr_epi32(q->column[0], q->column[1], q->column[2], 3);
    const __mmask8 negated =
        static_cast<__mmask8>((q->negate[0] != 0) | (q->negate[1] != 0) << 1 | (q->negate[2] != 0) << 2);
    const __m128i lowest = _mm_set1_epi32(INT32_MIN);
    const __m128i highest = _mm_set1_epi32(INT32_MAX);
    const __m128i zero = _mm_setzero_si128();
    __mmask8 saturated = 0;
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &model->polygons[i];
        vertex *end = poly->normals + std::max(poly->num_corners, 0);
        for (vertex *nv = poly->normals; nv < end; nv++) {
            const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&nv->x));
            const __m128i picked =
                _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(xyz), rows));
            const __mmask8 lost = _mm_mask_cmpeq_epi32_mask(negated, picked, lowest);
            __m128i turned = _mm_mask_sub_epi32(picked, negated, zero, picked);
            turned = _mm_mask_mov_epi32(turned, lost, highest);
            saturated |= lost;
            _mm_mask_storeu_epi32(&nv->cx, 7, turned);
        }
    }
    if (saturated != 0)
        *allegro_errno = ERANGE;
}
#endif

// Turns every corner normal by the rotation alone (no translation, no
// camera), last polygon to first.
void turn_model_normals(polygon_model *model)
{
    MATRIX rotation = rotation_of(model);
    quarter_turns quarters;
    if (make_quarter_turns(&rotation, &quarters)) {
#if defined(__x86_64__)
        if (quarters.none && transform_wide_allowed && processor_has_avx512()) {
            keep_model_normals_avx512(model);
            return;
        }
#endif
#if defined(__x86_64__)
        if (!quarters.none && transform_wide_allowed && processor_has_avx512()) {
            turn_model_quarters_avx512(model, &quarters);
            return;
        }
#endif
        if (quarters.none) {
            for (int i = model->num_polygons - 1; i >= 0; i--)
                keep_polygon_normals(&model->polygons[i]);
        } else {
            for (int i = model->num_polygons - 1; i >= 0; i--)
                turn_polygon_normals(&quarters, &model->polygons[i]);
        }
        return;
    }
    ready_matrix turn = make_ready(&rotation);
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &model->polygons[i];
        // A negative count turns nothing (and INT_MIN - 1 would overflow).
        for (int k = std::max(poly->num_corners, 0) - 1; k >= 0; k--)
            turn_point(&turn, &poly->normals[k]);
    }
}

int transform_model(polygon_model *model)
{
    int beyond = turn_model_vertices(model);
    turn_model_normals(model);
    return beyond;
}

void Process_model(polygon_model *model)
{
    // No model, or one whose tables were never created or are released.
    if (model_record_result(model) != ZELK_OK)
        return;
    transform_model(model);
}
