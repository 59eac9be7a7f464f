// The rasteriser against a plain model of itself (edges walked step by step,
// spans pixel by pixel, clipping stages as lists): the engine's row-by-row
// walks, block and vector stores and fixed-size lists must give the very
// same tables, pixels, vertices and shades on thousands of random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "raster_support.h"

namespace {

// ---------------------------------------------------------------------------
// The model. Its edge tables are its own, as large as the screen.

constexpr int W = 320;
constexpr int H = 200;

struct model_edge {
    int x;  // crossing x + 1, 0 for none
    fixed shade;
};

model_edge model_left[H];
model_edge model_right[H];

// The first crossing recorded in an empty row goes to the left table. A later one at a different x
// goes to the right table, but only if `replacing` is set or the right slot is still empty. A
// crossing at the left's own x is ignored, so a filled row always has two distinct x values. For
// example, with left {5} and right empty, x=9 sets right {10}; a later x=12 leaves {10} unless
// `replacing` is set, which makes it {13}.
void model_record(int x, int y, fixed s, bool replacing)
{
    if (model_left[y].x == 0) {
        model_left[y] = {x + 1, s};
    } else if (x + 1 != model_left[y].x) {
        if (replacing || model_right[y].x == 0)
            model_right[y] = {x + 1, s};
    }
}

// The edge walk; gouraud selects the shade-carrying walk and its forms.
void model_edge_walk(int x1, int y1, fixed s1, int x2, int y2, fixed s2, bool gouraud)
{
    // Edges are always walked left to right. The shades swap with their endpoints so each shade
    // stays with its own end.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        std::swap(s1, s2);
    }
    // A zero-length edge records nothing, not even its single point.
    if (x1 == x2 && y1 == y2)
        return;
    // `e` accumulates the minor-axis delta, stepping the minor coordinate each time `e` reaches
    // the major delta.
    int dx = x2 - x1, dy = std::abs(y2 - y1), step = y2 < y1 ? -1 : 1, e = 0, y = y1;
    // On an x-major edge the start point is recorded, then one crossing per row change at the
    // column where the row is entered. For (0,0)-(4,1): e runs 1,2,3,4, and at k=4 y becomes 1, so
    // row 1 gets x=4.
    if (dx > dy) {
        // The per-column shade step uses truncating integer division. Flat walks keep the shade
        // fixed.
        fixed ds = gouraud ? (s2 - s1) / dx : 0;
        fixed s = s1;
        model_record(x1, y1, s1, false);
        for (int k = 1; k <= dx; k++) {
            e += dy;
            s += ds;
            if (e >= dx) {
                e -= dx;
                y += step;
                // Flat walks overwrite an existing right crossing; Gouraud walks keep the first
                // one.
                model_record(x1 + k, y, s, !gouraud);
            }
        }
    } else if (dy > dx || !gouraud) {
        fixed ds = gouraud ? (s2 - s1) / dy : 0;
        int x = x1;
        fixed s = s1;
        for (int j = 0; j <= dy; j++) {
            model_record(x, y, s, !gouraud);
            y += step;
            e += dx;
            if (e >= dy) {
                e -= dy;
                x++;
            }
            s += ds;
        }
    } else {
        // Gouraud diagonals step x and y together and always replace. The shade is computed as `s1
        // + j*ds` instead of being accumulated.
        fixed ds = (s2 - s1) / dy;
        for (int j = 0; j <= dy; j++)
            model_record(x1 + j, y1 + j * step, s1 + j * ds, true);
    }
}

// Clears only the rows between the topmost and bottommost vertex, walks every edge including the
// closing one from the last vertex to vertex 0, then fills the span of each row that holds two
// crossings.
void model_fill(BITMAP *b, const std::vector<corner_plan> &v, bool gouraud, int id)
{
    int n = static_cast<int>(v.size());
    int top = b->h - 1, bottom = 0;
    for (const corner_plan &c : v) {
        top = std::min(top, c.y);
        bottom = std::max(bottom, c.y);
    }
    for (int y = top; y <= bottom; y++)
        model_left[y] = model_right[y] = {0, 0};
    for (int i = 0; i < n; i++) {
        const corner_plan &a = v[i];
        const corner_plan &c = v[(i + 1) % n];
        model_edge_walk(a.x, a.y, a.colour, c.x, c.y, c.colour, gouraud);
    }
    for (int y = top; y <= bottom; y++) {
        // Rows touched by only one crossing get no span.
        if (model_left[y].x == 0 || model_right[y].x == 0)
            continue;
        int xa = model_left[y].x - 1, xb = model_right[y].x - 1;
        fixed sa = model_left[y].shade, sb = model_right[y].shade;
        if (xa > xb) {
            std::swap(xa, xb);
            std::swap(sa, sb);
        }
        // Flat polygons use vertex 0's colour across every span.
        if (!gouraud) {
            for (int x = xa; x <= xb; x++)
                b->line[y][x] = static_cast<unsigned char>(v[0].colour);
            continue;
        }
        // Only Gouraud spans can pick. A later polygon under the pointer overwrites the id of an
        // earlier one.
        if (y == mouse_y && xa <= mouse_x && mouse_x <= xb)
            cursor1.picked = id + 1;
        // `xb > xa` here, because model_record never stores a right crossing equal to the left.
        // The `>> 16` below takes the integer part of the 16.16 shade.
        fixed ds = (sb - sa) / (xb - xa);
        for (int k = 0; k <= xb - xa; k++)
            b->line[y][xa + k] = static_cast<unsigned char>((sa + k * ds) >> 16);
    }
}

// One clipping stage per boundary: 0 bottom, 1 top, 2 left, 3 right.
bool model_outside(int b, const corner_plan &v)
{
    return b == 0 ? v.y >= H : b == 1 ? v.y < 0 : b == 2 ? v.x < 0 : v.x >= W;
}

bool model_copied(int b, const corner_plan &v)
{
    return b == 0 ? v.y < H : b == 1 ? v.y > 0 : b == 2 ? v.x > 0 : v.x < W;
}

// Finds where edge o→nv meets stage b's boundary: bottom row H-1, right column W-1, or 0 for top
// and left. The ratio `r` is fixed point with 14 bits for Gouraud and 10 for flat. Flat example,
// bottom stage with o=(10,210) and nv=(30,190): r = (-11*1024)/20 = -563, and d = 10 + ((-563*-20)
// >> 10) = 20, giving (20,199).
corner_plan model_cut(int b, const corner_plan &o, const corner_plan &nv, bool gouraud)
{
    bool horizontal = b < 2;
    int oc = horizontal ? o.y : o.x, nc = horizontal ? nv.y : nv.x;
    int od = horizontal ? o.x : o.y, nd = horizontal ? nv.x : nv.y;
    int line = b == 0 ? H - 1 : b == 3 ? W - 1 : 0;
    int bits = gouraud ? 14 : 10;
    int r = ((line - oc) * (1 << bits)) / (oc - nc);
    int d = od + ((r * (od - nd)) >> bits);
    corner_plan out{horizontal ? d : line, horizontal ? line : d, 0};
    if (gouraud)
        out.colour = o.colour + (((o.colour - nv.colour) * (r >> 7)) >> 7);
    return out;
}

// The clipped outline; *over tells whether some stage made more vertices
// than the engine's working polygon holds (the engine then drops it).
std::vector<corner_plan> model_clip(const std::vector<corner_plan> &in, bool gouraud, bool *over)
{
    *over = false;
    std::vector<corner_plan> work = in;
    bool ran = false;
    // Stages with no vertex outside are skipped entirely.
    for (int b = 0; b < 4; b++) {
        bool any = false;
        for (const corner_plan &v : work)
            any = any || model_outside(b, v);
        if (!any)
            continue;
        ran = true;
        std::vector<corner_plan> out;
        int m = static_cast<int>(work.size());
        // Walks from the last vertex back to the first, pairing each vertex with its predecessor,
        // which wraps to the last for vertex 0. Each stage that runs therefore reverses the
        // winding.
        for (int o = m - 1; o >= 0; o--) {
            const corner_plan &v = work[o];
            const corner_plan &p = work[o == 0 ? m - 1 : o - 1];
            if (model_copied(b, v))
                out.push_back(v);
            // The cut point is always computed from the outside end toward the inside end.
            if (model_outside(b, v) && !model_outside(b, p))
                out.push_back(model_cut(b, v, p, gouraud));
            if (model_outside(b, p) && !model_outside(b, v))
                out.push_back(model_cut(b, p, v, gouraud));
        }
        work = out;
        *over = *over || static_cast<int>(work.size()) > MAX_SCREEN_VERTICES;
        if (work.empty())
            return work;
    }
    // An outline that needed no stage comes back unchanged, colours included.
    if (!ran)
        return in;
    // Flat clipped colours are zeroed; the test checks the engine's flat colour separately and
    // then zeroes it too.
    if (!gouraud)
        for (corner_plan &c : work)
            c.colour = 0;
    return work;
}

// ---------------------------------------------------------------------------

class Reference : public ::testing::Test {
protected:
    void SetUp() override { engine_up(W, H); }
    void TearDown() override
    {
        // The fill test moves the pointer globals, so they are reset before the next test.
        mouse_x = 0;
        mouse_y = 0;
        engine_down();
    }
};

// Random polygons of 2 to 12 vertices on the screen: convex or not, with
// long thin edges, many vertices in one row or column, repeated vertices.
std::vector<corner_plan> random_screen_polygon(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> count(2, 12);
    std::uniform_int_distribution<int> shape(0, 3);
    std::uniform_int_distribution<int> x(0, W - 1), y(0, H - 1);
    std::uniform_int_distribution<int> small(0, 12);
    std::uniform_int_distribution<int> shade(0, itofix(255));
    int n = count(rng);
    int kind = shape(rng);
    int bx = x(rng), by = y(rng);
    std::vector<corner_plan> cs;
    for (int i = 0; i < n; i++) {
        // Every vertex draws x, y and shade even when a branch overrides them, so each vertex
        // consumes the same number of random values.
        corner_plan c{x(rng), y(rng), shade(rng)};
        if (kind == 1) {  // small and crowded
            c.x = std::min(W - 1, bx + small(rng));
            c.y = std::min(H - 1, by + small(rng));
        } else if (kind == 2 && i % 2 == 0) {  // shared rows
            c.y = by;
        } else if (kind == 3 && i % 3 == 0 && i > 0) {  // repeated vertices
            c = cs[i - 1];
        }
        cs.push_back(c);
    }
    return cs;
}

TEST_F(Reference, EdgeWalksRecordTheModelsCrossings)
{
    std::mt19937 rng(99);
    // Shades run negative and past 255 to exercise the fixed-point stepping at both signs.
    std::uniform_int_distribution<int> x(0, W - 1), y(0, H - 1), shade(-itofix(300), itofix(300));
    std::uniform_int_distribution<int> near(-40, 40);
    for (int trial = 0; trial < 20000; trial++) {
        bool gouraud = trial % 2 == 1;
        // Tables start with a random earlier edge recorded, so that both
        // forms of recording meet rows that already hold crossings.
        for (int r = 0; r < H; r++) {
            // Both table pairs are cleared once per trial; its three edges then accumulate into
            // the same rows and are compared after each edge.
            model_left[r] = model_right[r] = {0, 0};
            left_poly_edge[r] = right_poly_edge[r] = poly_edge{0, 0};
        }
        for (int e = 0; e < 3; e++) {
            int x1 = x(rng), y1 = y(rng);
            // Scaling the x reach by 1 to 3 gives a mix of x-major and y-major edges; clamping
            // keeps both ends on screen.
            int x2 = std::clamp(x1 + near(rng) * (trial % 3 + 1), 0, W - 1);
            int y2 = std::clamp(y1 + near(rng), 0, H - 1);
            fixed s1 = shade(rng), s2 = shade(rng);
            model_edge_walk(x1, y1, s1, x2, y2, s2, gouraud);
            if (gouraud)
                DrawGEdge(x1, y1, s1, x2, y2, s2);
            else
                DrawEdge(x1, y1, x2, y2);
            for (int r = 0; r < H; r++) {
                ASSERT_EQ(left_poly_edge[r].x, model_left[r].x)
                    << "trial " << trial << " row " << r << " edge " << x1 << "," << y1 << "-"
                    << x2 << "," << y2;
                ASSERT_EQ(right_poly_edge[r].x, model_right[r].x)
                    << "trial " << trial << " row " << r << " edge " << x1 << "," << y1 << "-"
                    << x2 << "," << y2;
                // DrawEdge takes no shades, so shades are compared only for Gouraud edges.
                if (gouraud) {
                    ASSERT_EQ(left_poly_edge[r].shade, model_left[r].shade) << "trial " << trial;
                    ASSERT_EQ(right_poly_edge[r].shade, model_right[r].shade)
                        << "trial " << trial;
                }
            }
        }
    }
}

TEST_F(Reference, FillsMatchTheModelPixelForPixel)
{
    std::mt19937 rng(7919);
    std::uniform_int_distribution<int> px(0, W - 1), py(0, H - 1);
    BITMAP *got = blank_bitmap(W, H);
    BITMAP *want = blank_bitmap(W, H);
    for (int trial = 0; trial < 6000; trial++) {
        std::vector<corner_plan> cs = random_screen_polygon(rng);
        bool gouraud = trial % 2 == 1;
        // A flat colour of 1 to 255 never matches the cleared background of 0.
        if (!gouraud)
            for (corner_plan &c : cs)
                c.colour = 1 + trial % 255;
        mouse_x = px(rng);
        mouse_y = py(rng);
        clear_to_color(got, 0);
        clear_to_color(want, 0);
        test_screen_polygon sp;
        set_screen_polygon(&sp, cs);
        // Both sides start from -1. The model's pick is saved before the engine runs.
        cursor1.picked = -1;
        model_fill(want, cs, gouraud, trial);
        int want_picked = cursor1.picked;
        cursor1.picked = -1;
        if (gouraud)
            do_gouroud_poly(got, &sp.poly, trial);
        else
            do_filled_poly(got, &sp.poly);
        ASSERT_EQ(cursor1.picked, want_picked) << "trial " << trial << " " << describe(cs);
        for (int y = 0; y < H; y++)
            ASSERT_EQ(std::memcmp(got->line[y], want->line[y], W), 0)
                << "trial " << trial << " row " << y << " " << describe(cs);
    }
    destroy_bitmap(got);
    destroy_bitmap(want);
}

TEST_F(Reference, ClippersMatchTheModelVertexForVertex)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> count(1, 8);
    std::uniform_int_distribution<int> reach(0, 2);
    std::uniform_int_distribution<int> shade(0, itofix(255));
    for (int trial = 0; trial < 20000; trial++) {
        // `reach` is drawn once or twice, giving a spread of 50 with probability 1/3, 400 with 2/9
        // and 20000 with 4/9, so vertices land anywhere from just off screen to far beyond 16-bit
        // range.
        int spread = reach(rng) == 0 ? 50 : reach(rng) == 1 ? 400 : 20000;
        std::uniform_int_distribution<int> x(-spread, W - 1 + spread), y(-spread, H - 1 + spread);
        std::vector<corner_plan> cs;
        // Counts of 1 or 2 test degenerate outlines.
        int n = count(rng);
        for (int i = 0; i < n; i++)
            cs.push_back({x(rng), y(rng), shade(rng)});
        bool gouraud = trial % 2 == 1;
        bool over = false;
        std::vector<corner_plan> want = model_clip(cs, gouraud, &over);
        // An overflowing stage makes the engine drop the polygon, so the expected result is empty.
        if (over)
            want.clear();
        test_polygon tp;
        set_polygon(&tp, cs, gouraud ? 2 : 0);
        test_screen_polygon sp;
        reset_screen_polygon(&sp);
        if (gouraud)
            clip_gouroud_mpoly(&tp.poly, &sp.poly);
        else
            clip_filled_mpoly(&tp.poly, &sp.poly);
        std::vector<corner_plan> got = corners_of(&sp.poly);
        // `cut` tells whether the engine changed any position. An untouched flat outline keeps its
        // input colours, matching the model's unchanged return.
        bool cut = got.size() != cs.size() || !std::equal(got.begin(), got.end(), cs.begin(),
                                                           [](const corner_plan &a, const corner_plan &b) {
                                                               return a.x == b.x && a.y == b.y;
                                                           });
        if (!gouraud && cut && !got.empty()) {
            // A flat cut carries corner 0's colour on its first vertex only.
            ASSERT_EQ(got[0].colour, cs[0].colour) << "trial " << trial;
            for (corner_plan &c : got)
                c.colour = 0;
        }
        // Comparing the describe() strings makes a failure print both outlines.
        ASSERT_EQ(describe(got), describe(want)) << "trial " << trial << " " << describe(cs);
    }
}

}  // namespace
