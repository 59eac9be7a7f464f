// The drawing calls' guard: what a bitmap must be for the fills to write it
// (8-bit, in memory) and the engine started. Shared by the entry points that
// draw; private to the engine's sources.
#ifndef ZELK_CHECKS_H
#define ZELK_CHECKS_H

#include "zelk.h"

// zelk_check_bitmap's test, inline for the per-polygon entry points. The
// screen and video bitmaps are refused even where their rows are plain
// memory: writes into them bypass the driver and never reach the window.
static inline int drawing_target_result(BITMAP *bmp)
{
    if (left_poly_edge == nullptr)
        return ZELK_NOT_STARTED;
    if (bmp == nullptr)
        return ZELK_NO_BITMAP;
    if (bitmap_color_depth(bmp) != 8)
        return ZELK_NOT_8_BIT;
    if (!is_memory_bitmap(bmp) || (screen != nullptr && is_same_bitmap(bmp, screen)))
        return ZELK_NOT_MEMORY_BITMAP;
    return ZELK_OK;
}

// ZELK_BAD_RECORD for a null model, one whose counts promise a vertex or
// polygon table it does not have (never created, or freed), or one with a
// negative count (no vertex of it would be transformed, and its polygons
// would be drawn from whatever the table held); else ZELK_OK.
static inline int model_record_result(const polygon_model *model)
{
    if (model == nullptr || model->num_polygons < 0 || model->num_vertices < 0 ||
        (model->num_polygons > 0 && model->polygons == nullptr) ||
        (model->num_vertices > 0 && model->vertices == nullptr))
        return ZELK_BAD_RECORD;
    return ZELK_OK;
}

// Allegro's arithmetic (fixmul, fixdiv, normalize_vector) reports an
// overflow or a division by zero through *allegro_errno, which
// install_allegro points at the caller's errno: before that the pointer is
// null, and a report writes through it. The entry points a client may call
// before starting Allegro (the builders and readers, whose normals divide
// by zero for a polygon with coincident corners) give the reports a place
// of the engine's own first; install_allegro later sets its own.
static inline void give_allegro_errno_a_place(void)
{
    static int reports_before_allegro;
    if (allegro_errno == nullptr)
        allegro_errno = &reports_before_allegro;
}

// Whether a polygon can be read: not null, and a polygon with corners has
// its vertex pointers and corners. (MPoly and the clippers' entry points.)
static inline bool polygon_readable(const struct polygon *poly)
{
    return poly != nullptr &&
           (poly->num_corners <= 0 || (poly->vertex_ptrs != nullptr && poly->corners != nullptr));
}

// Whether a clipper's output can take any outline: not null, and every one
// of its MAX_SCREEN_VERTICES vertex pointers set (a screen_polygon made
// with = {} has none).
static inline bool screen_polygon_ready(const screen_polygon *out)
{
    if (out == nullptr)
        return false;
    for (const screen_vertex *v : out->vertices) {
        if (v == nullptr)
            return false;
    }
    return true;
}

// Whether a fill can read a screen polygon's outline: not null, and a
// vertex record behind each of its first num_vertices pointers (a count
// outside 2 to MAX_SCREEN_VERTICES draws nothing, and is the fill's to
// refuse). (do_filled_poly and do_gouroud_poly.)
static inline bool screen_outline_readable(const screen_polygon *poly)
{
    if (poly == nullptr)
        return false;
    const int n = poly->num_vertices < MAX_SCREEN_VERTICES ? poly->num_vertices
                                                           : MAX_SCREEN_VERTICES;
    for (int i = 0; i < n; i++) {
        if (poly->vertices[i] == nullptr)
            return false;
    }
    return true;
}

// MPoly's drawing without its guard, for Model and render_buffer, which
// check their bitmap once before any polygon.
void draw_screen_polygon(BITMAP *bmp, struct polygon *poly, int id);

// do_filled_poly and do_gouroud_poly without their guard, for
// draw_screen_polygon, whose callers have checked the bitmap.
void fill_flat_unguarded(BITMAP *bmp, screen_polygon *poly);
void fill_gouraud_unguarded(BITMAP *bmp, screen_polygon *poly, int id);

// draw_screen_polygon's flat case: the polygon clipped into work and
// filled, or, wholly on the screen, filled straight from its own vertices
// and corner 0's colour (work is then not written).
void draw_flat_polygon(BITMAP *bmp, struct polygon *poly, screen_polygon *work);

// clip_filled_mpoly for a polygon of 1 to MAX_SCREEN_VERTICES corners
// already found to have a corner off the screen.
void clip_flat_off_screen(struct polygon *poly, screen_polygon *out);

// draw_screen_polygon's Gouraud case: the polygon clipped into work and
// filled, or, wholly on the screen, filled straight from its own vertices
// and corners (work is then not written).
void draw_gouraud_polygon(BITMAP *bmp, struct polygon *poly, screen_polygon *work, int id);

// clip_gouroud_mpoly for a polygon of 1 to MAX_SCREEN_VERTICES corners
// already found to have a corner off the screen.
void clip_gouraud_off_screen(struct polygon *poly, screen_polygon *out);

#endif
