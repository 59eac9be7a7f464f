// zelk-view: shows one model in a window through either of the engine's
// paths. The mouse orbits, the wheel and keys zoom, keys switch the path,
// culling and the sort mode and save a PNG screenshot; the text at the top
// shows the counts, the frame time and the polygon under the pointer.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "view_common.h"
#include "zelk_import.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 2;
constexpr int TEXT_COLOUR = 31;    // brightest grey of the models' palette
constexpr int POINTER_COLOUR = 31;
constexpr double ORBIT_STEP = 0.5;  // degrees per mickey while the left button is held
constexpr double ZOOM_STEP = 1.1;   // factor per wheel notch or key press

const char USAGE[] =
    "usage: zelk-view [options] MODEL\n"
    "Shows a model file in a window, framed whole: .mdl, .dat, or any file\n"
    "zelk-convert reads (OBJ, PLY, STL, 3DS, glTF, Collada, Blender, FBX, ...).\n"
    "\n"
    "options:\n"
    "  --size WxH          window size in pixels (default 640x480)\n"
    "  --path bucket|depth the path at start (default depth)\n"
    "  --shot FILE.png     where S saves the screenshot (default zelk-view-N.png,\n"
    "                      the first free N, in the working directory)\n"
    "  -v, --verbose       print every change of state and every saved file\n"
    "  --help              this text\n"
    "\n"
    "in the window:\n"
    "  left button + mouse orbit            wheel, + and -    zoom\n"
    "  arrow keys          orbit            R                 back to the first view\n"
    "  P                   bucket or depth path\n"
    "  B                   back-face culling on or off\n"
    "  O                   sort mode of the bucket path: 8 table, 4 middle, 2 nearest\n"
    "  S                   save a PNG screenshot\n"
    "  ESC, Q or the close button   quit\n"
    "\n"
    "exit status: 0 closed, 1 bad usage, 2 unreadable model or no window\n";

enum class view_path { bucket, depth };

std::atomic<int> close_pressed{0};

void close_button(void)
{
    close_pressed.store(1);
}

struct view_options {
    const char *model;   // model file
    int width, height;   // window size
    view_path path;      // path at start
    const char *shot;    // screenshot name, or null for the numbered default
    bool verbose;        // print state changes
};

struct view_state {
    polygon_model model;  // the model shown
    model_bounds bounds;  // its sphere, for the camera
    std::vector<fixed> positions;  // its vertices and placement as read
    int shift;            // the model is drawn divided by 2 to this power (see view_shift)
    model_bounds shown;   // the sphere of the model as drawn
    orbit_view orbit;     // where the camera stands
    double zoom_floor;    // smallest zoom the fixed range allows
    view_path path;       // the path drawn through
    BITMAP *frame;        // memory bitmap of the window's size
    depth_buffer db;      // depth store of the frame's size
    PALETTE pal;          // the models' palette
    double frame_ms;      // drawing time of the last frame
    int picked;           // polygon under the pointer, -1 none
    bool turned_away;     // culling on and no polygon of the last frame faced the camera
    std::string unseen;   // why the last frame showed nothing though polygons were drawn, or ""
    std::string message;  // last saved file or error, shown in the text
    bool verbose;         // print state changes
};

int usage_error(const char *text)
{
    std::fprintf(stderr, "zelk-view: %s\n(zelk-view --help lists the options)\n", text);
    return EXIT_USAGE;
}

int parse_options(int argc, char **argv, view_options *o)
{
    *o = view_options{nullptr, 640, 480, view_path::depth, nullptr, false};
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
            if (a != "--size" && a != "--path" && a != "--shot")
                return usage_error(("unknown option " + a).c_str());
            if (i + 1 >= argc)
                return usage_error((a + " needs a value").c_str());
            const char *v = argv[++i];
            if (a == "--size") {
                if (!parse_picture_size(v, 160, 120, 4096, &o->width, &o->height))
                    return usage_error("--size takes WIDTHxHEIGHT, 160x120 to 4096x4096");
            } else if (a == "--path") {
                if (std::strcmp(v, "bucket") == 0)
                    o->path = view_path::bucket;
                else if (std::strcmp(v, "depth") == 0)
                    o->path = view_path::depth;
                else
                    return usage_error("--path takes bucket or depth");
            } else if (a == "--shot") {
                if (!*v)
                    return usage_error("--shot takes a file name, not an empty one");
                o->shot = v;
            }
            continue;
        }
        if (o->model)
            return usage_error(("one file too many: " + a).c_str());
        if (a.empty())
            return usage_error("the model file's name is empty");
        o->model = argv[i];
    }
    if (!o->model)
        return usage_error("give a model file");
    if (o->shot && same_file(o->model, o->shot))
        return usage_error((std::string("--shot ") + o->shot + " is the model file; name another picture").c_str());
    return -1;
}

const char *path_name(view_path p)
{
    return p == view_path::depth ? "depth" : "bucket";
}

// The screenshot's name: the one asked for, or the first free
// zelk-view-N.png. A name held by a link whose target is missing is not
// free: the picture would be written through it to wherever it points.
std::string shot_name(const char *asked)
{
    if (asked)
        return asked;
    for (int n = 1;; n++) {
        std::string name = "zelk-view-" + std::to_string(n) + ".png";
        struct stat st;
        if (lstat(name.c_str(), &st) != 0)
            return name;
    }
}

void report(view_state *st, const std::string &text)
{
    if (st->verbose) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

// Draws the model through the chosen path into the frame and notes the
// polygon under the pointer: on the bucket path only Gouraud polygons
// report themselves (through the cursor record), on the depth path all do.
void draw_model_frame(view_state *st, int mx, int my)
{
    camera cam;
    std::string why;
    clear_to_color(st->frame, 0);
    // Resized for the path as zelk-render resizes it (see view_shift).
    if (!frame_model(&st->model, st->positions, &st->bounds, &st->orbit,
                     st->path == view_path::bucket, st->frame->w, st->frame->h, &st->shift,
                     &st->shown, &cam, &why)) {
        st->message = why;
        return;
    }
    set_camera(&cam);
    auto start = std::chrono::steady_clock::now();
    if (st->path == view_path::depth) {
        clear_depth_buffer(&st->db);
        st->db.pick_x = mx;
        st->db.pick_y = my;
        int result = draw_model_depth(st->frame, &st->db, &st->model, 0);
        st->picked = st->db.picked_polygon;
        if (result != DEPTH_OK)
            st->message = "the depth path refused the model (result " + std::to_string(result) +
                          ")";
    } else {
        cursor1.picked = 0;
        Model(st->frame, &st->model);
        st->picked = cursor1.picked - 1;
    }
    int facing = st->path == view_path::depth ? st->db.polygons_drawn
                                              : bucket_facing_polygons(&st->model);
    st->turned_away = facing == 0 && st->model.backface_cull;
    st->frame_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                       .count();
    // Drawn again with its black lifted, an empty frame tells black
    // polygons in front of coloured ones from thin faces (see zelk-render).
    bool black_in_front = false;
    if (facing > 0 && background_only(st->frame)) {
        std::vector<int> saved = lift_black_corners(&st->model);
        if (st->path == view_path::depth) {
            clear_depth_buffer(&st->db);
            draw_model_depth(st->frame, &st->db, &st->model, 0);
        } else {
            Model(st->frame, &st->model);
        }
        black_in_front = !background_only(st->frame);
        restore_corner_colours(&st->model, saved);
        clear_to_color(st->frame, 0);
    }
    st->unseen = facing > 0
                     ? empty_picture_cause(&st->model, st->frame, &cam, &st->shown, black_in_front)
                     : std::string();
}

// The text broken at spaces into lines no wider than width pixels: the
// window may be 160 pixels wide, and the longest line (why nothing shows)
// is wider than the default 640. A word wider than a line stands alone on
// its line and is cut at the window's edge.
std::vector<std::string> fit_lines(const std::string &text, int width)
{
    std::vector<std::string> lines;
    std::string rest = text;
    while (!rest.empty()) {
        size_t cut = rest.size();
        while (cut > 0 && text_length(font, rest.substr(0, cut).c_str()) > width) {
            size_t space = rest.rfind(' ', cut - 1);
            cut = space == std::string::npos ? 0 : space;
        }
        if (cut == 0)
            cut = std::min(rest.find(' ', 1), rest.size());
        std::string line = rest.substr(0, cut);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
        size_t next = rest.find_first_not_of(' ', cut);
        rest = next == std::string::npos ? "" : rest.substr(next);
    }
    return lines;
}

constexpr int TEXT_MARGIN = 4;       // pixels from the window's edges
constexpr int TEXT_LINE_STEP = 10;   // pixels from one line's top to the next

// Prints text from the top line y down, broken to the frame's width;
// returns the top of the line after it.
int print_lines(BITMAP *b, int y, const std::string &text)
{
    for (const std::string &line : fit_lines(text, b->w - 2 * TEXT_MARGIN)) {
        textout_ex(b, font, line.c_str(), TEXT_MARGIN, y, TEXT_COLOUR, -1);
        y += TEXT_LINE_STEP;
    }
    return y;
}

void draw_text(view_state *st)
{
    BITMAP *b = st->frame;
    char text[160];
    int y = TEXT_MARGIN;
    if (st->path == view_path::depth)
        std::snprintf(text, sizeof text, "%d polygons  %d vertices  %d drawn",
                      st->model.num_polygons, st->model.num_vertices, st->db.polygons_drawn);
    else
        std::snprintf(text, sizeof text, "%d polygons  %d vertices", st->model.num_polygons,
                      st->model.num_vertices);
    y = print_lines(b, y, text);
    std::snprintf(text, sizeof text, "path %s  cull %s  sort %d", path_name(st->path),
                  st->model.backface_cull ? "on" : "off", st->model.sort_mode);
    y = print_lines(b, y, text);
    std::snprintf(text, sizeof text, "frame %.2f ms", st->frame_ms);
    y = print_lines(b, y, text);
    if (st->picked >= 0)
        std::snprintf(text, sizeof text, "polygon %d under the pointer", st->picked);
    else
        std::snprintf(text, sizeof text, "no %spolygon under the pointer",
                      st->path == view_path::bucket ? "Gouraud " : "");
    y = print_lines(b, y, text);
    // An open sheet seen from its back shows nothing at all with culling on.
    if (st->turned_away)
        print_lines(b, y, "no polygon faces the camera: B shows the back faces");
    else if (!st->unseen.empty())
        print_lines(b, y, "nothing shows: " + st->unseen);
    // The last saved file or error, its last line at the bottom.
    if (!st->message.empty()) {
        int n = static_cast<int>(fit_lines(st->message, b->w - 2 * TEXT_MARGIN).size());
        print_lines(b, b->h - 12 - TEXT_LINE_STEP * (n - 1), st->message);
    }
}

// A small cross at the pointer: the window's own pointer is hidden.
void draw_pointer(BITMAP *b, int x, int y)
{
    hline(b, x - 5, y, x - 2, POINTER_COLOUR);
    hline(b, x + 2, y, x + 5, POINTER_COLOUR);
    vline(b, x, y - 5, y - 2, POINTER_COLOUR);
    vline(b, x, y + 2, y + 5, POINTER_COLOUR);
}

void save_screenshot(view_state *st, const char *asked)
{
    std::string name = shot_name(asked);
    std::string why;
    if (write_png(name.c_str(), st->frame, st->pal, &why)) {
        st->message = "saved " + name;
        report(st, "saved " + name);
    } else {
        st->message = why;
        std::fprintf(stderr, "zelk-view: %s\n", why.c_str());
    }
}

void zoom_by(view_state *st, double factor)
{
    st->orbit.zoom = std::clamp(st->orbit.zoom * factor, st->zoom_floor, 1000.0);
}

// One key from the keyboard buffer. Returns false when the viewer should
// end.
bool handle_key(view_state *st, int scancode, const view_options *o)
{
    switch (scancode) {
    case KEY_ESC:
    case KEY_Q:
        return false;
    case KEY_P:
        st->path = st->path == view_path::depth ? view_path::bucket : view_path::depth;
        report(st, std::string("path ") + path_name(st->path));
        break;
    case KEY_B:
        st->model.backface_cull = !st->model.backface_cull;
        report(st, std::string("cull ") + (st->model.backface_cull ? "on" : "off"));
        break;
    case KEY_O:
        st->model.sort_mode = st->model.sort_mode == 8 ? 4 : st->model.sort_mode == 4 ? 2 : 8;
        report(st, "sort " + std::to_string(st->model.sort_mode));
        break;
    case KEY_S:
        save_screenshot(st, o->shot);
        break;
    case KEY_R:
        st->orbit = DEFAULT_ORBIT;
        report(st, "view reset");
        break;
    case KEY_PLUS_PAD:
    case KEY_EQUALS:
        zoom_by(st, ZOOM_STEP);
        break;
    case KEY_MINUS_PAD:
    case KEY_MINUS:
        zoom_by(st, 1 / ZOOM_STEP);
        break;
    case KEY_LEFT:
        st->orbit.azimuth -= 5;
        break;
    case KEY_RIGHT:
        st->orbit.azimuth += 5;
        break;
    case KEY_UP:
        st->orbit.elevation = std::min(89.0, st->orbit.elevation + 5);
        break;
    case KEY_DOWN:
        st->orbit.elevation = std::max(-89.0, st->orbit.elevation - 5);
        break;
    default:
        break;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    view_options o;
    int status = parse_options(argc, argv, &o);
    if (status >= 0)
        return status;
    fail_writes_past_the_size_limit();

    // The model is read and framed before any window is asked for, so that
    // a bad file is reported as such on any machine: Allegro runs without
    // a system driver for the reading (the normals need it started), then
    // starts again with one.
    install_allegro(SYSTEM_NONE, &errno, atexit);
    view_state st{};
    st.verbose = o.verbose;
    st.path = o.path;
    st.orbit = DEFAULT_ORBIT;
    st.picked = -1;
    std::string why;
    if (load_any_model(&st.model, o.model, "zelk-view", &why) != LOAD_OK) {
        std::fprintf(stderr, "zelk-view: %s\n", why.c_str());
        return EXIT_INPUT;
    }
    st.bounds = measure_model(&st.model);
    st.shown = st.bounds;
    st.positions = model_positions(&st.model);
    st.zoom_floor = std::min(1.0, min_zoom(&st.bounds));
    camera probe;
    if (!frame_camera(&st.bounds, &st.orbit, o.width, o.height, &probe, &why)) {
        std::fprintf(stderr, "zelk-view: %s: %s\n", o.model, why.c_str());
        free_polygon_model(&st.model);
        return EXIT_INPUT;
    }
    allegro_exit();
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
        // Allegro gives no reason when it finds no display at all.
        const char *display = std::getenv("DISPLAY");
        if (allegro_error[0])
            std::fprintf(stderr, "zelk-view: cannot start Allegro: %s\n", allegro_error);
        else if (!display || !display[0])
            std::fprintf(stderr, "zelk-view: cannot start Allegro: no display to open a window "
                                 "on (DISPLAY is not set)\n");
        else
            std::fprintf(stderr, "zelk-view: cannot start Allegro: no display to open a window "
                                 "on (DISPLAY is %s, which cannot be opened)\n",
                         display);
        free_polygon_model(&st.model);
        return EXIT_INPUT;
    }

    install_keyboard();
    // Allegro's CTRL+ALT+END (or DEL) would end the viewer by a signal.
    three_finger_flag = FALSE;
    install_timer();
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, o.width, o.height, 0, 0) != 0) {
        std::fprintf(stderr, "zelk-view: cannot open a %dx%d window: %s\n", o.width, o.height,
                     allegro_error);
        free_polygon_model(&st.model);
        return EXIT_INPUT;
    }
    install_mouse();
    set_window_title("zelk-view");
    set_close_button_callback(close_button);
    make_models_palette(st.pal);
    set_palette(st.pal);
    zelk_init();
    st.frame = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    if (create_depth_buffer(&st.db, SCREEN_W, SCREEN_H) != DEPTH_OK) {
        std::fprintf(stderr, "zelk-view: the depth path cannot take a %dx%d window\n", SCREEN_W,
                     SCREEN_H);
        st.path = view_path::bucket;
    }
    report(&st, std::string("path ") + path_name(st.path));

    int last_wheel = mouse_z;
    bool running = true;
    while (running && !close_pressed.load()) {
        while (keypressed())
            running = handle_key(&st, readkey() >> 8, &o) && running;
        int dx, dy;
        get_mouse_mickeys(&dx, &dy);
        if (mouse_b & 1) {
            st.orbit.azimuth -= dx * ORBIT_STEP;
            st.orbit.elevation = std::clamp(st.orbit.elevation + dy * ORBIT_STEP, -89.0, 89.0);
        }
        if (mouse_z != last_wheel) {
            zoom_by(&st, std::pow(ZOOM_STEP, mouse_z - last_wheel));
            last_wheel = mouse_z;
        }
        int mx = mouse_x, my = mouse_y;
        draw_model_frame(&st, mx, my);
        draw_text(&st);
        draw_pointer(st.frame, mx, my);
        blit(st.frame, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        rest(5);
    }

    free_depth_buffer(&st.db);
    destroy_bitmap(st.frame);
    free_polygon_model(&st.model);
    zelk_exit();
    allegro_exit();
    return 0;
}
END_OF_MAIN()
