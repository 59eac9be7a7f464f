// The scene's unseen marks: a ready polygon the screen clip would empty is
// filed as any other but passed by in drawing. Each mark must name a polygon
// that draws nothing and picks nothing; in a model that reaches past one
// edge of the screen alone, or lies wholly beyond one, every polygon wholly
// beyond that edge must be marked; and the frame must be what drawing every
// filed polygon gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry.h"
#include "geometry_fixture.h"

namespace {

constexpr int W = 320;
constexpr int H = 200;

// Where a polygon's corners are placed, in screen pixels: on the screen,
// wholly beyond one edge and inside the other three, across an edge, or
// beyond two edges at a corner of the screen.
enum class place {
    on, left, right, top, bottom, across_left, across_bottom, below_left,
    // The two lines of pixels inside each edge, the two just beyond it, and
    // all four.
    near_left, near_right, near_top, near_bottom, just_left, just_right, just_top, just_bottom,
    at_left, at_right, at_top, at_bottom
};

struct box {
    int x0, x1, y0, y1;  // pixels, inclusive
};

box box_of(place p)
{
    switch (p) {
    case place::on: return {10, 309, 10, 189};
    case place::left: return {-400, -3, 5, 194};
    case place::right: return {323, 700, 5, 194};
    case place::top: return {5, 314, -300, -3};
    case place::bottom: return {5, 314, 203, 500};
    case place::across_left: return {-60, 60, 5, 194};
    case place::across_bottom: return {5, 314, 150, 260};
    case place::near_left: return {0, 1, 5, 194};
    case place::near_right: return {W - 2, W - 1, 5, 194};
    case place::near_top: return {5, 314, 0, 1};
    case place::near_bottom: return {5, 314, H - 2, H - 1};
    case place::just_left: return {-2, -1, 5, 194};
    case place::just_right: return {W, W + 1, 5, 194};
    case place::just_top: return {5, 314, -2, -1};
    case place::just_bottom: return {5, 314, H, H + 1};
    case place::at_left: return {-2, 1, 5, 194};
    case place::at_right: return {W - 2, W + 1, 5, 194};
    case place::at_top: return {5, 314, -2, 1};
    case place::at_bottom: return {5, 314, H - 2, H + 1};
    default: return {-300, -3, 203, 400};
    }
}

bool beyond_one_edge(place p)
{
    return p == place::left || p == place::right || p == place::top || p == place::bottom ||
           p == place::just_left || p == place::just_right || p == place::just_top ||
           p == place::just_bottom;
}

int in_range(int lo, int hi)
{
    return lo + std::rand() % (hi - lo + 1);
}

// A model of count polygons (triangles and quadrilaterals, flat and
// Gouraud, both faces drawn), each placed by the next entry of places in
// turn, every corner at its own depth from 3 to 40 units. Returns each
// polygon's place.
std::vector<place> build_placed_model(polygon_model *m, const std::vector<place> &places, int count)
{
    std::vector<point3> verts;
    std::vector<std::vector<int>> polys;
    std::vector<int> colours;
    std::vector<place> placed;
    for (int i = 0; i < count; i++) {
        const place p = places[static_cast<size_t>(i) % places.size()];
        const box b = box_of(p);
        const int corners = 3 + std::rand() % 2;
        std::vector<int> poly;
        // Small polygons, so that each stays inside its box.
        const int cx = in_range(b.x0, b.x1);
        const int cy = in_range(b.y0, b.y1);
        for (int k = 0; k < corners; k++) {
            const int x = std::min(std::max(cx + in_range(-40, 40), b.x0), b.x1);
            const int y = std::min(std::max(cy + in_range(-40, 40), b.y0), b.y1);
            poly.push_back(static_cast<int>(verts.size()));
            // A quarter inside the pixel: whole pixels floor.
            verts.push_back(at_pixel(x + 0.25, y + 0.25, in_range(3, 40), W, H));
        }
        polys.push_back(poly);
        colours.push_back(1 + i % 200);
        placed.push_back(p);
    }
    build_model(m, verts, polys, colours);
    m->backface_cull = 0;
    for (int i = 0; i < m->num_polygons; i++) {
        struct polygon *poly = &m->polygons[i];
        if (i % 3 == 0) {
            poly->shading = 2;
            for (int k = 0; k < poly->num_corners; k++)
                poly->corners[k].colour = in_range(10, 250) << 16;
        }
    }
    return placed;
}

// What drawing the polygon alone writes: any pixel, or a pick.
bool draws_something(BITMAP *scratch, struct polygon *poly)
{
    clear_bitmap(scratch);
    cursor1.picked = 0;
    MPoly(scratch, poly, 1);
    if (cursor1.picked != 0)
        return true;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            if (scratch->line[y][x] != 0)
                return true;
        }
    }
    return false;
}

// Starts the engine on the W by H screen with the identity camera and
// creates and clears a frame buffer of 2000 buckets.
void sight_world_up(frame_buffer *fb)
{
    engine_up(W, H);
    main_camera = identity_matrix;
    *fb = frame_buffer{};
    fb->num_buckets = 2000;
    create_frame_buffer(fb);
    clear_frame_buffer(fb);
}

struct sight_case {
    const char *name;
    std::vector<place> places;
    bool one_edge;  // the model reaches past one edge alone, or lies beyond it
};

TEST(SceneSight, MarkedPolygonsDrawNothingAndThoseBeyondAModelsOneEdgeAreMarked)
{
    const sight_case cases[] = {
        {"every polygon on the screen", {place::on}, true},
        {"every polygon left of it", {place::left}, true},
        {"every polygon below it", {place::bottom}, true},
        {"on it and left of it", {place::on, place::left, place::across_left}, true},
        {"on it and right of it", {place::on, place::right}, true},
        {"on it and above it", {place::on, place::top}, true},
        {"on it and below it", {place::on, place::bottom, place::across_bottom}, true},
        {"beyond every edge and corner",
         {place::on, place::left, place::right, place::top, place::bottom, place::across_left,
          place::across_bottom, place::below_left},
         false},
        {"left of it and below it only", {place::left, place::bottom, place::below_left}, false},
        {"at the left edge", {place::near_left, place::just_left, place::at_left}, true},
        {"at the right edge", {place::on, place::near_right, place::just_right, place::at_right}, true},
        {"at the top edge", {place::near_top, place::just_top, place::at_top}, true},
        {"at the bottom edge", {place::on, place::near_bottom, place::just_bottom, place::at_bottom},
         true},
        {"at every edge",
         {place::near_left, place::just_left, place::near_right, place::just_right,
          place::near_top, place::just_top, place::near_bottom, place::just_bottom,
          place::at_left, place::at_right, place::at_top, place::at_bottom},
         false},
    };
    frame_buffer fb;
    sight_world_up(&fb);
    BITMAP *scratch = create_bitmap_ex(8, W, H);
    BITMAP *expected = create_bitmap_ex(8, W, H);
    ASSERT_NE(scratch, nullptr);
    ASSERT_NE(expected, nullptr);
    mouse_x = 150;
    mouse_y = 90;
    std::srand(17);
    // The plain pass over the vertices and the processor's widest one.
    for (bool wide : {false, true}) {
        transform_wide_allowed = wide;
        for (const sight_case &c : cases) {
            // Model sizes from 1 to 40 polygons, so that the vertex counts
            // end a wide step anywhere.
            for (int count = 1; count <= 40; count += 3) {
                polygon_model m;
                const std::vector<place> placed = build_placed_model(&m, c.places, count);
                ASSERT_EQ(add_model_to_scene(&fb, &m), ZELK_OK) << c.name;
                int marked = 0;
                for (int b = fb.num_buckets - 1; b >= 0; b--) {
                    const depth_bucket *bucket = &fb.buckets[b];
                    if (bucket->poly == nullptr)
                        continue;
                    ASSERT_EQ(bucket->state, 0) << c.name;
                    const int i = static_cast<int>(bucket->poly - m.polygons);
                    const bool draws = draws_something(scratch, bucket->poly);
                    if (bucket->unseen != 0) {
                        marked++;
                        EXPECT_FALSE(draws) << c.name << ", polygon " << i << " of " << count;
                    }
                    if (c.one_edge && beyond_one_edge(placed[static_cast<size_t>(i)])) {
                        EXPECT_EQ(bucket->unseen, 1) << c.name << ", polygon " << i << " of " << count;
                    }
                }
                if (c.places.size() == 1 && c.places[0] == place::on) {
                    EXPECT_EQ(marked, 0) << c.name;
                }

                // The frame and the pick: every filed polygon drawn, farthest
                // bucket first.
                clear_bitmap(expected);
                cursor1.picked = 0;
                for (int b = fb.num_buckets - 1; b >= 0; b--) {
                    if (fb.buckets[b].poly != nullptr)
                        MPoly(expected, fb.buckets[b].poly, 1);
                }
                const int expected_pick = cursor1.picked;
                cursor1.picked = 0;
                ASSERT_EQ(render_buffer(&fb), ZELK_OK);
                EXPECT_EQ(cursor1.picked, expected_pick) << c.name << ", " << count << " polygons";
                for (int y = 0; y < H; y++)
                    ASSERT_EQ(std::memcmp(fb.bitmap->line[y], expected->line[y], W), 0)
                        << c.name << ", " << count << " polygons, row " << y;
                clear_frame_buffer(&fb);
                free_polygon_model(&m);
            }
        }
    }
    transform_wide_allowed = true;
    free_frame_buffer(&fb);
    destroy_bitmap(expected);
    destroy_bitmap(scratch);
    engine_down();
}

// Models of 3 to 12 vertices, all left of the screen but the last, which a
// triangle reaching into the screen takes: whatever the vertex count, the
// pass over the vertices sees the last one, and the triangle is drawn.
TEST(SceneSight, TheLastVertexOfAnyCountKeepsItsPolygonDrawn)
{
    frame_buffer fb;
    sight_world_up(&fb);
    for (bool wide : {false, true}) {
        transform_wide_allowed = wide;
        for (int n = 3; n <= 12; n++) {
            std::vector<point3> v;
            for (int i = 0; i < n - 1; i++)
                v.push_back(at_pixel(-60 + 3 * i + 0.25, 20 + 15 * i + 0.25, 8, W, H));
            v.push_back(at_pixel(160.25, 100.25, 8, W, H));
            polygon_model m;
            build_model(&m, v, {{0, 1, n - 1}}, {7});
            m.backface_cull = 0;
            ASSERT_EQ(add_model_to_scene(&fb, &m), ZELK_OK);
            ASSERT_EQ(render_buffer(&fb), ZELK_OK);
            EXPECT_EQ(getpixel(fb.bitmap, 150, 97), 7) << n << " vertices, wide " << wide;
            clear_frame_buffer(&fb);
            free_polygon_model(&m);
        }
    }
    transform_wide_allowed = true;
    free_frame_buffer(&fb);
    engine_down();
}

// A bucket the scene marked, emptied by the clear, then taken by hand for a
// polygon on the screen: the mark is gone and the polygon is drawn.
TEST(SceneSight, ABucketTakenByHandAfterTheClearIsDrawn)
{
    frame_buffer fb;
    sight_world_up(&fb);
    polygon_model off, on;
    std::vector<point3> v;
    std::vector<std::vector<int>> p;
    add_screen_rect(&v, &p, -200, 20, -100, 180, 6, W, H);
    build_model(&off, v, p, {5});
    v.clear();
    p.clear();
    add_screen_rect(&v, &p, 20, 20, 300, 180, 6, W, H);
    build_model(&on, v, p, {9});
    ASSERT_EQ(add_model_to_scene(&fb, &off), ZELK_OK);
    int taken = -1;
    for (int b = 0; b < fb.num_buckets; b++) {
        if (fb.buckets[b].poly != nullptr)
            taken = b;
    }
    ASSERT_GE(taken, 0);
    EXPECT_EQ(fb.buckets[taken].unseen, 1);
    clear_frame_buffer(&fb);
    EXPECT_EQ(fb.buckets[taken].unseen, 0);

    // The new frame's buckets are taken by hand, so they are widened over.
    camera_space_from_object(&on);
    project_vertices(&on);
    fb.buckets[taken].poly = &on.polygons[0];
    fb.buckets[taken].state = 0;
    fb.lowest_used = 0;
    fb.highest_used = fb.num_buckets - 1;
    ASSERT_EQ(render_buffer(&fb), ZELK_OK);
    EXPECT_EQ(getpixel(fb.bitmap, 160, 100), 9);
    free_polygon_model(&on);
    free_polygon_model(&off);
    free_frame_buffer(&fb);
    engine_down();
}

}  // namespace
