// Shared pieces of the fuzz targets: Allegro started without a window, a
// file that holds the fuzzer's bytes for the readers, a reader of the bytes
// as numbers, and an 8-bit bitmap with guard bytes on every side.
#ifndef ZELK_FUZZ_SUPPORT_H
#define ZELK_FUZZ_SUPPORT_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "zelk.h"

// Starts Allegro once, with no system driver.
inline void fuzz_start_allegro()
{
    static bool started = false;
    if (!started) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        started = true;
    }
}

// A memory file holding data and the path that opens it: the readers take a
// path, and a memory file is a regular file that never touches the disk.
inline const char *fuzz_file_of(const uint8_t *data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("zelk-fuzz", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("writing the fuzz file");
        std::abort();
    }
    return path;
}

// The fuzzer's bytes read as numbers from the front; past the end every
// number is 0, so any input decodes to something.
struct fuzz_bytes {
    const uint8_t *data;  // the input
    size_t size;          // bytes in data
    size_t at;            // next byte to read
};

inline uint32_t take_bytes(fuzz_bytes *b, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; k++) {
        uint32_t byte = b->at < b->size ? b->data[b->at++] : 0;
        v |= byte << (8 * k);
    }
    return v;
}

inline int take_byte(fuzz_bytes *b)
{
    return static_cast<int>(take_bytes(b, 1));
}

inline int32_t take_word(fuzz_bytes *b)
{
    return static_cast<int32_t>(take_bytes(b, 4));
}

// A fixed value of any kind: any 32-bit word, or a whole number of units
// from -128 to 127 plus a fraction, or a small one near 0 (most drawings
// need values inside the view, and the edges of the view are where the
// faults hide).
inline fixed take_fixed(fuzz_bytes *b)
{
    switch (take_byte(b) % 4) {
    case 0:
        return take_word(b);
    case 1:
        return static_cast<fixed>(static_cast<int8_t>(take_byte(b))) * 65536 +
               static_cast<fixed>(take_bytes(b, 2));
    case 2:
        return static_cast<fixed>(static_cast<int16_t>(take_bytes(b, 2))) * 16;
    default:
        return itofix(static_cast<int8_t>(take_byte(b)) / 4);
    }
}

// An 8-bit w by h bitmap carved out of a larger one, with GUARD_PIXELS
// rows and columns of GUARD_COLOUR on every side, so that a write outside
// the drawing bitmap changes a guard byte (ASan sees writes outside the
// larger one).
constexpr int GUARD_PIXELS = 16;
constexpr int GUARD_COLOUR = 0xA5;

struct guarded_bitmap {
    BITMAP *outer;  // (w + 2 GUARD_PIXELS) by (h + 2 GUARD_PIXELS)
    BITMAP *inner;  // the w by h sub-bitmap drawn into
};

inline void create_guarded_bitmap(guarded_bitmap *g, int w, int h)
{
    g->outer = create_bitmap_ex(8, w + 2 * GUARD_PIXELS, h + 2 * GUARD_PIXELS);
    g->inner = g->outer ? create_sub_bitmap(g->outer, GUARD_PIXELS, GUARD_PIXELS, w, h) : nullptr;
    if (!g->inner) {
        std::fprintf(stderr, "cannot create a %dx%d guarded bitmap\n", w, h);
        std::abort();
    }
    clear_to_color(g->outer, GUARD_COLOUR);
    clear_to_color(g->inner, 0);
}

inline void destroy_guarded_bitmap(guarded_bitmap *g)
{
    destroy_bitmap(g->inner);
    destroy_bitmap(g->outer);
}

// True when the n bytes at p all hold GUARD_COLOUR.
inline bool guard_intact(const unsigned char *p, int n)
{
    static unsigned char guard[4096];
    if (guard[0] != GUARD_COLOUR)
        std::memset(guard, GUARD_COLOUR, sizeof guard);
    for (; n > 0; n -= static_cast<int>(sizeof guard), p += sizeof guard)
        if (std::memcmp(p, guard, std::min<size_t>(n, sizeof guard)) != 0)
            return false;
    return true;
}

// Aborts, naming the stage, when a guard byte has changed. Whole rows above
// and below the drawing bitmap, and GUARD_PIXELS bytes left and right of
// each of its rows.
inline void check_guards(const guarded_bitmap *g, const char *stage)
{
    const BITMAP *o = g->outer;
    for (int y = 0; y < o->h; y++) {
        bool guard_row = y < GUARD_PIXELS || y >= o->h - GUARD_PIXELS;
        bool intact = guard_row ? guard_intact(o->line[y], o->w)
                                : guard_intact(o->line[y], GUARD_PIXELS) &&
                                      guard_intact(o->line[y] + o->w - GUARD_PIXELS, GUARD_PIXELS);
        if (!intact) {
            std::fprintf(stderr, "%s wrote outside the %dx%d bitmap, row %d\n", stage,
                         g->inner->w, g->inner->h, y - GUARD_PIXELS);
            std::abort();
        }
    }
}

// Pretends that a w by h screen mode is set, for the code that reads
// SCREEN_W and SCREEN_H, and starts the engine for it.
inline void fuzz_screen(int w, int h)
{
    static GFX_DRIVER driver;
    driver = GFX_DRIVER{};
    driver.w = w;
    driver.h = h;
    gfx_driver = &driver;
    zelk_init();
}

// Whatever a loaded model holds, it keeps the limits the renderer relies on.
inline void check_loaded_model(const polygon_model *m)
{
    bool ok = m->num_vertices >= 1 && m->num_polygons >= 1;
    for (int i = 0; ok && i < m->num_polygons; i++) {
        const struct polygon *p = &m->polygons[i];
        ok = p->num_corners >= 3 && p->num_corners <= MAX_CORNERS;
        for (int j = 0; ok && j < p->num_corners; j++)
            ok = p->vertex_ptrs[j] >= m->vertices &&
                 p->vertex_ptrs[j] < m->vertices + m->num_vertices;
    }
    if (!ok) {
        std::fprintf(stderr, "a loaded model breaks the renderer's limits\n");
        std::abort();
    }
}

// One reader's run on any bytes as a file (the .mdl reader, or the legacy
// .dat reader when legacy is non-zero): a refusal must leave the caller's
// record untouched; a model read must be within the renderer's limits, and a
// small one is drawn once into a guarded bitmap.
inline int fuzz_reader(const uint8_t *data, size_t size, int legacy)
{
    polygon_model m;
    std::memset(&m, 0xA5, sizeof m);
    polygon_model before = m;
    const char *path = fuzz_file_of(data, size);
    int result = legacy ? load_legacy_model(&m, path) : load_model(&m, path);
    if (result != LOAD_OK) {
        if (result != LOAD_MALFORMED || std::memcmp(&m, &before, sizeof m) != 0)
            std::abort();
        return 0;
    }
    check_loaded_model(&m);
    if (m.num_polygons > 64) {
        free_polygon_model(&m);
        return 0;
    }
    guarded_bitmap g;
    create_guarded_bitmap(&g, 64, 48);
    camera cam{};
    cam.y = itofix(4);
    cam.z = itofix(-12);
    cam.zfront = itofix(1);
    cam.yup = itofix(1);
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    set_camera(&cam);
    Model(g.inner, &m);
    check_guards(&g, "Model");
    destroy_guarded_bitmap(&g);
    free_polygon_model(&m);
    return 0;
}

#endif
