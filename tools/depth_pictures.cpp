// Draws one dense model through the engine's three ways of drawing and
// writes the three pictures side by side into one PCX file: Model (its own
// depth table), the depth-sorted scene (buckets) and the depth-buffered
// path. Headless: the frames are memory bitmaps.
//
//   depth_pictures [--triangles N] [--distance UNITS] [--out FILE.pcx]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>

#include "../tests/dense_mesh.h"
#include "demo.h"
#include "zelk.h"

namespace {

constexpr int W = 400;  // one panel
constexpr int H = 300;

GFX_DRIVER fake_driver;  // gives SCREEN_W and SCREEN_H their values

void usage(FILE *to)
{
    std::fprintf(to, "usage: depth_pictures [--triangles N] [--distance UNITS] [--out FILE.pcx]\n"
                     "Draws a dense torus knot through Model, the depth-sorted scene and the\n"
                     "depth-buffered path, side by side (default 30000 triangles, 7 units,\n"
                     "depth_paths.pcx).\n");
}

void place(polygon_model *m, double distance)
{
    m->zpos = ftofix(distance);
    m->xrot = ftofix(40);
    m->yrot = ftofix(20);
}

} // namespace

int main(int argc, char **argv)
{
    int triangles = 30000;
    double distance = 7;
    const char *out = "depth_paths.pcx";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            usage(stdout);
            return 0;
        }
        bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--triangles") == 0 && has_value) {
            triangles = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--distance") == 0 && has_value) {
            distance = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--out") == 0 && has_value) {
            out = argv[++i];
        } else {
            std::fprintf(stderr, "depth_pictures: unknown or incomplete option %s\n", argv[i]);
            usage(stderr);
            return 1;
        }
    }
    if (triangles < 100 || triangles > 2000000 || !(distance > 2.5 && distance < 20000)) {
        std::fprintf(stderr, "depth_pictures: --triangles 100 to 2000000, --distance 2.5 to 20000\n");
        return 1;
    }

    install_allegro(SYSTEM_NONE, &errno, atexit);
    fake_driver.w = W;
    fake_driver.h = H;
    gfx_driver = &fake_driver;
    zelk_init();
    PALETTE pal;
    make_models_palette(pal);

    polygon_model model;
    build_dense_mesh(&model, mesh_kind::torus_knot, triangles, 3.0, true);
    place(&model, distance);

    BITMAP *sheet = create_bitmap_ex(8, 3 * W + 8, H);
    clear_to_color(sheet, 0);

    // Model: its own depth table, sorted by the middle of each polygon.
    BITMAP *panel = create_bitmap_ex(8, W, H);
    clear_bitmap(panel);
    model.sort_mode = 4;
    Model(panel, &model);
    blit(panel, sheet, 0, 0, 0, 0, W, H);

    // The depth-sorted scene, with the demo's bucket count.
    frame_buffer fb;
    fb.num_buckets = 32000;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    add_model_to_scene(&fb, &model);
    render_buffer(&fb);
    blit(fb.bitmap, sheet, 0, 0, W + 4, 0, W, H);
    free_frame_buffer(&fb);

    // The depth-buffered path.
    depth_buffer db;
    create_depth_buffer(&db, W, H);
    clear_bitmap(panel);
    int result = draw_model_depth(panel, &db, &model, 0);
    blit(panel, sheet, 0, 0, 2 * W + 8, 0, W, H);
    std::printf("%d triangles at %.1f units: depth path drew %d polygons (result %d)\n",
                model.num_polygons, distance, db.polygons_drawn, result);
    free_depth_buffer(&db);

    // Captions in the palette's brightest grey.
    textout_ex(sheet, font, "Model", 8, 8, 31, -1);
    textout_ex(sheet, font, "depth-sorted scene", W + 12, 8, 31, -1);
    textout_ex(sheet, font, "draw_model_depth", 2 * W + 16, 8, 31, -1);
    char line[80];
    std::snprintf(line, sizeof line, "%d triangles, %.1f units away", model.num_polygons, distance);
    textout_ex(sheet, font, line, 8, H - 16, 31, -1);

    // Every write checked (Allegro's save_pcx tells a full disk as success).
    char why[160];
    const bool saved = save_screenshot(out, sheet, pal, why, sizeof why) != 0;
    destroy_bitmap(panel);
    destroy_bitmap(sheet);
    free_polygon_model(&model);
    zelk_exit();
    gfx_driver = nullptr;
    if (!saved) {
        std::fprintf(stderr, "depth_pictures: cannot write %s: %s\n", out, why);
        return 2;
    }
    return 0;
}
