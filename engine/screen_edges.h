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
    int any = 0, all = 0xf;
    for (int i = 0; i < n; i++) {
        int code = (v[i].y >= h) | (v[i].y < 0) << 1 | (v[i].x < 0) << 2 | (v[i].x >= w) << 3;
        any |= code;
        all &= code;
    }
    // Bits in stage order: bottom, top, left, right; the lowest set bit of
    // any is the first stage that runs.
    return (any & -any & all) != 0;
}

#endif
