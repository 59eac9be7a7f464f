// Polygon dispatch: the one way a polygon with whole-pixel screen positions
// reaches the rasteriser. Reads the polygon's shading, lends the screen
// clipper and the filler of that shading a working screen polygon on the
// stack, and draws into the bitmap.
#include "zelk.h"

#include "checks.h"
#include "geometry.h"

// The working screen polygon the clippers and fills share: its vertex
// pointers never change, so they are set once, by the compiler, rather
// than on every polygon (which cost more than the clip of a polygon that
// lies on the screen). The clipper writes every vertex field a fill reads
// before the fill runs, so nothing of an earlier polygon is ever read.
static screen_vertex working_slots[MAX_SCREEN_VERTICES];

static constexpr screen_polygon pointing_at_slots()
{
    screen_polygon p{};
    for (int i = 0; i < MAX_SCREEN_VERTICES; i++)
        p.vertices[i] = &working_slots[i];
    return p;
}

static constinit screen_polygon working = pointing_at_slots();

// Clips poly (its vertices' sx, sy and its corners' colours) to the screen
// and fills what is left on bmp: shading 0 or 1 flat, 2 or 3 Gouraud with
// pick id id (cursor1.picked becomes id + 1 when a span covers the mouse
// pointer). Any other shading, negative ones included, draws nothing. The
// working polygon has MAX_SCREEN_VERTICES slots, room for every convex
// polygon of up to MAX_CORNERS corners after near-plane clipping; an outline
// that would need more is dropped by the clipper. Nothing is allocated; the
// working polygon is the engine's own, so, like the edge tables, it is drawn
// from one thread at a time.
int MPoly(BITMAP *bmp, struct polygon *poly, int id)
{
    if (int refused = drawing_target_result(bmp); refused != ZELK_OK)
        return refused;
    // A null polygon, or one whose corners have no arrays to read.
    if (!polygon_readable(poly))
        return ZELK_BAD_RECORD;
    draw_screen_polygon(bmp, poly, id);
    return ZELK_OK;
}

screen_polygon *working_screen_polygon()
{
    return &working;
}

void draw_screen_polygon(BITMAP *bmp, struct polygon *poly, int id)
{
    dispatch_screen_polygon(bmp, poly, &working, id);
}
