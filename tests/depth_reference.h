// The plain coverage reference the depth raster's tests hold it to, sharing
// nothing with the raster's row walk: a pixel is covered when its centre
// lies strictly inside the triangle, or on a left edge (the inside to its
// right) or a top edge (horizontal, the inside below it). 64-bit edge
// functions on the 1/256-pixel positions, either winding.
#ifndef ZELK_DEPTH_REFERENCE_H
#define ZELK_DEPTH_REFERENCE_H

#include <cstdint>
#include <utility>

#include "depth_path.h"

inline bool reference_covers(depth_corner a, depth_corner b, depth_corner c, int64_t px, int64_t py)
{
    auto cross = [](int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vy - uy * vx; };
    int64_t area = cross(int64_t(b.x) - a.x, int64_t(b.y) - a.y, int64_t(c.x) - a.x, int64_t(c.y) - a.y);
    if (area == 0)
        return false;
    if (area < 0)
        std::swap(b, c);
    const int64_t X = px * 256 + 128, Y = py * 256 + 128;
    const depth_corner *v[3] = {&a, &b, &c};
    for (int k = 0; k < 3; k++) {
        const depth_corner *p = v[k], *q = v[(k + 1) % 3];
        int64_t dx = int64_t(q->x) - p->x, dy = int64_t(q->y) - p->y;
        int64_t e = cross(dx, dy, X - p->x, Y - p->y);
        if (e < 0)
            return false;
        if (e == 0 && !(dy < 0 || (dy == 0 && dx > 0)))
            return false;
    }
    return true;
}

#endif
