// Depth-buffered model rendering: brings a whole model into camera space,
// culls, cuts at the near plane and projects it as the bucket path does, and
// hands each polygon as a fan of triangles to the depth-tested raster. Reads
// the model; writes its camera-space positions (transform_mode 4), the
// bitmap, the depth store and the picking fields.
#include "depth_path.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry.h"
#include "processor.h"

#if defined(__x86_64__)
#include "zelk_intrinsics.h"
#endif

// The index of a corner's vertex in a model's table of num_vertices
// vertices, or -1 when the pointer does not point at one of its entries.
// The byte offset from the table's start, turned right by log2 of a
// vertex's size, is the index when the offset is a whole number of
// vertices; a part of a vertex lands in the top bits and a pointer below the
// table wraps to a huge offset, so one unsigned comparison with the count
// refuses both.
static int vertex_index(const vertex *vertices, int num_vertices, const vertex *v)
{
    static_assert(sizeof(vertex) == 32);
    constexpr int VERTEX_BITS = 5;
    uintptr_t offset = reinterpret_cast<uintptr_t>(v) - reinterpret_cast<uintptr_t>(vertices);
    uintptr_t slot = std::rotr(offset, VERTEX_BITS);
    return slot < static_cast<uintptr_t>(num_vertices) ? static_cast<int>(slot) : -1;
}

// A polygon this path can draw: 3 to MAX_CORNERS corners, its arrays
// present, a known shading and, when check_vertices, every corner's vertex
// in the model's table of num_vertices (otherwise the caller checks them as
// it gathers the corners, before anything reads a vertex).
static bool drawable(const vertex *vertices, int num_vertices, const struct polygon *poly,
                     bool check_vertices)
{
    if (poly->num_corners < 3 || poly->num_corners > MAX_CORNERS || !poly->vertex_ptrs ||
        !poly->corners)
        return false;
    if (static_cast<unsigned>(poly->shading) > 3)
        return false;
    for (int k = 0; check_vertices && k < poly->num_corners; k++) {
        if (vertex_index(vertices, num_vertices, poly->vertex_ptrs[k]) < 0)
            return false;
    }
    return true;
}

// Whether the camera (the origin of camera space) lies on the front side of
// the plane through the first three corners: c . (b x a) > 0 for corners a,
// b, c, the bucket path's test taken exactly, in 128 bits on the unrounded
// coordinates. For corners ahead of the camera its sign is the sign of the
// projected winding.
static bool faces_viewer(const struct polygon *poly)
{
    // GCC's 128-bit integer, marked as the extension it is, so that a client
    // building the engine with -Wpedantic (add_subdirectory) is not warned.
    __extension__ using wide = __int128;
    const vertex *a = poly->vertex_ptrs[0];
    const vertex *b = poly->vertex_ptrs[1];
    const vertex *c = poly->vertex_ptrs[2];

    // The product in double precision first. Each of its eleven roundings
    // is within 2^-53 of its result, so the error stays below 2^-49 times
    // the sum of the terms' sizes; beyond that margin its sign is the exact
    // one, and only faces seen nearly edge-on take the 128-bit products.
    const double ax = a->cx, ay = a->cy, az = a->cz;
    const double bx = b->cx, by = b->cy, bz = b->cz;
    const double cx = c->cx, cy = c->cy, cz = c->cz;
    double px = by * az - ay * bz, py = ax * bz - bx * az, pz = bx * ay - ax * by;
    double product = cx * px + cy * py + cz * pz;
    double size = std::fabs(cx) * (std::fabs(by * az) + std::fabs(ay * bz)) +
                  std::fabs(cy) * (std::fabs(ax * bz) + std::fabs(bx * az)) +
                  std::fabs(cz) * (std::fabs(bx * ay) + std::fabs(ax * by));
    const double margin = 0x1p-49 * size;
    if (product > margin)
        return true;
    if (product < -margin)
        return false;

    wide x = static_cast<wide>(static_cast<int64_t>(b->cy) * a->cz) -
             static_cast<wide>(static_cast<int64_t>(a->cy) * b->cz);
    wide y = static_cast<wide>(static_cast<int64_t>(a->cx) * b->cz) -
             static_cast<wide>(static_cast<int64_t>(b->cx) * a->cz);
    wide z = static_cast<wide>(static_cast<int64_t>(b->cx) * a->cy) -
             static_cast<wide>(static_cast<int64_t>(a->cx) * b->cy);
    return c->cx * x + c->cy * y + c->cz * z > 0;
}

// A corner projected into db's viewport from camera space (cz > 0).
static void project_corner(const depth_buffer *db, const vertex *v, depth_corner *out)
{
    int64_t px, py;
    project_subpixel(v->cx, v->cy, v->cz, db->xscale, db->yscale, db->xoffset, db->yoffset, &px,
                     &py);
    out->x = static_cast<int32_t>(px >> (16 - SUBPIXEL_BITS));
    out->y = static_cast<int32_t>(py >> (16 - SUBPIXEL_BITS));
    out->near = nearness_of(v->cz);
}

#if defined(__x86_64__)

// project_depth_vertices four vertices a step: their x and y quotients and
// their nearness divided in lanes of doubles. Each lane takes project_exact's
// very operations, so a lane the quick form accepts holds project_corner's
// words. The nearness 2^48 / cz of a vertex beyond the plane is below 2^31,
// and its double quotient truncated is the integer one: both operands are
// exact, the quotient is rounded once, and an integer above the quotient
// lies at least 1 / cz past it, 2^-48 of the quotient, far more than the
// rounding's half unit of 2^-53 of it, so the rounding never reaches it.
//
// The whole-pixel words come from logical shifts, as in project_vertices: a
// product inside the reach is below 2^47 in magnitude, so bits 16 to 47 of
// it shifted either way, the offset added, are the same, and the sub-pixel
// word is bits 8 to 39 of that sum.
__attribute__((target("avx2"))) static void project_depth_vertices_avx2(const depth_buffer *db,
                                                                        const vertex *vertices,
                                                                        int count,
                                                                        depth_corner *out)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, cx) == 12);
    static_assert(sizeof(depth_corner) == 16 && offsetof(depth_corner, near) == 8);
    const __m256d unit = _mm256_set1_pd(65536.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d reach = _mm256_set1_pd(32767.0 * 65536.0);
    const __m256d top = _mm256_set1_pd(0x1p48);
    const __m256i xscale = _mm256_set1_epi64x(db->xscale), yscale = _mm256_set1_epi64x(db->yscale);
    const __m256i xoffset = _mm256_set1_epi64x(db->xoffset), yoffset = _mm256_set1_epi64x(db->yoffset);
    const __m256i above = _mm256_set1_epi64x(PRODUCT_BOUND);
    const __m256i below = _mm256_set1_epi64x(-PRODUCT_BOUND);
    // The low word of each 64-bit lane, gathered into the low half.
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    const __m128i near_z = _mm_set1_epi32(NEAR_Z);
    const __m128i stand_in = _mm_set1_epi32(itofix(256));
    // The last step's missing vertices stand at depth 0 in a copy, its
    // corners written to a copy too.
    vertex rest[4] = {};
    depth_corner rest_out[4];
    for (int i = 0; i < count; i += 4) {
        const vertex *v = &vertices[i];
        depth_corner *dest = &out[i];
        if (count - i < 4) {
            std::memcpy(static_cast<void *>(rest), v, static_cast<std::size_t>(count - i) * sizeof(vertex));
            v = rest;
            dest = rest_out;
        }
        // cx, cy, cz of each vertex, a register of each coordinate.
        __m128i xs, ys, zs;
        gather_four_vertices(&v[0].cx, &v[1].cx, &v[2].cx, &v[3].cx, &xs, &ys, &zs);

        // A vertex at or before the plane divides by a stand-in depth: its
        // lanes are discarded below, and no lane divides by 0.
        __m128i beyond = _mm_cmpgt_epi32(zs, near_z);
        __m256d z = _mm256_cvtepi32_pd(_mm_blendv_epi8(stand_in, zs, beyond));
        __m256d rx = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(xs), unit), z);
        __m256d ry = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(ys), unit), z);
        __m256d past = _mm256_or_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, rx), reach, _CMP_GT_OQ),
                                    _mm256_cmp_pd(_mm256_andnot_pd(sign, ry), reach, _CMP_GT_OQ));
        __m128i fx = _mm256_cvttpd_epi32(_mm256_add_pd(rx, _mm256_or_pd(_mm256_and_pd(rx, sign), half)));
        __m128i fy = _mm256_cvttpd_epi32(_mm256_add_pd(ry, _mm256_or_pd(_mm256_and_pd(ry, sign), half)));
        __m256i px = _mm256_mul_epi32(_mm256_cvtepi32_epi64(fx), xscale);
        __m256i py = _mm256_mul_epi32(_mm256_cvtepi32_epi64(fy), yscale);
        __m256i refused = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi64(px, above), _mm256_cmpgt_epi64(below, px)),
            _mm256_or_si256(_mm256_cmpgt_epi64(py, above), _mm256_cmpgt_epi64(below, py)));
        refused = _mm256_or_si256(refused, _mm256_castpd_si256(past));
        __m128i sx = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_srli_epi64(px, 16), xoffset), 16 - SUBPIXEL_BITS),
            low_words));
        __m128i sy = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
            _mm256_srli_epi64(_mm256_add_epi64(_mm256_srli_epi64(py, 16), yoffset), 16 - SUBPIXEL_BITS),
            low_words));

        __m128i nears = _mm256_cvttpd_epi32(_mm256_div_pd(top, z));
        // A vertex at or before the plane, or one the quick form refuses,
        // keeps nearness 0: projected when a polygon needs it.
        __m128i taken = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(refused, low_words));
        taken = _mm_andnot_si128(taken, beyond);
        nears = _mm_and_si128(nears, taken);

        // Back into four corners of x, y, near and shade (0).
        __m128i xy01 = _mm_unpacklo_epi32(sx, sy);  // x0 y0 x1 y1
        __m128i xy23 = _mm_unpackhi_epi32(sx, sy);  // x2 y2 x3 y3
        __m128i ns01 = _mm_unpacklo_epi32(nears, _mm_setzero_si128());
        __m128i ns23 = _mm_unpackhi_epi32(nears, _mm_setzero_si128());
        __m128i *to = reinterpret_cast<__m128i *>(dest);
        _mm_storeu_si128(to + 0, _mm_unpacklo_epi64(xy01, ns01));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi64(xy01, ns01));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi64(xy23, ns23));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi64(xy23, ns23));
        if (dest == rest_out)
            std::memcpy(static_cast<void *>(&out[i]), rest_out,
                        static_cast<std::size_t>(count - i) * sizeof(depth_corner));
    }
}

// project_depth_vertices_avx2 where the processor has AVX-512: the four
// vertices' 128 bytes in two loads, their eight x and y quotients divided
// together in one register and their four nearness quotients in another,
// each lane taking the very operations of the four-vertex form's, and the
// four corners stored by one 64-byte store. The vertices left over, fewer
// than four, go to the AVX2 form.
__attribute__((target("avx512f,avx512vl,avx512dq,avx2"))) static void project_depth_vertices_avx512(
    const depth_buffer *db, const vertex *vertices, int count, depth_corner *out)
{
    static_assert(sizeof(depth_corner) == 16 && offsetof(depth_corner, near) == 8);
    const __m256d top = _mm256_set1_pd(0x1p48);
    const __m512i scales = _mm512_set_epi64(db->yscale, db->xscale, db->yscale, db->xscale, db->yscale,
                                            db->xscale, db->yscale, db->xscale);
    const __m512i offsets = _mm512_set_epi64(db->yoffset, db->xoffset, db->yoffset, db->xoffset,
                                             db->yoffset, db->xoffset, db->yoffset, db->xoffset);
    const __m256i near_z = _mm256_set1_epi32(NEAR_Z);
    const __m256i stand_in = _mm256_set1_epi32(itofix(256));
    // Each record's depth once, from the depths' pairs.
    const __m256i one_depth = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    // Four corners of x, y, near and shade: the pixel words are lanes 0 to
    // 7, the nearness 16 to 19; every fourth lane is zeroed by the mask.
    const __m512i corner_words = _mm512_setr_epi32(0, 1, 16, 0, 2, 3, 17, 0, 4, 5, 18, 0, 6, 7, 19, 0);
    constexpr __mmask16 NO_SHADE = 0x7777;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i c32, z32;
        four_camera_words(&vertices[i], &c32, &z32);
        // A vertex at or before the plane divides by a stand-in depth: its
        // lanes are discarded below, and no lane divides by 0.
        const __mmask8 beyond = _mm256_cmpgt_epi32_mask(z32, near_z);
        const __m256i zs = _mm256_mask_blend_epi32(beyond, stand_in, z32);
        __mmask8 out_of_reach;
        const __m512i sum = four_projected_sums(c32, zs, scales, offsets, &out_of_reach);
        const __m256i pixels = _mm512_cvtepi64_epi32(_mm512_srli_epi64(sum, 16 - SUBPIXEL_BITS));

        // A vertex's x and y lanes are 2k and 2k + 1: it is refused when
        // either is, and taken when it also lies beyond the plane. A vertex
        // not taken keeps nearness 0: projected when a polygon needs it.
        const unsigned refused = (out_of_reach | (out_of_reach >> 1)) & 0x55u;
        const unsigned refused4 = (refused & 1u) | ((refused >> 1) & 2u) | ((refused >> 2) & 4u) |
                                  ((refused >> 3) & 8u);
        const unsigned beyond4 = (beyond & 1u) | ((beyond >> 1) & 2u) | ((beyond >> 2) & 4u) |
                                 ((beyond >> 3) & 8u);
        const __mmask8 taken = static_cast<__mmask8>(beyond4 & ~refused4);
        const __m128i depths = _mm256_castsi256_si128(_mm256_permutexvar_epi32(one_depth, zs));
        const __m128i nears =
            _mm_maskz_mov_epi32(taken, _mm256_cvttpd_epi32(_mm256_div_pd(top, _mm256_cvtepi32_pd(depths))));

        _mm512_storeu_si512(&out[i], _mm512_maskz_permutex2var_epi32(NO_SHADE, _mm512_castsi256_si512(pixels),
                                                                     corner_words,
                                                                     _mm512_castsi128_si512(nears)));
    }
    if (i < count)
        project_depth_vertices_avx2(db, vertices + i, count - i, out + i);
}

#endif

void project_depth_vertices(const depth_buffer *db, const vertex *vertices, int count,
                            depth_corner *out, bool wide)
{
#if defined(__x86_64__)
    if (wide && processor_has_avx512()) {
        project_depth_vertices_avx512(db, vertices, count, out);
        return;
    }
    if (wide) {
        project_depth_vertices_avx2(db, vertices, count, out);
        return;
    }
#endif
    (void)db;
    (void)vertices;
    (void)wide;
    std::memset(static_cast<void *>(out), 0, static_cast<std::size_t>(count) * sizeof(depth_corner));
}

// A model vertex beyond the near plane as the raster takes it: projected
// from camera space (transform_mode 2 and 4), or its stored 16.16 sx, sy
// taken as they stand (any other mode).
static void project_vertex(const depth_buffer *db, const vertex *v, bool project,
                           depth_corner *out)
{
    if (project) {
        project_corner(db, v, out);
        return;
    }
    out->x = v->sx >> (16 - SUBPIXEL_BITS);
    out->y = v->sy >> (16 - SUBPIXEL_BITS);
    out->near = nearness_of(v->cz);
}

// Draws the corners as the fan (0, k, k + 1) in the polygon's shading, flat
// in colour; true when a triangle wrote the pick pixel.
static bool draw_fan(const depth_target *t, const depth_corner *corners, int n, int shading,
                     int colour)
{
    bool picked = false;
    for (int k = 1; k + 1 < n; k++) {
        if (shading <= 1)
            picked |= depth_triangle_flat(t, &corners[0], &corners[k], &corners[k + 1], colour);
        else
            picked |= depth_triangle_gouraud(t, &corners[0], &corners[k], &corners[k + 1]);
    }
    return picked;
}

// Whether the box of n corners (sub-pixel units) holds a pixel centre of a
// width by height frame. Each of the fan's triangles lies inside that box,
// so a polygon whose box holds none draws nothing: at a distance most
// polygons of a dense model are smaller than a pixel, and this test costs
// less than handing each of their triangles to the raster.
static bool box_holds_centre(const depth_corner *corners, int n, int width, int height)
{
    int32_t x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (int k = 1; k < n; k++) {
        x0 = std::min(x0, corners[k].x);
        x1 = std::max(x1, corners[k].x);
        y0 = std::min(y0, corners[k].y);
        y1 = std::max(y1, corners[k].y);
    }
    // The centres in [x0, x1] are the columns from first_centre_at(x0) to
    // first_centre_at(x1 + 1) - 1, and the same for rows.
    return std::max<int64_t>(first_centre_at(x0), 0) <
               std::min<int64_t>(first_centre_at(int64_t(x1) + 1), width) &&
           std::max<int64_t>(first_centre_at(y0), 0) <
               std::min<int64_t>(first_centre_at(int64_t(y1) + 1), height);
}

// Whether every vertex of the model lies, in camera space, beyond one side
// of the view: more than a pixel left of the frame's first pixel centres,
// right of its last, above or below. A vertex at cz > 0 projects to
// x = xoffset + xscale cx / cz (fixdiv and fixmul round by a unit or two
// and saturate, but never carry a point across the frame), so "left" is
// cx xscale < -(xoffset + 2 pixels) cz, and so on: each side a half-space
// of camera space. Every corner the near plane's cut makes lies on an edge
// between two vertices, so inside the same half-space, and every pixel a
// polygon covers lies between its corners: a model wholly beyond one side
// draws nothing. The products are exact in 128 bits.
static bool beyond_one_side(const depth_buffer *db, const polygon_model *model)
{
    __extension__ using wide = __int128;  // see faces_viewer
    const wide pixel = 65536;
    // The bounds with a pixel to spare beyond the half pixel to the first
    // and last centres, 16.16 offsets from the viewport's centre.
    const wide left = -pixel - pixel - db->xoffset, right = (db->width + 2) * pixel - db->xoffset;
    const wide top = -pixel - pixel - db->yoffset, bottom = (db->height + 2) * pixel - db->yoffset;
    bool all_left = true, all_right = true, all_above = true, all_below = true;
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        const wide x = wide(v->cx) * db->xscale, y = wide(v->cy) * db->yscale;
        all_left = all_left && x < left * v->cz;
        all_right = all_right && x > right * v->cz;
        all_above = all_above && y < top * v->cz;
        all_below = all_below && y > bottom * v->cz;
        if (!(all_left || all_right || all_above || all_below))
            return false;
    }
    return true;
}

// Every polygon's corners hang from arrays of their own, so walking a dense
// model waits on memory more than it computes: ask for the vertex pointers
// of the polygon PREFETCH_FAR ahead, and for the vertices of the one
// PREFETCH_NEAR ahead (whose pointers arrived meanwhile). The corner colours
// are left to be fetched when needed: most faces of a closed model are
// culled before their colours are read.
constexpr int PREFETCH_FAR = 16;
constexpr int PREFETCH_NEAR = 8;

static inline void prefetch_ahead(const struct polygon *polygons, int num_polygons, int i)
{
    if (i + PREFETCH_FAR < num_polygons) {
        const struct polygon *far = &polygons[i + PREFETCH_FAR];
        __builtin_prefetch(far->vertex_ptrs);
    }
    if (i + PREFETCH_NEAR < num_polygons) {
        const struct polygon *near = &polygons[i + PREFETCH_NEAR];
        if (near->vertex_ptrs && near->num_corners >= 3) {
            for (int k = 0; k < 3; k++)
                __builtin_prefetch(near->vertex_ptrs[k]);
        }
    }
}

// The refusal for these arguments, or DEPTH_OK when they can be drawn.
static int check_arguments(BITMAP *bmp, const depth_buffer *db, const polygon_model *model)
{
    if (!bmp || !db || !model || !db->depth)
        return DEPTH_BAD_ARGUMENT;
    if (model->num_polygons < 0 || model->num_vertices < 0 ||
        (model->num_polygons > 0 && !model->polygons) ||
        (model->num_vertices > 0 && !model->vertices))
        return DEPTH_BAD_ARGUMENT;
    if (bitmap_color_depth(bmp) != 8)
        return DEPTH_NOT_8BIT;
    if (!is_memory_bitmap(bmp))
        return DEPTH_NOT_MEMORY;
    if (bmp->w != db->width || bmp->h != db->height)
        return DEPTH_SIZE_MISMATCH;
    return DEPTH_OK;
}

int draw_model_depth(BITMAP *bmp, depth_buffer *db, polygon_model *model, int model_id)
{
    int refusal = check_arguments(bmp, db, model);
    if (refusal != DEPTH_OK)
        return refusal;
    if (model->num_polygons == 0)
        return DEPTH_OK;
    // Transforming (transform_mode 4) turns the vertices first; the normals,
    // which nothing here reads, are turned in the pass over the polygons
    // when the rotation is whole quarter turns, else in a pass of their own.
    bool transform = model->transform_mode == 4;
    int beyond = transform ? turn_model_vertices(model) : count_beyond(model);
    quarter_turns quarters;
    bool by_polygon = transform && quarter_turns_of(model, &quarters);
    if (transform && !by_polygon)
        turn_model_normals(model);

    depth_target target;
    target.line = bmp->line;
    target.depth = db->depth;
    target.width = db->width;
    target.height = db->height;
    bool pick = db->pick_x >= 0 && db->pick_y >= 0;
    target.pick_x = pick ? db->pick_x : -1;
    target.pick_y = pick ? db->pick_y : -1;
    target.touched = db->touched;
    target.widest = DEPTH_WIDEST;

    // A model wholly at or before the near plane (behind the camera) has
    // nothing left once cut: the cut keeps only corners beyond the plane
    // and crossings of edges with one end beyond it.
    bool clipped = beyond != model->num_vertices;
    bool project = model->transform_mode == 2 || model->transform_mode == 4;
    if (beyond == 0 || (project && beyond_one_side(db, model))) {
        if (by_polygon)
            turn_model_normals(model);
        return DEPTH_OK;
    }

    // Each vertex is projected when a polygon that faces the camera first
    // needs it (the far side of a closed model is never projected), into
    // the buffer's vertex array, which starts the draw with every nearness
    // 0 (no projected vertex has nearness 0). So are the vertices of a model
    // the near plane cuts, for its polygons wholly beyond the plane, where
    // the corners are projected from camera space in any case.
    // Where the processor has AVX2 the vertices beyond the plane are
    // projected beforehand in one pass, four a step, and only those the
    // pass leaves at nearness 0 wait for a polygon to need them.
    bool shared = !clipped || project;
    if (shared) {
        reserve_depth_vertices(db, model->num_vertices);
        project_depth_vertices(db, model->vertices, model->num_vertices, db->projected,
                               project && processor_has_avx2());
    }

    // Room for a polygon of MAX_CORNERS corners once cut at the near plane.
    depth_corner corners[2 * MAX_CORNERS + 2];
    // The model's and the buffer's words the walk reads but never changes,
    // held in locals for the whole model: the normals' stores and the
    // projected corners' are words that may alias any of them, and would
    // otherwise make every polygon load them again. The count of polygons
    // drawn is kept here too and stored once at the end.
    struct polygon *const polygons = model->polygons;
    const int num_polygons = model->num_polygons;
    const vertex *const vertices = model->vertices;
    const int num_vertices = model->num_vertices;
    const bool cull = model->backface_cull != 0;
    depth_corner *const projected = db->projected;
    const int width = db->width, height = db->height;
    // The turn of the normals too: quarters' address went out to
    // quarter_turns_of, so a normal's stores could reach it, where they
    // cannot reach this copy.
    const quarter_turns turns = quarters;
    int drawn = 0;
    // A model that is neither cut nor culled reads no vertex of a polygon
    // before gathering its projected corners, which checks each corner's
    // vertex there: one look at each pointer instead of two.
    const bool gather_checks = !clipped && !cull;
    for (int i = 0; i < num_polygons; i++) {
        struct polygon *poly = &polygons[i];
        prefetch_ahead(polygons, num_polygons, i);
        if (by_polygon)
            turn_polygon_normals(&turns, poly);
        if (!drawable(vertices, num_vertices, poly, !gather_checks))
            continue;
        // A polygon of a cut model with no corner beyond the plane is cut
        // to nothing (the cut keeps corners beyond it and crossings of edges
        // with one end beyond it): left before its face test and its cut.
        bool beyond_plane = true;
        if (clipped) {
            bool any_beyond = false;
            for (int k = 0; k < poly->num_corners; k++) {
                bool beyond = poly->vertex_ptrs[k]->cz > NEAR_Z;
                beyond_plane = beyond_plane && beyond;
                any_beyond = any_beyond || beyond;
            }
            if (!any_beyond)
                continue;
        }
        if (cull && !faces_viewer(poly))
            continue;

        // The corners' positions first: the box test refuses most polygons
        // of a far or dense model, whose colours are then never read.
        int n;
        int colour = 0;
        // What the cut gives a polygon it leaves whole: its corners in
        // reverse order, a flat one (shading 0) coloured as the last.
        const bool reversed = clipped && shared && beyond_plane;
        const bool cut = clipped && !reversed;
        if (cut) {
            // Cut as the bucket path cuts, so that a flat polygon takes the
            // colour of the cut outline's first corner, as it does there.
            mpolygon *work = &db->clip_work;
            clip3dpoly(poly, work);
            n = work->num_corners;
            if (n < 3)
                continue;
            for (int k = 0; k < n; k++) {
                project_corner(db, work->vertex_ptrs[k], &corners[k]);
                corners[k].shade = work->corners[k].colour;
            }
            colour = work->corners[0].colour;
        } else {
            n = poly->num_corners;
            int k = 0;
            for (; k < n; k++) {
                const vertex *v = poly->vertex_ptrs[reversed ? n - 1 - k : k];
                int index = vertex_index(vertices, num_vertices, v);
                if (index < 0)
                    break;
                depth_corner *c = &projected[index];
                if (c->near == 0)
                    project_vertex(db, v, project, c);
                corners[k] = *c;
            }
            if (k < n)
                continue;
        }
        drawn++;
        if (!box_holds_centre(corners, n, width, height))
            continue;
        if (reversed) {
            for (int k = 0; k < n; k++)
                corners[k].shade = poly->corners[n - 1 - k].colour;
            colour = poly->shading == 1 ? poly->corners[0].colour : corners[0].shade;
        } else if (!cut) {
            for (int k = 0; k < n; k++)
                corners[k].shade = poly->corners[k].colour;
            colour = corners[0].shade;
        }
        if (draw_fan(&target, corners, n, poly->shading, colour)) {
            db->picked_model = model_id;
            db->picked_polygon = i;
        }
    }
    db->polygons_drawn += drawn;
    return DEPTH_OK;
}
