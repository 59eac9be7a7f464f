// The depth-buffered path at the edges of its ranges, against a plain
// reference that covers pixel centres with 64-bit edge functions and finds
// nearness and shade by barycentric weights: frames of one pixel, one row,
// one column, every lane width and the largest side; bitmaps with extra
// pitch; corners on centres, on the last column and row and as far out as
// projected positions reach; slivers; boxes at the routes' thresholds; the
// far end of the depth range and the palette's ends; picking at the corners.
// Every triangle is drawn at each step width the raster has and all must
// agree byte for byte. ZELK_EDGE_ROUNDS multiplies the rounds for a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "depth_path.h"
#include "depth_reference.h"
#include "geometry.h"
#include "test_support.h"

namespace {

// How many times the default amount of random cases to run.
int rounds()
{
    const char *s = std::getenv("ZELK_EDGE_ROUNDS");
    int n = s ? std::atoi(s) : 1;
    return n > 0 ? n : 1;
}

// Pixels of border around the bitmap (a sub-bitmap of a larger one) and
// values of guard around the depth store and the column record.
constexpr int BORDER = 3;
constexpr int GUARD = 64;
constexpr unsigned char GUARD_BYTE = 0xA5;
constexpr uint32_t GUARD_WORD = 0xDEADBEEFu;

// A w by h frame drawn into a sub-bitmap of a larger memory bitmap (its
// rows have extra pitch), with guard words around the depth store and the
// column record, so that a stray write shows in a plain build too.
struct edge_frame {
    int w, h;
    BITMAP *parent, *bmp;
    std::vector<uint32_t> store;
    std::vector<int> cols;
    depth_target target;

    edge_frame(int width, int height, int widest)
        : w(width), h(height), store(static_cast<size_t>(width) * height + 2 * GUARD, GUARD_WORD),
          cols(2 * static_cast<size_t>(height) + 2 * GUARD, static_cast<int>(GUARD_WORD))
    {
        start_allegro_headless();
        parent = create_bitmap_ex(8, w + 2 * BORDER + 5, h + 2 * BORDER);
        clear_to_color(parent, GUARD_BYTE);
        bmp = create_sub_bitmap(parent, BORDER, BORDER, w, h);
        target = depth_target{bmp->line, store.data() + GUARD, w, h, -1, -1, cols.data() + GUARD, widest};
        clear();
    }
    ~edge_frame()
    {
        destroy_bitmap(bmp);
        destroy_bitmap(parent);
    }
    edge_frame(const edge_frame &) = delete;
    edge_frame &operator=(const edge_frame &) = delete;

    void clear()
    {
        clear_to_color(bmp, 0);
        std::fill(store.begin() + GUARD, store.end() - GUARD, 0u);
        for (int y = 0; y < h; y++) {
            target.touched[2 * y] = w;
            target.touched[2 * y + 1] = 0;
        }
    }
    uint32_t depth(int x, int y) const { return target.depth[static_cast<size_t>(y) * w + x]; }
    int at(int x, int y) const { return bmp->line[y][x]; }
};

// Nothing outside the bitmap, the store or the column record was written.
void expect_guards_hold(const edge_frame &f, const std::string &what)
{
    for (int y = 0; y < f.parent->h; y++) {
        const bool band = y >= BORDER && y < BORDER + f.h;
        for (int x = 0; x < f.parent->w; x++) {
            if (band && x == BORDER)
                x = BORDER + f.w;  // past the frame's own pixels
            ASSERT_EQ(f.parent->line[y][x], GUARD_BYTE) << "border pixel " << x << "," << y << " " << what;
        }
    }
    for (int k = 0; k < GUARD; k++) {
        ASSERT_EQ(f.store[k], GUARD_WORD) << "store guard before " << k << " " << what;
        ASSERT_EQ(f.store[f.store.size() - 1 - k], GUARD_WORD) << "store guard after " << k << " " << what;
        ASSERT_EQ(f.cols[k], static_cast<int>(GUARD_WORD)) << "column guard before " << what;
        ASSERT_EQ(f.cols[f.cols.size() - 1 - k], static_cast<int>(GUARD_WORD)) << "column guard after " << what;
    }
}

// Whether two frames hold the same bytes, nearness and written columns;
// the first difference is reported.
void expect_same_frames(const edge_frame &a, const edge_frame &b, const std::string &what)
{
    for (int y = 0; y < a.h; y++) {
        const uint32_t *za = a.target.depth + static_cast<size_t>(y) * a.w;
        const uint32_t *zb = b.target.depth + static_cast<size_t>(y) * b.w;
        if (std::memcmp(a.bmp->line[y], b.bmp->line[y], static_cast<size_t>(a.w)) != 0 ||
            std::memcmp(za, zb, sizeof(uint32_t) * a.w) != 0) {
            for (int x = 0; x < a.w; x++) {
                ASSERT_EQ(a.at(x, y), b.at(x, y)) << "pixel " << x << "," << y << what;
                ASSERT_EQ(za[x], zb[x]) << "pixel " << x << "," << y << what;
            }
        }
        ASSERT_EQ(a.target.touched[2 * y], b.target.touched[2 * y]) << "row " << y << what;
        ASSERT_EQ(a.target.touched[2 * y + 1], b.target.touched[2 * y + 1]) << "row " << y << what;
    }
}

// The value interpolated at the centre of (px, py) from the corners' va, vb,
// vc, by barycentric weights in long double.
long double interpolate(const depth_corner &a, const depth_corner &b, const depth_corner &c, long double va,
                        long double vb, long double vc, int64_t px, int64_t py)
{
    const long double X = px * SUBPIXEL + HALF, Y = py * SUBPIXEL + HALF;
    const long double bx = (long double)b.x - a.x, by = (long double)b.y - a.y;
    const long double cx = (long double)c.x - a.x, cy = (long double)c.y - a.y;
    const long double area = bx * cy - by * cx;
    const long double qx = X - a.x, qy = Y - a.y;
    const long double wb = (qx * cy - qy * cx) / area, wc = (bx * qy - by * qx) / area;
    return va + wb * (vb - va) + wc * (vc - va);
}

std::string describe(const depth_corner *c)
{
    std::string s;
    for (int k = 0; k < 3; k++) {
        s += '(';
        s += std::to_string(c[k].x);
        s += ',';
        s += std::to_string(c[k].y);
        s += " n";
        s += std::to_string(c[k].near);
        s += " s";
        s += std::to_string(c[k].shade);
        s += ") ";
    }
    return s;
}

// How far a stored nearness may lie from the reference's value at the
// centre: the raster steps it in integers with 16 fractional bits, or in
// double precision, and truncates; about one unit at worst over millions of
// pixels of every route and frame size here.
constexpr long double NEARNESS_TOLERANCE = 2;

// One triangle drawn into a frame, checked against the reference: only
// covered pixels change, each covered pixel is written exactly when the
// reference's nearness passes the stored one (up to the interpolation's
// rounding), a written value lies in the corners' range near the
// reference's, a Gouraud byte is the shade's integer part within one and
// inside the corners' whole range; the columns written lie in the row's
// record; the pick answer says whether the pick pixel changed.
void expect_reference(const edge_frame &f, const std::vector<uint32_t> &before_depth,
                      const std::vector<unsigned char> &before_bytes, const depth_corner *c, int colour,
                      bool picked, const std::string &what)
{
    const long double nlow = std::min({c[0].near, c[1].near, c[2].near});
    const long double nhigh = std::max({c[0].near, c[1].near, c[2].near});
    const int slow = std::min({c[0].shade, c[1].shade, c[2].shade}) >> 16;
    const int shigh = std::max({c[0].shade, c[1].shade, c[2].shade}) >> 16;
    // A triangle of one nearness stores exactly that.
    const long double tolerance = nlow == nhigh ? 0 : NEARNESS_TOLERANCE;
    // Outside the corners' box (cut to the frame) nothing may change.
    auto column_of = [](int64_t v) { return (v - HALF + SUBPIXEL - 1) >> 8; };
    const int64_t x0 = std::max<int64_t>(column_of(std::min({c[0].x, c[1].x, c[2].x})), 0);
    const int64_t x1 = std::min<int64_t>(column_of(int64_t(std::max({c[0].x, c[1].x, c[2].x})) + 1), f.w);
    const int64_t y0 = std::max<int64_t>(column_of(std::min({c[0].y, c[1].y, c[2].y})), 0);
    const int64_t y1 = std::min<int64_t>(column_of(int64_t(std::max({c[0].y, c[1].y, c[2].y})) + 1), f.h);
    for (int y = 0; y < f.h; y++) {
        const size_t i = static_cast<size_t>(y) * f.w;
        const bool row_in = y >= y0 && y < y1 && x0 < x1;
        const int64_t lo = row_in ? x0 : 0, hi = row_in ? x1 : 0;
        // Left of lo and right of hi.
        ASSERT_EQ(std::memcmp(&before_depth[i], f.target.depth + i, sizeof(uint32_t) * lo), 0)
            << "row " << y << " left of the box of " << describe(c) << what;
        ASSERT_EQ(std::memcmp(&before_depth[i + hi], f.target.depth + i + hi, sizeof(uint32_t) * (f.w - hi)), 0)
            << "row " << y << " right of the box of " << describe(c) << what;
        ASSERT_EQ(std::memcmp(&before_bytes[i], f.bmp->line[y], static_cast<size_t>(lo)), 0)
            << "row " << y << " left of the box of " << describe(c) << what;
        ASSERT_EQ(std::memcmp(&before_bytes[i + hi], f.bmp->line[y] + hi, static_cast<size_t>(f.w - hi)), 0)
            << "row " << y << " right of the box of " << describe(c) << what;
        for (int64_t xx = lo; xx < hi; xx++) {
            const int x = static_cast<int>(xx);
            const size_t i = static_cast<size_t>(y) * f.w + x;
            const uint32_t old = before_depth[i], now = f.depth(x, y);
            const int byte = f.at(x, y);
            const bool written = now != old;
            // Built only when an assertion fails.
            auto where = [&] { return " pixel " + std::to_string(x) + "," + std::to_string(y) + " of " + describe(c) + what; };
            if (!reference_covers(c[0], c[1], c[2], x, y)) {
                ASSERT_FALSE(written) << "uncovered pixel written:" << where();
                ASSERT_EQ(byte, before_bytes[i]) << "uncovered pixel's byte changed:" << where();
                continue;
            }
            const long double ref = interpolate(c[0], c[1], c[2], c[0].near, c[1].near, c[2].near, x, y);
            if (!written) {
                ASSERT_EQ(byte, before_bytes[i]) << "byte changed without its nearness:" << where();
                ASSERT_LE(ref, old + tolerance) << "covered nearer pixel not written:" << where();
                continue;
            }
            ASSERT_GT(now, old) << where();
            ASSERT_GE(now, nlow) << where();
            ASSERT_LE(now, nhigh) << where();
            ASSERT_LE(std::fabs((long double)now - ref), tolerance) << "nearness " << now << " against " << (double)ref << where();
            ASSERT_GE(ref + tolerance, old) << "written though not nearer:" << where();
            if (colour >= 0) {
                ASSERT_EQ(byte, colour) << where();
            } else {
                const long double s = interpolate(c[0], c[1], c[2], c[0].shade, c[1].shade, c[2].shade, x, y);
                const int whole = static_cast<int>(std::floor(s / 65536.0L));
                ASSERT_GE(byte, slow) << where();
                ASSERT_LE(byte, shigh) << where();
                ASSERT_LE(std::abs(byte - whole), 1) << "shade " << (double)(s / 65536.0L) << where();
            }
            ASSERT_LE(f.target.touched[2 * y], x) << "written column outside the record:" << where();
            ASSERT_GT(f.target.touched[2 * y + 1], x) << "written column outside the record:" << where();
        }
    }
    if (f.target.pick_x >= 0 && f.target.pick_x < f.w && f.target.pick_y >= 0 && f.target.pick_y < f.h) {
        const size_t i = static_cast<size_t>(f.target.pick_y) * f.w + f.target.pick_x;
        ASSERT_EQ(picked, before_depth[i] != f.depth(f.target.pick_x, f.target.pick_y))
            << "pick at " << f.target.pick_x << "," << f.target.pick_y << " of " << describe(c) << what;
    } else {
        ASSERT_FALSE(picked) << describe(c) << what;
    }
    // Every value the store holds in the box's rows lies in its row's
    // record (other rows are unchanged).
    for (int64_t y = y0; y < y1; y++) {
        for (int x = 0; x < f.w; x++) {
            if (f.depth(x, static_cast<int>(y)) != 0) {
                ASSERT_TRUE(f.target.touched[2 * y] <= x && x < f.target.touched[2 * y + 1])
                    << "row " << y << " column " << x << what;
            }
        }
    }
}

// The frame sizes: one pixel, one row and one column (the largest side
// among them), and sides just under, at and past every lane width.
struct frame_size {
    int w, h;
};
const frame_size SIZES[] = {{1, 1},   {1, 2},  {2, 1},   {1, 37},  {37, 1},  {DEPTH_MAX_SIDE, 1},
                            {1, DEPTH_MAX_SIDE}, {DEPTH_MAX_SIDE, 2}, {7, 9},  {8, 8},  {9, 7},
                            {15, 17}, {16, 16}, {17, 15}, {31, 33}, {63, 65}, {64, 64}, {65, 63},
                            {129, 40}};

// Random triangles of the kinds where faults hide, for a w by h frame.
struct triangle_maker {
    std::mt19937 rng;
    int w, h;

    int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }
    bool one_in(int n) { return uniform(0, n - 1) == 0; }

    // A position along one side of n pixels: mostly near the frame, on
    // centres, pixel corners, the last pixel, or far out.
    int32_t position(int n)
    {
        switch (uniform(0, 9)) {
        case 0: return static_cast<int32_t>(uniform(0, n - 1) * SUBPIXEL + HALF);
        case 1: return static_cast<int32_t>(uniform(0, n) * SUBPIXEL);
        case 2: return static_cast<int32_t>((n - 1) * SUBPIXEL + HALF + uniform(-2, 2));
        case 3: return static_cast<int32_t>(n * SUBPIXEL + uniform(-2, 2));
        case 4: return static_cast<int32_t>(uniform(-2, 2));
        // As far as a projected corner reaches: 2^31 + 2^28 whole 16.16
        // units, shifted to sub-pixels.
        case 5: return static_cast<int32_t>(uniform(-(int64_t(1) << 23) - (1 << 20), (int64_t(1) << 23) + (1 << 20)));
        case 6: return static_cast<int32_t>(one_in(2) ? (int64_t(1) << 23) + (1 << 20) : -(int64_t(1) << 23) - (1 << 20));
        default: return static_cast<int32_t>(uniform(-3 * SUBPIXEL, (n + 3) * SUBPIXEL));
        }
    }

    // Nearness as projection gives it: 2^17 (far end) to 2^31 (a corner
    // the near plane's cut made).
    uint32_t nearness(int mode)
    {
        const uint32_t far = 1u << 17, nearest = 1u << 31;
        switch (mode) {
        case 0: return static_cast<uint32_t>(uniform(far, nearest));
        case 1: return one_in(2) ? far : nearest;
        case 2: return static_cast<uint32_t>(uniform(far, far + 64));
        default: return static_cast<uint32_t>(uniform(nearest - 4096, nearest));
        }
    }

    fixed shade()
    {
        switch (uniform(0, 3)) {
        case 0: return 0;
        case 1: return (255 << 16) | 0xFFFF;
        case 2: return 255 << 16;
        default: return static_cast<fixed>(uniform(0, (256 << 16) - 1));
        }
    }

    void make(depth_corner *c)
    {
        for (int k = 0; k < 3; k++) {
            c[k].x = position(w);
            c[k].y = position(h);
        }
        const int64_t ax = c[0].x, ay = c[0].y;
        switch (uniform(0, 7)) {
        case 0:  // small, a few pixels across
            for (int k = 1; k < 3; k++) {
                c[k].x = static_cast<int32_t>(ax + uniform(-4 * SUBPIXEL, 4 * SUBPIXEL));
                c[k].y = static_cast<int32_t>(ay + uniform(-4 * SUBPIXEL, 4 * SUBPIXEL));
            }
            break;
        case 1: {  // a box of exactly 15, 16 or 17 centres across
            int64_t cols = uniform(15, 17), x0 = uniform(-2, w) * SUBPIXEL + HALF;
            c[0].x = static_cast<int32_t>(x0 - uniform(0, HALF - 1));
            c[1].x = static_cast<int32_t>(x0 + (cols - 1) * SUBPIXEL + uniform(0, HALF));
            c[2].x = static_cast<int32_t>(uniform(c[0].x, c[1].x));
            int64_t y0 = uniform(-2 * SUBPIXEL, h * SUBPIXEL);
            c[0].y = static_cast<int32_t>(y0 + uniform(0, 40 * SUBPIXEL));
            c[1].y = static_cast<int32_t>(y0 + uniform(0, 40 * SUBPIXEL));
            c[2].y = static_cast<int32_t>(y0 + uniform(0, 40 * SUBPIXEL));
            break;
        }
        case 2: {  // a sliver: the third corner near the line through the first two
            int64_t t = uniform(-256, 512);
            c[2].x = static_cast<int32_t>(ax + (int64_t(c[1].x) - ax) * t / 256 + uniform(-300, 300));
            c[2].y = static_cast<int32_t>(ay + (int64_t(c[1].y) - ay) * t / 256 + uniform(-300, 300));
            break;
        }
        case 3: {  // one row or one column of centres
            bool row = one_in(2);
            int64_t line = uniform(-1, (row ? h : w)) * SUBPIXEL + HALF;
            int32_t *a = row ? &c[0].y : &c[0].x;
            *a = static_cast<int32_t>(line - uniform(0, HALF));
            (row ? c[1].y : c[1].x) = static_cast<int32_t>(line + uniform(0, HALF));
            (row ? c[2].y : c[2].x) = static_cast<int32_t>(line + uniform(-HALF, HALF));
            break;
        }
        case 4:  // every corner on a centre
            for (int k = 0; k < 3; k++) {
                c[k].x = static_cast<int32_t>(uniform(-2, w + 1) * SUBPIXEL + HALF);
                c[k].y = static_cast<int32_t>(uniform(-2, h + 1) * SUBPIXEL + HALF);
            }
            break;
        default:
            break;
        }
        const int mode = static_cast<int>(uniform(0, 3));
        for (int k = 0; k < 3; k++) {
            c[k].near = nearness(mode);
            c[k].shade = shade();
        }
        if (one_in(4))
            c[1].near = c[2].near = c[0].near;
    }
};

// The step widths the raster has: sixteen (AVX-512), eight (AVX2), one.
constexpr int WIDTHS[] = {DEPTH_WIDEST, 8, 1};

TEST(DepthEdges, RandomTrianglesAtTheRangesEdgesMatchTheReferenceAtEveryWidth)
{
    const int scale = rounds();
    std::mt19937 seeds(2024);
    for (const frame_size &size : SIZES) {
        std::vector<std::unique_ptr<edge_frame>> frames;
        for (int widest : WIDTHS)
            frames.push_back(std::make_unique<edge_frame>(size.w, size.h, widest));
        triangle_maker maker{std::mt19937(seeds()), size.w, size.h};
        const int pixels = size.w * size.h;
        const int count = scale * std::clamp(400000 / (pixels + 400), 60, 600);
        std::vector<uint32_t> before_depth(static_cast<size_t>(pixels));
        std::vector<unsigned char> before_bytes(static_cast<size_t>(pixels));
        for (int n = 0; n < count; n++) {
            if (n % 8 == 0) {
                // A new scene, picking at a corner of the frame or anywhere.
                int px = 0, py = 0;
                switch (maker.uniform(0, 5)) {
                case 0: px = 0; py = 0; break;
                case 1: px = size.w - 1; py = 0; break;
                case 2: px = 0; py = size.h - 1; break;
                case 3: px = size.w - 1; py = size.h - 1; break;
                case 4: px = -1; py = -1; break;
                default:
                    px = static_cast<int>(maker.uniform(0, size.w - 1));
                    py = static_cast<int>(maker.uniform(0, size.h - 1));
                    break;
                }
                for (auto &f : frames) {
                    f->clear();
                    f->target.pick_x = px;
                    f->target.pick_y = py;
                }
            }
            depth_corner c[3];
            maker.make(c);
            const int colour = maker.one_in(2) ? static_cast<int>(maker.uniform(0, 255)) : -1;
            const edge_frame &first = *frames[0];
            std::memcpy(before_depth.data(), first.target.depth, sizeof(uint32_t) * pixels);
            for (int y = 0; y < size.h; y++)
                std::memcpy(&before_bytes[static_cast<size_t>(y) * size.w], first.bmp->line[y], static_cast<size_t>(size.w));
            bool picked[3];
            for (size_t k = 0; k < frames.size(); k++) {
                const depth_target *t = &frames[k]->target;
                picked[k] = colour >= 0 ? depth_triangle_flat(t, &c[0], &c[1], &c[2], colour)
                                        : depth_triangle_gouraud(t, &c[0], &c[1], &c[2]);
            }
            const std::string what = " frame " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                                     " triangle " + std::to_string(n) + (colour >= 0 ? " flat" : " Gouraud");
            ASSERT_NO_FATAL_FAILURE(expect_reference(first, before_depth, before_bytes, c, colour, picked[0], what));
            for (size_t k = 0; k < frames.size(); k++) {
                const edge_frame &f = *frames[k];
                const std::string in = what + " width " + std::to_string(WIDTHS[k]);
                ASSERT_NO_FATAL_FAILURE(expect_guards_hold(f, in));
                if (k == 0)
                    continue;
                ASSERT_EQ(picked[k], picked[0]) << in;
                ASSERT_NO_FATAL_FAILURE(expect_same_frames(first, f, " of " + describe(c) + in));
            }
        }
    }
}

// The whole path, draw_model_depth, at the edges of its ranges: random models
// of up to MAX_CORNERS corners a polygon in every transform_mode, positions
// anywhere in the fixed range, some crossing the near plane, depths at the
// far end, culled or not, drawn into a sub-bitmap of every frame size above.
// The reference projects each corner with Allegro's steps (the offset added
// in 64 bits), cuts at the near plane with the clipper both paths share,
// culls by the exact sign of the winding, and draws each polygon as the fan
// (0, k, k + 1) through the raster the test above holds to the plain
// reference: bytes, nearness, written columns and pick must be the same.
// Then each pixel is held to the plain reference directly: its nearness is
// the largest any covering triangle has there (within rounding) and its
// byte that of a triangle that near.

// A corner as the reference projects it: Allegro's fixdiv and fixmul, the
// offset added in 64 bits, or the stored screen position; 8 fractional bits.
depth_corner reference_corner(const depth_buffer *db, const vertex *v, bool project, int colour)
{
    depth_corner c{};
    int64_t px, py;
    if (project) {
        px = static_cast<int64_t>(fixmul(fixdiv(v->cx, v->cz), db->xscale)) + db->xoffset;
        py = static_cast<int64_t>(fixmul(fixdiv(v->cy, v->cz), db->yscale)) + db->yoffset;
    } else {
        px = v->sx;
        py = v->sy;
    }
    c.x = static_cast<int32_t>(px >> 8);
    c.y = static_cast<int32_t>(py >> 8);
    c.near = static_cast<uint32_t>((int64_t(1) << 48) / v->cz);
    c.shade = colour;
    return c;
}

// The camera lies on the polygon's front side: c . (b x a) > 0, exactly.
bool reference_faces(const struct polygon *poly)
{
    __extension__ using wide = __int128;
    const vertex *a = poly->vertex_ptrs[0], *b = poly->vertex_ptrs[1], *c = poly->vertex_ptrs[2];
    wide x = wide(b->cy) * a->cz - wide(a->cy) * b->cz;
    wide y = wide(a->cx) * b->cz - wide(b->cx) * a->cz;
    wide z = wide(b->cx) * a->cy - wide(a->cx) * b->cy;
    return wide(c->cx) * x + wide(c->cy) * y + wide(c->cz) * z > 0;
}

// The triangles of the model's fans, in drawing order, with their polygon.
struct reference_triangle {
    depth_corner c[3];
    int colour;  // flat: palette index; Gouraud: -1
    int polygon;
};

std::vector<reference_triangle> reference_fans(const depth_buffer *db, polygon_model *m, int *polygons,
                                               bool *beyond_one_side)
{
    std::vector<reference_triangle> out;
    *polygons = 0;
    bool left = true, right = true, above = true, below = true;
    bool cut = false;
    for (int i = 0; i < m->num_vertices; i++)
        cut = cut || m->vertices[i].cz <= NEAR_Z;
    const bool project = m->transform_mode == 2 || m->transform_mode == 4 || cut;
    mpolygon work;
    vertex *scratch = allocate_clip_polygon(&work, clip_capacity(MAX_CORNERS));
    for (int i = 0; i < m->num_polygons; i++) {
        struct polygon *poly = &m->polygons[i];
        if (poly->num_corners < 3 || poly->num_corners > MAX_CORNERS)
            continue;
        bool any_beyond = false;
        for (int k = 0; k < poly->num_corners; k++)
            any_beyond = any_beyond || poly->vertex_ptrs[k]->cz > NEAR_Z;
        if (!any_beyond)
            continue;
        if (m->backface_cull && !reference_faces(poly))
            continue;
        std::vector<depth_corner> cs;
        int colour;
        if (cut) {
            clip3dpoly(poly, &work);
            for (int k = 0; k < work.num_corners; k++)
                cs.push_back(reference_corner(db, work.vertex_ptrs[k], true, work.corners[k].colour));
            colour = work.num_corners > 0 ? work.corners[0].colour : 0;
        } else {
            for (int k = 0; k < poly->num_corners; k++)
                cs.push_back(reference_corner(db, poly->vertex_ptrs[k], project, poly->corners[k].colour));
            colour = poly->corners[0].colour;
        }
        if (cs.size() >= 3)
            ++*polygons;
        for (const depth_corner &k : cs) {
            left = left && k.x < 0;
            right = right && k.x >= db->width * SUBPIXEL;
            above = above && k.y < 0;
            below = below && k.y >= db->height * SUBPIXEL;
        }
        for (size_t k = 1; k + 1 < cs.size(); k++)
            out.push_back({{cs[0], cs[k], cs[k + 1]}, poly->shading <= 1 ? colour : -1, i});
    }
    free_clip_polygon(&work, scratch);
    *beyond_one_side = left || right || above || below;
    return out;
}

TEST(DepthEdges, RandomModelsAtTheRangesEdgesDrawTheReferenceFans)
{
    const int scale = rounds();
    start_allegro_headless();
    std::mt19937 rng(77);
    auto any = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    long written = 0, picks = 0;
    for (const frame_size &size : SIZES) {
        if (size.w * size.h > 9000)
            continue;
        engine_up(std::max(size.w, 2), std::max(size.h, 2));
        edge_frame frame(size.w, size.h, DEPTH_WIDEST);
        edge_frame fans(size.w, size.h, DEPTH_WIDEST);
        depth_buffer db;
        ASSERT_EQ(create_depth_buffer(&db, size.w, size.h), DEPTH_OK);
        const int count = scale * 60;
        for (int n = 0; n < count; n++) {
            polygon_model m;
            const int num_vertices = static_cast<int>(any(3, 23));
            const int num_polygons = static_cast<int>(any(1, 6));
            create_polygon_model(&m, num_vertices, num_polygons, MAX_CORNERS);
            m.num_vertices = num_vertices;
            m.num_polygons = num_polygons;
            m.transform_mode = static_cast<int>(std::array<int, 4>{0, 2, 4, 1}[any(0, 3)]);
            m.backface_cull = any(0, 1);
            m.sort_mode = 8;
            const bool cross = any(0, 3) == 0;
            const int reach = static_cast<int>(any(0, 3));
            for (int i = 0; i < num_vertices; i++) {
                vertex *v = &m.vertices[i];
                const int64_t range = reach == 0 ? INT32_MAX : reach == 1 ? 1 << 24 : reach == 2 ? 1 << 20 : 1 << 17;
                v->cx = v->x = static_cast<fixed>(any(-range, range));
                v->cy = v->y = static_cast<fixed>(any(-range, range));
                switch (any(0, 3)) {
                case 0: v->cz = static_cast<fixed>(any(INT32_MAX - 65536, INT32_MAX)); break;  // the far end
                case 1: v->cz = static_cast<fixed>(any(NEAR_Z + 1, NEAR_Z + 256)); break;      // grazing the plane
                default: v->cz = static_cast<fixed>(any(NEAR_Z + 1, INT32_MAX)); break;
                }
                if (cross && any(0, 2) == 0)
                    v->cz = static_cast<fixed>(any(0, 2) == 0 ? NEAR_Z : any(-range, NEAR_Z));
                v->z = v->cz;
                // Stored screen positions: on the frame's centres and edges,
                // near it, or anywhere in the fixed range.
                switch (any(0, 3)) {
                case 0:
                    v->sx = static_cast<int>((any(-1, size.w) << 16) + (any(0, 1) << 15));
                    v->sy = static_cast<int>((any(-1, size.h) << 16) + (any(0, 1) << 15));
                    break;
                case 1:
                    v->sx = static_cast<int>(any(INT32_MIN, INT32_MAX));
                    v->sy = static_cast<int>(any(INT32_MIN, INT32_MAX));
                    break;
                default:
                    v->sx = static_cast<int>(any(-(4 << 16), (size.w + 4) << 16));
                    v->sy = static_cast<int>(any(-(4 << 16), (size.h + 4) << 16));
                    break;
                }
            }
            if (m.transform_mode == 4) {
                // Placed ahead of the default camera, turned by whole or
                // arbitrary angles.
                m.xpos = static_cast<fixed>(any(-(8 << 16), 8 << 16));
                m.ypos = static_cast<fixed>(any(-(8 << 16), 8 << 16));
                m.zpos = static_cast<fixed>(any(-(30 << 16), 30 << 16));
                m.xrot = static_cast<fixed>(any(0, 3) << 22);
                m.yrot = static_cast<fixed>(any(0, 1) ? any(0, 255 << 16) : any(0, 3) << 22);
                m.zrot = 0;
                for (int i = 0; i < num_vertices; i++) {
                    m.vertices[i].x = static_cast<fixed>(any(-(6 << 16), 6 << 16));
                    m.vertices[i].y = static_cast<fixed>(any(-(6 << 16), 6 << 16));
                    m.vertices[i].z = static_cast<fixed>(any(-(6 << 16), 6 << 16));
                }
            }
            for (int i = 0; i < num_polygons; i++) {
                struct polygon *p = &m.polygons[i];
                p->num_corners = any(0, 3) == 0 ? MAX_CORNERS : static_cast<int>(any(3, MAX_CORNERS));
                p->shading = static_cast<int>(any(0, 3));
                for (int k = 0; k < p->num_corners; k++) {
                    p->vertex_ptrs[k] = &m.vertices[any(0, num_vertices - 1)];
                    // Now and then a face seen edge-on: its third corner
                    // within a unit of the plane through the camera and
                    // the first two.
                    if (k == 2 && m.transform_mode != 4 && any(0, 3) == 0) {
                        vertex *a = p->vertex_ptrs[0], *b = p->vertex_ptrs[1], *c = p->vertex_ptrs[2];
                        if (c != a && c != b) {
                            c->cx = static_cast<fixed>((int64_t(a->cx) + b->cx) / 2 + any(-1, 1));
                            c->cy = static_cast<fixed>((int64_t(a->cy) + b->cy) / 2 + any(-1, 1));
                            c->cz = static_cast<fixed>((int64_t(a->cz) + b->cz) / 2 + any(-1, 1));
                        }
                    }
                    const int ends = static_cast<int>(any(0, 2));
                    if (p->shading >= 2)
                        p->corners[k].colour = ends == 0 ? 0 : ends == 1 ? (255 << 16) | 0xFFFF : static_cast<int>(any(0, (256 << 16) - 1));
                    else
                        p->corners[k].colour = ends == 0 ? 0 : ends == 1 ? 255 : static_cast<int>(any(1, 254));
                }
            }
            // The pick pixel at a corner of the frame, or anywhere.
            switch (any(0, 4)) {
            case 0: db.pick_x = 0; db.pick_y = 0; break;
            case 1: db.pick_x = size.w - 1; db.pick_y = size.h - 1; break;
            case 2: db.pick_x = size.w - 1; db.pick_y = 0; break;
            case 3: db.pick_x = 0; db.pick_y = size.h - 1; break;
            default: db.pick_x = static_cast<int>(any(0, size.w - 1)); db.pick_y = static_cast<int>(any(0, size.h - 1)); break;
            }
            // Now and then a second model into the same frame.
            if (n % 3 == 0) {
                clear_depth_buffer(&db);
                frame.clear();
                fans.clear();
            }
            const int picked_before = db.picked_polygon, drawn_before = db.polygons_drawn;
            ASSERT_EQ(draw_model_depth(frame.bmp, &db, &m, n), DEPTH_OK);
            int polygons;
            bool beyond_one_side;
            const std::vector<reference_triangle> tris = reference_fans(&db, &m, &polygons, &beyond_one_side);
            const std::string what = " frame " + std::to_string(size.w) + "x" + std::to_string(size.h) + " model " +
                                     std::to_string(n) + " mode " + std::to_string(m.transform_mode);

            // Every polygon kept by the face test and the cut counts, unless
            // the whole model lies beyond one side of the view.
            const int drawn = db.polygons_drawn - drawn_before;
            if (drawn != polygons) {
                ASSERT_EQ(drawn, 0) << what;
                ASSERT_TRUE(beyond_one_side) << polygons << " polygons counted as none:" << what;
            }

            fans.target.pick_x = db.pick_x;
            fans.target.pick_y = db.pick_y;
            int picked = picked_before == -1 ? -1 : -2;
            for (const reference_triangle &t : tris) {
                bool hit = t.colour >= 0 ? depth_triangle_flat(&fans.target, &t.c[0], &t.c[1], &t.c[2], t.colour)
                                         : depth_triangle_gouraud(&fans.target, &t.c[0], &t.c[1], &t.c[2]);
                if (hit)
                    picked = t.polygon;
            }
            ASSERT_NO_FATAL_FAILURE(expect_guards_hold(frame, what));
            for (int y = 0; y < size.h; y++) {
                for (int x = 0; x < size.w; x++) {
                    const size_t i = static_cast<size_t>(y) * size.w + x;
                    ASSERT_EQ(frame.at(x, y), fans.at(x, y)) << "pixel " << x << "," << y << what;
                    ASSERT_EQ(db.depth[i], fans.depth(x, y)) << "pixel " << x << "," << y << what;
                    written += db.depth[i] != 0;
                }
                ASSERT_EQ(db.touched[2 * y], fans.target.touched[2 * y]) << "row " << y << what;
                ASSERT_EQ(db.touched[2 * y + 1], fans.target.touched[2 * y + 1]) << "row " << y << what;
            }
            if (picked >= 0) {
                ASSERT_EQ(db.picked_polygon, picked) << what;
                ASSERT_EQ(db.picked_model, n) << what;
                picks++;
            } else if (picked == -1) {
                ASSERT_EQ(db.picked_polygon, -1) << what;
            } else {
                ASSERT_EQ(db.picked_polygon, picked_before) << what;
            }

            // The plain reference, pixel by pixel, for a frame of this model
            // alone.
            if (n % 3 == 0) {
                for (int y = 0; y < size.h; y++) {
                    for (int x = 0; x < size.w; x++) {
                        const uint32_t stored = db.depth[static_cast<size_t>(y) * size.w + x];
                        const int byte = frame.at(x, y);
                        long double best = 0;
                        bool any_cover = false, byte_found = false;
                        for (int pass = 0; pass < 2; pass++) {
                            // First the largest nearness; then a triangle that
                            // near whose colour or shade gives the byte.
                            for (const reference_triangle &t : tris) {
                                if (!reference_covers(t.c[0], t.c[1], t.c[2], x, y))
                                    continue;
                                const depth_corner *c = t.c;
                                const long double v = interpolate(c[0], c[1], c[2], c[0].near, c[1].near, c[2].near, x, y);
                                const long double tolerance =
                                    c[0].near == c[1].near && c[1].near == c[2].near ? 0 : NEARNESS_TOLERANCE;
                                any_cover = true;
                                if (pass == 0) {
                                    best = std::max(best, v);
                                    continue;
                                }
                                if (std::fabs(stored - v) > tolerance)
                                    continue;
                                if (t.colour >= 0) {
                                    byte_found = byte_found || byte == t.colour;
                                } else {
                                    const long double sh = interpolate(c[0], c[1], c[2], c[0].shade, c[1].shade, c[2].shade, x, y);
                                    byte_found = byte_found || std::abs(byte - static_cast<int>(std::floor(sh / 65536.0L))) <= 1;
                                }
                            }
                            if (pass == 0 && any_cover) {
                                ASSERT_NE(stored, 0u) << "pixel " << x << "," << y << what;
                                ASSERT_LE(std::fabs(stored - best), NEARNESS_TOLERANCE) << "pixel " << x << "," << y << what;
                            }
                        }
                        if (!any_cover) {
                            ASSERT_EQ(stored, 0u) << "pixel " << x << "," << y << what;
                            ASSERT_EQ(byte, 0) << "pixel " << x << "," << y << what;
                        } else {
                            ASSERT_TRUE(byte_found) << "byte " << byte << " at pixel " << x << "," << y << what;
                        }
                    }
                }
            }
            free_polygon_model(&m);
        }
        free_depth_buffer(&db);
        engine_down();
    }
    EXPECT_GT(written, 10000);  // the cases do draw
    EXPECT_GT(picks, 50);
}

// Picking where two polygons of equal depth share an edge that runs
// through pixel centres, at the frame's corners and its last row and
// column: exactly one of them covers the pick pixel by the top-left rule,
// that one's colour is there, and picking names it, whichever of the two
// is drawn first and whichever way both are wound.
TEST(DepthEdges, PickingOnASharedEdgeNamesThePolygonThatOwnsThePixel)
{
    constexpr int W = 17, H = 16;
    engine_up(W, H);
    depth_buffer db;
    ASSERT_EQ(create_depth_buffer(&db, W, H), DEPTH_OK);
    edge_frame frame(W, H, DEPTH_WIDEST);
    // Corners in half pixels: A and C end the shared edge, B lies on one
    // side of it and D on the other; the pick pixels lie on it.
    struct shared_case {
        int ax, ay, bx, by, cx, cy, dx, dy;
        std::vector<std::array<int, 2>> picks;
    };
    const shared_case cases[] = {
        // A diagonal through the centres from the first pixel to the last.
        {1, 1, 31, 1, 31, 31, 1, 31, {{0, 0}, {7, 7}, {14, 14}}},
        // The other diagonal, from the last column's first row.
        {33, 1, 33, 31, 3, 31, 3, 1, {{9, 7}, {12, 4}, {2, 14}}},
        // A vertical edge along the centres of column 8 and of the last column.
        {17, -4, 40, -4, 17, 40, -6, 40, {{8, 0}, {8, 15}, {8, 7}}},
        {33, -4, 40, -4, 33, 40, -6, 40, {{16, 0}, {16, 15}}},
        // A horizontal edge along the centres of row 7 and of the last row.
        {-4, 15, -4, -6, 40, 15, 40, 40, {{0, 7}, {16, 7}, {5, 7}}},
        {-4, 31, -4, -6, 40, 31, 40, 40, {{0, 15}, {16, 15}}},
        // The first column and row, on their centres.
        {1, -4, 40, -4, 1, 40, -6, 40, {{0, 0}, {0, 15}}},
        {-4, 1, -4, -6, 40, 1, 40, 40, {{0, 0}, {16, 0}}},
    };
    for (const shared_case &sc : cases) {
        for (int order = 0; order < 4; order++) {
            const bool second_first = order & 1, reversed = order & 2;
            polygon_model m;
            create_polygon_model(&m, 4, 2, 3);
            m.num_vertices = 4;
            m.num_polygons = 2;
            m.transform_mode = 0;
            m.backface_cull = 0;
            const int xy[4][2] = {{sc.ax, sc.ay}, {sc.bx, sc.by}, {sc.cx, sc.cy}, {sc.dx, sc.dy}};
            for (int i = 0; i < 4; i++) {
                m.vertices[i].sx = xy[i][0] << 15;
                m.vertices[i].sy = xy[i][1] << 15;
                m.vertices[i].cx = m.vertices[i].cy = 0;
                m.vertices[i].cz = 40 << 16;
            }
            // Triangles A B C and A C D, coloured 10 and 20.
            const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (int k = 0; k < 2; k++) {
                struct polygon *p = &m.polygons[second_first ? 1 - k : k];
                p->num_corners = 3;
                p->shading = 0;
                for (int j = 0; j < 3; j++) {
                    p->vertex_ptrs[j] = &m.vertices[tri[k][reversed ? 2 - j : j]];
                    p->corners[j].colour = 10 + 10 * k;
                }
            }
            for (const auto &pick : sc.picks) {
                const std::string what = " case A(" + std::to_string(sc.ax) + "," + std::to_string(sc.ay) +
                                         ") order " + std::to_string(order) + " pick " + std::to_string(pick[0]) +
                                         "," + std::to_string(pick[1]);
                depth_corner c[4];
                for (int i = 0; i < 4; i++)
                    c[i] = depth_corner{xy[i][0] << 7, xy[i][1] << 7, 1, 0};
                const bool first = reference_covers(c[0], c[1], c[2], pick[0], pick[1]);
                const bool second = reference_covers(c[0], c[2], c[3], pick[0], pick[1]);
                ASSERT_NE(first, second) << "the reference gives the pixel to exactly one" << what;
                frame.clear();
                clear_depth_buffer(&db);
                db.pick_x = pick[0];
                db.pick_y = pick[1];
                ASSERT_EQ(draw_model_depth(frame.bmp, &db, &m, 7), DEPTH_OK);
                const int owner = first ? 0 : 1;
                EXPECT_EQ(frame.at(pick[0], pick[1]), 10 + 10 * owner) << what;
                EXPECT_EQ(db.picked_model, 7) << what;
                EXPECT_EQ(db.picked_polygon, second_first ? 1 - owner : owner) << what;
            }
            free_polygon_model(&m);
        }
    }
    free_depth_buffer(&db);
    engine_down();
}

} // namespace
