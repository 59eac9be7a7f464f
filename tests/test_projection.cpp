// Projection to whole pixels: for every viewport and point, the result is
// persp_project's own word wherever its 32-bit sums fit, and the same steps
// with the viewport offset added in 64 bits where they do not; the 16.16
// projection of the depth path is those steps' sum itself. Points are
// taken on either side of that edge, at saturating quotients and at zero
// and negative depths.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry.h"

namespace {

struct viewport {
    fixed xscale, yscale, xoffset, yoffset;
};

// Makes vp the projection's viewport.
void use_viewport(const viewport &vp)
{
    _persp_xscale = vp.xscale;
    _persp_yscale = vp.yscale;
    _persp_xoffset = vp.xoffset;
    _persp_yoffset = vp.yoffset;
}

// The projection every point must get: persp_project when both sums fit 32
// bits, else Allegro's quotient and product with the offset added in 64
// bits; floored to whole pixels.
void expected_projection(fixed cx, fixed cy, fixed cz, int *sx, int *sy)
{
    int64_t px = static_cast<int64_t>(fixmul(fixdiv(cx, cz), _persp_xscale)) + _persp_xoffset;
    int64_t py = static_cast<int64_t>(fixmul(fixdiv(cy, cz), _persp_yscale)) + _persp_yoffset;
    if (px >= INT32_MIN && px <= INT32_MAX && py >= INT32_MIN && py <= INT32_MAX) {
        fixed x, y;
        persp_project(cx, cy, cz, &x, &y);
        *sx = x >> 16;
        *sy = y >> 16;
        return;
    }
    *sx = static_cast<int>(px >> 16);
    *sy = static_cast<int>(py >> 16);
}

fixed clamp_fixed(int64_t v)
{
    return static_cast<fixed>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

TEST(Projection, EveryPointGetsTheWideSumAtEveryViewport)
{
    static const int installed = install_allegro(SYSTEM_NONE, &errno, atexit);
    ASSERT_EQ(installed, 0);
    const viewport viewports[] = {
        {itofix(160), itofix(100), itofix(160), itofix(100)},
        {itofix(320), itofix(240), itofix(320), itofix(240)},
        {itofix(512), itofix(384), itofix(512), itofix(384)},
        {-itofix(320), itofix(240), -itofix(320), -itofix(240)},
        {1, 1, 0, 0},
        {0, 0, INT32_MAX, INT32_MIN},
        {INT32_MAX, INT32_MAX, 0, 0},
        {INT32_MIN, 1, INT32_MAX - 5, 3},
        {itofix(1), itofix(1), INT32_MAX - itofix(1), INT32_MAX - itofix(1)},
        {itofix(30000), itofix(20000), itofix(30000), itofix(20000)},
    };
    const fixed edges[] = {0, 1, -1, 2, itofix(1), -itofix(1), NEAR_Z, NEAR_Z + 1,
                           0x7FFF0000, -0x7FFF0000, INT32_MAX, INT32_MIN, INT32_MIN + 1,
                           itofix(1000), -itofix(1000)};
    std::mt19937 rng(4613);
    const viewport saved = {_persp_xscale, _persp_yscale, _persp_xoffset, _persp_yoffset};
    for (const viewport &vp : viewports) {
        use_viewport(vp);
        // Where persp_project's sums reach the 32-bit edge: |quotient| of
        // about limit, for points with c 65536 near limit z.
        const int64_t scale = std::max(std::llabs(static_cast<int64_t>(vp.xscale)),
                                       std::llabs(static_cast<int64_t>(vp.yscale)));
        const int64_t offset = std::max(std::llabs(static_cast<int64_t>(vp.xoffset)),
                                        std::llabs(static_cast<int64_t>(vp.yoffset)));
        const int64_t limit =
            scale == 0 ? INT32_MAX
                       : std::clamp<int64_t>((INT32_MAX - offset) * 65536 / scale, 0, INT32_MAX);
        auto check = [&](fixed cx, fixed cy, fixed cz) {
            int sx, sy, wx, wy;
            project_to_pixels(cx, cy, cz, &sx, &sy);
            expected_projection(cx, cy, cz, &wx, &wy);
            ASSERT_EQ(sx, wx) << cx << " " << cy << " " << cz << " scale " << vp.xscale;
            ASSERT_EQ(sy, wy) << cx << " " << cy << " " << cz << " scale " << vp.yscale;
            // The 16.16 position the depth path takes: the same steps, not floored.
            int64_t px, py;
            project_subpixel(cx, cy, cz, vp.xscale, vp.yscale, vp.xoffset, vp.yoffset, &px, &py);
            ASSERT_EQ(px, static_cast<int64_t>(fixmul(fixdiv(cx, cz), vp.xscale)) + vp.xoffset)
                << cx << " / " << cz;
            ASSERT_EQ(py, static_cast<int64_t>(fixmul(fixdiv(cy, cz), vp.yscale)) + vp.yoffset)
                << cy << " / " << cz;
        };
        for (fixed cx : edges)
            for (fixed cy : edges)
                for (fixed cz : edges)
                    check(cx, cy, cz);
        // Points on either side of the bound: c 65536 = limit z, give or
        // take a few units of c.
        for (int i = 0; i < 20000; i++) {
            fixed cz = static_cast<fixed>(rng() % 0x7FFFFFFFu) >> (rng() % 31);
            if (rng() % 2)
                cz = -cz;
            int64_t c = (limit * std::llabs(static_cast<int64_t>(cz))) >> 16;
            c += static_cast<int64_t>(rng() % 9) - 4;
            fixed other = static_cast<fixed>(rng());
            fixed near_bound = clamp_fixed(rng() % 2 ? c : -c);
            check(near_bound, other >> (rng() % 32), cz);
            check(other >> (rng() % 32), near_bound, cz);
        }
    }
    use_viewport(saved);
}

// The quotient's rounding and saturation edges, where a projection formed
// in any other way would first differ: quotients exactly halfway between
// two words (ftofix rounds them away from zero), a quotient of exactly
// 32767.0 and one just past it, zero over a negative depth, and products
// at the scale's saturation. allegro_errno must come out as Allegro's own
// steps leave it.
TEST(Projection, RoundingAndSaturationEdgesMatchAllegro)
{
    static const int installed = install_allegro(SYSTEM_NONE, &errno, atexit);
    ASSERT_EQ(installed, 0);
    struct edge_case {
        fixed cx, cy, cz;
    };
    const edge_case cases[] = {
        {1, -1, 2 * 65536},                  // 0.5 and -0.5 of a word
        {3, -3, 2 * 65536},                  // 1.5 and -1.5
        {-1, 1, -2 * 65536},                 // halves over a negative depth
        {5, 7, -2 * 65536},
        {0, 0, -NEAR_Z},                     // zero over a negative depth
        {0x7FFF0000, -0x7FFF0000, 65536},    // exactly 32767.0 and -32767.0
        {0x7FFF0001, -0x7FFF0001, 65536},    // just past: saturated
        {0x7FFF0000, 1, 65535},              // past by the depth
        {INT32_MIN, INT32_MAX, 1},
        {itofix(200), itofix(-150), NEAR_Z},
        {itofix(20000), itofix(-20000), itofix(1)},  // the product saturates
    };
    const viewport viewports[] = {
        {itofix(320), itofix(240), itofix(320), itofix(240)},
        {itofix(30000), itofix(20000), itofix(30000), itofix(20000)},
        {-itofix(320), itofix(240), -itofix(320), -itofix(240)},
    };
    const viewport saved = {_persp_xscale, _persp_yscale, _persp_xoffset, _persp_yoffset};
    for (const viewport &vp : viewports) {
        use_viewport(vp);
        for (const edge_case &c : cases) {
            int sx, sy, wx, wy;
            *allegro_errno = 0;
            project_to_pixels(c.cx, c.cy, c.cz, &sx, &sy);
            int errno_seen = *allegro_errno;
            *allegro_errno = 0;
            expected_projection(c.cx, c.cy, c.cz, &wx, &wy);
            EXPECT_EQ(sx, wx) << c.cx << " / " << c.cz << " scale " << vp.xscale;
            EXPECT_EQ(sy, wy) << c.cy << " / " << c.cz << " scale " << vp.yscale;
            EXPECT_EQ(errno_seen, *allegro_errno) << c.cx << " " << c.cy << " / " << c.cz;
        }
    }
    use_viewport(saved);
}

// A whole model's vertices projected at once, in both forms of the loop
// (two vertices a step where the processor has AVX2, one otherwise): every
// vertex gets the word of the one-point projection, whether its neighbour
// in the step is an ordinary point, at depth 0 or past the quick form's
// reach, and for an odd count the first vertex too; allegro_errno as the
// one-point projections leave it.
TEST(Projection, AWholeModelGetsEachPointsOwnWordInBothForms)
{
    static const int installed = install_allegro(SYSTEM_NONE, &errno, atexit);
    ASSERT_EQ(installed, 0);
    const fixed depths[] = {NEAR_Z + 1, itofix(3), itofix(250), 1, 0, -itofix(4), 65535};
    const fixed sides[] = {0, itofix(1), -itofix(7), itofix(200), 0x7FFF0000, -0x7FFF0001,
                           INT32_MIN, INT32_MAX, 12345, -98765};
    std::mt19937 rng(5021);
    const viewport viewports[] = {
        {itofix(160), itofix(100), itofix(160), itofix(100)},
        {itofix(30000), itofix(20000), itofix(30000), itofix(20000)},
    };
    const viewport saved = {_persp_xscale, _persp_yscale, _persp_xoffset, _persp_yoffset};
    for (const viewport &vp : viewports) {
        use_viewport(vp);
        for (int count : {1, 2, 7, 64, 301}) {
            std::vector<vertex> table(static_cast<size_t>(count));
            for (vertex &v : table) {
                v.cx = rng() % 3 ? static_cast<fixed>(rng()) >> (rng() % 32) : sides[rng() % 10];
                v.cy = rng() % 3 ? static_cast<fixed>(rng()) >> (rng() % 32) : sides[rng() % 10];
                v.cz = rng() % 3 ? static_cast<fixed>(rng() % 0x7FFFFFFFu) >> (rng() % 20) : depths[rng() % 7];
                v.sx = v.sy = -1;
            }
            polygon_model model{};
            model.vertices = table.data();
            model.num_vertices = count;
            for (bool wide : {true, false}) {
                SCOPED_TRACE(wide ? "wide form allowed" : "plain form");
                transform_wide_allowed = wide;
                *allegro_errno = 0;
                project_vertices(&model);
                int errno_seen = *allegro_errno;
                *allegro_errno = 0;
                for (int i = 0; i < count; i++) {
                    const vertex &v = table[static_cast<size_t>(i)];
                    int wx, wy;
                    expected_projection(v.cx, v.cy, v.cz, &wx, &wy);
                    ASSERT_EQ(v.sx, wx) << i << ": " << v.cx << " / " << v.cz;
                    ASSERT_EQ(v.sy, wy) << i << ": " << v.cy << " / " << v.cz;
                }
                EXPECT_EQ(errno_seen, *allegro_errno);
            }
        }
    }
    transform_wide_allowed = true;
    use_viewport(saved);
}

}  // namespace
