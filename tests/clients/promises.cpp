// A client that holds the library to what zelk.h says of each call, built
// against the installed package: return values, the fields a call writes
// and those it leaves alone, calls before Allegro starts and after the
// engine stops, second calls to the releasing functions, sizes at their
// limits. Runs without a display (a driver record of its own gives the
// engine a screen size). Prints each broken promise; exits 0 when none is.
// Given the path of the installed data folder (share/zelk).
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelk.h"

// Count of failed checks. main turns any non-zero count into exit status 1. A check made inside a
// loop adds one per failing pass, so a single broken promise can raise the count more than once:
// the pairwise sentence check, for example, runs 36 times.
static int faults = 0;

// The longest side load_texture takes.
constexpr int IMAGE_SIDE_LIMIT = 16384;

// Reports a broken promise and counts it, but never stops the run, so later checks still run on
// whatever state a failed step left. Callers often pass (what + "...").c_str(); that temporary
// string lives until the end of the full expression, which covers this call.
static void check(bool ok, const char *promise)
{
    if (!ok) {
        std::fprintf(stderr, "promises: broken: %s\n", promise);
        faults++;
    }
}

// Bytes the allocator has handed out and not taken back, counting the
// blocks it keeps cached after their release.
static std::size_t bytes_in_use()
{
    // glibc's mallinfo2 (which malloc.h provides): uordblks is the total of bytes in allocated
    // blocks. A before-and-after comparison shows a leak only when nothing else allocates between
    // the two readings.
    return mallinfo2().uordblks;
}

// A byte-for-byte comparison. It lets records, matrices and vertex tables be compared whole, so a
// change to any field shows without each field being named.
static bool same_bytes(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

// Writes the text as given, with no newline added; an empty text gives an empty file. Returns
// false when the open or the close fails; the callers here ignore the result.
static bool write_file(const std::string &path, const char *text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fputs(text, f);
    return std::fclose(f) == 0;
}

// A model record whose every byte is 0x5a: a call that promises to leave it
// alone must leave every byte so.
static polygon_model marked_model()
{
    // Filling with 0x5a makes each int field 0x5a5a5a5a and each pointer a non-null address. A
    // call that writes any field, even to zero or null, therefore changes the record's bytes.
    polygon_model m;
    std::memset(static_cast<void *>(&m), 0x5a, sizeof m);
    return m;
}

// A cube 4 units on a side, 10 units in front of the default camera, its
// faces Gouraud with shades from one ramp.
static void gouraud_cube(polygon_model *cube)
{
    *cube = polygon_model{};
    // Allegro angles run 256 to the turn, so 20 and 10 are about 28 and 14 degrees. The tilt makes
    // more than one face show; later checks depend on the cube drawing at the centre of the
    // screen.
    cube->zpos = itofix(10);
    cube->yrot = itofix(20);
    cube->xrot = itofix(10);
    // Only faces turned towards the camera are drawn. The depth checks rely on this when they
    // expect at most three faces.
    cube->backface_cull = 1;
    // The placement is set before create_cube; the builder checks show that create_cube keeps
    // xpos, the rotations and backface_cull.
    create_cube(cube, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    for (int p = 0; p < cube->num_polygons; p++) {
        // On the Gouraud path corner colours are fixed-point palette indices. Corners get 52, 55,
        // 58 and 61, all non-zero, so count_non_zero sees every drawn pixel.
        cube->polygons[p].shading = SHADING_GOURAUD;
        for (int c = 0; c < cube->polygons[p].num_corners; c++)
            cube->polygons[p].corners[c].colour = itofix(52 + 3 * c);
    }
}

// Counts the pixels that are not colour 0, reading one byte per pixel through the row pointers, so
// it also works on sub-bitmaps. Every bitmap here is cleared to 0 first, so the count is the
// number of pixels drawn.
static int count_non_zero(BITMAP *bmp)
{
    int n = 0;
    for (int y = 0; y < bmp->h; y++)
        for (int x = 0; x < bmp->w; x++)
            n += bmp->line[y][x] != 0;
    return n;
}

// Compares row by row through line[] rather than in one block, because the rows of a bitmap (a
// sub-bitmap above all) need not lie next to each other. The width is the row's byte count because
// both bitmaps are 8-bit.
static bool bitmaps_equal(BITMAP *a, BITMAP *b)
{
    if (a->w != b->w || a->h != b->h)
        return false;
    for (int y = 0; y < a->h; y++)
        if (!same_bytes(a->line[y], b->line[y], static_cast<std::size_t>(a->w)))
            return false;
    return true;
}

// Exact equality of the fixed-point entries with no tolerance: two camera set-ups must give
// identical matrices.
static bool matrices_equal(const MATRIX &a, const MATRIX &b)
{
    return same_bytes(&a, &b, sizeof a);
}

// A triangle away from the origin and a polygon whose corners coincide,
// with normals made: the state create_normals leaves, to compare across the
// start of Allegro.
static void normals_model(polygon_model *m)
{
    *m = polygon_model{};
    // Tables for 6 vertices and 2 polygons of up to 3 corners. The counts are then set by hand,
    // since create_polygon_model does not set them (the builder checks confirm this).
    create_polygon_model(m, 6, 2, 3);
    m->num_vertices = 6;
    m->num_polygons = 2;
    // Vertices 0 to 2 form a proper triangle. Vertices 3 to 5 all lie at (2, 2, 2), so the second
    // polygon's edges have zero length and its normals come from that case. Those normals are
    // compared only as bytes, before and after Allegro starts.
    const int at[6][3] = {{1, 2, 3}, {4, 2, 3}, {1, 6, 5}, {2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
    for (int v = 0; v < 6; v++) {
        m->vertices[v].x = itofix(at[v][0]);
        m->vertices[v].y = itofix(at[v][1]);
        m->vertices[v].z = itofix(at[v][2]);
    }
    // Polygon p uses vertices 3p to 3p + 2 in table order.
    for (int p = 0; p < 2; p++) {
        m->polygons[p].num_corners = 3;
        for (int c = 0; c < 3; c++)
            m->polygons[p].vertex_ptrs[c] = &m->vertices[3 * p + c];
    }
    create_normals(m);
}

// The normals' bytes, for comparison.
static std::string normal_bytes(const polygon_model *m)
{
    // Takes the whole vertex records of each polygon's normals, num_corners of them per polygon,
    // so the comparison covers every field and not only x, y and z.
    std::string bytes;
    for (int p = 0; p < m->num_polygons; p++)
        bytes.append(reinterpret_cast<const char *>(m->polygons[p].normals),
                     sizeof(vertex) * static_cast<std::size_t>(m->polygons[p].num_corners));
    return bytes;
}

// Normals: the documented formula, and the same bytes before Allegro starts.
static void normals_after(const std::string &before)
{
    // The model is rebuilt after install_allegro and compared with the bytes captured before it.
    polygon_model m;
    normals_model(&m);
    check(normal_bytes(&m) == before, "create_normals gives the same normals before install_allegro");
    bool formula = true;
    const struct polygon &f = m.polygons[0];
    // For corner c, P is the corner itself, N the next one and Q the one after that. For corner 0,
    // P=(1,2,3), N=(4,2,3), Q=(1,6,5): (P-N)x(P-Q) = (-3,0,0)x(0,-4,-2) = (0,-6,12). Less P that
    // is (-1,-8,9), of length sqrt(146), about 12.08, giving about (-0.083, -0.662, 0.745).
    for (int c = 0; c < 3; c++) {
        const vertex *P = f.vertex_ptrs[c], *N = f.vertex_ptrs[(c + 1) % 3], *Q = f.vertex_ptrs[(c + 2) % 3];
        double a[3] = {fixtof(P->x - N->x), fixtof(P->y - N->y), fixtof(P->z - N->z)};
        double b[3] = {fixtof(P->x - Q->x), fixtof(P->y - Q->y), fixtof(P->z - Q->z)};
        double n[3] = {a[1] * b[2] - a[2] * b[1] - fixtof(P->x), a[2] * b[0] - a[0] * b[2] - fixtof(P->y),
                       a[0] * b[1] - a[1] * b[0] - fixtof(P->z)};
        double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A tolerance of 1e-3 is about 65 steps of 16.16 fixed point, which allows for the
        // engine's fixed-point rounding. Only the proper triangle is checked against the formula.
        formula = formula && std::fabs(fixtof(f.normals[c].x) - n[0] / len) < 1e-3 &&
                  std::fabs(fixtof(f.normals[c].y) - n[1] / len) < 1e-3 &&
                  std::fabs(fixtof(f.normals[c].z) - n[2] / len) < 1e-3;
    }
    check(formula, "a corner's normal is the unit vector of (P - N) x (P - Q) - P");
    free_polygon_model(&m);
}

// Calls before install_allegro: the camera, the builders, the readers, the
// frame buffer and the texture loader.
static void before_allegro(const std::string &data, std::string *normals)
{
    // Normals are captured here, before install_allegro, so that normals_after can show they do
    // not depend on Allegro having started.
    polygon_model early;
    normals_model(&early);
    *normals = normal_bytes(&early);
    free_polygon_model(&early);

    // main_camera is the matrix the engine projects with. A null camera must leave it
    // byte-identical.
    MATRIX start = main_camera;
    set_camera(nullptr);
    check(matrices_equal(start, main_camera), "set_camera(null) keeps the camera in force");
    // A camera at the origin looking along +z with y up, fov 60 and aspect 1. The check requires
    // that setting it leaves main_camera unchanged from its starting value.
    camera cam = {};
    cam.zfront = itofix(1);
    cam.yup = itofix(1);
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    set_camera(&cam);
    check(matrices_equal(start, main_camera),
          "before any camera, main_camera is the one zelk_init sets without a screen");
    // A field of view of 0 and a position of 32000 units push Allegro's fixed-point arithmetic
    // past its range. The call only has to return; the sane camera is set again straight after, so
    // later code does not inherit the wild matrix.
    camera wild = cam;
    wild.fov = 0;
    wild.x = itofix(32000);
    set_camera(&wild);  // overflows inside Allegro: must not crash before install_allegro
    set_camera(&cam);

    // Without Allegro no bitmap can be made. The record must come back with null pointers and its
    // bucket count kept, and releasing such a record must be harmless.
    frame_buffer fb = {};
    fb.num_buckets = 64;
    create_frame_buffer(&fb);
    check(fb.bitmap == nullptr && fb.buckets == nullptr && fb.probes == nullptr,
          "create_frame_buffer before install_allegro leaves no bitmap and no buckets");
    check(fb.num_buckets == 64, "create_frame_buffer keeps num_buckets");
    free_frame_buffer(&fb);

    // Loading a picture needs Allegro, so load_texture must refuse before install_allegro rather
    // than crash.
    RGB pal[PAL_SIZE];
    check(load_texture((data + "/bitmaps/bricks.pcx").c_str(), pal) == nullptr,
          "load_texture before install_allegro gives a null pointer");

    // Model files are read without Allegro, so this load must work and must be freed again at
    // once.
    polygon_model before = {};
    check(load_model(&before, (data + "/models/walker.mdl").c_str()) == LOAD_OK,
          "load_model works before install_allegro");
    free_polygon_model(&before);
}

// Results, their sentences and the bitmap check, in the order of the results.
static void results_and_bitmaps()
{
    // Listed in order with ZELK_BAD_RECORD last, so ZELK_BAD_RECORD + 1 is the first value past
    // the known results.
    const int results[] = {ZELK_OK, ZELK_NOT_STARTED, ZELK_NO_BITMAP, ZELK_NOT_8_BIT,
                           ZELK_NOT_MEMORY_BITMAP, ZELK_BAD_RECORD};
    // The fallback sentence. Each real result must differ from it and from each of the others.
    const char *unknown = zelk_result_text(-1);
    check(std::strcmp(unknown, "unknown result") == 0, "zelk_result_text(-1) is \"unknown result\"");
    check(std::strcmp(zelk_result_text(ZELK_BAD_RECORD + 1), "unknown result") == 0,
          "zelk_result_text past the last result is \"unknown result\"");
    // All 6 by 6 pairs are compared, with equal pairs skipped, so a single shared sentence counts
    // two faults.
    for (int a : results) {
        check(zelk_result_text(a) != nullptr && std::strcmp(zelk_result_text(a), unknown) != 0,
              "every result has a sentence of its own");
        for (int b : results)
            check(a == b || std::strcmp(zelk_result_text(a), zelk_result_text(b)) != 0,
                  "no two results share a sentence");
    }

    // A sub-bitmap 10 by 10 at (5, 5) of the 8-bit memory bitmap must be accepted like its parent.
    BITMAP *b8 = create_bitmap_ex(8, 40, 30);
    BITMAP *b32 = create_bitmap_ex(32, 40, 30);
    BITMAP *sub = create_sub_bitmap(b8, 5, 5, 10, 10);
    // Before zelk_init, NOT_STARTED comes before the bitmap checks, even for a null bitmap. After
    // zelk_init the order is null first, then colour depth.
    check(zelk_check_bitmap(b8) == ZELK_NOT_STARTED, "before zelk_init every bitmap: not started");
    check(zelk_check_bitmap(nullptr) == ZELK_NOT_STARTED, "before zelk_init a null bitmap: not started");
    zelk_init();
    check(zelk_check_bitmap(nullptr) == ZELK_NO_BITMAP, "a null bitmap: no bitmap");
    check(zelk_check_bitmap(b32) == ZELK_NOT_8_BIT, "a 32-bit memory bitmap: not 8-bit");
    check(zelk_check_bitmap(b8) == ZELK_OK, "an 8-bit memory bitmap: OK");
    check(zelk_check_bitmap(sub) == ZELK_OK, "a sub-bitmap of an 8-bit memory bitmap: OK");
    // After zelk_exit the engine counts as not started again.
    zelk_exit();
    check(zelk_check_bitmap(b8) == ZELK_NOT_STARTED, "after zelk_exit: not started");
    zelk_exit();  // a second zelk_exit is harmless
    destroy_bitmap(sub);
    destroy_bitmap(b32);
    destroy_bitmap(b8);
}

// The palette: entries from the ramps, black above 159, a null pal ignored.
static void palette()
{
    // A null palette must be ignored rather than written through.
    make_models_palette(nullptr);
    RGB pal[PAL_SIZE];
    // Entries are filled with 0x7f (127) first. An entry the call leaves unwritten then fails both
    // the 0 to 63 range check and the black check.
    std::memset(pal, 0x7f, sizeof pal);
    make_models_palette(pal);
    // next holds where the coming ramp must start: 0 for the first ramp, then first + length of
    // the one before. The ramps must therefore follow one another with no gap or overlap.
    int next = 0;
    bool ramps_ok = true;
    for (const palette_ramp &ramp : models_palette_ramps) {
        ramps_ok = ramps_ok && ramp.first == next && ramp.name != nullptr;
        next = ramp.first + ramp.length;
        for (int n = 0; n < ramp.length; n++) {
            // Allegro palette components run from 0 to 63, so ramp.r * n and the others must also
            // stay within 63.
            const RGB &c = pal[ramp.first + n];
            ramps_ok = ramps_ok && c.r == ramp.r * n && c.g == ramp.g * n && c.b == ramp.b * n &&
                       c.r <= 63 && c.g <= 63 && c.b <= 63;
        }
    }
    check(ramps_ok, "the ramps follow one another from entry 0 and entry first + n is (r n, g n, b n)");
    check(next == 160, "the ramps end at entry 159");
    check(std::strcmp(models_palette_ramps[0].name, "grey") == 0 && models_palette_ramps[0].length == 32 &&
              std::strcmp(models_palette_ramps[1].name, "grey4") == 0 && models_palette_ramps[1].first == 32 &&
              std::strcmp(models_palette_ramps[8].name, "orange") == 0,
          "grey 0-31, grey4 32-47, ..., orange last");
    bool black = true;
    for (int i = 160; i < PAL_SIZE; i++)
        black = black && pal[i].r == 0 && pal[i].g == 0 && pal[i].b == 0;
    check(black, "entries 160 to 255 are black");
}

// zelk_init without a screen and with one, twice in a row; the camera.
static void start_up(GFX_DRIVER *driver)
{
    // With gfx_driver null, Allegro's SCREEN_W and SCREEN_H are 0, which is the engine's "no
    // screen" case. The edge tables then have no rows.
    MATRIX start = main_camera;
    gfx_driver = nullptr;
    zelk_init();
    check(poly_edge_rows == 0, "zelk_init without a screen: edge tables of no rows");
    check(matrices_equal(start, main_camera), "zelk_init without a screen: aspect 1.0, the default camera");
    {
        // Without rows in the edge tables, Model must still return OK, with no pixel drawn.
        polygon_model cube;
        gouraud_cube(&cube);
        BITMAP *bmp = create_bitmap_ex(8, 64, 64);
        clear_bitmap(bmp);
        check(Model(bmp, &cube) == ZELK_OK && count_non_zero(bmp) == 0,
              "without a screen Model draws nothing, and nothing fails");
        destroy_bitmap(bmp);
        free_polygon_model(&cube);
    }
    // With the driver record set, SCREEN_H is 200. A second zelk_init straight after the first
    // must leave the same state.
    gfx_driver = driver;
    zelk_init();
    zelk_init();
    check(poly_edge_rows == SCREEN_H, "zelk_init: edge tables of SCREEN_H entries");
    // For f = 2 the entry is {4, 2, 23}; for f = 6 it is {64, 6, 19}.
    bool shifts_ok = true;
    for (int f = 2; f <= 6; f++)
        shifts_ok = shifts_ok && shifts[f - 2][0] == 1 << f && shifts[f - 2][1] == f &&
                    shifts[f - 2][2] == 25 - f;
    check(shifts_ok, "shifts holds {1 << f, f, 25 - f} for f = 2 to 6");
    // move_x, max_x and min_z are changed between two set_camera calls. The two matrices must
    // match byte for byte, which shows those fields are not read.
    camera cam = {};
    cam.zfront = itofix(1);
    cam.yup = itofix(1);
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    cam.move_x = 1;
    cam.max_x = itofix(-5);  // steering fields: the engine does not read them
    MATRIX m1, m2;
    set_camera(&cam);
    m1 = main_camera;
    cam.move_x = 0;
    cam.max_x = itofix(99);
    cam.min_z = itofix(7);
    set_camera(&cam);
    m2 = main_camera;
    check(matrices_equal(m1, m2), "set_camera reads only the first eleven fields");
    // zfront 5 is five times the earlier length, and yup 3 is a raw 3/65536, not a whole unit.
    // Both must give the matrix the unit vectors gave, so set_camera must use only their
    // directions.
    cam.zfront = itofix(5);
    cam.yup = 3;
    set_camera(&cam);
    check(matrices_equal(m1, main_camera), "the direction vectors need not be of unit length");
}

// The builders: zeros, fields left alone, releases twice.
static void builders()
{
    // Built into a marked record and compared with a fresh marked one, so any field other than the
    // tables that gets written would show.
    polygon_model m = marked_model();
    create_polygon_model(&m, 5, 3, 4);
    polygon_model marks = marked_model();
    check(m.num_vertices == marks.num_vertices && m.num_polygons == marks.num_polygons &&
              m.sort_mode == marks.sort_mode && m.xpos == marks.xpos && m.backface_cull == marks.backface_cull,
          "create_polygon_model sets nothing but the tables");
    // The marked record began non-zero, so every zero read here was written by
    // create_polygon_model.
    bool zero = true;
    for (int v = 0; v < 5; v++)
        zero = zero && m.vertices[v].x == 0 && m.vertices[v].cz == 0 && m.vertices[v].sy == 0;
    for (int p = 0; p < 3; p++) {
        zero = zero && m.polygons[p].num_corners == 0 && m.polygons[p].visible == 0;
        for (int c = 0; c < 4; c++)
            zero = zero && m.polygons[p].vertex_ptrs[c] == nullptr && m.polygons[p].corners[c].colour == 0 &&
                   m.polygons[p].normals[c].x == 0;
    }
    check(zero, "create_polygon_model gives every entry zero");
    // The counts are set so that free_polygon_model sees a model in use. Afterwards the counts
    // must stay 5 and 3 while the table pointers become null.
    m.num_vertices = 5;
    m.num_polygons = 3;
    free_polygon_model(&m);
    check(m.vertices == nullptr && m.polygons == nullptr && m.num_vertices == 5 && m.num_polygons == 3,
          "free_polygon_model leaves the tables null and the counts as they were");
    // The pointers are already null, so a second release must do nothing.
    free_polygon_model(&m);
    check(m.vertices == nullptr, "a second free_polygon_model is harmless");

    // create_polygon_tables gives polygons without corner arrays. Only polygon 0 gets arrays, so
    // the release must handle polygons both with and without them.
    polygon_model t = {};
    create_polygon_tables(&t, 4, 2);
    t.num_vertices = 4;
    t.num_polygons = 2;
    check(t.polygons[0].vertex_ptrs == nullptr && t.polygons[1].corners == nullptr,
          "create_polygon_tables: polygons without arrays");
    allocate_mpolygon(&t.polygons[0], 3);
    free_polygon_model(&t);
    check(t.polygons == nullptr, "free_polygon_model releases tables of create_polygon_tables");

    // Marked so that num_corners reads 0x5a5a5a5a, which allocate_mpolygon must not overwrite even
    // though it sizes the arrays for 6.
    mpolygon mp;
    std::memset(static_cast<void *>(&mp), 0x5a, sizeof mp);
    const int marked_count = mp.num_corners;
    allocate_mpolygon(&mp, 6);
    check(mp.num_corners == marked_count, "allocate_mpolygon leaves num_corners alone");
    check(mp.vertex_ptrs[5] == nullptr && mp.corners[5].colour == 0 && mp.normals[5].cz == 0,
          "allocate_mpolygon gives every entry zero");
    free_mpolygon(&mp);
    check(mp.vertex_ptrs == nullptr && mp.corners == nullptr && mp.normals == nullptr,
          "free_mpolygon leaves the arrays null");
    free_mpolygon(&mp);

    // The cube.
    polygon_model cube = {};
    // Placement, culling and a sort_mode of 99 are set before create_cube. Placement and culling
    // must survive, while sort_mode and transform_mode are overwritten.
    cube.xpos = itofix(3);
    cube.zrot = itofix(9);
    cube.backface_cull = 7;
    cube.sort_mode = 99;
    create_cube(&cube, itofix(2), itofix(4), itofix(6), itofix(10), itofix(20), itofix(30));
    check(cube.num_vertices == 8 && cube.num_polygons == 6, "a cube has 8 vertices and 6 faces");
    check(cube.sort_mode == SORT_TABLE_ORDER && cube.transform_mode == TRANSFORM_AND_PROJECT,
          "a cube: table order, transform and project");
    check(cube.xpos == itofix(3) && cube.zrot == itofix(9) && cube.backface_cull == 7,
          "create_cube keeps the placement and backface_cull");
    // Sizes 2, 4 and 6 about the centre (10, 20, 30) give x 9 or 11, y 18 or 22, and z 27 or 33.
    // Every corner must sit on one of these.
    bool sizes = true;
    for (int v = 0; v < 8; v++) {
        const vertex &p = cube.vertices[v];
        sizes = sizes && (p.x == itofix(9) || p.x == itofix(11)) && (p.y == itofix(18) || p.y == itofix(22)) &&
                (p.z == itofix(27) || p.z == itofix(33));
    }
    check(sizes, "create_cube: the box of the given sizes around the given centre");
    bool unit = true, flat = true, outwards = true;
    for (int p = 0; p < 6; p++) {
        const struct polygon &f = cube.polygons[p];
        flat = flat && f.num_corners == 4 && (f.shading == SHADING_FLAT || f.shading == SHADING_FLAT_KEEP);
        for (int c = 0; c < f.num_corners; c++) {
            // This is the squared length, compared with 0.99 to 1.01, which allows for fixed-point
            // rounding.
            double len = fixtof(f.normals[c].x) * fixtof(f.normals[c].x) +
                         fixtof(f.normals[c].y) * fixtof(f.normals[c].y) +
                         fixtof(f.normals[c].z) * fixtof(f.normals[c].z);
            unit = unit && len > 0.99 && len < 1.01;
        }
        // Wound outwards: (b - a) x (c - a) of the first three corners
        // points the way the face centre lies from the box's centre.
        const vertex *a = f.vertex_ptrs[0], *b = f.vertex_ptrs[1], *c = f.vertex_ptrs[2];
        double ux = fixtof(b->x - a->x), uy = fixtof(b->y - a->y), uz = fixtof(b->z - a->z);
        double vx = fixtof(c->x - a->x), vy = fixtof(c->y - a->y), vz = fixtof(c->z - a->z);
        double wx = uy * vz - uz * vy, wy = uz * vx - ux * vz, wz = ux * vy - uy * vx;
        // o is the sum over the four corners less the centre, which is four times the offset from
        // the box's centre to the face centre. For the face at x = 11, o = (4, 0, 0), so w must
        // have positive x.
        double ox = 0, oy = 0, oz = 0;
        for (int k = 0; k < 4; k++) {
            ox += fixtof(f.vertex_ptrs[k]->x) - 10;
            oy += fixtof(f.vertex_ptrs[k]->y) - 20;
            oz += fixtof(f.vertex_ptrs[k]->z) - 30;
        }
        outwards = outwards && wx * ox + wy * oy + wz * oz > 0;
    }
    check(flat, "a cube's faces are flat quadrilaterals");
    check(unit, "create_cube makes unit normals");
    check(outwards, "the cube's faces are all wound the same way about the outside");
    free_polygon_model(&cube);

    // A marked model with no polygons. create_normals must change no byte at all, not even fields
    // unrelated to normals.
    polygon_model none = marked_model();
    none.num_polygons = 0;
    polygon_model copy = none;
    create_normals(&none);
    check(same_bytes(&none, &copy, sizeof none), "create_normals leaves a model without polygons alone");
}

// Declared ahead so that loaders can build word files; defined below it.
static std::string words_of(std::initializer_list<int> words);

// The loaders: what a failed load leaves, the results.
static void loaders(const std::string &data, const std::string &scratch)
{
    struct load_case {
        const char *what;
        std::string path;
        // Written before both loaders run. Missing files and the folder have no text, so their
        // paths stay absent or remain a folder.
        const char *text;  // written to path first when not null
        int want;
    };
    const load_case cases[] = {
        {"a missing file", scratch + "/missing.mdl", nullptr, LOAD_NO_FILE},
        {"a folder", scratch, nullptr, LOAD_NO_FILE},
        {"an empty file", scratch + "/empty.mdl", "", LOAD_MALFORMED},
        {"a file of words", scratch + "/words.mdl", "not a model at all\n", LOAD_MALFORMED},
    };
    for (const load_case &c : cases) {
        if (c.text)
            write_file(c.path, c.text);
        // Each case goes through both loaders, each time into a fresh marked record. A failed load
        // must leave every byte of the record unchanged and the allocator's count as it was.
        for (int legacy = 0; legacy < 2; legacy++) {
            polygon_model m = marked_model();
            polygon_model copy = m;
            std::size_t before = bytes_in_use();
            int r = legacy ? load_legacy_model(&m, c.path.c_str()) : load_model(&m, c.path.c_str());
            std::size_t after = bytes_in_use();
            std::string what = std::string(legacy ? "load_legacy_model: " : "load_model: ") + c.what;
            check(r == c.want, (what + ": the documented result").c_str());
            check(same_bytes(&m, &copy, sizeof m), (what + ": the record is left exactly as it was").c_str());
            check(after == before, (what + ": nothing stays allocated").c_str());
        }
    }
    // A FIFO with no writer: refused at once rather than waited on.
    const std::string fifo = scratch + "/fifo.mdl";
    // mkfifo fails if the path already exists or the file system refuses FIFOs; the check is then
    // skipped. Opening a FIFO with no writer for reading would wait, so the loaders must refuse it
    // without waiting.
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        polygon_model m = marked_model();
        check(load_model(&m, fifo.c_str()) == LOAD_NO_FILE && load_legacy_model(&m, fifo.c_str()) == LOAD_NO_FILE,
              "a FIFO gives LOAD_NO_FILE without blocking");
        std::remove(fifo.c_str());
    }
    // A null model must give LOAD_NO_FILE even though the file exists and is sound.
    check(load_model(nullptr, (data + "/models/walker.mdl").c_str()) == LOAD_NO_FILE,
          "load_model(null model): LOAD_NO_FILE");
    check(load_legacy_model(nullptr, (data + "/models/legacy/wizard.dat").c_str()) == LOAD_NO_FILE,
          "load_legacy_model(null model): LOAD_NO_FILE");

    polygon_model walker = {};
    check(load_model(&walker, (data + "/models/walker.mdl").c_str()) == LOAD_OK, "walker.mdl loads");
    // Every vertex pointer must fall inside the model's own table, which shows that the loader
    // turns file indices into pointers into that table.
    bool sized = walker.num_vertices > 0 && walker.num_polygons > 0;
    for (int p = 0; p < walker.num_polygons; p++) {
        const struct polygon &f = walker.polygons[p];
        sized = sized && f.num_corners >= 3 && f.num_corners <= MAX_CORNERS;
        for (int c = 0; c < f.num_corners; c++)
            sized = sized && f.vertex_ptrs[c] >= walker.vertices &&
                    f.vertex_ptrs[c] < walker.vertices + walker.num_vertices;
    }
    check(sized, "a loaded model: 3 to MAX_CORNERS corners, vertex pointers into its own table");
    free_polygon_model(&walker);

    // The word readers.
    check(get_int(nullptr) == -1, "get_int(null) is -1");
    // The bytes hold the little-endian word 0x12345678, then a word of four 0xff bytes, then one
    // lone byte 0x01, which makes a partial word.
    std::string words = scratch + "/words.bin";
    FILE *f = std::fopen(words.c_str(), "wb");
    const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12, 0xff, 0xff, 0xff, 0xff, 0x01};
    std::fwrite(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    f = std::fopen(words.c_str(), "rb");
    check(get_int(f) == 0x12345678, "get_int reads little-endian");
    check(get_int(f) == -1, "get_int reads a word of 0xff bytes as -1");
    // ftell must stay the same, so a null record makes read_vertex and read_corner consume
    // nothing.
    long at = std::ftell(f);
    read_vertex(nullptr, f);
    read_corner(nullptr, f);
    check(std::ftell(f) == at, "read_vertex and read_corner with a null record read nothing");
    // This call reads the lone byte and its result is not checked. The call after it starts wholly
    // past the end.
    get_int(f);
    check(get_int(f) == -1, "get_int wholly past the end is -1");
    std::fclose(f);

    // A vertex record of words 1 to 15 and a corner of words 21 to 23.
    f = std::fopen(words.c_str(), "wb");
    // Words 1 to 15 form one vertex record and words 21 to 24 follow it. The extra word 24 shows
    // that read_corner stops after three words.
    for (int w = 1; w <= 15; w++)
        std::fwrite(words_of({w}).data(), 1, 4, f);
    for (int w = 21; w <= 24; w++)
        std::fwrite(words_of({w}).data(), 1, 4, f);
    std::fclose(f);
    f = std::fopen(words.c_str(), "rb");
    vertex v;
    std::memset(&v, 0x5a, sizeof v);
    read_vertex(&v, f);
    // 60 bytes is 15 words of 4 bytes. The values are raw words, not converted to fixed point.
    check(v.x == 1 && v.y == 2 && v.z == 3 && v.cx == 10 && v.cy == 11 && v.cz == 12 && std::ftell(f) == 60,
          "read_vertex: words 1-3 to x, y, z, words 10-12 to cx, cy, cz, 15 words consumed");
    corner c;
    read_corner(&c, f);
    check(c.colour == 21 && c.aux[0] == 22 && c.aux[1] == 23 && get_int(f) == 24,
          "read_corner: the colour and two aux words, nothing more");
    std::fclose(f);
}

// Little-endian words as file bytes.
static std::string words_of(std::initializer_list<int> words)
{
    // Lowest byte first: 0x12345678 becomes 78 56 34 12. The unsigned cast makes -1 become ff ff
    // ff ff.
    std::string bytes;
    for (int w : words)
        for (int k = 0; k < 4; k++)
            bytes.push_back(static_cast<char>((static_cast<unsigned>(w) >> (8 * k)) & 0xff));
    return bytes;
}

static void write_bytes(const std::string &path, const std::string &bytes)
{
    // Opened in binary mode, so the bytes reach the file unchanged. Write errors are not checked.
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A vertex record: x, y, z, six ignored words, cx, cy, cz, three ignored.
static std::string vertex_words(int x, int y, int z)
{
    // cz is written as z + 10, so a cz that comes back as 10 for the vertex (0, 1, 0) shows that
    // cz was read from word 12 and not copied from z.
    return words_of({itofix(x), itofix(y), itofix(z), 0, 0, 0, 0, 0, 0, itofix(x), itofix(y), itofix(z + 10), 0,
                     0, 0});
}

// The model files' limits, one small file each: what is refused leaves the
// record exactly as it was with nothing allocated; what is sound loads as
// the format says.
static void model_files(const std::string &scratch)
{
    // Three vertices at (0,0,0), (1,0,0) and (0,1,0), one 15-word record each.
    const std::string verts = vertex_words(0, 0, 0) + vertex_words(1, 0, 0) + vertex_words(0, 1, 0);
    // The triangle's record: 3 corners and shading 2, then for each corner its colour, two aux
    // words and its vertex index. Corner 0 is colour 50, aux 1 and 2, vertex 0; corner 1 is colour
    // 60, vertex 1; corner 2 is colour 70, vertex 2.
    const std::string tri = words_of({3, 2, itofix(50), 1, 2, 0, itofix(60), 0, 0, 1, itofix(70), 0, 0, 2});
    struct file_case {
        const char *what;
        std::string bytes;
        bool legacy;
        int want;
    };
    // Comparing the cases with each other shows the header's third word is the vertex count, the
    // fourth the polygon count and the fifth the corner capacity. Capacities 3 and 16 load, while
    // 2 and 17 are refused. The sixth and seventh words come back as backface_cull 1 and
    // transform_mode 2.
    const file_case cases[] = {
        {"a sound .mdl", words_of({0, 0, 3, 1, 3, 1, 2}) + verts + tri, false, LOAD_OK},
        {"a sound .mdl of corner capacity 16", words_of({0, 0, 3, 1, 16, 1, 2}) + verts + tri, false, LOAD_OK},
        {"a sound .mdl with bytes after it", words_of({0, 0, 3, 1, 3, 1, 2}) + verts + tri + "xyz", false, LOAD_OK},
        {"no vertices", words_of({0, 0, 0, 1, 3, 1, 2}) + tri, false, LOAD_MALFORMED},
        {"no polygons", words_of({0, 0, 3, 0, 3, 1, 2}) + verts, false, LOAD_MALFORMED},
        {"a capacity of 2", words_of({0, 0, 3, 1, 2, 1, 2}) + verts + tri, false, LOAD_MALFORMED},
        {"a capacity of 17", words_of({0, 0, 3, 1, 17, 1, 2}) + verts + tri, false, LOAD_MALFORMED},
        {"a corner count above the capacity",
         words_of({0, 0, 3, 1, 3, 1, 2}) + verts + words_of({4, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0}),
         false, LOAD_MALFORMED},
        {"a vertex index past the table",
         words_of({0, 0, 3, 1, 3, 1, 2}) + verts + words_of({3, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3}), false,
         LOAD_MALFORMED},
        {"a negative vertex index",
         words_of({0, 0, 3, 1, 3, 1, 2}) + verts + words_of({3, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, -1}), false,
         LOAD_MALFORMED},
        {"a polygon cut short", words_of({0, 0, 3, 1, 3, 1, 2}) + verts + tri.substr(0, tri.size() - 1), false,
         LOAD_MALFORMED},
        {"a second polygon missing", words_of({0, 0, 3, 2, 3, 1, 2}) + verts + tri, false, LOAD_MALFORMED},
        {"a huge polygon count", words_of({0, 0, 3, 0x7fffffff, 3, 1, 2}) + verts + tri, false, LOAD_MALFORMED},
        {"a sound .dat", std::string("\x03\x00\x00\x00\x81\x02\x03\x04\x05\x06\x01\x00\x01\x02\x0e", 15), true,
         LOAD_OK},
        {"a .dat without triangles", std::string("\x03\x00\x00\x00\x81\x02\x03\x04\x05\x06\x00", 11), true,
         LOAD_MALFORMED},
        {"a .dat colour code of 16", std::string("\x03\x00\x00\x00\x81\x02\x03\x04\x05\x06\x01\x00\x01\x02\x10", 15),
         true, LOAD_MALFORMED},
        {"a .dat index past the table",
         std::string("\x03\x00\x00\x00\x81\x02\x03\x04\x05\x06\x01\x00\x01\x03\x01", 15), true, LOAD_MALFORMED},
        {"a .dat cut short", std::string("\x03\x00\x00\x00\x81\x02\x03\x04\x05\x06\x01\x00\x01\x02", 14), true,
         LOAD_MALFORMED},
    };
    // Every case overwrites the same scratch file.
    const std::string path = scratch + "/case.bin";
    for (const file_case &c : cases) {
        write_bytes(path, c.bytes);
        polygon_model m = marked_model();
        polygon_model copy = m;
        std::size_t before = bytes_in_use();
        int r = c.legacy ? load_legacy_model(&m, path.c_str()) : load_model(&m, path.c_str());
        std::string what = c.what;
        check(r == c.want, (what + ": the documented result").c_str());
        if (r != LOAD_OK) {
            check(same_bytes(&m, &copy, sizeof m), (what + ": the record is left as it was").c_str());
            check(bytes_in_use() == before, (what + ": nothing stays allocated").c_str());
            continue;
        }
        // The loaded model is placed by the loader and not by the file: ypos must be 2.5 and
        // sort_mode SORT_MIDDLE on both formats.
        bool placed = m.xpos == 0 && m.ypos == ftofix(2.5) && m.zpos == 0 && m.xrot == 0 && m.yrot == 0 &&
                      m.zrot == 0 && m.sort_mode == SORT_MIDDLE && m.num_vertices == 3 && m.num_polygons == 1;
        check(placed, (what + ": stands at (0, 2.5, 0), unrotated, sort_mode 4").c_str());
        const struct polygon &f = m.polygons[0];
        if (c.legacy) {
            check(m.backface_cull == 0 && (f.shading == SHADING_FLAT || f.shading == SHADING_FLAT_KEEP) &&
                      f.corners[0].colour == 111,
                  "a legacy triangle: no culling, flat, colour code 14 is entry 111");
            check(m.vertices[1].x == itofix(-127) && m.vertices[1].z == itofix(2) && m.vertices[1].y == itofix(3),
                  "a legacy vertex: x, z, y, byte 129 is -127");
        } else {
            check(m.backface_cull == 1 && m.transform_mode == 2, "the header's back-face flag and transform mode");
            // The header of the second sound case claims a capacity of 16. Arrays that each hold
            // fewer than 4 entries show that sizes follow the polygon's 3 corners. The bound is 4
            // rather than 3 because malloc_usable_size may round up.
            check(malloc_usable_size(f.corners) < 4 * sizeof(corner) &&
                      malloc_usable_size(f.vertex_ptrs) < 4 * sizeof(vertex *) &&
                      malloc_usable_size(f.normals) < 4 * sizeof(vertex),
                  "each polygon's arrays are sized by its own corner count");
            // colour itofix(60) comes from corner 1's first word, vertex_ptrs[2] from the index
            // word 2, and cz 10 from vertex_words.
            check(f.num_corners == 3 && f.shading == 2 && f.corners[1].colour == itofix(60) &&
                      f.vertex_ptrs[2] == &m.vertices[2] && m.vertices[1].x == itofix(1) &&
                      m.vertices[2].cz == itofix(10),
                  "a .mdl triangle as written");
        }
        free_polygon_model(&m);
    }
}

// The frame buffer and the scene: creation, refusals, odd counts, releases.
static void scene_calls()
{
    polygon_model cube;
    gouraud_cube(&cube);

    // The bucket count is the caller's to set before creation; create_frame_buffer sizes the
    // bucket and note arrays from it.
    frame_buffer fb = {};
    fb.num_buckets = 32000;
    create_frame_buffer(&fb);
    check(fb.bitmap && bitmap_color_depth(fb.bitmap) == 8 && is_memory_bitmap(fb.bitmap),
          "the frame bitmap is an 8-bit memory bitmap");
    check(fb.width == SCREEN_W && fb.height == SCREEN_H && fb.bitmap->w == SCREEN_W &&
              fb.bitmap->h == SCREEN_H,
          "the frame bitmap is SCREEN_W by SCREEN_H");
    check(count_non_zero(fb.bitmap) == 0, "the frame bitmap is colour 0 from creation");
    bool free_buckets = true;
    for (int i = 0; i < fb.num_buckets; i++)
        free_buckets = free_buckets && fb.buckets[i].poly == nullptr && fb.buckets[i].unseen == 0;
    check(free_buckets, "every bucket is free after creation");
    // Until the first clear, the used range spans every bucket, so a clear that has never been
    // preceded by filing still empties them all.
    check(fb.lowest_used <= 0 && fb.highest_used >= fb.num_buckets - 1,
          "every bucket counts as in use until the first clear");

    // Filing before the first clear is safe, and draws what filing after it draws.
    check(add_model_to_scene(&fb, &cube) == ZELK_OK, "filing before the first clear");
    check(render_buffer(&fb) == ZELK_OK, "drawing before the first clear");
    // The first frame is kept for later comparison, since clears and refills must give the same
    // pixels.
    BITMAP *first = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    blit(fb.bitmap, first, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    check(count_non_zero(first) > 0, "the scene draws the cube");
    clear_frame_buffer(&fb);
    check(count_non_zero(fb.bitmap) == 0, "clear_frame_buffer clears the bitmap to colour 0");
    // An empty range is stored with highest_used below lowest_used.
    check(fb.highest_used < fb.lowest_used, "after a clear that follows filing, no bucket is in use");
    check(add_model_to_scene(&fb, &cube) == ZELK_OK && render_buffer(&fb) == ZELK_OK, "a second frame");
    check(bitmaps_equal(first, fb.bitmap), "filing before the first clear draws the same frame");
    // render_buffer leaves the buckets filled: drawing again on a cleared
    // bitmap gives the frame again.
    clear_to_color(fb.bitmap, 0);
    check(render_buffer(&fb) == ZELK_OK && bitmaps_equal(first, fb.bitmap),
          "render_buffer leaves the buckets filled");

    // Refusals change nothing.
    clear_frame_buffer(&fb);
    // A copy of vertex 3 taken before the refusals is compared afterwards, to show that a refused
    // call does not transform the model.
    vertex before = cube.vertices[3];
    check(add_model_to_scene(nullptr, &cube) == ZELK_BAD_RECORD, "add_model_to_scene(null fb)");
    check(add_model_to_scene(&fb, nullptr) == ZELK_BAD_RECORD, "add_model_to_scene(null model)");
    // A shallow copy that shares the cube's tables, with only the count made negative.
    polygon_model negative = cube;
    negative.num_polygons = -1;
    check(add_model_to_scene(&fb, &negative) == ZELK_BAD_RECORD, "add_model_to_scene(negative count)");
    check(render_buffer(nullptr) == ZELK_BAD_RECORD, "render_buffer(null)");
    // The engine is stopped so both calls must give NOT_STARTED, then it is started again for the
    // checks that follow.
    zelk_exit();
    check(add_model_to_scene(&fb, &cube) == ZELK_NOT_STARTED, "add_model_to_scene after zelk_exit");
    check(render_buffer(&fb) == ZELK_NOT_STARTED, "render_buffer after zelk_exit");
    zelk_init();
    check(same_bytes(&before, &cube.vertices[3], sizeof before), "a refused filing leaves the model as it was");
    check(fb.highest_used < fb.lowest_used, "a refused filing files nothing");

    // A model without polygons files nothing and is no fault.
    polygon_model empty = {};
    check(add_model_to_scene(&fb, &empty) == ZELK_OK, "filing a model of no polygons");
    check(render_buffer(&fb) == ZELK_OK && count_non_zero(fb.bitmap) == 0, "drawing an empty scene");

    free_frame_buffer(&fb);
    check(fb.bitmap == nullptr && fb.buckets == nullptr && fb.probes == nullptr && fb.num_buckets == 32000,
          "free_frame_buffer leaves the pointers null and num_buckets");
    // The second free and the clear that follows work on null pointers and must do nothing.
    free_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    check(add_model_to_scene(&fb, &cube) == ZELK_BAD_RECORD, "filing into a freed frame buffer");
    // Its bitmap is gone, and the bitmap is asked about first.
    check(render_buffer(&fb) == ZELK_NO_BITMAP, "drawing a freed frame buffer");

    // Odd bucket counts: none, one, and a count the keys run past.
    const int counts[] = {0, 1, 2, 300};
    for (int n : counts) {
        frame_buffer small = {};
        small.num_buckets = n;
        create_frame_buffer(&small);
        clear_frame_buffer(&small);
        int filed = add_model_to_scene(&small, &cube);
        int drawn = render_buffer(&small);
        clear_frame_buffer(&small);
        check(filed == ZELK_OK && drawn == ZELK_OK, "a frame buffer of 0, 1, 2 or 300 buckets files and draws");
        free_frame_buffer(&small);
    }

    // A bitmap of the caller's in a record never created is refused.
    frame_buffer own = {};
    own.num_buckets = 1000;
    own.bitmap = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    clear_frame_buffer(&own);
    check(render_buffer(&own) == ZELK_BAD_RECORD, "render_buffer refuses a record never created");
    destroy_bitmap(own.bitmap);

    destroy_bitmap(first);
    free_polygon_model(&cube);
}

// A model of one polygon of n corners over n vertices, drawn in table order
// in the given transform mode; positions and colours are the caller's.
static void one_polygon_model(polygon_model *m, int n, int transform_mode)
{
    *m = polygon_model{};
    // Capacity n and count n, so the one polygon's arrays fit it exactly.
    create_polygon_model(m, n, 1, n);
    m->num_vertices = n;
    m->num_polygons = 1;
    m->sort_mode = SORT_TABLE_ORDER;
    m->transform_mode = transform_mode;
    m->polygons[0].num_corners = n;
}

// Model: the refusals leave the model as it was; DRAW_AS_PROJECTED; the
// clipping rectangle; picking through cursor1.
static void model_calls()
{
    polygon_model cube;
    gouraud_cube(&cube);
    BITMAP *bmp = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    BITMAP *deep = create_bitmap_ex(32, SCREEN_W, SCREEN_H);
    clear_bitmap(bmp);

    // Process_model fills the camera-space fields. The snapshot and the vertex copy record them so
    // that a refused Model which still transformed the vertices would show.
    Process_model(&cube);
    polygon_model snapshot = cube;
    vertex vertices[8];
    std::memcpy(vertices, cube.vertices, sizeof vertices);
    // The turn is changed, so any transform a refused call ran would give positions different from
    // the copy. It is set back once the refusals are checked.
    cube.yrot = itofix(40);
    // The bitmap checks come first: a 32-bit bitmap gives NOT_8_BIT and a null one NO_BITMAP,
    // before anything is drawn.
    check(Model(deep, &cube) == ZELK_NOT_8_BIT, "Model on a 32-bit bitmap");
    check(Model(nullptr, &cube) == ZELK_NO_BITMAP, "Model on a null bitmap");
    zelk_exit();
    check(Model(bmp, &cube) == ZELK_NOT_STARTED, "Model after zelk_exit");
    zelk_init();
    check(same_bytes(vertices, cube.vertices, sizeof vertices), "a refused Model leaves the positions as they were");
    check(count_non_zero(bmp) == 0, "a refused Model draws nothing");
    cube.yrot = snapshot.yrot;
    check(Model(bmp, nullptr) == ZELK_BAD_RECORD, "Model(null model)");

    // Picking: a Gouraud face under the pointer.
    cursor1.picked = 0;
    // mouse_x and mouse_y are also written directly, so the engine reads the centre whatever
    // position_mouse does when no mouse driver is installed.
    position_mouse(SCREEN_W / 2, SCREEN_H / 2);
    mouse_x = SCREEN_W / 2;
    mouse_y = SCREEN_H / 2;
    check(Model(bmp, &cube) == ZELK_OK, "Model draws the cube");
    int drawn = count_non_zero(bmp);
    check(drawn > 0, "Model draws pixels");
    check(cursor1.picked >= 1 && cursor1.picked <= cube.num_polygons,
          "after Model, cursor1.picked - 1 is the index of a polygon under the pointer");
    // picked holds the polygon index plus one, so 0 means nothing was picked; the check above
    // keeps it within 1 to num_polygons.
    int picked = cursor1.picked - 1;
    check(bmp->line[mouse_y][mouse_x] != 0, "the pointer's pixel is drawn");
    (void)picked;

    // Flat polygons never pick.
    polygon_model flat = {};
    flat.zpos = itofix(10);
    flat.yrot = itofix(20);
    flat.xrot = itofix(10);
    create_cube(&flat, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    for (int p = 0; p < flat.num_polygons; p++)
        flat.polygons[p].corners[0].colour = 60;
    cursor1.picked = 0;
    clear_bitmap(bmp);
    check(Model(bmp, &flat) == ZELK_OK && cursor1.picked == 0, "flat polygons never pick");

    // The flat fill keeps within the clipping rectangle; the Gouraud fill
    // does not consult it.
    clear_bitmap(bmp);
    // The clip rectangle keeps the left half only, x from 0 to SCREEN_W / 2 - 1.
    set_clip_rect(bmp, 0, 0, SCREEN_W / 2 - 1, SCREEN_H - 1);
    Model(bmp, &flat);
    int right = 0;
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = SCREEN_W / 2; x < SCREEN_W; x++)
            right += bmp->line[y][x] != 0;
    check(right == 0, "flat polygons keep within the clipping rectangle");
    clear_bitmap(bmp);
    Model(bmp, &cube);
    // Counting starts one column past the middle, so any pixel found there lies outside the clip
    // rectangle.
    right = 0;
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = SCREEN_W / 2 + 1; x < SCREEN_W; x++)
            right += bmp->line[y][x] != 0;
    check(right > 0, "Gouraud polygons do not consult the clipping rectangle");
    // The full clip rectangle is restored for the checks that follow.
    set_clip_rect(bmp, 0, 0, SCREEN_W - 1, SCREEN_H - 1);

    // PROJECT_ONLY: the stored cx, cy, cz are projected, a point on the axis
    // to the middle of the screen.
    polygon_model axis;
    one_polygon_model(&axis, 3, PROJECT_ONLY);
    // Camera-space points at depth 5: one on the axis, one 2 units along x and one 2 along y. On
    // the 320 by 200 screen the first must land at (160, 100); the others land right of it and
    // below it, since screen y grows with cy.
    const int camera_at[3][3] = {{0, 0, 5}, {2, 0, 5}, {0, 2, 5}};
    for (int v = 0; v < 3; v++) {
        axis.vertices[v].cx = itofix(camera_at[v][0]);
        axis.vertices[v].cy = itofix(camera_at[v][1]);
        axis.vertices[v].cz = itofix(camera_at[v][2]);
        axis.vertices[v].x = itofix(99);  // not read
        axis.polygons[0].vertex_ptrs[v] = &axis.vertices[v];
    }
    Model(bmp, &axis);
    check(axis.vertices[0].sx == SCREEN_W / 2 && axis.vertices[0].sy == SCREEN_H / 2 &&
              axis.vertices[1].sx > SCREEN_W / 2 && axis.vertices[2].sy > SCREEN_H / 2 &&
              axis.vertices[0].cx == 0 && axis.vertices[1].cz == itofix(5),
          "PROJECT_ONLY projects the stored cx, cy, cz and leaves them as they are");
    free_polygon_model(&axis);

    // DRAW_AS_PROJECTED: the stored sx, sy are drawn and made whole pixels.
    polygon_model tri;
    one_polygon_model(&tri, 3, DRAW_AS_PROJECTED);
    // Adding 0x8000 to each position puts it half a pixel past the whole number. After drawing, sx
    // must be the plain integer 60 and sy 50, not fixed point.
    const int xs[3] = {10, 60, 10}, ys[3] = {10, 10, 50};
    for (int v = 0; v < 3; v++) {
        tri.vertices[v].sx = itofix(xs[v]) + 0x8000;
        tri.vertices[v].sy = itofix(ys[v]) + 0x8000;
        tri.vertices[v].cz = itofix(5);
        tri.polygons[0].vertex_ptrs[v] = &tri.vertices[v];
    }
    tri.polygons[0].shading = SHADING_FLAT;
    tri.polygons[0].corners[0].colour = 77;
    clear_bitmap(bmp);
    check(Model(bmp, &tri) == ZELK_OK, "Model draws a stored projection");
    check(tri.vertices[1].sx == 60 && tri.vertices[2].sy == 50,
          "DRAW_AS_PROJECTED turns sx, sy into whole pixels in place");
    // The pixel (20, 20) lies inside the triangle (10,10), (60,10), (10,50): at row 20 the slanted
    // edge is at x = 47.5.
    check(bmp->line[20][20] == 77, "the stored projection is drawn");
    free_polygon_model(&tri);

    // MPoly's refusals.
    check(MPoly(bmp, nullptr, 0) == ZELK_BAD_RECORD, "MPoly(null polygon)");
    mpolygon bare = {};
    bare.num_corners = 3;
    check(MPoly(bmp, &bare, 0) == ZELK_BAD_RECORD, "MPoly of a polygon with corners but no arrays");
    check(MPoly(deep, &bare, 0) == ZELK_NOT_8_BIT, "MPoly checks the bitmap first");

    // A model freed is refused and left as it is.
    free_polygon_model(&flat);
    check(Model(bmp, &flat) == ZELK_BAD_RECORD, "Model of a freed model");

    destroy_bitmap(deep);
    destroy_bitmap(bmp);
    free_polygon_model(&cube);
}

// The depth-buffered path.
static void depth_calls()
{
    struct size_case {
        int w, h, want;
    };
    // Both sides are tried at DEPTH_MAX_SIDE and one past it, at 0 and below 0, and each side
    // alone.
    const size_case sizes[] = {
        {1, 1, DEPTH_OK},       {DEPTH_MAX_SIDE, 1, DEPTH_OK}, {1, DEPTH_MAX_SIDE, DEPTH_OK},
        {0, 5, DEPTH_BAD_SIZE}, {5, 0, DEPTH_BAD_SIZE},        {DEPTH_MAX_SIDE + 1, 1, DEPTH_BAD_SIZE},
        {-3, 4, DEPTH_BAD_SIZE}, {1, DEPTH_MAX_SIDE + 1, DEPTH_BAD_SIZE},
    };
    for (const size_case &c : sizes) {
        depth_buffer db = {};
        int r = create_depth_buffer(&db, c.w, c.h);
        check(r == c.want, "create_depth_buffer at and past its limits");
        if (r == DEPTH_OK) {
            check(db.width == c.w && db.height == c.h, "create_depth_buffer writes width and height");
            // A pick is off when either pick coordinate is negative.
            check(db.pick_x < 0 || db.pick_y < 0, "a new depth buffer has no pick");
            // As set_projection_viewport(0, 0, w, h) sets them: whole
            // pixels, halves rounded down.
            check(db.xscale == itofix(c.w / 2) && db.yscale == itofix(c.h / 2) &&
                      db.xoffset == itofix(c.w / 2) && db.yoffset == itofix(c.h / 2),
                  "the projection of a depth buffer: scale and centre half the width and height");
            // The product is taken as long. Zero marks an empty pixel, as the clears below show.
            bool cleared = true;
            for (long i = 0; i < static_cast<long>(c.w) * c.h; i++)
                cleared = cleared && db.depth[i] == 0;
            check(cleared, "a new depth buffer is cleared");
        } else {
            check(db.depth == nullptr && db.projected == nullptr && db.touched == nullptr,
                  "a refused size leaves db empty");
        }
        // Called twice: the second call works on null pointers and must do nothing, for refused
        // sizes as well as accepted ones.
        free_depth_buffer(&db);
        free_depth_buffer(&db);
    }
    check(create_depth_buffer(nullptr, 4, 4) == DEPTH_BAD_ARGUMENT, "create_depth_buffer(null)");

    // Buffers at the limits draw a cube that covers them.
    const int drawn_sizes[][2] = {{1, 1}, {DEPTH_MAX_SIDE, 1}, {1, DEPTH_MAX_SIDE}, {3, 2}};
    for (const int *size : drawn_sizes) {
        polygon_model near;
        gouraud_cube(&near);
        // A cube 4 units ahead with 4-unit sides covers even a buffer of one row or one column.
        // The pick goes to the last pixel, so the far edge of the buffer is reached.
        near.zpos = itofix(4);
        depth_buffer db = {};
        create_depth_buffer(&db, size[0], size[1]);
        BITMAP *bmp = create_bitmap_ex(8, size[0], size[1]);
        clear_bitmap(bmp);
        db.pick_x = size[0] - 1;
        db.pick_y = size[1] - 1;
        check(draw_model_depth(bmp, &db, &near, 2) == DEPTH_OK, "draw_model_depth at the limits of a buffer's size");
        free_depth_buffer(&db);
        destroy_bitmap(bmp);
        free_polygon_model(&near);
    }

    // Drawing: no screen needed, refusals touch nothing, picking.
    polygon_model cube;
    gouraud_cube(&cube);
    const int w = 160, h = 120;
    depth_buffer db = {};
    create_depth_buffer(&db, w, h);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    BITMAP *wrong = create_bitmap_ex(8, w + 1, h);
    BITMAP *deep = create_bitmap_ex(32, w, h);
    clear_bitmap(bmp);
    clear_bitmap(wrong);
    clear_depth_buffer(&db);
    check(db.picked_model == -1 && db.picked_polygon == -1 && db.polygons_drawn == 0,
          "clear_depth_buffer: no pick result, nothing drawn");
    // Refused before anything is written: a bitmap whose size differs from the buffer's stays
    // clear.
    check(draw_model_depth(wrong, &db, &cube, 3) == DEPTH_SIZE_MISMATCH && count_non_zero(wrong) == 0,
          "a bitmap of another size is refused and left alone");
    check(draw_model_depth(deep, &db, &cube, 3) == DEPTH_NOT_8BIT, "a 32-bit bitmap is refused");
    check(draw_model_depth(bmp, nullptr, &cube, 3) == DEPTH_BAD_ARGUMENT, "a null depth buffer is refused");
    check(draw_model_depth(bmp, &db, nullptr, 3) == DEPTH_BAD_ARGUMENT, "a null model is refused");
    // No refused call may draw or count a polygon. The centre depth is still 0 after the refusals.
    check(db.polygons_drawn == 0 && db.depth[(h / 2) * w + w / 2] == 0, "a refusal leaves db untouched");
    db.pick_x = w / 2;
    db.pick_y = h / 2;
    // The depth path takes its size from the depth buffer, not from the screen, so it must draw
    // with no driver. main puts the driver back after this function.
    gfx_driver = nullptr;  // needs no screen
    check(draw_model_depth(bmp, &db, &cube, 3) == DEPTH_OK, "draw_model_depth without a screen");
    // The pick returns the model id passed in (3) and the index of the polygon under the pick
    // pixel.
    check(db.picked_model == 3 && db.picked_polygon >= 0 && db.picked_polygon < cube.num_polygons,
          "picking gives the model id and the polygon's index");
    check(db.polygons_drawn >= 1 && db.polygons_drawn <= 3, "a cube shows at most three faces");
    check(db.depth[(h / 2) * w + w / 2] != 0 && bmp->line[h / 2][w / 2] != 0, "the pick pixel is drawn");
    // The pick is turned off before the clear; the clear must keep that request as the caller set
    // it.
    db.pick_x = -1;
    clear_depth_buffer(&db);
    check(db.picked_model == -1 && db.polygons_drawn == 0 && db.depth[(h / 2) * w + w / 2] == 0,
          "clear_depth_buffer empties the store");
    check(db.pick_x == -1 && db.pick_y == h / 2, "clear_depth_buffer leaves the pick request alone");
    free_depth_buffer(&db);
    // After the free the depth array is null, so drawing is refused. A second free and a clear on
    // the freed record must do nothing.
    check(draw_model_depth(bmp, &db, &cube, 3) == DEPTH_BAD_ARGUMENT, "drawing into a freed depth buffer");
    free_depth_buffer(&db);
    clear_depth_buffer(&db);

    destroy_bitmap(deep);
    destroy_bitmap(wrong);
    destroy_bitmap(bmp);
    free_polygon_model(&cube);
}

// A cube 4 units on a side straight ahead, unturned: its front face (the one
// facing the camera) lies at camera depth 8, whole, on every corner.
static int square_cube(polygon_model *cube, int shading)
{
    *cube = polygon_model{};
    // The cube is unturned at zpos 10, so its near face lies at model z -2 and camera depth 10 - 2
    // = 8 under the default camera. Flat corner colours are plain indices and Gouraud ones are
    // fixed point. The result is -1 if no face has all its corners at z -2.
    cube->zpos = itofix(10);
    cube->backface_cull = 1;
    create_cube(cube, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    int front = -1;
    for (int p = 0; p < cube->num_polygons; p++) {
        struct polygon *f = &cube->polygons[p];
        f->shading = shading;
        bool near = true;
        for (int c = 0; c < f->num_corners; c++) {
            f->corners[c].colour = shading >= SHADING_GOURAUD ? itofix(70) : 70;
            near = near && f->vertex_ptrs[c]->z == itofix(-2);
        }
        if (near)
            front = p;
    }
    return front;
}

// Drawing orders, shading values, the scene's buckets and picking, the
// cut at the near plane and the screen clippers' refusals.
static void orders_and_edges()
{
    BITMAP *bmp = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    polygon_model cube;
    int front = square_cube(&cube, SHADING_FLAT);
    check(front >= 0, "the cube has a face at z - 2");

    struct mode_case {
        int sort_mode;
        bool draws;
    };
    // Values outside the named modes, negative and large, must still draw; only 0 and 1 draw
    // nothing.
    const mode_case modes[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true},
                               {7, true},  {8, true},  {9, true}, {-5, true}, {1000, true}};
    for (const mode_case &m : modes) {
        cube.sort_mode = m.sort_mode;
        clear_bitmap(bmp);
        check(Model(bmp, &cube) == ZELK_OK, "Model draws whatever the sort_mode");
        check((count_non_zero(bmp) > 0) == m.draws, "sort_mode 0 and 1 draw nothing, any other draws");
    }
    cube.sort_mode = SORT_TABLE_ORDER;

    // Model's depth table ends at 1250 units: a cube 100 units on a side
    // whose nearest face lies at 1350 is drawn only in table order.
    for (int z : {1200, 1400}) {
        polygon_model far = {};
        far.zpos = itofix(z);
        far.yrot = itofix(20);
        far.backface_cull = 1;
        create_cube(&far, itofix(100), itofix(100), itofix(100), 0, 0, 0);
        for (int p = 0; p < far.num_polygons; p++)
            far.polygons[p].corners[0].colour = 50;
        for (int order : {SORT_NEAREST, SORT_MIDDLE, SORT_TABLE_ORDER}) {
            far.sort_mode = order;
            clear_bitmap(bmp);
            Model(bmp, &far);
            check((count_non_zero(bmp) > 0) == (z < 1250 || order == SORT_TABLE_ORDER),
                  "Model's depth-ordered modes leave out polygons 1250 units away or more");
        }
        free_polygon_model(&far);
    }

    // Shading values other than 0 to 3 hide a polygon on both paths.
    depth_buffer db = {};
    create_depth_buffer(&db, SCREEN_W, SCREEN_H);
    frame_buffer fb = {};
    fb.num_buckets = 1000;
    create_frame_buffer(&fb);
    // The same cube goes through all three paths for each value. Gouraud and above get fixed-point
    // colours, lower values plain ones.
    for (int shading : {-1, 0, 1, 2, 3, 4, 99}) {
        for (int p = 0; p < cube.num_polygons; p++) {
            cube.polygons[p].shading = shading;
            for (int c = 0; c < cube.polygons[p].num_corners; c++)
                cube.polygons[p].corners[c].colour = shading >= SHADING_GOURAUD ? itofix(70) : 70;
        }
        bool shown = shading >= 0 && shading <= 3;
        clear_bitmap(bmp);
        Model(bmp, &cube);
        check((count_non_zero(bmp) > 0) == shown, "Model: shading 0 to 3 drawn, any other not");
        clear_frame_buffer(&fb);
        add_model_to_scene(&fb, &cube);
        render_buffer(&fb);
        check((count_non_zero(fb.bitmap) > 0) == shown, "the scene: shading 0 to 3 drawn, any other not");
        clear_bitmap(bmp);
        clear_depth_buffer(&db);
        draw_model_depth(bmp, &db, &cube, 0);
        check((count_non_zero(bmp) > 0) == shown, "the depth path: shading 0 to 3 drawn, any other not");
    }
    free_depth_buffer(&db);

    // The scene's depth key: the front face's corners all at cz 8, key
    // 8 * 32 = 256, bucket 255; with 255 buckets the key is above the
    // count and the face is not filed.
    for (int p = 0; p < cube.num_polygons; p++) {
        cube.polygons[p].shading = SHADING_GOURAUD;
        for (int c = 0; c < cube.polygons[p].num_corners; c++)
            cube.polygons[p].corners[c].colour = itofix(70);
    }
    // A key of 256 maps to bucket 255, one less than the key. With 255 buckets the indices run 0
    // to 254, so the face is not filed. The loop searches every bucket, so the face cannot have
    // been moved to another one either.
    for (int buckets : {256, 255}) {
        frame_buffer keyed = {};
        keyed.num_buckets = buckets;
        create_frame_buffer(&keyed);
        clear_frame_buffer(&keyed);
        add_model_to_scene(&keyed, &cube);
        if (buckets == 256)
            check(keyed.buckets[255].poly == &cube.polygons[front], "a face at cz 8 is filed in bucket 255");
        bool filed = false;
        for (int b = 0; b < keyed.num_buckets; b++)
            filed = filed || keyed.buckets[b].poly == &cube.polygons[front];
        check(filed == (buckets == 256), "a face whose key is above num_buckets is not filed");
        // A second model at the same depth takes the next free bucket nearer.
        polygon_model twin;
        int twin_front = square_cube(&twin, SHADING_GOURAUD);
        add_model_to_scene(&keyed, &twin);
        if (buckets == 256)
            check(keyed.buckets[254].poly == &twin.polygons[twin_front],
                  "a taken bucket sends the polygon to the next free one nearer");
        // Picking in the scene: id 1 for every polygon drawn ready.
        mouse_x = SCREEN_W / 2;
        mouse_y = SCREEN_H / 2;
        cursor1.picked = 0;
        render_buffer(&keyed);
        check(cursor1.picked == (buckets == 256 ? 2 : 0),
              "the scene picks with id 1 for a ready Gouraud polygon under the pointer");
        free_polygon_model(&twin);
        free_frame_buffer(&keyed);
    }

    // The cut at the near plane.
    mpolygon out = {};
    out.num_corners = 9;
    clip3dpoly(&cube.polygons[front], &out);
    check(out.num_corners < 3, "clip3dpoly into an out without arrays leaves nothing");
    // work holds arrays for 8 corners with vertex records of its own to write into. num_corners is
    // preset to 9 so that a call which left it alone would fail the check.
    mpolygon work = {};
    allocate_mpolygon(&work, 8);
    vertex scratch[8] = {};
    for (int k = 0; k < 8; k++)
        work.vertex_ptrs[k] = &scratch[k];
    work.num_corners = 9;
    clip3dpoly(nullptr, &work);
    check(work.num_corners < 3, "clip3dpoly(null) leaves nothing");
    // Process_model gives the front face camera depth 8, beyond the near plane, so the cut must
    // keep all four corners.
    Process_model(&cube);
    clip3dpoly(&cube.polygons[front], &work);
    check(work.num_corners == 4, "a face wholly beyond the near plane comes through whole");
    // A copy of the front face with a corner count of -3; the clip must treat it as empty.
    struct polygon bad = cube.polygons[front];
    bad.num_corners = -3;
    work.num_corners = 9;
    clip3dpoly(&bad, &work);
    check(work.num_corners < 3, "a polygon of a negative count leaves nothing");
    free_mpolygon(&work);

    // Process_model turns the normals by the rotation alone.
    bool normals = true;
    for (int p = 0; p < cube.num_polygons; p++)
        for (int c = 0; c < cube.polygons[p].num_corners; c++) {
            const vertex &n = cube.polygons[p].normals[c];
            normals = normals && n.cx == n.x && n.cy == n.y && n.cz == n.z;
        }
    check(normals, "an unturned model's normals keep their directions");

    // camera(translate(rotate(p))), against Allegro's own matrices, to a
    // few units of the last place.
    polygon_model turned;
    gouraud_cube(&turned);
    turned.xpos = itofix(3);
    turned.ypos = itofix(-2);
    turned.zrot = itofix(30);
    // A camera off the origin, looking along (1, 0, 4) with a field of 48: a set-up where getting
    // the order of rotation, translation and camera wrong gives different results.
    camera cam = {};
    cam.x = itofix(1);
    cam.y = itofix(2);
    cam.z = itofix(-4);
    cam.xfront = itofix(1);
    cam.zfront = itofix(4);
    cam.yup = itofix(1);
    cam.fov = itofix(48);
    cam.aspect = itofix(1);
    set_camera(&cam);
    Process_model(&turned);
    MATRIX place, whole;
    get_transformation_matrix(&place, itofix(1), turned.xrot, turned.yrot, turned.zrot, turned.xpos, turned.ypos,
                              turned.zpos);
    matrix_mul(&place, &main_camera, &whole);
    bool placed = true;
    for (int v = 0; v < turned.num_vertices; v++) {
        const vertex &p = turned.vertices[v];
        fixed x, y, z;
        apply_matrix(&whole, p.x, p.y, p.z, &x, &y, &z);
        // Within 8 steps of 16.16 fixed point, which allows for rounding differences between the
        // engine's arithmetic and Allegro's matrices.
        placed = placed && std::abs(x - p.cx) <= 8 && std::abs(y - p.cy) <= 8 && std::abs(z - p.cz) <= 8;
    }
    check(placed, "Process_model brings every vertex into camera space: camera(translate(rotate(p)))");
    MATRIX turn;
    get_rotation_matrix(&turn, turned.xrot, turned.yrot, turned.zrot);
    bool turned_normals = true;
    for (int p = 0; p < turned.num_polygons; p++)
        for (int c = 0; c < turned.polygons[p].num_corners; c++) {
            const vertex &n = turned.polygons[p].normals[c];
            fixed x, y, z;
            apply_matrix(&turn, n.x, n.y, n.z, &x, &y, &z);
            turned_normals = turned_normals && std::abs(x - n.cx) <= 8 && std::abs(y - n.cy) <= 8 &&
                             std::abs(z - n.cz) <= 8;
        }
    check(turned_normals, "Process_model turns the normals by the model's rotation alone");
    free_polygon_model(&turned);
    // The default camera is restored. The cube's camera-space values date from its Process_model
    // under the default camera, so its cz is model z plus zpos 10.
    cam = camera{};
    cam.zfront = itofix(1);
    cam.yup = itofix(1);
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    set_camera(&cam);
    check(cube.vertices[0].cz == cube.vertices[0].z + itofix(10), "the default camera's depth is z");

    // The screen clippers' refusals.
    screen_vertex records[MAX_SCREEN_VERTICES];
    screen_polygon clipped = {};
    clipped.num_vertices = 7;
    clip_filled_mpoly(&cube.polygons[front], &clipped);
    check(clipped.num_vertices == 0, "clip_filled_mpoly into an out with null vertex pointers");
    // With the records attached, the null polygon and the polygon without arrays must still each
    // give 0 corners.
    for (int k = 0; k < MAX_SCREEN_VERTICES; k++)
        clipped.vertices[k] = &records[k];
    clipped.num_vertices = 7;
    clip_gouroud_mpoly(nullptr, &clipped);
    check(clipped.num_vertices == 0, "clip_gouroud_mpoly(null)");
    clipped.num_vertices = 7;
    mpolygon bare = {};
    bare.num_corners = 3;
    clip_filled_mpoly(&bare, &clipped);
    check(clipped.num_vertices == 0, "clip_filled_mpoly of a polygon without arrays");

    // The fills leave what they refuse untouched.
    clipped.num_vertices = 3;
    for (int k = 0; k < 3; k++)
        *clipped.vertices[k] = screen_vertex{10 + 30 * (k == 1), 10 + 30 * (k == 2), {0, 0}, itofix(60)};
    clipped.vertices[1] = nullptr;
    clear_bitmap(bmp);
    cursor1.picked = 0;
    mouse_x = 12;
    mouse_y = 12;
    do_filled_poly(bmp, &clipped);
    do_gouroud_poly(bmp, &clipped, 5);
    check(count_non_zero(bmp) == 0 && cursor1.picked == 0, "a fill of a polygon missing a record draws nothing");
    // With the record restored the Gouraud fill draws and picks: id 5 + 1 = 6.
    clipped.vertices[1] = &records[1];
    do_gouroud_poly(bmp, &clipped, 5);
    check(count_non_zero(bmp) > 0 && cursor1.picked == 6, "the Gouraud fill picks id + 1");
    // On a 32-bit bitmap the Gouraud fill must refuse before picking.
    BITMAP *deep = create_bitmap_ex(32, SCREEN_W, SCREEN_H);
    clear_bitmap(deep);
    cursor1.picked = 0;
    do_gouroud_poly(deep, &clipped, 5);
    check(cursor1.picked == 0, "a refused Gouraud fill picks nothing");
    destroy_bitmap(deep);

    free_frame_buffer(&fb);
    free_polygon_model(&cube);
    destroy_bitmap(bmp);
}

// Bitmaps smaller than the screen: a sub-bitmap of a larger bitmap, so that a
// write past its edges would show in its parent; frame buffers cleared
// without filing and across the wrap of their generation.
static void small_bitmaps_and_clears()
{
    BITMAP *parent = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    struct window_case {
        int x, y, w, h;
    };
    // Windows in the middle, at the parent's corner, of one pixel, and one whose bottom row is the
    // screen's last (150 + 50 = 200).
    const window_case windows[] = {{100, 60, 40, 30}, {0, 0, 17, 9}, {150, 90, 1, 1}, {10, 150, 300, 50}};
    for (int shading : {SHADING_FLAT, SHADING_GOURAUD}) {
        polygon_model cube;
        gouraud_cube(&cube);
        // Moved nearer, to 6 units, so the cube covers more than the smaller windows and any write
        // past their edges would land in the parent.
        cube.zpos = itofix(6);
        for (int p = 0; p < cube.num_polygons; p++) {
            cube.polygons[p].shading = shading;
            if (shading == SHADING_FLAT)
                cube.polygons[p].corners[0].colour = 33;
        }
        for (const window_case &wc : windows) {
            clear_bitmap(parent);
            BITMAP *sub = create_sub_bitmap(parent, wc.x, wc.y, wc.w, wc.h);
            check(Model(sub, &cube) == ZELK_OK, "Model draws into a sub-bitmap");
            int outside = 0, inside = 0;
            for (int y = 0; y < SCREEN_H; y++)
                for (int x = 0; x < SCREEN_W; x++) {
                    bool in = x >= wc.x && x < wc.x + wc.w && y >= wc.y && y < wc.y + wc.h;
                    (in ? inside : outside) += parent->line[y][x] != 0;
                }
            check(outside == 0, "Model writes nothing outside a bitmap smaller than the screen");
            destroy_bitmap(sub);
        }
        free_polygon_model(&cube);
    }
    destroy_bitmap(parent);

    polygon_model cube;
    gouraud_cube(&cube);
    frame_buffer fb = {};
    fb.num_buckets = 32000;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    check(fb.lowest_used <= 0 && fb.highest_used >= fb.num_buckets - 1,
          "a clear with no filing since creation leaves every bucket in use");
    add_model_to_scene(&fb, &cube);
    render_buffer(&fb);
    BITMAP *first = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    blit(fb.bitmap, first, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    // Notes written in the last generation before the wrap.
    clear_frame_buffer(&fb);
    fb.generation = 0xffffffffu;
    add_model_to_scene(&fb, &cube);
    clear_frame_buffer(&fb);
    check(fb.generation == 1, "the generation starts again from 1 after 2^32 - 1 clears");
    bool stamps = true;
    for (int i = 0; i < fb.num_buckets; i++)
        stamps = stamps && fb.probes[i].stamp == 0;
    check(stamps, "the notes start again from a clean array");
    add_model_to_scene(&fb, &cube);
    render_buffer(&fb);
    check(bitmaps_equal(first, fb.bitmap), "the scene draws the same frame across the wrap");
    // A polygon filed by hand beside the scene's, the used range widened
    // to cover it: drawn, and emptied by the next clear.
    clear_frame_buffer(&fb);
    // The scene is filed first and the hand-filed face is added after it. Bucket 3 is near the low
    // end, which is drawn last, so the flat face of colour 70 must cover the centre.
    add_model_to_scene(&fb, &cube);
    polygon_model flat;
    int front = square_cube(&flat, SHADING_FLAT);
    Process_model(&flat);
    const int by_hand = 3;
    // State 1: cut and projected from its camera-space corners when drawn.
    fb.buckets[by_hand] = depth_bucket{&flat.polygons[front], 1, 0};
    // The used range is widened to include bucket 3, since only buckets inside it are drawn and
    // later emptied by the clear.
    if (fb.lowest_used > by_hand)
        fb.lowest_used = by_hand;
    check(render_buffer(&fb) == ZELK_OK && fb.bitmap->line[SCREEN_H / 2][SCREEN_W / 2] == 70,
          "a polygon filed by hand in a near bucket is drawn over the scene");
    clear_frame_buffer(&fb);
    check(fb.buckets[by_hand].poly == nullptr, "clear_frame_buffer empties a bucket taken by hand");
    free_polygon_model(&flat);
    destroy_bitmap(first);
    free_frame_buffer(&fb);
    free_polygon_model(&cube);

    // A screen grown without a new zelk_init: the rows past the tables are
    // not drawn, and nothing is written past them.
    {
        // The driver record is enlarged to 640 by 600 with no new zelk_init, so the edge tables
        // keep their 200 rows. A bitmap of the new size must get nothing drawn below row 200. The
        // sizes are put back afterwards.
        const int h0 = SCREEN_H, w0 = SCREEN_W;
        zelk_init();
        GFX_DRIVER *driver = gfx_driver;
        driver->h = h0 * 3;
        driver->w = w0 * 2;
        BITMAP *tall = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
        clear_bitmap(tall);
        polygon_model big;
        gouraud_cube(&big);
        // At 3 units ahead the cube fills a large part of the view, so it would reach the lower
        // rows if those were drawn.
        big.zpos = itofix(3);
        check(Model(tall, &big) == ZELK_OK, "Model after the screen grew");
        int below = 0;
        for (int y = h0; y < tall->h; y++)
            for (int x = 0; x < tall->w; x++)
                below += tall->line[y][x] != 0;
        check(below == 0, "rows the edge tables do not have are not drawn");
        free_polygon_model(&big);
        destroy_bitmap(tall);
        driver->h = h0;
        driver->w = w0;
    }

    // zelk_init again releases the old tables first.
    zelk_init();
    std::size_t once = bytes_in_use();
    zelk_init();
    zelk_init();
    check(bytes_in_use() == once, "zelk_init again releases the old tables first");
}

// One polygon of n corners, its vertices' screen positions stored as fixed
// (DRAW_AS_PROJECTED) at camera depth 5: a square from (10, 10) to (20, 20)
// for n = 4, else a regular n-gon of radius 40 about (100, 100).
static void projected_polygon(polygon_model *m, int n, int shading)
{
    // Stored screen positions are used with no transform. cz and z are set to 5, so both paths see
    // depth 5.
    one_polygon_model(m, n, DRAW_AS_PROJECTED);
    struct polygon *f = &m->polygons[0];
    f->shading = shading;
    const int square[4][2] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    for (int v = 0; v < n; v++) {
        vertex *p = &m->vertices[v];
        if (n == 4) {
            p->sx = itofix(square[v][0]);
            p->sy = itofix(square[v][1]);
        } else {
            // Allegro angles: 256 / n * v spaces the n corners evenly around the circle.
            fixed a = itofix(256) / n * v;
            p->sx = itofix(100) + fixmul(itofix(40), fixcos(a));
            p->sy = itofix(100) + fixmul(itofix(40), fixsin(a));
        }
        p->cz = itofix(5);
        p->z = itofix(5);
        f->vertex_ptrs[v] = p;
        f->corners[v].colour = shading >= SHADING_GOURAUD ? itofix(90) : 90;
    }
}

// The depth path's coverage and depth values, its handling of stored screen
// positions and of polygons past MAX_CORNERS; normals before and after
// Allegro starts.
static void depth_coverage()
{
    const int w = 200, h = 150;
    depth_buffer db = {};
    create_depth_buffer(&db, w, h);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    for (int shading : {SHADING_FLAT, SHADING_GOURAUD}) {
        polygon_model sq;
        projected_polygon(&sq, 4, shading);
        clear_bitmap(bmp);
        clear_depth_buffer(&db);
        // (10, 19) lies in the square's last row, which must be inside, since the square covers
        // rows 10 to 19.
        db.pick_x = 10;
        db.pick_y = 19;
        check(draw_model_depth(bmp, &db, &sq, 7) == DEPTH_OK, "the depth path draws a stored projection");
        bool exact = true;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
                exact = exact && (bmp->line[y][x] == (in ? 90 : 0));
                // Nearness for cz = itofix(5): 2^48 / (5 * 2^16) = 2^32 / 5, which is 858993459
                // when truncated.
                exact = exact && db.depth[y * w + x] == (in ? 0x100000000ull / 5 : 0);
            }
        check(exact, "a square from (10, 10) to (20, 20) covers exactly the pixels whose centres it holds, "
                     "at nearness 2^48 / cz");
        check(sq.vertices[2].sx == itofix(20) && sq.vertices[3].sy == itofix(20),
              "the depth path leaves the stored sx, sy as they are");
        check(db.picked_model == 7 && db.picked_polygon == 0, "a pick inside the square");
        // (20, 20) is the first pixel past both edges, so it must give no pick.
        db.pick_x = 20;
        db.pick_y = 20;
        clear_depth_buffer(&db);
        draw_model_depth(bmp, &db, &sq, 7);
        check(db.picked_model == -1 && db.picked_polygon == -1, "a pick just outside the square");
        db.pick_x = -1;
        free_polygon_model(&sq);
    }
    // More corners than MAX_CORNERS: not drawn by the depth path, drawn by
    // Model while its outline keeps within MAX_SCREEN_VERTICES corners.
    polygon_model big;
    // A polygon of MAX_CORNERS + 1 corners of radius 40 about (100, 100) fits inside both the 200
    // by 150 buffer and the screen.
    projected_polygon(&big, MAX_CORNERS + 1, SHADING_FLAT);
    clear_bitmap(bmp);
    clear_depth_buffer(&db);
    check(draw_model_depth(bmp, &db, &big, 0) == DEPTH_OK && count_non_zero(bmp) == 0 && db.polygons_drawn == 0,
          "the depth path leaves out a polygon of more than MAX_CORNERS corners");
    BITMAP *screen_sized = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    clear_bitmap(screen_sized);
    check(Model(screen_sized, &big) == ZELK_OK && count_non_zero(screen_sized) > 0,
          "Model draws a polygon of more than MAX_CORNERS corners wholly on the screen");
    free_polygon_model(&big);
    // Outlines of more than MAX_SCREEN_VERTICES corners are dropped whole.
    for (int n : {MAX_SCREEN_VERTICES, MAX_SCREEN_VERTICES + 1, 40}) {
        projected_polygon(&big, n, n % 2 ? SHADING_GOURAUD : SHADING_FLAT);
        clear_bitmap(screen_sized);
        check(Model(screen_sized, &big) == ZELK_OK, "Model of a polygon of many corners");
        check((count_non_zero(screen_sized) > 0) == (n <= MAX_SCREEN_VERTICES),
              "an outline of more than MAX_SCREEN_VERTICES corners is dropped whole");
        free_polygon_model(&big);
    }
    destroy_bitmap(screen_sized);
    free_depth_buffer(&db);
    destroy_bitmap(bmp);
}

// Null records to the calls that create, release, clear or transform them,
// released models to create_normals and Process_model, edges outside the
// tables: nothing happens. Model's visible mark is written only when every
// vertex lies beyond the near plane.
static void nothing_happens()
{
    // No check follows these calls: the promise is that each null record is ignored, which the run
    // survives only if nothing is written.
    create_polygon_model(nullptr, 3, 3, 3);
    create_polygon_tables(nullptr, 3, 3);
    free_polygon_model(nullptr);
    allocate_mpolygon(nullptr, 3);
    free_mpolygon(nullptr);
    create_normals(nullptr);
    create_cube(nullptr, itofix(1), itofix(1), itofix(1), 0, 0, 0);
    Process_model(nullptr);
    create_frame_buffer(nullptr);
    clear_frame_buffer(nullptr);
    free_frame_buffer(nullptr);
    clear_depth_buffer(nullptr);
    free_depth_buffer(nullptr);
    allocate_scene(nullptr, SCENE_ENTRIES_AND_LINES, SCENE_LEVEL_32);
    free_scene(nullptr);
    clip3dpoly(nullptr, nullptr);
    clip_filled_mpoly(nullptr, nullptr);
    clip_gouroud_mpoly(nullptr, nullptr);

    // After the free the tables are null but the counts stay 8 and 6. Both calls must see the null
    // tables and leave every byte as it was.
    polygon_model cube = {};
    create_cube(&cube, itofix(2), itofix(2), itofix(2), 0, 0, 0);
    free_polygon_model(&cube);
    polygon_model copy = cube;
    create_normals(&cube);
    Process_model(&cube);
    check(same_bytes(&cube, &copy, sizeof cube), "create_normals and Process_model leave a freed model alone");

    // The values reach far beyond 0 to SCREEN_H - 1 in both directions and far off the screen in
    // x. The calls only have to return without writing outside the edge tables.
    for (int y : {-1000, -1, 0, SCREEN_H - 1, SCREEN_H, 100000}) {
        DrawEdge(-50, y, 5000, -y);
        DrawGEdge(-50, y, itofix(3), 5000, -y, itofix(90));
    }

    // A cube through the near plane: visible is not written.
    polygon_model near = {};
    // At zpos 1 the cube's near corners lie at camera depth -1, in front of the near plane.
    // visible is preset to 5 so that any write shows.
    near.zpos = itofix(1);
    near.sort_mode = SORT_TABLE_ORDER;
    create_cube(&near, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    for (int p = 0; p < near.num_polygons; p++) {
        near.polygons[p].visible = 5;
        near.polygons[p].corners[0].colour = 40;
    }
    BITMAP *bmp = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    clear_bitmap(bmp);
    check(Model(bmp, &near) == ZELK_OK, "Model draws a cube through the near plane");
    bool untouched = true;
    for (int p = 0; p < near.num_polygons; p++)
        untouched = untouched && near.polygons[p].visible == 5;
    check(untouched, "visible is not written when a vertex lies in front of the near plane");
    // At zpos 20 every corner lies beyond the near plane, so Model must write -1 or 0 to visible
    // on every face.
    near.zpos = itofix(20);
    Model(bmp, &near);
    bool written = true;
    for (int p = 0; p < near.num_polygons; p++)
        written = written && (near.polygons[p].visible == -1 || near.polygons[p].visible == 0);
    check(written, "visible is -1 or 0 when every vertex lies beyond the near plane");
    destroy_bitmap(bmp);
    free_polygon_model(&near);
}

// The depth path's count of polygons drawn and its refusals of models it
// cannot trust; the frame bitmap in a deeper colour depth; the scene line
// buffers after a change of screen size.
static void counts_and_depths(GFX_DRIVER *driver)
{
    const int w = 120, h = 90;
    depth_buffer db = {};
    create_depth_buffer(&db, w, h);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    struct place_case {
        const char *what;
        int x, z;
        bool counts;
    };
    const place_case places[] = {
        {"in view", 0, 10, true},
        {"behind the camera", 0, -10, false},
        {"wholly left of the view", -1000, 10, false},
        {"wholly right of the view", 1000, 10, false},
    };
    // Only the cube in view may count drawn polygons. Behind the camera or 1000 units off to
    // either side, nothing counts, though the call still returns OK.
    for (const place_case &pc : places) {
        polygon_model cube;
        gouraud_cube(&cube);
        cube.xpos = itofix(pc.x);
        cube.zpos = itofix(pc.z);
        clear_bitmap(bmp);
        clear_depth_buffer(&db);
        check(draw_model_depth(bmp, &db, &cube, 1) == DEPTH_OK, "draw_model_depth wherever the model stands");
        check((db.polygons_drawn > 0) == pc.counts,
              (std::string("polygons_drawn for a cube ") + pc.what).c_str());
        free_polygon_model(&cube);
    }

    polygon_model cube;
    gouraud_cube(&cube);
    // The table is set aside while num_vertices stays 8. The table is put back before the free, so
    // it is released as usual.
    vertex *table = cube.vertices;
    cube.vertices = nullptr;
    clear_depth_buffer(&db);
    check(draw_model_depth(bmp, &db, &cube, 1) == DEPTH_BAD_ARGUMENT && count_non_zero(bmp) == 0,
          "a model whose vertex count promises a table it lacks is refused");
    cube.vertices = table;
    // A vertex pointer outside the model's table leaves that polygon out.
    vertex stray = cube.vertices[0];
    for (int p = 0; p < cube.num_polygons; p++)
        cube.polygons[p].vertex_ptrs[0] = &stray;
    clear_bitmap(bmp);
    check(draw_model_depth(bmp, &db, &cube, 1) == DEPTH_OK && count_non_zero(bmp) == 0 && db.polygons_drawn == 0,
          "polygons with a vertex pointer outside the table are not drawn");
    for (int p = 0; p < cube.num_polygons; p++)
        cube.polygons[p].vertex_ptrs[0] = &cube.vertices[0];
    free_polygon_model(&cube);
    free_depth_buffer(&db);
    destroy_bitmap(bmp);

    // In a 32-bit colour depth the frame bitmap is 8-bit all the same.
    set_color_depth(32);
    frame_buffer fb = {};
    fb.num_buckets = 100;
    create_frame_buffer(&fb);
    check(fb.bitmap && bitmap_color_depth(fb.bitmap) == 8, "the frame bitmap is 8-bit in a 32-bit colour depth");
    free_frame_buffer(&fb);
    set_color_depth(8);

    // Line buffers made for one screen size, released after another. (Once
    // first with no change: the allocator keeps some of the freed blocks
    // in caches it counts as in use.)
    scene s = {};
    s.num_entries = 5;
    allocate_scene(&s, SCENE_ENTRIES_AND_LINES, SCENE_LEVEL_32);
    free_scene(&s);
    std::size_t before = bytes_in_use();
    allocate_scene(&s, SCENE_ENTRIES_AND_LINES, SCENE_LEVEL_32);
    // SCREEN_H is doubled between allocation and release. free_scene must release the rows
    // allocate_scene made, not as many as the screen now has.
    const int h0 = driver->h;
    driver->h = h0 * 2;
    free_scene(&s);
    driver->h = h0;
    check(bytes_in_use() == before, "free_scene releases exactly what allocate_scene allocated, after a change of mode");
}

// Picking on the bucket path: the face on top under the pointer, no reset
// when nothing is under it, and the scene's ids (1 ready, 0 cut at the near
// plane).
static void bucket_picking()
{
    BITMAP *bmp = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    polygon_model cube;
    int front = square_cube(&cube, SHADING_GOURAUD);
    mouse_x = SCREEN_W / 2;
    mouse_y = SCREEN_H / 2;
    for (int mode : {SORT_NEAREST, SORT_MIDDLE, SORT_TABLE_ORDER}) {
        cube.sort_mode = mode;
        // With culling off, back faces are drawn too. The depth-ordered modes draw the front face
        // last, so it is on top, while table order only has to pick some face.
        cube.backface_cull = 0;
        cursor1.picked = 0;
        clear_bitmap(bmp);
        Model(bmp, &cube);
        if (mode != SORT_TABLE_ORDER)
            check(cursor1.picked == front + 1, "after a depth-ordered Model, picked - 1 is the face on top");
        else
            check(cursor1.picked >= 1, "after Model in table order, a face is picked");
    }
    cube.backface_cull = 1;
    // At (2, 2) no face lies under the pointer. picked is preset to 77 and must stay 77.
    mouse_x = 2;
    mouse_y = 2;
    cursor1.picked = 77;
    Model(bmp, &cube);
    check(cursor1.picked == 77, "Model leaves picked alone when nothing lies under the pointer");

    // A quad from depth 1 to depth 5, cut at the near plane, under the pointer.
    polygon_model quad = {};
    create_polygon_model(&quad, 4, 1, 4);
    quad.num_vertices = 4;
    quad.num_polygons = 1;
    quad.sort_mode = SORT_TABLE_ORDER;
    quad.transform_mode = TRANSFORM_AND_PROJECT;
    // Under the default camera depth equals z. Corners 0 and 1 lie at depth 1, in front of the
    // near plane, and corners 2 and 3 lie at depth 5.
    const int at[4][3] = {{-5, -5, 1}, {5, -5, 1}, {5, 5, 5}, {-5, 5, 5}};
    struct polygon *f = &quad.polygons[0];
    f->num_corners = 4;
    f->shading = SHADING_GOURAUD;
    for (int v = 0; v < 4; v++) {
        quad.vertices[v].x = itofix(at[v][0]);
        quad.vertices[v].y = itofix(at[v][1]);
        quad.vertices[v].z = itofix(at[v][2]);
        f->vertex_ptrs[v] = &quad.vertices[v];
        f->corners[v].colour = itofix(60);
    }
    frame_buffer fb = {};
    fb.num_buckets = 32000;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    mouse_x = SCREEN_W / 2;
    mouse_y = SCREEN_H / 2;
    cursor1.picked = 0;
    check(add_model_to_scene(&fb, &quad) == ZELK_OK && render_buffer(&fb) == ZELK_OK, "the scene draws a cut quad");
    check(fb.bitmap->line[mouse_y][mouse_x] != 0, "the cut quad covers the pointer");
    // Id 0 + 1 = 1 marks a polygon that was cut at the near plane when filed.
    check(cursor1.picked == 1, "the scene picks with id 0 for a polygon cut at the near plane");
    cursor1.picked = 0;
    clear_bitmap(bmp);
    Model(bmp, &quad);
    check(cursor1.picked == 1, "Model picks a cut polygon by its index");
    // Flat shading of the cut quad, whose corner 0 lies in front of the
    // near plane: 1 keeps corner 0's colour, 0 takes the one the cut leaves
    // on its first corner; the depth path gives each the bucket path's.
    for (int v = 0; v < 4; v++)
        f->corners[v].colour = 40 + 10 * v;
    depth_buffer db = {};
    create_depth_buffer(&db, SCREEN_W, SCREEN_H);
    BITMAP *deep = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    int bucket_colour[2] = {0, 0};
    for (int shading : {SHADING_FLAT, SHADING_FLAT_KEEP}) {
        f->shading = shading;
        clear_bitmap(bmp);
        Model(bmp, &quad);
        clear_bitmap(deep);
        clear_depth_buffer(&db);
        draw_model_depth(deep, &db, &quad, 0);
        const int c = bmp->line[mouse_y][mouse_x];
        // The array is indexed by the shading value, which works because the checks below treat
        // SHADING_FLAT as 0 and SHADING_FLAT_KEEP as 1.
        bucket_colour[shading] = c;
        check(deep->line[mouse_y][mouse_x] == c, "the depth path gives a cut flat polygon the bucket path's colour");
        clear_frame_buffer(&fb);
        add_model_to_scene(&fb, &quad);
        render_buffer(&fb);
        check(fb.bitmap->line[mouse_y][mouse_x] == c, "the scene gives a cut flat polygon Model's colour");
    }
    check(bucket_colour[SHADING_FLAT_KEEP] == 40, "shading 1 keeps corner 0's colour however cut");
    check(bucket_colour[SHADING_FLAT] != 40, "shading 0 takes the colour the cut leaves on its first corner");
    destroy_bitmap(deep);
    free_depth_buffer(&db);
    free_frame_buffer(&fb);
    free_polygon_model(&quad);
    free_polygon_model(&cube);
    destroy_bitmap(bmp);
}

// A w by h picture of colour 9 saved as the PCX file path, then read back
// through load_texture.
static BITMAP *load_saved_picture(const std::string &path, int w, int h, RGB *pal)
{
    // The picture is all colour 9, so any resampling must keep 9 in every pixel.
    BITMAP *picture = create_bitmap_ex(8, w, h);
    clear_to_color(picture, 9);
    PALETTE p;
    make_models_palette(p);
    // Saved with the models' palette. load_texture reads the palette back into pal.
    save_pcx(path.c_str(), picture, p);
    destroy_bitmap(picture);
    return load_texture(path.c_str(), pal);
}

// The texture loader and the scene line buffers.
static void textures_and_lines(const std::string &data, const std::string &scratch)
{
    RGB pal[PAL_SIZE];
    BITMAP *bricks = load_texture((data + "/bitmaps/bricks.pcx").c_str(), pal);
    check(bricks != nullptr, "bricks.pcx loads");
    if (bricks)
        destroy_bitmap(bricks);
    check(load_texture((scratch + "/missing.pcx").c_str(), pal) == nullptr, "a missing picture: null");
    check(load_texture(nullptr, pal) == nullptr, "a null file name: null");

    // Sides up to 16384 are loaded, longer ones refused before loading.
    for (int side : {IMAGE_SIDE_LIMIT, IMAGE_SIDE_LIMIT + 1}) {
        // A strip 1 pixel high, 16384 wide and then 16385 wide. Only the first must load.
        BITMAP *t = load_saved_picture(scratch + "/strip.pcx", side, 1, pal);
        check((t != nullptr) == (side <= IMAGE_SIDE_LIMIT), "load_texture refuses a side above 16384");
        check(t == nullptr || (t->w == 256 && t->h == 2), "a strip 16384 wide comes back 256 by 2");
        if (t)
            destroy_bitmap(t);
    }
    // Sides that are not powers of two, and one side of 1. Each must come back with both sides
    // powers of two no larger than 256, and still be colour 9 in its last pixel.
    const int sides[][2] = {{100, 64}, {300, 40}, {1, 256}, {3, 3}};
    for (const int *s : sides) {
        BITMAP *t = load_saved_picture(scratch + "/odd.pcx", s[0], s[1], pal);
        bool power = t != nullptr;
        for (int side : {t ? t->w : 0, t ? t->h : 0}) {
            bool one = false;
            for (int q = 1; q <= 256; q <<= 1)
                one = one || side == q;
            power = power && one;
        }
        check(power, "load_texture gives sides that are powers of two up to 256");
        check(t && t->line[t->h - 1][t->w - 1] == 9, "the resampled picture is the picture");
        if (t)
            destroy_bitmap(t);
    }

    // SCENE_ENTRIES, SCENE_ENTRIES_AND_LINES and SCENE_LINES, at both levels. The checks tie
    // entries to modes up to 15, and line buffers to modes above 2.
    const int modes[][2] = {{SCENE_ENTRIES, SCENE_LEVEL_16}, {SCENE_ENTRIES_AND_LINES, SCENE_LEVEL_32},
                            {SCENE_LINES, SCENE_LEVEL_16}, {SCENE_LINES, SCENE_LEVEL_32}};
    for (const int *m : modes) {
        scene s = {};
        s.num_entries = 10;
        allocate_scene(&s, m[0], m[1]);
        check(s.mode == m[0], "allocate_scene stores the mode");
        check((s.entries != nullptr) == (m[0] <= 15), "entries when mode is 15 or less");
        check((s.lines != nullptr) == (m[0] > 2), "line buffers when mode is above 2");
        if (s.lines) {
            bool rows = s.lines->level == m[1];
            for (int r = 0; r < SCREEN_H; r++)
                rows = rows && s.lines->rows[r].buf8[2] && s.lines->rows[r].buf16 &&
                       (s.lines->rows[r].buf32 != nullptr) == (m[1] > 1);
            check(rows, "SCREEN_H rows, buf32 only when level > 1");
            // Writes the last byte of the last row, so a row shorter than SCREEN_W or fewer than
            // SCREEN_H rows would show as an overrun.
            s.lines->rows[SCREEN_H - 1].buf8[0][SCREEN_W - 1] = 1;
        }
        // Called twice: the second call must find nothing left to release.
        free_scene(&s);
        free_scene(&s);
    }
}

int main(int argc, char **argv)
{
    // Exit status 2 marks a usage or start-up failure, kept apart from the 1 that broken promises
    // give.
    if (argc != 3) {
        std::fprintf(stderr, "usage: promises DATA-FOLDER SCRATCH-FOLDER\n");
        return 2;
    }
    const std::string data = argv[1];
    const std::string scratch = argv[2];
    // cursor1 is compared against zeros before any engine call, so it must start zeroed.
    cursor none;
    std::memset(static_cast<void *>(&none), 0, sizeof none);
    check(same_bytes(&cursor1, &none, sizeof none), "cursor1 is all zeros at start");
    check(poly_edge_rows == 0 && left_poly_edge == nullptr && right_poly_edge == nullptr,
          "no edge tables before zelk_init");
    std::string normals;
    // Run before install_allegro, and the normals captured here are compared after it.
    before_allegro(data, &normals);
    // SYSTEM_NONE starts Allegro with no system or display driver; errno and atexit are the
    // pointers install_allegro asks for.
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "promises: cannot start Allegro\n");
        return 2;
    }
    // A screen size without a display: the engine reads SCREEN_W and SCREEN_H.
    static GFX_DRIVER driver;
    driver.w = 320;
    driver.h = 200;
    normals_after(normals);
    results_and_bitmaps();
    palette();
    start_up(&driver);
    builders();
    loaders(data, scratch);
    model_files(scratch);
    scene_calls();
    model_calls();
    depth_calls();
    gfx_driver = &driver;
    orders_and_edges();
    small_bitmaps_and_clears();
    depth_coverage();
    nothing_happens();
    counts_and_depths(&driver);
    bucket_picking();
    gfx_driver = &driver;
    textures_and_lines(data, scratch);
    // The driver is set to null before zelk_exit, so no call made at the end reads the hand-made
    // record.
    gfx_driver = nullptr;
    zelk_exit();
    if (faults)
        std::fprintf(stderr, "promises: %d promises broken\n", faults);
    return faults ? 1 : 0;
}
