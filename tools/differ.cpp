// Differential harness for the bucket path: random models, cameras, screen
// polygons and near-plane cuts drawn through the public calls alone, one
// hash line per case, so that two builds of the library (an older one and
// the current one) can be compared line by line. tools/differ.sh builds it
// twice and compares; run alone it is
//     differ KIND FIRST LAST   (KIND: model scene mpoly clip3d edge depth all)
// and prints "KIND SEED HASH" for seeds FIRST to LAST. Each hash covers the
// target bitmap with guard bytes on every side and every record field the
// calls write: vertices' cx, cy, cz, sx, sy, normals' cx, cy, cz, polygons'
// visible, cursor1.picked, the buckets' polygon (by model and index) and
// state, the clippers' output records and the edge tables. Built with
// -DDIFFER_DEPTH (against a library that has the depth-buffered path) the
// kind depth draws through draw_model_depth as well; DIFFER_PARTS=1 then
// prints each depth frame's parts to standard error and DIFFER_DUMP=FILE
// writes its pixels and nearness, and DIFFER_STATS=1 tells how many cases
// of each kind drew pixels at all.
// Only zelk.h and calls that every build of the library offers are used;
// results returned by newer builds are ignored.
#include "zelk.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Built with -DDIFFER_LANES=0 (plain forms only) or 1 (AVX2, no AVX-512)
// against a library that chooses its wide forms at run time, the harness's
// answers replace the processor's, so that the forms this processor would
// not take are compared too. Older libraries have no such choice.
#ifdef DIFFER_LANES
bool processor_has_avx2()
{
    return DIFFER_LANES >= 1;
}

bool processor_has_avx512()
{
    return false;
}
#endif

// SplitMix64: the same stream on every build and machine.
struct rng {
    uint64_t s;
};

static uint64_t next(rng *r)
{
    uint64_t z = (r->s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [lo, hi], both ends included.
static int64_t range(rng *r, int64_t lo, int64_t hi)
{
    return lo + static_cast<int64_t>(next(r) % static_cast<uint64_t>(hi - lo + 1));
}

static bool chance(rng *r, int percent)
{
    return range(r, 0, 99) < percent;
}

// FNV-1a over bytes and words.
struct hasher {
    uint64_t h;
};

static void mix_bytes(hasher *hs, const void *p, std::size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; i++) {
        hs->h ^= b[i];
        hs->h *= 0x100000001B3ull;
    }
}

static void mix(hasher *hs, int64_t v)
{
    mix_bytes(hs, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Screen and target bitmap.

static GFX_DRIVER fake_driver;
static int screen_w = 0, screen_h = 0;

// Pretends a w by h mode is set and starts the engine for it.
static void screen_up(int w, int h)
{
    if (w == screen_w && h == screen_h)
        return;
    if (screen_w)
        zelk_exit();
    fake_driver = GFX_DRIVER{};
    fake_driver.w = w;
    fake_driver.h = h;
    gfx_driver = &fake_driver;
    zelk_init();
    screen_w = w;
    screen_h = h;
}

static const int SIZES[][2] = {{1, 1}, {7, 3}, {3, 7}, {2, 2}, {16, 9}, {320, 200},
                               {641, 479}, {640, 480}, {1024, 768}, {100, 300}};
constexpr int NUM_SIZES = sizeof SIZES / sizeof SIZES[0];

static void random_screen(rng *r)
{
    int k = static_cast<int>(range(r, 0, NUM_SIZES));
    if (k == NUM_SIZES)
        screen_up(static_cast<int>(range(r, 1, 1100)), static_cast<int>(range(r, 1, 800)));
    else
        screen_up(SIZES[k][0], SIZES[k][1]);
    mouse_x = static_cast<int>(range(r, -2, screen_w + 1));
    mouse_y = static_cast<int>(range(r, -2, screen_h + 1));
    if (chance(r, 30)) {
        mouse_x = screen_w / 2;
        mouse_y = screen_h / 2;
    }
}

// A screen-sized sub-bitmap of a parent with GUARD bytes on every side; the
// parent is filled with a pattern, so any write outside shows in the hash.
constexpr int GUARD = 24;

// Pixels the case changed, for the summary that DIFFER_STATS asks for.
static long drawn_pixels = 0;
static int fill_value = 0;

struct target {
    BITMAP *parent;
    BITMAP *bmp;
};

// Mostly the screen's size with its whole clipping rectangle; now and then
// smaller or larger than the screen, or with a narrower rectangle, which
// the drawing must keep to as Allegro's own span routine does.
static target make_target(rng *r, bool screen_sized)
{
    target t;
    int w = screen_w, h = screen_h;
    if (!screen_sized && chance(r, 15)) {
        w = static_cast<int>(range(r, 1, screen_w + 20));
        h = static_cast<int>(range(r, 1, screen_h + 20));
    }
    t.parent = create_bitmap_ex(8, w + 2 * GUARD, h + 2 * GUARD);
    for (int y = 0; y < t.parent->h; y++)
        std::memset(t.parent->line[y], 0xA5, static_cast<std::size_t>(t.parent->w));
    t.bmp = create_sub_bitmap(t.parent, GUARD, GUARD, w, h);
    int fill = chance(r, 50) ? 0 : static_cast<int>(range(r, 0, 255));
    fill_value = fill;
    for (int y = 0; y < h; y++)
        std::memset(t.bmp->line[y], fill, static_cast<std::size_t>(w));
    if (chance(r, 15)) {
        int x1 = static_cast<int>(range(r, 0, w - 1)), y1 = static_cast<int>(range(r, 0, h - 1));
        set_clip_rect(t.bmp, x1, y1, static_cast<int>(range(r, x1, w - 1)),
                      static_cast<int>(range(r, y1, h - 1)));
    }
    return t;
}


static void mix_target(hasher *hs, const target *t)
{
    for (int y = 0; y < t->bmp->h; y++)
        for (int x = 0; x < t->bmp->w; x++)
            drawn_pixels += t->bmp->line[y][x] != fill_value;
    for (int y = 0; y < t->parent->h; y++)
        mix_bytes(hs, t->parent->line[y], static_cast<std::size_t>(t->parent->w));
}

static void free_target(target *t)
{
    destroy_bitmap(t->bmp);
    destroy_bitmap(t->parent);
}

// ---------------------------------------------------------------------------
// Random records.

// A coordinate scale: from a few raw units to near the fixed range.
static int64_t random_scale(rng *r)
{
    static const int64_t scales[] = {0x10, 0x1000, 0x10000, 0x40000, 0x100000,
                                     0x1000000, 0x10000000, 0x7FFF0000};
    int k = static_cast<int>(range(r, 0, 7));
    if (k >= 6 && chance(r, 70))
        k = static_cast<int>(range(r, 0, 5));
    return scales[k];
}

// A sum taken in 64 bits, held to the fixed range.
static fixed clampf(int64_t v)
{
    return static_cast<fixed>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

static fixed random_fixed(rng *r, int64_t scale)
{
    return static_cast<fixed>(range(r, -scale, scale));
}

static int random_shading(rng *r)
{
    if (chance(r, 8))
        return static_cast<int>(range(r, -3, 9));
    return static_cast<int>(range(r, 0, 3));
}

static int random_colour(rng *r, int shading)
{
    if (chance(r, 5))
        return static_cast<int>(next(r));
    if (shading == 2 || shading == 3)
        return static_cast<int>(range(r, 0, 255 * 65536 + 65535));
    return static_cast<int>(range(r, 0, 255));
}

// Fills a polygon's corners and vertex pointers; pool holds the candidate
// vertices. Convex outlines are made by the builder of the vertices.
static void random_corners(rng *r, struct polygon *p, int n, vertex *pool, int pool_size,
                           bool shared)
{
    p->num_corners = n;
    p->shading = random_shading(r);
    p->visible = static_cast<int>(range(r, -1, 1));
    int start = static_cast<int>(range(r, 0, pool_size - 1));
    for (int k = 0; k < n; k++) {
        int idx = shared ? static_cast<int>(range(r, 0, pool_size - 1)) : (start + k) % pool_size;
        p->vertex_ptrs[k] = &pool[idx];
        p->corners[k].colour = random_colour(r, p->shading);
        p->corners[k].aux[0] = static_cast<int>(next(r));
        p->corners[k].aux[1] = static_cast<int>(next(r));
        p->normals[k].x = random_fixed(r, 0x10000);
        p->normals[k].y = random_fixed(r, 0x10000);
        p->normals[k].z = random_fixed(r, 0x10000);
        p->normals[k].cx = p->normals[k].cy = p->normals[k].cz = 0x5A5A;
    }
}

// Vertices: in runs of `run` lying on a convex outline in a random plane, or
// scattered; object, camera and screen fields all set, since transform_mode
// picks which of them are read.
static void random_vertices(rng *r, vertex *v, int nv, int run, int64_t scale)
{
    bool convex = chance(r, 60);
    fixed cxo = random_fixed(r, scale), cyo = random_fixed(r, scale), czo = random_fixed(r, scale);
    fixed ux = random_fixed(r, 0x10000), uy = random_fixed(r, 0x10000), uz = random_fixed(r, 0x10000);
    fixed wx = random_fixed(r, 0x10000), wy = random_fixed(r, 0x10000), wz = random_fixed(r, 0x10000);
    int64_t radius = scale / 2 + 1;
    for (int i = 0; i < nv; i++) {
        vertex *p = &v[i];
        if (convex) {
            int k = i % run;
            fixed a = static_cast<fixed>((static_cast<int64_t>(k) << 24) / run);  // angle of 256
            if (k == 0) {
                cxo = random_fixed(r, scale);
                cyo = random_fixed(r, scale);
                czo = random_fixed(r, scale);
            }
            double c = fixtof(fixcos(a)) * static_cast<double>(radius) / 65536.0;
            double s = fixtof(fixsin(a)) * static_cast<double>(radius) / 65536.0;
            p->x = static_cast<fixed>(cxo / 2 + static_cast<int64_t>(c * ux + s * wx) / 2);
            p->y = static_cast<fixed>(cyo / 2 + static_cast<int64_t>(c * uy + s * wy) / 2);
            p->z = static_cast<fixed>(czo / 2 + static_cast<int64_t>(c * uz + s * wz) / 2);
        } else {
            p->x = random_fixed(r, scale);
            p->y = random_fixed(r, scale);
            p->z = random_fixed(r, scale);
        }
        p->cx = chance(r, 50) ? p->x : random_fixed(r, scale);
        p->cy = chance(r, 50) ? p->y : random_fixed(r, scale);
        p->cz = chance(r, 50) ? clampf(int64_t{p->z} + range(r, 0, 0x80000)) : random_fixed(r, scale);
        if (chance(r, 5))
            p->cz = NEAR_Z + static_cast<fixed>(range(r, -2, 2));
        p->sx = random_fixed(r, chance(r, 50) ? itofix(screen_w + 8) : scale);
        p->sy = random_fixed(r, chance(r, 50) ? itofix(screen_h + 8) : scale);
    }
}

static int random_mode(rng *r, const int *modes, int n)
{
    if (chance(r, 5))
        return static_cast<int>(range(r, -1, 9));
    return modes[range(r, 0, n - 1)];
}

// Any angle, or whole quarter and eighth turns (taken apart by the
// transformation), a little off them now and then.
static fixed random_angle(rng *r)
{
    if (chance(r, 40))
        return static_cast<fixed>(itofix(32) * range(r, -16, 16) + (chance(r, 10) ? range(r, -1, 1) : 0));
    return random_fixed(r, itofix(512));
}

static void random_model(rng *r, polygon_model *m)
{
    int max_corners = static_cast<int>(range(r, 3, MAX_CORNERS));
    if (chance(r, 3))
        max_corners = static_cast<int>(range(r, MAX_CORNERS + 1, MAX_CORNERS + 8));
    int np = static_cast<int>(chance(r, 50) ? range(r, 1, 12) : range(r, 1, 80));
    if (chance(r, 1)) {
        np = static_cast<int>(range(r, 9000, 11000));
        max_corners = 3;
    }
    bool shared = chance(r, 50);
    int nv = shared ? static_cast<int>(range(r, 3, 40)) : np * max_corners;
    *m = polygon_model{};
    create_polygon_model(m, nv, np, max_corners);
    m->num_vertices = nv;
    m->num_polygons = np;
    int64_t scale = chance(r, 40) ? static_cast<int64_t>(range(r, 0x8000, 0x80000)) : random_scale(r);
    random_vertices(r, m->vertices, nv, max_corners, scale);
    for (int i = 0; i < np; i++) {
        int n = static_cast<int>(range(r, 3, max_corners));
        if (!shared && chance(r, 80))
            n = max_corners;  // a whole run: the convex outline
        random_corners(r, &m->polygons[i], n, shared ? m->vertices : m->vertices + i * max_corners,
                       shared ? nv : max_corners, shared);
        if (!shared && n == max_corners) {
            for (int k = 0; k < n; k++)
                m->polygons[i].vertex_ptrs[k] = &m->vertices[i * max_corners + k];
        }
        if (chance(r, 3))
            m->polygons[i].num_corners = static_cast<int>(range(r, 0, 2));  // never drawn
    }
    static const int sorts[] = {2, 4, 8};
    static const int transforms[] = {4, 2, 0};
    m->sort_mode = random_mode(r, sorts, 3);
    m->transform_mode = random_mode(r, transforms, 3);
    if (chance(r, 60))
        m->transform_mode = 4;
    m->xrot = random_angle(r);
    m->yrot = random_angle(r);
    m->zrot = random_angle(r);
    if (chance(r, 20))
        m->xrot = m->yrot = m->zrot = 0;
    int64_t pscale = chance(r, 70) ? 0x100000 : chance(r, 50) ? 0x4000000 : scale;
    m->xpos = random_fixed(r, pscale);
    m->ypos = random_fixed(r, pscale);
    m->zpos = random_fixed(r, pscale);
    m->backface_cull = static_cast<int>(range(r, 0, 1));
}

static void mix_model(hasher *hs, const polygon_model *m)
{
    if (std::getenv("DIFFER_RECORDS")) {
        for (int i = 0; i < m->num_vertices; i++) {
            const vertex *v = &m->vertices[i];
            std::fprintf(stderr, "vertex %d: %d %d %d %d %d\n", i, v->cx, v->cy, v->cz, v->sx, v->sy);
        }
        for (int i = 0; i < m->num_polygons; i++) {
            const struct polygon *p = &m->polygons[i];
            std::fprintf(stderr, "polygon %d: visible %d\n", i, p->visible);
            for (int k = 0; k < p->num_corners; k++)
                std::fprintf(stderr, "  corner %d: normal %d %d %d colour %d\n", k, p->normals[k].cx,
                             p->normals[k].cy, p->normals[k].cz, p->corners[k].colour);
        }
    }
    for (int i = 0; i < m->num_vertices; i++) {
        const vertex *v = &m->vertices[i];
        mix(hs, v->cx);
        mix(hs, v->cy);
        mix(hs, v->cz);
        mix(hs, v->sx);
        mix(hs, v->sy);
    }
    for (int i = 0; i < m->num_polygons; i++) {
        const struct polygon *p = &m->polygons[i];
        mix(hs, p->visible);
        for (int k = 0; k < p->num_corners; k++) {
            mix(hs, p->normals[k].cx);
            mix(hs, p->normals[k].cy);
            mix(hs, p->normals[k].cz);
            mix(hs, p->corners[k].colour);
        }
    }
}

// A camera at random, or near (or inside) the model's first vertices, with
// a front towards the model or anywhere.
static void random_camera(rng *r, const polygon_model *m)
{
    camera c{};
    int64_t s = random_scale(r);
    if (chance(r, 30)) {
        // As a viewer would stand: some units back from the model, above it.
        c.x = clampf(m->xpos + range(r, -itofix(10), itofix(10)));
        c.y = clampf(m->ypos + range(r, -itofix(3), itofix(10)));
        c.z = clampf(m->zpos - range(r, itofix(2), itofix(60)));
    } else if (chance(r, 50) && m->num_vertices > 0) {
        const vertex *v = &m->vertices[range(r, 0, m->num_vertices - 1)];
        int64_t off = chance(r, 50) ? 0x30000 : 0x1000;
        c.x = clampf(int64_t{v->x} + m->xpos / 2 + range(r, -off, off));
        c.y = clampf(int64_t{v->y} + m->ypos / 2 + range(r, -off, off));
        c.z = clampf(int64_t{v->z} + m->zpos / 2 + range(r, -off, off));
    } else {
        c.x = random_fixed(r, s);
        c.y = random_fixed(r, s);
        c.z = random_fixed(r, s);
    }
    if (chance(r, 50)) {
        c.xfront = clampf(int64_t{m->xpos} - c.x / 2);
        c.yfront = clampf(int64_t{m->ypos} - c.y / 2);
        c.zfront = clampf(int64_t{m->zpos} - c.z / 2);
        if (!c.xfront && !c.yfront && !c.zfront)
            c.zfront = itofix(1);
    } else {
        c.xfront = random_fixed(r, 0x100000);
        c.yfront = random_fixed(r, 0x100000);
        c.zfront = random_fixed(r, 0x100000);
    }
    c.xup = random_fixed(r, 0x100000);
    c.yup = random_fixed(r, 0x100000);
    c.zup = random_fixed(r, 0x100000);
    if (chance(r, 50)) {
        c.xup = 0;
        c.yup = itofix(1);
        c.zup = 0;
    }
    c.fov = static_cast<fixed>(range(r, itofix(8), itofix(120)));
    c.aspect = chance(r, 50) ? itofix(1) : static_cast<fixed>(range(r, 0x4000, 0x40000));
    // Cameras Allegro's arithmetic strains at: no front, up along the
    // front, a view of almost nothing or almost everything, no aspect.
    switch (range(r, 0, 19)) {
    case 0: c.xfront = c.yfront = c.zfront = 0; break;
    case 1: c.xup = c.xfront / 2; c.yup = c.yfront / 2; c.zup = c.zfront / 2; break;
    case 2: c.fov = static_cast<fixed>(range(r, 0, 0x2000)); break;
    case 3: c.fov = static_cast<fixed>(range(r, itofix(120), itofix(256))); break;
    case 4: c.aspect = static_cast<fixed>(range(r, 0, 0x100)); break;
    default: break;
    }
    set_camera(&c);
}

// ---------------------------------------------------------------------------
// The cases.

static uint64_t case_model(rng *r)
{
    random_screen(r);
    polygon_model m;
    random_model(r, &m);
    random_camera(r, &m);
    target t = make_target(r, false);
    cursor1.picked = static_cast<int>(range(r, 0, 3));
    Model(t.bmp, &m);
    hasher hs{0xCBF29CE484222325ull};
    mix_target(&hs, &t);
    mix_model(&hs, &m);
    mix(&hs, cursor1.picked);
    free_target(&t);
    free_polygon_model(&m);
    return hs.h;
}

// A crowd: many small polygons a few units in front of a camera at the
// origin, some across the near plane, so that buckets run out, probes
// walk long runs and the room check above a cut polygon finds none.
static void crowd_model(rng *r, polygon_model *m)
{
    int np = static_cast<int>(range(r, 20, 1500));
    int corners = static_cast<int>(range(r, 3, 4));
    *m = polygon_model{};
    create_polygon_model(m, np * corners, np, corners);
    m->num_vertices = np * corners;
    m->num_polygons = np;
    fixed zlo = static_cast<fixed>(range(r, itofix(1), itofix(3)));
    fixed zhi = zlo + static_cast<fixed>(range(r, 0x1000, itofix(12)));
    for (int i = 0; i < np; i++) {
        fixed x = random_fixed(r, itofix(3)), y = random_fixed(r, itofix(2));
        fixed z = static_cast<fixed>(range(r, zlo, zhi));
        for (int k = 0; k < corners; k++) {
            vertex *v = &m->vertices[i * corners + k];
            v->x = x + random_fixed(r, 0x8000);
            v->y = y + random_fixed(r, 0x8000);
            v->z = z + random_fixed(r, chance(r, 20) ? itofix(2) : 0x800);
            v->cx = v->cy = v->cz = v->sx = v->sy = 0;
        }
        random_corners(r, &m->polygons[i], corners, &m->vertices[i * corners], corners, false);
    }
    m->sort_mode = 8;
    m->transform_mode = 4;
    m->backface_cull = static_cast<int>(range(r, 0, 1));
}

static uint64_t case_scene(rng *r)
{
    random_screen(r);
    int count = static_cast<int>(range(r, 1, 4));
    polygon_model models[4];
    bool crowd = chance(r, 30);
    for (int i = 0; i < count; i++) {
        if (crowd) {
            crowd_model(r, &models[i]);
            continue;
        }
        random_model(r, &models[i]);
        if (i > 0 && chance(r, 60)) {
            // Side by side with the first, as in a scene.
            models[i].xpos = clampf(models[0].xpos + range(r, -itofix(8), itofix(8)));
            models[i].ypos = models[0].ypos;
            models[i].zpos = clampf(models[0].zpos + range(r, -itofix(8), itofix(8)));
        }
    }
    if (crowd) {
        camera c{};
        c.zfront = itofix(1);
        c.yup = itofix(1);
        c.fov = itofix(static_cast<int>(range(r, 32, 90)));
        c.aspect = itofix(1);
        set_camera(&c);
    } else {
        random_camera(r, &models[0]);
    }
    frame_buffer fb{};
    fb.num_buckets = chance(r, 60) ? 32000 : static_cast<int>(range(r, 1, 400));
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    target t = make_target(r, true);
    BITMAP *own = fb.bitmap;
    fb.bitmap = t.bmp;
    cursor1.picked = static_cast<int>(range(r, 0, 3));
    hasher hs{0xCBF29CE484222325ull};
    int frames = static_cast<int>(chance(r, 30) ? range(r, 2, 3) : 1);
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < count; i++)
            add_model_to_scene(&fb, &models[i]);
        for (int b = 0; b < fb.num_buckets; b++) {
            const struct polygon *p = fb.buckets[b].poly;
            if (!p)
                continue;
            int which = -1, index = -1;
            for (int i = 0; i < count; i++) {
                if (p >= models[i].polygons && p < models[i].polygons + models[i].num_polygons) {
                    which = i;
                    index = static_cast<int>(p - models[i].polygons);
                }
            }
            mix(&hs, b);
            mix(&hs, which);
            mix(&hs, index);
            mix(&hs, fb.buckets[b].state);
        }
        render_buffer(&fb);
        mix_target(&hs, &t);
        for (int i = 0; i < count; i++)
            mix_model(&hs, &models[i]);
        mix(&hs, cursor1.picked);
        if (f + 1 < frames) {
            fb.bitmap = own;
            clear_frame_buffer(&fb);
            fb.bitmap = t.bmp;
            if (!crowd) {
                random_camera(r, &models[count - 1]);
                models[0].yrot += random_angle(r);
            } else {
                models[0].zpos += random_fixed(r, itofix(1));
            }
        }
    }
    fb.bitmap = own;
    free_frame_buffer(&fb);
    free_target(&t);
    for (int i = 0; i < count; i++)
        free_polygon_model(&models[i]);
    return hs.h;
}

// A screen outline: whole-pixel corners near the screen, far outside it or
// anywhere in the int range the clippers are given.
constexpr int MAX_TEST_CORNERS = MAX_CORNERS + 8;

static void random_screen_polygon(rng *r, struct polygon *p, vertex *pool)
{
    int n = static_cast<int>(range(r, 3, MAX_CORNERS));
    if (chance(r, 4))
        n = static_cast<int>(chance(r, 50) ? range(r, 0, 2) : range(r, MAX_CORNERS + 1, MAX_TEST_CORNERS));
    random_corners(r, p, n, pool, n > 0 ? n : 1, false);
    int64_t reach = chance(r, 50) ? 16 : chance(r, 50) ? 4000 : chance(r, 70) ? 40000 : 0x3FFFFFFF;
    bool convex = chance(r, 50);
    int64_t cx = range(r, -reach, screen_w + reach), cy = range(r, -reach, screen_h + reach);
    int64_t rad = range(r, 1, reach + screen_w);
    for (int k = 0; k < n; k++) {
        vertex *v = &pool[k];
        if (convex) {
            fixed a = static_cast<fixed>((static_cast<int64_t>(k) << 24) / n);
            v->sx = static_cast<int>(cx + static_cast<int64_t>(fixtof(fixcos(a)) * static_cast<double>(rad)));
            v->sy = static_cast<int>(cy + static_cast<int64_t>(fixtof(fixsin(a)) * static_cast<double>(rad)));
        } else {
            v->sx = static_cast<int>(range(r, -reach, screen_w + reach));
            v->sy = static_cast<int>(range(r, -reach, screen_h + reach));
        }
    }
}

static void fill_screen_vertices(screen_vertex *sv)
{
    for (int k = 0; k < MAX_SCREEN_VERTICES; k++)
        sv[k] = screen_vertex{0x1111 * k, -0x2222 * k, {0x3333, 0x4444}, 0x5555 + k};
}

static void mix_screen_polygon(hasher *hs, const screen_polygon *out, const screen_vertex *sv)
{
    mix(hs, out->num_vertices);
    for (int k = 0; k < out->num_vertices && k < MAX_SCREEN_VERTICES; k++)
        mix(hs, out->vertices[k] - sv);
    for (int k = 0; k < MAX_SCREEN_VERTICES; k++)
        mix_bytes(hs, &sv[k], sizeof sv[k]);
}

static uint64_t case_mpoly(rng *r)
{
    random_screen(r);
    mpolygon p{};
    allocate_mpolygon(&p, MAX_TEST_CORNERS);
    vertex pool[MAX_TEST_CORNERS];
    random_screen_polygon(r, &p, pool);
    target t = make_target(r, false);
    cursor1.picked = static_cast<int>(range(r, 0, 3));
    int id = static_cast<int>(range(r, -1, 5));
    hasher hs{0xCBF29CE484222325ull};
    int what = static_cast<int>(range(r, 0, 4));
    if (what == 0) {
        MPoly(t.bmp, &p, id);
    } else if (what >= 3) {
        // Straight into the fills, unclipped: corners on the screen, by its
        // edges or past them.
        screen_vertex sv[MAX_SCREEN_VERTICES];
        screen_polygon sp;
        sp.num_vertices = static_cast<int>(range(r, 3, MAX_SCREEN_VERTICES));
        int reach = chance(r, 60) ? 0 : chance(r, 70) ? 3 : 5000;
        for (int k = 0; k < MAX_SCREEN_VERTICES; k++) {
            sv[k].x = static_cast<int>(range(r, -reach, screen_w - 1 + reach));
            sv[k].y = static_cast<int>(range(r, -reach, screen_h - 1 + reach));
            sv[k].aux[0] = sv[k].aux[1] = 0;
            sv[k].colour = random_colour(r, what == 3 ? 0 : 2);
            sp.vertices[k] = &sv[k];
        }
        if (what == 3)
            do_filled_poly(t.bmp, &sp);
        else
            do_gouroud_poly(t.bmp, &sp, id);
    } else {
        screen_vertex sv[MAX_SCREEN_VERTICES];
        fill_screen_vertices(sv);
        screen_polygon out;
        out.num_vertices = -7;
        for (int k = 0; k < MAX_SCREEN_VERTICES; k++)
            out.vertices[k] = &sv[k];
        if (what == 1) {
            clip_filled_mpoly(&p, &out);
            mix_screen_polygon(&hs, &out, sv);
            if (out.num_vertices >= 3)
                do_filled_poly(t.bmp, &out);
        } else {
            clip_gouroud_mpoly(&p, &out);
            mix_screen_polygon(&hs, &out, sv);
            if (out.num_vertices >= 3)
                do_gouroud_poly(t.bmp, &out, id);
        }
    }
    mix_target(&hs, &t);
    mix(&hs, cursor1.picked);
    for (int k = 0; k < p.num_corners; k++) {
        mix(&hs, pool[k].sx);
        mix(&hs, pool[k].sy);
    }
    free_target(&t);
    free_mpolygon(&p);
    return hs.h;
}

static uint64_t case_clip3d(rng *r)
{
    mpolygon p{};
    allocate_mpolygon(&p, MAX_CORNERS);
    vertex pool[MAX_CORNERS];
    int n = static_cast<int>(range(r, 3, MAX_CORNERS));
    random_corners(r, &p, n, pool, n, chance(r, 30));
    int64_t scale = random_scale(r);
    for (int k = 0; k < n; k++) {
        pool[k].cx = random_fixed(r, scale);
        pool[k].cy = random_fixed(r, scale);
        int64_t zs = chance(r, 50) ? 0x40000 : scale;
        pool[k].cz = static_cast<fixed>(NEAR_Z + range(r, -zs, zs) / (chance(r, 50) ? 1 : 2));
        if (chance(r, 10))
            pool[k].cz = NEAR_Z + static_cast<fixed>(range(r, -1, 1));
        if (pool[k].cz < -0x7FFFFFFF + 1)
            pool[k].cz = -0x7FFFFFFF;
    }
    int cap = 2 * MAX_CORNERS;
    mpolygon out{};
    allocate_mpolygon(&out, cap);
    std::vector<vertex> scratch(static_cast<std::size_t>(cap));
    for (int k = 0; k < cap; k++) {
        scratch[k] = vertex{1, 2, 3, 4, 5, 6, 7, 8};
        out.vertex_ptrs[k] = &scratch[k];
        out.corners[k] = corner{0x77 + k, {0x66, 0x55}};
    }
    out.num_corners = -3;
    out.shading = -9;
    clip3dpoly(&p, &out);
    hasher hs{0xCBF29CE484222325ull};
    mix(&hs, out.num_corners);
    mix(&hs, out.shading);
    for (int k = 0; k < cap; k++) {
        mix_bytes(&hs, &scratch[k], sizeof scratch[k]);
        mix_bytes(&hs, &out.corners[k], sizeof out.corners[k]);
        mix(&hs, out.vertex_ptrs[k] - scratch.data());
    }
    free_mpolygon(&out);
    free_mpolygon(&p);
    return hs.h;
}

// Edges straight into the tables, flat and Gouraud, then the tables hashed.
static uint64_t case_edge(rng *r)
{
    random_screen(r);
    for (int y = 0; y < poly_edge_rows; y++)
        left_poly_edge[y] = right_poly_edge[y] = poly_edge{0, 0};
    int edges = static_cast<int>(range(r, 1, 4));
    for (int e = 0; e < edges; e++) {
        int reach = chance(r, 60) ? 0 : chance(r, 50) ? 40 : chance(r, 70) ? 40000 : 0x3FFFFFFF;
        int x1 = static_cast<int>(range(r, -reach, screen_w - 1 + reach));
        int y1 = static_cast<int>(range(r, -reach, screen_h - 1 + reach));
        int x2 = static_cast<int>(range(r, -reach, screen_w - 1 + reach));
        int y2 = static_cast<int>(range(r, -reach, screen_h - 1 + reach));
        if (chance(r, 50))
            DrawEdge(x1, y1, x2, y2);
        else
            DrawGEdge(x1, y1, static_cast<fixed>(range(r, 0, itofix(255))), x2, y2,
                      static_cast<fixed>(range(r, 0, itofix(255))));
    }
    hasher hs{0xCBF29CE484222325ull};
    for (int y = 0; y < poly_edge_rows; y++) {
        mix(&hs, left_poly_edge[y].x);
        mix(&hs, left_poly_edge[y].shade);
        mix(&hs, right_poly_edge[y].x);
        mix(&hs, right_poly_edge[y].shade);
    }
    return hs.h;
}

#ifdef DIFFER_DEPTH
// The depth path: one to three models drawn into a depth buffer and a
// guarded bitmap of a random size, picking at a random pixel, now and then
// over two frames with a clear between them. The hash covers the bitmap,
// every stored nearness, the pick, the count of polygons drawn and the
// models' written fields.
static uint64_t case_depth(rng *r)
{
    random_screen(r);
    int count = static_cast<int>(range(r, 1, 3));
    polygon_model models[3];
    for (int i = 0; i < count; i++) {
        random_model(r, &models[i]);
        if (i > 0 && chance(r, 60)) {
            models[i].xpos = clampf(models[0].xpos + range(r, -itofix(8), itofix(8)));
            models[i].ypos = models[0].ypos;
            models[i].zpos = clampf(models[0].zpos + range(r, -itofix(8), itofix(8)));
        }
    }
    random_camera(r, &models[0]);
    target t = make_target(r, true);
    depth_buffer db{};
    create_depth_buffer(&db, screen_w, screen_h);
    clear_depth_buffer(&db);
    db.pick_x = static_cast<int>(range(r, -2, screen_w + 1));
    db.pick_y = static_cast<int>(range(r, -2, screen_h + 1));
    if (chance(r, 40)) {
        db.pick_x = screen_w / 2;
        db.pick_y = screen_h / 2;
    }
    hasher hs{0xCBF29CE484222325ull};
    int frames = static_cast<int>(chance(r, 25) ? 2 : 1);
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < count; i++)
            draw_model_depth(t.bmp, &db, &models[i], static_cast<int>(range(r, 0, 9)));
        // Each part on its own, for DIFFER_PARTS to tell which one differs.
        const uint64_t basis = 0xCBF29CE484222325ull;
        hasher part[5] = {{basis}, {basis}, {basis}, {basis}, {basis}};
        mix_target(&part[0], &t);
        for (int k = 0; k < db.width * db.height; k++)
            mix(&part[1], db.depth[k]);
        mix(&part[2], db.picked_model);
        mix(&part[2], db.picked_polygon);
        mix(&part[3], db.polygons_drawn);
        for (int i = 0; i < count; i++)
            mix_model(&part[4], &models[i]);
        if (std::getenv("DIFFER_PARTS"))
            std::fprintf(stderr, "frame %d (%dx%d): pixels %016llx nearness %016llx pick %d %d drawn %d records %016llx\n",
                         f, screen_w, screen_h, static_cast<unsigned long long>(part[0].h),
                         static_cast<unsigned long long>(part[1].h), db.picked_model,
                         db.picked_polygon, db.polygons_drawn, static_cast<unsigned long long>(part[4].h));
        if (const char *dump = std::getenv("DIFFER_DUMP")) {
            // The frame's pixels (without guards) and nearness, raw, for a
            // closer look at one case.
            if (FILE *out = std::fopen(dump, f == 0 ? "wb" : "ab")) {
                for (int y = 0; y < t.bmp->h; y++)
                    std::fwrite(t.bmp->line[y], 1, static_cast<std::size_t>(t.bmp->w), out);
                std::fwrite(db.depth, sizeof db.depth[0], static_cast<std::size_t>(db.width) * db.height, out);
                std::fclose(out);
            }
        }
        for (const hasher &p : part)
            mix(&hs, static_cast<int64_t>(p.h));
        if (f + 1 < frames) {
            clear_depth_buffer(&db);
            random_camera(r, &models[count - 1]);
        }
    }
    free_depth_buffer(&db);
    free_target(&t);
    for (int i = 0; i < count; i++)
        free_polygon_model(&models[i]);
    return hs.h;
}
#endif

static const char *const KINDS[] = {"model", "scene", "mpoly", "clip3d", "edge", "depth"};
#ifdef DIFFER_DEPTH
constexpr int NUM_KINDS = 6;
#else
constexpr int NUM_KINDS = 5;
#endif

static uint64_t run_case(int kind, int seed)
{
    rng r{static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(kind)};
    switch (kind) {
    case 0: return case_model(&r);
    case 1: return case_scene(&r);
    case 2: return case_mpoly(&r);
    case 3: return case_clip3d(&r);
#ifdef DIFFER_DEPTH
    case 5: return case_depth(&r);
#endif
    default: return case_edge(&r);
    }
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s KIND FIRST LAST   (KIND: model scene mpoly clip3d edge depth all)\n",
                     argv[0]);
        return 2;
    }
    int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
    install_allegro(SYSTEM_NONE, &errno, atexit);
    for (int kind = 0; kind < NUM_KINDS; kind++) {
        if (std::strcmp(argv[1], "all") != 0 && std::strcmp(argv[1], KINDS[kind]) != 0)
            continue;
        long cases_drawing = 0;
        for (int seed = first; seed <= last; seed++) {
            drawn_pixels = 0;
            std::printf("%s %d %016llx\n", KINDS[kind], seed,
                        static_cast<unsigned long long>(run_case(kind, seed)));
            std::fflush(stdout);
            cases_drawing += drawn_pixels > 0;
        }
        if (std::getenv("DIFFER_STATS"))
            std::fprintf(stderr, "%s: %ld of %d cases drew pixels\n", KINDS[kind], cases_drawing,
                         last - first + 1);
    }
    return 0;
}
