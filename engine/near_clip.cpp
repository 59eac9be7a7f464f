// Near-plane clipping: cuts one polygon's camera-space outline at cz = 2.0
// and keeps the part beyond it. Reads the corner vertices' cx, cy, cz and the
// corner colours; writes a working polygon's corners and scratch vertices.
#include "geometry.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "checks.h"
#include "zelk_alloc.h"

// Whole part of a single-precision value, toward zero, saturated to the int
// range: the cut of an edge whose ends are both near the 32-bit limits can
// round just past it.
static int truncate_to_int(float v)
{
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v < -2147483648.0f)
        return INT32_MIN;
    return static_cast<int>(v);
}

// Appends the point where the edge from the front end f (cz < 2.0) to the far
// end b (cz > 2.0) meets the plane. t = (T - f.cz) / (f.cz - b.cz) lies in
// (-1, 0); positions step from f by t in single precision, one rounding per
// operation, and the colour by a 10-bit fraction q with integer steps. The
// differences and the colour product are formed in 64 bits: they leave 32
// bits for an end far behind the camera or colours on far-apart ramps, and
// agree with 32 bits everywhere else. The crossing's aux words stay unset.
static void append_crossing(const vertex *f, const corner *fc, const vertex *b,
                            const corner *bc, vertex *out_v, corner *out_c)
{
    int64_t ahead = static_cast<int64_t>(NEAR_Z) - f->cz;   // > 0
    int64_t depth = static_cast<int64_t>(f->cz) - b->cz;    // < 0
    float t = static_cast<float>(ahead) / static_cast<float>(depth);

    float dx = static_cast<float>(static_cast<int64_t>(f->cx) - b->cx);
    float dy = static_cast<float>(static_cast<int64_t>(f->cy) - b->cy);
    float along_x = t * dx;
    float along_y = t * dy;
    out_v->cx = truncate_to_int(along_x + static_cast<float>(f->cx));
    out_v->cy = truncate_to_int(along_y + static_cast<float>(f->cy));
    out_v->cz = NEAR_Z;

    // q in [-1024, 0]; integer division truncates toward zero.
    int64_t q = (ahead * 1024) / depth;
    int64_t step = (q * (static_cast<int64_t>(fc->colour) - bc->colour)) >> 10;
    // The result lies between the two colours, so it fits in an int.
    out_c->colour = static_cast<int>(fc->colour + step);
}

// What every cut ends with: the count, the shading and, for shading 1, the
// source's first colour in the first corner.
static void finish_cut(const struct polygon *in, mpolygon *out, int k)
{
    out->num_corners = k;
    out->shading = in->shading;
    if (in->shading == 1 && k > 0)
        out->corners[0].colour = in->corners[0].colour;
}

// How many corners lie beyond the plane (cz > 2.0): all of them, and the cut
// keeps the polygon whole; none, and it keeps nothing.
static int corners_beyond(const struct polygon *in)
{
    int count = 0;
    for (int i = 0; i < in->num_corners; i++)
        count += in->vertex_ptrs[i]->cz > NEAR_Z;
    return count;
}

// The cut of a polygon with every corner beyond the plane: every corner
// copied, last to first.
static void copy_uncut(struct polygon *in, mpolygon *out)
{
    int n = in->num_corners;
    for (int k = 0; k < n; k++) {
        const vertex *vi = in->vertex_ptrs[n - 1 - k];
        vertex *v = out->vertex_ptrs[k];
        v->cx = vi->cx;
        v->cy = vi->cy;
        v->cz = vi->cz;
        out->corners[k] = in->corners[n - 1 - k];
    }
    finish_cut(in, out, n > 0 ? n : 0);
}

// The cut of any other polygon.
static void cut_through(struct polygon *in, mpolygon *out)
{
    // A negative count is no corner (and INT_MIN - 1 would overflow).
    int n = in->num_corners > 0 ? in->num_corners : 0;
    int k = 0;
    for (int i = n - 1; i >= 0; i--) {
        int p = (i == 0) ? n - 1 : i - 1;
        const vertex *vi = in->vertex_ptrs[i];
        const vertex *vp = in->vertex_ptrs[p];
        bool i_beyond = vi->cz > NEAR_Z;
        bool p_beyond = vp->cz > NEAR_Z;
        bool i_front = vi->cz < NEAR_Z;
        bool p_front = vp->cz < NEAR_Z;

        if (i_beyond) {
            vertex *v = out->vertex_ptrs[k];
            v->cx = vi->cx;
            v->cy = vi->cy;
            v->cz = vi->cz;
            out->corners[k] = in->corners[i];
            k++;
            if (p_front) {
                append_crossing(vp, &in->corners[p], vi, &in->corners[i], out->vertex_ptrs[k],
                                &out->corners[k]);
                k++;
            }
        } else if (i_front && p_beyond) {
            append_crossing(vi, &in->corners[i], vp, &in->corners[p], out->vertex_ptrs[k],
                            &out->corners[k]);
            k++;
        }
    }
    finish_cut(in, out, k);
}

// Walks the corners from the last to the first, each with its edge to the
// corner visited next (corner 0 pairs with the last). A corner beyond the
// plane (cz > 2.0) is copied with all three corner words; an edge with one
// end in front (cz < 2.0) and one beyond adds its crossing, after the copy
// when the current corner is the far one. A corner at exactly 2.0 is neither
// and is lost. The output lists its corners in the opposite winding to the
// input. out gets num_corners, shading and, for shading 1, the source's first
// colour in its first corner. out needs room for 2n corners (n + 1 for a
// convex polygon); fewer than 3 corners mean nothing is left to draw.
void clip3dpoly(struct polygon *in, mpolygon *out)
{
    // No polygon, corners without their arrays, or nowhere to put the cut
    // (an output made with = {}, or released): nothing is left.
    if (!polygon_readable(in) || !out || !out->vertex_ptrs || !out->corners) {
        if (out)
            out->num_corners = 0;
        return;
    }
    if (corners_beyond(in) == in->num_corners)
        copy_uncut(in, out);
    else
        cut_through(in, out);
}

vertex *allocate_clip_polygon(mpolygon *mp, int capacity)
{
    allocate_mpolygon(mp, capacity);
    vertex *scratch = zelk_alloc<vertex>(static_cast<std::size_t>(capacity), "near-clip vertices");
    for (int k = 0; k < capacity; k++)
        mp->vertex_ptrs[k] = &scratch[k];
    mp->num_corners = 0;
    return scratch;
}

void free_clip_polygon(mpolygon *mp, vertex *scratch)
{
    std::free(scratch);
    free_mpolygon(mp);
}

void begin_clip_work(clip_work *w)
{
    w->heap_scratch = nullptr;
    w->pointers_set = false;
}

void open_clip_work(clip_work *w, int num_corners)
{
    int capacity = clip_capacity(num_corners);
    w->poly.num_corners = 0;
    if (capacity > CLIP_STACK_ROOM) {
        w->heap_scratch = allocate_clip_polygon(&w->poly, capacity);
        return;
    }
    w->heap_scratch = nullptr;
    w->poly.vertex_ptrs = w->vertex_ptrs;
    w->poly.corners = w->corners;
    w->poly.normals = w->normals;
    // The pointers into the scratch records stay set from one polygon to
    // the next: only the heap's polygon points elsewhere.
    if (!w->pointers_set) {
        for (int k = 0; k < CLIP_STACK_ROOM; k++)
            w->vertex_ptrs[k] = &w->scratch[k];
        w->pointers_set = true;
    }
}

void close_clip_work(clip_work *w)
{
    if (w->heap_scratch)
        free_clip_polygon(&w->poly, w->heap_scratch);
    w->heap_scratch = nullptr;
}

bool cut_and_project(struct polygon *poly, clip_work *w, bool both_faces)
{
    mpolygon *work = &w->poly;
    int n = poly->num_corners;
    const int beyond = corners_beyond(poly);
    if (beyond == 0) {
        // Wholly in front of the plane (a model reaching past the camera
        // has many such polygons): the cut keeps nothing, as cut_through
        // would leave it, without walking the edges.
        finish_cut(poly, work, 0);
        return false;
    }
    bool uncut = beyond == n;
    if (uncut && n >= 3) {
        // Uncut, the working polygon's first three corners are the last
        // three of poly: a polygon turned away is dropped before any copy.
        if (!both_faces &&
            facing_product(poly->vertex_ptrs[n - 1], poly->vertex_ptrs[n - 2], poly->vertex_ptrs[n - 3], 14) >= 0)
            return false;
        copy_uncut(poly, work);
    } else {
        // What clip3dpoly does, without testing the corners again.
        if (uncut)
            copy_uncut(poly, work);
        else
            cut_through(poly, work);
        if (work->num_corners < 3)
            return false;
        int64_t d = facing_product(work->vertex_ptrs[0], work->vertex_ptrs[1], work->vertex_ptrs[2], 14);
        if (d >= 0 && !both_faces)
            return false;
    }
    // The working polygon's k-th corner is always the k-th scratch record
    // (open_clip_work points them so), so its corners are one run.
    project_run(w->heap_scratch ? w->heap_scratch : w->scratch, work->num_corners);
    return true;
}
