// Depth buffer: the nearness store of one frame's size, its projection
// viewport, the picking fields and the working storage of the depth-buffered
// path. Reads the requested size; writes the depth_buffer record.
#include "depth_path.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "geometry.h"
#include "memory.h"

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
    db->touched_x0 = 0;
    db->touched_y0 = 0;
    db->touched_x1 = width;
    db->touched_y1 = height;
    clear_depth_buffer(db);
    return DEPTH_OK;
}

// Only the box the raster wrote into since the last clear is emptied: a
// model that covers a quarter of the frame clears a quarter of the store.
void clear_depth_buffer(depth_buffer *db)
{
    int x0 = db->touched_x0, y0 = db->touched_y0, x1 = db->touched_x1, y1 = db->touched_y1;
    if (db->depth && x0 < x1 && y0 < y1) {
        assert(0 <= x0 && x1 <= db->width && 0 <= y0 && y1 <= db->height);
        if (x0 == 0 && x1 == db->width) {
            std::memset(db->depth + static_cast<std::size_t>(y0) * db->width, 0,
                        static_cast<std::size_t>(y1 - y0) * db->width * sizeof(uint32_t));
        } else {
            for (int y = y0; y < y1; y++)
                std::memset(db->depth + static_cast<std::size_t>(y) * db->width + x0, 0,
                            static_cast<std::size_t>(x1 - x0) * sizeof(uint32_t));
        }
    }
    // The empty box: any pixel written widens it from here.
    db->touched_x0 = db->width;
    db->touched_y0 = db->height;
    db->touched_x1 = 0;
    db->touched_y1 = 0;
    db->picked_model = -1;
    db->picked_polygon = -1;
    db->polygons_drawn = 0;
}

void free_depth_buffer(depth_buffer *db)
{
    std::free(db->depth);
    std::free(db->projected);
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
