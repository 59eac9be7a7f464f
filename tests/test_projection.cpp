// Projection to whole pixels: for every viewport and point, the result is
// persp_project's steps with the viewport offset added in 64 bits, whether
// the point takes persp_project itself (its 32-bit sums fit) or the wide
// form. Points are taken at the edges of the bound that chooses between
// the two, at saturating quotients and at zero and negative depths.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "geometry.h"

namespace {

struct viewport {
    fixed xscale, yscale, xoffset, yoffset;
};

// The projection every point must get: Allegro's quotient and product, the
// offset added in 64 bits, floored to whole pixels.
void wide_projection(fixed cx, fixed cy, fixed cz, int *sx, int *sy)
{
    int64_t px = static_cast<int64_t>(fixmul(fixdiv(cx, cz), _persp_xscale)) + _persp_xoffset;
    int64_t py = static_cast<int64_t>(fixmul(fixdiv(cy, cz), _persp_yscale)) + _persp_yoffset;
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
    const fixed saved[4] = {_persp_xscale, _persp_yscale, _persp_xoffset, _persp_yoffset};
    for (const viewport &vp : viewports) {
        _persp_xscale = vp.xscale;
        _persp_yscale = vp.yscale;
        _persp_xoffset = vp.xoffset;
        _persp_yoffset = vp.yoffset;
        const int64_t limit = projection_limit();
        auto check = [&](fixed cx, fixed cy, fixed cz) {
            int sx, sy, wx, wy;
            project_to_pixels_within(limit, cx, cy, cz, &sx, &sy);
            wide_projection(cx, cy, cz, &wx, &wy);
            ASSERT_EQ(sx, wx) << cx << " " << cy << " " << cz << " scale " << vp.xscale;
            ASSERT_EQ(sy, wy) << cx << " " << cy << " " << cz << " scale " << vp.yscale;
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
            int64_t c = (std::max<int64_t>(limit, 0) * std::llabs(static_cast<int64_t>(cz))) >> 16;
            c += static_cast<int64_t>(rng() % 9) - 4;
            fixed other = static_cast<fixed>(rng());
            fixed near_bound = clamp_fixed(rng() % 2 ? c : -c);
            check(near_bound, other >> (rng() % 32), cz);
            check(other >> (rng() % 32), near_bound, cz);
        }
    }
    _persp_xscale = saved[0];
    _persp_yscale = saved[1];
    _persp_xoffset = saved[2];
    _persp_yoffset = saved[3];
}

}  // namespace
