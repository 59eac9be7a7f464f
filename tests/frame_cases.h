// The demo's frame composed headless, as the frame loop composes it minus
// the input and the blit: cursor, board through Model, the nine models
// filed, heads-up text, the buckets drawn, the frame buffer cleared. Shared
// by the golden-frame test and the frame benchmark, so that both compose
// the very same frames: three screen sizes, the three preset cameras and two
// cameras steered into the middle of the row of models.
#ifndef ZELK_FRAME_CASES_H
#define ZELK_FRAME_CASES_H

#include <cstdint>
#include <cstdlib>

#include "demo.h"
#include "test_support.h"

constexpr int NUM_FRAME_SIZES = 3;
const int FRAME_SIZES[NUM_FRAME_SIZES][2] = {{320, 200}, {640, 480}, {1024, 768}};

// Cameras of the cases, in the order they are composed.
constexpr int CAM_F1 = 0;
constexpr int CAM_F2 = 1;
constexpr int CAM_F9 = 2;
constexpr int CAM_ALONG = 3;   // inside the row, looking along it
constexpr int CAM_ACROSS = 4;  // inside the row, looking across it
constexpr int NUM_FRAME_CAMERAS = 5;
const char *const FRAME_CAMERA_NAMES[NUM_FRAME_CAMERAS] = {"F1", "F2", "F9", "along", "across"};

// Everything one screen size needs: the demo's own state and the steered
// cameras. The pointer stands at the centre of the screen, so that the
// Gouraud fill's pick note is exercised.
struct frame_world {
    demo_state *st;
    camera along, across;
    int w, h;
};

// A camera steered low between the models: F2's settings with a position
// and a front and up of its own.
inline camera steered_camera(const camera *f2, int x, int y, int z, int xf, int zf)
{
    camera c = *f2;
    c.x = itofix(x);
    c.y = itofix(y);
    c.z = itofix(z);
    c.xfront = itofix(xf);
    c.yfront = itofix(-1);
    c.zfront = itofix(zf);
    c.xup = 0;
    c.yup = itofix(10);
    c.zup = 0;
    return c;
}

// Screen positions and visible flags start unset in a model's records and
// are written only on some paths; a known start keeps the hashes stable.
inline void reset_written_fields(polygon_model *m)
{
    for (int i = 0; i < m->num_vertices; i++) {
        m->vertices[i].sx = 0;
        m->vertices[i].sy = 0;
    }
    for (int i = 0; i < m->num_polygons; i++)
        m->polygons[i].visible = 0;
}

// Starts Allegro headless with a w by h screen, the engine and the demo's
// scene with the board's tones from seed 1.
inline void frame_world_up(frame_world *fw, int w, int h)
{
    engine_up(w, h);
    std::srand(1);
    cursor1 = cursor{};
    fw->st = new demo_state{};
    fw->w = w;
    fw->h = h;
    demo_start(fw->st, 1000);
    reset_written_fields(&board);
    for (demo_model &m : fw->st->models) {
        if (m.loaded)
            reset_written_fields(&m.model);
    }
    // Between tentacle (30, 30) and swamp (40, 40), close enough to both
    // that they reach through the near plane.
    fw->along = steered_camera(&fw->st->cam_f2, 37, 5, 37, 10, 10);
    fw->across = steered_camera(&fw->st->cam_f2, 36, 5, 26, -10, 10);
    mouse_x = w / 2;
    mouse_y = h / 2;
}

inline void frame_world_down(frame_world *fw)
{
    demo_release(fw->st);
    delete fw->st;
    fw->st = nullptr;
    mouse_x = 0;
    mouse_y = 0;
    cursor1 = cursor{};
    engine_down();
}

inline camera *frame_camera(frame_world *fw, int cam)
{
    switch (cam) {
    case CAM_F1: return &fw->st->cam_f1;
    case CAM_F2: return &fw->st->cam_f2;
    case CAM_F9: return &fw->st->cam_f9;
    case CAM_ALONG: return &fw->along;
    default: return &fw->across;
    }
}

inline void frame_choose_camera(frame_world *fw, int cam)
{
    choose_camera(&fw->st->current_camera, frame_camera(fw, cam));
}

// The steps of one frame in the frame loop's order, up to the blit.
inline void compose_frame_steps_to_render(demo_state *st)
{
    draw_cursor(&cursor1, st->cursor_colour);
    Model(st->frame.bitmap, &board);
    add_scene_models(&st->frame, st->models);
    draw_hud(st->frame.bitmap, st->current_camera, &cursor1, st->rate.fps);
    cursor_colour_step(&st->cursor_colour, &st->cursor_step);
    render_buffer(&st->frame);
}

// 64-bit FNV-1a over bytes, continued from h.
inline uint64_t fnv1a(uint64_t h, const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

constexpr uint64_t FNV_START = 0xcbf29ce484222325ull;

inline uint64_t hash_int(uint64_t h, int64_t v)
{
    return fnv1a(h, &v, sizeof v);
}

inline uint64_t hash_bitmap(const BITMAP *bmp)
{
    uint64_t h = FNV_START;
    for (int y = 0; y < bmp->h; y++)
        h = fnv1a(h, bmp->line[y], static_cast<size_t>(bmp->w));
    return h;
}

// The documented effects of a frame on one model: every vertex's camera
// space and screen position, every corner normal's turned coordinates and
// every polygon's visible flag.
inline uint64_t hash_model(uint64_t h, const polygon_model *m)
{
    for (int i = 0; i < m->num_vertices; i++) {
        const vertex *v = &m->vertices[i];
        const int64_t words[5] = {v->cx, v->cy, v->cz, v->sx, v->sy};
        h = fnv1a(h, words, sizeof words);
    }
    for (int i = 0; i < m->num_polygons; i++) {
        const struct polygon *p = &m->polygons[i];
        h = hash_int(h, p->visible);
        for (int k = 0; k < p->num_corners; k++) {
            const int64_t words[3] = {p->normals[k].cx, p->normals[k].cy, p->normals[k].cz};
            h = fnv1a(h, words, sizeof words);
        }
    }
    return h;
}

// Which polygon a bucket holds, as model number (board -1) and index.
inline uint64_t hash_bucket_poly(uint64_t h, const demo_state *st, const struct polygon *p)
{
    for (int m = 0; m < NUM_MODELS; m++) {
        const polygon_model *pm = &st->models[m].model;
        if (st->models[m].loaded && p >= pm->polygons && p < pm->polygons + pm->num_polygons)
            return hash_int(hash_int(h, m), p - pm->polygons);
    }
    return hash_int(h, -2);
}

// The records after a frame, before the clear: board and models, the filed
// buckets (index, polygon, state) and the cursor record.
inline uint64_t hash_records(const demo_state *st)
{
    uint64_t h = hash_model(FNV_START, &board);
    for (int m = 0; m < NUM_MODELS; m++) {
        if (st->models[m].loaded)
            h = hash_model(h, &st->models[m].model);
    }
    for (int b = 0; b < st->frame.num_buckets; b++) {
        const depth_bucket *bucket = &st->frame.buckets[b];
        if (bucket->poly == nullptr)
            continue;
        h = hash_int(h, b);
        h = hash_bucket_poly(h, st, bucket->poly);
        h = hash_int(h, bucket->state);
    }
    const int64_t cur[7] = {cursor1.x, cursor1.y, cursor1.saved_colour, cursor1.saved_shading,
                            cursor1.old_x, cursor1.old_y, cursor1.picked};
    return fnv1a(h, cur, sizeof cur);
}

#endif
