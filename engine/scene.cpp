// Depth-sorted scene: files the polygons of several models into the frame
// buffer's depth buckets by their farthest corner, then draws the buckets
// from the farthest to the nearest. Reads the models' vertices and polygons;
// writes the buckets, the models' sx, sy, cx, cy, cz and pixels via MPoly's drawing.
#include "checks.h"
#include "geometry.h"
#include "screen_edges.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "processor.h"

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

// How much of a projected model the screen clippers can leave, from the
// extents of its vertex table (every polygon's corners are in it):
// SIGHT_ALL, no polygon is told unseen (every vertex on the screen, or the
// model reaches past two edges or more, where telling each polygon costs
// filing more than it saves the drawing); SIGHT_NONE, the extents are
// emptied by the clippers' first stage, and so is every polygon;
// SIGHT_LOW_EDGE and SIGHT_HIGH_EDGE, every vertex inside three of the
// screen's edges, so a polygon is emptied exactly when every corner lies
// beyond the fourth, the one stage with work (the left or top edge, where a
// coordinate is beyond below 0, or the right or bottom one, from w or h).
constexpr int SIGHT_ALL = 0;
constexpr int SIGHT_NONE = 1;
constexpr int SIGHT_LOW_EDGE = 2;
constexpr int SIGHT_HIGH_EDGE = 3;

// A model's sight, and for the edge kinds the edge as a distance: a corner's
// word (sx or sy, by shift from the pair) turned so that its sign bit is
// set exactly beyond the edge: x or y itself at the left and top, w - 1 - x
// or h - 1 - y (the word's complement plus w or h) at the right and bottom.
// Those cannot wrap: a model that reaches past the right or the bottom alone
// has every x, or every y, at 0 or more.
struct model_sight {
    int kind;       // SIGHT_ALL, SIGHT_NONE, SIGHT_LOW_EDGE or SIGHT_HIGH_EDGE
    int8_t unseen;  // the mark of every polygon: 1 for SIGHT_NONE, else 0
    int shift;      // 0 for sx, 32 for sy, from the 64-bit pair
    uint32_t flip;  // 0 at the left and top, all ones at the right and bottom
    uint32_t bias;  // 0 at the left and top, w or h at the right and bottom
};

// The word of a corner an edge model's edge is about: sx or sy.
static inline uint32_t sight_word(const model_sight *sight, const vertex *p)
{
    static_assert(offsetof(vertex, sy) == offsetof(vertex, sx) + 4);
    uint64_t pair;
    std::memcpy(&pair, &p->sx, sizeof pair);
    return static_cast<uint32_t>(pair >> sight->shift);
}

// The distance of a corner from the edge of an edge model: its sign bit is
// set when the corner lies beyond the edge. At the left and top it is the
// word itself (flip and bias 0).
static inline uint32_t sight_distance(const model_sight *sight, const vertex *p)
{
    return (sight_word(sight, p) ^ sight->flip) + sight->bias;
}

// The sight of a model whose vertices' extents are e on a w by h screen.
static model_sight sight_of_extents(const outline_extents *e, int w, int h)
{
    const bool bottom = e->max_y >= h;
    const bool top = e->min_y < 0;
    const bool left = e->min_x < 0;
    const bool right = e->max_x >= w;
    const int edges = bottom + top + left + right;
    if (edges == 0)
        return {SIGHT_ALL, 0, 0, 0, 0};
    if (first_stage_leaves_nothing(e, w, h))
        return {SIGHT_NONE, 1, 0, 0, 0};
    if (edges > 1)
        return {SIGHT_ALL, 0, 0, 0, 0};
    if (left || top)
        return {SIGHT_LOW_EDGE, 0, left ? 0 : 32, 0, 0};
    return {SIGHT_HIGH_EDGE, 0, right ? 0 : 32, ~0u, static_cast<uint32_t>(right ? w : h)};
}

#if defined(__x86_64__)
// The extents of n >= 1 vertices' sx and sy: each vertex's last sixteen
// bytes (cy, cz, sx, sy) taken into lane-wise least and greatest words, of
// which the last two lanes are kept.
__attribute__((target("avx2"))) static outline_extents vertex_extents_avx2(const vertex *vertices, int n)
{
    static_assert(sizeof(vertex) == 32 && offsetof(vertex, sx) == 24 && offsetof(vertex, sy) == 28);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&vertices[0].cy));
    __m128i least = first;
    __m128i most = first;
    int i = 1;
    // Two vertices a step, the loop's own work shared between them.
    for (; i + 1 < n; i += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&vertices[i].cy));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&vertices[i + 1].cy));
        least = _mm_min_epi32(least, _mm_min_epi32(a, b));
        most = _mm_max_epi32(most, _mm_max_epi32(a, b));
    }
    if (i < n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&vertices[i].cy));
        least = _mm_min_epi32(least, a);
        most = _mm_max_epi32(most, a);
    }
    return {_mm_extract_epi32(least, 2), _mm_extract_epi32(most, 2), _mm_extract_epi32(least, 3),
            _mm_extract_epi32(most, 3)};
}

// vertex_extents_avx2 where the processor has AVX-512: a 64-byte load holds
// two whole vertices, whose sx and sy are words 6, 7, 14 and 15, so four
// vertices take two loads and the lanes of both halves are joined at the
// end.
__attribute__((target("avx512f"))) static outline_extents vertex_extents_avx512(const vertex *vertices, int n)
{
    const int *const words = &vertices[0].x;
    __m512i least = _mm512_set1_epi32(INT_MAX);
    __m512i most = _mm512_set1_epi32(INT_MIN);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m512i a = _mm512_loadu_si512(words + 8 * i);
        const __m512i b = _mm512_loadu_si512(words + 8 * i + 16);
        least = _mm512_min_epi32(least, _mm512_min_epi32(a, b));
        most = _mm512_max_epi32(most, _mm512_max_epi32(a, b));
    }
    // The last one to three vertices by mask, the lanes past them left out.
    if (i < n) {
        const __mmask16 left = static_cast<__mmask16>((1u << (8 * std::min(n - i, 2))) - 1);
        const __m512i a = _mm512_maskz_loadu_epi32(left, words + 8 * i);
        least = _mm512_mask_min_epi32(least, left, least, a);
        most = _mm512_mask_max_epi32(most, left, most, a);
        if (n - i == 3) {
            const __m512i b = _mm512_maskz_loadu_epi32(0x00FF, words + 8 * i + 16);
            least = _mm512_mask_min_epi32(least, 0x00FF, least, b);
            most = _mm512_mask_max_epi32(most, 0x00FF, most, b);
        }
    }
    alignas(64) int low[16];
    alignas(64) int high[16];
    _mm512_store_si512(low, least);
    _mm512_store_si512(high, most);
    return {std::min(low[6], low[14]), std::max(high[6], high[14]), std::min(low[7], low[15]),
            std::max(high[7], high[15])};
}
#endif

// The sight of a projected model with at least one vertex on a w by h screen.
static model_sight sight_of_model(const polygon_model *model, int w, int h)
{
    const vertex *const vertices = model->vertices;
#if defined(__x86_64__)
    if (transform_wide_allowed && processor_has_avx512()) {
        const outline_extents e = vertex_extents_avx512(vertices, model->num_vertices);
        return sight_of_extents(&e, w, h);
    }
    if (transform_wide_allowed && processor_has_avx2()) {
        const outline_extents e = vertex_extents_avx2(vertices, model->num_vertices);
        return sight_of_extents(&e, w, h);
    }
#endif
    outline_extents e = {INT_MAX, INT_MIN, INT_MAX, INT_MIN};
    for (int i = 0; i < model->num_vertices; i++) {
        e.min_x = std::min(e.min_x, vertices[i].sx);
        e.max_x = std::max(e.max_x, vertices[i].sx);
        e.min_y = std::min(e.min_y, vertices[i].sy);
        e.max_y = std::max(e.max_y, vertices[i].sy);
    }
    return sight_of_extents(&e, w, h);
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
//
// A ready polygon that drawing would leave without a pixel or a pick is
// marked unseen, and the drawing walk passes it by; it is filed all the
// same, so that every later probe finds what it would. How that is told
// (see model_sight) is the model's: with kind SIGHT_ALL the sight's own
// mark settles every polygon at once (SIGHT_NONE's too), and the edge
// kinds ask whether every corner lies beyond the one edge the model reaches
// past (at the left and top from the words alone). The kind is a constant
// at each call, so that each loop is compiled with its own test.
struct taken_run {
    int low, high;  // every bucket from low to high is taken; empty when low > high
};

[[gnu::always_inline]] static inline void file_polygon(frame_buffer *fb, const filing_view *v,
                                                       struct polygon *poly, int8_t state,
                                                       const model_sight *sight, int kind,
                                                       taken_run *run)
{
    int n = poly->num_corners;
    const vertex *last_corner = poly->vertex_ptrs[n - 1];
    fixed farthest = last_corner->cz;
    // What tells unseen is read with the depths.
    uint32_t beyond = 0;
    if (kind == SIGHT_LOW_EDGE)
        beyond = sight_word(sight, last_corner);
    if (kind == SIGHT_HIGH_EDGE)
        beyond = sight_distance(sight, last_corner);
    for (int k = n - 2; k >= 0; k--) {
        const vertex *p = poly->vertex_ptrs[k];
        fixed cz = p->cz;
        if (cz > farthest)
            farthest = cz;
        if (kind == SIGHT_LOW_EDGE)
            beyond &= sight_word(sight, p);
        if (kind == SIGHT_HIGH_EDGE)
            beyond &= sight_distance(sight, p);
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
    v->buckets[b].unseen = kind == SIGHT_LOW_EDGE || kind == SIGHT_HIGH_EDGE
                               ? static_cast<int8_t>(beyond >> 31)
                               : sight->unseen;
    fb->filed = 1;
    if (b < fb->lowest_used)
        fb->lowest_used = b;
    if (b > fb->highest_used)
        fb->highest_used = b;
}

// Files a projected model's polygons, last to first, each facing the camera
// (c . (b x a) > 0 at shift 14) or every one when backface_cull is 0, ready,
// told unseen as kind says (a constant at each call); with quarters, each
// polygon's normals are turned on the way.
[[gnu::always_inline]] static inline void file_ready_polygons(frame_buffer *fb, const filing_view *v,
                                                              polygon_model *model,
                                                              const quarter_turns *quarters,
                                                              const model_sight *sight, int kind,
                                                              taken_run *run)
{
    struct polygon *const polygons = model->polygons;
    const bool cull = model->backface_cull != 0;
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &polygons[i];
        if (quarters != nullptr)
            turn_polygon_normals(quarters, poly);
        if (poly->num_corners < 3)
            continue;
        int64_t d = facing_product(poly->vertex_ptrs[0], poly->vertex_ptrs[1], poly->vertex_ptrs[2], 14);
        if (d > 0 || !cull)
            file_polygon(fb, v, poly, STATE_READY, sight, kind, run);
    }
}

// Polygons filed for near clipping are never marked: they are cut before
// they are projected.
constexpr model_sight NEAR_SIGHT = {SIGHT_ALL, 0, 0, 0, 0};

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
        // The screen the clippers cut to.
        const model_sight sight = sight_of_model(model, SCREEN_W, SCREEN_H);
        const quarter_turns *turns = by_polygon ? &quarters : nullptr;
        if (sight.kind == SIGHT_LOW_EDGE)
            file_ready_polygons(fb, &view, model, turns, &sight, SIGHT_LOW_EDGE, &run);
        else if (sight.kind == SIGHT_HIGH_EDGE)
            file_ready_polygons(fb, &view, model, turns, &sight, SIGHT_HIGH_EDGE, &run);
        else
            file_ready_polygons(fb, &view, model, turns, &sight, SIGHT_ALL, &run);
        return ZELK_OK;
    }

    int8_t state = model->backface_cull != 0 ? STATE_CLIP_CULL : STATE_CLIP_BOTH;
    for (int i = model->num_polygons - 1; i >= 0; i--) {
        struct polygon *poly = &polygons[i];
        if (by_polygon)
            turn_polygon_normals(&quarters, poly);
        if (poly->num_corners >= 3)
            file_polygon(fb, &view, poly, state, &NEAR_SIGHT, SIGHT_ALL, &run);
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
    // A record given a bitmap of the caller's but never created.
    if (fb->buckets == nullptr)
        return ZELK_BAD_RECORD;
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
        // The state and the mark side by side: both 0, a ready polygon to draw.
        static_assert(offsetof(depth_bucket, unseen) == offsetof(depth_bucket, state) + 1);
        uint16_t ready_seen;
        std::memcpy(&ready_seen, &bucket->state, sizeof ready_seen);
        if (ready_seen == 0)
            dispatch_screen_polygon(bmp, bucket->poly, screen_work, 1);
        else if (bucket->state != STATE_READY)
            draw_clipped(fb, bucket->poly, bucket->state, &work);
    }
    return ZELK_OK;
}
