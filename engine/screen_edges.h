// The four screen edges the two screen clippers cut against, in stage order,
// and the two tests each stage makes of a vertex. Private to the clippers.
#ifndef ZELK_SCREEN_EDGES_H
#define ZELK_SCREEN_EDGES_H

#include "zelk.h"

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

// True when the first stage that has work (the first edge, in stage order,
// with a vertex beyond it) finds every vertex beyond its edge: that stage
// copies nothing and cuts nothing, and the clip ends there with nothing
// left, so the clippers stop at once. Later stages would not run, and no
// earlier one ran, so nothing else of the screen polygon is written.
static inline bool first_stage_leaves_nothing(const screen_vertex *v, int n, int w, int h)
{
    // From the extents: the first stage with a vertex beyond its edge leaves
    // nothing when the vertex nearest the screen is beyond it too.
    int min_x = v[0].x, max_x = v[0].x, min_y = v[0].y, max_y = v[0].y;
    for (int i = 1; i < n; i++) {
        min_x = v[i].x < min_x ? v[i].x : min_x;
        max_x = v[i].x > max_x ? v[i].x : max_x;
        min_y = v[i].y < min_y ? v[i].y : min_y;
        max_y = v[i].y > max_y ? v[i].y : max_y;
    }
    if (max_y >= h)
        return min_y >= h;
    if (min_y < 0)
        return max_y < 0;
    if (min_x < 0)
        return max_x < 0;
    return min_x >= w;
}

#endif
