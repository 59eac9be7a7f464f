// Model storage: allocates and releases the arrays that hang from a model
// record and from a working polygon. Reads the counts it is given; writes
// the array pointers and zeroes what they point at.
#include "zelk.h"

#include <cstdlib>
#include <cstring>

#include "zelk_alloc.h"

// Negative counts are treated as zero so that a bad count never reaches the
// allocator as a huge size.
static std::size_t count_of(int n)
{
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// count entries of T, every byte zero: a builder that leaves a field unset
// (the camera-space and screen positions, a polygon's visible mark, the
// colours of corners a flat face does not read) leaves it 0, not whatever
// the allocator held, and a polygon table whose corner arrays are not made
// yet holds null pointers, which free_polygon_model releases harmlessly.
template <typename T>
static T *zeroed(std::size_t count, const char *what)
{
    T *p = zelk_alloc<T>(count, what);
    std::memset(static_cast<void *>(p), 0, count * sizeof(T));
    return p;
}

static void allocate_corner_arrays(struct polygon *p, int max_corners)
{
    std::size_t n = count_of(max_corners);
    p->vertex_ptrs = zeroed<vertex *>(n, "polygon vertex pointers");
    p->corners = zeroed<corner>(n, "polygon corners");
    p->normals = zeroed<vertex>(n, "polygon normals");
}

// The released pointers are set to null, so a second release frees nothing.
static void free_corner_arrays(struct polygon *p)
{
    std::free(p->vertex_ptrs);
    std::free(p->corners);
    std::free(p->normals);
    p->vertex_ptrs = nullptr;
    p->corners = nullptr;
    p->normals = nullptr;
}

void create_polygon_tables(polygon_model *model, int num_vertices, int num_polygons)
{
    if (!model)
        return;
    model->vertices = zeroed<vertex>(count_of(num_vertices), "model vertex table");
    model->polygons = zeroed<struct polygon>(count_of(num_polygons), "model polygon table");
}

void create_polygon_model(polygon_model *model, int num_vertices, int num_polygons,
                          int max_corners)
{
    if (!model)
        return;
    create_polygon_tables(model, num_vertices, num_polygons);
    for (int i = 0; i < num_polygons; i++)
        allocate_corner_arrays(&model->polygons[i], max_corners);
}

// Leaves the tables null and the counts as they were, so that a second
// call frees nothing and drawing the released model is refused
// (ZELK_BAD_RECORD) rather than reading freed memory.
void free_polygon_model(polygon_model *model)
{
    if (!model)
        return;
    if (model->polygons) {
        for (int i = 0; i < model->num_polygons; i++)
            free_corner_arrays(&model->polygons[i]);
    }
    std::free(model->vertices);
    std::free(model->polygons);
    model->vertices = nullptr;
    model->polygons = nullptr;
}

void allocate_mpolygon(mpolygon *mp, int max_corners)
{
    if (!mp)
        return;
    allocate_corner_arrays(mp, max_corners);
}

void free_mpolygon(mpolygon *mp)
{
    if (!mp)
        return;
    free_corner_arrays(mp);
}
