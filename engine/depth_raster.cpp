// Depth-tested triangle raster: walks a triangle's rows between its left and
// right edges, stepped exactly in sub-pixel units, and writes every pixel
// whose centre lies inside and which is nearer than the depth store holds.
// Reads the projected corners; writes the bitmap's and the store's pixels.
#include "depth_path.h"

#include <algorithm>
#include <cstdint>

// Half a pixel in sub-pixel units: pixel (px, py) has its centre at
// (px * SUBPIXEL + HALF, py * SUBPIXEL + HALF).
constexpr int64_t HALF = SUBPIXEL / 2;

// Integer division rounding toward minus and plus infinity; b > 0. The
// language's / truncates toward zero.
static inline int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

static inline int64_t ceil_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// The first row or column whose pixel centre lies at or past the sub-pixel
// position v.
static inline int64_t first_centre_at(int64_t v)
{
    return ceil_div(v - HALF, SUBPIXEL);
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
    e->column = ceil_div(n, den);
    e->rest = e->column * den - n;
    e->whole = floor_div(SUBPIXEL * dx, den);
    e->part = SUBPIXEL * dx - e->whole * den;
    e->den = den;
}

// One row down: N grows by whole * D + part.
static inline void edge_step(edge_walk *e)
{
    e->column += e->whole;
    e->rest -= e->part;
    if (e->rest < 0) {
        e->rest += e->den;
        e->column++;
    }
}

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
};

static inline void plane_start(screen_plane *p, const depth_corner *a, const depth_corner *b,
                               const depth_corner *c, double va, double vb, double vc)
{
    const double unit = 1.0 / static_cast<double>(SUBPIXEL);
    double bx = (static_cast<double>(b->x) - a->x) * unit;
    double by = (static_cast<double>(b->y) - a->y) * unit;
    double cx = (static_cast<double>(c->x) - a->x) * unit;
    double cy = (static_cast<double>(c->y) - a->y) * unit;
    double area = bx * cy - by * cx;  // not 0: walk_start refused flat triangles
    p->origin_x = a->x * unit;
    p->origin_y = a->y * unit;
    p->at_origin = va;
    p->per_x = ((vb - va) * cy - (vc - va) * by) / area;
    p->per_y = ((vc - va) * bx - (vb - va) * cx) / area;
    p->low = std::min({va, vb, vc});
    p->high = std::max({va, vb, vc});
}

// The value at the centre of pixel (px, py), in 16 more fractional bits.
static inline int64_t plane_at(const screen_plane *p, int64_t px, int64_t py)
{
    double v = p->at_origin + p->per_x * (static_cast<double>(px) + 0.5 - p->origin_x) +
               p->per_y * (static_cast<double>(py) + 0.5 - p->origin_y);
    v = std::clamp(v, p->low, p->high);
    return static_cast<int64_t>(v * 65536.0);
}

// The start value and the per-pixel step of a span of count pixels from
// column lo: both ends are evaluated and held to the corners' range, and the
// step (truncated toward zero) never carries a pixel past the far end.
static inline void span_values(const screen_plane *p, int64_t lo, int64_t count, int64_t row,
                               int64_t *start, int64_t *step)
{
    *start = plane_at(p, lo, row);
    *step = count > 1 ? (plane_at(p, lo + count - 1, row) - *start) / (count - 1) : 0;
}

bool depth_triangle_flat(const depth_target *t, const depth_corner *a, const depth_corner *b,
                         const depth_corner *c, int colour)
{
    row_walk w;
    if (!walk_start(&w, t, a, b, c))
        return false;
    screen_plane nearness;
    plane_start(&nearness, a, b, c, a->near, b->near, c->near);
    const unsigned char byte = static_cast<unsigned char>(colour);
    bool picked = false;
    for (; w.row < w.end; walk_next(&w)) {
        int64_t lo, hi;
        walk_span(&w, t, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq;
        span_values(&nearness, lo, hi - lo, w.row, &q, &dq);
        uint32_t *z = t->depth + w.row * t->width;
        unsigned char *p = t->line[w.row];
        bool on_pick = w.row == t->pick_y && lo <= t->pick_x && t->pick_x < hi;
        uint32_t before = on_pick ? z[t->pick_x] : 0;

        // One span: the nearness steps by dq per pixel (16 fractional bits
        // below the stored value); a nearer pixel takes its value and colour.
        for (int64_t x = lo; x < hi; x++) {
            uint32_t n = static_cast<uint32_t>(q >> 16);
            if (n > z[x]) {
                z[x] = n;
                p[x] = byte;
            }
            q += dq;
        }
        if (on_pick && z[t->pick_x] != before)
            picked = true;
    }
    return picked;
}

bool depth_triangle_gouraud(const depth_target *t, const depth_corner *a, const depth_corner *b,
                            const depth_corner *c)
{
    row_walk w;
    if (!walk_start(&w, t, a, b, c))
        return false;
    screen_plane nearness, shade;
    plane_start(&nearness, a, b, c, a->near, b->near, c->near);
    plane_start(&shade, a, b, c, a->shade / 65536.0, b->shade / 65536.0, c->shade / 65536.0);
    bool picked = false;
    for (; w.row < w.end; walk_next(&w)) {
        int64_t lo, hi;
        walk_span(&w, t, &lo, &hi);
        if (lo >= hi)
            continue;
        int64_t q, dq, s, ds;
        span_values(&nearness, lo, hi - lo, w.row, &q, &dq);
        span_values(&shade, lo, hi - lo, w.row, &s, &ds);
        uint32_t *z = t->depth + w.row * t->width;
        unsigned char *p = t->line[w.row];
        bool on_pick = w.row == t->pick_y && lo <= t->pick_x && t->pick_x < hi;
        uint32_t before = on_pick ? z[t->pick_x] : 0;

        // One span: the nearness (16 fractional bits below the stored value)
        // and the fixed shade step per pixel; a nearer pixel takes the value
        // and bits 16 to 23 of the shade, the palette index.
        for (int64_t x = lo; x < hi; x++) {
            uint32_t n = static_cast<uint32_t>(q >> 16);
            if (n > z[x]) {
                z[x] = n;
                p[x] = static_cast<unsigned char>(s >> 16);
            }
            q += dq;
            s += ds;
        }
        if (on_pick && z[t->pick_x] != before)
            picked = true;
    }
    return picked;
}
