// What the drawing calls do with inputs they cannot draw into: a bitmap that
// is not 8-bit, a screen or video bitmap, a null bitmap, or an engine that was
// not started. Each is refused with its result, leaving bitmap, model and
// buckets as they were; the 8-bit memory bitmap (and a sub-bitmap of one) is
// drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "test_support.h"

namespace {

// A cube seen from the default camera: in front of it, wholly beyond the
// near plane, culled, in table order.
void make_cube(polygon_model *m)
{
    std::memset(m, 0, sizeof *m);
    m->zpos = itofix(10);
    m->yrot = itofix(20);
    m->xrot = itofix(10);
    m->backface_cull = 1;
    create_cube(m, itofix(4), itofix(4), itofix(4), 0, 0, 0);
}

// Every byte of every row (w times the bytes per pixel), for comparison.
std::vector<unsigned char> bytes_of(BITMAP *b)
{
    int row = b->w * ((bitmap_color_depth(b) + 7) / 8);
    std::vector<unsigned char> out;
    for (int y = 0; y < b->h; y++)
        out.insert(out.end(), b->line[y], b->line[y] + row);
    return out;
}

int lit_bytes(BITMAP *b)
{
    int n = 0;
    for (unsigned char c : bytes_of(b))
        n += c != 0;
    return n;
}

// A memory bitmap of the given depth, filled with a pattern the fills never
// write (so that any write shows).
BITMAP *patterned(int depth, int w, int h)
{
    BITMAP *b = create_bitmap_ex(depth, w, h);
    int row = w * ((depth + 7) / 8);
    for (int y = 0; y < h; y++)
        std::memset(b->line[y], 0xA5, static_cast<size_t>(row));
    return b;
}

// One flat polygon already in whole pixels, for MPoly and the fills.
struct pixel_triangle {
    vertex v[3];
    vertex *ptrs[3];
    corner c[3];
    struct polygon poly;
};

void make_triangle(pixel_triangle *t, int shading)
{
    std::memset(t, 0, sizeof *t);
    const int xy[3][2] = {{2, 2}, {60, 8}, {20, 50}};
    for (int i = 0; i < 3; i++) {
        t->v[i].sx = xy[i][0];
        t->v[i].sy = xy[i][1];
        t->ptrs[i] = &t->v[i];
        t->c[i].colour = shading >= SHADING_GOURAUD ? itofix(7) : 7;
    }
    t->poly.num_corners = 3;
    t->poly.vertex_ptrs = t->ptrs;
    t->poly.corners = t->c;
    t->poly.shading = shading;
}

TEST(Misuse, BitmapsTheFillsCannotWriteAreRefusedByEveryDrawingCall)
{
    start_allegro_headless();
    fake_screen(64, 64);
    zelk_init();

    struct bitmap_case {
        const char *name;
        int depth;
        bool video;  // marked as a video bitmap, as the screen's rows are
        int expected;
    };
    const bitmap_case cases[] = {
        {"8-bit memory", 8, false, ZELK_OK},
        {"15-bit", 15, false, ZELK_NOT_8_BIT},
        {"16-bit", 16, false, ZELK_NOT_8_BIT},
        {"24-bit", 24, false, ZELK_NOT_8_BIT},
        {"32-bit", 32, false, ZELK_NOT_8_BIT},
        {"8-bit video", 8, true, ZELK_NOT_MEMORY_BITMAP},
    };
    for (const bitmap_case &c : cases) {
        SCOPED_TRACE(c.name);
        BITMAP *b = patterned(c.depth, 64, 64);
        if (c.video)
            b->id |= BMP_ID_VIDEO;
        std::vector<unsigned char> before = bytes_of(b);
        EXPECT_EQ(zelk_check_bitmap(b), c.expected);

        polygon_model cube;
        make_cube(&cube);
        vertex first = cube.vertices[0];
        EXPECT_EQ(Model(b, &cube), c.expected);
        if (c.expected != ZELK_OK) {
            // Not even transformed: the model is as it was.
            EXPECT_EQ(std::memcmp(&first, &cube.vertices[0], sizeof first), 0);
        }

        for (int shading : {SHADING_FLAT, SHADING_GOURAUD}) {
            pixel_triangle t;
            make_triangle(&t, shading);
            cursor1.picked = 0;
            EXPECT_EQ(MPoly(b, &t.poly, 4), c.expected);

            screen_vertex sv[3];
            screen_polygon sp;
            sp.num_vertices = 3;
            for (int i = 0; i < 3; i++) {
                sv[i] = screen_vertex{t.v[i].sx, t.v[i].sy, {0, 0}, t.c[i].colour};
                sp.vertices[i] = &sv[i];
            }
            if (shading == SHADING_FLAT)
                do_filled_poly(b, &sp);
            else
                do_gouroud_poly(b, &sp, 4);
        }
        if (c.expected == ZELK_OK)
            EXPECT_NE(bytes_of(b), before);
        else
            EXPECT_EQ(bytes_of(b), before);
        free_polygon_model(&cube);
        b->id &= ~BMP_ID_VIDEO;
        destroy_bitmap(b);
    }
    EXPECT_EQ(Model(nullptr, nullptr), ZELK_NO_BITMAP);
    EXPECT_EQ(MPoly(nullptr, nullptr, 0), ZELK_NO_BITMAP);
    zelk_exit();
    fake_screen(0, 0);
}

TEST(Misuse, ASubBitmapOfAMemoryBitmapIsDrawnAtItsPlace)
{
    engine_up(64, 64);
    BITMAP *whole = create_bitmap_ex(8, 96, 96);
    clear_to_color(whole, 0);
    BITMAP *part = create_sub_bitmap(whole, 32, 32, 64, 64);
    pixel_triangle t;
    make_triangle(&t, SHADING_FLAT);
    EXPECT_EQ(MPoly(part, &t.poly, 0), ZELK_OK);
    // Vertex (2, 2) of the part is pixel (34, 34) of the whole; nothing lands
    // in the whole's first 32 rows.
    EXPECT_EQ(getpixel(whole, 35, 35), 7);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 96; x++)
            ASSERT_EQ(getpixel(whole, x, y), 0) << x << "," << y;
    destroy_bitmap(part);
    destroy_bitmap(whole);
    engine_down();
}

TEST(Misuse, AnEngineNotStartedDrawsAndFilesNothing)
{
    start_allegro_headless();
    fake_screen(64, 64);
    // Before zelk_init, and again after zelk_exit.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "before zelk_init" : "after zelk_exit");
        BITMAP *b = patterned(8, 64, 64);
        std::vector<unsigned char> before = bytes_of(b);
        EXPECT_EQ(zelk_check_bitmap(b), ZELK_NOT_STARTED);

        polygon_model cube;
        make_cube(&cube);
        vertex first = cube.vertices[0];
        EXPECT_EQ(Model(b, &cube), ZELK_NOT_STARTED);
        pixel_triangle t;
        make_triangle(&t, SHADING_GOURAUD);
        EXPECT_EQ(MPoly(b, &t.poly, 0), ZELK_NOT_STARTED);

        frame_buffer fb;
        fb.num_buckets = 64;
        create_frame_buffer(&fb);
        clear_frame_buffer(&fb);
        EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_NOT_STARTED);
        for (int i = 0; i < fb.num_buckets; i++)
            ASSERT_EQ(fb.buckets[i].poly, nullptr);
        EXPECT_EQ(render_buffer(&fb), ZELK_NOT_STARTED);
        EXPECT_EQ(lit_bytes(fb.bitmap), 0);
        EXPECT_EQ(std::memcmp(&first, &cube.vertices[0], sizeof first), 0);
        EXPECT_EQ(bytes_of(b), before);

        free_frame_buffer(&fb);
        free_polygon_model(&cube);
        destroy_bitmap(b);
        if (round == 0) {
            zelk_init();
            zelk_exit();
        }
    }
    fake_screen(0, 0);
}

TEST(Misuse, TheFrameBufferIs8BitAndDrawnWhateverTheColourDepth)
{
    engine_up(64, 64);
    set_color_depth(32);
    frame_buffer fb;
    fb.num_buckets = 2000;
    create_frame_buffer(&fb);
    set_color_depth(8);
    EXPECT_EQ(bitmap_color_depth(fb.bitmap), 8);
    clear_frame_buffer(&fb);

    polygon_model cube;
    make_cube(&cube);
    EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_OK);
    EXPECT_EQ(render_buffer(&fb), ZELK_OK);
    EXPECT_GT(lit_bytes(fb.bitmap), 100);

    // A frame bitmap swapped for one the fills cannot write is refused and
    // the filed polygons stay for the next render.
    BITMAP *own = fb.bitmap;
    fb.bitmap = patterned(16, 64, 64);
    std::vector<unsigned char> before = bytes_of(fb.bitmap);
    EXPECT_EQ(render_buffer(&fb), ZELK_NOT_8_BIT);
    EXPECT_EQ(bytes_of(fb.bitmap), before);
    destroy_bitmap(fb.bitmap);
    fb.bitmap = own;
    clear_to_color(own, 0);
    EXPECT_EQ(render_buffer(&fb), ZELK_OK);
    EXPECT_GT(lit_bytes(own), 100);

    free_polygon_model(&cube);
    free_frame_buffer(&fb);
    engine_down();
}

TEST(Misuse, EveryResultHasItsOwnSentence)
{
    std::set<std::string> seen;
    for (int r : {ZELK_OK, ZELK_NOT_STARTED, ZELK_NO_BITMAP, ZELK_NOT_8_BIT, ZELK_NOT_MEMORY_BITMAP,
                  ZELK_BAD_RECORD}) {
        std::string text = zelk_result_text(r);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, "unknown result") << r;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_STREQ(zelk_result_text(-1), "unknown result");
    EXPECT_STREQ(zelk_result_text(6), "unknown result");
}

// Releasing a record twice, clearing a frame buffer that was never created
// or is freed, and drawing a freed model touch no freed memory (the
// sanitizer build holds these to that); a freed frame buffer can be created
// again and draws as a new one.
TEST(Misuse, ReleasingTwiceAndClearingBeforeCreatingAreHarmless)
{
    engine_up(64, 64);
    BITMAP *b = patterned(8, 64, 64);
    std::vector<unsigned char> before = bytes_of(b);

    polygon_model cube;
    make_cube(&cube);
    free_polygon_model(&cube);
    EXPECT_EQ(cube.vertices, nullptr);
    EXPECT_EQ(cube.polygons, nullptr);
    EXPECT_EQ(cube.num_vertices, 8);
    EXPECT_EQ(cube.num_polygons, 6);
    free_polygon_model(&cube);
    EXPECT_EQ(Model(b, &cube), ZELK_BAD_RECORD);
    // Its counts promise tables it no longer has: the calls that transform
    // or fill it in leave it alone.
    Process_model(&cube);
    create_normals(&cube);
    EXPECT_EQ(bytes_of(b), before);

    mpolygon work;
    allocate_mpolygon(&work, 8);
    free_mpolygon(&work);
    EXPECT_EQ(work.vertex_ptrs, nullptr);
    EXPECT_EQ(work.corners, nullptr);
    EXPECT_EQ(work.normals, nullptr);
    free_mpolygon(&work);

    frame_buffer never{};
    clear_frame_buffer(&never);
    make_cube(&cube);
    EXPECT_EQ(add_model_to_scene(&never, &cube), ZELK_BAD_RECORD);
    EXPECT_EQ(render_buffer(&never), ZELK_NO_BITMAP);
    // The same with its bucket count set, as before creating it, and a
    // bitmap of the caller's: the clear clears only that bitmap and the
    // render is refused (before, both went through the missing buckets).
    never.num_buckets = 500;
    never.bitmap = b;
    clear_frame_buffer(&never);
    EXPECT_EQ(lit_bytes(b), 0);
    for (int y = 0; y < b->h; y++)
        std::memset(b->line[y], 0xA5, static_cast<size_t>(b->w));
    EXPECT_EQ(render_buffer(&never), ZELK_BAD_RECORD);
    EXPECT_EQ(bytes_of(b), before);
    never.bitmap = nullptr;

    frame_buffer fb;
    fb.num_buckets = 500;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    free_frame_buffer(&fb);
    EXPECT_EQ(fb.bitmap, nullptr);
    EXPECT_EQ(fb.num_buckets, 500);
    free_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_BAD_RECORD);
    EXPECT_EQ(render_buffer(&fb), ZELK_NO_BITMAP);

    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_OK);
    EXPECT_EQ(render_buffer(&fb), ZELK_OK);
    EXPECT_GT(lit_bytes(fb.bitmap), 100);
    const int drawn = lit_bytes(fb.bitmap);
    free_frame_buffer(&fb);

    // Filing and drawing before the first clear: creation leaves every
    // bucket free, so the walk finds the cube alone (before, it read
    // whatever the allocation held). The bitmap is cleared by hand.
    create_frame_buffer(&fb);
    clear_bitmap(fb.bitmap);
    EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_OK);
    EXPECT_EQ(render_buffer(&fb), ZELK_OK);
    EXPECT_EQ(lit_bytes(fb.bitmap), drawn);
    free_frame_buffer(&fb);
    free_polygon_model(&cube);
    destroy_bitmap(b);
    engine_down();
}

// A null model or frame buffer, or a model whose counts promise a table it
// does not have or are negative, is refused with ZELK_BAD_RECORD (after any
// reason the bitmap gives), with nothing drawn, filed or changed (a negative
// vertex count had Model cut and draw polygons from vertices it never
// transformed; a negative polygon count was drawn as no polygons). Null records given
// to the calls that return nothing are left alone (each crashed before).
TEST(Misuse, NullAndHalfMadeRecordsAreRefused)
{
    engine_up(64, 64);
    BITMAP *b = patterned(8, 64, 64);
    std::vector<unsigned char> before = bytes_of(b);
    frame_buffer fb;
    fb.num_buckets = 500;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);

    constexpr int CUBE = INT_MIN;  // the count the cube has
    struct record_case {
        const char *name;
        bool null_model;
        int num_vertices;  // CUBE: the cube's
        bool no_vertices;
        int num_polygons;  // CUBE: the cube's
        bool no_polygons;
    };
    const record_case cases[] = {
        {"null model", true, CUBE, false, CUBE, false},
        {"polygon count without a polygon table", false, CUBE, false, 6, true},
        {"vertex count without a vertex table", false, 8, true, CUBE, false},
        {"both tables missing", false, 8, true, 6, true},
        {"negative vertex count", false, -8, false, CUBE, false},
        {"negative polygon count", false, CUBE, false, -6, false},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.name);
        polygon_model cube;
        make_cube(&cube);
        polygon_model bad = cube;
        if (c.num_vertices != CUBE)
            bad.num_vertices = c.num_vertices;
        if (c.num_polygons != CUBE)
            bad.num_polygons = c.num_polygons;
        if (c.no_vertices)
            bad.vertices = nullptr;
        if (c.no_polygons)
            bad.polygons = nullptr;
        polygon_model *given = c.null_model ? nullptr : &bad;
        EXPECT_EQ(Model(b, given), ZELK_BAD_RECORD);
        EXPECT_EQ(Model(nullptr, given), ZELK_NO_BITMAP);
        EXPECT_EQ(add_model_to_scene(&fb, given), ZELK_BAD_RECORD);
        EXPECT_EQ(fb.filed, 0);
        free_polygon_model(&cube);
    }
    EXPECT_EQ(bytes_of(b), before);

    polygon_model cube;
    make_cube(&cube);
    EXPECT_EQ(add_model_to_scene(nullptr, &cube), ZELK_BAD_RECORD);
    EXPECT_EQ(render_buffer(nullptr), ZELK_BAD_RECORD);
    // MPoly: a null polygon, or corners without their arrays.
    struct polygon face = cube.polygons[0];
    EXPECT_EQ(MPoly(b, nullptr, 0), ZELK_BAD_RECORD);
    face.vertex_ptrs = nullptr;
    EXPECT_EQ(MPoly(b, &face, 0), ZELK_BAD_RECORD);
    face = cube.polygons[0];
    face.corners = nullptr;
    EXPECT_EQ(MPoly(b, &face, 0), ZELK_BAD_RECORD);
    EXPECT_EQ(bytes_of(b), before);
    EXPECT_EQ(render_buffer(&fb), ZELK_OK);

    // The screen clippers: the same polygons, and an output made with = {}
    // (no vertex records) or with one record missing, give no outline and
    // write through no pointer.
    Process_model(&cube);
    screen_vertex records[MAX_SCREEN_VERTICES];
    screen_polygon ready{};
    for (int i = 0; i < MAX_SCREEN_VERTICES; i++)
        ready.vertices[i] = &records[i];
    screen_polygon blank{};
    screen_polygon one_missing = ready;
    one_missing.vertices[MAX_SCREEN_VERTICES - 1] = nullptr;
    struct polygon no_pointers = cube.polygons[0];
    no_pointers.vertex_ptrs = nullptr;
    struct polygon no_corners = cube.polygons[0];
    no_corners.corners = nullptr;
    const struct {
        struct polygon *poly;
        screen_polygon *out;
        const char *what;
    } clips[] = {
        {nullptr, &ready, "a null polygon"},
        {&no_pointers, &ready, "corners without vertex pointers"},
        {&no_corners, &ready, "vertex pointers without corners"},
        {&cube.polygons[0], &blank, "an output made with = {}"},
        {&cube.polygons[0], &one_missing, "an output missing its last record"},
    };
    for (const auto &c : clips) {
        c.out->num_vertices = 7;
        clip_filled_mpoly(c.poly, c.out);
        EXPECT_EQ(c.out->num_vertices, 0) << "flat, " << c.what;
        c.out->num_vertices = 7;
        clip_gouroud_mpoly(c.poly, c.out);
        EXPECT_EQ(c.out->num_vertices, 0) << "Gouraud, " << c.what;
    }
    clip_filled_mpoly(&cube.polygons[0], nullptr);
    clip_gouroud_mpoly(&cube.polygons[0], nullptr);
    EXPECT_EQ(lit_bytes(fb.bitmap), 0);

    // The fills: a null outline, or one whose count names records it lacks,
    // draws and picks nothing.
    for (int i = 0; i < MAX_SCREEN_VERTICES; i++)
        records[i] = screen_vertex{};
    const struct {
        screen_polygon *poly;
        int n;
        const char *what;
    } outlines[] = {
        {nullptr, 0, "a null outline"},
        {&blank, 3, "an outline made with = {}"},
        {&one_missing, MAX_SCREEN_VERTICES, "an outline missing its last record"},
    };
    cursor1.picked = 0;
    for (const auto &o : outlines) {
        if (o.poly)
            o.poly->num_vertices = o.n;
        do_filled_poly(fb.bitmap, o.poly);
        do_gouroud_poly(fb.bitmap, o.poly, 5);
        EXPECT_EQ(lit_bytes(fb.bitmap), 0) << o.what;
        EXPECT_EQ(cursor1.picked, 0) << o.what;
    }

    // The near-plane cut: the same polygons, and an output made with = {}
    // or released, leave nothing to draw and write through no pointer.
    mpolygon near_cut{};
    allocate_mpolygon(&near_cut, 8);
    vertex scratch[8] = {};
    for (int k = 0; k < 8; k++)
        near_cut.vertex_ptrs[k] = &scratch[k];
    mpolygon blank_cut{};
    mpolygon released{};
    allocate_mpolygon(&released, 8);
    free_mpolygon(&released);
    const struct {
        struct polygon *poly;
        mpolygon *out;
        const char *what;
    } cuts[] = {
        {nullptr, &near_cut, "a null polygon"},
        {&no_pointers, &near_cut, "corners without vertex pointers"},
        {&no_corners, &near_cut, "vertex pointers without corners"},
        {&cube.polygons[0], &blank_cut, "an output made with = {}"},
        {&cube.polygons[0], &released, "a released output"},
    };
    for (const auto &c : cuts) {
        c.out->num_corners = 7;
        clip3dpoly(c.poly, c.out);
        EXPECT_EQ(c.out->num_corners, 0) << c.what;
    }
    clip3dpoly(&cube.polygons[0], nullptr);
    clip3dpoly(&cube.polygons[0], &near_cut);
    EXPECT_EQ(near_cut.num_corners, cube.polygons[0].num_corners) << "a sound cut still cuts";
    free_mpolygon(&near_cut);

    // The calls that create, release, clear or transform a record leave a
    // null one alone.
    create_polygon_model(nullptr, 8, 6, 4);
    create_polygon_tables(nullptr, 8, 6);
    create_cube(nullptr, itofix(1), itofix(1), itofix(1), 0, 0, 0);
    create_normals(nullptr);
    Process_model(nullptr);
    free_polygon_model(nullptr);
    allocate_mpolygon(nullptr, 4);
    free_mpolygon(nullptr);
    create_frame_buffer(nullptr);
    clear_frame_buffer(nullptr);
    free_frame_buffer(nullptr);
    allocate_scene(nullptr, SCENE_ENTRIES_AND_LINES, SCENE_LEVEL_32);
    free_scene(nullptr);
    EXPECT_EQ(create_depth_buffer(nullptr, 64, 64), DEPTH_BAD_ARGUMENT);
    clear_depth_buffer(nullptr);
    free_depth_buffer(nullptr);
    mpolygon cut;
    allocate_mpolygon(&cut, 8);
    cut.num_corners = 5;
    clip3dpoly(nullptr, &cut);
    EXPECT_EQ(cut.num_corners, 0);
    clip3dpoly(&cube.polygons[0], nullptr);
    free_mpolygon(&cut);

    MATRIX kept = main_camera;
    set_camera(nullptr);
    EXPECT_EQ(std::memcmp(&kept, &main_camera, sizeof kept), 0);
    make_models_palette(nullptr);

    free_polygon_model(&cube);
    free_frame_buffer(&fb);
    destroy_bitmap(b);
    engine_down();
}

// Leaves the allocator holding freed blocks of the given size full of 0xA5,
// so that the next allocations of that size come back dirty, as they do in
// a program that has run a while.
void dirty_heap(std::size_t bytes)
{
    std::vector<void *> blocks;
    for (int i = 0; i < 8; i++) {
        void *p = std::malloc(bytes);
        std::memset(p, 0xA5, bytes);
        blocks.push_back(p);
    }
    for (void *p : blocks)
        std::free(p);
}

// What the builders leave unset a client reads as 0: the camera-space and
// screen positions, a polygon's visible mark and the colours of a flat
// face's other corners (PROJECT_ONLY, the depth path's stored positions,
// a cube turned Gouraud read them), and the polygons of a table made
// without their arrays, which free_polygon_model released as the pointers
// the allocator left (ending the program). The frame buffer's bitmap is
// colour 0 before its first clear (it held the allocator's bytes).
TEST(Misuse, BuildersLeaveZerosWhereTheyWriteNothing)
{
    engine_up(64, 64);
    dirty_heap(8 * sizeof(vertex));
    dirty_heap(6 * sizeof(struct polygon));
    dirty_heap(4 * sizeof(corner));
    dirty_heap(4 * sizeof(vertex));
    polygon_model cube;
    make_cube(&cube);
    for (int i = 0; i < 8; i++) {
        const vertex &v = cube.vertices[i];
        EXPECT_EQ(v.cx | v.cy | v.cz | v.sx | v.sy, 0) << "vertex " << i;
    }
    for (int i = 0; i < 6; i++) {
        const struct polygon &p = cube.polygons[i];
        EXPECT_EQ(p.visible, 0) << "polygon " << i;
        for (int k = 1; k < 4; k++) {
            EXPECT_EQ(p.corners[k].colour, 0) << "polygon " << i << " corner " << k;
            EXPECT_EQ(p.corners[k].aux[0] | p.corners[k].aux[1], 0);
        }
    }
    free_polygon_model(&cube);

    // Tables alone: every polygon without arrays and without corners, so the
    // model draws nothing and is released whole.
    dirty_heap(6 * sizeof(struct polygon));
    polygon_model tables = {};
    create_polygon_tables(&tables, 8, 6);
    tables.num_vertices = 8;
    tables.num_polygons = 6;
    tables.sort_mode = SORT_TABLE_ORDER;
    tables.transform_mode = TRANSFORM_AND_PROJECT;
    for (int i = 0; i < 6; i++) {
        const struct polygon &p = tables.polygons[i];
        EXPECT_EQ(p.num_corners, 0);
        EXPECT_EQ(p.vertex_ptrs, nullptr);
        EXPECT_EQ(p.corners, nullptr);
        EXPECT_EQ(p.normals, nullptr);
    }
    BITMAP *b = patterned(8, 64, 64);
    std::vector<unsigned char> before = bytes_of(b);
    EXPECT_EQ(Model(b, &tables), ZELK_OK);
    EXPECT_EQ(bytes_of(b), before);
    free_polygon_model(&tables);
    EXPECT_EQ(tables.polygons, nullptr);

    mpolygon work;
    dirty_heap(5 * sizeof(corner));
    allocate_mpolygon(&work, 5);
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(work.vertex_ptrs[k], nullptr);
        EXPECT_EQ(work.corners[k].colour, 0);
    }
    free_mpolygon(&work);

    dirty_heap(64 * 64);
    frame_buffer fb = {};
    fb.num_buckets = 100;
    create_frame_buffer(&fb);
    EXPECT_EQ(lit_bytes(fb.bitmap), 0);
    free_frame_buffer(&fb);
    destroy_bitmap(b);
    engine_down();
}

// zelk_init's edge tables start with no crossing in any row, whatever the
// allocator held: DrawEdge and DrawGEdge put a row's first crossing on the
// left only when the left entry reads 0, so on tables left as allocated the
// first edge of a client went to the right in rows the heap had dirtied.
TEST(Misuse, TheEdgeTablesStartWithNoCrossingRecorded)
{
    const int rows = 48;
    for (bool gouraud : {false, true}) {
        start_allegro_headless();
        zelk_exit();
        dirty_heap(static_cast<std::size_t>(rows) * sizeof(poly_edge));
        fake_screen(64, rows);
        zelk_init();
        ASSERT_EQ(poly_edge_rows, rows);
        for (int y = 0; y < rows; y++) {
            EXPECT_EQ(left_poly_edge[y].x | right_poly_edge[y].x, 0) << "row " << y;
            EXPECT_EQ(left_poly_edge[y].shade | right_poly_edge[y].shade, 0) << "row " << y;
        }
        // One edge from row 3 to row 40: each row's crossing on the left.
        if (gouraud)
            DrawGEdge(5, 3, itofix(9), 30, 40, itofix(20));
        else
            DrawEdge(5, 3, 30, 40);
        for (int y = 3; y <= 40; y++) {
            EXPECT_NE(left_poly_edge[y].x, 0) << (gouraud ? "DrawGEdge" : "DrawEdge") << ", row " << y;
            EXPECT_EQ(right_poly_edge[y].x, 0) << (gouraud ? "DrawGEdge" : "DrawEdge") << ", row " << y;
        }
        engine_down();
    }
}

// A polygon's corner count of 0, 1, 2 or any negative value, INT_MIN
// included, is never drawn, and no call walks corners for it (INT_MIN - 1
// overflowed to INT_MAX in the normals' turn, their making and the near
// cut, which then read far past the arrays). Each count is given to every
// polygon of a cube under a general and a quarter-turn rotation, in front
// of the near plane and across it, on both paths and through the calls
// that take one polygon.
TEST(Misuse, PolygonsOfFewerThanThreeCornersAreNeverWalked)
{
    engine_up(64, 64);
    BITMAP *b = patterned(8, 64, 64);
    std::vector<unsigned char> before = bytes_of(b);
    frame_buffer fb = {};
    fb.num_buckets = 2000;
    create_frame_buffer(&fb);
    depth_buffer db = {};
    ASSERT_EQ(create_depth_buffer(&db, 64, 64), DEPTH_OK);
    mpolygon cut;
    allocate_mpolygon(&cut, 8);
    vertex scratch[8];
    for (int k = 0; k < 8; k++)
        cut.vertex_ptrs[k] = &scratch[k];

    const int counts[] = {0, 1, 2, -1, -3, INT_MIN + 1, INT_MIN};
    const struct {
        fixed zpos, xrot;
        const char *what;
    } placements[] = {
        {itofix(10), itofix(10), "beyond the near plane, a general rotation"},
        {itofix(10), itofix(64), "beyond the near plane, a quarter turn"},
        {itofix(1), itofix(10), "across the near plane, a general rotation"},
        {itofix(1), itofix(64), "across the near plane, a quarter turn"},
    };
    for (const auto &place : placements) {
        for (int n : counts) {
            SCOPED_TRACE(testing::Message() << place.what << ", " << n << " corners");
            polygon_model cube;
            make_cube(&cube);
            cube.zpos = place.zpos;
            cube.xrot = place.xrot;
            for (int i = 0; i < 6; i++)
                cube.polygons[i].num_corners = n;
            create_normals(&cube);
            Process_model(&cube);
            EXPECT_EQ(Model(b, &cube), ZELK_OK);
            clear_frame_buffer(&fb);
            EXPECT_EQ(add_model_to_scene(&fb, &cube), ZELK_OK);
            EXPECT_EQ(render_buffer(&fb), ZELK_OK);
            EXPECT_EQ(lit_bytes(fb.bitmap), 0);
            clear_depth_buffer(&db);
            EXPECT_EQ(draw_model_depth(b, &db, &cube, 1), DEPTH_OK);
            EXPECT_EQ(db.polygons_drawn, 0);
            // A cut of n corners has at most 2n; none for no corner.
            clip3dpoly(&cube.polygons[0], &cut);
            EXPECT_LE(cut.num_corners, 2 * std::max(n, 0));
            EXPECT_EQ(MPoly(b, &cube.polygons[0], 0), ZELK_OK);
            EXPECT_EQ(bytes_of(b), before);
            free_polygon_model(&cube);
        }
    }
    free_mpolygon(&cut);
    free_depth_buffer(&db);
    free_frame_buffer(&fb);
    destroy_bitmap(b);
    engine_down();
}

// Cameras Allegro's camera matrix cannot take without an overflow or a
// division by zero: no field of view and no aspect, and a position and
// directions near the end of the fixed range.
void set_overflowing_cameras()
{
    camera no_view = {};
    no_view.zfront = itofix(1);
    no_view.yup = itofix(1);
    set_camera(&no_view);
    camera far_out = {};
    far_out.x = itofix(30000);
    far_out.zfront = itofix(30000);
    far_out.yup = itofix(30000);
    far_out.fov = itofix(60);
    far_out.aspect = itofix(1);
    set_camera(&far_out);
}

// Before install_allegro, Allegro's arithmetic has no errno to report to:
// a cube of no size, a model file with a polygon whose corners coincide,
// or create_normals of such a polygon made the normals' division by zero
// write through a null pointer and end the program; load_texture ended it in Allegro's bitmap
// code, and set_camera did in Allegro's camera matrix for a camera whose
// arithmetic overflows (a field of view of 0, a position near the fixed
// range). Each case runs in a fresh process in which Allegro never starts.
TEST(MisuseDeathTest, BuildersReadersAndTexturesBeforeAllegroStartsNeverEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One vertex three times: a triangle with no area.
    const std::string dat = write_file("flat.dat", bytes_t{1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The same in a .mdl: a header of 3 vertices, 1 polygon of room 3, then
    // the vertices (all at the origin) and one triangle of colour 5.
    bytes_t mdl(4 * (7 + 3 * 15 + 2 + 3 * 4), 0);
    const int header[] = {0, 0, 3, 1, 3, 0, 4};
    for (int i = 0; i < 7; i++)
        mdl[4 * i] = static_cast<unsigned char>(header[i]);
    const std::size_t poly = 4 * (7 + 3 * 15);
    mdl[poly] = 3;
    for (int k = 0; k < 3; k++) {
        mdl[poly + 8 + 16 * k] = 5;
        mdl[poly + 8 + 16 * k + 12] = static_cast<unsigned char>(k);
    }
    const std::string model = write_file("flat.mdl", mdl);

    EXPECT_EXIT(
        {
            polygon_model cube{};
            create_cube(&cube, 0, 0, 0, 0, 0, 0);
            std::exit(cube.num_polygons == 6 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            polygon_model m{};
            std::exit(load_legacy_model(&m, dat.c_str()) == LOAD_OK && m.num_polygons == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            polygon_model m{};
            std::exit(load_model(&m, model.c_str()) == LOAD_OK && m.num_polygons == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // The triangle with no area, its normals made by the caller.
            polygon_model m{};
            create_polygon_model(&m, 3, 1, 3);
            m.num_vertices = 3;
            m.num_polygons = 1;
            for (int v = 0; v < 3; v++)
                m.vertices[v] = vertex{};
            for (int k = 0; k < 3; k++) {
                m.polygons[0].vertex_ptrs[k] = &m.vertices[0];
                m.polygons[0].corners[k].colour = 5;
            }
            m.polygons[0].num_corners = 3;
            create_normals(&m);
            std::exit(m.polygons[0].num_corners == 3 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            zelk_init();
            set_overflowing_cameras();
            zelk_exit();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            PALETTE pal;
            std::exit(load_texture("bitmaps/mouse.pcx", pal) == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "mouse.pcx: cannot load as a PCX image: Allegro is not started");
}

// The frame buffer outside Allegro's lifetime: created before
// install_allegro or after allegro_exit, Allegro had no driver to make its
// bitmap with and ended the program with a segmentation fault; freed after
// allegro_exit, it did the same destroying the bitmap. Now creation names
// the cause and leaves the record empty, which the drawing calls refuse,
// and a bitmap freed after allegro_exit is left to the process's end.
TEST(MisuseDeathTest, AFrameBufferOutsideAllegrosLifetimeNeverEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *cause = "cannot create the frame buffer: Allegro is not started";
    EXPECT_EXIT(
        {
            frame_buffer fb{};
            fb.num_buckets = 500;
            create_frame_buffer(&fb);
            bool empty = fb.bitmap == nullptr && fb.buckets == nullptr && fb.probes == nullptr;
            clear_frame_buffer(&fb);
            free_frame_buffer(&fb);
            std::exit(empty ? 0 : 1);
        },
        testing::ExitedWithCode(0), cause);
    EXPECT_EXIT(
        {
            start_allegro_headless();
            fake_screen(64, 64);
            zelk_init();
            polygon_model cube;
            make_cube(&cube);
            frame_buffer fb{};
            fb.num_buckets = 500;
            create_frame_buffer(&fb);
            // Kept where the leak checker sees it: its memory outlives Allegro.
            static BITMAP *left = fb.bitmap;
            fake_screen(0, 0);
            allegro_exit();
            free_frame_buffer(&fb);
            bool freed = left != nullptr && fb.bitmap == nullptr && fb.buckets == nullptr;
            frame_buffer after{};
            after.num_buckets = 500;
            create_frame_buffer(&after);
            bool refused = add_model_to_scene(&after, &cube) == ZELK_BAD_RECORD &&
                           render_buffer(&after) == ZELK_NO_BITMAP;
            free_polygon_model(&cube);
            zelk_exit();
            std::exit(freed && refused ? 0 : 1);
        },
        testing::ExitedWithCode(0), cause);
}

// The depth-buffered path needs no zelk_init: before any set_camera it sees
// through the camera zelk_init sets without a screen (before, a camera of
// zeros put every vertex at the eye and nothing was drawn).
TEST(MisuseDeathTest, TheDepthPathBeforeAnyCameraSeesThroughTheDefaultOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_allegro_headless();
            const MATRIX first = main_camera;
            polygon_model cube;
            make_cube(&cube);
            depth_buffer db;
            create_depth_buffer(&db, 64, 64);
            BITMAP *b = create_bitmap_ex(8, 64, 64);
            clear_bitmap(b);
            bool drawn = draw_model_depth(b, &db, &cube, 1) == DEPTH_OK && lit_bytes(b) > 100;
            MATRIX expected;
            get_camera_matrix(&expected, 0, 0, 0, 0, 0, 1, 0, 1, 0, itofix(60), itofix(1));
            bool same = std::memcmp(&first, &expected, sizeof first) == 0;
            destroy_bitmap(b);
            free_depth_buffer(&db);
            free_polygon_model(&cube);
            std::exit(drawn && same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
