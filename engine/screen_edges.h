// The four screen edges the two screen clippers cut against, in stage order,
// and the two tests each stage makes of a vertex. Private to the clippers.
#ifndef ZELK_SCREEN_EDGES_H
#define ZELK_SCREEN_EDGES_H

#include "zelk.h"

#include <climits>

// The four screen edges, in the order the stages cut against them.
constexpr int CLIP_BOTTOM = 0;
constexpr int CLIP_TOP = 1;
constexpr int CLIP_LEFT = 2;
constexpr int CLIP_RIGHT = 3;

// A vertex beyond the edge: the stage cuts the edges that reach it.
static inline bool beyond(int edge, int x, int y, int w, int h)
{
    switch (edge) {
    case CLIP_BOTTOM: return y >= h;
    case CLIP_TOP: return y < 0;
    case CLIP_LEFT: return x < 0;
    default: return x >= w;
    }
}

// A vertex the stage copies. At the top and left a vertex exactly on the
// line is inside but not copied: it comes back only as the crossing of an
// edge from a neighbour beyond the line.
static inline bool copied(int edge, int x, int y, int w, int h)
{
    switch (edge) {
    case CLIP_BOTTOM: return y < h;
    case CLIP_TOP: return y > 0;
    case CLIP_LEFT: return x > 0;
    default: return x < w;
    }
}

// True when every corner of the polygon's projected outline lies on the
// screen, so that no stage would run. Read straight from the vertices, and
// given up at the first corner off the screen: a polygon on the screen is
// then copied once, with no working list, and one off it is gathered once.
static inline bool outline_on_screen(const struct polygon *poly, int n, int w, int h)
{
    for (int i = 0; i < n; i++) {
        const vertex *p = poly->vertex_ptrs[i];
        // Unsigned, a negative coordinate compares beyond the screen too.
        if (static_cast<unsigned>(p->sx) >= static_cast<unsigned>(w) ||
            static_cast<unsigned>(p->sy) >= static_cast<unsigned>(h))
            return false;
    }
    return true;
}

// A polygon on the screen is its own outline: every corner's position,
// colour and aux words, in corner order.
static inline void copy_outline(const struct polygon *poly, int n, screen_polygon *out)
{
    for (int i = 0; i < n; i++) {
        const vertex *p = poly->vertex_ptrs[i];
        const corner *c = &poly->corners[i];
        screen_vertex *v = out->vertices[i];
        v->x = p->sx;
        v->y = p->sy;
        v->aux[0] = c->aux[0];
        v->aux[1] = c->aux[1];
        v->colour = c->colour;
    }
    out->num_vertices = n;
}

// The smallest and largest x and y of an outline.
struct outline_extents {
    int min_x, max_x;  // whole pixels
    int min_y, max_y;  // whole pixels
};

// The outline's extents, read straight from the vertices.
static inline outline_extents extents_of(const struct polygon *poly, int n)
{
    outline_extents e = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    for (int i = 0; i < n; i++) {
        int x = poly->vertex_ptrs[i]->sx;
        int y = poly->vertex_ptrs[i]->sy;
        e.min_x = x < e.min_x ? x : e.min_x;
        e.max_x = x > e.max_x ? x : e.max_x;
        e.min_y = y < e.min_y ? y : e.min_y;
        e.max_y = y > e.max_y ? y : e.max_y;
    }
    return e;
}

// Copies the outline's positions (and, when shades is set, the corners'
// colours) into the stages' working list.
static inline void gather_outline(const struct polygon *poly, int n, bool shades, screen_vertex *work)
{
    for (int i = 0; i < n; i++) {
        work[i].x = poly->vertex_ptrs[i]->sx;
        work[i].y = poly->vertex_ptrs[i]->sy;
        if (shades)
            work[i].colour = poly->corners[i].colour;
    }
}

// True when the first stage that has work (the first edge, in stage order,
// with a vertex beyond it) finds every vertex beyond its edge: that stage
// copies nothing and cuts nothing, and the clip ends there with nothing
// left, so the clippers stop at once. Later stages would not run, and no
// earlier one ran, so nothing else of the screen polygon is written. Read
// from the extents: the first stage with a vertex beyond its edge leaves
// nothing when the vertex nearest the screen is beyond it too.
static inline bool first_stage_leaves_nothing(const outline_extents *e, int w, int h)
{
    if (e->max_y >= h)
        return e->min_y >= h;
    if (e->min_y < 0)
        return e->max_y < 0;
    if (e->min_x < 0)
        return e->max_x < 0;
    return e->min_x >= w;
}

// The rest of that start for a polygon of 1 to MAX_SCREEN_VERTICES corners
// with a corner off the screen: true, out holding nothing, when the first
// stage would empty it; false when the stages must run.
static inline bool settled_off_screen(struct polygon *poly, int n, int w, int h, bool flat,
                                      screen_polygon *out)
{
    outline_extents extents = extents_of(poly, n);
    if (first_stage_leaves_nothing(&extents, w, h)) {
        if (flat)
            out->vertices[0]->colour = poly->corners[0].colour;
        out->num_vertices = 0;
        return true;
    }
    return false;
}

// The start both clippers share: true when the polygon is settled without
// the stages, out then holding it whole (every corner on the screen) or
// nothing (no corner, more than the working list holds, or the first stage
// would empty it; the flat clipper's first stage writes corner 0's colour
// on the first vertex before it finds that, and so does this for flat).
// False when the stages must run.
static inline bool settled_without_stages(struct polygon *poly, int n, int w, int h, bool flat,
                                          screen_polygon *out)
{
    if (n < 1 || n > MAX_SCREEN_VERTICES) {
        out->num_vertices = 0;
        return true;
    }
    if (outline_on_screen(poly, n, w, h)) {
        // No stage would run: the outline is the polygon itself.
        copy_outline(poly, n, out);
        return true;
    }
    return settled_off_screen(poly, n, w, h, flat, out);
}

#endif
