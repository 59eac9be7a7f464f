// Depth buffer: the nearness store of one frame's size, its projection
// viewport, the picking fields and the working storage of the depth-buffered
// path. Reads the requested size; writes the depth_buffer record.
#include "depth_path.h"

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
    clear_depth_buffer(db);
    return DEPTH_OK;
}

void clear_depth_buffer(depth_buffer *db)
{
    if (db->depth)
        std::memset(db->depth, 0,
                    static_cast<std::size_t>(db->width) * db->height * sizeof(uint32_t));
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
