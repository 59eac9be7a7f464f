// Model transformation: vertices through camera(translate(rotate(p))), the
// normals through the rotation alone, with an identity camera and with the
// engine's default camera.
#include <gtest/gtest.h>

#include <climits>

#include "geometry.h"
#include "geometry_fixture.h"

namespace {

struct placement {
    double xrot, yrot, zrot;  // Allegro angles
    double xpos, ypos, zpos;  // units
};

struct transform_case {
    const char *name;
    placement place;
    point3 object;
    point3 expected;  // camera space with the identity camera
};

void place(polygon_model *m, const placement &p)
{
    m->xrot = units(p.xrot);
    m->yrot = units(p.yrot);
    m->zrot = units(p.zrot);
    m->xpos = units(p.xpos);
    m->ypos = units(p.ypos);
    m->zpos = units(p.zpos);
}

TEST(Transform, IdentityCameraRotatesThenTranslates)
{
    engine_up(320, 200);
    main_camera = identity_matrix;
    // A quarter turn about z takes (x, y) to (y, -x) on Allegro's matrices;
    // about x it takes (y, z) to (z, -y).
    const transform_case cases[] = {
        {"no placement", {0, 0, 0, 0, 0, 0}, {1.5, -2, 7}, {1.5, -2, 7}},
        {"x moved by 1.0", {0, 0, 0, 1, 0, 0}, {1.5, -2, 7}, {2.5, -2, 7}},
        {"moved on all axes", {0, 0, 0, -3, 4, 0.5}, {1, 1, 1}, {-2, 5, 1.5}},
        {"quarter turn about z", {0, 0, 64, 0, 0, 0}, {1, 0, 0}, {0, -1, 0}},
        {"turn, then the offset unturned", {0, 0, 64, 1, 0, 0}, {1, 0, 0}, {1, -1, 0}},
        {"quarter turn about x", {64, 0, 0, 0, 0, 10}, {0, 1, 0}, {0, 0, 9}},
    };
    for (const transform_case &c : cases) {
        polygon_model m;
        build_model(&m, {c.object, {0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
        place(&m, c.place);
        Process_model(&m);
        const vertex &v = m.vertices[0];
        EXPECT_EQ(v.cx, units(c.expected.x)) << c.name;
        EXPECT_EQ(v.cy, units(c.expected.y)) << c.name;
        EXPECT_EQ(v.cz, units(c.expected.z)) << c.name;
        // Object space and the screen fields stay as they were.
        EXPECT_EQ(v.x, units(c.object.x)) << c.name;
        EXPECT_EQ(v.sx, 0) << c.name;
        free_polygon_model(&m);
    }
    engine_down();
}

TEST(Transform, NormalsTurnWithTheModelOnlyAndRepeatingChangesNothing)
{
    engine_up(640, 480);
    polygon_model m;
    build_model(&m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // Corner 0's normal is (0, 0, 1); a quarter turn about x takes it to
    // (0, 1, 0) wherever the model stands and whatever the camera.
    place(&m, {64, 0, 0, 40, -7, 12});
    camera cam = {itofix(5), itofix(2), itofix(-9), 0, 0, itofix(1), 0, itofix(1), 0,
                  itofix(50), itofix(1), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    set_camera(&cam);
    Process_model(&m);
    const vertex &n = m.polygons[0].normals[0];
    EXPECT_EQ(n.cx, 0);
    EXPECT_EQ(n.cy, itofix(1));
    EXPECT_EQ(n.cz, 0);

    vertex once[3];
    for (int i = 0; i < 3; i++)
        once[i] = m.vertices[i];
    Process_model(&m);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(m.vertices[i].cx, once[i].cx);
        EXPECT_EQ(m.vertices[i].cy, once[i].cy);
        EXPECT_EQ(m.vertices[i].cz, once[i].cz);
    }
    free_polygon_model(&m);
    engine_down();
}

TEST(Transform, UnplacedModelSeesTheCameraMatrixAlone)
{
    engine_up(320, 200);
    polygon_model m;
    build_model(&m, {{3, -4, 25}, {-100, 60, 300}, {0.5, 0.25, 2}}, {{0, 1, 2}});
    Process_model(&m);
    for (int i = 0; i < 3; i++) {
        const vertex &v = m.vertices[i];
        fixed x, y, z;
        apply_matrix(&main_camera, v.x, v.y, v.z, &x, &y, &z);
        EXPECT_EQ(v.cx, x) << i;
        EXPECT_EQ(v.cy, y) << i;
        EXPECT_EQ(v.cz, z) << i;
    }
    free_polygon_model(&m);
    engine_down();
}

TEST(Transform, RowSumsBeyondTheFixedRangeWrapAsTheMatrixRoutineDoes)
{
    // A row sum past 32767.0 leaves 32 bits: the point gets the same wrapped
    // word that Allegro's 32-bit additions give, without signed overflow.
    engine_up(320, 200);
    main_camera = identity_matrix;
    polygon_model m;
    build_model(&m, {{30000, -30000, 5}, {0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    m.xpos = units(30000);
    m.ypos = units(-30000);
    Process_model(&m);
    auto wrapped = [](int64_t v) { return static_cast<fixed>(static_cast<uint32_t>(v)); };
    EXPECT_EQ(m.vertices[0].cx, wrapped(int64_t{60000} * 65536));
    EXPECT_EQ(m.vertices[0].cy, wrapped(int64_t{-60000} * 65536));
    EXPECT_EQ(m.vertices[0].cz, units(5));
    free_polygon_model(&m);
    engine_down();
}

TEST(Transform, EveryPointAndNormalIsTheMatrixRoutinesWordAtAnyMagnitude)
{
    // Vertices and normals through placements whose matrices are whole
    // quarter turns and ones that are not, with coordinates from tiny to the
    // 32-bit extremes, so that each point falls on either side of the bound
    // below which products are taken without the matrix routine. Every
    // result is the word apply_matrix gives, and so is allegro_errno's
    // report of a saturated product.
    engine_up(320, 200);
    // 2^29 and its neighbours sit on the edge of the quick form's window
    // for the unscaled matrices.
    const fixed values[] = {0, 1, -1, 0x10000, -0x10000, 0x2aaaaaa, -0x2aaaaab, 0x7fffffff,
                            INT32_MIN, 0x12345678, -0x6789abc, 0x20000000, -0x20000000,
                            0x1fffffff, -0x20000001};
    const placement places[] = {
        {0, 0, 0, 0, 0, 0},       {64, 0, 0, 3, -2, 1},   {0, 128, 0, 0, 0, 0},
        {64, 192, 64, 1, 1, 1},   {10, 0, 0, 0, 0, 0},    {33, 77, 200, -5, 9, 12},
    };
    const int n = static_cast<int>(sizeof values / sizeof values[0]);
    // Both forms of the vertex loop: the wide one where the processor has
    // it, and the plain one every processor runs.
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide form allowed" : "plain form");
        transform_wide_allowed = wide;
        for (const placement &pl : places) {
            for (int camera_kind = 0; camera_kind < 2; camera_kind++) {
                if (camera_kind == 0)
                    main_camera = identity_matrix;
                else
                    get_camera_matrix(&main_camera, itofix(5), itofix(2), itofix(-9), 0, 0,
                                      itofix(1), 0, itofix(1), 0, itofix(50), itofix(1));
                polygon_model m;
                std::vector<point3> verts(static_cast<size_t>(n) * n, point3{0, 0, 0});
                build_model(&m, verts, {{0, 1, 2}});
                place(&m, pl);
                for (int i = 0; i < n * n; i++) {
                    m.vertices[i].x = values[i % n];
                    m.vertices[i].y = values[i / n];
                    m.vertices[i].z = values[(i * 7) % n];
                }
                for (int k = 0; k < 3; k++) {
                    m.polygons[0].normals[k].x = values[(k * 5) % n];
                    m.polygons[0].normals[k].y = values[(k * 5 + 8) % n];
                    m.polygons[0].normals[k].z = values[(k * 3 + 8) % n];
                }
                MATRIX whole = main_camera, step, product, rotation;
                get_translation_matrix(&step, m.xpos, m.ypos, m.zpos);
                matrix_mul(&step, &whole, &product);
                whole = product;
                get_rotation_matrix(&rotation, m.xrot, m.yrot, m.zrot);
                matrix_mul(&rotation, &whole, &product);
                whole = product;

                *allegro_errno = 0;
                Process_model(&m);
                int engine_errno = *allegro_errno;
                *allegro_errno = 0;
                // apply_matrix's own sums in 32 bits wrap; the engine's are the
                // wrapped words, so compare through unsigned arithmetic.
                auto row = [](const MATRIX *mx, int r, fixed x, fixed y, fixed z) {
                    return static_cast<fixed>(static_cast<uint32_t>(fixmul(x, mx->v[r][0])) +
                                              static_cast<uint32_t>(fixmul(y, mx->v[r][1])) +
                                              static_cast<uint32_t>(fixmul(z, mx->v[r][2])) +
                                              static_cast<uint32_t>(mx->t[r]));
                };
                for (int i = 0; i < n * n; i++) {
                    const vertex &v = m.vertices[i];
                    ASSERT_EQ(v.cx, row(&whole, 0, v.x, v.y, v.z)) << i;
                    ASSERT_EQ(v.cy, row(&whole, 1, v.x, v.y, v.z)) << i;
                    ASSERT_EQ(v.cz, row(&whole, 2, v.x, v.y, v.z)) << i;
                }
                for (int k = 0; k < 3; k++) {
                    const vertex &v = m.polygons[0].normals[k];
                    ASSERT_EQ(v.cx, row(&rotation, 0, v.x, v.y, v.z)) << k;
                    ASSERT_EQ(v.cy, row(&rotation, 1, v.x, v.y, v.z)) << k;
                    ASSERT_EQ(v.cz, row(&rotation, 2, v.x, v.y, v.z)) << k;
                }
                EXPECT_EQ(engine_errno, *allegro_errno);
                free_polygon_model(&m);
            }
        }
    }
    transform_wide_allowed = true;
    engine_down();
}

// The renderers transform the model themselves (Model and the depth path
// when transform_mode is 4, the scene always) and may turn the normals in a
// pass of their own or in the pass that visits each polygon: whichever they take, every
// vertex and every normal ends as Process_model leaves it. Models wholly
// beyond the near plane, reaching through it and wholly in front of it,
// under no turn, quarter turns and other turns, with a polygon of fewer than
// three corners among them; each normal's cx, cy, cz set to a stale word
// first, so that a normal left out keeps it. A normal's sx and sy are no
// turn's to write (the turns store three words by mask): they keep their
// own words.
TEST(Transform, TheRenderersLeaveEveryVertexAndNormalAsProcessModelDoes)
{
    engine_up(320, 200);
    main_camera = identity_matrix;
    frame_buffer fb;
    fb.num_buckets = 32000;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    BITMAP *bmp = create_bitmap_ex(8, 320, 200);
    depth_buffer db;
    ASSERT_EQ(create_depth_buffer(&db, 320, 200), 0);
    const placement places[] = {
        {0, 0, 0, 0, 0, 10},     {64, 0, 0, 1, -1, 12},  {0, 192, 64, 0, 2, 9},
        {33, 77, 200, 0, 0, 11}, {0, 0, 0, 0, 0, 1.5},   {64, 128, 0, 0, 0, 1.5},
        {10, 0, 0, 0, 0, 1.5},   {0, 0, 0, 0, 0, -30},   {0, 64, 0, 0, 0, -30},
    };
    const std::vector<point3> verts = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    const std::vector<std::vector<int>> polys = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 4, 5, 1},
                                                 {2, 6, 7}, {3, 7}, {1, 5, 6, 2}};
    const char *const renderers[] = {"Model", "add_model_to_scene", "draw_model_depth"};
    for (int renderer = 0; renderer < 3; renderer++) {
        for (const placement &pl : places) {
            SCOPED_TRACE(renderers[renderer]);
            SCOPED_TRACE(pl.zpos);
            polygon_model drawn, expected;
            build_model(&drawn, verts, polys);
            build_model(&expected, verts, polys);
            place(&drawn, pl);
            place(&expected, pl);
            for (int i = 0; i < drawn.num_polygons; i++) {
                for (int k = 0; k < drawn.polygons[i].num_corners; k++) {
                    vertex *n = &drawn.polygons[i].normals[k];
                    n->cx = n->cy = n->cz = 0x5a5a5a5a;
                    n->sx = 0x3c3c3c3c + k;
                    n->sy = -0x3c3c3c3c - i;
                }
            }
            Process_model(&expected);
            if (renderer == 0)
                Model(bmp, &drawn);
            else if (renderer == 1)
                add_model_to_scene(&fb, &drawn);
            else
                draw_model_depth(bmp, &db, &drawn, 0);
            for (int i = 0; i < drawn.num_vertices; i++) {
                ASSERT_EQ(drawn.vertices[i].cx, expected.vertices[i].cx) << i;
                ASSERT_EQ(drawn.vertices[i].cy, expected.vertices[i].cy) << i;
                ASSERT_EQ(drawn.vertices[i].cz, expected.vertices[i].cz) << i;
            }
            for (int i = 0; i < drawn.num_polygons; i++) {
                for (int k = 0; k < drawn.polygons[i].num_corners; k++) {
                    const vertex &n = drawn.polygons[i].normals[k];
                    const vertex &e = expected.polygons[i].normals[k];
                    ASSERT_EQ(n.cx, e.cx) << i << " " << k;
                    ASSERT_EQ(n.cy, e.cy) << i << " " << k;
                    ASSERT_EQ(n.cz, e.cz) << i << " " << k;
                    ASSERT_EQ(n.sx, 0x3c3c3c3c + k) << i << " " << k;
                    ASSERT_EQ(n.sy, -0x3c3c3c3c - i) << i << " " << k;
                }
            }
            clear_frame_buffer(&fb);
            free_polygon_model(&drawn);
            free_polygon_model(&expected);
        }
    }
    free_depth_buffer(&db);
    destroy_bitmap(bmp);
    free_frame_buffer(&fb);
    engine_down();
}

}  // namespace
