// Steps shared by the two renderers, the immediate Model and the depth-sorted
// scene: projection to whole pixels, the back-face triple product, and the
// working polygon a near-clipped polygon is cut into. Private to the engine.
#ifndef ZELK_GEOMETRY_H
#define ZELK_GEOMETRY_H

#include "checks.h"
#include "zelk.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include "zelk_intrinsics.h"
#endif

// The dispatch of one polygon with whole-pixel screen positions to the
// clipper and fill of its shading, lending them the working screen polygon
// work: shading 0 or 1 flat, 2 or 3 Gouraud with pick id id, any other
// value nothing. draw_screen_polygon's body, inline here so that the
// bucket walk draws its ready polygons without a call per polygon.
inline void dispatch_screen_polygon(BITMAP *bmp, struct polygon *poly, screen_polygon *work, int id)
{
    work->num_vertices = 0;
    switch (static_cast<unsigned>(poly->shading)) {
    case 0:
    case 1:
        draw_flat_polygon(bmp, poly, work);
        break;
    case 2:
    case 3:
        draw_gouraud_polygon(bmp, poly, work, id);
        break;
    default:
        break;
    }
}

// The working screen polygon of draw_screen_polygon, the engine's own.
screen_polygon *working_screen_polygon();

// fixmul's product of a quotient and a scale saturates past +-this.
constexpr int64_t PRODUCT_BOUND = 0x7FFFFFFF0000LL;

// The projection viewport's four words, read once for a run of points.
struct viewport_words {
    fixed xscale, yscale;    // _persp_xscale, _persp_yscale
    fixed xoffset, yoffset;  // _persp_xoffset, _persp_yoffset
};

inline viewport_words current_viewport()
{
    return {_persp_xscale, _persp_yscale, _persp_xoffset, _persp_yoffset};
}

// Allegro's own steps for one point: fixdiv, fixmul (both saturate and set
// allegro_errno as they do), the offset added in 64 bits. Kept out of line:
// only points at the saturation edges come here.
[[gnu::noinline]] inline void project_by_allegro(const viewport_words *vp, fixed cx, fixed cy,
                                                 fixed cz, int64_t *px, int64_t *py)
{
    *px = static_cast<int64_t>(fixmul(fixdiv(cx, cz), vp->xscale)) + vp->xoffset;
    *py = static_cast<int64_t>(fixmul(fixdiv(cy, cz), vp->yscale)) + vp->yoffset;
}

// Projects a camera-space point as Allegro's persp_project does for the
// viewport vp, keeping the whole 16.16 result. The viewport offset is added
// in 64 bits: for every point whose sum fits 32 bits that is persp_project's
// word exactly, and a point far off to the side just beyond the near plane
// (its quotient saturates) lands far outside the screen on its own side
// instead of wrapping.
//
// Both quotients are formed at once. fixdiv divides fixtof(c) by fixtof(cz);
// both scalings by 2^-16 are exact, so that is the double quotient c / cz,
// and 65536 times it, which ftofix rounds, is the exact double quotient of
// 65536 c by cz. Where cz is not 0, neither quotient reaches ftofix's
// saturation and neither product fixmul's, ftofix's rounding (half away from
// zero, then toward zero) and fixmul's product are taken here; every other
// point takes Allegro's own steps.
inline void project_exact(const viewport_words *vp, fixed cx, fixed cy, fixed cz, int64_t *px,
                          int64_t *py)
{
#if defined(__SSE2__)
    if (cz != 0) {
        const __m128d sign = _mm_set1_pd(-0.0);
        __m128d c = _mm_cvtepi32_pd(_mm_setr_epi32(cx, cy, 0, 0));
        __m128d r = _mm_div_pd(_mm_mul_pd(c, _mm_set1_pd(65536.0)), _mm_set1_pd(static_cast<double>(cz)));
        __m128d past = _mm_cmpgt_pd(_mm_andnot_pd(sign, r), _mm_set1_pd(32767.0 * 65536.0));
        if (_mm_movemask_pd(past) == 0) {
            __m128d half = _mm_or_pd(_mm_and_pd(r, sign), _mm_set1_pd(0.5));
            __m128i f = _mm_cvttpd_epi32(_mm_add_pd(r, half));
            int64_t x = static_cast<int64_t>(_mm_cvtsi128_si32(f)) * vp->xscale;
            int64_t y = static_cast<int64_t>(_mm_cvtsi128_si32(_mm_srli_si128(f, 4))) * vp->yscale;
            if (static_cast<uint64_t>(x + PRODUCT_BOUND) <= static_cast<uint64_t>(2 * PRODUCT_BOUND) &&
                static_cast<uint64_t>(y + PRODUCT_BOUND) <= static_cast<uint64_t>(2 * PRODUCT_BOUND)) {
                *px = (x >> 16) + vp->xoffset;
                *py = (y >> 16) + vp->yoffset;
                return;
            }
        }
    }
#endif
    project_by_allegro(vp, cx, cy, cz, px, py);
}

// project_exact reduced to whole pixels (shift right by 16, which floors).
inline void project_in(const viewport_words *vp, fixed cx, fixed cy, fixed cz, int *sx, int *sy)
{
    int64_t px, py;
    project_exact(vp, cx, cy, cz, &px, &py);
    *sx = static_cast<int>(px >> 16);
    *sy = static_cast<int>(py >> 16);
}

// project_in for the current projection viewport.
inline void project_to_pixels(fixed cx, fixed cy, fixed cz, int *sx, int *sy)
{
    viewport_words vp = current_viewport();
    project_in(&vp, cx, cy, cz, sx, sy);
}

#if defined(__x86_64__)
// project_exact's quick form for four vertex records at once, where the
// processor has AVX-512 (both projections' four-a-step forms take it).
// From the records' 128 bytes in two loads: each one's cx, cy (lanes 0 to
// 7, x then y of each record) and its cz twice (lanes 8 to 15).
__attribute__((target("avx512f,avx512vl,avx512dq,avx2"))) inline void four_camera_words(const vertex *v,
                                                                                      __m256i *c32,
                                                                                      __m256i *z32)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, cx) == 12);
    const __m512i camera_words = _mm512_setr_epi32(3, 4, 11, 12, 19, 20, 27, 28, 5, 5, 13, 13, 21, 21, 29, 29);
    const __m512i words = _mm512_permutex2var_epi32(_mm512_loadu_si512(v), camera_words,
                                                    _mm512_loadu_si512(v + 2));
    *c32 = _mm512_castsi512_si256(words);
    *z32 = _mm512_extracti64x4_epi64(words, 1);
}

// The eight quotients 65536 c / z of four_camera_words rounded as ftofix
// rounds (half away from zero, then toward zero), times the scales (x and y
// alternating), shifted down 16 with the offsets added: the 64-bit sums
// whose bits 16 up are the whole pixels. *refused marks the lanes the quick
// form cannot give, a quotient past 32767 or a product past PRODUCT_BOUND,
// which take project_exact one point at a time. A lane of z 0 gives no
// meaningful sum: its caller projects that point otherwise.
__attribute__((target("avx512f,avx512vl,avx512dq,avx2"))) inline __m512i four_projected_sums(
    __m256i c32, __m256i z32, __m512i scales, __m512i offsets, __mmask8 *refused)
{
    const __m512d sign = _mm512_set1_pd(-0.0);
    const __m512d r = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(c32), _mm512_set1_pd(65536.0)),
                                    _mm512_cvtepi32_pd(z32));
    const __mmask8 past = _mm512_cmp_pd_mask(_mm512_abs_pd(r), _mm512_set1_pd(32767.0 * 65536.0), _CMP_GT_OQ);
    const __m256i f =
        _mm512_cvttpd_epi32(_mm512_add_pd(r, _mm512_or_pd(_mm512_and_pd(r, sign), _mm512_set1_pd(0.5))));
    const __m512i product = _mm512_mul_epi32(_mm512_cvtepi32_epi64(f), scales);
    *refused = past | _mm512_cmpgt_epi64_mask(product, _mm512_set1_epi64(PRODUCT_BOUND)) |
               _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(-PRODUCT_BOUND), product);
    return _mm512_add_epi64(_mm512_srli_epi64(product, 16), offsets);
}
#endif

// project_exact for a viewport of the given scale and offset.
inline void project_subpixel(fixed cx, fixed cy, fixed cz, fixed xscale, fixed yscale,
                             fixed xoffset, fixed yoffset, int64_t *px, int64_t *py)
{
    const viewport_words vp = {xscale, yscale, xoffset, yoffset};
    project_exact(&vp, cx, cy, cz, px, py);
}

// The back-face product c . (b x a) of three camera-space corners, each
// coordinate first shifted right by shift bits. Formed in 64 bits so that
// its sign is right for any polygon: the 32-bit products wrap for large
// polygons near the camera. Positive: the corners run one way round as
// seen from the camera; the caller decides which way faces it.
inline int64_t facing_product(const vertex *a, const vertex *b, const vertex *c, int shift)
{
    int64_t ax = a->cx >> shift, ay = a->cy >> shift, az = a->cz >> shift;
    int64_t bx = b->cx >> shift, by = b->cy >> shift, bz = b->cz >> shift;
    int64_t cx = c->cx >> shift, cy = c->cy >> shift, cz = c->cz >> shift;
    return cx * (by * az - ay * bz) + cy * (ax * bz - bx * az) + cz * (bx * ay - ax * by);
}

// Room a polygon of n corners needs once cut at the near plane: every
// corner can add a copy and a crossing, so 2n for any outline, and never
// less than the n + 2 a convex one is given.
inline int clip_capacity(int n)
{
    int corners = std::max(n, 0);
    return std::max(corners + 2, 2 * corners);
}

// Gives mp room for capacity corners and points its vertex pointers at a
// fresh scratch array of as many vertices, returned to the caller. Both
// allocations end the program with a message when memory runs out, so a
// failed working polygon is never used.
vertex *allocate_clip_polygon(mpolygon *mp, int capacity);

// Releases the scratch vertices, then the working polygon's own arrays.
void free_clip_polygon(mpolygon *mp, vertex *scratch);

// Room of the working storage the renderers keep on the stack: any polygon
// of up to MAX_CORNERS corners, whatever its outline.
constexpr int CLIP_STACK_ROOM = 2 * MAX_CORNERS;

// Working storage for near-clipped polygons, one at a time: poly's arrays
// point into the records below, or at the heap for a polygon with more
// corners than any model file may hold. A renderer keeps one for all the
// polygons it cuts in a call, so that the vertex pointers into the scratch
// records are set once rather than for every polygon.
struct clip_work {
    mpolygon poly;                           // the working polygon handed to clip3dpoly
    vertex *vertex_ptrs[CLIP_STACK_ROOM];    // poly.vertex_ptrs, one per scratch vertex
    corner corners[CLIP_STACK_ROOM];         // poly.corners
    vertex normals[CLIP_STACK_ROOM];         // poly.normals, never written by the cut
    vertex scratch[CLIP_STACK_ROOM];         // the cut's vertices
    vertex *heap_scratch;                    // non-null: poly's arrays are on the heap
    bool pointers_set;                       // vertex_ptrs point at scratch; set by open_clip_work
};

// Makes w ready for its first open_clip_work.
void begin_clip_work(clip_work *w);

// Points w's working polygon at storage for a polygon of num_corners
// corners (clip_capacity of them): w's own records when they suffice, the
// heap otherwise. close_clip_work releases what this took. w must have been
// begun, and closed after each earlier open.
void open_clip_work(clip_work *w, int num_corners);
void close_clip_work(clip_work *w);

// Cuts poly at the near plane into w, tests the result's face with the
// opposite sign (the cut reverses the winding; shift 14) unless both faces
// are drawn, and projects its corners to whole pixels. True when the result
// is to be drawn: at least 3 corners, facing the camera or both faces drawn.
// A polygon wholly beyond the plane and turned away is refused before it is
// copied: w's working polygon is then left as it was.
bool cut_and_project(struct polygon *poly, clip_work *w, bool both_faces);

// Process_model's work, returning how many of the model's vertices then lie
// beyond the near plane (cz > 2.0): the renderers' count, taken as each
// vertex is turned rather than in a second pass. It is turn_model_vertices
// and then turn_model_normals.
int transform_model(polygon_model *model);

// The vertices' half of transform_model; returns the count beyond the near
// plane.
int turn_model_vertices(polygon_model *model);

// The normals' half of transform_model: every corner normal turned by the
// model's rotation alone.
void turn_model_normals(polygon_model *model);

// A rotation by whole quarter turns (all angles multiples of 64.0, among
// them none at all): every row of the matrix holds one entry of +-1.0 and
// two zeros, and no translation. Each turned coordinate is then one
// object-space coordinate or its negation, which is what apply_matrix
// gives: fixmul by 1.0 is the value itself, by -1.0 its negation, saturated
// (with allegro_errno set) for the one value whose negation leaves 32 bits.
struct quarter_turns {
    int column[3];  // per row: the coordinate it takes, 0 x, 1 y, 2 z
    int negate[3];  // per row: non-zero when the entry is -1.0
    bool none;      // no turn at all: every coordinate kept
};

// True, with q filled, when the model's rotation is whole quarter turns
// (every model of the demo).
bool quarter_turns_of(const polygon_model *model, quarter_turns *q);

inline fixed quarter_row(const quarter_turns *q, int row, const fixed *xyz)
{
    fixed v = xyz[q->column[row]];
    if (!q->negate[row])
        return v;
    if (v == INT32_MIN) {
        *allegro_errno = ERANGE;
        return INT32_MAX;
    }
    return -v;
}

inline void turn_by_quarters(const quarter_turns *q, vertex *p)
{
    const fixed xyz[3] = {p->x, p->y, p->z};
    p->cx = quarter_row(q, 0, xyz);
    p->cy = quarter_row(q, 1, xyz);
    p->cz = quarter_row(q, 2, xyz);
}

// One polygon's share of turn_model_normals under no turn at all: x, y, z
// and cx, cy, cz are each three adjacent words, one copy of twelve bytes
// per normal. With SSE2 the copy is one 16-byte load (x, y, z and the old
// cx) and two stores, where the plain copy takes two loads: the pass waits
// on memory, and fewer steps let more normals be in flight.
inline void keep_polygon_normals(struct polygon *poly)
{
    static_assert(offsetof(vertex, cx) == offsetof(vertex, x) + 3 * sizeof(fixed));
    vertex *end = poly->normals + std::max(poly->num_corners, 0);
#if defined(__SSE2__)
    for (vertex *nv = poly->normals; nv < end; nv++) {
        const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&nv->x));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(&nv->cx), xyz);
        nv->cz = _mm_cvtsi128_si32(_mm_srli_si128(xyz, 8));
    }
#else
    for (vertex *nv = poly->normals; nv < end; nv++)
        std::memcpy(&nv->cx, &nv->x, 3 * sizeof(fixed));
#endif
}

// One polygon's share of turn_model_normals under quarter turns. The
// normals are read by no drawing step, but the records promise them after
// every frame; a polygon's normals hang from an array of their own, so the
// scene turns them in the pass that already visits the polygon, where a
// pass of their own would walk the memory of every polygon a second time.
inline void turn_polygon_normals(const quarter_turns *q, struct polygon *poly)
{
    if (q->none) {
        keep_polygon_normals(poly);
        return;
    }
    for (int k = std::max(poly->num_corners, 0) - 1; k >= 0; k--)
        turn_by_quarters(q, &poly->normals[k]);
}

#if defined(__SSE2__)
// Three adjacent words of four vertex records, from the field at f0 of the
// first to the same field at f3 of the fourth (x, y, z or cx, cy, cz),
// gathered one coordinate to a register: the first words in *xs, the
// second in *ys, the third in *zs, the records in order. Each load reads
// the fourth word beside them too, which every record holds.
inline void gather_four_vertices(const fixed *f0, const fixed *f1, const fixed *f2, const fixed *f3,
                                 __m128i *xs, __m128i *ys, __m128i *zs)
{
    static_assert(offsetof(vertex, cz) + sizeof(fixed) < sizeof(vertex));
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f0));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f1));
    __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f2));
    __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f3));
    __m128i t0 = _mm_unpacklo_epi32(a0, a1);  // x0 x1 y0 y1
    __m128i t1 = _mm_unpacklo_epi32(a2, a3);  // x2 x3 y2 y3
    __m128i t2 = _mm_unpackhi_epi32(a0, a1);  // z0 z1 . .
    __m128i t3 = _mm_unpackhi_epi32(a2, a3);  // z2 z3 . .
    *xs = _mm_unpacklo_epi64(t0, t1);
    *ys = _mm_unpackhi_epi64(t0, t1);
    *zs = _mm_unpacklo_epi64(t2, t3);
}
#endif

// Whether transform_model and project_vertices may take their wide (AVX2)
// forms on a processor that has them; true unless a test turns it off to
// hold the plain forms to the same words.
extern bool transform_wide_allowed;

// How many of the model's vertices lie beyond the near plane (cz > 2.0).
inline int count_beyond(const polygon_model *model)
{
    int beyond = 0;
    for (int i = 0; i < model->num_vertices; i++)
        beyond += model->vertices[i].cz > NEAR_Z;
    return beyond;
}

// Projects every vertex of the model to whole pixels as project_in does for
// the current viewport. Where the processor has AVX2 (and
// transform_wide_allowed), two vertices a step.
void project_vertices(polygon_model *model);

// project_vertices for a run of count vertices in one array.
void project_run(vertex *vertices, int count);

#endif
