// The depth-buffered path's triangle raster against plain references written
// here: which pixel centres a triangle covers (edge functions with the
// top-left rule), that shared edges are written once, and which of several
// overlapping triangles is nearest at each pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "depth_path.h"
#include "depth_reference.h"
#include "test_support.h"

namespace {

// A memory bitmap with its depth store, and the raster's view of both.
struct raster_frame {
    BITMAP *bmp;
    std::vector<uint32_t> depth;
    depth_target target;

    raster_frame(int w, int h) : depth(static_cast<size_t>(w) * h, 0)
    {
        start_allegro_headless();
        bmp = create_bitmap_ex(8, w, h);
        clear_bitmap(bmp);
        target = depth_target{bmp->line, depth.data(), w, h, -1, -1, nullptr, DEPTH_WIDEST};
    }
    ~raster_frame() { destroy_bitmap(bmp); }
    void clear()
    {
        clear_bitmap(bmp);
        std::fill(depth.begin(), depth.end(), 0u);
    }
    int at(int x, int y) const { return bmp->line[y][x]; }
};

// A corner at (x, y) pixels given in 1/256 pixel, with a nearness.
depth_corner corner(int32_t x, int32_t y, uint32_t near = 1000000)
{
    return depth_corner{x, y, near, 0};
}

// Draws one triangle alone into a cleared frame in colour 1.
void draw_alone(raster_frame *f, depth_corner a, depth_corner b, depth_corner c)
{
    f->clear();
    depth_triangle_flat(&f->target, &a, &b, &c, 1);
}

// Every pixel of the frame as the reference says, for one triangle.
void expect_reference(raster_frame *f, depth_corner a, depth_corner b, depth_corner c)
{
    draw_alone(f, a, b, c);
    for (int y = 0; y < f->bmp->h; y++) {
        for (int x = 0; x < f->bmp->w; x++) {
            ASSERT_EQ(f->at(x, y), reference_covers(a, b, c, x, y) ? 1 : 0)
                << "pixel " << x << "," << y << " of (" << a.x << "," << a.y << ") (" << b.x << ","
                << b.y << ") (" << c.x << "," << c.y << ")";
        }
    }
}

TEST(DepthRaster, RandomTrianglesCoverWhatTheReferenceSays)
{
    // Corners on the sub-pixel grid, a third of them on pixel centres or
    // pixel corners so that edges run exactly through centres; some off the
    // frame on every side; both windings.
    raster_frame f(40, 30);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> px(-6 * 256, 46 * 256), py(-6 * 256, 36 * 256);
    std::uniform_int_distribution<int> snap(0, 2);
    auto point = [&]() {
        int32_t x = px(rng), y = py(rng);
        if (snap(rng) == 0) {
            x = (x & ~255) + 128;
            y = (y & ~255) + 128;
        } else if (snap(rng) == 0) {
            x &= ~255;
            y &= ~255;
        }
        return corner(x, y);
    };
    for (int n = 0; n < 400; n++)
        expect_reference(&f, point(), point(), point());

    // Triangles a few pixels across, as most of a dense mesh is, near the
    // frame's edges too.
    std::uniform_int_distribution<int> near(-3 * 256, 3 * 256);
    for (int n = 0; n < 3000; n++) {
        depth_corner a = point();
        depth_corner b = corner(a.x + near(rng), a.y + near(rng));
        depth_corner c = corner(a.x + near(rng), a.y + near(rng));
        if (n % 4 == 0) {
            b.x = (b.x & ~255) + 128;
            c.y = (c.y & ~255) + 128;
        }
        expect_reference(&f, a, b, c);
    }
}

TEST(DepthRaster, MovingACornerBySixteenthsOfAPixel)
{
    // A thin and a wide triangle whose corner moves in 1/16 pixel steps
    // across pixel centres, right, left, up and down: coverage follows the
    // reference at every step.
    raster_frame f(24, 24);
    struct moved_case {
        depth_corner a, b, c;  // c is the corner that moves
        int step_x, step_y;    // 1/256 pixel per step
    };
    const moved_case cases[] = {
        {corner(2 * 256, 2 * 256), corner(20 * 256 + 128, 6 * 256), corner(10 * 256 + 128, 20 * 256), 16, 0},
        {corner(2 * 256, 2 * 256), corner(20 * 256 + 128, 6 * 256), corner(10 * 256 + 128, 20 * 256), -16, 0},
        {corner(3 * 256 + 128, 3 * 256 + 128), corner(4 * 256, 21 * 256), corner(5 * 256 + 128, 11 * 256 + 128), 0, 16},
        {corner(3 * 256 + 128, 3 * 256 + 128), corner(21 * 256, 4 * 256), corner(12 * 256 + 128, 5 * 256 + 128), 0, -16},
    };
    for (const moved_case &m : cases) {
        for (int s = 0; s <= 48; s++) {
            depth_corner c = m.c;
            c.x += s * m.step_x;
            c.y += s * m.step_y;
            expect_reference(&f, m.a, m.b, c);
            expect_reference(&f, m.b, c, m.a);  // the other winding
        }
    }
}

// Counts, per pixel, how many of the triangles write it: each is drawn
// alone into a cleared frame.
std::vector<int> write_counts(raster_frame *f, const std::vector<depth_corner> &points,
                              const std::vector<std::array<int, 3>> &triangles)
{
    std::vector<int> count(static_cast<size_t>(f->bmp->w) * f->bmp->h, 0);
    for (const auto &t : triangles) {
        draw_alone(f, points[t[0]], points[t[1]], points[t[2]]);
        for (int y = 0; y < f->bmp->h; y++)
            for (int x = 0; x < f->bmp->w; x++)
                count[static_cast<size_t>(y) * f->bmp->w + x] += f->at(x, y);
    }
    return count;
}

TEST(DepthRaster, ATiledRectangleIsWrittenExactlyOnce)
{
    // A rectangle from (x0, y0) to (x1, y1) split into a grid of cells whose
    // inner points are moved at random (some onto pixel centres), each cell
    // cut into two triangles along a random diagonal. Every pixel whose
    // centre lies in [x0, x1) x [y0, y1) is written once, no other pixel.
    raster_frame f(48, 40);
    struct rect_case {
        int32_t x0, y0, x1, y1;  // 1/256 pixel
    };
    const rect_case cases[] = {
        {3 * 256 + 77, 2 * 256 + 200, 44 * 256 + 5, 37 * 256 + 31},
        {4 * 256 + 128, 3 * 256 + 128, 40 * 256 + 128, 30 * 256 + 128},  // on centres
        {-5 * 256, -3 * 256, 53 * 256, 45 * 256},                          // past every side
    };
    std::mt19937 rng(11);
    for (const rect_case &r : cases) {
      // Coarse cells of several pixels, and fine ones of about one.
      for (int fine = 0; fine < 2; fine++) {
        const int cols = fine ? 37 : 9, rows = fine ? 29 : 7;
        const int jitter = fine ? 60 : 300;
        std::vector<depth_corner> points;
        for (int j = 0; j <= rows; j++) {
            for (int i = 0; i <= cols; i++) {
                int32_t x = r.x0 + (r.x1 - r.x0) * i / cols;
                int32_t y = r.y0 + (r.y1 - r.y0) * j / rows;
                if (i > 0 && i < cols)
                    x += std::uniform_int_distribution<int>(-jitter, jitter)(rng);
                if (j > 0 && j < rows)
                    y += std::uniform_int_distribution<int>(-jitter, jitter)(rng);
                // Onto a pixel centre: only where cells are wide enough that
                // the move cannot fold the grid over.
                if (!fine && i > 0 && i < cols && j > 0 && j < rows && rng() % 3 == 0) {
                    x = (x & ~255) + 128;
                    y = (y & ~255) + 128;
                }
                points.push_back(corner(x, y));
            }
        }
        std::vector<std::array<int, 3>> triangles;
        for (int j = 0; j < rows; j++) {
            for (int i = 0; i < cols; i++) {
                int p = j * (cols + 1) + i, q = p + 1, s = p + cols + 1, t = s + 1;
                if (rng() % 2)
                    triangles.push_back({p, q, t}), triangles.push_back({p, t, s});
                else
                    triangles.push_back({p, q, s}), triangles.push_back({q, t, s});
            }
        }
        std::vector<int> count = write_counts(&f, points, triangles);
        for (int y = 0; y < f.bmp->h; y++) {
            for (int x = 0; x < f.bmp->w; x++) {
                int64_t cx = int64_t(x) * 256 + 128, cy = int64_t(y) * 256 + 128;
                bool inside = cx >= r.x0 && cx < r.x1 && cy >= r.y0 && cy < r.y1;
                ASSERT_EQ(count[static_cast<size_t>(y) * f.bmp->w + x], inside ? 1 : 0)
                    << "pixel " << x << "," << y << (fine ? " fine" : " coarse");
            }
        }
      }
    }
}

TEST(DepthRaster, AFanAroundOneCornerIsWrittenOnce)
{
    // Twelve triangles around a centre on a pixel centre, their outer corners
    // on a circle (some at centres, some at corners of pixels): no pixel is
    // written twice, every pixel strictly inside the outline once, every
    // pixel strictly outside never.
    raster_frame f(40, 40);
    const int n = 12;
    std::vector<depth_corner> points = {corner(20 * 256 + 128, 20 * 256 + 128)};
    for (int k = 0; k < n; k++) {
        double a = 2 * 3.14159265358979 * k / n + 0.1;
        int32_t x = static_cast<int32_t>(std::lround((20.5 + 15 * std::cos(a)) * 256));
        int32_t y = static_cast<int32_t>(std::lround((20.5 + 15 * std::sin(a)) * 256));
        if (k % 3 == 0)
            x = (x & ~255) + 128, y = (y & ~255) + 128;
        else if (k % 3 == 1)
            x &= ~255, y &= ~255;
        points.push_back(corner(x, y));
    }
    std::vector<std::array<int, 3>> triangles;
    for (int k = 0; k < n; k++)
        triangles.push_back({0, 1 + k, 1 + (k + 1) % n});
    std::vector<int> count = write_counts(&f, points, triangles);
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 40; x++) {
            int64_t X = int64_t(x) * 256 + 128, Y = int64_t(y) * 256 + 128;
            // The outline runs one way round: the sign of each outer edge's
            // function on the centre says inside, outside or on it.
            int sides_in = 0, sides_out = 0;
            for (int k = 0; k < n; k++) {
                const depth_corner &p = points[1 + k], &q = points[1 + (k + 1) % n];
                int64_t e = (q.x - p.x) * (Y - p.y) - (q.y - p.y) * (X - p.x);
                sides_in += e > 0;
                sides_out += e < 0;
            }
            int c = count[static_cast<size_t>(y) * 40 + x];
            ASSERT_LE(c, 1) << "pixel " << x << "," << y;
            if (sides_in == n) {
                ASSERT_EQ(c, 1) << "pixel " << x << "," << y;
            }
            if (sides_out > 0) {
                ASSERT_EQ(c, 0) << "pixel " << x << "," << y;
            }
        }
    }
}

// The nearness a triangle has at a pixel centre, by barycentric weights in
// double precision.
double reference_nearness(depth_corner a, depth_corner b, depth_corner c, int px, int py)
{
    double X = px + 0.5, Y = py + 0.5;
    double ax = a.x / 256.0, ay = a.y / 256.0, bx = b.x / 256.0, by = b.y / 256.0;
    double cx = c.x / 256.0, cy = c.y / 256.0;
    double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    double wb = ((X - ax) * (cy - ay) - (Y - ay) * (cx - ax)) / area;
    double wc = ((bx - ax) * (Y - ay) - (by - ay) * (X - ax)) / area;
    return (1 - wb - wc) * a.near + wb * b.near + wc * c.near;
}

TEST(DepthRaster, OverlappingTrianglesResolvePerPixel)
{
    // Each case is drawn in both orders; the colour of every pixel must be
    // that of the covering triangle nearest there by the reference, and the
    // stored nearness within 2 of its value. Pixels where two triangles are
    // within 4 of each other are left out (either may win).
    struct tri {
        depth_corner a, b, c;
        int colour;
    };
    struct overlap_case {
        const char *name;
        tri t[2];
    };
    const uint32_t N = 1u << 24;  // nearness of a point 256 units away
    const overlap_case cases[] = {
        {"crossing",
         {{corner(2 * 256, 4 * 256, N), corner(60 * 256, 8 * 256, 3 * N), corner(30 * 256, 44 * 256, 2 * N), 5},
          {corner(4 * 256, 40 * 256, 3 * N), corner(58 * 256, 36 * 256, N), corner(28 * 256, 2 * 256, 2 * N), 9}}},
        {"nested in front",
         {{corner(1 * 256, 1 * 256, N), corner(62 * 256, 3 * 256, N + 5000), corner(20 * 256, 46 * 256, N - 7000), 5},
          {corner(20 * 256 + 50, 10 * 256, 2 * N), corner(40 * 256, 14 * 256 + 9, 2 * N), corner(25 * 256, 30 * 256, 2 * N), 9}}},
        {"nested behind",
         {{corner(1 * 256, 1 * 256, 2 * N), corner(62 * 256, 3 * 256, 2 * N + 5000), corner(20 * 256, 46 * 256, 2 * N), 5},
          {corner(20 * 256 + 50, 10 * 256, N), corner(40 * 256, 14 * 256 + 9, N), corner(25 * 256, 30 * 256, N), 9}}},
        {"a sliver through a triangle",
         {{corner(2 * 256, 2 * 256, N), corner(62 * 256, 6 * 256, 3 * N), corner(8 * 256, 46 * 256, 2 * N), 5},
          {corner(3 * 256, 1 * 256 + 77, 3 * N), corner(6 * 256 + 130, 1 * 256, 3 * N), corner(60 * 256 + 9, 47 * 256, N), 9}}},
        {"nearly coplanar",
         {{corner(0, 0, N), corner(64 * 256, 0, N + 64), corner(0, 48 * 256, N + 48), 5},
          {corner(64 * 256, 48 * 256, N + 100), corner(0, 48 * 256, N), corner(64 * 256, 0, N), 9}}},
    };
    raster_frame f(64, 48);
    for (const overlap_case &oc : cases) {
        for (int order = 0; order < 2; order++) {
            f.clear();
            for (int i = 0; i < 2; i++) {
                const tri &t = oc.t[order == 0 ? i : 1 - i];
                depth_triangle_flat(&f.target, &t.a, &t.b, &t.c, t.colour);
            }
            for (int y = 0; y < 48; y++) {
                for (int x = 0; x < 64; x++) {
                    double best = 0, second = 0;
                    int colour = 0;
                    for (const tri &t : oc.t) {
                        if (!reference_covers(t.a, t.b, t.c, x, y))
                            continue;
                        double v = reference_nearness(t.a, t.b, t.c, x, y);
                        if (v > best) {
                            second = best;
                            best = v;
                            colour = t.colour;
                        } else if (v > second) {
                            second = v;
                        }
                    }
                    if (second != 0 && best - second < 4)
                        continue;
                    ASSERT_EQ(f.at(x, y), colour) << oc.name << " order " << order << " pixel " << x << "," << y;
                    ASSERT_NEAR(static_cast<double>(f.depth[static_cast<size_t>(y) * 64 + x]), best, 2.0)
                        << oc.name << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(DepthRaster, GouraudShadesStayInsideTheCornersRange)
{
    // Corners on the edge of two palette ramps (48.0 and 63.99): no pixel
    // may take an index outside 48 to 63, however thin the triangle.
    raster_frame f(64, 48);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> px(-4 * 256, 68 * 256), py(-4 * 256, 52 * 256);
    for (int n = 0; n < 300; n++) {
        f.clear();
        depth_corner c[3];
        for (int k = 0; k < 3; k++) {
            c[k] = corner(px(rng), py(rng));
            c[k].shade = (k == 0) ? itofix(48) : itofix(64) - 1;
        }
        depth_triangle_gouraud(&f.target, &c[0], &c[1], &c[2]);
        for (int y = 0; y < 48; y++) {
            for (int x = 0; x < 64; x++) {
                bool covered = reference_covers(c[0], c[1], c[2], x, y);
                int v = f.at(x, y);
                ASSERT_EQ(v != 0, covered) << "pixel " << x << "," << y;
                if (covered) {
                    ASSERT_TRUE(v >= 48 && v <= 63) << "index " << v;
                }
            }
        }
    }
}

} // namespace

namespace {

TEST(DepthRaster, RowsNothingWroteTakeTheSameBytesWithoutATest)
{
    // Where the store keeps the columns written per row, a span over
    // columns nothing has written since the clear is stored without a depth
    // test. Random overlapping triangles, flat and Gouraud, small to wider
    // than the frame, drawn into a frame that keeps the columns and one
    // that does not: the same bytes and nearness, pixel for pixel; and the
    // kept columns hold every pixel written.
    const int w = 96, h = 64;
    raster_frame tested(w, h), kept(w, h);
    std::vector<int> columns(2 * h);
    kept.target.touched = columns.data();
    std::mt19937 rng(20507);
    std::uniform_int_distribution<int32_t> xs(-40 * 256, (w + 40) * 256), ys(-40 * 256, (h + 40) * 256);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 24);
    std::uniform_int_distribution<int> shades(32, 47);
    for (int scene = 0; scene < 60; scene++) {
        tested.clear();
        kept.clear();
        for (int y = 0; y < h; y++) {
            columns[2 * y] = w;
            columns[2 * y + 1] = 0;
        }
        for (int n = 0; n < 12; n++) {
            // Every third triangle small, the rest as large as the frame.
            int32_t cx = xs(rng), cy = ys(rng);
            int32_t reach = n % 3 == 0 ? 3 * 256 : 200 * 256;
            std::uniform_int_distribution<int32_t> off(-reach, reach);
            depth_corner c[3];
            for (depth_corner &v : c)
                v = depth_corner{cx + off(rng), cy + off(rng), nears(rng), itofix(shades(rng))};
            if (scene % 2 == 0) {
                depth_triangle_flat(&tested.target, &c[0], &c[1], &c[2], 16 + n);
                depth_triangle_flat(&kept.target, &c[0], &c[1], &c[2], 16 + n);
            } else {
                depth_triangle_gouraud(&tested.target, &c[0], &c[1], &c[2]);
                depth_triangle_gouraud(&kept.target, &c[0], &c[1], &c[2]);
            }
        }
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                size_t i = static_cast<size_t>(y) * w + x;
                ASSERT_EQ(kept.at(x, y), tested.at(x, y)) << "scene " << scene << " pixel " << x << "," << y;
                ASSERT_EQ(kept.depth[i], tested.depth[i]) << "scene " << scene << " pixel " << x << "," << y;
                if (kept.depth[i] != 0) {
                    ASSERT_LE(columns[2 * y], x) << "scene " << scene << " row " << y;
                    ASSERT_GT(columns[2 * y + 1], x) << "scene " << scene << " row " << y;
                }
            }
        }
    }
}

} // namespace

namespace {

// The same drawing at every step width the raster offers: a frame each for
// 16, 8 and 1 pixels a step, each with its record of written columns.
struct step_width_frames {
    static constexpr int widths[3] = {DEPTH_WIDEST, 8, 1};
    int w, h;
    std::vector<std::unique_ptr<raster_frame>> frames;
    std::vector<std::vector<int>> columns;

    step_width_frames(int width, int height) : w(width), h(height)
    {
        for (int step : widths) {
            frames.push_back(std::make_unique<raster_frame>(w, h));
            frames.back()->target.widest = step;
            columns.emplace_back(2 * h);
            frames.back()->target.touched = columns.back().data();
        }
    }
};

// Empties every frame and its column record and sets the pick pixel.
void start_scene(step_width_frames *s, int px, int py)
{
    for (size_t f = 0; f < s->frames.size(); f++) {
        s->frames[f]->clear();
        for (int y = 0; y < s->h; y++) {
            s->columns[f][2 * y] = s->w;
            s->columns[f][2 * y + 1] = 0;
        }
        s->frames[f]->target.pick_x = px;
        s->frames[f]->target.pick_y = py;
    }
}

// Draws the triangle into every frame, flat in colour when flat_colour is
// non-negative, else Gouraud; the pick answers must agree.
void draw_at_every_width(step_width_frames *s, const depth_corner *c, int flat_colour, int scene, int n)
{
    bool picked[3];
    for (size_t f = 0; f < s->frames.size(); f++) {
        const depth_target *t = &s->frames[f]->target;
        picked[f] = flat_colour >= 0 ? depth_triangle_flat(t, &c[0], &c[1], &c[2], flat_colour)
                                     : depth_triangle_gouraud(t, &c[0], &c[1], &c[2]);
    }
    for (size_t f = 1; f < s->frames.size(); f++)
        ASSERT_EQ(picked[f], picked[0]) << "width " << s->widths[f] << " scene " << scene << " triangle " << n;
}

// Every frame holds the widest one's bytes, nearness and written columns.
void expect_same_at_every_width(const step_width_frames *s, int scene)
{
    const raster_frame &wide = *s->frames[0];
    for (size_t f = 1; f < s->frames.size(); f++) {
        const raster_frame &other = *s->frames[f];
        for (int y = 0; y < s->h; y++) {
            for (int x = 0; x < s->w; x++) {
                size_t i = static_cast<size_t>(y) * s->w + x;
                ASSERT_EQ(wide.at(x, y), other.at(x, y))
                    << "width " << s->widths[f] << " scene " << scene << " pixel " << x << "," << y;
                ASSERT_EQ(wide.depth[i], other.depth[i])
                    << "width " << s->widths[f] << " scene " << scene << " pixel " << x << "," << y;
            }
        }
        for (int k = 0; k < 2 * s->h; k++)
            ASSERT_EQ(s->columns[f][k], s->columns[0][k]) << "width " << s->widths[f] << " scene " << scene;
    }
}

TEST(DepthRaster, EightAtATimeDrawsWhatOneAtATimeDraws)
{
    // Where the processor has AVX-512, triangles of a few dozen pixels and
    // walked spans take sixteen pixel centres a step and small triangles
    // eight; with AVX2 alone, the first eight and the small ones one at a
    // time; without either, all one at a time. Random overlapping triangles
    // of every size, flat and Gouraud, some across the right edge of a
    // frame whose width is no multiple of eight, with a pick pixel: the
    // same bytes, nearness and pick answers every way. (On a processor
    // without the wider forms the wider frames draw one at a time too.)
    const int w = 101, h = 70;
    step_width_frames s(w, h);
    std::mt19937 rng(4471);
    std::uniform_int_distribution<int32_t> xs(-10 * 256, (w + 10) * 256), ys(-10 * 256, (h + 10) * 256);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 24);
    std::uniform_int_distribution<int> shades(32, 47), pick_x(0, w - 1), pick_y(0, h - 1);
    const int32_t reaches[] = {2 * 256, 6 * 256, 20 * 256, 40 * 256, 120 * 256};
    for (int scene = 0; scene < 80; scene++) {
        start_scene(&s, pick_x(rng), pick_y(rng));
        for (int n = 0; n < 30; n++) {
            int32_t cx = xs(rng), cy = ys(rng);
            int32_t reach = reaches[n % 5];
            std::uniform_int_distribution<int32_t> off(-reach, reach);
            depth_corner c[3];
            for (depth_corner &v : c)
                v = depth_corner{cx + off(rng), cy + off(rng), nears(rng), itofix(shades(rng))};
            draw_at_every_width(&s, c, n % 2 == 0 ? 16 + n : -1, scene, n);
            // Every third triangle again in other colours: its nearness
            // ties with what it stored, and a tie is not nearer.
            if (n % 3 == 0) {
                depth_corner again[3] = {c[0], c[1], c[2]};
                for (depth_corner &v : again)
                    v.shade += itofix(100);
                for (size_t f = 0; f < s.frames.size(); f++) {
                    const depth_target *t = &s.frames[f]->target;
                    bool picked = n % 2 == 0 ? depth_triangle_flat(t, &again[0], &again[1], &again[2], 250)
                                             : depth_triangle_gouraud(t, &again[0], &again[1], &again[2]);
                    ASSERT_FALSE(picked) << "width " << s.widths[f] << " scene " << scene << " triangle " << n;
                }
            }
        }
        expect_same_at_every_width(&s, scene);
    }
}

} // namespace

namespace {

TEST(DepthRaster, SliversAndSmallTrianglesDrawAtEveryWidthAlike)
{
    // Where the processor has AVX-512, a Gouraud triangle is set up and its
    // thin rows are walked by forms of their own (box and edges in lanes,
    // rows held, recorded and range-tested in lanes); the other widths take
    // the generic ones. Overlapping Gouraud triangles of the kinds those
    // forms draw: tall slivers of 16 to 90 rows and short ones of 3 to 15,
    // a tenth of a pixel to fifteen pixels across, both windings, some
    // through the frame's left and right edges; shades over the whole
    // palette and near corners whose steps leave their range at a row's
    // far end; and small triangles on a grid of half pixels, whose flat
    // and upright edges pass through centres. The same bytes, nearness,
    // written columns and picks at 16, 8 and 1 pixels a step.
    const int w = 101, h = 70;
    step_width_frames s(w, h);
    std::mt19937 rng(77031);
    std::uniform_int_distribution<int32_t> xs(-6 * 256, (w + 6) * 256), ys(-6 * 256, (h - 10) * 256),
        tall(16 * 256, 90 * 256), short_rows(3 * 256, 15 * 256), drift(-30 * 256, 30 * 256),
        across(26, 15 * 256), along(1, 255), grid(-6, 6);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 27);
    std::uniform_int_distribution<int> shades(0, 255), kinds(0, 2);
    for (int scene = 0; scene < 60; scene++) {
        start_scene(&s, -1, -1);
        for (int n = 0; n < 40; n++) {
            depth_corner c[3];
            const int kind = kinds(rng);
            if (kind < 2) {
                depth_corner a = corner(xs(rng), ys(rng));
                depth_corner e = corner(a.x + drift(rng), a.y + (kind == 0 ? tall(rng) : short_rows(rng)));
                const int32_t t = along(rng);
                const int64_t mx = a.x + (int64_t(e.x) - a.x) * t / 256;
                const int64_t my = a.y + (int64_t(e.y) - a.y) * t / 256;
                depth_corner b = corner(static_cast<int32_t>(mx) + (n % 2 == 0 ? across(rng) : -across(rng)),
                                        static_cast<int32_t>(my));
                c[0] = a;
                c[1] = n % 4 < 2 ? b : e;
                c[2] = n % 4 < 2 ? e : b;
            } else {
                const int32_t gx = (xs(rng) >> 7) << 7, gy = (ys(rng) >> 7) << 7;
                for (depth_corner &v : c)
                    v = corner(gx + grid(rng) * 128, gy + grid(rng) * 128);
                if (n % 3 == 0)
                    c[1].y = c[0].y;
                if (n % 5 == 0)
                    c[2].x = c[0].x;
            }
            for (depth_corner &v : c) {
                v.near = nears(rng);
                v.shade = itofix(shades(rng));
            }
            // The pick pixel at a centre near the first corner, moved for
            // each triangle.
            for (size_t f = 0; f < s.frames.size(); f++) {
                s.frames[f]->target.pick_x = std::clamp(c[0].x / 256, 0, w - 1);
                s.frames[f]->target.pick_y = std::clamp(c[0].y / 256 + n % 3, 0, h - 1);
            }
            draw_at_every_width(&s, c, -1, scene, n);
        }
        expect_same_at_every_width(&s, scene);
    }
}

TEST(DepthRaster, RunsOfFreshRowsBrokenByWrittenOnesDrawAtEveryWidthAlike)
{
    // Where the processor has AVX-512, a tall Gouraud triangle whose rows
    // are sixteen pixels or more over columns nothing has written draws
    // them in one run, and hands back to the walk at the first row that is
    // short, already written or past its end. Far bands of small flat
    // triangles written first break such runs at random rows; over them,
    // large Gouraud triangles of 16 to 110 rows, both windings, some
    // through the frame's sides, with shades across the palette (so that
    // some rows' shade steps are held to the range) and the pick pixel
    // inside the first of them, on a row of a run. The same bytes,
    // nearness, written columns and picks at 16, 8 and 1 pixels a step,
    // and the first large triangle picked.
    const int w = 160, h = 120;
    step_width_frames s(w, h);
    std::mt19937 rng(31337);
    std::uniform_int_distribution<int32_t> xs(-20 * 256, (w + 20) * 256), ys(-10 * 256, (h - 20) * 256),
        rows(16 * 256, 110 * 256), spread(-90 * 256, 90 * 256), band_x(0, (w - 4) * 256),
        band_y(0, (h - 2) * 256);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 26);
    std::uniform_int_distribution<int> shades(0, 255), bands(0, 6);
    for (int scene = 0; scene < 50; scene++) {
        start_scene(&s, -1, -1);
        const int band_count = bands(rng);
        for (int n = 0; n < band_count; n++) {
            const depth_corner a = corner(band_x(rng), band_y(rng));
            depth_corner c[3] = {a, corner(a.x + 3 * 256, a.y), corner(a.x, a.y + 2 * 256)};
            for (depth_corner &v : c)
                v.near = 1u << 18;
            draw_at_every_width(&s, c, 200 + n, scene, -1 - n);
        }
        for (int n = 0; n < 4; n++) {
            const depth_corner a = corner(xs(rng), ys(rng));
            const depth_corner e = corner(a.x + spread(rng) / 3, a.y + rows(rng));
            const depth_corner b = corner(a.x + spread(rng), a.y + (e.y - a.y) / 2 + spread(rng) / 4);
            depth_corner c[3] = {a, n % 2 == 0 ? b : e, n % 2 == 0 ? e : b};
            for (depth_corner &v : c) {
                v.near = nears(rng);
                v.shade = itofix(shades(rng));
            }
            const int px = static_cast<int>((int64_t(a.x) + b.x + e.x) / 3 / 256);
            const int py = static_cast<int>((int64_t(a.y) + b.y + e.y) / 3 / 256);
            // The first lies over nothing nearer: a pixel at its centre
            // of mass that it covers is picked.
            const bool pick_inside = n == 0 && px >= 0 && px < w && py >= 0 && py < h &&
                                     reference_covers(c[0], c[1], c[2], px, py);
            for (size_t f = 0; f < s.frames.size(); f++) {
                const depth_target *t = &s.frames[f]->target;
                s.frames[f]->target.pick_x = n == 0 ? px : -1;
                s.frames[f]->target.pick_y = n == 0 ? py : -1;
                const bool picked = depth_triangle_gouraud(t, &c[0], &c[1], &c[2]);
                ASSERT_EQ(picked, pick_inside) << "width " << s.widths[f] << " scene " << scene << " triangle " << n;
            }
        }
        expect_same_at_every_width(&s, scene);
    }
}

TEST(DepthRaster, BoxesUpToSixteenColumnsWideStepRowByRow)
{
    // Boxes of 1 to 17 columns and 33 to 60 centres (past the small
    // triangles' limit) take one step a row with AVX-512, their values
    // carried down from row to row: right triangles filling half their box
    // and slivers across it, both windings, flat and Gouraud with a steep
    // shade, each drawn over a nearer and a farther one, some against the
    // frame's right edge. The same bytes and nearness as eight and one
    // pixel a step, and each triangle draws.
    const int w = 40, h = 40;
    const int widths[] = {DEPTH_WIDEST, 8, 1};
    struct shape {
        int columns, rows;  // the box, whole pixels
        int left;           // its first column
    } shapes[] = {{1, 40, 3}, {2, 30, 0}, {8, 8, 5}, {9, 7, 20}, {12, 5, 28}, {15, 4, 25},
                  {16, 3, 24}, {16, 4, 0}, {17, 3, 23}, {13, 4, w - 13}};
    for (const shape &sh : shapes) {
        for (int form = 0; form < 4; form++) {
            std::vector<std::unique_ptr<raster_frame>> frames;
            for (int width : widths) {
                frames.push_back(std::make_unique<raster_frame>(w, h));
                frames.back()->target.widest = width;
            }
            // Corners a quarter pixel inside the box's outer centres.
            const int32_t x0 = sh.left * 256 + 64, x1 = (sh.left + sh.columns) * 256 - 64;
            const int32_t y0 = 2 * 256 + 64, y1 = (2 + sh.rows) * 256 - 64;
            depth_corner a{x0, y0, 3000000, itofix(20)}, b{x1, y0, 1000000, itofix(60)},
                c{x0, y1, 2000000, itofix(90)};
            if (form >= 2)  // a sliver from corner to corner
                c = depth_corner{x1, y1 - 200, 2000000, itofix(90)};
            if (form % 2 == 1)
                std::swap(b, c);
            const depth_corner under_a{0, 0, 1500000, 0}, under_b{w * 256, 0, 1500000, 0},
                under_c{0, h * 256, 1500000, 0};
            for (size_t f = 0; f < frames.size(); f++) {
                const depth_target *t = &frames[f]->target;
                depth_triangle_flat(t, &under_a, &under_b, &under_c, 7);
                if (form < 2)
                    depth_triangle_gouraud(t, &a, &b, &c);
                else
                    depth_triangle_flat(t, &a, &b, &c, 200);
            }
            int covered = 0;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    size_t i = static_cast<size_t>(y) * w + x;
                    covered += frames[0]->at(x, y) != 7;
                    for (size_t f = 1; f < frames.size(); f++) {
                        ASSERT_EQ(frames[0]->at(x, y), frames[f]->at(x, y))
                            << sh.columns << "x" << sh.rows << " form " << form << " width "
                            << widths[f] << " pixel " << x << "," << y;
                        ASSERT_EQ(frames[0]->depth[i], frames[f]->depth[i])
                            << sh.columns << "x" << sh.rows << " form " << form << " width "
                            << widths[f] << " pixel " << x << "," << y;
                    }
                }
            }
            EXPECT_GT(covered, 0) << sh.columns << "x" << sh.rows << " form " << form;
        }
    }
}

} // namespace

namespace {

TEST(DepthRaster, ThinWalkedTrianglesTestEachPixelOfTheirShortRows)
{
    // Long thin triangles, walked row by row in rows of one to three
    // pixels (the last three, tall, in rows of up to six), flat and
    // Gouraud, both windings, each drawn across a wall
    // whose nearness climbs from left to right so that it is behind the
    // sliver on the left and in front of it on the right. Every pixel takes the
    // colour of the nearer by the reference (pixels within 4 of a tie left
    // out), a Gouraud sliver its shade range, and the pick reports a
    // sliver's pixel exactly where the sliver was nearer there.
    struct sliver {
        depth_corner a, b, c;
    } slivers[] = {
        {{2 * 256, 1 * 256, 0, 0}, {60 * 256, 44 * 256, 0, 0}, {3 * 256 + 100, 1 * 256 + 40, 0, 0}},
        {{61 * 256, 2 * 256 + 30, 0, 0}, {1 * 256 + 70, 40 * 256, 0, 0}, {2 * 256 + 200, 41 * 256 + 10, 0, 0}},
        {{10 * 256 + 5, 0, 0, 0}, {50 * 256 + 90, 47 * 256 + 200, 0, 0}, {11 * 256 + 170, 0, 0, 0}},
        {{0, 20 * 256 + 60, 0, 0}, {63 * 256, 30 * 256, 0, 0}, {63 * 256 + 128, 31 * 256 + 250, 0, 0}},
        {{2 * 256, 1 * 256, 0, 0}, {58 * 256, 45 * 256, 0, 0}, {7 * 256 + 60, 2 * 256 + 10, 0, 0}},
        {{2 * 256, 1 * 256, 0, 0}, {58 * 256, 45 * 256, 0, 0}, {8 * 256 + 160, 2 * 256 + 10, 0, 0}},
        {{62 * 256, 3 * 256 + 30, 0, 0}, {4 * 256 + 70, 46 * 256, 0, 0}, {62 * 256 + 10, 7 * 256 + 100, 0, 0}},
    };
    const int w = 64, h = 48;
    const uint32_t N = 1u << 22;
    // The wall: N at the left edge to 3N at the right, one plane.
    const depth_corner wall[4] = {{0, 0, N, 0}, {w * 256, 0, 3 * N, 0}, {0, h * 256, N, 0},
                                  {w * 256, h * 256, 3 * N, 0}};
    auto wall_nearness = [&](int x) { return N + 2.0 * N * (x + 0.5) / w; };
    raster_frame f(w, h);
    for (const sliver &sv : slivers) {
        for (int form = 0; form < 4; form++) {
            depth_corner a = sv.a, b = sv.b, c = sv.c;
            a.near = 2 * N + 3000;
            b.near = 2 * N - 5000;
            c.near = 2 * N;
            a.shade = itofix(100);
            b.shade = itofix(140) - 1;
            c.shade = itofix(120);
            if (form % 2 == 1)
                std::swap(b, c);
            const bool gouraud = form >= 2;
            // A sliver's pixel in front of the wall and one behind it, for the pick.
            int front_x = -1, front_y = -1, back_x = -1, back_y = -1;
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    if (!reference_covers(a, b, c, x, y))
                        continue;
                    double d = reference_nearness(a, b, c, x, y) - wall_nearness(x);
                    if (d > 1000 && front_x < 0) {
                        front_x = x;
                        front_y = y;
                    } else if (d < -1000 && back_x < 0) {
                        back_x = x;
                        back_y = y;
                    }
                }
            }
            ASSERT_GE(front_x, 0) << "sliver " << (&sv - slivers);
            ASSERT_GE(back_x, 0) << "sliver " << (&sv - slivers);
            for (int pick = 0; pick < 2; pick++) {
                f.clear();
                f.target.pick_x = -1;
                f.target.pick_y = -1;
                depth_triangle_flat(&f.target, &wall[0], &wall[1], &wall[2], 7);
                depth_triangle_flat(&f.target, &wall[1], &wall[3], &wall[2], 7);
                f.target.pick_x = pick == 0 ? front_x : back_x;
                f.target.pick_y = pick == 0 ? front_y : back_y;
                bool picked = gouraud ? depth_triangle_gouraud(&f.target, &a, &b, &c)
                                      : depth_triangle_flat(&f.target, &a, &b, &c, 200);
                EXPECT_EQ(picked, pick == 0) << "sliver " << (&sv - slivers) << " form " << form;
                int drawn = 0;
                for (int y = 0; y < h; y++) {
                    for (int x = 0; x < w; x++) {
                        int v = f.at(x, y);
                        bool covered = reference_covers(a, b, c, x, y);
                        double d = covered ? reference_nearness(a, b, c, x, y) - wall_nearness(x) : -1e9;
                        if (std::fabs(d) < 4)
                            continue;
                        if (d < 0) {
                            ASSERT_EQ(v, 7) << "sliver " << (&sv - slivers) << " form " << form << " pixel "
                                            << x << "," << y;
                            continue;
                        }
                        drawn++;
                        if (gouraud) {
                            ASSERT_TRUE(v >= 100 && v <= 139) << "index " << v << " pixel " << x << "," << y;
                        } else {
                            ASSERT_EQ(v, 200) << "sliver " << (&sv - slivers) << " form " << form
                                              << " pixel " << x << "," << y;
                        }
                        ASSERT_NEAR(static_cast<double>(f.depth[static_cast<size_t>(y) * w + x]), d + wall_nearness(x), 2.0)
                            << "pixel " << x << "," << y;
                    }
                }
                EXPECT_GT(drawn, 10) << "sliver " << (&sv - slivers) << " form " << form;
            }
        }
    }
}

TEST(DepthRaster, TallGouraudSliversCoverWhatTheReferenceSays)
{
    // Gouraud slivers of 16 rows and more, a tenth of a pixel to fifteen
    // pixels wide (the thin walk's, whose edges step side by side and
    // whose rows' values are carried from row to row), both windings,
    // steep nearness and shades across them, some with corners far above
    // and below the frame so that their edges start with large sums, some
    // through the frame's left and right edges: each pixel drawn exactly
    // where the reference covers it, with the reference's nearness (within
    // 2) and a shade of the corners' range.
    raster_frame f(48, 64);
    std::mt19937 rng(90211);
    std::uniform_int_distribution<int32_t> top(-4 * 256, 30 * 256), rows(16 * 256, 90 * 256),
        xs(-3 * 256, 51 * 256), drift(-40 * 256, 40 * 256), width(26, 15 * 256), along(1, 255);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 26);
    std::uniform_int_distribution<int> shades(16, 47);
    const int32_t far[] = {0, 1 << 20, (3 << 22) + 131};
    for (int n = 0; n < 900; n++) {
        const int32_t d = far[n % 3];
        depth_corner a = corner(xs(rng), top(rng) - d);
        depth_corner c = corner(a.x + drift(rng), a.y + d + rows(rng) + d);
        // The middle corner beside the long edge a-c, left or right of it.
        const int32_t t = along(rng);
        const int64_t mx = a.x + (int64_t(c.x) - a.x) * t / 256, my = a.y + (int64_t(c.y) - a.y) * t / 256;
        const int32_t side = n % 2 == 0 ? width(rng) : -width(rng);
        depth_corner b = corner(static_cast<int32_t>(mx) + side, static_cast<int32_t>(my));
        for (depth_corner *v : {&a, &b, &c}) {
            v->near = nears(rng);
            v->shade = itofix(shades(rng));
        }
        const int darkest = std::min({a.shade, b.shade, c.shade}) >> 16;
        const int brightest = std::max({a.shade, b.shade, c.shade}) >> 16;
        for (int winding = 0; winding < 2; winding++) {
            f.clear();
            if (winding == 0)
                depth_triangle_gouraud(&f.target, &a, &b, &c);
            else
                depth_triangle_gouraud(&f.target, &a, &c, &b);
            for (int y = 0; y < 64; y++) {
                for (int x = 0; x < 48; x++) {
                    const uint32_t stored = f.depth[static_cast<size_t>(y) * 48 + x];
                    ASSERT_EQ(stored != 0, reference_covers(a, b, c, x, y))
                        << "pixel " << x << "," << y << " of (" << a.x << "," << a.y << ") (" << b.x
                        << "," << b.y << ") (" << c.x << "," << c.y << ")";
                    if (stored == 0)
                        continue;
                    ASSERT_NEAR(static_cast<double>(stored), reference_nearness(a, b, c, x, y), 2.0)
                        << "pixel " << x << "," << y << " sliver " << n;
                    ASSERT_TRUE(f.at(x, y) >= darkest && f.at(x, y) <= brightest)
                        << "index " << f.at(x, y) << " pixel " << x << "," << y << " sliver " << n;
                }
            }
        }
    }
}

TEST(DepthRaster, EdgesFromFarCornersStartOnTheReferenceColumns)
{
    // Walked triangles whose corners lie far off the frame on either side
    // (large numerators of either sign for each edge's first column), with
    // edges through pixel centres and corners (the first column exact, no
    // remainder) and slopes of either sign: each row's first and last
    // columns as the reference says, both windings.
    raster_frame f(40, 30);
    const int32_t far[] = {1 << 20, 3 << 22, (1 << 24) + 77};
    for (int32_t d : far) {
        const depth_corner cases[][3] = {
            {corner(-d, -d), corner(20 * 256 + 128, 15 * 256 + 128), corner(-d + 3 * 256, d)},
            {corner(d, -d), corner(20 * 256, 15 * 256), corner(d - 5 * 256 - 128, d)},
            {corner(-d, 10 * 256 + 128), corner(d, 12 * 256 + 128), corner(-d, 14 * 256)},
            {corner(5 * 256 + 128, -d), corner(9 * 256 + 131, d), corner(6 * 256 + 128, -d)},
            {corner(30 * 256, -d), corner(25 * 256 - 1, d), corner(27 * 256, d)},
        };
        for (const auto &c : cases) {
            expect_reference(&f, c[0], c[1], c[2]);
            expect_reference(&f, c[0], c[2], c[1]);
        }
    }
}


TEST(DepthRaster, SliversOfSmallBoxesDrawTheirCoveredCentres)
{
    // Slivers of at most three pixels of area whose boxes hold up to 32
    // centres (where AVX-512 runs, their covered centres are found sixteen
    // a step and drawn one by one), and thin triangles of up to 15 rows in
    // boxes of up to 16 columns (there, each row's columns found sixteen a
    // step in place of the walk's edges), flat and Gouraud, both windings,
    // over one another and across the frame's edges, with a pick pixel: the
    // same bytes, nearness, written columns and pick answers at 16, 8 and 1
    // pixels a step, and each alone covers what the reference says.
    const int w = 37, h = 29;
    step_width_frames s(w, h);
    raster_frame alone(w, h);
    std::mt19937 rng(9173);
    std::uniform_int_distribution<int32_t> xs(-3 * 256, (w + 3) * 256), ys(-3 * 256, (h + 3) * 256);
    std::uniform_int_distribution<int32_t> along(-8 * 256, 8 * 256), along_far(-15 * 256, 15 * 256),
        part(0, 256);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 24);
    std::uniform_int_distribution<int> shades(32, 47), pick_x(0, w - 1), pick_y(0, h - 1);
    int covering = 0;
    for (int scene = 0; scene < 40; scene++) {
        start_scene(&s, pick_x(rng), pick_y(rng));
        for (int n = 0; n < 40; n++) {
            // a to b up to 8 pixels each way and c near the line a-b, at
            // most a third of a pixel off it (some exactly on it: no area);
            // every other pair up to 15 pixels and 2 pixels off.
            const bool far = n % 8 >= 4;
            const int32_t ax = xs(rng), ay = ys(rng);
            const int32_t dx = far ? along_far(rng) : along(rng), dy = far ? along_far(rng) : along(rng);
            const int32_t t = part(rng);
            const double length = std::max(1.0, std::hypot(dx, dy));
            const int32_t off = static_cast<int32_t>((part(rng) - 128) / (far ? 64.0 : 384.0) * 256 * 256 / length);
            depth_corner c[3] = {
                {ax, ay, nears(rng), itofix(shades(rng))},
                {ax + dx, ay + dy, nears(rng), itofix(shades(rng))},
                {ax + dx * t / 256 - static_cast<int32_t>(dy * static_cast<int64_t>(off) / 256),
                 ay + dy * t / 256 + static_cast<int32_t>(dx * static_cast<int64_t>(off) / 256), nears(rng),
                 itofix(shades(rng))},
            };
            if (n % 4 >= 2)
                std::swap(c[1], c[2]);
            draw_at_every_width(&s, c, n % 2 == 0 ? 16 + n : -1, scene, n);
            draw_alone(&alone, c[0], c[1], c[2]);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    const bool in = reference_covers(c[0], c[1], c[2], x, y);
                    covering += in;
                    ASSERT_EQ(alone.at(x, y), in ? 1 : 0)
                        << "scene " << scene << " sliver " << n << " pixel " << x << "," << y;
                }
            }
        }
        expect_same_at_every_width(&s, scene);
    }
    // Most slivers cover a centre or none; enough cover one to matter.
    EXPECT_GT(covering, 300);
}

TEST(DepthRaster, SliversAlongARowOrColumnOfCentresDrawEachOfThem)
{
    // Gouraud slivers of at most three pixels of area whose top edge runs
    // through a row of pixel centres (or whose left edge runs up through a
    // column of them), 1 to 24 pixels long, the third corner a sixteenth
    // to a quarter of a pixel off the line: each covers every centre of its
    // inclusive edge, from one to more than eight in a box of at most 32
    // centres but its far end, so the small triangles' covered-centres route
    // draws up to more than eight, its packed lanes and its one-at-a-time
    // loop alike. Over one another in both windings with the pick pixel on
    // the line: the same bytes, nearness, written columns and picks at 16, 8
    // and 1 pixels a step, and the pixels written are those the reference
    // covers.
    const int w = 40, h = 40;
    step_width_frames s(w, h);
    int scene = 0, most = 0;
    for (int column = 0; column < 2; column++) {
        for (int length = 1; length <= 24; length++) {
            for (int off = 16; off <= 64; off += 24) {
                start_scene(&s, column ? 7 : 3 + length / 2, column ? 3 + length / 2 : 7);
                std::vector<char> any(static_cast<size_t>(w) * h, 0);
                for (int n = 0; n < 4; n++) {
                    // Along row 7 (or column 7) from centre 3 to 3 + length,
                    // and the third corner below (or right of) the middle,
                    // one sixteenth of a pixel further each sliver.
                    const int32_t line = 7 * 256 + 128, from = 3 * 256 + 128, to = from + length * 256;
                    const int32_t middle = (from + to) / 2, side = line + off + 16 * n;
                    depth_corner c[3];
                    if (column) {
                        c[0] = {line, to, 3000000u + 1000u * n, itofix(32 + n)};
                        c[1] = {line, from, 2000000u, itofix(40)};
                        c[2] = {side, middle, 2500000u - 5000u * n, itofix(47 - n)};
                    } else {
                        c[0] = {from, line, 3000000u + 1000u * n, itofix(32 + n)};
                        c[1] = {to, line, 2000000u, itofix(40)};
                        c[2] = {middle, side, 2500000u - 5000u * n, itofix(47 - n)};
                    }
                    if (n % 2)
                        std::swap(c[1], c[2]);
                    draw_at_every_width(&s, c, -1, scene, n);
                    int covered = 0;
                    for (int y = 0; y < h; y++) {
                        for (int x = 0; x < w; x++) {
                            const bool in = reference_covers(c[0], c[1], c[2], x, y);
                            covered += in;
                            any[static_cast<size_t>(y) * w + x] |= in;
                        }
                    }
                    most = std::max(most, covered);
                }
                const raster_frame &wide = *s.frames[0];
                for (int y = 0; y < h; y++) {
                    for (int x = 0; x < w; x++) {
                        ASSERT_EQ(wide.at(x, y) != 0, any[static_cast<size_t>(y) * w + x] != 0)
                            << "scene " << scene << " pixel " << x << "," << y;
                    }
                }
                expect_same_at_every_width(&s, scene);
                scene++;
            }
        }
    }
    EXPECT_GT(most, 8);
}

TEST(DepthRaster, SliversCoverTheLastCentreOfTheirBox)
{
    // A sliver from near its box's first centre to a tip just past the
    // last, whose box holds 9 to 32 centres: the last centre is covered,
    // in the first or the second step of sixteen centres where AVX-512
    // runs. Flat and Gouraud, both windings, the pick on that centre: the
    // same bytes, nearness, written columns and pick answers at 16, 8 and
    // 1 pixels a step, and each alone as the reference covers it.
    struct box_case {
        int columns, rows;
    };
    const box_case cases[] = {{9, 1}, {16, 1}, {17, 1}, {8, 2}, {16, 2}, {8, 4}, {4, 8}, {1, 18}, {2, 16}};
    const int w = 24, h = 40, x0 = 3, y0 = 4;
    step_width_frames s(w, h);
    raster_frame alone(w, h);
    int n = 0;
    for (const box_case &b : cases) {
        // In 1/256 pixel: corner a a fifth of a pixel into the box's first
        // pixel; the tip's edge, 0.3 pixels long, ends 0.3 pixels short of
        // the box's far corner and crosses the last centre's row (upright,
        // for a wide box) or column (flat, for a tall one).
        const int32_t left = (x0 * 256) + 51, top = (y0 * 256) + 51;
        const int32_t right = (x0 + b.columns) * 256 - 77, bottom = (y0 + b.rows) * 256 - 77;
        const bool wide = b.columns >= b.rows;
        for (int form = 0; form < 4; form++, n++) {
            depth_corner c[3] = {{left, top, 3000000u + 1000u * n, itofix(40)},
                                 {wide ? right : right - 77, wide ? bottom - 77 : bottom, 2000000u, itofix(44)},
                                 {right, bottom, 2500000u, itofix(47)}};
            if (form % 2)
                std::swap(c[1], c[2]);
            const int last_x = x0 + b.columns - 1, last_y = y0 + b.rows - 1;
            ASSERT_TRUE(reference_covers(c[0], c[1], c[2], last_x, last_y)) << b.columns << "x" << b.rows;
            start_scene(&s, last_x, last_y);
            draw_at_every_width(&s, c, form < 2 ? 9 : -1, b.columns, n);
            expect_same_at_every_width(&s, n);
            EXPECT_NE(s.frames[0]->at(last_x, last_y), 0) << b.columns << "x" << b.rows << " form " << form;
            draw_alone(&alone, c[0], c[1], c[2]);
            for (int y = 0; y < h; y++) {
                for (int x = 0; x < w; x++) {
                    ASSERT_EQ(alone.at(x, y), reference_covers(c[0], c[1], c[2], x, y) ? 1 : 0)
                        << b.columns << "x" << b.rows << " form " << form << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(DepthRaster, SmallTrianglesRecordTheRowsTheyCoverAndNoOthers)
{
    // Triangles whose boxes hold at most 3 x 8 or 8 x 3 centres (the small
    // triangles' forms: a pixel at a time, eight a step, or the covered
    // centres found sixteen a step), slivers and fuller ones, flat and
    // Gouraud, both windings, some across the frame's edges, each drawn
    // alone at 16, 8 and 1 pixels a step: a row's written columns are
    // recorded exactly where the reference covers a centre of it, and hold
    // those centres. A row left out would keep its nearness past the next
    // clear; a row recorded without a centre is cleared for nothing.
    const int w = 23, h = 19;
    step_width_frames s(w, h);
    std::mt19937 rng(61129);
    std::uniform_int_distribution<int32_t> xs(-4 * 256, (w + 1) * 256), ys(-4 * 256, (h + 1) * 256),
        part(0, 256), narrow(0, 3 * 256 - 1), wide(0, 8 * 256 - 1);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 24);
    std::uniform_int_distribution<int> shades(32, 47);
    // Rows the triangle covers a centre of, and rows whose centre line
    // crosses it without a covered centre (a small box holds many).
    int covered_rows = 0, crossed_empty_rows = 0;
    for (int n = 0; n < 1200; n++) {
        // The corners inside a box of 3 x 8 pixels (or 8 x 3) from (x, y),
        // so at most 24 centres; every other one a sliver, its third corner
        // near the line of the first two.
        const bool tall = n % 4 < 2;
        const int32_t x = xs(rng), y = ys(rng);
        auto inside = [&] {
            return tall ? std::array<int32_t, 2>{x + narrow(rng), y + wide(rng)}
                        : std::array<int32_t, 2>{x + wide(rng), y + narrow(rng)};
        };
        std::array<int32_t, 2> p[3] = {inside(), inside(), inside()};
        if (n % 2 == 0) {
            const int32_t t = part(rng), off = part(rng) / 8 - 16;
            p[2] = {p[0][0] + (p[1][0] - p[0][0]) * t / 256 + off,
                    p[0][1] + (p[1][1] - p[0][1]) * t / 256 - off};
            p[2][0] = std::clamp(p[2][0], x, x + (tall ? 3 : 8) * 256 - 1);
            p[2][1] = std::clamp(p[2][1], y, y + (tall ? 8 : 3) * 256 - 1);
        }
        depth_corner c[3];
        for (int k = 0; k < 3; k++)
            c[k] = depth_corner{p[k][0], p[k][1], nears(rng), itofix(shades(rng))};
        if (n % 8 >= 4)
            std::swap(c[1], c[2]);
        start_scene(&s, -1, -1);
        draw_at_every_width(&s, c, n % 3 == 0 ? 16 + n % 7 : -1, n, 0);
        for (int row = 0; row < h; row++) {
            int first = w, last = -1;
            for (int col = 0; col < w; col++) {
                if (reference_covers(c[0], c[1], c[2], col, row)) {
                    first = std::min(first, col);
                    last = col;
                }
            }
            const int32_t centre = row * 256 + 128;
            covered_rows += last >= 0;
            crossed_empty_rows += last < 0 && std::min({c[0].y, c[1].y, c[2].y}) <= centre &&
                                  centre <= std::max({c[0].y, c[1].y, c[2].y});
            for (size_t f = 0; f < s.frames.size(); f++) {
                const int lo = s.columns[f][2 * row], hi = s.columns[f][2 * row + 1];
                if (last < 0) {
                    ASSERT_GE(lo, hi) << "width " << s.widths[f] << " triangle " << n << " row " << row;
                } else {
                    ASSERT_LE(lo, first) << "width " << s.widths[f] << " triangle " << n << " row " << row;
                    ASSERT_GT(hi, last) << "width " << s.widths[f] << " triangle " << n << " row " << row;
                }
            }
        }
    }
    EXPECT_GT(covered_rows, 400) << covered_rows;
    EXPECT_GT(crossed_empty_rows, 400) << crossed_empty_rows;
}

TEST(DepthRaster, TallSliversOfOnePixelRowsHoldTheirBytesAndNearness)
{
    // Tall Gouraud slivers inside the frame's columns, a third of a pixel
    // to two and a half pixels across, so that most of their non-empty
    // rows hold one pixel (the thin walk draws those without the row's
    // steps) and the rest two to four: drawn over one another in both
    // windings, with steep nearness and shades, the frame's bytes and
    // nearness are held by hash. Each draw picks the pixel of its middle
    // row of one pixel, and reports it exactly when the nearness there
    // changed; the reference says that rows of one pixel and of more were
    // both drawn, many times each.
    const int w = 64, h = 96;
    raster_frame f(w, h);
    std::mt19937 rng(40213);
    std::uniform_int_distribution<int32_t> xs(12 * 256, 52 * 256), top(-2 * 256, 24 * 256),
        rows(17 * 256, 70 * 256), drift(-10 * 256, 10 * 256), across(80, 640), along(20, 236);
    std::uniform_int_distribution<uint32_t> nears(1u << 20, 1u << 26);
    std::uniform_int_distribution<int> shades(16, 47);
    int one_pixel_rows = 0, longer_rows = 0, picks = 0;
    for (int n = 0; n < 240; n++) {
        depth_corner a = corner(xs(rng), top(rng));
        depth_corner c = corner(a.x + drift(rng), a.y + rows(rng));
        const int32_t t = along(rng);
        const int64_t mx = a.x + (int64_t(c.x) - a.x) * t / 256, my = a.y + (int64_t(c.y) - a.y) * t / 256;
        depth_corner b = corner(static_cast<int32_t>(mx) + (n % 2 == 0 ? across(rng) : -across(rng)),
                                static_cast<int32_t>(my));
        for (depth_corner *v : {&a, &b, &c}) {
            v->near = nears(rng);
            v->shade = itofix(shades(rng));
        }
        std::vector<std::array<int, 2>> single;  // the one covered centre of each such row
        for (int y = 0; y < h; y++) {
            int covered = 0, column = -1;
            for (int x = 0; x < w; x++) {
                if (reference_covers(a, b, c, x, y)) {
                    covered++;
                    column = x;
                }
            }
            if (covered == 1)
                single.push_back({column, y});
            longer_rows += covered > 1;
        }
        one_pixel_rows += static_cast<int>(single.size());
        f.target.pick_x = single.empty() ? -1 : single[single.size() / 2][0];
        f.target.pick_y = single.empty() ? -1 : single[single.size() / 2][1];
        const size_t pick = single.empty() ? 0 : static_cast<size_t>(f.target.pick_y) * w + f.target.pick_x;
        const uint32_t before = f.depth[pick];
        const bool picked = n % 4 < 2 ? depth_triangle_gouraud(&f.target, &a, &b, &c)
                                      : depth_triangle_gouraud(&f.target, &a, &c, &b);
        ASSERT_EQ(picked, !single.empty() && f.depth[pick] != before) << "sliver " << n;
        picks += picked;
    }
    EXPECT_GT(one_pixel_rows, 4000) << one_pixel_rows;
    EXPECT_GT(longer_rows, 1000) << longer_rows;
    EXPECT_GT(picks, 100) << picks;
    // FNV-1a over the bytes, then over the nearness words.
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            hash ^= static_cast<uint64_t>(f.at(x, y));
            hash *= 1099511628211ull;
        }
    }
    for (uint32_t v : f.depth) {
        hash ^= v;
        hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, 0xd92481401a0a0a3bull) << std::hex << "got 0x" << hash;
}

} // namespace
