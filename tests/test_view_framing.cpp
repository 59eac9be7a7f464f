// The model tools' framing camera: a cube seen face on through it, drawn by
// the depth path into pictures of several shapes, shows its front face as a
// square (square pixels at any aspect), whole and well inside the picture,
// at the size the 40-degree view across the narrower side gives it; a model
// that cannot be framed inside the fixed-point range is refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dense_mesh.h"
#include "test_support.h"
#include "view_common.h"

namespace {

struct lit_box {
    int left, top, right, bottom;  // inclusive; left > right when nothing is lit
    int count;                     // lit pixels
};

lit_box lit_pixels(BITMAP *b)
{
    lit_box box{b->w, b->h, -1, -1, 0};
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++)
            if (b->line[y][x] != 0) {
                box.count++;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

struct framing_case {
    int w, h;           // picture size
    double side;        // cube side, world units
    double x, y, z;     // cube centre
    double min_share;   // front face's side over the picture's narrower side
    double max_share;
};

// The face's expected share: the sphere round the cube (radius side * 0.866)
// fills 1 / 1.06 of a 40-degree view; the front face stands half a side
// nearer than the centre. About 0.63 for models that are not tiny; a tiny
// one seen from further back with a narrower view fills about 0.55.
const framing_case CASES[] = {
    {640, 480, 4.0, 0, 0, 0, 0.58, 0.68},
    {480, 640, 4.0, 0, 0, 0, 0.58, 0.68},
    {1000, 100, 4.0, 0, 0, 0, 0.55, 0.70},
    {64, 64, 4.0, 0, 0, 0, 0.55, 0.70},
    {640, 480, 300.0, -50, 120, 900, 0.58, 0.68},
    {640, 480, 0.2, 3, 1, -2, 0.48, 0.62},
    // So small that the view cannot narrow far enough in the camera's
    // fixed-point angles: such a cube filled a tenth of its share, off
    // centre, until the tools drew it grown.
    {640, 480, 0.001, 0, 0.0005, 0, 0.48, 0.62},
    {640, 480, 0.0003, 0, 2.5, 0, 0.48, 0.62},
    {160, 120, 0.0001, 0.001, 2.5, 0, 0.48, 0.62},
    // Its far side some 31,900 units from the camera: still inside the range.
    {640, 480, 9000.0, 0, 4500, 0, 0.58, 0.68},
};

TEST(ViewFraming, CubeFaceOnIsSquareWholeAndSizedByTheNarrowerSide)
{
    start_allegro_headless();
    for (const framing_case &c : CASES) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " side " +
                     std::to_string(c.side));
        fake_screen(c.w, c.h);
        zelk_init();
        polygon_model cube{};
        create_cube(&cube, ftofix(c.side), ftofix(c.side), ftofix(c.side), ftofix(c.x),
                    ftofix(c.y), ftofix(c.z));
        cube.backface_cull = 1;
        // Resized and framed as the tools do it.
        orbit_view face_on{0, 0, 1};
        model_bounds own = measure_model(&cube), shown = own;
        int shift = 0;
        camera cam;
        std::string why;
        ASSERT_TRUE(frame_model(&cube, model_positions(&cube), &own, &face_on, false, c.w, c.h,
                                &shift, &shown, &cam, &why))
            << why;
        set_camera(&cam);

        BITMAP *bmp = create_bitmap_ex(8, c.w, c.h);
        clear_bitmap(bmp);
        depth_buffer db{};
        ASSERT_EQ(create_depth_buffer(&db, c.w, c.h), DEPTH_OK);
        clear_depth_buffer(&db);
        db.pick_x = db.pick_y = -1;
        ASSERT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
        lit_box box = lit_pixels(bmp);
        ASSERT_LE(box.left, box.right) << "nothing drawn";

        int fw = box.right - box.left + 1, fh = box.bottom - box.top + 1;
        EXPECT_LE(std::abs(fw - fh), 1) << "face " << fw << " by " << fh;
        EXPECT_GT(box.left, 0);
        EXPECT_GT(box.top, 0);
        EXPECT_LT(box.right, c.w - 1);
        EXPECT_LT(box.bottom, c.h - 1);
        double share = static_cast<double>(std::max(fw, fh)) / std::min(c.w, c.h);
        EXPECT_GE(share, c.min_share);
        EXPECT_LE(share, c.max_share);
        // Centred: the margins on either side differ by at most a pixel.
        EXPECT_LE(std::abs(box.left - (c.w - 1 - box.right)), 1);
        EXPECT_LE(std::abs(box.top - (c.h - 1 - box.bottom)), 1);

        free_depth_buffer(&db);
        destroy_bitmap(bmp);
        free_polygon_model(&cube);
        zelk_exit();
        fake_screen(0, 0);
    }
}

TEST(ViewFraming, ModelBeyondTheFixedRangeIsRefused)
{
    start_allegro_headless();
    // Its centre 29,000 units out: the camera would stand past 30,000.
    model_bounds far{29000, 0, 0, 500};
    camera cam;
    std::string why;
    EXPECT_FALSE(frame_camera(&far, &DEFAULT_ORBIT, 640, 480, &cam, &why));
    EXPECT_NE(why.find("fixed-point range"), std::string::npos) << why;
    // Zooming out as far as min_zoom allows still frames a model near the
    // origin; a little further does not.
    model_bounds big{0, 0, 0, 2000};
    double z = min_zoom(&big);
    orbit_view out{30, 20, z * 1.001};
    EXPECT_TRUE(frame_camera(&big, &out, 640, 480, &cam, &why)) << why;
    out.zoom = z * 0.99;
    EXPECT_FALSE(frame_camera(&big, &out, 640, 480, &cam, &why));

    // Near the origin but wide: the camera stands inside 30,000 units, yet
    // the far side would lie past the range of camera-space depth, where a
    // flat plate 12,000 units wide wrapped round to the picture's near side.
    model_bounds wide{0, 60, 0, 8485};
    EXPECT_FALSE(frame_camera(&wide, &DEFAULT_ORBIT, 640, 480, &cam, &why));
    EXPECT_NE(why.find("far side"), std::string::npos) << why;
    z = min_zoom(&wide);
    EXPECT_GT(z, 1.0);
    out.zoom = z * 1.001;
    EXPECT_TRUE(frame_camera(&wide, &out, 640, 480, &cam, &why)) << why;
    out.zoom = z * 0.99;
    EXPECT_FALSE(frame_camera(&wide, &out, 640, 480, &cam, &why));
}

// A sphere of some 4,000 triangles, size units across, standing on y = 0,
// drawn as the tools draw it: resized and framed from the default view by
// frame_model, through the depth path or the bucket path.
lit_box tool_picture(double size, bool bucket, int w, int h)
{
    polygon_model cube{};
    build_dense_mesh(&cube, mesh_kind::sphere, 4000, size / 2, true);
    cube.ypos = ftofix(size / 2);
    cube.sort_mode = SORT_MIDDLE;
    model_bounds own = measure_model(&cube), shown = own;
    int shift = 0;
    camera cam;
    std::string why;
    EXPECT_TRUE(frame_model(&cube, model_positions(&cube), &own, &DEFAULT_ORBIT, bucket, w, h,
                            &shift, &shown, &cam, &why))
        << why;
    set_camera(&cam);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    clear_bitmap(bmp);
    if (bucket) {
        EXPECT_EQ(Model(bmp, &cube), ZELK_OK);
    } else {
        depth_buffer db{};
        EXPECT_EQ(create_depth_buffer(&db, w, h), DEPTH_OK);
        clear_depth_buffer(&db);
        db.pick_x = db.pick_y = -1;
        EXPECT_EQ(draw_model_depth(bmp, &db, &cube, 0), DEPTH_OK);
        free_depth_buffer(&db);
    }
    lit_box box = lit_pixels(bmp);
    destroy_bitmap(bmp);
    free_polygon_model(&cube);
    return box;
}

// A model of any size the converter writes shows as the same picture
// through both paths. The bucket path's depth table holds only polygons
// nearer than 1250 units: a sphere some hundreds of units across, framed
// whole, was drawn as nothing (zelk-render wrote a black picture with
// status 0) or in part. Its back-face test and keys work to a few bits
// under a unit: a sphere a unit or two across showed holes. Both are drawn
// resized by a power of two, the same picture as the depth path's.
TEST(ViewFraming, ModelsOfEverySizeShowAsTheSamePictureThroughBothPaths)
{
    start_allegro_headless();
    const int w = 320, h = 240;
    fake_screen(w, h);
    zelk_init();
    for (double side : {0.0003, 0.05, 0.5, 2.0, 4.0, 300.0, 2000.0, 9000.0}) {
        SCOPED_TRACE("side " + std::to_string(side));
        lit_box depth = tool_picture(side, false, w, h);
        lit_box bucket = tool_picture(side, true, w, h);
        ASSERT_LE(depth.left, depth.right) << "nothing drawn";
        EXPECT_LE(std::abs(bucket.left - depth.left), 2) << bucket.left << " " << depth.left;
        EXPECT_LE(std::abs(bucket.right - depth.right), 2) << bucket.right << " " << depth.right;
        EXPECT_LE(std::abs(bucket.top - depth.top), 2) << bucket.top << " " << depth.top;
        EXPECT_LE(std::abs(bucket.bottom - depth.bottom), 2) << bucket.bottom << " " << depth.bottom;
        // No holes: as many pixels lit, but for the edges' rounding.
        EXPECT_LE(std::abs(bucket.count - depth.count), depth.count / 50)
            << bucket.count << " " << depth.count;
    }
    // Seen from the same side at the same share of the picture: the depth
    // path's sphere 4 units across and 9000.
    lit_box small = tool_picture(4.0, false, w, h), large = tool_picture(9000.0, false, w, h);
    EXPECT_LE(std::abs(small.left - large.left) + std::abs(small.top - large.top), 2);
    zelk_exit();
    fake_screen(0, 0);
}

// Once a vertex lies in front of the near plane, the bucket path cuts every
// polygon there and marks none in visible. The tools took what visible held
// (the loader's zeros, or an earlier frame's marks) for the polygons facing
// the camera: zelk-render said that none faced it and drew the back faces
// of a model seen from close by, zelk-view said the same over a picture of
// the model. A cube seen from afar, from close by and from inside, in an
// order that leaves each step the marks of another: the count is above 0
// exactly when the picture shows something.
TEST(ViewFraming, PolygonsFacingTheCameraAreCountedWhereTheBucketPathCutsThem)
{
    struct step {
        double zoom;  // of the default view
        int cull;     // backface_cull
        bool cut;     // a vertex lies in front of the near plane
        bool shows;   // the picture holds a lit pixel
    };
    const step steps[] = {
        {3, 1, true, true},     // close by, the cube's own marks
        {1, 1, false, true},    // afar: Model marks the polygons
        {40, 1, true, false},   // inside: every face turned away
        {40, 0, true, true},    // inside, both faces drawn
        {3, 1, true, true},
    };
    start_allegro_headless();
    const int w = 320, h = 240;
    fake_screen(w, h);
    zelk_init();
    polygon_model cube{};
    create_cube(&cube, itofix(10), itofix(10), itofix(10), 0, 0, 0);
    const model_bounds own = measure_model(&cube);
    const std::vector<fixed> positions = model_positions(&cube);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    for (const step &s : steps) {
        SCOPED_TRACE("zoom " + std::to_string(s.zoom) + " cull " + std::to_string(s.cull));
        cube.backface_cull = s.cull;
        orbit_view o = DEFAULT_ORBIT;
        o.zoom = s.zoom;
        model_bounds shown = own;
        int shift = 0;
        camera cam;
        std::string why;
        ASSERT_TRUE(frame_model(&cube, positions, &own, &o, true, w, h, &shift, &shown, &cam, &why))
            << why;
        set_camera(&cam);
        clear_bitmap(bmp);
        ASSERT_EQ(Model(bmp, &cube), ZELK_OK);
        bool cut = false;
        for (int i = 0; i < cube.num_vertices; i++)
            cut = cut || cube.vertices[i].cz <= NEAR_Z;
        EXPECT_EQ(cut, s.cut);
        EXPECT_EQ(lit_pixels(bmp).count > 0, s.shows);
        EXPECT_EQ(bucket_facing_polygons(&cube) > 0, s.shows) << bucket_facing_polygons(&cube);
    }
    destroy_bitmap(bmp);
    free_polygon_model(&cube);
    zelk_exit();
    fake_screen(0, 0);
}

}  // namespace

namespace {

// The tools' --size: only WIDTHxHEIGHT in plain digits within the limits.
// A side too long for an int was read by sscanf's %d wrapped round, so
// 4294967936x480 gave a picture of 640x480 and exit status 0.
TEST(ViewSize, OnlyPlainSizesWithinTheLimitsAreRead)
{
    struct size_case {
        const char *text;
        bool read;
        int w, h;
    };
    const size_case cases[] = {
        {"640x480", true, 640, 480},
        {"16x16", true, 16, 16},
        {"4096x4096", true, 4096, 4096},
        {"0016x0480", true, 16, 480},
        {"15x480", false, 0, 0},
        {"640x15", false, 0, 0},
        {"4097x480", false, 0, 0},
        {"4294967936x480", false, 0, 0},
        {"640x4294967776", false, 0, 0},
        {"99999999999999999999999x480", false, 0, 0},
        {"-640x480", false, 0, 0},
        {"+640x480", false, 0, 0},
        {" 640x480", false, 0, 0},
        {"640 x480", false, 0, 0},
        {"640x+480", false, 0, 0},
        {"640x480x", false, 0, 0},
        {"640X480", false, 0, 0},
        {"640x", false, 0, 0},
        {"x480", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.text);
        int w = -7, h = -7;
        EXPECT_EQ(parse_picture_size(c.text, 16, 16, 4096, &w, &h), c.read);
        EXPECT_EQ(w, c.read ? c.w : -7);
        EXPECT_EQ(h, c.read ? c.h : -7);
    }
    int w = 0, h = 0;
    EXPECT_FALSE(parse_picture_size("159x480", 160, 120, 4096, &w, &h));
    EXPECT_FALSE(parse_picture_size("640x119", 160, 120, 4096, &w, &h));
    EXPECT_TRUE(parse_picture_size("160x120", 160, 120, 4096, &w, &h));
}

}  // namespace
