// Depth-sorted scene: files the polygons of several models into the frame
// buffer's depth buckets by their farthest corner, then draws the buckets
// from the farthest to the nearest. Reads the models' vertices and polygons;
// writes the buckets, the models' sx, sy, cx, cy, cz and pixels via MPoly's drawing.
#include "checks.h"
#include "geometry.h"

#include <cstdint>

// Bucket states: what a filed polygon still needs before it is drawn.
constexpr int8_t STATE_READY = 0;       // projected and facing the camera
constexpr int8_t STATE_CLIP_CULL = 1;   // cut at the near plane, then culled
constexpr int8_t STATE_CLIP_BOTH = 2;   // cut at the near plane, both faces drawn

// The frame buffer's words filing reads but never changes, held in locals
// for a whole model: the stores of a filing (a bucket's state is a byte,
// which may alias any word) would otherwise make every polygon load them
// again.
struct filing_view {
    depth_bucket *buckets;  // fb->buckets
    bucket_probe *probes;   // fb->probes
    uint32_t generation;    // fb->generation
    int num_buckets;        // fb->num_buckets
};

// The next bucket a probe examines below the taken bucket b (b >= 2): the
// bucket its note names when the note is from this frame, else b - 1.
static int next_below(const filing_view *v, int b)
{
    const bucket_probe *note = &v->probes[b];
    return note->stamp == v->generation ? note->below : b - 1;
}

// Files one polygon by its farthest corner (start at the last corner, take a
// strictly larger cz), key = cz >> 11, 1/32 of a unit per key. The probe
// starts at bucket key - 1 and walks towards the viewer to the first free
// bucket, stopping at bucket 1 (bucket 0 only when the probe starts there);
// when all are taken the polygon replaces the one in the last bucket
// examined. A key past the array files nothing (too far away), and so does a
// key of 0 or less: that polygon lies wholly in front of the near plane and
// would be cut to nothing.
//
// Buckets are only taken during a frame, never freed, so the probe keeps
// notes: once a bucket is found, every taken bucket the probe passed notes
// that all buckets down to the found one are taken, and the next probe
// through them jumps. A run of taken buckets is so crossed in a step or two
// instead of one bucket at a time, and the bucket found is the same.
//
// The filing of one model also keeps the last run of buckets it knows to be
// taken, low to high, in run: a probe that starts inside it goes straight to
// the bucket below it, without reading the buckets and notes on the way.
struct taken_run {
    int low, high;  // every bucket from low to high is taken; empty when low > high
};

[[gnu::always_inline]] static inline void file_polygon(frame_buffer *fb, const filing_view *v,
                                                       struct polygon *poly, int8_t state, taken_run *run)
{
    int n = poly->num_corners;
    fixed farthest = poly->vertex_ptrs[n - 1]->cz;
    for (int k = n - 2; k >= 0; k--) {
        fixed cz = poly->vertex_ptrs[k]->cz;
        if (cz > farthest)
            farthest = cz;
    }
    int key = farthest >> 11;
    if (key <= 0 || key - 1 >= v->num_buckets)
        return;
    int start = key - 1;
    // From inside the known run the probe would pass every bucket down to
    // its lowest; it stops at bucket 1 at the latest.
    bool inside = start >= 2 && run->low <= start && start <= run->high;
    int from = inside ? (run->low > 2 ? run->low - 1 : 1) : start;
    int b = from;
    while (b > 1 && v->buckets[b].poly != nullptr)
        b = next_below(v, b);

    // Every bucket passed is taken, and so is b once filed: each passed
    // bucket's note now names b - 1 (or 1). The old note is read before it
    // is overwritten, so this walk passes the same buckets as the probe.
    // A probe that started from the run notes its first bucket as well.
    // The bucket found gets no note: it would name b - 1, the step a probe
    // takes from a taken bucket without one, and writing it cost a line of
    // the notes for every polygon filed.
    int below = b > 1 ? b - 1 : 1;
    for (int passed = from; passed > b;) {
        int next = next_below(v, passed);
        v->probes[passed].below = below;
        v->probes[passed].stamp = v->generation;
        passed = next;
    }
    if (inside) {
        v->probes[start].below = below;
        v->probes[start].stamp = v->generation;
    }
    // Every bucket from b to start is now taken; from inside the run, the
    // run grows down to b.
    run->low = b;
    run->high = inside ? run->high : start;
    v->buckets[b].poly = poly;
    v->buckets[b].state = state;
    fb->filed = 1;
    if (b < fb->lowest_used)
        fb->lowest_used = b;
    if (b > fb->highest_used)
        fb->highest_used = b;
}

// Transforms the model and files its polygons, last to first. A model with
// no polygons is left alone; one with no vertex beyond cz = 2.0 files
// nothing. When every vertex lies beyond, the vertices are projected to
// whole pixels once and each polygon facing the camera (c . (b x a) > 0 at
// shift 14, formed in 64 bits), or every polygon when backface_cull is 0, is
// filed ready. Otherwise every polygon is filed for near clipping, with the
// face test left to the drawing. Polygons with fewer than 3 corners are not
// filed. The model must stay unchanged until render_buffer has run, and be
// filed at most once per frame.
int add_model_to_scene(frame_buffer *fb, polygon_model *model)
{
    if (left_poly_edge == nullptr)
        return ZELK_NOT_STARTED;
    if (fb == nullptr || fb->buckets == nullptr || fb->probes == nullptr)
        return ZELK_BAD_RECORD;
    if (int refused = model_record_result(model); refused != ZELK_OK)
        return refused;
    if (model->num_polygons <= 0)
        return ZELK_OK;
    // The normals are turned in the pass that files the polygons when the
    // model's rotation is whole quarter turns, else in a pass of their own.
    int beyond = turn_model_vertices(model);
    taken_run run = {1, 0};
    quarter_turns quarters;
    bool by_polygon = beyond != 0 && quarter_turns_of(model, &quarters);
    if (!by_polygon)
        turn_model_normals(model);
    if (beyond == 0)
        return ZELK_OK;

    const filing_view view = {fb->buckets, fb->probes, fb->generation, fb->num_buckets};
    struct polygon *const polygons = model->polygons;
    if (beyond == model->num_vertices) {
        project_vertices(model);
        const bool cull = model->backface_cull != 0;
        for (int i = model->num_polygons - 1; i >= 0; i--) {
            struct polygon *poly = &polygons[i];
            if (by_polygon)
                turn_polygon_normals(&quarters, poly);
            if (poly->num_corners < 3)
                continue;
            int64_t d = facing_product(poly->vertex_ptrs[0], poly->vertex_ptrs[1], poly->vertex_ptrs[2], 14);
            if (d > 0 || !cull)
                file_polygon(fb, &view, poly, STATE_READY, &run);
        }
        return ZELK_OK;
    }

    int8_t state = model->backface_cull != 0 ? STATE_CLIP_CULL : STATE_CLIP_BOTH;
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &polygons[i];
        if (by_polygon)
            turn_polygon_normals(&quarters, poly);
        if (poly->num_corners >= 3)
            file_polygon(fb, &view, poly, state, &run);
    }
    return ZELK_OK;
}

// Whether a bucket above k2 is free: k2 is the clipped polygon's nearest
// plus farthest cz, each >> 14, compared with bucket indices as it stands.
// Only a free bucket from k2 + 1 to the end lets the polygon be drawn.
static bool room_above(const frame_buffer *fb, const mpolygon *work)
{
    fixed nearest = work->vertex_ptrs[0]->cz;
    fixed farthest = nearest;
    for (int k = 1; k < work->num_corners; k++) {
        fixed cz = work->vertex_ptrs[k]->cz;
        if (cz < nearest)
            nearest = cz;
        if (cz > farthest)
            farthest = cz;
    }
    int k2 = (nearest >> 14) + (farthest >> 14);
    int from = k2 + 1 > 0 ? k2 + 1 : 0;
    if (from >= fb->num_buckets)
        return false;
    // Buckets outside the range in use are free.
    if (from < fb->lowest_used || fb->highest_used < fb->num_buckets - 1)
        return true;
    for (int b = from; b < fb->num_buckets; b++) {
        if (fb->buckets[b].poly == nullptr)
            return true;
    }
    return false;
}

// A polygon filed for near clipping: cut into the working storage, culled
// with the opposite sign (the cut reverses the winding) unless both faces
// are drawn, projected, and drawn with pick id 0 when the room check finds a
// free bucket above it.
// Kept out of line, so that the walk that calls it stays small.
[[gnu::noinline]] static void draw_clipped(frame_buffer *fb, struct polygon *poly, int8_t state, clip_work *work)
{
    open_clip_work(work, poly->num_corners);
    if (cut_and_project(poly, work, state == STATE_CLIP_BOTH) && room_above(fb, &work->poly))
        draw_screen_polygon(fb->bitmap, &work->poly, 0);
    close_clip_work(work);
}

// Draws every filed polygon from the last bucket down to bucket 0: ready
// ones with pick id 1, the others through the near clipper with pick id 0.
// The buckets stay filled; clear_frame_buffer empties them.
int render_buffer(frame_buffer *fb)
{
    if (fb == nullptr)
        return ZELK_BAD_RECORD;
    if (int refused = drawing_target_result(fb->bitmap); refused != ZELK_OK)
        return refused;
    // Only the buckets in use can hold a polygon.
    int first = fb->lowest_used > 0 ? fb->lowest_used : 0;
    int last = fb->highest_used < fb->num_buckets ? fb->highest_used : fb->num_buckets - 1;
    // One working polygon on the stack for every near-clipped polygon.
    clip_work work;
    begin_clip_work(&work);
    // Drawing changes no bucket: the array is read through a local, and a
    // free bucket costs one test.
    depth_bucket *const buckets = fb->buckets;
    BITMAP *const bmp = fb->bitmap;
    screen_polygon *const screen_work = working_screen_polygon();
    for (int b = last; b >= first; b--) {
        const depth_bucket *bucket = &buckets[b];
        if (bucket->poly == nullptr)
            continue;
        if (bucket->state == STATE_READY)
            dispatch_screen_polygon(bmp, bucket->poly, screen_work, 1);
        else
            draw_clipped(fb, bucket->poly, bucket->state, &work);
    }
    return ZELK_OK;
}
