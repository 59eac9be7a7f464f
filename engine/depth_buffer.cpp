// Depth buffer: the nearness store of one frame's size, its projection
// viewport, the picking fields and the working storage of the depth-buffered
// path. Reads the requested size; writes the depth_buffer record.
#include "depth_path.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "geometry.h"
#include "zelk_alloc.h"

// Every field empty: no store, no working storage, no pick.
static void empty_depth_buffer(depth_buffer *db)
{
    std::memset(static_cast<void *>(db), 0, sizeof(*db));
    db->pick_x = -1;
    db->pick_y = -1;
    db->picked_model = -1;
    db->picked_polygon = -1;
}

int create_depth_buffer(depth_buffer *db, int width, int height)
{
    if (!db)
        return DEPTH_BAD_ARGUMENT;
    empty_depth_buffer(db);
    if (width < 1 || width > DEPTH_MAX_SIDE || height < 1 || height > DEPTH_MAX_SIDE)
        return DEPTH_BAD_SIZE;
    db->width = width;
    db->height = height;
    db->depth = zelk_alloc<uint32_t>(static_cast<std::size_t>(width) * height, "depth store");
    // The viewport set_projection_viewport(0, 0, width, height) sets.
    db->xscale = itofix(width / 2);
    db->yscale = itofix(height / 2);
    db->xoffset = itofix(width / 2);
    db->yoffset = itofix(height / 2);
    db->clip_vertices = allocate_clip_polygon(&db->clip_work, clip_capacity(MAX_CORNERS));
    // Every row counts as written, so that the first clear empties it all.
    db->touched = zelk_alloc<int>(static_cast<std::size_t>(height) * 2, "depth store rows");
    for (int y = 0; y < height; y++) {
        db->touched[2 * y] = 0;
        db->touched[2 * y + 1] = width;
    }
    clear_depth_buffer(db);
    return DEPTH_OK;
}

// Only the columns each row was written in since the last clear are
// emptied: a model that covers a quarter of the frame clears a quarter of
// the store. Written columns that lie at most CLEAR_GAP values apart in the
// store (from one row's last to the next row's first, through the row's
// end) are emptied by one memset across the gap, whose values are 0
// already: a frame whose rows are written nearly across (the demo's board)
// is emptied in a few long runs rather than a call a row. Measured on the
// demo's depth frame (zelk-depth-bench --depth-frame, nine alternate runs
// each way): about 1% cheaper with 64 or 256; one run for every written
// row whatever the gaps, slower.
constexpr std::size_t CLEAR_GAP = 64;

void clear_depth_buffer(depth_buffer *db)
{
    if (!db)
        return;
    if (db->depth && db->touched) {
        // Runs of rows whose written columns lie close are emptied by one
        // memset from the first row's first column to the last row's last:
        // the values between them are 0 already.
        std::size_t run_start = 0, run_end = 0;  // [start, end) of the run, in values
        for (int y = 0; y < db->height; y++) {
            int x0 = db->touched[2 * y], x1 = db->touched[2 * y + 1];
            if (x0 < x1) {
                assert(0 <= x0 && x1 <= db->width);
                const std::size_t start = static_cast<std::size_t>(y) * db->width + x0;
                const std::size_t end = static_cast<std::size_t>(y) * db->width + x1;
                if (run_end > run_start && start - run_end <= CLEAR_GAP) {
                    run_end = end;
                } else {
                    if (run_end > run_start)
                        std::memset(db->depth + run_start, 0, (run_end - run_start) * sizeof(uint32_t));
                    run_start = start;
                    run_end = end;
                }
            }
            // The empty range: the first span written sets it.
            db->touched[2 * y] = db->width;
            db->touched[2 * y + 1] = 0;
        }
        if (run_end > run_start)
            std::memset(db->depth + run_start, 0, (run_end - run_start) * sizeof(uint32_t));
    }
    db->picked_model = -1;
    db->picked_polygon = -1;
    db->polygons_drawn = 0;
}

void free_depth_buffer(depth_buffer *db)
{
    if (!db)
        return;
    std::free(db->depth);
    std::free(db->projected);
    std::free(db->touched);
    if (db->clip_vertices)
        free_clip_polygon(&db->clip_work, db->clip_vertices);
    empty_depth_buffer(db);
}

void reserve_depth_vertices(depth_buffer *db, int count)
{
    if (count <= db->vertex_capacity)
        return;
    std::free(db->projected);
    db->projected = zelk_alloc<depth_corner>(static_cast<std::size_t>(count), "projected vertices");
    db->vertex_capacity = count;
}
