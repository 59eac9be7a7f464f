// zelk-render: draws one model, or the demo's scene from one of its preset
// cameras, into a PNG picture without any display. Reads a model file (or
// the demo's models under the working directory); writes one PNG file.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo.h"
#include "view_common.h"
#include "zelk_import.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 2;
constexpr int MAX_SIDE = 4096;  // pixels, either side of the picture
constexpr int BUCKETS = 32000;  // the demo's bucket count
constexpr int CAPTION_COLOUR = 31;  // brightest grey of both palettes

const char USAGE[] =
    "usage: zelk-render [options] MODEL OUT.png\n"
    "       zelk-render [options] --scene f1|f2|f9 OUT.png\n"
    "Draws a model file framed whole (.mdl, .dat, or any file zelk-convert\n"
    "reads: OBJ, PLY, STL, 3DS, glTF, Collada, Blender, FBX, ...), or the\n"
    "demo's scene from one of its preset cameras (models read from models/\n"
    "under the working directory), into an 8-bit palette PNG. Needs no display.\n"
    "\n"
    "options:\n"
    "  --size WxH          picture size in pixels (default 640x480, 16 to 4096 a side)\n"
    "  --path bucket|depth the engine's path: bucket (Model, the depth-sorted scene)\n"
    "                      or depth (per-pixel depth test); default depth\n"
    "  --azimuth DEG       camera round the model from the front, to its left (default 30)\n"
    "  --elevation DEG     camera above the horizon (default 20, -89 to 89)\n"
    "  --zoom F            1 shows the whole model, 2 comes twice as close (default 1)\n"
    "  --cull on|off       back-face culling (default: as the model file says)\n"
    "  --scene f1|f2|f9    the demo's board and nine models from that camera\n"
    "  --caption TEXT      a line of text at the bottom left, in the palette's white\n"
    "  -v, --verbose       say what was drawn\n"
    "  --help              this text\n"
    "\n"
    "exit status: 0 written, 1 bad usage, 2 unreadable model or picture not written\n";

enum class render_path { bucket, depth };

struct render_options {
    const char *model;   // model file, or null for the scene
    const char *out;     // PNG file to write
    int width, height;   // picture size in pixels
    render_path path;    // the engine's path
    orbit_view orbit;    // model camera
    int cull;            // -1 as the file says, 0 off, 1 on
    const char *scene;   // "f1", "f2" or "f9"; null for a model
    const char *caption; // text at the bottom left, or null
    bool verbose;        // print what was drawn
};

int usage_error(const char *text)
{
    std::fprintf(stderr, "zelk-render: %s\n(zelk-render --help lists the options)\n", text);
    return EXIT_USAGE;
}

// A decimal number (parse_decimal) from lo to hi.
bool parse_number(const char *s, double lo, double hi, double *out)
{
    double v;
    if (!parse_decimal(s, &v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Returns -1 when the options are good, else the exit status (after --help
// or a usage error).
int parse_options(int argc, char **argv, render_options *o)
{
    *o = render_options{nullptr, nullptr, 640, 480, render_path::depth, DEFAULT_ORBIT, -1,
                        nullptr, nullptr, false};
    const char *files[2];
    int num_files = 0;
    const char *camera_option = nullptr;  // an option that steers the model's camera
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a == "-v" || a == "--verbose") {
            o->verbose = true;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            // An unknown name is named as such, last on the line too.
            const bool known = a == "--size" || a == "--path" || a == "--azimuth" ||
                               a == "--elevation" || a == "--zoom" || a == "--cull" ||
                               a == "--caption" || a == "--scene";
            if (!known)
                return usage_error(("unknown option " + a).c_str());
            if (i + 1 >= argc)
                return usage_error((a + " needs a value").c_str());
            const char *v = argv[++i];
            double d;
            if (a == "--azimuth" || a == "--elevation" || a == "--zoom" || a == "--cull")
                camera_option = argv[i - 1];
            if (a == "--size") {
                if (!parse_picture_size(v, 16, 16, MAX_SIDE, &o->width, &o->height))
                    return usage_error("--size takes WIDTHxHEIGHT, 16 to 4096 pixels a side");
            } else if (a == "--path") {
                if (std::strcmp(v, "bucket") == 0)
                    o->path = render_path::bucket;
                else if (std::strcmp(v, "depth") == 0)
                    o->path = render_path::depth;
                else
                    return usage_error("--path takes bucket or depth");
            } else if (a == "--azimuth") {
                if (!parse_number(v, -3600, 3600, &d))
                    return usage_error("--azimuth takes degrees");
                o->orbit.azimuth = d;
            } else if (a == "--elevation") {
                if (!parse_number(v, -89, 89, &d))
                    return usage_error("--elevation takes degrees from -89 to 89");
                o->orbit.elevation = d;
            } else if (a == "--zoom") {
                if (!parse_number(v, 0.01, 1000, &d))
                    return usage_error("--zoom takes a factor from 0.01 to 1000");
                o->orbit.zoom = d;
            } else if (a == "--cull") {
                if (std::strcmp(v, "on") != 0 && std::strcmp(v, "off") != 0)
                    return usage_error("--cull takes on or off");
                o->cull = std::strcmp(v, "on") == 0;
            } else if (a == "--caption") {
                o->caption = v;
            } else if (a == "--scene") {
                if (std::strcmp(v, "f1") != 0 && std::strcmp(v, "f2") != 0 &&
                    std::strcmp(v, "f9") != 0)
                    return usage_error("--scene takes f1, f2 or f9");
                o->scene = v;
            }
            continue;
        }
        if (num_files == 2)
            return usage_error(("one file too many: " + a).c_str());
        if (a.empty())
            return usage_error("a file name is empty");
        files[num_files++] = argv[i];
    }
    if (o->scene && camera_option)
        return usage_error((std::string(camera_option) +
                            " steers the camera round a model; --scene uses the demo's")
                               .c_str());
    int wanted = o->scene ? 1 : 2;
    if (num_files != wanted)
        return usage_error(o->scene ? "--scene takes one file: OUT.png"
                                    : "give a model file and OUT.png");
    if (!o->scene)
        o->model = files[0];
    o->out = files[wanted - 1];
    if (o->model && same_file(o->model, o->out))
        return usage_error((std::string(o->out) + " is the model file; name another OUT.png").c_str());
    return -1;
}

GFX_DRIVER picture_driver;  // gives SCREEN_W and SCREEN_H the picture's size

// Draws the models, in order, into bmp through one depth buffer of its size
// with the current camera. Returns the polygons drawn, or -1 with a message
// when the depth path refuses one.
int draw_depth(BITMAP *bmp, polygon_model **models, int count)
{
    depth_buffer db{};
    if (create_depth_buffer(&db, bmp->w, bmp->h) != DEPTH_OK) {
        std::fprintf(stderr, "zelk-render: the depth path cannot take a %dx%d picture\n",
                     bmp->w, bmp->h);
        return -1;
    }
    clear_depth_buffer(&db);
    db.pick_x = db.pick_y = -1;
    int drawn = 0;
    for (int i = 0; i < count && drawn >= 0; i++) {
        int result = draw_model_depth(bmp, &db, models[i], i);
        if (result != DEPTH_OK) {
            std::fprintf(stderr, "zelk-render: the depth path refused model %d (result %d)\n",
                         i, result);
            drawn = -1;
        }
    }
    if (drawn == 0)
        drawn = db.polygons_drawn;
    free_depth_buffer(&db);
    return drawn;
}

// Draws the model through the chosen path into bmp, cleared first, with the
// current camera. Returns the polygons that face the camera (on the depth
// path, those drawn), or -1 with a message when the depth path refuses it.
int draw_once(const render_options *o, BITMAP *bmp, polygon_model *model)
{
    clear_to_color(bmp, 0);
    if (o->path == render_path::depth) {
        polygon_model *one[1] = {model};
        return draw_depth(bmp, one, 1);
    }
    Model(bmp, model);
    return bucket_facing_polygons(model);
}

// Draws the model framed by the orbit camera into bmp.
int draw_model_picture(const render_options *o, BITMAP *bmp, RGB *pal)
{
    polygon_model model{};
    std::string why;
    if (load_any_model(&model, o->model, "zelk-render", &why) != LOAD_OK) {
        std::fprintf(stderr, "zelk-render: %s\n", why.c_str());
        return EXIT_INPUT;
    }
    if (o->cull >= 0)
        model.backface_cull = o->cull;
    model_bounds b = measure_model(&model);
    camera cam;
    if (!frame_camera(&b, &o->orbit, o->width, o->height, &cam, &why)) {
        // Zoomed out past the range: the least zoom this model takes.
        double least = min_zoom(&b);
        if (o->orbit.zoom < least && least <= 1)
            why += "; for this model --zoom takes at least " +
                   std::to_string(std::ceil(least * 1000) / 1000).substr(0, 5);
        std::fprintf(stderr, "zelk-render: %s: %s\n", o->model, why.c_str());
        free_polygon_model(&model);
        return EXIT_INPUT;
    }
    int shift = 0;
    model_bounds shown = b;
    if (!frame_model(&model, model_positions(&model), &b, &o->orbit,
                     o->path == render_path::bucket, o->width, o->height, &shift, &shown, &cam,
                     &why)) {
        std::fprintf(stderr, "zelk-render: %s: %s\n", o->model, why.c_str());
        free_polygon_model(&model);
        return EXIT_INPUT;
    }
    set_camera(&cam);
    make_models_palette(pal);
    int drawn = draw_once(o, bmp, &model);
    // Every polygon turned away (an open sheet seen from its back) made a
    // black picture: unless culling was asked for, the back faces are drawn.
    if (drawn == 0 && o->cull < 0 && model.backface_cull) {
        std::fprintf(stderr, "zelk-render: %s: no polygon faces the camera from this view; "
                             "drawn with its back faces (--cull on keeps them hidden)\n",
                     o->model);
        model.backface_cull = 0;
        drawn = draw_once(o, bmp, &model);
    }
    // A black model, a camera zoomed into the model, or faces too thin to
    // cover a pixel gave a picture of the background alone with no word.
    // Black polygons in front of coloured ones (a lamp's black housing
    // round its lit parts) are told from thin faces by drawing the model
    // again with its black lifted; the picture is then the background again.
    if (drawn > 0) {
        bool black_in_front = false;
        if (background_only(bmp)) {
            std::vector<int> saved = lift_black_corners(&model);
            draw_once(o, bmp, &model);
            black_in_front = !background_only(bmp);
            restore_corner_colours(&model, saved);
            clear_to_color(bmp, 0);
        }
        std::string cause = empty_picture_cause(&model, bmp, &cam, &shown, black_in_front);
        if (!cause.empty())
            std::fprintf(stderr, "zelk-render: %s: nothing shows: %s\n", o->model, cause.c_str());
    }
    if (o->verbose && drawn >= 0) {
        int triangles = 0;
        for (int i = 0; i < model.num_polygons; i++)
            triangles += std::max(0, model.polygons[i].num_corners - 2);
        std::printf("%s: %d polygons (%d triangles), %d vertices, %.3f units from the centre to "
                    "the farthest\n",
                    o->model, model.num_polygons, triangles, model.num_vertices, b.radius);
        if (shift < 0)
            std::printf("drawn grown by %d\n", 1 << -shift);
        else if (shift > 0)
            std::printf("drawn shrunk by %d\n", 1 << shift);
        if (o->path == render_path::depth)
            std::printf("depth path: %d polygons drawn\n", drawn);
        else
            std::printf("bucket path: sort mode %d\n", model.sort_mode);
    }
    free_polygon_model(&model);
    return drawn >= 0 ? 0 : EXIT_INPUT;
}

// Draws the demo's board and models from a preset camera into bmp, as the
// demo draws a frame (without its cursor and text).
int draw_scene_picture(const render_options *o, BITMAP *bmp, RGB *out_pal)
{
    setup_model();
    for (int i = 0; i < PAL_SIZE; i++)
        out_pal[i] = pal[i];
    demo_model models[NUM_MODELS] = {};
    load_scene_models(models, "zelk-render");
    int missing = 0;
    for (const demo_model &m : models)
        missing += m.loaded ? 0 : 1;
    int status = 0;
    if (missing > 0) {
        std::fprintf(stderr,
                     "zelk-render: %d of the scene's %d models could not be read (run from "
                     "the folder that holds models/)\n",
                     missing, NUM_MODELS);
        status = EXIT_INPUT;
    } else {
        camera f1, f9, f2;
        fill_camera_presets(&f1, &f9, &f2, o->width, o->height);
        camera *cam = o->scene[1] == '1' ? &f1 : o->scene[1] == '2' ? &f2 : &f9;
        set_camera(cam);
        if (o->path == render_path::bucket) {
            frame_buffer fb{};
            fb.num_buckets = BUCKETS;
            create_frame_buffer(&fb);
            clear_frame_buffer(&fb);
            Model(fb.bitmap, &board);
            add_scene_models(&fb, models);
            render_buffer(&fb);
            blit(fb.bitmap, bmp, 0, 0, 0, 0, o->width, o->height);
            free_frame_buffer(&fb);
        } else {
            // The board first, then the models in load order: the depth
            // test decides what shows, so the order matters only for ties.
            polygon_model *all[NUM_MODELS + 1] = {&board};
            for (int i = 0; i < NUM_MODELS; i++)
                all[i + 1] = &models[i].model;
            clear_to_color(bmp, 0);
            int drawn = draw_depth(bmp, all, NUM_MODELS + 1);
            if (drawn < 0)
                status = EXIT_INPUT;
            else if (o->verbose)
                std::printf("depth path: %d polygons drawn\n", drawn);
        }
        if (o->verbose && status == 0)
            std::printf("scene from %s: the board and %d models\n", o->scene, NUM_MODELS);
    }
    free_scene_models(models);
    free_polygon_model(&board);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    render_options o;
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;

    fail_writes_past_the_size_limit();
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "zelk-render: cannot start Allegro: %s\n", allegro_error);
        return EXIT_INPUT;
    }
    picture_driver.w = o.width;
    picture_driver.h = o.height;
    gfx_driver = &picture_driver;
    zelk_init();

    BITMAP *bmp = create_bitmap_ex(8, o.width, o.height);
    PALETTE picture_pal;
    status = o.scene ? draw_scene_picture(&o, bmp, picture_pal)
                     : draw_model_picture(&o, bmp, picture_pal);
    if (status == 0 && o.caption)
        textout_ex(bmp, font, o.caption, 4, o.height - text_height(font) - 3, CAPTION_COLOUR, -1);
    std::string why;
    if (status == 0 && !write_png(o.out, bmp, picture_pal, &why)) {
        std::fprintf(stderr, "zelk-render: %s\n", why.c_str());
        status = EXIT_INPUT;
    }
    destroy_bitmap(bmp);
    zelk_exit();
    gfx_driver = nullptr;
    allegro_exit();
    return status;
}
END_OF_MAIN()
