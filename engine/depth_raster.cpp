// Depth-tested triangle raster: walks a triangle's rows between its left and
// right edges, stepped exactly in sub-pixel units, and writes every pixel
// whose centre lies inside and which is nearer than the depth store holds.
// Reads the projected corners; writes the bitmap's and the store's pixels.
#include "depth_path.h"
#include "processor.h"
#include "span.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zelk_intrinsics.h"

// What the processor runs, read once as the program starts: a call to
// processor.cpp for each triangle made its callers keep their values on
// the stack around it (the torus knot of 29,928 triangles about 2% faster
// without). The tests choose the forms through depth_target's widest.
static const bool HAS_AVX512 = processor_has_avx512();
static const bool HAS_AVX2 = processor_has_avx2();

// v held between low and high (low <= high), as std::clamp holds it, but
// written as a maximum and a minimum so that it compiles to two
// instructions rather than branches the predictor cannot foretell.
static inline double hold(double v, double low, double high)
{
    return std::min(std::max(v, low), high);
}

// The least and the largest of three values, as std::min and std::max of
// an initializer list give them (the first of equal ones), but as two
// pairwise selections without a branch, where the list's search branches
// on comparisons of corners that no predictor foretells.
template <typename T>
static inline T least_of(T a, T b, T c)
{
    return std::min(std::min(a, b), c);
}

template <typename T>
static inline T largest_of(T a, T b, T c)
{
    return std::max(std::max(a, b), c);
}

// One edge walked down the rows. On a row with centre line Y the edge lies
// at x = a.x + (Y - a.y) dx / dy; the first column whose centre is at or
// right of it is ceil((x - HALF) / SUBPIXEL) = ceil(N / D) with
// N = (a.x - HALF) dy + (Y - a.y) dx and D = SUBPIXEL dy. One row down adds
// SUBPIXEL dx to N. Every quantity stays below 2^51 for positions below 2^25.
struct edge_walk {
    int64_t column;  // ceil(N / D) on the current row
    int64_t rest;    // column * D - N, from 0 to D - 1
    int64_t whole;   // floor(SUBPIXEL dx / D): columns gained per row
    int64_t part;    // SUBPIXEL dx - whole * D, from 0 to D - 1
    int64_t den;     // D
};

// Starts the walk of the edge a-b (a.y < b.y) on row row.
static inline void edge_start(edge_walk *e, const depth_corner *a, const depth_corner *b,
                              int64_t row)
{
    int64_t dx = static_cast<int64_t>(b->x) - a->x;
    int64_t dy = static_cast<int64_t>(b->y) - a->y;
    int64_t den = SUBPIXEL * dy;
    int64_t n = (a->x - HALF) * dy + (row * SUBPIXEL + HALF - a->y) * dx;
    // Both quotients by the processor's division, which truncates toward
    // zero and gives the remainder with the quotient; the ceiling and the
    // floor follow from the remainder's sign without a branch.
    int64_t q = n / den, r = n % den;
    bool up = r > 0;
    e->column = q + up;
    e->rest = up ? den - r : -r;
    int64_t w = dx / dy, m = dx % dy;
    bool down = m < 0;
    e->whole = w - down;
    e->part = SUBPIXEL * (down ? m + dy : m);
    e->den = den;
}

// One row down: N grows by whole * D + part.
static inline void edge_step(edge_walk *e)
{
    // Without a branch: the carry comes on rows no predictor foretells.
    int64_t rest = e->rest - e->part;
    int64_t carry = rest >> 63;  // -1 when rest < 0, else 0
    e->rest = rest + (e->den & carry);
    e->column += e->whole - carry;
}

// Walked rows of fewer than this many pixels (most rows of a long thin
// triangle: one to three pixels) go straight to a pixel loop of their own,
// past the longer spans' choice of forms and the pick watch's set-up; the
// same test, values and bytes as the one-pixel loop of the longer spans.
constexpr int64_t TINY_SPAN = 4;

// A Gouraud triangle of WALK_STEPPED_ROWS rows or more (its rows' values
// stepped in integers) whose every row is under this many pixels wide, so
// holds at most as many centres, is walked by the thin walk as well: its
// rows of four pixels or more take the tiny rows' pixel loop, and its
// rows of one to three (most of them on a fine mesh's long slivers) the
// thin walk's lean loop rather than the general one's. The same values
// and bytes either way. Measured on the depth benchmark's torus knots
// (--raster-knots, nine alternate runs each): with 7 the knot of 992
// triangles about 4% faster, with 16 (once the thin walk's edges went into
// lanes) 3% more, the others, the spheres and the demo's depth frame
// alike; every walked triangle of rows under 7 pixels, short ones
// included, made the knot of 9,996 triangles 25% slower (the one-pixel
// loop without a branch draws their longer rows more cheaply).
constexpr int64_t THIN_TALL = 16;

// The rows of a triangle inside the frame and its two edges on the current
// row: the long edge from the top corner to the bottom one, and the short
// edge of the same rows (top to middle above the middle corner's row,
// middle to bottom from it on).
struct row_walk {
    edge_walk long_edge;
    edge_walk short_edge;
    const depth_corner *mid, *bottom;
    bool long_is_left;  // the middle corner lies right of the long edge
    int64_t row;        // current row
    int64_t split;      // first row of the lower short edge
    int64_t end;        // first row past the triangle or the frame
    bool thin;          // every row holds fewer than TINY_SPAN pixel centres
};

// Sorts the corners by y and starts the walk on the first row inside both
// the triangle and the frame. False when no pixel centre can be covered.
static inline bool walk_start(row_walk *w, const depth_target *t, const depth_corner *a,
                              const depth_corner *b, const depth_corner *c)
{
    if (b->y < a->y)
        std::swap(a, b);
    if (c->y < b->y)
        std::swap(b, c);
    if (b->y < a->y)
        std::swap(a, b);

    // Twice the signed area, in square sub-pixel units: positive when b
    // lies right of the long edge a-c (y grows downwards).
    int64_t cross = (static_cast<int64_t>(b->x) - a->x) * (static_cast<int64_t>(c->y) - a->y) -
                    (static_cast<int64_t>(b->y) - a->y) * (static_cast<int64_t>(c->x) - a->x);
    if (cross == 0)
        return false;

    int64_t first = std::max<int64_t>(first_centre_at(a->y), 0);
    int64_t end = std::min<int64_t>(first_centre_at(c->y), t->height);
    if (first >= end)
        return false;
    w->split = std::clamp<int64_t>(first_centre_at(b->y), first, end);
    w->end = end;
    w->row = first;
    w->mid = b;
    w->bottom = c;
    w->long_is_left = cross > 0;
    // The widest row is the middle corner's, |cross| / (c.y - a.y) sub-pixels
    // across; a row under k pixels wide holds at most k centres.
    w->thin = std::abs(cross) < (TINY_SPAN - 1) * SUBPIXEL * (static_cast<int64_t>(c->y) - a->y);
    edge_start(&w->long_edge, a, c, first);
    if (first < w->split)
        edge_start(&w->short_edge, a, b, first);
    else
        edge_start(&w->short_edge, b, c, first);
    return true;
}

// The current row's columns from lo up to hi - 1, cut to the frame.
static inline void walk_span(const row_walk *w, const depth_target *t, int64_t *lo, int64_t *hi)
{
    int64_t l = w->long_is_left ? w->long_edge.column : w->short_edge.column;
    int64_t r = w->long_is_left ? w->short_edge.column : w->long_edge.column;
    *lo = std::max<int64_t>(l, 0);
    *hi = std::min<int64_t>(r, t->width);
}

// One row down; the lower short edge takes over on the split row (which has
// a centre between the middle and bottom corners, so its edge is not flat).
static inline void walk_next(row_walk *w)
{
    w->row++;
    edge_step(&w->long_edge);
    if (w->row == w->split && w->row < w->end)
        edge_start(&w->short_edge, w->mid, w->bottom, w->row);
    else
        edge_step(&w->short_edge);
}

// A value interpolated linearly across the screen from the three corners,
// evaluated at pixel centres and held inside the corners' range (pixel
// centres lie inside the triangle, so only rounding could leave it).
struct screen_plane {
    double origin_x, origin_y;  // corner a, in pixels
    double at_origin;           // the value at corner a
    double per_x, per_y;        // change per pixel right and down
    double low, high;           // the corners' smallest and largest value
    double per_x_fine;          // per_x in 16 more fractional bits (times 2^16, exact)
    double low_fine, high_fine; // low and high the same way
    int64_t step;               // per_x in 16 more fractional bits, rounded
};

// The triangle's shape as every plane over it needs it: the corners'
// offsets from corner a in pixels and the reciprocal of twice its area.
struct plane_frame {
    double bx, by, cx, cy;  // b - a and c - a, pixels
    double inverse_area;    // 1 / (bx cy - by cx), per square pixel; the area is not 0
};

// area: the triangle's doubled area in square sub-pixel units
// (doubled_area(a, b, c), not 0), which every caller has already formed.
// For positions below 2^25 the offsets' products and their difference are
// exact in double precision, so bx cy - by cx is area / SUBPIXEL^2 exactly
// and the reciprocal taken from area rounds the same quotient.
static inline void frame_start(plane_frame *f, const depth_corner *a, const depth_corner *b,
                               const depth_corner *c, int64_t area)
{
    f->inverse_area = static_cast<double>(SUBPIXEL * SUBPIXEL) / static_cast<double>(area);
    const double unit = 1.0 / static_cast<double>(SUBPIXEL);
    f->bx = (static_cast<double>(b->x) - a->x) * unit;
    f->by = (static_cast<double>(b->y) - a->y) * unit;
    f->cx = (static_cast<double>(c->x) - a->x) * unit;
    f->cy = (static_cast<double>(c->y) - a->y) * unit;
}

static inline void plane_start(screen_plane *p, const plane_frame *f, const depth_corner *a,
                               double va, double vb, double vc)
{
    const double unit = 1.0 / static_cast<double>(SUBPIXEL);
    p->origin_x = a->x * unit;
    p->origin_y = a->y * unit;
    p->at_origin = va;
    p->per_x = ((vb - va) * f->cy - (vc - va) * f->by) * f->inverse_area;
    p->per_y = ((vc - va) * f->bx - (vb - va) * f->cx) * f->inverse_area;
    p->low = least_of(va, vb, vc);
    p->high = largest_of(va, vb, vc);
    // Only a sliver under a pixel wide has a step beyond 2^62, and its spans
    // are one pixel long: the bound keeps the conversion defined.
    p->step = static_cast<int64_t>(std::clamp(p->per_x * 65536.0, -0x1p62, 0x1p62));
    p->per_x_fine = p->per_x * 65536.0;
    p->low_fine = p->low * 65536.0;
    p->high_fine = p->high * 65536.0;
}

// The value at the centre of pixel (px, py), in 16 more fractional bits.
static inline int64_t plane_at(const screen_plane *p, int64_t px, int64_t py)
{
    double v = p->at_origin + p->per_x * (static_cast<double>(px) + 0.5 - p->origin_x) +
               p->per_y * (static_cast<double>(py) + 0.5 - p->origin_y);
    v = hold(v, p->low, p->high);
    return static_cast<int64_t>(v * 65536.0);
}

// The step of a span of count pixels starting at start that keeps its last
// pixel inside the corners' range: the plane's own step, or, when rounding
// would carry the last pixel out, the step that ends on the range's edge
// (truncated toward zero, so never past it).
static inline int64_t bounded_step(const screen_plane *p, int64_t start, int64_t count)
{
    if (count <= 1)
        return 0;
    // The far end in double precision, where no step can overflow.
    double end = static_cast<double>(start) + p->per_x_fine * static_cast<double>(count - 1);
    double low = p->low_fine;
    double high = p->high_fine;
    if (end >= low && end <= high)
        return p->step;
    int64_t edge = static_cast<int64_t>(hold(end, low, high));
    return (edge - start) / (count - 1);
}

#if defined(__SSE2__)

// The nearness and the shade planes of one walked triangle side by side,
// nearness in the low lane and shade in the high one, so that a span's
// start and step take one set of packed operations for both: the same
// operations in the same order as plane_at and bounded_step, lane by lane,
// and so the same values. Both planes share corner a as their origin.
struct plane_pair {
    __m128d at_origin, per_x, per_y;  // as in screen_plane, nearness and shade
    __m128d low, high;                // the corners' range
    __m128d per_x_fine, low_fine, high_fine;
    double origin_x, origin_y;        // corner a, in pixels
};

// The nearness plane (low lane) and the shade plane (high lane) of a walked
// Gouraud triangle set up at once, straight into pp: plane_start's
// operations in the same order lane by lane, so the same values, with half
// the arithmetic and no packing of two scalar planes into lanes (the torus
// knot of 29,928 triangles' narrow walks about 3% faster). Of n and sh it
// fills only what pair_span and bounded_step read (step, per_x_fine,
// low_fine, high_fine).
static inline void pair_planes_start(plane_pair *pp, screen_plane *n, screen_plane *sh,
                                     const plane_frame *f, const depth_corner *a,
                                     const depth_corner *b, const depth_corner *c)
{
    const double unit = 1.0 / static_cast<double>(SUBPIXEL);
    const __m128d va = _mm_setr_pd(a->near, a->shade / 65536.0);
    const __m128d vb = _mm_setr_pd(b->near, b->shade / 65536.0);
    const __m128d vc = _mm_setr_pd(c->near, c->shade / 65536.0);
    const __m128d db = _mm_sub_pd(vb, va), dc = _mm_sub_pd(vc, va);
    const __m128d inverse = _mm_set1_pd(f->inverse_area);
    const __m128d per_x = _mm_mul_pd(
        _mm_sub_pd(_mm_mul_pd(db, _mm_set1_pd(f->cy)), _mm_mul_pd(dc, _mm_set1_pd(f->by))), inverse);
    const __m128d per_y = _mm_mul_pd(
        _mm_sub_pd(_mm_mul_pd(dc, _mm_set1_pd(f->bx)), _mm_mul_pd(db, _mm_set1_pd(f->cx))), inverse);
    // The corners' range: no value is a NaN, so the smallest and largest
    // are std::min's and std::max's whatever the order of comparison.
    const __m128d low = _mm_min_pd(_mm_min_pd(va, vb), vc);
    const __m128d high = _mm_max_pd(_mm_max_pd(va, vb), vc);
    const __m128d fine = _mm_set1_pd(65536.0);
    const __m128d per_x_fine = _mm_mul_pd(per_x, fine);
    pp->at_origin = va;
    pp->per_x = per_x;
    pp->per_y = per_y;
    pp->low = low;
    pp->high = high;
    pp->per_x_fine = per_x_fine;
    pp->low_fine = _mm_mul_pd(low, fine);
    pp->high_fine = _mm_mul_pd(high, fine);
    pp->origin_x = a->x * unit;
    pp->origin_y = a->y * unit;
    // As plane_start's step: per_x_fine held to +-2^62, then truncated.
    const __m128d step = _mm_min_pd(_mm_max_pd(per_x_fine, _mm_set1_pd(-0x1p62)), _mm_set1_pd(0x1p62));
    n->step = _mm_cvttsd_si64(step);
    sh->step = _mm_cvttsd_si64(_mm_unpackhi_pd(step, step));
    _mm_storel_pd(&n->per_x_fine, per_x_fine);
    _mm_storeh_pd(&sh->per_x_fine, per_x_fine);
    _mm_storel_pd(&n->low_fine, pp->low_fine);
    _mm_storeh_pd(&sh->low_fine, pp->low_fine);
    _mm_storel_pd(&n->high_fine, pp->high_fine);
    _mm_storeh_pd(&sh->high_fine, pp->high_fine);
}

// plane_at and bounded_step for both planes of a span of count pixels
// starting at pixel (px, py): the nearness q and its step dq, the shade s
// and its step ds.
static inline void pair_span(const plane_pair *pp, const screen_plane *n, const screen_plane *sh,
                             int64_t px, int64_t py, int64_t count, int64_t *q, int64_t *dq,
                             int64_t *s, int64_t *ds)
{
    const __m128d x = _mm_set1_pd(static_cast<double>(px) + 0.5 - pp->origin_x);
    const __m128d y = _mm_set1_pd(static_cast<double>(py) + 0.5 - pp->origin_y);
    __m128d v = _mm_add_pd(_mm_add_pd(pp->at_origin, _mm_mul_pd(pp->per_x, x)),
                           _mm_mul_pd(pp->per_y, y));
    // hold(v, low, high): max(v, low) is low only when v < low, as maxpd
    // with low first gives it; then the minimum the same way.
    v = _mm_min_pd(pp->high, _mm_max_pd(pp->low, v));
    v = _mm_mul_pd(v, _mm_set1_pd(65536.0));
    *q = _mm_cvttsd_si64(v);
    *s = _mm_cvttsd_si64(_mm_unpackhi_pd(v, v));
    if (count <= 1) {
        *dq = 0;
        *ds = 0;
        return;
    }
    const __m128d start = _mm_setr_pd(static_cast<double>(*q), static_cast<double>(*s));
    const __m128d end =
        _mm_add_pd(start, _mm_mul_pd(pp->per_x_fine, _mm_set1_pd(static_cast<double>(count - 1))));
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(end, pp->low_fine), _mm_cmple_pd(end, pp->high_fine));
    if (_mm_movemask_pd(inside) == 3) {
        *dq = n->step;
        *ds = sh->step;
        return;
    }
    *dq = bounded_step(n, *q, count);
    *ds = bounded_step(sh, *s, count);
}

#endif

// Twice the signed area of triangle a, b, c in square sub-pixel units:
// positive when c lies right of a-b seen from a (y grows downwards).
static inline int64_t doubled_area(const depth_corner *a, const depth_corner *b,
                                   const depth_corner *c)
{
    return (static_cast<int64_t>(b->x) - a->x) * (static_cast<int64_t>(c->y) - a->y) -
           (static_cast<int64_t>(b->y) - a->y) * (static_cast<int64_t>(c->x) - a->x);
}

// The pixels whose centres the triangle's bounding box holds, cut to the
// frame, [x0, x1) x [y0, y1); false when there are none.
struct pixel_box {
    int64_t x0, y0, x1, y1;
};

static inline bool box_start(pixel_box *box, const depth_target *t, const depth_corner *a,
                             const depth_corner *b, const depth_corner *c)
{
    box->x0 = std::max<int64_t>(first_centre_at(least_of(a->x, b->x, c->x)), 0);
    box->x1 = std::min<int64_t>(first_centre_at(largest_of(a->x, b->x, c->x) + 1), t->width);
    box->y0 = std::max<int64_t>(first_centre_at(least_of(a->y, b->y, c->y)), 0);
    box->y1 = std::min<int64_t>(first_centre_at(largest_of(a->y, b->y, c->y) + 1), t->height);
    return box->x0 < box->x1 && box->y0 < box->y1;
}

// Widens the row's written columns to hold [lo, hi). True when none of
// them was written before: the store holds 0 there, which every polygon's
// nearness passes.
static inline bool take_row(const depth_target *t, int64_t row, int64_t lo, int64_t hi)
{
    if (!t->touched)
        return false;
    int *cols = t->touched + 2 * row;
    bool untouched = hi <= cols[0] || cols[1] <= lo;
    cols[0] = std::min(cols[0], static_cast<int>(lo));
    cols[1] = std::max(cols[1], static_cast<int>(hi));
    return untouched;
}

// The pick pixel's watch over one row's columns lo to hi - 1 of the nearness
// row z: whether the pick pixel lies there, and its nearness before the row
// is drawn; after it, the pick pixel was written when that changed.
struct pick_watch {
    bool on;
    uint32_t before;
};

static inline pick_watch watch_pick(const depth_target *t, int64_t row, int64_t lo, int64_t hi,
                                    const uint32_t *z)
{
    bool on = row == t->pick_y && lo <= t->pick_x && t->pick_x < hi;
    return pick_watch{on, on ? z[t->pick_x] : 0};
}

static inline bool pick_written(const depth_target *t, pick_watch w, const uint32_t *z)
{
    return w.on && z[t->pick_x] != w.before;
}

// Triangles that span only a few pixel centres, the most of a dense mesh,
// skip the row walk's set-up: each pixel of their bounding box is tested
// against the three edge functions, E(P) = (q - p) x (P - p) for each edge
// p-q of the triangle wound so that its area is positive, exact in 64 bits
// and stepped by whole pixels from the box's first centre. A centre is
// inside when every E > 0, or E = 0 on a left edge (going up) or a top
// edge (flat, going right): the rule the row walk follows. The values come
// from the corners by the edge functions as barycentric weights.
// Measured on the dense meshes of the depth benchmark: 32 drew a 10,000
// triangle sphere about a third faster than 64 or 128, and the others alike.
constexpr int64_t SMALL_BOX = 32;  // pixel centres in the box, at most
// Small triangles whose box holds at least this many centres take eight a
// step where the processor has AVX-512; fewer are cheaper one at a time.
constexpr int64_t SMALL_WIDE = 9;

struct small_triangle {
    const depth_corner *v[3];  // a, and b, c in the order that makes the area positive
    int64_t x0, y0, x1, y1;     // the box of candidate pixels, [x0, x1) x [y0, y1)
    // Each of the three edges' values below has a fourth entry that nothing
    // reads, so that the AVX-512 set-up (edges_start_avx512) stores each
    // array whole.
    int64_t bias[4];            // 0 on a left or top edge, 1 elsewhere: E >= bias is inside
    int64_t first[4];           // E of each edge at the centre of pixel (x0, y0)
    int64_t right[4];           // change of E one pixel right
    int64_t down[4];            // change of E one pixel down
    double inverse_area;        // 1 / twice the area, in square sub-pixel units
    int64_t area;               // twice the area, square sub-pixel units
};

// Sets up s's edge functions over the box for the triangle of non-zero
// doubled area (square sub-pixel units, either sign); all but its inverse.
// Takes the corners into s in the order that makes the area positive, with
// the box and the area: the set-up both forms of edges_start share.
static inline void take_corners(small_triangle *s, const pixel_box *box, const depth_corner *a,
                                const depth_corner *b, const depth_corner *c, int64_t area)
{
    const bool turned = area < 0;
    s->v[0] = a;
    s->v[1] = turned ? c : b;
    s->v[2] = turned ? b : c;
    s->x0 = box->x0;
    s->y0 = box->y0;
    s->x1 = box->x1;
    s->y1 = box->y1;
    s->area = turned ? -area : area;
}

static inline void edges_start(small_triangle *s, const pixel_box *box, const depth_corner *a,
                               const depth_corner *b, const depth_corner *c, int64_t area)
{
    take_corners(s, box, a, b, c, area);
    const int64_t x0 = box->x0, y0 = box->y0;
    // The centre of pixel (x0, y0), in sub-pixel units.
    const int64_t cx = x0 * SUBPIXEL + HALF, cy = y0 * SUBPIXEL + HALF;
    for (int k = 0; k < 3; k++) {
        const depth_corner *p = s->v[k], *q = s->v[(k + 1) % 3];
        int64_t dx = static_cast<int64_t>(q->x) - p->x, dy = static_cast<int64_t>(q->y) - p->y;
        s->bias[k] = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
        s->first[k] = dx * (cy - p->y) - dy * (cx - p->x);
        s->right[k] = -dy * SUBPIXEL;
        s->down[k] = dx * SUBPIXEL;
    }
}

// True when the triangle of non-zero doubled area area (square sub-pixel
// units, either sign) is small in its box and sets up s; false leaves it
// to the box test or the row walk.
static inline bool small_start(small_triangle *s, const pixel_box *box, const depth_corner *a,
                               const depth_corner *b, const depth_corner *c, int64_t area)
{
    if ((box->x1 - box->x0) * (box->y1 - box->y0) > SMALL_BOX)
        return false;
    edges_start(s, box, a, b, c, area);
    s->inverse_area = 1.0 / static_cast<double>(s->area);
    return true;
}

// A corner value held between low and high at a covered centre from its
// edge functions: corner a weighs E(b-c), b weighs E(c-a), c weighs E(a-b).
// The range guards against rounding.
static inline double small_value(const small_triangle *s, int64_t e0, int64_t e1, int64_t e2,
                                 double va, double vb, double vc, double low, double high)
{
    double v = (static_cast<double>(e1) * va + static_cast<double>(e2) * vb +
                static_cast<double>(e0) * vc) *
               s->inverse_area;
    return std::clamp(v, low, high);
}

static bool small_flat(const depth_target *t, const small_triangle *s, int colour)
{
    bool picked = false;
    const double na = s->v[0]->near, nb = s->v[1]->near, nc = s->v[2]->near;
    const double low = least_of(na, nb, nc), high = largest_of(na, nb, nc);
    int64_t r0 = s->first[0] - s->bias[0], r1 = s->first[1] - s->bias[1],
            r2 = s->first[2] - s->bias[2];
    // Each row: the three edge functions, less their biases, step right by
    // whole pixels; a centre is inside when none is negative.
    for (int64_t py = s->y0; py < s->y1; py++) {
        uint32_t *z = t->depth + py * t->width;
        unsigned char *row = t->line[py];
        int64_t e0 = r0, e1 = r1, e2 = r2;
        for (int64_t px = s->x0; px < s->x1; px++) {
            if ((e0 | e1 | e2) >= 0) {
                take_row(t, py, s->x0, s->x1);
                uint32_t n = static_cast<uint32_t>(small_value(s, e0 + s->bias[0], e1 + s->bias[1],
                                                               e2 + s->bias[2], na, nb, nc, low, high));
                if (n > z[px]) {
                    z[px] = n;
                    row[px] = static_cast<unsigned char>(colour);
                    picked = picked || (py == t->pick_y && px == t->pick_x);
                }
            }
            e0 += s->right[0];
            e1 += s->right[1];
            e2 += s->right[2];
        }
        r0 += s->down[0];
        r1 += s->down[1];
        r2 += s->down[2];
    }
    return picked;
}

static bool small_gouraud(const depth_target *t, const small_triangle *s)
{
    bool picked = false;
    const double na = s->v[0]->near, nb = s->v[1]->near, nc = s->v[2]->near;
    const double sa = s->v[0]->shade, sb = s->v[1]->shade, sc = s->v[2]->shade;
    const double low = least_of(na, nb, nc), high = largest_of(na, nb, nc);
    const double darkest = least_of(sa, sb, sc), brightest = largest_of(sa, sb, sc);
    int64_t r0 = s->first[0] - s->bias[0], r1 = s->first[1] - s->bias[1],
            r2 = s->first[2] - s->bias[2];
    // As in small_flat; a nearer centre takes the shade as well.
    for (int64_t py = s->y0; py < s->y1; py++) {
        uint32_t *z = t->depth + py * t->width;
        unsigned char *row = t->line[py];
        int64_t e0 = r0, e1 = r1, e2 = r2;
        for (int64_t px = s->x0; px < s->x1; px++) {
            if ((e0 | e1 | e2) >= 0) {
                take_row(t, py, s->x0, s->x1);
                int64_t w0 = e0 + s->bias[0], w1 = e1 + s->bias[1], w2 = e2 + s->bias[2];
                uint32_t n = static_cast<uint32_t>(small_value(s, w0, w1, w2, na, nb, nc, low, high));
                if (n > z[px]) {
                    z[px] = n;
                    // The shade as fixed, truncated; bits 16 to 23 are the index.
                    fixed shade = static_cast<fixed>(
                        small_value(s, w0, w1, w2, sa, sb, sc, darkest, brightest));
                    row[px] = static_cast<unsigned char>(shade >> 16);
                    picked = picked || (py == t->pick_y && px == t->pick_x);
                }
            }
            e0 += s->right[0];
            e1 += s->right[1];
            e2 += s->right[2];
        }
        r0 += s->down[0];
        r1 += s->down[1];
        r2 += s->down[2];
    }
    return picked;
}

// The nearness and the shade of a triangle as planes stepped in integers
// from their value at the first centre (x0, y0) of its box: the value at
// pixel (x, y) is at + (x - x0) right + (y - y0) down, set up once per
// triangle from the corners in double precision. The nearness is stepped
// so pixel by pixel; the shade keeps 16 more fractional bits for the start
// of each row, from where it steps by a whole fixed step as the bucket
// path's spans do. A pixel's shade is held inside the corners' range.
struct stepped_planes {
    int64_t near;                 // nearness at (x0, y0), 16 more fractional bits
    int64_t near_right, near_down;  // its change one pixel right and down, the same units
    uint32_t near_low, near_high;   // the corners' smallest and largest nearness
    int64_t shade;                  // shade at (x0, y0), fixed with 16 more fractional bits; 0 when flat
    int64_t shade_right, shade_down;  // its change one pixel right and down, the same units
    int32_t shade_step;               // shade_right as a fixed step along a row (truncated)
    int32_t shade_low, shade_high;    // the corners' darkest and brightest shade (fixed)
};

// Sets up pl over the box from the corners and their signed doubled area
// (square sub-pixel units, not 0). False when a sum could leave its range
// somewhere in the box, blocks of eight columns included (the nearness
// 2^62, the shade 2^30): slivers whose planes are steep beyond use.
// Inlined where it is called (the walks' callers then start pl empty, as
// the compiler cannot follow that only a true answer's fields are read):
// the torus knots of 992 and 2,968 triangles about 3% faster, the
// spheres and the demo's depth frame alike.
__attribute__((always_inline)) static inline bool
planes_start(stepped_planes *pl, const pixel_box *box, const depth_corner *a, const depth_corner *b,
             const depth_corner *c, int64_t area, bool gouraud)
{
    const double width = static_cast<double>((box->x1 - box->x0 + 7) & ~int64_t(7));
    const double height = static_cast<double>(box->y1 - box->y0);
    const double bx = static_cast<double>(b->x) - a->x, by = static_cast<double>(b->y) - a->y;
    const double ex = static_cast<double>(c->x) - a->x, ey = static_cast<double>(c->y) - a->y;
    const double per_area = static_cast<double>(SUBPIXEL) / static_cast<double>(area);
    // The first centre from corner a, in pixels.
    const double ox = static_cast<double>(box->x0 * SUBPIXEL + HALF - a->x) / SUBPIXEL;
    const double oy = static_cast<double>(box->y0 * SUBPIXEL + HALF - a->y) / SUBPIXEL;

    const double na = a->near, nb = b->near, nc = c->near;
    const double nx = ((nb - na) * ey - (nc - na) * by) * per_area * 65536.0;
    const double ny = ((nc - na) * bx - (nb - na) * ex) * per_area * 65536.0;
    const double n0 = na * 65536.0 + nx * ox + ny * oy;
    if (!(std::fabs(n0) + std::fabs(nx) * width + std::fabs(ny) * height < 0x1p62))
        return false;
    pl->near = static_cast<int64_t>(n0);
    pl->near_right = static_cast<int64_t>(nx);
    pl->near_down = static_cast<int64_t>(ny);
    pl->near_low = least_of(a->near, b->near, c->near);
    pl->near_high = largest_of(a->near, b->near, c->near);

    pl->shade = pl->shade_right = pl->shade_down = 0;
    pl->shade_step = pl->shade_low = pl->shade_high = 0;
    if (gouraud) {
        const double sa = a->shade, sb = b->shade, sc = c->shade;
        const double sx = ((sb - sa) * ey - (sc - sa) * by) * per_area;
        const double sy = ((sc - sa) * bx - (sb - sa) * ex) * per_area;
        const double s0 = sa + sx * ox + sy * oy;
        if (!(std::fabs(s0) + std::fabs(sx) * width + std::fabs(sy) * height < 0x1p30))
            return false;
        pl->shade = static_cast<int64_t>(s0 * 65536.0);
        pl->shade_right = static_cast<int64_t>(sx * 65536.0);
        pl->shade_down = static_cast<int64_t>(sy * 65536.0);
        pl->shade_step = static_cast<int32_t>(sx);
        pl->shade_low = least_of(a->shade, b->shade, c->shade);
        pl->shade_high = largest_of(a->shade, b->shade, c->shade);
    }
    return true;
}

// Triangles past the small ones whose bounding box is still no more than
// BOX_SIDE pixel centres each way skip the row walk as well: every centre
// of their box is tested against the three edge functions as in
// small_start, here in 32-bit sums stepped by whole pixels from the box's
// first centre, with the same rule on the edges. The nearness and the
// shade come from stepped_planes. Sixteen centres are tested a step where
// the processor has AVX-512, eight where it has AVX2, one at a time
// otherwise, with the same integer sums and so the same pixels and values.
constexpr int64_t BOX_SIDE = 64;
// A box holds at most BOX_FILL times as many centres (its columns taken in
// whole blocks of eight) as the triangle covers: a long thin triangle
// across its box is cheaper walked row by row. Measured on the depth
// benchmark's dense meshes and demo scene against 2, 4 and 6 (and against
// walking every triangle of more than 32 centres): 2 to 6 were alike
// within the machine's noise, and all drew the meshes of 1,000 and 3,000
// triangles faster than the row walk.
constexpr int64_t BOX_FILL = 3;

struct box_triangle {
    int64_t x0, y0, x1, y1;     // the box of candidate pixels, [x0, x1) x [y0, y1)
    int32_t edge[3];            // E less its bias (0 on a left or top edge, else 1) at (x0, y0): inside when >= 0
    int32_t right[3], down[3];  // change of E one pixel right, one pixel down
    stepped_planes pl;          // the nearness and the shade
};

enum box_result { BOX_DRAW, BOX_WALK };

// Whether a triangle of non-zero doubled area area (square sub-pixel
// units, either sign) is to be walked by rows for a box too large or too
// sparsely covered (BOX_WALK), or may take the box test (BOX_DRAW, for
// box_triangle_start to confirm). Inline, so that the many slivers of a
// fine mesh that are walked do not call out for it.
static inline box_result box_route(const pixel_box *box, int64_t area)
{
    if (box->x1 - box->x0 > BOX_SIDE || box->y1 - box->y0 > BOX_SIDE)
        return BOX_WALK;
    // Columns the steps cover: whole blocks of eight from x0.
    const int64_t columns = (box->x1 - box->x0 + 7) & ~int64_t(7), rows = box->y1 - box->y0;
    if (columns * rows * SUBPIXEL * SUBPIXEL > BOX_FILL * std::abs(area))
        return BOX_WALK;
    return BOX_DRAW;
}

// Sets up s for a triangle that box_route sends to the box test (area its
// doubled area), or says that it is to be walked by rows after all: sums
// that could leave their integer ranges anywhere in the box (slivers whose
// planes are steep beyond use).
__attribute__((noinline)) static box_result
box_triangle_start(box_triangle *s, const pixel_box *box, const depth_corner *a,
                   const depth_corner *b, const depth_corner *c, int64_t area, bool gouraud)
{
    int64_t x0 = box->x0, x1 = box->x1, y0 = box->y0, y1 = box->y1;
    // Columns the steps cover: whole blocks of eight from x0.
    const int64_t columns = (x1 - x0 + 7) & ~int64_t(7), rows = y1 - y0;
    if (!planes_start(&s->pl, box, a, b, c, area, gouraud))
        return BOX_WALK;
    if (area < 0)
        std::swap(b, c);
    const int64_t cx = x0 * SUBPIXEL + HALF, cy = y0 * SUBPIXEL + HALF;
    const depth_corner *v[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        const depth_corner *p = v[k], *q = v[(k + 1) % 3];
        int64_t dx = static_cast<int64_t>(q->x) - p->x, dy = static_cast<int64_t>(q->y) - p->y;
        int64_t bias = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
        int64_t first = dx * (cy - p->y) - dy * (cx - p->x) - bias;
        int64_t right = -dy * SUBPIXEL, down = dx * SUBPIXEL;
        // Every sum the steps reach stays inside 32 bits.
        if (std::abs(first) + std::abs(right) * columns + std::abs(down) * rows >= (int64_t(1) << 31))
            return BOX_WALK;
        s->edge[k] = static_cast<int32_t>(first);
        s->right[k] = static_cast<int32_t>(right);
        s->down[k] = static_cast<int32_t>(down);
    }
    s->x0 = x0;
    s->y0 = y0;
    s->x1 = x1;
    s->y1 = y1;
    return BOX_DRAW;
}

// The box's values on one row, stepped on by whole pixels.
struct box_row {
    int32_t e0, e1, e2;  // edge functions less their biases
    int64_t q;           // nearness, 16 more fractional bits
    int32_t s;           // shade, fixed
    int64_t row_shade;   // the shade at the row's first centre, 16 more fractional bits
};

// Pixels x to x1 - 1 of one box row, one at a time, r at x; a covered
// centre that is nearer than stored takes the nearness and the colour
// (Gouraud: bits 16 to 23 of the held shade).
static void box_pixels(const box_triangle *s, box_row r, uint32_t *z, unsigned char *p, int64_t x,
                       int64_t x1, bool gouraud, unsigned char colour)
{
    for (; x < x1; x++) {
        if ((r.e0 | r.e1 | r.e2) >= 0) {
            uint32_t n = static_cast<uint32_t>(r.q >> 16);
            n = std::min(std::max(n, s->pl.near_low), s->pl.near_high);
            if (n > z[x]) {
                z[x] = n;
                int32_t shade = std::min(std::max(r.s, s->pl.shade_low), s->pl.shade_high);
                p[x] = gouraud ? static_cast<unsigned char>(shade >> 16) : colour;
            }
        }
        r.e0 += s->right[0];
        r.e1 += s->right[1];
        r.e2 += s->right[2];
        r.q += s->pl.near_right;
        r.s += s->pl.shade_step;
    }
}

static inline void box_row_down(const box_triangle *s, box_row *r)
{
    r->e0 += s->down[0];
    r->e1 += s->down[1];
    r->e2 += s->down[2];
    r->q += s->pl.near_down;
    r->row_shade += s->pl.shade_down;
    r->s = static_cast<int32_t>(r->row_shade >> 16);
}

static inline box_row box_first_row(const box_triangle *s)
{
    return box_row{s->edge[0], s->edge[1], s->edge[2], s->pl.near,
                   static_cast<int32_t>(s->pl.shade >> 16), s->pl.shade};
}

// A walked triangle's values at a span's first pixel from the planes of
// stepped_planes, in integers: the value at pixel (x, y) of the box is its
// value at the box's first centre plus (x - x0) times its change one pixel
// right and (y - y0) times its change one pixel down. Cheaper per row than
// evaluating the plane in double precision, so that the tall triangles of
// large polygons (a board, a wall) pay little for each row.

// The step of a span of count pixels (count > 1) from start that keeps its
// last pixel inside [low, high]: step itself, or, when the far end would
// leave the range, the step that ends on the range's edge (truncated toward
// zero, so never past it). As bounded_step, in integers.
static inline int64_t held_step(int64_t start, int64_t step, int64_t count, int64_t low,
                                int64_t high)
{
    int64_t end = start + step * (count - 1);
    if (end >= low && end <= high)
        return step;
    return (std::clamp(end, low, high) - start) / (count - 1);
}

// The nearness q and its step dq (16 more fractional bits) of a span of
// count pixels from pixel (x, y) of the box, held inside the corners'
// range. Every sum stays below 2^62: planes_start checked the whole box.
// row: the nearness at the row's column x0, pl->near + (y - y0) near_down;
// the span starts dx columns right of x0.
static inline void row_nearness(const stepped_planes *pl, int64_t row, int64_t dx, int64_t count,
                                int64_t *q, int64_t *dq)
{
    const int64_t low = int64_t(pl->near_low) << 16, high = int64_t(pl->near_high) << 16;
    *q = std::clamp(row + dx * pl->near_right, low, high);
    *dq = count > 1 ? held_step(*q, pl->near_right, count, low, high) : 0;
}

static inline void walk_nearness(const stepped_planes *pl, const pixel_box *box, int64_t x,
                                 int64_t y, int64_t count, int64_t *q, int64_t *dq)
{
    row_nearness(pl, pl->near + (y - box->y0) * pl->near_down, x - box->x0, count, q, dq);
}

// The shade s and its step ds (fixed) of the same span, held the same way;
// row: the shade at the row's column x0 (16 more fractional bits).
static inline void row_shade(const stepped_planes *pl, int64_t row, int64_t dx, int64_t count,
                             int64_t *s, int64_t *ds)
{
    *s = std::clamp<int64_t>((row + dx * pl->shade_right) >> 16, pl->shade_low, pl->shade_high);
    *ds = count > 1 ? held_step(*s, pl->shade_step, count, pl->shade_low, pl->shade_high) : 0;
}

static inline void walk_shade(const stepped_planes *pl, const pixel_box *box, int64_t x, int64_t y,
                              int64_t count, int64_t *s, int64_t *ds)
{
    row_shade(pl, pl->shade + (y - box->y0) * pl->shade_down, x - box->x0, count, s, ds);
}

#if defined(__SSE2__)

// Four pixels of a span at once, SSE2 (on every x86-64). The nearness of
// pixels k and k + 1 sits in the two 64-bit lanes of one register, stepped
// by twice dq; shifted down by 16, the low halves are the four stored
// values. The store holds unsigned values, compared as signed after the
// top bit is flipped on both sides. The bytes and values written are those
// of the one-pixel loop, pixel by pixel.
struct span_sse2 {
    __m128i q01, q23;  // nearness of pixels 0, 1 and 2, 3, 16 more fractional bits
    __m128i step;      // 4 dq in both lanes
};

static inline void span_sse2_start(span_sse2 *v, int64_t q, int64_t dq)
{
    v->q01 = _mm_set_epi64x(q + dq, q);
    v->q23 = _mm_set_epi64x(q + 3 * dq, q + 2 * dq);
    v->step = _mm_set1_epi64x(4 * dq);
}

// The mask of the four pixels from z on that are nearer than stored; their
// new values are stored and the nearness stepped on by four pixels.
static inline __m128i span_sse2_test(span_sse2 *v, uint32_t *z)
{
    __m128i a = _mm_shuffle_epi32(_mm_srli_epi64(v->q01, 16), _MM_SHUFFLE(3, 3, 2, 0));
    __m128i b = _mm_shuffle_epi32(_mm_srli_epi64(v->q23, 16), _MM_SHUFFLE(3, 3, 2, 0));
    __m128i n = _mm_unpacklo_epi64(a, b);
    __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(z));
    const __m128i top = _mm_set1_epi32(static_cast<int>(0x80000000u));
    __m128i nearer = _mm_cmpgt_epi32(_mm_xor_si128(n, top), _mm_xor_si128(old, top));
    __m128i kept = _mm_or_si128(_mm_and_si128(nearer, n), _mm_andnot_si128(nearer, old));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(z), kept);
    v->q01 = _mm_add_epi64(v->q01, v->step);
    v->q23 = _mm_add_epi64(v->q23, v->step);
    return nearer;
}

// Writes the low four bytes of colours into p where the 32-bit mask is set.
static inline void span_sse2_bytes(unsigned char *p, __m128i nearer, __m128i colours)
{
    __m128i mask = _mm_packs_epi16(_mm_packs_epi32(nearer, nearer), nearer);
    uint32_t m = static_cast<uint32_t>(_mm_cvtsi128_si32(mask));
    uint32_t c = static_cast<uint32_t>(_mm_cvtsi128_si32(colours));
    uint32_t old;
    std::memcpy(&old, p, 4);
    uint32_t bytes = (c & m) | (old & ~m);
    std::memcpy(p, &bytes, 4);
}

// Eight pixels of a span at once, AVX2, where the processor has it (asked
// once at run time, as the Gouraud fill asks). The nearness of pixels 0 to
// 3 and 4 to 7 sits in the 64-bit lanes of two registers, stepped by 8 dq;
// otherwise as the SSE2 form, and the same bytes and values as the
// one-pixel loop.
// A 32-bit lane's step over n centres: n times the step per centre, wrapping
// as the lanes' own sums wrap. Every value the box's centres reach fits 32
// bits, so a wrapped step still brings each lane to its exact value; only
// the step itself may not fit.
static inline int32_t lanes_step(int32_t per_centre, uint32_t n)
{
    return static_cast<int32_t>(static_cast<uint32_t>(per_centre) * n);
}

__attribute__((target("avx2"))) static inline __m256i nearness_avx2(__m256i q0123, __m256i q4567)
{
    // The low halves of the shifted lanes, gathered into the low 128 bits.
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    __m256i a = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(q0123, 16), low_halves);
    __m256i b = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(q4567, 16), low_halves);
    return _mm256_permute2x128_si256(a, b, 0x20);
}

// Eight 32-bit lanes as eight bytes, in order: masks (0 or -1) keep their
// sign, indices (0 to 255) their value.
__attribute__((target("avx2"))) static inline uint64_t eight_bytes_avx2(__m256i bytes)
{
    uint32_t lo = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    uint32_t hi = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    return lo | static_cast<uint64_t>(hi) << 32;
}

__attribute__((target("avx2"))) static inline uint64_t mask_bytes_avx2(__m256i mask)
{
    __m256i words = _mm256_packs_epi32(mask, mask);
    return eight_bytes_avx2(_mm256_packs_epi16(words, words));
}

__attribute__((target("avx2"))) static inline uint64_t index_bytes_avx2(__m256i index)
{
    __m256i words = _mm256_packs_epi32(index, index);
    return eight_bytes_avx2(_mm256_packus_epi16(words, words));
}

// Tests and stores eight nearness values from z on; the mask of the nearer
// ones, one byte each (0xFF nearer, 0 not).
__attribute__((target("avx2"))) static inline uint64_t test_eight_avx2(uint32_t *z, __m256i n)
{
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(z));
    __m256i nearer = _mm256_cmpgt_epi32(_mm256_xor_si256(n, top), _mm256_xor_si256(old, top));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(z), _mm256_blendv_epi8(old, n, nearer));
    return mask_bytes_avx2(nearer);
}

static inline void blend_eight(unsigned char *p, uint64_t colours, uint64_t mask)
{
    uint64_t old;
    std::memcpy(&old, p, 8);
    uint64_t bytes = (colours & mask) | (old & ~mask);
    std::memcpy(p, &bytes, 8);
}

// The tested span of count pixels in one colour, eight at a step; returns
// the pixels done (count rounded down to a multiple of 8).
__attribute__((target("avx2"))) static int64_t tested_flat_avx2(uint32_t *z, unsigned char *p,
                                                                int64_t count, int64_t q,
                                                                int64_t dq, unsigned char colour)
{
    __m256i q0 = _mm256_set_epi64x(q + 3 * dq, q + 2 * dq, q + dq, q);
    __m256i q1 = _mm256_add_epi64(q0, _mm256_set1_epi64x(4 * dq));
    const __m256i step = _mm256_set1_epi64x(8 * dq);
    const uint64_t colours = 0x0101010101010101ull * colour;
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        blend_eight(p + x, colours, test_eight_avx2(z + x, nearness_avx2(q0, q1)));
        q0 = _mm256_add_epi64(q0, step);
        q1 = _mm256_add_epi64(q1, step);
    }
    return x;
}

// As tested_flat_avx2 with shades: bits 16 to 23 of s + k ds, wrapping in
// 32 bits as the 64-bit sum's low bits do.
__attribute__((noinline, target("avx2"))) static int64_t
tested_gouraud_avx2(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq, uint32_t s,
                    uint32_t ds)
{
    __m256i q0 = _mm256_set_epi64x(q + 3 * dq, q + 2 * dq, q + dq, q);
    __m256i q1 = _mm256_add_epi64(q0, _mm256_set1_epi64x(4 * dq));
    const __m256i step = _mm256_set1_epi64x(8 * dq);
    __m256i shades = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s)),
                                      _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(ds)),
                                                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i shade_step = _mm256_set1_epi32(static_cast<int>(8 * ds));
    const __m256i low = _mm256_set1_epi32(0xFF);
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        uint64_t colours = index_bytes_avx2(_mm256_and_si256(_mm256_srli_epi32(shades, 16), low));
        blend_eight(p + x, colours, test_eight_avx2(z + x, nearness_avx2(q0, q1)));
        q0 = _mm256_add_epi64(q0, step);
        q1 = _mm256_add_epi64(q1, step);
        shades = _mm256_add_epi32(shades, shade_step);
    }
    return x;
}

// The lanes of a block whose place is below left.
__attribute__((target("avx2"))) static inline __m256i live_lanes_avx2(int64_t left)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<int64_t>(left, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Stores the nearness of count pixels into a run of the store that holds
// only 0, which each of them passes; eight at a step. Returns count.
__attribute__((noinline, target("avx2"))) static int64_t
untested_nearness_avx2(uint32_t *z, int64_t count, int64_t q, int64_t dq)
{
    __m256i q0 = _mm256_set_epi64x(q + 3 * dq, q + 2 * dq, q + dq, q);
    __m256i q1 = _mm256_add_epi64(q0, _mm256_set1_epi64x(4 * dq));
    const __m256i step = _mm256_set1_epi64x(8 * dq);
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(z + x), nearness_avx2(q0, q1));
        q0 = _mm256_add_epi64(q0, step);
        q1 = _mm256_add_epi64(q1, step);
    }
    if (x < count && count >= 8) {
        // The last eight pixels again, overlapping what is written with the
        // same values (q + k dq wraps alike however it is summed): a plain
        // store, where a masked one costs many times as much on some
        // processors.
        const int64_t last = count - 8;
        const int64_t at = q + last * dq;
        q0 = _mm256_set_epi64x(at + 3 * dq, at + 2 * dq, at + dq, at);
        q1 = _mm256_add_epi64(q0, _mm256_set1_epi64x(4 * dq));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(z + last), nearness_avx2(q0, q1));
        x = count;
    } else if (x < count) {
        // A run of fewer than eight: a masked store touches none of the
        // lanes past it.
        _mm256_maskstore_epi32(reinterpret_cast<int *>(z + x), live_lanes_avx2(count - x),
                               nearness_avx2(q0, q1));
        x = count;
    }
    return x;
}

// A box's rows eight centres a step, AVX2: the sums of box_pixels in eight
// lanes, the nearness in 64-bit lanes as the spans keep it. A block that
// would reach past the frame's right edge is left to box_pixels. True when
// the pick pixel was written.
__attribute__((target("avx2"))) static bool box_rows_avx2(const depth_target *t,
                                                          const box_triangle *s, bool gouraud,
                                                          unsigned char colour)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i off[3], step[3];
    for (int k = 0; k < 3; k++) {
        off[k] = _mm256_mullo_epi32(_mm256_set1_epi32(s->right[k]), lanes);
        step[k] = _mm256_set1_epi32(lanes_step(s->right[k], 8));
    }
    const int64_t nr = s->pl.near_right;
    const __m256i near_off0 = _mm256_set_epi64x(3 * nr, 2 * nr, nr, 0);
    const __m256i near_off1 = _mm256_add_epi64(near_off0, _mm256_set1_epi64x(4 * nr));
    const __m256i near_step = _mm256_set1_epi64x(8 * nr);
    const __m256i near_low = _mm256_set1_epi32(static_cast<int>(s->pl.near_low));
    const __m256i near_high = _mm256_set1_epi32(static_cast<int>(s->pl.near_high));
    const __m256i shade_off = _mm256_mullo_epi32(_mm256_set1_epi32(s->pl.shade_step), lanes);
    const __m256i shade_step = _mm256_set1_epi32(lanes_step(s->pl.shade_step, 8));
    const __m256i shade_low = _mm256_set1_epi32(s->pl.shade_low);
    const __m256i shade_high = _mm256_set1_epi32(s->pl.shade_high);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i none = _mm256_set1_epi32(-1);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const uint64_t flat = 0x0101010101010101ull * colour;

    bool picked = false;
    box_row r = box_first_row(s);
    for (int64_t row = s->y0; row < s->y1; row++, box_row_down(s, &r)) {
        take_row(t, row, s->x0, s->x1);
        uint32_t *z = t->depth + row * t->width;
        unsigned char *p = t->line[row];
        pick_watch watch = watch_pick(t, row, s->x0, s->x1, z);

        // Each block: the edge functions, nearness and shade of its eight
        // centres step by eight pixels' change.
        __m256i e0 = _mm256_add_epi32(_mm256_set1_epi32(r.e0), off[0]);
        __m256i e1 = _mm256_add_epi32(_mm256_set1_epi32(r.e1), off[1]);
        __m256i e2 = _mm256_add_epi32(_mm256_set1_epi32(r.e2), off[2]);
        __m256i q0 = _mm256_add_epi64(_mm256_set1_epi64x(r.q), near_off0);
        __m256i q1 = _mm256_add_epi64(_mm256_set1_epi64x(r.q), near_off1);
        __m256i sh = _mm256_add_epi32(_mm256_set1_epi32(r.s), shade_off);
        for (int64_t x = s->x0; x < s->x1; x += 8) {
            if (x + 8 > t->width) {
                int64_t k = x - s->x0;
                box_row at{static_cast<int32_t>(r.e0 + k * s->right[0]),
                           static_cast<int32_t>(r.e1 + k * s->right[1]),
                           static_cast<int32_t>(r.e2 + k * s->right[2]), r.q + k * nr,
                           static_cast<int32_t>(r.s + k * s->pl.shade_step), r.row_shade};
                box_pixels(s, at, z, p, x, s->x1, gouraud, colour);
                break;
            }
            __m256i inside =
                _mm256_cmpgt_epi32(_mm256_or_si256(_mm256_or_si256(e0, e1), e2), none);
            if (!_mm256_testz_si256(inside, inside)) {
                __m256i n = nearness_avx2(q0, q1);
                n = _mm256_min_epu32(_mm256_max_epu32(n, near_low), near_high);
                __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(z + x));
                __m256i nearer = _mm256_and_si256(
                    inside,
                    _mm256_cmpgt_epi32(_mm256_xor_si256(n, top), _mm256_xor_si256(old, top)));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(z + x),
                                    _mm256_blendv_epi8(old, n, nearer));
                uint64_t colours = flat;
                if (gouraud) {
                    __m256i held = _mm256_min_epi32(_mm256_max_epi32(sh, shade_low), shade_high);
                    colours = index_bytes_avx2(_mm256_and_si256(_mm256_srai_epi32(held, 16), byte));
                }
                blend_eight(p + x, colours, mask_bytes_avx2(nearer));
            }
            e0 = _mm256_add_epi32(e0, step[0]);
            e1 = _mm256_add_epi32(e1, step[1]);
            e2 = _mm256_add_epi32(e2, step[2]);
            q0 = _mm256_add_epi64(q0, near_step);
            q1 = _mm256_add_epi64(q1, near_step);
            sh = _mm256_add_epi32(sh, shade_step);
        }
        if (pick_written(t, watch, z))
            picked = true;
    }
    return picked;
}

// The AVX-512 forms (with their byte and shorter-lane forms), where the
// processor has it: a box's rows, the tested and untested spans, the small
// triangles and the thin walks, sixteen centres a step. Lanes past a box's
// or a span's last column are masked off, so loads and stores touch no
// pixel outside it.
#define ZELK_AVX512 "avx512f,avx512bw,avx512vl,avx512dq"
// The nearness q + k dq (16 more fractional bits) of sixteen lanes k in
// 32-bit halves. With q = QH 2^16 + QL and dq = DH 2^16 + DL (0 <= QL,
// DL < 2^16), (q + k dq) >> 16 is QH + k DH + ((QL + k DL) >> 16) modulo
// 2^32: the stored value of the 64-bit sum, exact while QL + k DL stays
// below 2^32, so for k below HALVES_REACH, in one register of sixteen
// lanes where the 64-bit sums take two, each shifted and narrowed.
struct near_halves {
    __m512i high;  // QH + k DH, wrapping
    __m512i low;   // QL + k DL, below 2^32
};

// The lanes' k stays below this from one start of the halves (the exact
// reach is 2^16): a box row is at most BOX_SIDE centres, a span at most the
// store's width, DEPTH_MAX_SIDE.
constexpr int64_t HALVES_REACH = int64_t(1) << 15;
static_assert(DEPTH_MAX_SIDE <= HALVES_REACH);

// The halves of dq's multiples 0 to 15 (the lanes' offsets from k = 0).
__attribute__((target(ZELK_AVX512), always_inline)) static inline near_halves
halves_offsets(int64_t dq)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return near_halves{_mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int32_t>(dq >> 16)), lanes),
                       _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int32_t>(dq & 0xFFFF)), lanes)};
}

// The halves of q + k dq for the sixteen lanes from their offsets.
__attribute__((target(ZELK_AVX512), always_inline)) static inline near_halves
halves_at(int64_t q, near_halves offsets)
{
    return near_halves{
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(q >> 16)), offsets.high),
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(q & 0xFFFF)), offsets.low)};
}

// The halves of a step of n pixels of dq each (n dq split as dq is).
__attribute__((target(ZELK_AVX512), always_inline)) static inline near_halves
halves_step(int64_t dq, int64_t n)
{
    return near_halves{_mm512_set1_epi32(static_cast<int32_t>((dq >> 16) * n)),
                       _mm512_set1_epi32(static_cast<int32_t>((dq & 0xFFFF) * n))};
}

__attribute__((target(ZELK_AVX512), always_inline)) static inline void
halves_add(near_halves *h, near_halves step)
{
    h->high = _mm512_add_epi32(h->high, step.high);
    h->low = _mm512_add_epi32(h->low, step.low);
}

// The sixteen stored values.
__attribute__((target(ZELK_AVX512), always_inline)) static inline __m512i
halves_nearness(near_halves h)
{
    return _mm512_add_epi32(h.high, _mm512_srli_epi32(h.low, 16));
}

// A box's depth test on the inside centres of sixteen at z: the nearness,
// held to the triangle's corners' range, is stored where it is nearer than
// the store's; returns those centres.
__attribute__((target(ZELK_AVX512), always_inline)) static inline __mmask16
box_nearer(uint32_t *z, __mmask16 inside, near_halves q, __m512i near_low, __m512i near_high)
{
    __m512i n = _mm512_min_epu32(_mm512_max_epu32(halves_nearness(q), near_low), near_high);
    __m512i old = _mm512_maskz_loadu_epi32(inside, z);
    __mmask16 nearer = _mm512_mask_cmpgt_epu32_mask(inside, n, old);
    _mm512_mask_storeu_epi32(z, nearer, n);
    return nearer;
}

// take_row for every row of a box at once, sixteen words (eight rows'
// pairs of written columns) a step: the pairs' first words take the least
// of theirs and the box's x0, the second words the largest of theirs and
// x1. The same columns as a take_row a row, which the box's rows do not
// read; with the pick pixel's watch over the whole box (watch_box_pick),
// the box's rows keep no per-row work outside their blocks (the demo's
// depth frame's raster, replayed, about 1.5% cheaper).
__attribute__((target(ZELK_AVX512))) static inline void take_box_rows(const depth_target *t,
                                                                     const box_triangle *s)
{
    if (!t->touched)
        return;
    int *cols = t->touched + 2 * s->y0;
    const int64_t words = 2 * (s->y1 - s->y0);
    const __m512i ends = _mm512_set4_epi32(static_cast<int>(s->x1), static_cast<int>(s->x0),
                                           static_cast<int>(s->x1), static_cast<int>(s->x0));
    constexpr __mmask16 FIRST = 0x5555, SECOND = 0xAAAA;
    for (int64_t k = 0; k < words; k += 16) {
        const __mmask16 live = words - k >= 16 ? static_cast<__mmask16>(0xFFFF)
                                               : static_cast<__mmask16>((1u << (words - k)) - 1);
        __m512i v = _mm512_maskz_loadu_epi32(live, cols + k);
        v = _mm512_mask_min_epi32(v, FIRST, v, ends);
        v = _mm512_mask_max_epi32(v, SECOND, v, ends);
        _mm512_mask_storeu_epi32(cols + k, live, v);
    }
}

// The pick pixel's watch over a whole box: whether it lies in the box, and
// its nearness before the box is drawn; after it, the pick pixel was
// written when that changed.
static inline pick_watch watch_box_pick(const depth_target *t, const box_triangle *s)
{
    bool on = s->y0 <= t->pick_y && t->pick_y < s->y1 && s->x0 <= t->pick_x && t->pick_x < s->x1;
    return pick_watch{on, on ? t->depth[t->pick_y * t->width + t->pick_x] : 0};
}

static inline bool box_pick_written(const depth_target *t, pick_watch w)
{
    return w.on && t->depth[t->pick_y * t->width + t->pick_x] != w.before;
}

// A box's rows in BLOCKS steps of sixteen columns each (16 (BLOCKS - 1) + 1
// to 16 BLOCKS columns), AVX-512: the first block's edge functions and
// nearness halves stay in registers from row to row and step down by one
// row's change, each further block's are the one before's plus sixteen
// pixels' change (the 32-bit sums wrapping as box_pixels' do), a row's
// blocks are all tested before any is drawn, and the last block is masked
// to the box. The halves' low lanes stay below 2^16 (1 + 2 BOX_SIDE). The
// same sums lane by lane as the AVX2 and one-pixel forms, so the same
// pixels and values. In place of a loop over a row's blocks (kept for one
// block only, carried down so, before): the demo's depth frame's raster,
// replayed, about 4% cheaper. True when the pick pixel was written.
template <int BLOCKS>
__attribute__((target(ZELK_AVX512), always_inline)) static inline bool
box_blocks_avx512(const depth_target *t, const box_triangle *s, bool gouraud, unsigned char colour)
{
    static_assert(16 * BLOCKS <= BOX_SIDE && 2 * BOX_SIDE < HALVES_REACH);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i e0 = _mm512_add_epi32(_mm512_set1_epi32(s->edge[0]),
                                  _mm512_mullo_epi32(_mm512_set1_epi32(s->right[0]), lanes));
    __m512i e1 = _mm512_add_epi32(_mm512_set1_epi32(s->edge[1]),
                                  _mm512_mullo_epi32(_mm512_set1_epi32(s->right[1]), lanes));
    __m512i e2 = _mm512_add_epi32(_mm512_set1_epi32(s->edge[2]),
                                  _mm512_mullo_epi32(_mm512_set1_epi32(s->right[2]), lanes));
    const __m512i next0 = _mm512_set1_epi32(lanes_step(s->right[0], 16)),
                  next1 = _mm512_set1_epi32(lanes_step(s->right[1], 16)),
                  next2 = _mm512_set1_epi32(lanes_step(s->right[2], 16));
    const __m512i down0 = _mm512_set1_epi32(s->down[0]), down1 = _mm512_set1_epi32(s->down[1]),
                  down2 = _mm512_set1_epi32(s->down[2]);
    near_halves q = halves_at(s->pl.near, halves_offsets(s->pl.near_right));
    const near_halves near_next = halves_step(s->pl.near_right, 16);
    const near_halves near_down = halves_step(s->pl.near_down, 1);
    const __m512i near_low = _mm512_set1_epi32(static_cast<int>(s->pl.near_low));
    const __m512i near_high = _mm512_set1_epi32(static_cast<int>(s->pl.near_high));
    const __m512i shade_off = _mm512_mullo_epi32(_mm512_set1_epi32(s->pl.shade_step), lanes);
    const __m512i shade_next = _mm512_set1_epi32(lanes_step(s->pl.shade_step, 16));
    const __m512i shade_low = _mm512_set1_epi32(s->pl.shade_low);
    const __m512i shade_high = _mm512_set1_epi32(s->pl.shade_high);
    const __m512i zero = _mm512_setzero_si512();
    const __m128i flat = _mm_set1_epi8(static_cast<char>(colour));
    const __mmask16 last = static_cast<__mmask16>((1u << (s->x1 - s->x0 - 16 * (BLOCKS - 1))) - 1);
    const int64_t x = s->x0;

    take_box_rows(t, s);
    const pick_watch watch = watch_box_pick(t, s);
    int64_t row_shade = s->pl.shade;
    for (int64_t row = s->y0; row < s->y1; row++) {
        __mmask16 inside[BLOCKS];
        unsigned any = 0;
        __m512i f0 = e0, f1 = e1, f2 = e2;
        for (int b = 0; b < BLOCKS; b++) {
            const __mmask16 live = b == BLOCKS - 1 ? last : static_cast<__mmask16>(0xFFFF);
            inside[b] = _mm512_mask_cmpge_epi32_mask(live, _mm512_or_si512(_mm512_or_si512(f0, f1), f2), zero);
            any |= inside[b];
            f0 = _mm512_add_epi32(f0, next0);
            f1 = _mm512_add_epi32(f1, next1);
            f2 = _mm512_add_epi32(f2, next2);
        }
        if (any) {
            uint32_t *z = t->depth + row * t->width + x;
            unsigned char *p = t->line[row] + x;
            near_halves n = q;
            __m512i sh = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(row_shade >> 16)), shade_off);
            for (int b = 0; b < BLOCKS; b++) {
                if (inside[b]) {
                    __mmask16 nearer = box_nearer(z + 16 * b, inside[b], n, near_low, near_high);
                    if (gouraud) {
                        __m512i held = _mm512_min_epi32(_mm512_max_epi32(sh, shade_low), shade_high);
                        _mm512_mask_cvtepi32_storeu_epi8(p + 16 * b, nearer, _mm512_srai_epi32(held, 16));
                    } else {
                        _mm_mask_storeu_epi8(p + 16 * b, nearer, flat);
                    }
                }
                halves_add(&n, near_next);
                sh = _mm512_add_epi32(sh, shade_next);
            }
        }
        e0 = _mm512_add_epi32(e0, down0);
        e1 = _mm512_add_epi32(e1, down1);
        e2 = _mm512_add_epi32(e2, down2);
        halves_add(&q, near_down);
        row_shade += s->pl.shade_down;
    }
    return box_pick_written(t, watch);
}

// box_blocks_avx512 for a box of any width up to BOX_SIDE, out of line.
__attribute__((noinline, target(ZELK_AVX512))) static bool
box_avx512(const depth_target *t, const box_triangle *s, bool gouraud, unsigned char colour)
{
    static_assert(BOX_SIDE == 64);
    switch ((s->x1 - s->x0 + 15) / 16) {
    case 1:
        return box_blocks_avx512<1>(t, s, gouraud, colour);
    case 2:
        return box_blocks_avx512<2>(t, s, gouraud, colour);
    case 3:
        return box_blocks_avx512<3>(t, s, gouraud, colour);
    default:
        return box_blocks_avx512<4>(t, s, gouraud, colour);
    }
}

// A tested span of count pixels (count > 0) with AVX-512: sixteen pixels a
// block, the last block masked to the span, so that a span of a pixel or
// three is one block with no loop over its pixels. The nearness q + k dq
// (16 more fractional bits) and the shade bits 16 to 23 of s + k ds
// (wrapping in 32 bits as the 64-bit sum's low bits do) are those of the
// one-pixel loop; gouraud false writes colour.
__attribute__((target(ZELK_AVX512), always_inline)) static inline void
tested_lanes_avx512(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq, uint32_t s,
                    uint32_t ds, near_halves near_off, __m512i shade_off, bool gouraud,
                    unsigned char colour)
{
    assert(count <= HALVES_REACH);
    const near_halves near_step = halves_step(dq, 16);
    near_halves near = halves_at(q, near_off);
    __m512i shades = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(s)), shade_off);
    const __m512i shade_step = _mm512_set1_epi32(static_cast<int>(16 * ds));
    const __m128i flat = _mm_set1_epi8(static_cast<char>(colour));
    for (int64_t x = 0; x < count; x += 16) {
        const int64_t left = count - x;
        const __mmask16 live =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
        __m512i n = halves_nearness(near);
        __m512i old = _mm512_maskz_loadu_epi32(live, z + x);
        __mmask16 nearer = _mm512_mask_cmpgt_epu32_mask(live, n, old);
        _mm512_mask_storeu_epi32(z + x, nearer, n);
        if (gouraud)
            _mm512_mask_cvtepi32_storeu_epi8(p + x, nearer, _mm512_srli_epi32(shades, 16));
        else
            _mm_mask_storeu_epi8(p + x, nearer, flat);
        halves_add(&near, near_step);
        shades = _mm512_add_epi32(shades, shade_step);
    }
}

__attribute__((noinline, target(ZELK_AVX512))) static void
tested_span_avx512(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq, uint32_t s,
                   uint32_t ds, bool gouraud, unsigned char colour)
{
    const __m512i shade_off = _mm512_mullo_epi32(
        _mm512_set1_epi32(static_cast<int>(ds)),
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    tested_lanes_avx512(z, p, count, q, dq, s, ds, halves_offsets(dq), shade_off, gouraud, colour);
}

// untested_nearness_avx2 sixteen pixels a step, AVX-512, for runs of at
// least sixteen: the last sixteen are stored again with the same values,
// so that no step is masked.
__attribute__((noinline, target(ZELK_AVX512))) static void
untested_nearness_avx512(uint32_t *z, int64_t count, int64_t q, int64_t dq)
{
    assert(count <= HALVES_REACH);
    const near_halves offsets = halves_offsets(dq);
    const near_halves step = halves_step(dq, 16);
    near_halves near = halves_at(q, offsets);
    int64_t x = 0;
    for (; x + 16 <= count; x += 16) {
        _mm512_storeu_si512(z + x, halves_nearness(near));
        halves_add(&near, step);
    }
    if (x < count) {
        const int64_t last = count - 16;
        _mm512_storeu_si512(z + last, halves_nearness(halves_at(q + last * dq, offsets)));
    }
}

// A Gouraud span of count >= 16 pixels where the store holds only 0, in
// one pass, AVX-512: each step of sixteen stores the nearness of
// untested_nearness_avx512 and the bytes of shade_span_avx2 (bits 16 to 23
// of s + k ds, wrapping in 32 bits); the last sixteen are stored again with
// the same values, so that no step is masked. offsets: halves_offsets(dq);
// shade_off: ds times the lanes 0 to 15, for a caller that keeps them.
__attribute__((target(ZELK_AVX512), always_inline)) static inline void
fresh_span_avx512(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq, uint32_t s,
                  uint32_t ds, near_halves offsets, __m512i shade_off)
{
    assert(count <= HALVES_REACH);
    const near_halves step = halves_step(dq, 16);
    near_halves near = halves_at(q, offsets);
    const __m512i shade_step = _mm512_set1_epi32(static_cast<int>(16 * ds));
    __m512i shades = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(s)), shade_off);
    int64_t x = 0;
    for (; x + 16 <= count; x += 16) {
        _mm512_storeu_si512(z + x, halves_nearness(near));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + x),
                         _mm512_cvtepi32_epi8(_mm512_srli_epi32(shades, 16)));
        halves_add(&near, step);
        shades = _mm512_add_epi32(shades, shade_step);
    }
    if (x < count) {
        const int64_t last = count - 16;
        _mm512_storeu_si512(z + last, halves_nearness(halves_at(q + last * dq, offsets)));
        const __m512i at = _mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int>(s + static_cast<uint32_t>(last) * ds)), shade_off);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + last),
                         _mm512_cvtepi32_epi8(_mm512_srli_epi32(at, 16)));
    }
}

// The lanes 0 to 15 times a step of 32-bit shades (wrapping).
__attribute__((target(ZELK_AVX512), always_inline)) static inline __m512i
shade_offsets(uint32_t ds)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(ds)), lanes);
}

__attribute__((noinline, target(ZELK_AVX512))) static void
fresh_gouraud_avx512(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq, uint32_t s,
                     uint32_t ds)
{
    fresh_span_avx512(z, p, count, q, dq, s, ds, halves_offsets(dq), shade_offsets(ds));
}

// A small triangle's rows eight centres a step, AVX-512: the edge
// functions in 64-bit lanes as small_start sets them up, and at each
// covered centre the nearness (and the shade) from the edge functions as
// barycentric weights, lane by lane the double-precision operations of
// small_value in the same order, so the same values as small_flat and
// small_gouraud. Lanes past the box are masked off. True when the pick
// pixel was written.
// A corner value at eight centres: (w1 a + w2 b + w0 c) times the inverse of
// the weights' sum, in that order, as small_value sums it one at a time.
__attribute__((target(ZELK_AVX512), always_inline)) static inline __m512d
weighted_lanes(__m512d w0, __m512d w1, __m512d w2, __m512d a, __m512d b, __m512d c, __m512d inverse)
{
    return _mm512_mul_pd(
        _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(w1, a), _mm512_mul_pd(w2, b)), _mm512_mul_pd(w0, c)),
        inverse);
}

__attribute__((target(ZELK_AVX512))) static bool small_avx512(const depth_target *t,
                                                              const small_triangle *s,
                                                              bool gouraud, unsigned char colour)
{
    const double na = s->v[0]->near, nb = s->v[1]->near, nc = s->v[2]->near;
    const double sa = s->v[0]->shade, sb = s->v[1]->shade, sc = s->v[2]->shade;
    const __m512d near_a = _mm512_set1_pd(na), near_b = _mm512_set1_pd(nb), near_c = _mm512_set1_pd(nc);
    const __m512d near_low = _mm512_set1_pd(least_of(na, nb, nc));
    const __m512d near_high = _mm512_set1_pd(largest_of(na, nb, nc));
    const __m512d shade_a = _mm512_set1_pd(sa), shade_b = _mm512_set1_pd(sb), shade_c = _mm512_set1_pd(sc);
    const __m512d darkest = _mm512_set1_pd(least_of(sa, sb, sc));
    const __m512d brightest = _mm512_set1_pd(largest_of(sa, sb, sc));
    const __m512d inverse = _mm512_set1_pd(s->inverse_area);
    const __m512i lanes = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    __m512i off[3], bias[3];
    for (int k = 0; k < 3; k++) {
        off[k] = _mm512_mullo_epi64(_mm512_set1_epi64(s->right[k]), lanes);
        bias[k] = _mm512_set1_epi64(s->bias[k]);
    }
    const __m512i zero = _mm512_setzero_si512();
    const __m128i flat = _mm_set1_epi8(static_cast<char>(colour));

    // The first block's edge functions at each row's start, carried down a
    // row at a time; a further block of the row steps eight centres on.
    __m512i e0_row = _mm512_add_epi64(_mm512_set1_epi64(s->first[0] - s->bias[0]), off[0]);
    __m512i e1_row = _mm512_add_epi64(_mm512_set1_epi64(s->first[1] - s->bias[1]), off[1]);
    __m512i e2_row = _mm512_add_epi64(_mm512_set1_epi64(s->first[2] - s->bias[2]), off[2]);
    const __m512i down0 = _mm512_set1_epi64(s->down[0]), down1 = _mm512_set1_epi64(s->down[1]),
                  down2 = _mm512_set1_epi64(s->down[2]);
    const __m512i step0 = _mm512_set1_epi64(8 * s->right[0]), step1 = _mm512_set1_epi64(8 * s->right[1]),
                  step2 = _mm512_set1_epi64(8 * s->right[2]);

    bool picked = false;
    for (int64_t py = s->y0; py < s->y1; py++) {
        uint32_t *z = t->depth + py * t->width;
        unsigned char *row = t->line[py];
        __m512i e0 = e0_row, e1 = e1_row, e2 = e2_row;
        e0_row = _mm512_add_epi64(e0_row, down0);
        e1_row = _mm512_add_epi64(e1_row, down1);
        e2_row = _mm512_add_epi64(e2_row, down2);
        for (int64_t px = s->x0; px < s->x1; px += 8, e0 = _mm512_add_epi64(e0, step0),
                     e1 = _mm512_add_epi64(e1, step1), e2 = _mm512_add_epi64(e2, step2)) {
            const int64_t left = s->x1 - px;
            const __mmask8 live =
                left >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << left) - 1);
            const __mmask8 inside = _mm512_mask_cmpge_epi64_mask(
                live, _mm512_or_si512(_mm512_or_si512(e0, e1), e2), zero);
            if (!inside)
                continue;
            take_row(t, py, s->x0, s->x1);
            // The weights: corner a weighs E(b-c), b weighs E(c-a), c weighs E(a-b).
            const __m512d w0 = _mm512_cvtepi64_pd(_mm512_add_epi64(e0, bias[0]));
            const __m512d w1 = _mm512_cvtepi64_pd(_mm512_add_epi64(e1, bias[1]));
            const __m512d w2 = _mm512_cvtepi64_pd(_mm512_add_epi64(e2, bias[2]));
            __m512d v = weighted_lanes(w0, w1, w2, near_a, near_b, near_c, inverse);
            // std::clamp: low only below low, then high only above high.
            v = _mm512_min_pd(near_high, _mm512_max_pd(near_low, v));
            const __m256i n = _mm512_cvttpd_epu32(v);
            const __m256i old = _mm256_maskz_loadu_epi32(inside, z + px);
            const __mmask8 nearer = _mm256_mask_cmpgt_epu32_mask(inside, n, old);
            _mm256_mask_storeu_epi32(z + px, nearer, n);
            if (gouraud) {
                __m512d h = weighted_lanes(w0, w1, w2, shade_a, shade_b, shade_c, inverse);
                h = _mm512_min_pd(brightest, _mm512_max_pd(darkest, h));
                // The shade as fixed, truncated; bits 16 to 23 are the index.
                const __m256i shade = _mm512_cvttpd_epi32(h);
                _mm256_mask_cvtepi32_storeu_epi8(row + px, nearer, _mm256_srai_epi32(shade, 16));
            } else {
                _mm_mask_storeu_epi8(row + px, nearer, flat);
            }
            if (py == t->pick_y && px <= t->pick_x && t->pick_x < px + 8 &&
                ((nearer >> (t->pick_x - px)) & 1))
                picked = true;
        }
    }
    return picked;
}

// Each centre's column and row in a box of at most SMALL_BOX centres, by
// the box's columns: [columns][i] = i % columns and i / columns.
struct box_centres {
    uint8_t right[SMALL_BOX + 1][SMALL_BOX], down[SMALL_BOX + 1][SMALL_BOX];
};

static constexpr box_centres make_box_centres()
{
    box_centres c{};
    for (int columns = 1; columns <= SMALL_BOX; columns++) {
        for (int i = 0; i < SMALL_BOX; i++) {
            c.right[columns][i] = static_cast<uint8_t>(i % columns);
            c.down[columns][i] = static_cast<uint8_t>(i / columns);
        }
    }
    return c;
}

static constexpr box_centres BOX_CENTRES = make_box_centres();

// A small triangle's box as one list of centres, AVX-512: centre i of the
// box (i < columns x rows, at most SMALL_BOX) lies in column i % columns
// and row i / columns (BOX_CENTRES), and sixteen of them are tested a step
// against the edge functions of small_start, so that a sliver whose box
// holds many centres but covers a pixel or none (the most of a fine mesh's
// small triangles) finds its covered centres in a step or two rather than
// a step per row. The edge functions are summed in 32 bits where every
// centre's fits (checked); false where one may not. Bit i of *covered:
// centre i is inside.
__attribute__((target(ZELK_AVX512))) static bool covered_avx512(const small_triangle *s,
                                                                uint64_t *covered)
{
    const int64_t columns = s->x1 - s->x0, rows = s->y1 - s->y0;
    const int64_t count = columns * rows;
    __m512i start[3], right[3], down[3];
    for (int k = 0; k < 3; k++) {
        const int64_t e = s->first[k] - s->bias[k];
        if (std::abs(e) + std::abs(s->right[k]) * (columns - 1) + std::abs(s->down[k]) * (rows - 1) >=
            (int64_t(1) << 31))
            return false;
        start[k] = _mm512_set1_epi32(static_cast<int32_t>(e));
        right[k] = _mm512_set1_epi32(static_cast<int32_t>(s->right[k]));
        down[k] = _mm512_set1_epi32(static_cast<int32_t>(s->down[k]));
    }
    const __m512i zero = _mm512_setzero_si512();
    // Both steps of sixteen are taken whatever the count, the second with
    // no live lane for a box of sixteen centres or fewer: a loop whose
    // count follows the box's size was mispredicted about as often as not
    // (the torus knot of 29,928 triangles about 1.5% faster). Bit i: centre
    // i lies in the box.
    static_assert(SMALL_BOX % 16 == 0 && SMALL_BOX <= 32, "whole steps of sixteen, bits of one word");
    const uint64_t live_all = (uint64_t(1) << count) - 1;
    uint64_t inside_all = 0;
    for (int first = 0; first < SMALL_BOX; first += 16) {
        const __m512i column = _mm512_cvtepu8_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(BOX_CENTRES.right[columns] + first)));
        const __m512i row = _mm512_cvtepu8_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(BOX_CENTRES.down[columns] + first)));
        __m512i e[3];
        for (int k = 0; k < 3; k++)
            e[k] = _mm512_add_epi32(start[k], _mm512_add_epi32(_mm512_mullo_epi32(column, right[k]),
                                                               _mm512_mullo_epi32(row, down[k])));
        const __mmask16 live = static_cast<__mmask16>(live_all >> first);
        const __mmask16 inside =
            _mm512_mask_cmpge_epi32_mask(live, _mm512_or_si512(_mm512_or_si512(e[0], e[1]), e[2]), zero);
        inside_all |= static_cast<uint64_t>(inside) << first;
    }
    *covered = inside_all;
    return true;
}

// Draws the covered centres of a small triangle (bit i of covered: centre
// i of its box, i % columns right of and i / columns down from the first),
// one at a time: the values of small_flat and small_gouraud from the same
// edge functions by the same operations in the same order, and so the
// same values. True when the pick pixel was written.
static bool small_sparse(const depth_target *t, const small_triangle *s, uint64_t covered,
                         bool gouraud, unsigned char colour)
{
    const double na = s->v[0]->near, nb = s->v[1]->near, nc = s->v[2]->near;
    const double low = least_of(na, nb, nc), high = largest_of(na, nb, nc);
    const uint32_t columns = static_cast<uint32_t>(s->x1 - s->x0);
    bool picked = false;
    for (; covered; covered &= covered - 1) {
        const uint32_t i = static_cast<uint32_t>(__builtin_ctzll(covered));
        const int64_t down = BOX_CENTRES.down[columns][i], right = BOX_CENTRES.right[columns][i];
        const int64_t py = s->y0 + down, px = s->x0 + right;
        take_row(t, py, s->x0, s->x1);
        const int64_t w0 = s->first[0] + right * s->right[0] + down * s->down[0];
        const int64_t w1 = s->first[1] + right * s->right[1] + down * s->down[1];
        const int64_t w2 = s->first[2] + right * s->right[2] + down * s->down[2];
        const uint32_t n = static_cast<uint32_t>(small_value(s, w0, w1, w2, na, nb, nc, low, high));
        uint32_t *z = t->depth + py * t->width + px;
        if (n <= *z)
            continue;
        *z = n;
        unsigned char byte = colour;
        if (gouraud) {
            const double sa = s->v[0]->shade, sb = s->v[1]->shade, sc = s->v[2]->shade;
            // The shade as fixed, truncated; bits 16 to 23 are the index.
            fixed shade = static_cast<fixed>(small_value(s, w0, w1, w2, sa, sb, sc,
                                                         least_of(sa, sb, sc),
                                                         largest_of(sa, sb, sc)));
            byte = static_cast<unsigned char>(shade >> 16);
        }
        t->line[py][px] = byte;
        picked = picked || (py == t->pick_y && px == t->pick_x);
    }
    return picked;
}

#endif

// Draws a box set up by box_triangle_start: sixteen centres a step where
// the processor has AVX-512, eight where it has AVX2, one at a time
// otherwise. True when the pick pixel was written.
__attribute__((noinline)) static bool box_draw(const depth_target *t, const box_triangle *s,
                                               bool gouraud, unsigned char colour)
{
#if defined(__SSE2__)
    if (HAS_AVX512 && t->widest >= 16)
        return box_avx512(t, s, gouraud, colour);
    if (HAS_AVX2 && t->widest >= 8)
        return box_rows_avx2(t, s, gouraud, colour);
#endif
    bool picked = false;
    box_row r = box_first_row(s);
    for (int64_t row = s->y0; row < s->y1; row++, box_row_down(s, &r)) {
        take_row(t, row, s->x0, s->x1);
        uint32_t *z = t->depth + row * t->width;
        pick_watch watch = watch_pick(t, row, s->x0, s->x1, z);
        box_pixels(s, r, z, t->line[row], s->x0, s->x1, gouraud, colour);
        if (pick_written(t, watch, z))
            picked = true;
    }
    return picked;
}

// The nearness of a span written where the store holds only 0: every pixel
// passes, so the values are stored without a test.
static void untested_nearness(uint32_t *z, int64_t count, int64_t q, int64_t dq, bool avx2,
                              bool avx512)
{
    int64_t x = 0;
#if defined(__SSE2__)
    if (avx512 && count >= 16) {
        untested_nearness_avx512(z, count, q, dq);
        return;
    }
    if (avx2) {
        x = untested_nearness_avx2(z, count, q, dq);
        q += x * dq;
    }
#else
    (void)avx2;
    (void)avx512;
#endif
    for (; x < count; x++) {
        z[x] = static_cast<uint32_t>(q >> 16);
        q += dq;
    }
}

// A Gouraud span of count pixels (at least FRESH_MIN) where the store
// holds only 0: its nearness as untested_nearness stores it and its bytes
// as shade_span_avx2 writes them (bits 16 to 23 of s + k ds, wrapping in
// 32 bits). Where AVX-512 runs, both in one pass (fresh_gouraud_avx512):
// with the nearness in 32-bit halves, the demo's depth frame about 3%
// cheaper (the board's rows, drawn first, are nearly all fresh).
static void fresh_gouraud(uint32_t *z, unsigned char *p, int64_t count, int64_t q, int64_t dq,
                          uint32_t s, uint32_t ds, bool avx2, bool avx512)
{
#if defined(__SSE2__)
    if (avx512) {
        fresh_gouraud_avx512(z, p, count, q, dq, s, ds);
        return;
    }
#endif
    untested_nearness(z, count, q, dq, avx2, avx512);
    if (avx2)
        shade_span_avx2(p, static_cast<int>(count), s, ds);
    else
        shade_span_sse2(p, static_cast<int>(count), s, ds);
}

// Spans shorter than this over columns nothing has written take the
// tested loops all the same (the store's 0 passes every test): for a span
// of a few pixels the untested store's calls cost more than the tests.
// Measured on the torus knots of 992 and 2,968 triangles, whose rows are a
// pixel or three: about 1.1 to 1.27 times Allegro's speed with 16, alike
// with 8, 32 and 64, and no change on the spheres or the demo's scene.
constexpr int64_t FRESH_MIN = 16;

// A walked triangle of at least this many rows takes each row's start
// values from stepped_planes in integers (walk_nearness, walk_shade); a
// shorter one evaluates its planes in double precision at each row, whose
// set-up is the cheaper of the two for a few rows. Measured on the demo's
// scene (its board's triangles are 20 to 60 rows tall): the frame about 6%
// cheaper with 16 or with every walked triangle in integers; the torus
// knots of 2,968 and 9,996 triangles 5% to 10% slower with every one, alike
// within 2% to 5% with 16.
constexpr int64_t WALK_STEPPED_ROWS = 16;

// A tiny walked span, columns lo to hi - 1 of row row: a nearer pixel takes
// the nearness and the colour. True when it wrote the pick pixel.
static inline bool tiny_span_flat(const depth_target *t, int64_t row, uint32_t *z,
                                  unsigned char *p, int64_t lo, int64_t hi, int64_t q,
                                  int64_t dq, unsigned char byte)
{
    bool picked = false;
    for (int64_t x = lo; x < hi; x++) {
        uint32_t n = static_cast<uint32_t>(q >> 16);
        if (n > z[x]) {
            z[x] = n;
            p[x] = byte;
            picked |= row == t->pick_y && x == t->pick_x;
        }
        q += dq;
    }
    return picked;
}

// The same with the shade's bits 16 to 23 as the colour.
static inline bool tiny_span_gouraud(const depth_target *t, int64_t row, uint32_t *z,
                                     unsigned char *p, int64_t lo, int64_t hi, int64_t q,
                                     int64_t dq, int64_t s, int64_t ds)
{
    bool picked = false;
    for (int64_t x = lo; x < hi; x++) {
        uint32_t n = static_cast<uint32_t>(q >> 16);
        if (n > z[x]) {
            z[x] = n;
            p[x] = static_cast<unsigned char>(s >> 16);
            picked |= row == t->pick_y && x == t->pick_x;
        }
        q += dq;
        s += ds;
    }
    return picked;
}

#if defined(__SSE2__)

// A thin walk's two edges side by side, the left in the low 64-bit lane
// and the right in the high one, stepped down a row together by
// edge_step's sums, so that their rests, carried from row to row, stay in
// registers.
struct edge_lanes {
    __m128i column, rest, whole, part, den;  // as in edge_walk, left and right
};

static inline edge_lanes lanes_of(const edge_walk *l, const edge_walk *r)
{
    return edge_lanes{_mm_set_epi64x(r->column, l->column), _mm_set_epi64x(r->rest, l->rest),
                      _mm_set_epi64x(r->whole, l->whole), _mm_set_epi64x(r->part, l->part),
                      _mm_set_epi64x(r->den, l->den)};
}

// One row down; returns each lane's carry, -1 where its column gained
// whole + 1, else 0.
static inline __m128i lanes_step(edge_lanes *e)
{
    const __m128i rest = _mm_sub_epi64(e->rest, e->part);
    // -1 in a lane whose rest went below 0, else 0: its high half's sign.
    const __m128i carry = _mm_shuffle_epi32(_mm_srai_epi32(rest, 31), _MM_SHUFFLE(3, 3, 1, 1));
    e->rest = _mm_add_epi64(rest, _mm_and_si128(e->den, carry));
    e->column = _mm_sub_epi64(_mm_add_epi64(e->column, e->whole), carry);
    return carry;
}

// The row's columns between the lanes' two edges, held to the frame's
// columns 0 to width: lo >= hi for a row with no pixel.
static inline void lanes_columns(const edge_lanes *e, int64_t width, int64_t *lo, int64_t *hi)
{
    *lo = std::max<int64_t>(_mm_cvtsi128_si64(e->column), 0);
    *hi = std::min<int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(e->column, e->column)), width);
}

// One row of a thin walk, lo to hi, from the row's first nearness and shade
// and their steps: its columns recorded as written, then its pixels.
static inline bool thin_row_gouraud(const depth_target *t, int64_t row, int64_t lo, int64_t hi,
                                    int64_t q, int64_t dq, int64_t s, int64_t ds)
{
    take_row(t, row, lo, hi);
    return tiny_span_gouraud(t, row, t->depth + row * t->width, t->line[row], lo, hi, q, dq, s, ds);
}

// The lanes' edges written back.
static inline void lanes_back(const edge_lanes *e, edge_walk *l, edge_walk *r)
{
    l->column = _mm_cvtsi128_si64(e->column);
    r->column = _mm_cvtsi128_si64(_mm_unpackhi_epi64(e->column, e->column));
    l->rest = _mm_cvtsi128_si64(e->rest);
    r->rest = _mm_cvtsi128_si64(_mm_unpackhi_epi64(e->rest, e->rest));
}

// Rows row to stop - 1 of a thin stepped walk between the edges left and
// right (on row row; left on row stop, as walk_next leaves them), near and
// shade the rows' sums at column x0 (carried on to row stop).
__attribute__((always_inline)) static inline bool
thin_stepped_rows(const depth_target *t, const stepped_planes *pl, int64_t x0, edge_walk *left,
                  edge_walk *right, int64_t row, int64_t stop, int64_t *near, int64_t *shade)
{
    edge_lanes e = lanes_of(left, right);
    int64_t near_row = *near, shade_row = *shade;
    const int64_t near_down = pl->near_down, shade_down = pl->shade_down;
    bool picked = false;
    for (; row < stop; row++, lanes_step(&e), near_row += near_down, shade_row += shade_down) {
        int64_t lo, hi;
        lanes_columns(&e, t->width, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq, s, ds;
        row_nearness(pl, near_row, lo - x0, hi - lo, &q, &dq);
        row_shade(pl, shade_row, lo - x0, hi - lo, &s, &ds);
        picked |= thin_row_gouraud(t, row, lo, hi, q, dq, s, ds);
    }
    lanes_back(&e, left, right);
    *near = near_row;
    *shade = shade_row;
    return picked;
}

// Three steps of thin_inside_rows in AVX-512's 64-bit lanes, for its form
// compiled for AVX-512 (larger_gouraud_avx512): the same values as its
// scalar steps, in fewer instructions a row, where the walk's rows of one
// to three pixels are bound by their instruction count.
//
// The nearness and the shade of a thin row's first pixel from the sums at
// (nearness low, shade high, 16 more fractional bits each), each held to
// its corners' range (lows, highs: the nearness's in the same units, the
// shade's as fixed) as thin_inside_rows holds them, in one register: the
// shade shifted down by 16 (arithmetic, as >> is), then the largest with
// the low end and the least with the high one, 64-bit signed lanes.
__attribute__((target(ZELK_AVX512))) static inline __m128i
held_pair_avx512(__m128i at, __m128i lows, __m128i highs)
{
    const __m128i v = _mm_srav_epi64(at, _mm_set_epi64x(16, 0));
    return _mm_min_epi64(_mm_max_epi64(v, lows), highs);
}

// lanes_step with the carry taken as each lane's sign by one arithmetic
// shift of its 64 bits: the same rests, columns and carries.
__attribute__((target(ZELK_AVX512))) static inline __m128i lanes_step_avx512(edge_lanes *e)
{
    const __m128i rest = _mm_sub_epi64(e->rest, e->part);
    const __m128i carry = _mm_srai_epi64(rest, 63);
    e->rest = _mm_add_epi64(rest, _mm_and_si128(e->den, carry));
    e->column = _mm_sub_epi64(_mm_add_epi64(e->column, e->whole), carry);
    return carry;
}

// Each 64-bit lane of v held between the same lane of lows and highs
// (lows <= highs), signed.
__attribute__((target(ZELK_AVX512))) static inline __m128i held_lanes_avx512(__m128i v, __m128i lows,
                                                                            __m128i highs)
{
    return _mm_min_epi64(_mm_max_epi64(v, lows), highs);
}

// take_row for the span between the lanes' two edges, columns (left low,
// right high, as edge_lanes holds them, inside the frame's columns): the
// row's record of written columns widened by one 8-byte load and store.
__attribute__((target(ZELK_AVX512))) static inline void take_span_avx512(int *cols, __m128i columns)
{
    const __m128i span = _mm_cvtepi64_epi32(columns);
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cols));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(cols),
                     _mm_mask_blend_epi32(2, _mm_min_epi32(old, span), _mm_max_epi32(old, span)));
}

// Whether a span of count pixels (count > 1) from held (as held_pair_avx512
// gives it), stepped by steps (the nearness's per pixel low, the shade's
// high), ends outside lows to highs in either lane: held_step's test for
// both at once, its sums and comparisons lane by lane.
__attribute__((target(ZELK_AVX512))) static inline bool
pair_ends_outside_avx512(__m128i held, __m128i steps, int64_t count, __m128i lows, __m128i highs)
{
    const __m128i ends = _mm_add_epi64(held, _mm_mullo_epi64(steps, _mm_set1_epi64x(count - 1)));
    return ((_mm_cmplt_epi64_mask(ends, lows) | _mm_cmpgt_epi64_mask(ends, highs)) & 3) != 0;
}

// pair_span in AVX-512's lanes: both planes' first values truncated and
// turned back into doubles by one conversion each way, and the far end's
// range tested into a mask; the same operations lane by lane, so the same
// values.
__attribute__((target(ZELK_AVX512))) static inline void
pair_span_avx512(const plane_pair *pp, const screen_plane *n, const screen_plane *sh, int64_t px,
                 int64_t py, int64_t count, int64_t *q, int64_t *dq, int64_t *s, int64_t *ds)
{
    const __m128d x = _mm_set1_pd(static_cast<double>(px) + 0.5 - pp->origin_x);
    const __m128d y = _mm_set1_pd(static_cast<double>(py) + 0.5 - pp->origin_y);
    __m128d v = _mm_add_pd(_mm_add_pd(pp->at_origin, _mm_mul_pd(pp->per_x, x)),
                           _mm_mul_pd(pp->per_y, y));
    v = _mm_mul_pd(_mm_min_pd(pp->high, _mm_max_pd(pp->low, v)), _mm_set1_pd(65536.0));
    const __m128i first = _mm_cvttpd_epi64(v);
    *q = _mm_cvtsi128_si64(first);
    *s = _mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first));
    if (count <= 1) {
        *dq = 0;
        *ds = 0;
        return;
    }
    const __m128d end = _mm_add_pd(_mm_cvtepi64_pd(first),
                                   _mm_mul_pd(pp->per_x_fine, _mm_set1_pd(static_cast<double>(count - 1))));
    const __mmask8 inside = _mm_cmp_pd_mask(end, pp->low_fine, _CMP_GE_OS) &
                            _mm_cmp_pd_mask(end, pp->high_fine, _CMP_LE_OS);
    if (inside == 3) {
        *dq = n->step;
        *ds = sh->step;
        return;
    }
    *dq = bounded_step(n, *q, count);
    *ds = bounded_step(sh, *s, count);
}

// Rows row to stop - 1 of a thin walk whose rows' values come from the
// planes in double precision (pair, nearness, shade), between the edges
// left and right as thin_stepped_rows takes them: each row's values are
// pair_span's, as in the walk's general loop, and the two edges step
// together in lanes in place of walk_next's test for the lower short edge
// on every row.
// WIDE: the form compiled for AVX-512 (larger_gouraud_avx512), with the
// lanes' AVX-512 steps above.
template <bool WIDE>
__attribute__((always_inline)) static inline bool
thin_pair_rows(const depth_target *t, const plane_pair *pair, const screen_plane *nearness,
               const screen_plane *shade, edge_walk *left, edge_walk *right, int64_t row,
               int64_t stop)
{
    edge_lanes e = lanes_of(left, right);
    bool picked = false;
    if constexpr (WIDE) {
        // The edges' columns held to the frame's as lanes_columns holds
        // them, and the written columns recorded whole.
        const __m128i frame_low = _mm_set_epi64x(INT64_MIN, 0);
        const __m128i frame_high = _mm_set_epi64x(t->width, INT64_MAX);
        for (; row < stop; row++, lanes_step_avx512(&e)) {
            const __m128i columns = held_lanes_avx512(e.column, frame_low, frame_high);
            const int64_t lo = _mm_cvtsi128_si64(columns);
            const int64_t hi = _mm_cvtsi128_si64(_mm_unpackhi_epi64(columns, columns));
            if (lo >= hi)
                continue;
            int64_t q, dq, s, ds;
            pair_span_avx512(pair, nearness, shade, lo, row, hi - lo, &q, &dq, &s, &ds);
            if (t->touched)
                take_span_avx512(t->touched + 2 * row, columns);
            picked |= tiny_span_gouraud(t, row, t->depth + row * t->width, t->line[row], lo, hi, q,
                                        dq, s, ds);
        }
    } else {
        for (; row < stop; row++, lanes_step(&e)) {
            int64_t lo, hi;
            lanes_columns(&e, t->width, &lo, &hi);
            if (lo >= hi)
                continue;
            int64_t q, dq, s, ds;
            pair_span(pair, nearness, shade, lo, row, hi - lo, &q, &dq, &s, &ds);
            picked |= thin_row_gouraud(t, row, lo, hi, q, dq, s, ds);
        }
    }
    lanes_back(&e, left, right);
    return picked;
}

// thin_stepped_rows for a triangle whose box lies inside the frame's
// columns, so that each row's span is its edges' columns uncut: the rows'
// sums at the left edge's column (near, shade at column x0 on entry, the
// integer sums of walk_nearness and walk_shade) are carried down in the
// two lanes of one register, one row's change and the column's, which the
// left edge's step moves by whole or whole + 1 columns: one addition of a
// value chosen by the step's carry in place of a product.
//
// WIDE: the form compiled for AVX-512, whose rows hold, record and test
// their values with the AVX-512 steps above (the figures at
// larger_gouraud_avx512).
template <bool WIDE>
__attribute__((always_inline)) static inline bool
thin_inside_rows(const depth_target *t, const stepped_planes *pl, int64_t x0, edge_walk *left,
                 edge_walk *right, int64_t row, int64_t stop, int64_t *near, int64_t *shade)
{
    edge_lanes e = lanes_of(left, right);
    const int64_t rows = stop - row;
    const int64_t first = left->column - x0;
    __m128i at = _mm_set_epi64x(*shade + first * pl->shade_right, *near + first * pl->near_right);
    // An edge over two rows or more gains at most the box's width a row,
    // so that these stay inside the sums' checked range.
    __m128i down = _mm_setzero_si128();
    if (rows > 1)
        down = _mm_set_epi64x(pl->shade_down + left->whole * pl->shade_right,
                              pl->near_down + left->whole * pl->near_right);
    const __m128i across = _mm_set_epi64x(pl->shade_right, pl->near_right);
    const int64_t low = int64_t(pl->near_low) << 16, high = int64_t(pl->near_high) << 16;
    const __m128i lows = _mm_set_epi64x(pl->shade_low, low);
    const __m128i highs = _mm_set_epi64x(pl->shade_high, high);
    const __m128i across_steps = _mm_set_epi64x(pl->shade_step, pl->near_right);
    bool picked = false;
    for (;;) {
        const int64_t lo = _mm_cvtsi128_si64(e.column);
        const int64_t hi = _mm_cvtsi128_si64(_mm_unpackhi_epi64(e.column, e.column));
        if (lo < hi) {
            if constexpr (WIDE) {
                const __m128i held = held_pair_avx512(at, lows, highs);
                const int64_t q = _mm_cvtsi128_si64(held);
                const int64_t s = _mm_cvtsi128_si64(_mm_unpackhi_epi64(held, held));
                // thin_row_gouraud's steps, the record taken whole.
                if (t->touched)
                    take_span_avx512(t->touched + 2 * row, e.column);
                uint32_t *z = t->depth + row * t->width;
                unsigned char *p = t->line[row];
                if (hi - lo == 1) {
                    picked |= tiny_span_gouraud(t, row, z, p, lo, lo + 1, q, 0, s, 0);
                } else {
                    // held_step's answers: its division only where a
                    // range is left.
                    int64_t dq = pl->near_right, ds = pl->shade_step;
                    if (pair_ends_outside_avx512(held, across_steps, hi - lo, lows, highs)) {
                        dq = held_step(q, pl->near_right, hi - lo, low, high);
                        ds = held_step(s, pl->shade_step, hi - lo, pl->shade_low, pl->shade_high);
                    }
                    picked |= tiny_span_gouraud(t, row, z, p, lo, hi, q, dq, s, ds);
                }
            } else {
                const int64_t q = std::clamp<int64_t>(_mm_cvtsi128_si64(at), low, high);
                const int64_t s =
                    std::clamp<int64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at)) >> 16,
                                        pl->shade_low, pl->shade_high);
                if (hi - lo == 1) {
                    // One pixel, the most of a fine mesh's non-empty thin
                    // rows: no pixel reads the steps, and a loop of one
                    // pixel has no count to test. Measured on the torus
                    // knots of 992 and 2,968 triangles (--raster-knots,
                    // fifteen alternate runs each): 2% and 3% faster.
                    picked |= thin_row_gouraud(t, row, lo, lo + 1, q, 0, s, 0);
                } else {
                    const int64_t dq = held_step(q, pl->near_right, hi - lo, low, high);
                    const int64_t ds =
                        held_step(s, pl->shade_step, hi - lo, pl->shade_low, pl->shade_high);
                    picked |= thin_row_gouraud(t, row, lo, hi, q, dq, s, ds);
                }
            }
        }
        __m128i carry;
        if constexpr (WIDE)
            carry = lanes_step_avx512(&e);
        else
            carry = lanes_step(&e);
        if (++row == stop)
            break;
        // The left lane's carry in both lanes: one column more.
        const __m128i more = _mm_shuffle_epi32(carry, _MM_SHUFFLE(1, 0, 1, 0));
        at = _mm_add_epi64(_mm_add_epi64(at, down), _mm_and_si128(across, more));
    }
    lanes_back(&e, left, right);
    *near += rows * pl->near_down;
    *shade += rows * pl->shade_down;
    return picked;
}

#endif

// A thin Gouraud triangle's walk (w.thin: every row a tiny span; or one of
// rows under THIN_TALL pixels, tall or short, drawn by the same pixel
// loop), its rows' start values from the planes in double precision (pair,
// nearness, shade; the edges stepped in lanes as well, see thin_pair_rows)
// or in integers (pl, when stepped; each row's sum at column x0 carried
// down from the row above, one addition in place of a product; where
// inside, the corners' box inside the frame's columns, at each row's first
// column as well: see thin_inside_rows). The loop of depth_triangle_gouraud
// with the longer spans' forms left out, so that its state stays in
// registers.
template <bool WIDE>
static bool thin_walk_gouraud(const depth_target *t, row_walk w, bool stepped, bool inside,
                              const stepped_planes *pl, const pixel_box *box,
                              const screen_plane *nearness, const screen_plane *shade
#if defined(__SSE2__)
                              ,
                              const plane_pair *pair
#endif
)
{
    bool picked = false;
    if (stepped) {
        // The rows' values at column x0 stepped down from the row above:
        // the same integer sums as walk_nearness and walk_shade.
        int64_t near_row = pl->near + (w.row - box->y0) * pl->near_down;
        int64_t shade_row = pl->shade + (w.row - box->y0) * pl->shade_down;
#if defined(__SSE2__)
        // The upper short edge's rows, then the lower's, as walk_next takes
        // them.
        edge_walk *left = w.long_is_left ? &w.long_edge : &w.short_edge;
        edge_walk *right = w.long_is_left ? &w.short_edge : &w.long_edge;
        const int64_t upper_end = std::min(w.split, w.end);
        if (w.row < upper_end) {
            picked |= inside ? thin_inside_rows<WIDE>(t, pl, box->x0, left, right, w.row, upper_end,
                                                &near_row, &shade_row)
                             : thin_stepped_rows(t, pl, box->x0, left, right, w.row, upper_end,
                                                 &near_row, &shade_row);
            w.row = upper_end;
            if (w.row < w.end)
                edge_start(&w.short_edge, w.mid, w.bottom, w.row);
        }
        if (w.row < w.end)
            picked |= inside ? thin_inside_rows<WIDE>(t, pl, box->x0, left, right, w.row, w.end,
                                                &near_row, &shade_row)
                             : thin_stepped_rows(t, pl, box->x0, left, right, w.row, w.end,
                                                 &near_row, &shade_row);
#else
        (void)inside;
        for (; w.row < w.end; walk_next(&w), near_row += pl->near_down, shade_row += pl->shade_down) {
            int64_t lo, hi;
            walk_span(&w, t, &lo, &hi);
            if (lo >= hi)
                continue;
            int64_t q, dq, s, ds;
            row_nearness(pl, near_row, lo - box->x0, hi - lo, &q, &dq);
            row_shade(pl, shade_row, lo - box->x0, hi - lo, &s, &ds);
            take_row(t, w.row, lo, hi);
            picked |= tiny_span_gouraud(t, w.row, t->depth + w.row * t->width, t->line[w.row], lo,
                                        hi, q, dq, s, ds);
        }
#endif
        return picked;
    }
#if defined(__SSE2__)
    // The upper short edge's rows, then the lower's, as walk_next takes them.
    edge_walk *left = w.long_is_left ? &w.long_edge : &w.short_edge;
    edge_walk *right = w.long_is_left ? &w.short_edge : &w.long_edge;
    const int64_t upper_end = std::min(w.split, w.end);
    if (w.row < upper_end) {
        picked |= thin_pair_rows<WIDE>(t, pair, nearness, shade, left, right, w.row, upper_end);
        w.row = upper_end;
        if (w.row < w.end)
            edge_start(&w.short_edge, w.mid, w.bottom, w.row);
    }
    if (w.row < w.end)
        picked |= thin_pair_rows<WIDE>(t, pair, nearness, shade, left, right, w.row, w.end);
#else
    for (; w.row < w.end; walk_next(&w)) {
        int64_t lo, hi;
        walk_span(&w, t, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq, s, ds;
        q = plane_at(nearness, lo, w.row);
        dq = bounded_step(nearness, q, hi - lo);
        s = plane_at(shade, lo, w.row);
        ds = bounded_step(shade, s, hi - lo);
        take_row(t, w.row, lo, hi);
        picked |= tiny_span_gouraud(t, w.row, t->depth + w.row * t->width, t->line[w.row], lo, hi,
                                    q, dq, s, ds);
    }
#endif
    return picked;
}

#if defined(__SSE2__)

// A walked triangle whose box is at most sixteen columns wide, AVX-512:
// each row's covered columns, one run, give the row's first column and its
// pixel count in place of the walk's edges, from one sixteen-lane test of
// the edge functions of edges_start stepped down a row at a time (summed
// in 32 bits where every centre's fits; false, with nothing drawn, where
// one may not). The rows' values and pixels as the walk's: from pl when
// stepped, else from nearness, shade and pair (Gouraud) or nearness
// (flat). *picked: the pick pixel was written.
__attribute__((target(ZELK_AVX512))) static bool narrow_walk_avx512(
    const depth_target *t, const small_triangle *e, const pixel_box *box, bool stepped,
    const stepped_planes *pl, const screen_plane *nearness, const screen_plane *shade,
    const plane_pair *pair, bool gouraud, unsigned char colour, bool *picked)
{
    const int64_t columns = box->x1 - box->x0, rows = box->y1 - box->y0;
    __m512i edge[3], down[3];
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < 3; k++) {
        const int64_t start = e->first[k] - e->bias[k];
        if (std::abs(start) + std::abs(e->right[k]) * (columns - 1) + std::abs(e->down[k]) * (rows - 1) >=
            (int64_t(1) << 31))
            return false;
        edge[k] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(start)),
                                   _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int32_t>(e->right[k]))));
        down[k] = _mm512_set1_epi32(static_cast<int32_t>(e->down[k]));
    }
    const __mmask16 live = static_cast<__mmask16>((1u << columns) - 1);
    const __m512i zero = _mm512_setzero_si512();
    bool any = false;
    for (int64_t row = box->y0; row < box->y1; row++) {
        const uint32_t bits = _mm512_mask_cmpge_epi32_mask(
            live, _mm512_or_si512(_mm512_or_si512(edge[0], edge[1]), edge[2]), zero);
        edge[0] = _mm512_add_epi32(edge[0], down[0]);
        edge[1] = _mm512_add_epi32(edge[1], down[1]);
        edge[2] = _mm512_add_epi32(edge[2], down[2]);
        if (!bits)
            continue;
        const int64_t lo = box->x0 + __builtin_ctz(bits);
        const int64_t count = __builtin_popcount(bits), hi = lo + count;
        uint32_t *z = t->depth + row * t->width;
        unsigned char *p = t->line[row];
        int64_t q, dq;
        if (gouraud) {
            int64_t s, ds;
            if (stepped) {
                walk_nearness(pl, box, lo, row, count, &q, &dq);
                walk_shade(pl, box, lo, row, count, &s, &ds);
            } else {
                pair_span_avx512(pair, nearness, shade, lo, row, count, &q, &dq, &s, &ds);
            }
            take_row(t, row, lo, hi);
            any |= tiny_span_gouraud(t, row, z, p, lo, hi, q, dq, s, ds);
        } else {
            if (stepped) {
                walk_nearness(pl, box, lo, row, count, &q, &dq);
            } else {
                q = plane_at(nearness, lo, row);
                dq = bounded_step(nearness, q, count);
            }
            take_row(t, row, lo, hi);
            any |= tiny_span_flat(t, row, z, p, lo, hi, q, dq, colour);
        }
    }
    *picked = any;
    return true;
}

// A walked Gouraud triangle of fewer than WALK_STEPPED_ROWS rows whose box
// is at most sixteen columns wide, where the processor has AVX-512: the
// walk's planes, and its rows from narrow_walk_avx512, so the same values.
// Kept out of depth_triangle_gouraud so that its walk's code stays as it
// is, and compiled for AVX-512 itself, so that narrow_walk_avx512 is
// inlined and the planes and edges set up here stay in registers rather
// than pass to it through memory (the same operations, contractions off,
// so the same values; the torus knots of 9,996 and 29,928 triangles 3% to
// 4% faster). area: the triangle's doubled area (doubled_area, not 0).
// False, with nothing drawn, for a taller triangle or sums beyond 32 bits;
// else *picked tells whether the pick pixel was written.
__attribute__((noinline, target(ZELK_AVX512))) static bool
narrow_gouraud(const depth_target *t, const pixel_box *box, const depth_corner *a,
               const depth_corner *b, const depth_corner *c, int64_t area, bool *picked)
{
    // The rows walked: from the box's first to the last whose centre lies
    // above the bottom corner.
    const int64_t rows =
        std::min<int64_t>(first_centre_at(largest_of(a->y, b->y, c->y)), t->height) - box->y0;
    if (rows >= WALK_STEPPED_ROWS)
        return false;
    *picked = false;
    if (rows <= 0)
        return true;
    plane_frame frame;
    screen_plane nearness, shade;
    plane_pair pair;
    frame_start(&frame, a, b, c, area);
    pair_planes_start(&pair, &nearness, &shade, &frame, a, b, c);
    small_triangle edges;
    edges_start(&edges, box, a, b, c, area);
    return narrow_walk_avx512(t, &edges, box, false, nullptr, &nearness, &shade, &pair, true, 0, picked);
}

#endif

// Small triangles of at most this many pixels of area (about the number
// of centres they cover) whose box holds at least SMALL_WIDE centres have
// their covered centres found sixteen a step and drawn one at a time where
// the processor has AVX-512 (covered_avx512, small_sparse). Measured on the
// depth benchmark's dense meshes (--raster): the knots of 29,928 and
// 99,852 triangles about 10% faster, the spheres alike. 2 pixels made the
// knot of 29,928 triangles 4% slower than 3; 5 the sphere of 29,928
// triangles 8% slower; every small triangle so, half as slow again; boxes
// of fewer than SMALL_WIDE centres as well, the sphere of 99,856 triangles
// 15% slower: the one-at-a-time loop draws those cheaply.
constexpr int64_t SPARSE_AREA = 3;

// Draws a triangle set up by small_start: its covered centres one at a time
// where AVX-512 finds them, else its box's rows eight centres a step
// (AVX-512) or one at a time. Each form records a row as written, the
// box's columns, as it finds a covered centre in it, so that whichever
// form draws, the rows recorded are those holding a covered centre and no
// others: a sliver's box has many rows that it crosses between centres,
// and a triangle that covers none (most small triangles of a fine mesh)
// records nothing. Measured on the torus knots of 29,928 and 99,852
// triangles (--raster-knots, fifteen and nine alternate runs) against
// every row of the box recorded once the triangle covered a centre: about
// 5% faster. True when the pick pixel was written.
__attribute__((noinline)) static bool small_draw(const depth_target *t, const small_triangle *s,
                                                 bool gouraud, unsigned char colour)
{
#if defined(__SSE2__)
    if (HAS_AVX512 && t->widest >= 16 && (s->x1 - s->x0) * (s->y1 - s->y0) >= SMALL_WIDE) {
        uint64_t centres;
        if (s->area <= SPARSE_AREA * 2 * SUBPIXEL * SUBPIXEL && covered_avx512(s, &centres))
            return small_sparse(t, s, centres, gouraud, colour);
        return small_avx512(t, s, gouraud, colour);
    }
#endif
    return gouraud ? small_gouraud(t, s) : small_flat(t, s, colour);
}

// The first steps of both entry points: the triangle's box and doubled
// area, and a small triangle drawn at once. True when that finished the
// triangle (nothing to draw, or drawn small), with *picked its answer;
// false leaves box and area for the larger routes.
static inline bool box_area_or_small(const depth_target *t, const depth_corner *a,
                                     const depth_corner *b, const depth_corner *c, bool gouraud,
                                     unsigned char colour, pixel_box *box, int64_t *area,
                                     bool *picked)
{
    *picked = false;
    if (!box_start(box, t, a, b, c))
        return true;
    // A triangle of zero area covers no centre.
    *area = doubled_area(a, b, c);
    if (*area == 0)
        return true;
    small_triangle small;
    if (!small_start(&small, box, a, b, c, *area))
        return false;
    *picked = small_draw(t, &small, gouraud, colour);
    return true;
}

#if defined(__SSE2__)
__attribute__((noinline, target(ZELK_AVX512))) static bool
tested_rows_avx512(const depth_target *t, row_walk *w, const stepped_planes *pl, const pixel_box *box,
                   int64_t lo, int64_t hi, int64_t q, int64_t dq, int64_t s, int64_t ds, bool gouraud,
                   unsigned char colour);
#endif

bool depth_triangle_flat(const depth_target *t, const depth_corner *a, const depth_corner *b,
                         const depth_corner *c, int colour)
{
    pixel_box box;
    int64_t area;
    bool small_picked;
    if (box_area_or_small(t, a, b, c, false, static_cast<unsigned char>(colour), &box, &area,
                          &small_picked))
        return small_picked;
    box_triangle middle;
    box_result route = box_route(&box, area);
    if (route == BOX_DRAW)
        route = box_triangle_start(&middle, &box, a, b, c, area, false);
    switch (route) {
    case BOX_DRAW:
        return box_draw(t, &middle, false, static_cast<unsigned char>(colour));
    case BOX_WALK:
        break;
    }
    row_walk w;
    if (!walk_start(&w, t, a, b, c))
        return false;
    // The rows' start values in integers where the planes fit their
    // ranges; in double precision for the steepest slivers.
    stepped_planes pl{};
    const bool stepped = w.end - w.row >= WALK_STEPPED_ROWS &&
                         planes_start(&pl, &box, a, b, c, doubled_area(a, b, c), false);
    plane_frame frame;
    screen_plane nearness{};
    if (!stepped) {
        frame_start(&frame, a, b, c, area);
        plane_start(&nearness, &frame, a, a->near, b->near, c->near);
    }
    const unsigned char byte = static_cast<unsigned char>(colour);
    const bool avx2 = HAS_AVX2 && t->widest >= 8;
    const bool avx512 = HAS_AVX512 && t->widest >= 16;
    bool picked = false;

    for (; w.row < w.end; walk_next(&w)) {
    next_row:
        int64_t lo, hi;
        walk_span(&w, t, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq;
        if (stepped) {
            walk_nearness(&pl, &box, lo, w.row, hi - lo, &q, &dq);
        } else {
            q = plane_at(&nearness, lo, w.row);
            dq = bounded_step(&nearness, q, hi - lo);
        }
        uint32_t *z = t->depth + w.row * t->width;
        unsigned char *p = t->line[w.row];
        if (hi - lo < TINY_SPAN) {
            take_row(t, w.row, lo, hi);
            picked |= tiny_span_flat(t, w.row, z, p, lo, hi, q, dq, byte);
            continue;
        }
        pick_watch watch = watch_pick(t, w.row, lo, hi, z);

        int64_t x = lo;
        bool fresh = take_row(t, w.row, lo, hi);
        if (fresh && hi - lo >= FRESH_MIN) {
            untested_nearness(z + lo, hi - lo, q, dq, avx2, avx512);
            std::memset(p + lo, byte, static_cast<std::size_t>(hi - lo));
            x = hi;
        }
#if defined(__SSE2__)
        else if (avx512 && hi - lo >= 8 && stepped) {
            // This row and the tested ones below it in one call; w is left
            // on the first row not drawn.
            picked |= tested_rows_avx512(t, &w, &pl, &box, lo, hi, q, dq, 0, 0, false, byte);
            if (w.row >= w.end)
                break;
            goto next_row;
        } else if (avx512 && hi - lo >= 8) {
            // Sixteen pixels a step, the last step masked to the span. (A
            // span of fewer than 8 pixels as one masked step measured
            // slower than the one-pixel loop below.)
            tested_span_avx512(z + lo, p + lo, hi - lo, q, dq, 0, 0, false, byte);
            x = hi;
        } else if (hi - lo >= 8) {
            // Eight pixels a step where AVX2 runs, then four a step.
            if (avx2) {
                x += tested_flat_avx2(z + lo, p + lo, hi - lo, q, dq, byte);
                q += (x - lo) * dq;
            }
            if (hi - x >= 4) {
                int64_t start = x;
                span_sse2 v;
                span_sse2_start(&v, q, dq);
                const __m128i colours = _mm_set1_epi8(static_cast<char>(byte));
                for (; x + 4 <= hi; x += 4)
                    span_sse2_bytes(p + x, span_sse2_test(&v, z + x), colours);
                q += (x - start) * dq;
            }
        }
#endif
        // One span: the nearness steps by dq per pixel (16 fractional bits
        // below the stored value); a nearer pixel takes its value and colour.
        // Written without a branch: which pixels pass is hard to foretell.
        for (; x < hi; x++) {
            uint32_t n = static_cast<uint32_t>(q >> 16);
            uint32_t old = z[x];
            bool nearer = n > old;
            z[x] = nearer ? n : old;
            p[x] = nearer ? byte : p[x];
            q += dq;
        }
        if (pick_written(t, watch, z))
            picked = true;
    }
    return picked;
}

#if defined(__SSE2__)
// A stepped Gouraud walk's run of fresh rows, AVX-512: from the current
// row of w, whose span lo to hi - 1 (at least FRESH_MIN pixels, its
// written columns already widened by take_row) starts with nearness q,
// shade s and their steps dq and ds, each row as the walk's fresh rows
// draw it (fresh_gouraud_avx512's values and bytes), and on down while the
// next row's span is FRESH_MIN pixels or more over columns nothing has
// written. Leaves w on the first row it did not draw (or past the last),
// for the walk to take on from there. Values that every row of a triangle
// shares (the frame's fields, the lanes' offsets for the usual steps) are
// set up once, and no row calls out: on the demo's board, whose rows are
// nearly all fresh and some 64 pixels long, the row's set-up was as dear
// as its stores. Measured on the demo's depth frame (zelk-depth-bench
// --depth-frame, nine alternate runs each way): 206.1 to 203.5 us best,
// 210.3 to 205.4 median; the rows are now bound by their stores. Rows of
// eight pixels or more taken on in the same call, tested ones included,
// measured alike on the frame and made the torus knots of 992 and 2,968
// triangles 2% to 3% slower. True when the pick pixel was written.
__attribute__((noinline, target(ZELK_AVX512))) static bool
fresh_rows_avx512(const depth_target *t, row_walk *w, const stepped_planes *pl, const pixel_box *box,
                  int64_t lo, int64_t hi, int64_t q, int64_t dq, int64_t s, int64_t ds)
{
    const int width = t->width;
    unsigned char *const *line = t->line;
    uint32_t *const depth = t->depth;
    int *const touched = t->touched;
    const int64_t pick_x = t->pick_x, pick_y = t->pick_y;
    // The lanes' offsets for the planes' own steps, which nearly every row
    // takes; a row whose step was held to the range sets up its own.
    const near_halves plane_offsets = halves_offsets(pl->near_right);
    const __m512i plane_shade_off = shade_offsets(static_cast<uint32_t>(pl->shade_step));
    bool picked = false;
    for (;;) {
        const int64_t row = w->row, count = hi - lo;
        const bool watch = row == pick_y && lo <= pick_x && pick_x < hi;
        const uint32_t before = watch ? depth[row * width + pick_x] : 0;
        fresh_span_avx512(depth + row * width + lo, line[row] + lo, count, q, dq,
                          static_cast<uint32_t>(s), static_cast<uint32_t>(ds),
                          dq == pl->near_right ? plane_offsets : halves_offsets(dq),
                          ds == pl->shade_step ? plane_shade_off
                                               : shade_offsets(static_cast<uint32_t>(ds)));
        if (watch && depth[row * width + pick_x] != before)
            picked = true;

        // The next row, drawn here when it is fresh and long enough.
        walk_next(w);
        if (w->row >= w->end)
            return picked;
        walk_span(w, t, &lo, &hi);
        if (hi - lo < FRESH_MIN)
            return picked;
        int *cols = touched + 2 * w->row;
        if (!(hi <= cols[0] || cols[1] <= lo))
            return picked;
        cols[0] = std::min(cols[0], static_cast<int>(lo));
        cols[1] = std::max(cols[1], static_cast<int>(hi));
        walk_nearness(pl, box, lo, w->row, hi - lo, &q, &dq);
        walk_shade(pl, box, lo, w->row, hi - lo, &s, &ds);
    }
}

// A stepped walk's run of tested rows, AVX-512 (gouraud false: flat in
// colour, the shade left 0): from the current row of w, whose span lo to
// hi - 1 (at least 8 pixels, its written columns already widened by
// take_row) is not a fresh one of FRESH_MIN pixels or more and starts with
// nearness q, shade s and their steps dq and ds, each row as
// tested_span_avx512 draws it, and on down while the next row's span is 8
// pixels or more and not a fresh one of FRESH_MIN or more (left to the
// fresh rows, its written columns not yet widened).
// Leaves w on the first row it did not draw (or past the last), for the
// walk to take on from there. The lanes' offsets for the planes' own steps
// are set up once, and no row calls out: the demo's depth frame's raster,
// replayed, about 3% cheaper (its near model's walks and far models' flat
// ones). Taken from larger_gouraud and depth_triangle_flat, not from the
// AVX-512 walk, whose thin triangles never reach it: there it made the
// torus knots of 992 and 2,968 triangles about 1.5% slower. True when the
// pick pixel was written.
__attribute__((noinline, target(ZELK_AVX512))) static bool
tested_rows_avx512(const depth_target *t, row_walk *w, const stepped_planes *pl, const pixel_box *box,
                   int64_t lo, int64_t hi, int64_t q, int64_t dq, int64_t s, int64_t ds, bool gouraud,
                   unsigned char colour)
{
    const near_halves plane_offsets = halves_offsets(pl->near_right);
    const __m512i plane_shade_off = shade_offsets(static_cast<uint32_t>(pl->shade_step));
    bool picked = false;
    for (;;) {
        const int64_t row = w->row;
        uint32_t *z = t->depth + row * t->width;
        const pick_watch watch = watch_pick(t, row, lo, hi, z);
        tested_lanes_avx512(z + lo, t->line[row] + lo, hi - lo, q, dq, static_cast<uint32_t>(s),
                            static_cast<uint32_t>(ds),
                            dq == pl->near_right ? plane_offsets : halves_offsets(dq),
                            ds == pl->shade_step ? plane_shade_off
                                                 : shade_offsets(static_cast<uint32_t>(ds)),
                            gouraud, colour);
        if (pick_written(t, watch, z))
            picked = true;

        walk_next(w);
        if (w->row >= w->end)
            return picked;
        walk_span(w, t, &lo, &hi);
        if (hi - lo < 8)
            return picked;
        if (t->touched) {
            const int *cols = t->touched + 2 * w->row;
            if ((hi <= cols[0] || cols[1] <= lo) && hi - lo >= FRESH_MIN)
                return picked;
        }
        take_row(t, w->row, lo, hi);
        walk_nearness(pl, box, lo, w->row, hi - lo, &q, &dq);
        if (gouraud)
            walk_shade(pl, box, lo, w->row, hi - lo, &s, &ds);
    }
}
#endif

// A Gouraud triangle past the small ones (box, and its doubled area, not
// 0): the box test or the row walk. The body of larger_gouraud and (WIDE)
// of larger_gouraud_avx512, whose thin walks take their AVX-512 forms;
// both out of line, so that the small triangles' way through the entry,
// most of a fine mesh's, keeps its few values in registers and a small
// frame.
template <bool WIDE>
__attribute__((always_inline)) static inline bool
larger_gouraud_walk(const depth_target *t, const pixel_box &box, const depth_corner *a,
                    const depth_corner *b, const depth_corner *c, int64_t area)
{
    box_triangle middle;
    box_result route = box_route(&box, area);
    if (route == BOX_DRAW)
        route = box_triangle_start(&middle, &box, a, b, c, area, true);
    switch (route) {
    case BOX_DRAW:
        return box_draw(t, &middle, true, 0);
    case BOX_WALK:
        break;
    }
#if defined(__SSE2__)
    if (box.x1 - box.x0 <= 16 && HAS_AVX512 && t->widest >= 16) {
        bool picked;
        if (narrow_gouraud(t, &box, a, b, c, area, &picked))
            return picked;
    }
#endif
    row_walk w;
    if (!walk_start(&w, t, a, b, c))
        return false;
    // The rows' start values in integers where the planes fit their
    // ranges; in double precision for the steepest slivers.
    stepped_planes pl{};
    const bool stepped = w.end - w.row >= WALK_STEPPED_ROWS &&
                         planes_start(&pl, &box, a, b, c, doubled_area(a, b, c), true);
    plane_frame frame;
    screen_plane nearness{}, shade{};
#if defined(__SSE2__)
    plane_pair pair{};
#endif
    if (!stepped) {
        frame_start(&frame, a, b, c, area);
#if defined(__SSE2__)
        pair_planes_start(&pair, &nearness, &shade, &frame, a, b, c);
#else
        plane_start(&nearness, &frame, a, a->near, b->near, c->near);
        plane_start(&shade, &frame, a, a->shade / 65536.0, b->shade / 65536.0, c->shade / 65536.0);
#endif
    }
    // The widest row is |area| / height sub-pixels across (see walk_start).
    // A short walk in double precision whose rows are under THIN_TALL
    // pixels takes the thin walk as a stepped one does: the same values
    // and bytes, its edges in lanes. Measured on the torus knot of 2,968
    // triangles (its 330 short walks in double precision a frame), with
    // the lanes for the double-precision thin walk: 3.6% fewer instructions
    // and 13% fewer mispredicted branches a triangle under callgrind, about
    // 1% faster at the best of nine alternate runs; the other knots, the
    // spheres and the demo's depth frame alike.
    const int64_t height = static_cast<int64_t>(largest_of(a->y, b->y, c->y)) -
                           least_of(a->y, b->y, c->y);
    if (w.thin || std::abs(area) < THIN_TALL * SUBPIXEL * height) {
        // Every row's span is its edges' columns uncut when the corners'
        // box lies inside the frame's columns.
        const bool inside = first_centre_at(least_of(a->x, b->x, c->x)) >= 0 &&
                            first_centre_at(largest_of(a->x, b->x, c->x) + 1) <= t->width;
#if defined(__SSE2__)
        return thin_walk_gouraud<WIDE>(t, w, stepped, inside, &pl, &box, &nearness, &shade, &pair);
#else
        return thin_walk_gouraud<WIDE>(t, w, stepped, inside, &pl, &box, &nearness, &shade);
#endif
    }
    const bool avx2 = HAS_AVX2 && t->widest >= 8;
    const bool avx512 = HAS_AVX512 && t->widest >= 16;
    bool picked = false;

    for (; w.row < w.end; walk_next(&w)) {
    next_row:
        int64_t lo, hi;
        walk_span(&w, t, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq, s, ds;
        if (stepped) {
            walk_nearness(&pl, &box, lo, w.row, hi - lo, &q, &dq);
            walk_shade(&pl, &box, lo, w.row, hi - lo, &s, &ds);
        } else {
#if defined(__SSE2__)
            pair_span(&pair, &nearness, &shade, lo, w.row, hi - lo, &q, &dq, &s, &ds);
#else
            q = plane_at(&nearness, lo, w.row);
            dq = bounded_step(&nearness, q, hi - lo);
            s = plane_at(&shade, lo, w.row);
            ds = bounded_step(&shade, s, hi - lo);
#endif
        }
        uint32_t *z = t->depth + w.row * t->width;
        unsigned char *p = t->line[w.row];
        if (hi - lo < TINY_SPAN) {
            take_row(t, w.row, lo, hi);
            picked |= tiny_span_gouraud(t, w.row, z, p, lo, hi, q, dq, s, ds);
            continue;
        }
        pick_watch watch = watch_pick(t, w.row, lo, hi, z);

        int64_t x = lo;
        bool fresh = take_row(t, w.row, lo, hi);
#if defined(__SSE2__)
        if (fresh && hi - lo >= FRESH_MIN && stepped && avx512) {
            // This row and the fresh ones below it in one call; w is left
            // on the first row not drawn.
            picked |= fresh_rows_avx512(t, &w, &pl, &box, lo, hi, q, dq, s, ds);
            if (w.row >= w.end)
                break;
            goto next_row;
        }
#endif
        if (fresh && hi - lo >= FRESH_MIN) {
            fresh_gouraud(z + lo, p + lo, hi - lo, q, dq, static_cast<uint32_t>(s),
                          static_cast<uint32_t>(ds), avx2, avx512);
            x = hi;
        }
#if defined(__SSE2__)
        else if (!WIDE && avx512 && hi - lo >= 8 && stepped) {
            // This row and the tested ones below it in one call; w is left
            // on the first row not drawn.
            picked |= tested_rows_avx512(t, &w, &pl, &box, lo, hi, q, dq, s, ds, true, 0);
            if (w.row >= w.end)
                break;
            goto next_row;
        } else if (avx512 && hi - lo >= 8) {
            // Sixteen pixels a step, the last step masked to the span. (A
            // span of fewer than 8 pixels as one masked step measured
            // slower than the one-pixel loop below.)
            tested_span_avx512(z + lo, p + lo, hi - lo, q, dq, static_cast<uint32_t>(s),
                               static_cast<uint32_t>(ds), true, 0);
            x = hi;
        } else if (hi - lo >= 8) {
            // Eight pixels a step where AVX2 runs, then four a step.
            if (avx2) {
                x += tested_gouraud_avx2(z + lo, p + lo, hi - lo, q, dq, static_cast<uint32_t>(s),
                                         static_cast<uint32_t>(ds));
                q += (x - lo) * dq;
                s += (x - lo) * ds;
            }
            if (hi - x >= 4) {
                int64_t start = x;
                span_sse2 v;
                span_sse2_start(&v, q, dq);
                // Shades in 32-bit lanes: bits 16 to 23 wrap as the 64-bit sum's.
                uint32_t s0 = static_cast<uint32_t>(s), d = static_cast<uint32_t>(ds);
                __m128i shades = _mm_setr_epi32(static_cast<int>(s0), static_cast<int>(s0 + d),
                                                static_cast<int>(s0 + 2 * d), static_cast<int>(s0 + 3 * d));
                const __m128i shade_step = _mm_set1_epi32(static_cast<int>(4 * d));
                const __m128i low = _mm_set1_epi32(0xFF);
                for (; x + 4 <= hi; x += 4) {
                    __m128i index = _mm_and_si128(_mm_srli_epi32(shades, 16), low);
                    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(index, index), index);
                    span_sse2_bytes(p + x, span_sse2_test(&v, z + x), bytes);
                    shades = _mm_add_epi32(shades, shade_step);
                }
                q += (x - start) * dq;
                s += (x - start) * ds;
            }
        }
#endif
        // One span: the nearness (16 fractional bits below the stored value)
        // and the fixed shade step per pixel; a nearer pixel takes the value
        // and bits 16 to 23 of the shade, the palette index.
        for (; x < hi; x++) {
            uint32_t n = static_cast<uint32_t>(q >> 16);
            uint32_t old = z[x];
            bool nearer = n > old;
            z[x] = nearer ? n : old;
            p[x] = nearer ? static_cast<unsigned char>(s >> 16) : p[x];
            q += dq;
            s += ds;
        }
        if (pick_written(t, watch, z))
            picked = true;
    }
    return picked;
}

__attribute__((noinline)) static bool larger_gouraud(const depth_target *t, const pixel_box &box,
                                                     const depth_corner *a, const depth_corner *b,
                                                     const depth_corner *c, int64_t area)
{
    return larger_gouraud_walk<false>(t, box, a, b, c, area);
}

#if defined(__SSE2__)
// larger_gouraud compiled for AVX-512, where the processor has it and the
// target allows sixteen pixels a step, for the triangles the walk draws
// thin (see gouraud_avx512): their rows take the AVX-512 steps of
// thin_inside_rows and thin_pair_rows. flatten inlines every step the walk
// calls, those compiled for AVX-512 included (a function of the generic
// target may not inline them); the span and box routines it calls are
// kept out of line (noinline), as they are from larger_gouraud. The same
// values, bytes, written columns and picks as larger_gouraud (doubles
// without contraction whatever the instructions). Measured with the
// AVX-512 entry and its lanes' steps against the tree before them
// (--raster-knots, nine alternate runs each way, ns per front triangle,
// best and median): the torus knot of 992 triangles 148.5 to 135.8 and
// 150.5 to 137.2, 2,968 93.0 to 86.6 and 93.9 to 88.0, 29,928 48.9 to
// 48.1 and 49.5 to 48.5; the spheres and the demo's depth frame alike.
__attribute__((noinline, flatten, target(ZELK_AVX512))) static bool
larger_gouraud_avx512(const depth_target *t, const pixel_box &box, const depth_corner *a,
                      const depth_corner *b, const depth_corner *c, int64_t area)
{
    return larger_gouraud_walk<true>(t, box, a, b, c, area);
}
#endif

#if defined(__SSE2__)
// box_start in 64-bit lanes, AVX-512: the corners' smallest and largest x
// and y in one step each, the four first centres by one shift, held to the
// frame by one maximum and one minimum, the box stored whole. The same box.
__attribute__((target(ZELK_AVX512))) static inline bool
box_start_avx512(pixel_box *box, const depth_target *t, const depth_corner *a,
                 const depth_corner *b, const depth_corner *c)
{
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    const __m128i pc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    const __m128i least = _mm_min_epi32(_mm_min_epi32(pa, pb), pc);
    const __m128i most = _mm_add_epi32(_mm_max_epi32(_mm_max_epi32(pa, pb), pc), _mm_set1_epi32(1));
    // x0, y0, x1, y1: first_centre_at of the least x and y, and of the
    // largest x and y plus one.
    __m256i edges = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(least, most));
    edges = _mm256_srai_epi64(_mm256_add_epi64(edges, _mm256_set1_epi64x(SUBPIXEL - 1 - HALF)),
                              SUBPIXEL_BITS);
    edges = _mm256_max_epi64(edges, _mm256_setr_epi64x(0, 0, INT64_MIN, INT64_MIN));
    edges = _mm256_min_epi64(edges, _mm256_setr_epi64x(INT64_MAX, INT64_MAX, t->width, t->height));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(box), edges);
    return _mm_cmplt_epi64_mask(_mm256_castsi256_si128(edges), _mm256_extracti128_si256(edges, 1)) == 3;
}

// edges_start in 64-bit lanes, AVX-512: the three edges' differences,
// biases, first values and steps each in one register, lane k the edge
// from corner k to corner k + 1 (the fourth lane unused), by the same
// products, sums and tests, so the same values.
__attribute__((target(ZELK_AVX512))) static inline void
edges_start_avx512(small_triangle *s, const pixel_box *box, const depth_corner *a,
                   const depth_corner *b, const depth_corner *c, int64_t area)
{
    take_corners(s, box, a, b, c, area);
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->v[0]));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->v[1]));
    const __m128i pc = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->v[2]));
    const __m128i ab = _mm_unpacklo_epi32(pa, pb);  // a.x, b.x, a.y, b.y
    // The corners' x and y, and those of the next corner round.
    const __m256i px = _mm256_cvtepi32_epi64(_mm_unpacklo_epi64(ab, pc));
    const __m256i py = _mm256_cvtepi32_epi64(
        _mm_unpackhi_epi64(ab, _mm_shuffle_epi32(pc, _MM_SHUFFLE(1, 1, 1, 1))));
    const __m256i qx = _mm256_permute4x64_epi64(px, _MM_SHUFFLE(3, 0, 2, 1));
    const __m256i qy = _mm256_permute4x64_epi64(py, _MM_SHUFFLE(3, 0, 2, 1));
    const __m256i dx = _mm256_sub_epi64(qx, px), dy = _mm256_sub_epi64(qy, py);
    const __m256i zero = _mm256_setzero_si256();
    // The centre of pixel (x0, y0), in sub-pixel units.
    const __m256i cx = _mm256_set1_epi64x(box->x0 * SUBPIXEL + HALF);
    const __m256i cy = _mm256_set1_epi64x(box->y0 * SUBPIXEL + HALF);
    const __mmask8 left_or_top =
        _mm256_cmplt_epi64_mask(dy, zero) |
        (_mm256_cmpeq_epi64_mask(dy, zero) & _mm256_cmpgt_epi64_mask(dx, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s->bias),
                        _mm256_maskz_mov_epi64(static_cast<__mmask8>(~left_or_top),
                                               _mm256_set1_epi64x(1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s->first),
                        _mm256_sub_epi64(_mm256_mullo_epi64(dx, _mm256_sub_epi64(cy, py)),
                                         _mm256_mullo_epi64(dy, _mm256_sub_epi64(cx, px))));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s->right),
                        _mm256_slli_epi64(_mm256_sub_epi64(zero, dy), SUBPIXEL_BITS));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(s->down), _mm256_slli_epi64(dx, SUBPIXEL_BITS));
}

// depth_triangle_gouraud compiled for AVX-512, where the processor has it
// and the target allows sixteen pixels a step: the box found in lanes
// (box_start_avx512), the rest as depth_triangle_gouraud takes it.
__attribute__((noinline, target(ZELK_AVX512))) static bool
gouraud_avx512(const depth_target *t, const depth_corner *a, const depth_corner *b,
               const depth_corner *c)
{
    pixel_box box;
    if (!box_start_avx512(&box, t, a, b, c))
        return false;
    const int64_t area = doubled_area(a, b, c);
    if (area == 0)
        return false;
    if ((box.x1 - box.x0) * (box.y1 - box.y0) > SMALL_BOX) {
        // Only a triangle that the walk would draw thin (see
        // larger_gouraud_walk) takes the walk compiled for AVX-512: the
        // others' longer rows measured slower there (the demo's depth frame
        // about 3%).
        const int64_t height = static_cast<int64_t>(largest_of(a->y, b->y, c->y)) -
                               least_of(a->y, b->y, c->y);
        if (std::abs(area) < THIN_TALL * SUBPIXEL * height)
            return larger_gouraud_avx512(t, box, a, b, c, area);
        return larger_gouraud(t, box, a, b, c, area);
    }
    small_triangle small;
    edges_start_avx512(&small, &box, a, b, c, area);
    small.inverse_area = 1.0 / static_cast<double>(small.area);
    return small_draw(t, &small, true, 0);
}
#endif

// depth_triangle_gouraud for every other processor and width of step.
__attribute__((noinline)) static bool gouraud_plain(const depth_target *t, const depth_corner *a,
                                                    const depth_corner *b, const depth_corner *c)
{
    pixel_box box;
    int64_t area;
    bool picked;
    if (box_area_or_small(t, a, b, c, true, 0, &box, &area, &picked))
        return picked;
    return larger_gouraud(t, box, a, b, c, area);
}

bool depth_triangle_gouraud(const depth_target *t, const depth_corner *a, const depth_corner *b,
                            const depth_corner *c)
{
#if defined(__SSE2__)
    if (HAS_AVX512 && t->widest >= 16)
        return gouraud_avx512(t, a, b, c);
#endif
    return gouraud_plain(t, a, b, c);
}
