// Whole models through draw_model_depth: nothing dropped however many
// polygons, front faces never culled, picking, the pixels Model would draw,
// refusals, and a few dense frames held byte for byte by hash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <random>
#include <vector>

#include "dense_mesh.h"
#include "depth_path.h"
#include "geometry.h"
#include "geometry_fixture.h"
#include "processor.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

struct DepthModel : ::testing::Test {
    BITMAP *bmp = nullptr;
    depth_buffer db;
    void SetUp() override
    {
        engine_up(W, H);
        bmp = create_bitmap_ex(8, W, H);
        clear_bitmap(bmp);
        ASSERT_EQ(create_depth_buffer(&db, W, H), DEPTH_OK);
    }
    void TearDown() override
    {
        free_depth_buffer(&db);
        destroy_bitmap(bmp);
        engine_down();
    }
    void clear()
    {
        clear_bitmap(bmp);
        clear_depth_buffer(&db);
    }
};

// FNV-1a over the bitmap's rows.
uint64_t frame_hash(BITMAP *b)
{
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < b->h; y++) {
        for (int x = 0; x < b->w; x++) {
            h ^= b->line[y][x];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// A flat grid of cols x rows quads (two triangles each) at depth z, facing
// the default camera, spanning width by height units round the view axis;
// with spare, one more vertex that no polygon uses, at (spare_x, spare_y, z).
void build_grid(polygon_model *m, int cols, int rows, double width, double height, double z,
                bool spare = false, double spare_x = 0, double spare_y = 0)
{
    std::vector<point3> verts;
    for (int j = 0; j <= rows; j++)
        for (int i = 0; i <= cols; i++)
            verts.push_back({-width / 2 + width * i / cols, -height / 2 + height * j / rows, z});
    std::vector<std::vector<int>> polys;
    std::vector<int> colours;
    for (int j = 0; j < rows; j++) {
        for (int i = 0; i < cols; i++) {
            int p = j * (cols + 1) + i, q = p + 1, s = p + cols + 1, t = s + 1;
            polys.push_back({p, s, t});
            polys.push_back({p, t, q});
            colours.push_back(48 + (i + j) % 16);
            colours.push_back(64 + (i + j) % 16);
        }
    }
    if (spare)
        verts.push_back({spare_x, spare_y, z});
    build_model(m, verts, polys, colours);
}

TEST_F(DepthModel, AHundredThousandPolygonsAreAllDrawn)
{
    // 250 x 200 quads: 100,000 triangles, each about three pixels, covering
    // the middle of the frame. Every one is drawn, and no pixel inside the
    // grid's outline is left empty (no pinholes, nothing dropped).
    polygon_model grid;
    build_grid(&grid, 250, 200, 6.0, 4.0, 5.0);
    ASSERT_EQ(grid.num_polygons, 100000);
    ASSERT_EQ(draw_model_depth(bmp, &db, &grid, 1), DEPTH_OK);
    EXPECT_EQ(db.polygons_drawn, 100000);

    // The grid's outline on the screen, projected as Model projects.
    int x0, y0, x1, y1;
    project_to_pixels(grid.vertices[0].cx, grid.vertices[0].cy, grid.vertices[0].cz, &x0, &y0);
    const vertex &last = grid.vertices[grid.num_vertices - 1];
    project_to_pixels(last.cx, last.cy, last.cz, &x1, &y1);
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    ASSERT_GT(x1 - x0, 300);
    ASSERT_GT(y1 - y0, 200);
    int empty = 0;
    for (int y = y0 + 2; y < y1 - 1; y++)
        for (int x = x0 + 2; x < x1 - 1; x++)
            empty += db.depth[y * W + x] == 0;
    EXPECT_EQ(empty, 0);
    free_polygon_model(&grid);
}

// The sign of c . (b x a) for three camera-space corners, in long double:
// exact while every coordinate is below 2^20 in magnitude (each product
// below 2^60, the sum below 2^63, inside the 64-bit mantissa).
int exact_winding(const vertex *a, const vertex *b, const vertex *c)
{
    using ld = long double;
    ld v = ld(c->cx) * (ld(b->cy) * a->cz - ld(a->cy) * b->cz) +
           ld(c->cy) * (ld(a->cx) * b->cz - ld(b->cx) * a->cz) +
           ld(c->cz) * (ld(b->cx) * a->cy - ld(a->cx) * b->cy);
    return (v > 0) - (v < 0);
}

TEST_F(DepthModel, FrontFacesOfFineMeshesAreNeverCulled)
{
    // A fine sphere at several sizes and distances: the faces the exact test
    // calls front-facing, put in a model of their own, are all drawn; the
    // others, in a model of their own, are all culled.
    struct scale_case {
        double radius, distance;
    };
    const scale_case cases[] = {{0.03, 2.2}, {0.3, 3.0}, {2.0, 9.0}, {6.0, 9.5}};
    for (const scale_case &sc : cases) {
        polygon_model mesh;
        build_dense_mesh(&mesh, mesh_kind::sphere, 20000, sc.radius, false);
        mesh.zpos = ftofix(sc.distance);
        mesh.yrot = ftofix(17);
        Process_model(&mesh);
        mesh.transform_mode = 2;  // keep these camera-space positions

        std::vector<struct polygon> front, back;
        for (int i = 0; i < mesh.num_polygons; i++) {
            const struct polygon &p = mesh.polygons[i];
            for (int k = 0; k < 3; k++) {
                const vertex *v = p.vertex_ptrs[k];
                ASSERT_LT(std::max({std::abs(v->cx), std::abs(v->cy), std::abs(v->cz)}), 1 << 20);
            }
            (exact_winding(p.vertex_ptrs[0], p.vertex_ptrs[1], p.vertex_ptrs[2]) > 0 ? front : back)
                .push_back(p);
        }
        ASSERT_GT(front.size(), 2000u);
        polygon_model part = mesh;
        for (auto *set : {&front, &back}) {
            part.polygons = set->data();
            part.num_polygons = static_cast<int>(set->size());
            clear();
            ASSERT_EQ(draw_model_depth(bmp, &db, &part, 0), DEPTH_OK);
            EXPECT_EQ(db.polygons_drawn, set == &front ? part.num_polygons : 0)
                << "radius " << sc.radius << (set == &front ? " front" : " back");
        }
        free_polygon_model(&mesh);
    }
}

TEST_F(DepthModel, PickingFindsTheNearestPolygonAndItsModel)
{
    // A small cube in front of a larger one, both flat or both Gouraud,
    // drawn in either order: the pixel at the middle belongs to the near
    // cube's face towards the camera (-z, polygon 5); a pixel only the far
    // cube covers belongs to its -z face; an empty pixel to nothing.
    for (int shading : {1, 2}) {
        for (int order = 0; order < 2; order++) {
            polygon_model near_cube{}, far_cube{};
            create_cube(&near_cube, itofix(1), itofix(1), itofix(1), 0, 0, itofix(5));
            create_cube(&far_cube, itofix(4), itofix(4), itofix(4), 0, 0, itofix(12));
            for (polygon_model *m : {&near_cube, &far_cube}) {
                m->backface_cull = 1;
                for (int i = 0; i < m->num_polygons; i++) {
                    m->polygons[i].shading = shading;
                    for (int k = 0; k < 4; k++)
                        m->polygons[i].corners[k].colour = shading == 2 ? itofix(50 + k) : 60;
                }
            }
            struct pick_case {
                int x, y;
                int model, polygon;
            };
            const pick_case picks[] = {
                {W / 2, H / 2, 7, 5},
                {W / 2 + 50, H / 2 + 50, 8, 5},
                {5, 5, -1, -1},
                {-1, H / 2, -1, -1},
            };
            for (const pick_case &pc : picks) {
                clear();
                db.pick_x = pc.x;
                db.pick_y = pc.y;
                polygon_model *first = order == 0 ? &near_cube : &far_cube;
                polygon_model *second = order == 0 ? &far_cube : &near_cube;
                draw_model_depth(bmp, &db, first, first == &near_cube ? 7 : 8);
                draw_model_depth(bmp, &db, second, second == &near_cube ? 7 : 8);
                EXPECT_EQ(db.picked_model, pc.model) << "shading " << shading << " at " << pc.x << "," << pc.y;
                EXPECT_EQ(db.picked_polygon, pc.polygon) << "shading " << shading << " at " << pc.x << "," << pc.y;
            }
            free_polygon_model(&near_cube);
            free_polygon_model(&far_cube);
        }
    }
}

TEST_F(DepthModel, LandsOnThePixelsModelDraws)
{
    // A turned cube through Model and through the depth path on the same
    // 640x480 frame: the two cover the same pixels but for a thin seam
    // along the outline, with the same palette index inside each face: flat
    // with one colour a face, flat with a colour per corner (shading 0,
    // which takes the first corner's, and after the near-plane cut the cut
    // outline's first), and Gouraud (shades may part where the two
    // interpolations round a ramp step differently).
    struct same_case {
        const char *name;
        int shading;
        double distance;     // units from the camera to the cube's centre
        int seam_per_mille;  // pixels only one path covers, at most, of those both do
        int index_step;      // largest difference of index counted as the same
    };
    const same_case cases[] = {
        {"flat", 1, 6.0, 20, 0},
        {"flat, colour per corner", 0, 6.0, 20, 0},
        {"flat, cut by the near plane", 0, 2.6, 60, 0},  // thin slivers: more seam
        {"Gouraud", 2, 6.0, 20, 1},
    };
    for (const same_case &sc : cases) {
        polygon_model cube{};
        create_cube(&cube, itofix(2), itofix(2), itofix(2), 0, 0, 0);
        cube.backface_cull = 1;
        cube.zpos = ftofix(sc.distance);
        cube.xrot = itofix(20);
        cube.yrot = itofix(30);
        for (int i = 0; i < cube.num_polygons; i++) {
            cube.polygons[i].shading = sc.shading;
            for (int k = 0; k < 4; k++) {
                int colour = 50 + 16 * (i % 5) + 3 * k;
                cube.polygons[i].corners[k].colour = sc.shading == 2 ? itofix(colour) : colour;
            }
        }
        BITMAP *model_frame = create_bitmap_ex(8, W, H);
        clear_bitmap(model_frame);
        Model(model_frame, &cube);
        clear();
        ASSERT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
        int both = 0, one = 0, same_colour = 0;
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                int a = model_frame->line[y][x], b = bmp->line[y][x];
                if (a && b) {
                    both++;
                    same_colour += std::abs(a - b) <= sc.index_step;
                } else if (a || b) {
                    one++;
                }
            }
        }
        EXPECT_GT(both, 10000) << sc.name;
        EXPECT_LE(one * 1000, both * sc.seam_per_mille) << sc.name;
        EXPECT_GE(same_colour * 50, both * 49) << sc.name;
        destroy_bitmap(model_frame);
        free_polygon_model(&cube);
    }
}

TEST_F(DepthModel, DepthsReachTheFarEndOfTheRange)
{
    // A wall 30,000 units away is drawn (its camera-space x and y, scaled by
    // the field of view, stay inside the fixed range), and a small square in
    // front of it at 3 units is nearer wherever they overlap, whichever is
    // drawn first.
    for (int order = 0; order < 2; order++) {
        polygon_model wall, square;
        build_model(&wall, {{-15000, -10000, 30000}, {15000, -10000, 30000}, {15000, 10000, 30000}, {-15000, 10000, 30000}},
                    {{0, 3, 2, 1}}, {60});
        build_model(&square, {{-0.5, -0.5, 3}, {0.5, -0.5, 3}, {0.5, 0.5, 3}, {-0.5, 0.5, 3}},
                    {{0, 3, 2, 1}}, {90});
        clear();
        db.pick_x = W / 2;
        db.pick_y = H / 2;
        draw_model_depth(bmp, &db, order == 0 ? &wall : &square, order == 0 ? 1 : 2);
        draw_model_depth(bmp, &db, order == 0 ? &square : &wall, order == 0 ? 2 : 1);
        EXPECT_EQ(db.polygons_drawn, 2);
        EXPECT_EQ(bmp->line[H / 2 + 60][W / 2 + 120], 60);
        EXPECT_EQ(bmp->line[H / 2][W / 2], 90);
        EXPECT_EQ(db.picked_model, 2);
        EXPECT_GT(db.depth[(H / 2 + 60) * W + W / 2 + 120], 0u);
        free_polygon_model(&wall);
        free_polygon_model(&square);
    }
}

TEST_F(DepthModel, BadInputIsRefusedOrLeftUndrawn)
{
    polygon_model cube{};
    create_cube(&cube, itofix(2), itofix(2), itofix(2), 0, 0, itofix(6));
    cube.backface_cull = 0;
    BITMAP *wide = create_bitmap_ex(16, W, H);
    BITMAP *small = create_bitmap_ex(8, W - 1, H);
    depth_buffer freed;
    ASSERT_EQ(create_depth_buffer(&freed, W, H), DEPTH_OK);
    free_depth_buffer(&freed);
    free_depth_buffer(&freed);  // a second release is harmless

    struct refusal_case {
        const char *name;
        BITMAP *b;
        depth_buffer *d;
        polygon_model *m;
        int result;
    };
    const refusal_case refusals[] = {
        {"null bitmap", nullptr, &db, &cube, DEPTH_BAD_ARGUMENT},
        {"null buffer", bmp, nullptr, &cube, DEPTH_BAD_ARGUMENT},
        {"null model", bmp, &db, nullptr, DEPTH_BAD_ARGUMENT},
        {"released buffer", bmp, &freed, &cube, DEPTH_BAD_ARGUMENT},
        {"16-bit bitmap", wide, &db, &cube, DEPTH_NOT_8BIT},
        {"other size", small, &db, &cube, DEPTH_SIZE_MISMATCH},
    };
    clear();
    const uint64_t empty = frame_hash(bmp);
    for (const refusal_case &rc : refusals) {
        clear();
        EXPECT_EQ(draw_model_depth(rc.b, rc.d, rc.m, 0), rc.result) << rc.name;
        EXPECT_EQ(frame_hash(bmp), empty) << rc.name;
        EXPECT_EQ(db.polygons_drawn, 0) << rc.name;
    }

    polygon_model broken = cube;
    broken.num_polygons = -1;
    EXPECT_EQ(draw_model_depth(bmp, &db, &broken, 0), DEPTH_BAD_ARGUMENT);
    broken = cube;
    broken.vertices = nullptr;
    EXPECT_EQ(draw_model_depth(bmp, &db, &broken, 0), DEPTH_BAD_ARGUMENT);

    struct size_case {
        int w, h;
        int result;
    };
    const size_case sizes[] = {{0, 10, DEPTH_BAD_SIZE},      {10, -1, DEPTH_BAD_SIZE},
                               {DEPTH_MAX_SIDE + 1, 1, DEPTH_BAD_SIZE}, {1, 1, DEPTH_OK},
                               {DEPTH_MAX_SIDE, 1, DEPTH_OK}};
    for (const size_case &sc : sizes) {
        depth_buffer d;
        EXPECT_EQ(create_depth_buffer(&d, sc.w, sc.h), sc.result) << sc.w << "x" << sc.h;
        free_depth_buffer(&d);
    }

    // Polygons the bucket path would not draw are not drawn here either:
    // fewer than 3 corners, an unknown shading, a vertex outside the table;
    // the rest of the model still is.
    vertex stray{};
    stray.z = itofix(6);
    cube.polygons[0].num_corners = 2;
    cube.polygons[1].shading = 4;
    cube.polygons[2].shading = -1;
    cube.polygons[3].vertex_ptrs[2] = &stray;
    clear();
    EXPECT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
    EXPECT_EQ(db.polygons_drawn, 2);
    free_polygon_model(&cube);

    // A corner pointing outside the table, just before or past it, or into
    // the middle of an entry, culled or not: the polygon is left out and
    // the rest drawn as when that polygon has too few corners.
    auto shifted = [](vertex *v, std::ptrdiff_t bytes) {
        return reinterpret_cast<vertex *>(reinterpret_cast<uintptr_t>(v) + bytes);
    };
    for (int cull : {0, 1}) {
        create_cube(&cube, itofix(2), itofix(2), itofix(2), 0, 0, itofix(6));
        cube.backface_cull = cull;
        cube.polygons[3].num_corners = 2;
        clear();
        ASSERT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
        const uint64_t expected = frame_hash(bmp);
        const int expected_drawn = db.polygons_drawn;
        EXPECT_GT(expected_drawn, 0);
        cube.polygons[3].num_corners = 4;
        vertex *first = cube.vertices;
        vertex *const bad[] = {&stray, shifted(first, -static_cast<std::ptrdiff_t>(sizeof(vertex))),
                               first + cube.num_vertices, shifted(first, 4),
                               shifted(first + 1, sizeof(vertex) / 2), nullptr};
        vertex *kept = cube.polygons[3].vertex_ptrs[1];
        for (vertex *p : bad) {
            cube.polygons[3].vertex_ptrs[1] = p;
            clear();
            ASSERT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
            EXPECT_EQ(frame_hash(bmp), expected) << "cull " << cull << ", pointer " << p;
            EXPECT_EQ(db.polygons_drawn, expected_drawn) << "cull " << cull << ", pointer " << p;
        }
        cube.polygons[3].vertex_ptrs[1] = kept;
        free_polygon_model(&cube);
    }

    destroy_bitmap(wide);
    destroy_bitmap(small);
}

TEST_F(DepthModel, OnlyCornersBeyondTheNearPlaneAreDrawn)
{
    // A flat quad across the middle of the view given camera-space depths
    // (transform_mode 2): with no corner beyond cz = 2.0 (behind the camera,
    // or exactly on the plane, where a corner is lost) nothing is left once
    // cut, so nothing is drawn or counted; one corner beyond the plane with a
    // neighbour in front of it leaves a piece to draw. Alone,
    // and beside a triangle wholly beyond the plane off to one side, so that
    // the model as a whole is drawn and the quad is judged by itself: the
    // quad then adds nothing to the triangle's frame, or one polygon more.
    struct depth_case {
        const char *name;
        fixed cz[4];
        bool drawn;
    };
    const fixed on = NEAR_Z;
    const depth_case cases[] = {
        {"behind the camera", {-itofix(3), -itofix(5), -itofix(4), -ftofix(1.5)}, false},
        {"on the plane", {on, on, on, on}, false},
        {"on the plane and behind", {on, -itofix(2), on, on - 1}, false},
        {"one corner beyond", {-ftofix(1.5), ftofix(1.5), ftofix(3.5), ftofix(0.5)}, true},
        {"one corner just beyond, the rest on the plane", {on, on, on + 1, on}, false},
        {"half beyond", {itofix(1), itofix(1), itofix(4), itofix(4)}, true},
        {"all beyond", {itofix(3), itofix(3), itofix(4), itofix(4)}, true},
    };
    // The spare triangle's camera-space corners, up and to the left.
    const fixed spare[3][3] = {{-itofix(6), -itofix(4), itofix(10)},
                               {-itofix(4), -itofix(4), itofix(10)},
                               {-itofix(5), -itofix(3), itofix(10)}};
    uint64_t spare_frame = 0;
    long spare_written = 0;
    for (bool with_spare : {false, true}) {
        for (const depth_case &dc : cases) {
            polygon_model m;
            build_model(&m,
                        {{-1, -1, 3}, {1, -1, 3}, {1, 1, 3}, {-1, 1, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3}},
                        with_spare ? std::vector<std::vector<int>>{{0, 1, 2, 3}, {4, 5, 6}}
                                   : std::vector<std::vector<int>>{{0, 1, 2, 3}},
                        with_spare ? std::vector<int>{70, 90} : std::vector<int>{70});
            m.transform_mode = 2;
            m.backface_cull = 0;
            for (int k = 0; k < 4; k++) {
                m.vertices[k].cx = k == 1 || k == 2 ? itofix(1) : -itofix(1);
                m.vertices[k].cy = k >= 2 ? ftofix(0.75) : -ftofix(0.75);
                m.vertices[k].cz = dc.cz[k];
            }
            for (int k = 0; k < 3; k++) {
                m.vertices[4 + k].cx = spare[k][0];
                m.vertices[4 + k].cy = spare[k][1];
                m.vertices[4 + k].cz = spare[k][2];
            }
            if (with_spare && spare_frame == 0) {
                // The triangle alone: the quad given too few corners.
                m.polygons[0].num_corners = 2;
                clear();
                ASSERT_EQ(draw_model_depth(bmp, &db, &m, 0), DEPTH_OK);
                ASSERT_EQ(db.polygons_drawn, 1);
                spare_frame = frame_hash(bmp);
                for (int i = 0; i < W * H; i++)
                    spare_written += db.depth[i] != 0;
                ASSERT_GT(spare_written, 0);
                m.polygons[0].num_corners = 4;
            }
            clear();
            ASSERT_EQ(draw_model_depth(bmp, &db, &m, 0), DEPTH_OK) << dc.name;
            long written = 0;  // pixels with a nearness (the cut's colour may be 0)
            for (int i = 0; i < W * H; i++)
                written += db.depth[i] != 0;
            const long alone = with_spare ? spare_written : 0;
            EXPECT_EQ(written > alone, dc.drawn) << dc.name << (with_spare ? ", with the triangle" : "");
            EXPECT_EQ(db.polygons_drawn, (dc.drawn ? 1 : 0) + (with_spare ? 1 : 0)) << dc.name;
            if (with_spare && !dc.drawn) {
                EXPECT_EQ(frame_hash(bmp), spare_frame) << dc.name;
            }
            free_polygon_model(&m);
        }
    }
}

TEST_F(DepthModel, ExtremePositionsStayInsideTheFrame)
{
    // Random triangles and pentagons with positions anywhere in the fixed
    // range, stored screen positions (transform_mode 0) or camera-space ones
    // (2), some crossing the near plane, drawn into a 37x23 sub-bitmap of a
    // larger bitmap: nothing outside the sub-bitmap is written, and every
    // written pixel has a nearness in the store.
    start_allegro_headless();
    BITMAP *parent = create_bitmap_ex(8, 101, 77);
    clear_bitmap(parent);
    BITMAP *frame = create_sub_bitmap(parent, 31, 27, 37, 23);
    depth_buffer small;
    ASSERT_EQ(create_depth_buffer(&small, 37, 23), DEPTH_OK);
    std::mt19937 rng(5);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    long written = 0;
    for (int n = 0; n < 300; n++) {
        polygon_model m;
        const int corners = n % 2 ? 5 : 3;
        std::vector<point3> verts(corners, point3{0, 0, 3});
        std::vector<int> ring;
        for (int k = 0; k < corners; k++)
            ring.push_back(k);
        build_model(&m, verts, {ring}, {70});
        m.transform_mode = n % 3 == 0 ? 0 : 2;
        m.backface_cull = 0;
        bool cross = n % 5 == 0;
        for (int k = 0; k < corners; k++) {
            vertex *v = &m.vertices[k];
            int scale = any(0, 3);
            int range = scale == 0 ? INT32_MAX : scale == 1 ? 1 << 24 : scale == 2 ? 1 << 20 : 1 << 16;
            v->cx = any(-range, range);
            v->cy = any(-range, range);
            v->cz = cross && k == 0 ? any(-range, NEAR_Z) : any(NEAR_Z + 1, INT32_MAX);
            v->sx = any(INT32_MIN, INT32_MAX);
            v->sy = any(INT32_MIN, INT32_MAX);
        }
        m.polygons[0].shading = n % 4;
        for (int k = 0; k < corners; k++)
            m.polygons[0].corners[k].colour = m.polygons[0].shading >= 2 ? itofix(any(1, 255)) : 70;
        clear_depth_buffer(&small);
        ASSERT_EQ(draw_model_depth(frame, &small, &m, 0), DEPTH_OK);
        for (int y = 0; y < 23; y++) {
            for (int x = 0; x < 37; x++) {
                if (frame->line[y][x] != 0) {
                    written++;
                    ASSERT_GT(small.depth[y * 37 + x], 0u) << "case " << n;
                }
            }
        }
        clear_bitmap(frame);
        free_polygon_model(&m);
    }
    EXPECT_GT(written, 1000);  // the cases do draw
    for (int y = 0; y < parent->h; y++)
        for (int x = 0; x < parent->w; x++)
            ASSERT_EQ(parent->line[y][x], 0) << "written outside at " << x << "," << y;
    free_depth_buffer(&small);
    destroy_bitmap(frame);
    destroy_bitmap(parent);
}

TEST_F(DepthModel, VerticesProjectedBeforehandHoldTheWordsOfOneAtATime)
{
    // Vertices anywhere in the fixed range, at and around the near plane and
    // the far end, projected four a step before the polygons are walked, for
    // frames of even and odd sizes and a count that leaves a remainder. A
    // vertex beyond the plane holds exactly the words the projection of one
    // vertex gives, or nearness 0 (left for its polygon) where the quick
    // form's double quotient or its product with the scale lies past their
    // reach, as a plain reference here says; every other vertex holds
    // nearness 0. Without the wide form every entry waits.
    if (!processor_has_avx2())
        GTEST_SKIP() << "no AVX2: the vertices are projected one at a time as needed";
    std::mt19937 rng(11);
    auto any = [&](int64_t lo, int64_t hi) {
        return static_cast<fixed>(std::uniform_int_distribution<int64_t>(lo, hi)(rng));
    };
    std::vector<vertex> verts;
    const fixed depths[] = {NEAR_Z - 1, NEAR_Z, NEAR_Z + 1, 0, -1, INT32_MIN, INT32_MAX, INT32_MAX - 1};
    for (fixed z : depths) {
        for (fixed c : {0, 1, -1, INT32_MAX, INT32_MIN, 65536 * 320, -65536 * 240})
            verts.push_back(vertex{0, 0, 0, c, c / -2, z, 0, 0});
    }
    for (int n = 0; n < 3001; n++) {
        int scale = n % 4;
        int64_t range = scale == 0 ? INT32_MAX : scale == 1 ? 1 << 24 : scale == 2 ? 1 << 20 : 1 << 16;
        fixed z = n % 7 == 0 ? any(-range, range) : any(NEAR_Z + 1, std::min<int64_t>(range * 4, INT32_MAX));
        verts.push_back(vertex{0, 0, 0, any(-range, range), any(-range, range), z, 0, 0});
    }
    // Just past the plane and far off to the side: most lie past the reach.
    for (int n = 0; n < 201; n++)
        verts.push_back(vertex{0, 0, 0, any(INT32_MIN, INT32_MAX), any(-(1 << 20), 1 << 20),
                               any(NEAR_Z + 1, 4 * NEAR_Z), 0, 0});
    const int count = static_cast<int>(verts.size());
    ASSERT_NE(count % 4, 0);

    long projected = 0, waiting = 0;
    for (auto [w, h] : {std::pair{640, 480}, std::pair{37, 23}}) {
        depth_buffer frame;
        ASSERT_EQ(create_depth_buffer(&frame, w, h), DEPTH_OK);
        std::vector<depth_corner> out(count, depth_corner{1, 1, 1, 1});
        project_depth_vertices(&frame, verts.data(), count, out.data(), false);
        for (int i = 0; i < count; i++)
            ASSERT_EQ(out[i].near, 0u) << "plain form, vertex " << i;
        project_depth_vertices(&frame, verts.data(), count, out.data(), true);
        for (int i = 0; i < count; i++) {
            const vertex &v = verts[i];
            if (v.cz <= NEAR_Z) {
                ASSERT_EQ(out[i].near, 0u) << "vertex " << i << " at or before the plane";
                continue;
            }
            // The quick form's reach: the rounded quotient below 32767 units
            // and its product with the scale below the saturation bound.
            bool reach = true;
            for (auto [c, scale] : {std::pair{v.cx, frame.xscale}, std::pair{v.cy, frame.yscale}}) {
                double r = static_cast<double>(c) * 65536.0 / static_cast<double>(v.cz);
                if (std::fabs(r) > 32767.0 * 65536.0) {
                    reach = false;
                    continue;
                }
                int64_t f = static_cast<int64_t>(std::trunc(r + std::copysign(0.5, r)));
                if (std::llabs(f * scale) > PRODUCT_BOUND)
                    reach = false;
            }
            if (!reach) {
                ASSERT_EQ(out[i].near, 0u) << "vertex " << i << " past the quick form's reach";
                waiting++;
                continue;
            }
            int64_t px, py;
            project_subpixel(v.cx, v.cy, v.cz, frame.xscale, frame.yscale, frame.xoffset,
                             frame.yoffset, &px, &py);
            ASSERT_EQ(out[i].x, static_cast<int32_t>(px >> (16 - SUBPIXEL_BITS))) << "vertex " << i;
            ASSERT_EQ(out[i].y, static_cast<int32_t>(py >> (16 - SUBPIXEL_BITS))) << "vertex " << i;
            ASSERT_EQ(out[i].near, nearness_of(v.cz)) << "vertex " << i;
            projected++;
        }
        // Runs of every short length from every start in a window of the
        // table (the wide forms take their steps four vertices at a time and
        // the leftovers apart): each entry as the whole run gave it, and
        // nothing written past the run's end.
        const depth_corner guard = {-7, -7, 7, 7};
        for (int start = 0; start < 64; start++) {
            for (int length = 0; length <= 13; length++) {
                std::vector<depth_corner> part(static_cast<size_t>(length) + 4, guard);
                project_depth_vertices(&frame, verts.data() + start, length, part.data(), true);
                for (int k = 0; k < length; k++) {
                    const depth_corner &want = out[static_cast<size_t>(start + k)];
                    const depth_corner &got = part[static_cast<size_t>(k)];
                    ASSERT_TRUE(got.x == want.x && got.y == want.y && got.near == want.near &&
                                got.shade == want.shade)
                        << "vertex " << start + k << " of a run of " << length << " from " << start;
                }
                for (int k = length; k < length + 4; k++) {
                    const depth_corner &got = part[static_cast<size_t>(k)];
                    ASSERT_TRUE(got.x == guard.x && got.y == guard.y && got.near == guard.near &&
                                got.shade == guard.shade)
                        << "written past a run of " << length << " from " << start;
                }
            }
        }
        free_depth_buffer(&frame);
    }
    EXPECT_GT(projected, 3000);  // both kinds occur
    EXPECT_GT(waiting, 200);
}

TEST_F(DepthModel, PolygonsSmallerThanAPixelDrawWhatTheirTrianglesDraw)
{
    // Polygons a few sub-pixel units across, their corners within three
    // units of a pixel centre each way (so that a corner or an edge often
    // passes exactly through it), round centres at the frame's edges, just
    // outside them and inside: a polygon whose corners' box holds no centre
    // is not handed to the raster, and what is drawn must be what its
    // fan's triangles draw when each goes to the raster itself.
    const int w = 13, h = 9;
    start_allegro_headless();
    BITMAP *frame = create_bitmap_ex(8, w, h), *reference = create_bitmap_ex(8, w, h);
    depth_buffer small;
    ASSERT_EQ(create_depth_buffer(&small, w, h), DEPTH_OK);
    std::vector<uint32_t> depth(w * h);
    std::mt19937 rng(77);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int columns[] = {-1, 0, 6, w - 1, w}, rows[] = {-1, 0, 4, h - 1, h};
    long drawn = 0;
    for (int n = 0; n < 3000; n++) {
        polygon_model m;
        const int corners = 3 + n % 2;
        std::vector<point3> verts(corners, point3{0, 0, 3});
        std::vector<int> ring;
        for (int k = 0; k < corners; k++)
            ring.push_back(k);
        build_model(&m, verts, {ring}, {40 + n % 100});
        m.transform_mode = 0;  // the stored screen positions as they stand
        m.backface_cull = 0;
        // The centre of pixel (px, py) in 16.16: (px + 1/2) * 65536.
        const int px = columns[n % 5], py = rows[(n / 5) % 5];
        depth_corner ring_corners[4];
        for (int k = 0; k < corners; k++) {
            vertex *v = &m.vertices[k];
            v->cz = itofix(3 + k);
            v->sx = px * 65536 + 32768 + 256 * any(-3, 3);
            v->sy = py * 65536 + 32768 + 256 * any(-3, 3);
            ring_corners[k] = depth_corner{v->sx >> 8, v->sy >> 8, nearness_of(v->cz), 0};
        }
        clear_bitmap(frame);
        clear_depth_buffer(&small);
        ASSERT_EQ(draw_model_depth(frame, &small, &m, 0), DEPTH_OK);

        clear_bitmap(reference);
        std::fill(depth.begin(), depth.end(), 0u);
        depth_target t{reference->line, depth.data(), w, h, -1, -1, nullptr, DEPTH_WIDEST};
        for (int k = 1; k + 1 < corners; k++)
            depth_triangle_flat(&t, &ring_corners[0], &ring_corners[k], &ring_corners[k + 1], 40 + n % 100);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                ASSERT_EQ(frame->line[y][x], reference->line[y][x]) << "case " << n << " pixel " << x << "," << y;
                ASSERT_EQ(small.depth[y * w + x], depth[y * w + x]) << "case " << n << " pixel " << x << "," << y;
                drawn += frame->line[y][x] != 0;
            }
        }
        free_polygon_model(&m);
    }
    EXPECT_GT(drawn, 200);  // a good many of the cases cover their centre
    free_depth_buffer(&small);
    destroy_bitmap(reference);
    destroy_bitmap(frame);
}

TEST_F(DepthModel, AModelBeyondOneSideOfTheViewDrawsNothingAndOneJustInsideDrawsAll)
{
    // A grid slid in steps of a third of a pixel or so across each edge of
    // the frame (camera x and y grow to the left and down the screen), from
    // a dozen pixels outside to a dozen inside, upright at 5 units and laid
    // flat across the near plane: drawn as it is, and with
    // one spare vertex (used by no polygon) in the view's middle, which
    // keeps the model from being passed over whole. Both draw the same
    // bytes and nearness; far enough outside nothing is drawn or counted.
    struct slide {
        const char *name;
        double x, y;     // the grid's position at the middle of the slide, units
        double dx, dy;   // a step
        bool flat;       // laid flat below the camera, across the near plane
    } slides[] = {
        {"right", -5.07, 0, 0.005, 0, false},  {"left", 5.07, 0, 0.005, 0, false},
        {"bottom", 0, -5.03, 0, 0.005, false}, {"top", 0, 5.03, 0, 0.005, false},
        {"flat, right", -6.45, 1.0, 0.01, 0, true},
    };
    BITMAP *other = create_bitmap_ex(8, W, H);
    depth_buffer spare_db;
    ASSERT_EQ(create_depth_buffer(&spare_db, W, H), DEPTH_OK);
    for (const slide &sl : slides) {
        int passed_over = 0, drawn = 0;
        for (int step = -40; step <= 40; step++) {
            polygon_model plain, spare;
            build_grid(&plain, 4, 4, 1.0, 1.0, 0.0);
            build_grid(&spare, 4, 4, 1.0, 1.0, 0.0, true, -sl.x, sl.flat ? 0.0 : -sl.y);
            for (polygon_model *m : {&plain, &spare}) {
                m->backface_cull = 0;
                m->xpos = ftofix(sl.x + step * sl.dx);
                m->ypos = ftofix(sl.y + step * sl.dy);
                m->zpos = ftofix(5.0);
                if (sl.flat) {
                    // Flat under the camera: from 1.5 to 6.5 units in depth,
                    // a quarter turn about x, the grid 5 units long.
                    m->xrot = itofix(64);
                    m->zpos = ftofix(4.0);
                    for (int i = 0; i < m->num_vertices; i++)
                        m->vertices[i].y = m->vertices[i].y * 5;
                }
            }
            clear();
            clear_bitmap(other);
            clear_depth_buffer(&spare_db);
            ASSERT_EQ(draw_model_depth(bmp, &db, &plain, 0), DEPTH_OK);
            ASSERT_EQ(draw_model_depth(other, &spare_db, &spare, 0), DEPTH_OK);
            for (int y = 0; y < H; y++)
                ASSERT_EQ(std::memcmp(bmp->line[y], other->line[y], W), 0)
                    << sl.name << " step " << step << " row " << y;
            ASSERT_EQ(std::memcmp(db.depth, spare_db.depth, sizeof(uint32_t) * W * H), 0)
                << sl.name << " step " << step;
            passed_over += db.polygons_drawn == 0;
            drawn += db.polygons_drawn > 0;
            free_polygon_model(&plain);
            free_polygon_model(&spare);
        }
        // The slide starts outside and ends inside.
        EXPECT_GT(passed_over, 0) << sl.name;
        EXPECT_GT(drawn, 0) << sl.name;
    }
    free_depth_buffer(&spare_db);
    destroy_bitmap(other);
}

TEST_F(DepthModel, PolygonsOfUpToTheCornerLimitAndNoAllocationOnceWarm)
{
    // Regular polygons: up to MAX_CORNERS corners they are drawn (as one
    // fan); one corner more is not drawn. Drawing again, or a smaller
    // model, keeps the working storage where it is: nothing is allocated.
    for (int corners : {3, 7, MAX_CORNERS, MAX_CORNERS + 1}) {
        std::vector<point3> verts;
        std::vector<int> ring;
        for (int k = 0; k < corners; k++) {
            double a = -2 * 3.14159265358979 * k / corners;
            verts.push_back({1.5 * std::cos(a), 1.5 * std::sin(a), 5});
            ring.push_back(k);
        }
        polygon_model m;
        build_model(&m, verts, {ring}, {75});
        m.backface_cull = 0;
        clear();
        ASSERT_EQ(draw_model_depth(bmp, &db, &m, 0), DEPTH_OK);
        int covered = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                covered += bmp->line[y][x] == 75;
        if (corners <= MAX_CORNERS) {
            EXPECT_EQ(db.polygons_drawn, 1) << corners;
            EXPECT_GT(covered, 5000) << corners;
        } else {
            EXPECT_EQ(db.polygons_drawn, 0) << corners;
            EXPECT_EQ(covered, 0) << corners;
        }
        free_polygon_model(&m);
    }

    polygon_model big, little;
    build_dense_mesh(&big, mesh_kind::sphere, 5000, 1.0, true);
    build_dense_mesh(&little, mesh_kind::torus_knot, 1000, 1.0, false);
    big.zpos = little.zpos = itofix(6);
    draw_model_depth(bmp, &db, &big, 0);
    const depth_corner *storage = db.projected;
    const int capacity = db.vertex_capacity;
    for (int frame = 0; frame < 3; frame++) {
        clear();
        draw_model_depth(bmp, &db, &big, 0);
        draw_model_depth(bmp, &db, &little, 1);
        EXPECT_EQ(db.projected, storage);
        EXPECT_EQ(db.vertex_capacity, capacity);
    }
    free_polygon_model(&big);
    free_polygon_model(&little);
}

TEST_F(DepthModel, ClearingEmptiesEverythingTheLastFramesWrote)
{
    // Frames drawn one after another into one buffer, each model in another
    // corner of the frame (one half off the screen, one across the near
    // plane): after each clear the store is empty everywhere, and each
    // frame matches the same model drawn into a fresh buffer.
    struct placement {
        double x, y, z;
    } places[] = {{-3.5, -2.5, 0}, {3.0, 2.0, 0}, {0, 0, -4.0}, {-6.0, 0, 0}, {0, 0, 0}};
    depth_buffer fresh;
    ASSERT_EQ(create_depth_buffer(&fresh, W, H), DEPTH_OK);
    BITMAP *other = create_bitmap_ex(8, W, H);
    for (const placement &p : places) {
        polygon_model grid;
        build_grid(&grid, 20, 20, 3.0, 3.0, 5.0);
        grid.xpos = ftofix(p.x);
        grid.ypos = ftofix(p.y);
        grid.zpos = ftofix(p.z);
        clear();
        for (int i = 0; i < W * H; i++)
            ASSERT_EQ(db.depth[i], 0u) << "pixel " << i;
        ASSERT_EQ(draw_model_depth(bmp, &db, &grid, 0), DEPTH_OK);

        clear_bitmap(other);
        free_depth_buffer(&fresh);
        ASSERT_EQ(create_depth_buffer(&fresh, W, H), DEPTH_OK);
        ASSERT_EQ(draw_model_depth(other, &fresh, &grid, 0), DEPTH_OK);
        EXPECT_EQ(std::memcmp(db.depth, fresh.depth, sizeof(uint32_t) * W * H), 0) << p.x;
        EXPECT_EQ(frame_hash(bmp), frame_hash(other)) << p.x;
        free_polygon_model(&grid);
    }
    destroy_bitmap(other);
    free_depth_buffer(&fresh);
}

TEST_F(DepthModel, ClearingEmptiesWrittenColumnsCloseTogetherOrFarApart)
{
    // The clear empties the written columns of rows lying close together in
    // the store by one run across the gaps between them, and those far
    // apart each alone. Rows of written columns whose gaps (from one row's
    // last column through the row's end to the next written row's first)
    // are a value or two either side of the limit, whole rows, single
    // columns at either end, rows with nothing written between them, and
    // the last row: after a clear every value is 0 and every row's record
    // is empty again.
    struct written {
        int row, x0, x1;  // columns [x0, x1) of row written
    };
    // A gap of W - 32 + 32 = 64 values between two rows lies at the limit.
    const std::vector<std::vector<written>> cases = {
        {{0, 0, W}, {1, 0, W}, {2, 0, W}},
        {{10, 100, W - 32}, {11, 32, 200}, {12, 263, W - 33}, {13, 32, 40}},
        {{20, 5, W - 32}, {21, 31, 40}, {22, W - 1, W}, {23, 0, 1}},
        {{30, W - 1, W}, {31, 0, 1}, {33, 0, W}, {40, 300, 301}},
        {{50, 0, 64}, {51, 600, W}, {H - 2, 0, W}, {H - 1, W - 64, W}},
        {{H - 1, 0, 1}},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        clear();
        // Every column of a row's record holds a value, as a drawing that
        // wrote the record's first and last columns may have left it.
        for (const written &w : cases[n]) {
            db.touched[2 * w.row] = w.x0;
            db.touched[2 * w.row + 1] = w.x1;
            for (int x = w.x0; x < w.x1; x++)
                db.depth[static_cast<size_t>(w.row) * W + x] = 0x9000u + static_cast<uint32_t>(x);
        }
        clear_depth_buffer(&db);
        for (int i = 0; i < W * H; i++)
            ASSERT_EQ(db.depth[i], 0u) << "case " << n << " row " << i / W << " column " << i % W;
        for (int y = 0; y < H; y++) {
            ASSERT_EQ(db.touched[2 * y], W) << "case " << n << " row " << y;
            ASSERT_EQ(db.touched[2 * y + 1], 0) << "case " << n << " row " << y;
        }
    }
}

TEST_F(DepthModel, WholePolygonsOfACutModelTakeTheColoursModelGivesThem)
{
    // A model the near plane cuts goes through the near clipper on the
    // bucket path polygon by polygon, and a polygon the clipper leaves whole
    // comes out with its corners reversed: a flat polygon with a colour per
    // corner (shading 0) shows its last corner's colour. A quad wholly
    // beyond the plane beside a triangle across it, with a colour per
    // corner, then one colour a polygon (shading 1): the quad's middle
    // takes the index Model gives it.
    const std::vector<point3> verts = {{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5},
                                       {-4, -1, 1}, {-4, 1, 1}, {-3, 0, 4}};
    for (int shading : {0, 1}) {
        polygon_model m{};
        build_model(&m, verts, {{0, 1, 2, 3}, {4, 5, 6}}, {20, 90});
        m.backface_cull = 0;
        m.polygons[0].shading = shading;
        for (int k = 0; k < 4; k++)
            m.polygons[0].corners[k].colour = 10 * (k + 1);
        BITMAP *model_frame = create_bitmap_ex(8, W, H);
        clear_bitmap(model_frame);
        Model(model_frame, &m);
        clear();
        ASSERT_EQ(draw_model_depth(bmp, &db, &m, 0), DEPTH_OK);
        EXPECT_NE(bmp->line[H / 2][W / 2], 0) << "shading " << shading;
        for (int d = -20; d <= 20; d += 10)
            EXPECT_EQ(bmp->line[H / 2 + d][W / 2 + d], model_frame->line[H / 2 + d][W / 2 + d])
                << "shading " << shading << " at offset " << d;
        destroy_bitmap(model_frame);
        free_polygon_model(&m);
    }
}

TEST_F(DepthModel, DenseFramesAreByteForByte)
{
    // Dense scenes drawn into a memory bitmap, held by hash: a Gouraud
    // sphere, a flat torus knot through a Gouraud one, and a sphere cut by
    // the near plane (drawn as the near clipper cuts it) behind a cube.
    struct frame_case {
        const char *name;
        uint64_t hash;
    };
    std::vector<uint64_t> got;

    polygon_model a, b;
    build_dense_mesh(&a, mesh_kind::sphere, 20000, 1.5, true);
    a.zpos = itofix(5);
    a.yrot = itofix(30);
    clear();
    draw_model_depth(bmp, &db, &a, 0);
    got.push_back(frame_hash(bmp));
    free_polygon_model(&a);

    build_dense_mesh(&a, mesh_kind::torus_knot, 50000, 3.0, false);
    build_dense_mesh(&b, mesh_kind::torus_knot, 20000, 2.5, true);
    a.zpos = itofix(8);
    a.xrot = itofix(30);
    b.zpos = ftofix(8.5);
    b.yrot = itofix(64);
    b.xpos = ftofix(0.7);
    clear();
    draw_model_depth(bmp, &db, &a, 0);
    draw_model_depth(bmp, &db, &b, 1);
    got.push_back(frame_hash(bmp));
    free_polygon_model(&a);
    free_polygon_model(&b);

    build_dense_mesh(&a, mesh_kind::sphere, 30000, 2.0, true);
    a.zpos = ftofix(3.5);
    a.xpos = itofix(1);
    b = polygon_model{};
    create_cube(&b, itofix(2), itofix(2), itofix(2), ftofix(0.8), 0, itofix(8));
    b.backface_cull = 1;
    b.yrot = itofix(20);
    for (int i = 0; i < b.num_polygons; i++)
        b.polygons[i].corners[0].colour = 100 + 2 * i;  // the yellow ramp
    clear();
    draw_model_depth(bmp, &db, &a, 0);
    draw_model_depth(bmp, &db, &b, 1);
    got.push_back(frame_hash(bmp));
    free_polygon_model(&a);
    free_polygon_model(&b);

    const frame_case expected[] = {
        {"gouraud sphere", 0xe4514e378a78aa08ull},
        {"two torus knots", 0x75a6e2121b5f66a3ull},
        {"cut sphere and cube", 0xa1005a4271157bb8ull},
    };
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], expected[i].hash) << expected[i].name << std::hex << " got 0x" << got[i];
}

} // namespace
