// Whole-frame speed: the demo's frame composed headless as the frame loop
// composes it (cursor, board, nine models filed, heads-up text, buckets
// drawn, clear; no blit) at three screen sizes from five cameras. Prints per
// case the processor time per frame, a memset of the frame in the same run
// and their ratio, the time of each step, the heap allocations per frame,
// and the same frame composed with Allegro's own 3D routines with the ratio.
// With --callgrind it runs every case under callgrind and prints the
// instructions per frame, split by step.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../tests/frame_cases.h"
#include "demo_scene.h"

// ---------------------------------------------------------------------------
// Heap allocations: malloc and its kin are taken over in this program only
// and counted, so that allocations inside Allegro are counted too. Not under
// the sanitizers, which take them over themselves.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool COUNTING_ALLOCATIONS = false;
static long allocations = 0;
#else
constexpr bool COUNTING_ALLOCATIONS = true;
static long allocations = 0;
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n)
{
    allocations++;
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size)
{
    allocations++;
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n)
{
    allocations++;
    return __libc_realloc(p, n);
}

void free(void *p)
{
    __libc_free(p);
}
}
#endif

namespace {

// ---------------------------------------------------------------------------
// Clocks.

double process_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One whole frame of the engine, then the clear.
void engine_frame(demo_state *st)
{
    compose_frame_steps_to_render(st);
    clear_frame_buffer(&st->frame);
}

// Keeps the compiler from dropping a memset whose bytes are never read.
void touch(void *p)
{
    asm volatile("" : : "r"(p) : "memory");
}

// The floor: one memset of the frame's bytes (a memory bitmap is one block).
void memset_frame(BITMAP *bmp, int value)
{
    std::memset(bmp->line[0], value, static_cast<size_t>(bmp->w) * bmp->h);
    touch(bmp->line[0]);
}

// ---------------------------------------------------------------------------
// The same frame composed with Allegro's own routines: every model brought
// into camera space with Allegro's matrices, each polygon cut to the view
// volume by clip3d, projected by persp_project, culled by polygon_z_normal
// and, after a sort by depth, drawn by polygon3d (GCOL for Gouraud
// polygons, FLAT for flat ones). The board is drawn first in table order, as
// the engine's Model draws it; the heads-up text and the clear are shared.

// Set by --allegro-picture: the next Allegro-composed frame is saved there.
const char *allegro_picture = nullptr;

constexpr int CLIP_ROOM = 8 * MAX_CORNERS;  // clip3d's room for 5 planes: n * 1.5^5

struct allegro_item {
    fixed depth;  // sum of the corners' cz: the farthest drawn first
    int first;    // first entry in the pointer pool
    int n;        // corners
    int type;     // POLYTYPE_FLAT or POLYTYPE_GCOL
};

struct allegro_scene {
    std::vector<V3D> pool;         // projected corners of this frame's polygons
    std::vector<V3D *> ptrs;       // pool entries, in polygon order
    std::vector<allegro_item> items;
    std::vector<fixed> cx, cy, cz; // camera-space vertices of one model
    int used;                      // pool entries taken this frame
};

// Storage for the largest frame, reserved once so that frames allocate nothing.
void allegro_scene_up(allegro_scene *as, const demo_state *st)
{
    size_t corners = 0, vertices = static_cast<size_t>(board.num_vertices);
    for (int i = 0; i < board.num_polygons; i++)
        corners += CLIP_ROOM;
    for (const demo_model &m : st->models) {
        if (!m.loaded)
            continue;
        corners += static_cast<size_t>(m.model.num_polygons) * CLIP_ROOM;
        vertices = std::max(vertices, static_cast<size_t>(m.model.num_vertices));
    }
    as->pool.resize(corners);
    as->ptrs.resize(corners);
    for (size_t i = 0; i < corners; i++)
        as->ptrs[i] = &as->pool[i];
    as->items.reserve(corners / CLIP_ROOM);
    as->cx.resize(vertices);
    as->cy.resize(vertices);
    as->cz.resize(vertices);
}

// Cuts, projects and culls every polygon of a model; the kept ones are
// appended to the items.
void allegro_model(allegro_scene *as, const polygon_model *model)
{
    MATRIX m = main_camera, step, product, rotation;
    get_translation_matrix(&step, model->xpos, model->ypos, model->zpos);
    matrix_mul(&step, &m, &product);
    m = product;
    get_rotation_matrix(&rotation, model->xrot, model->yrot, model->zrot);
    matrix_mul(&rotation, &m, &product);
    m = product;
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        apply_matrix(&m, v->x, v->y, v->z, &as->cx[i], &as->cy[i], &as->cz[i]);
    }

    V3D in[MAX_CORNERS], tmp[CLIP_ROOM];
    V3D *in_ptrs[MAX_CORNERS], *tmp_ptrs[CLIP_ROOM];
    int out_flags[CLIP_ROOM];
    for (int k = 0; k < CLIP_ROOM; k++)
        tmp_ptrs[k] = &tmp[k];
    for (int p = model->num_polygons - 1; p >= 0; p--) {
        const struct polygon *poly = &model->polygons[p];
        int n = poly->num_corners;
        if (n < 3 || n > MAX_CORNERS || poly->shading < 0 || poly->shading > 3)
            continue;
        int type = poly->shading <= 1 ? POLYTYPE_FLAT : POLYTYPE_GCOL;
        for (int k = 0; k < n; k++) {
            int v = static_cast<int>(poly->vertex_ptrs[k] - model->vertices);
            int c = type == POLYTYPE_FLAT ? poly->corners[0].colour : poly->corners[k].colour >> 16;
            in[k] = V3D{as->cx[v], as->cy[v], as->cz[v], 0, 0, c};
            in_ptrs[k] = &in[k];
        }
        // Only a polygon that reaches the near plane goes through clip3d;
        // polygon3d cuts the rest to the bitmap itself.
        V3D **out = &as->ptrs[as->used];
        bool near = false;
        for (int k = 0; k < n; k++)
            near = near || in[k].z <= NEAR_Z;
        int count = n;
        if (near)
            count = clip3d(type, NEAR_Z, 0, n, const_cast<const V3D **>(in_ptrs), out, tmp_ptrs,
                           out_flags);
        else
            for (int k = 0; k < n; k++)
                *out[k] = in[k];
        if (count < 3)
            continue;
        fixed depth = 0;
        for (int k = 0; k < count; k++) {
            depth += out[k]->z >> 4;
            persp_project(out[k]->x, out[k]->y, out[k]->z, &out[k]->x, &out[k]->y);
        }
        if (model->backface_cull && polygon_z_normal(out[0], out[1], out[2]) > 0)
            continue;
        as->items.push_back(allegro_item{depth, as->used, count, type});
        as->used += count;
    }
}

void allegro_draw_items(BITMAP *bmp, allegro_scene *as, size_t from)
{
    for (size_t i = from; i < as->items.size(); i++) {
        const allegro_item &it = as->items[i];
        polygon3d(bmp, it.type, nullptr, it.n, &as->ptrs[it.first]);
    }
}

void allegro_frame(demo_state *st, allegro_scene *as)
{
    BITMAP *bmp = st->frame.bitmap;
    as->used = 0;
    as->items.clear();
    draw_cursor(&cursor1, st->cursor_colour);
    allegro_model(as, &board);
    allegro_draw_items(bmp, as, 0);
    size_t first_model = as->items.size();
    for (const demo_model &m : st->models) {
        if (m.loaded)
            allegro_model(as, &m.model);
    }
    draw_hud(bmp, st->current_camera, &cursor1, st->rate.fps);
    cursor_colour_step(&st->cursor_colour, &st->cursor_step);
    std::sort(as->items.begin() + static_cast<long>(first_model), as->items.end(),
              [](const allegro_item &a, const allegro_item &b) { return a.depth > b.depth; });
    allegro_draw_items(bmp, as, first_model);
    if (allegro_picture) {
        save_pcx(allegro_picture, bmp, pal);
        allegro_picture = nullptr;
    }
    clear_bitmap(bmp);
}

// ---------------------------------------------------------------------------
// Measurement.

struct case_result {
    double frame_us, memset_us, allegro_us;  // best round's processor time per frame
    double step_us[6];                       // board, filing, text, bucket walk and fills, clear
    double allocations;                      // per frame, steady state
};

const char *const STEP_NAMES[6] = {"cursor", "board", "filing", "text", "walk+fills", "clear"};

// Wall time of each step, the least over frames frames: the frames are all
// alike, and the least is the one no other process on the machine cut into.
void time_steps(demo_state *st, int frames, double *step_us)
{
    double least[6] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
    for (int f = 0; f < frames; f++) {
        double t0 = wall_seconds();
        draw_cursor(&cursor1, st->cursor_colour);
        double t1 = wall_seconds();
        Model(st->frame.bitmap, &board);
        double t2 = wall_seconds();
        add_scene_models(&st->frame, st->models);
        double t3 = wall_seconds();
        draw_hud(st->frame.bitmap, st->current_camera, &cursor1, st->rate.fps);
        cursor_colour_step(&st->cursor_colour, &st->cursor_step);
        double t4 = wall_seconds();
        render_buffer(&st->frame);
        double t5 = wall_seconds();
        clear_frame_buffer(&st->frame);
        double t6 = wall_seconds();
        const double t[7] = {t0, t1, t2, t3, t4, t5, t6};
        for (int i = 0; i < 6; i++)
            least[i] = std::min(least[i], t[i + 1] - t[i]);
    }
    for (int i = 0; i < 6; i++)
        step_us[i] = least[i] * 1e6;
}

case_result measure_case(frame_world *fw, allegro_scene *as, int cam, int frames, int rounds)
{
    case_result r;
    frame_choose_camera(fw, cam);
    for (int f = 0; f < 3; f++)
        engine_frame(fw->st);
    // A refused bitmap would time an empty frame.
    int drawn = Model(fw->st->frame.bitmap, &board);
    clear_frame_buffer(&fw->st->frame);
    if (drawn != ZELK_OK) {
        std::fprintf(stderr, "zelk-frame-bench: the engine refused the frame: %s\n",
                     zelk_result_text(drawn));
        std::exit(2);
    }

    long before = allocations;
    for (int f = 0; f < frames; f++)
        engine_frame(fw->st);
    r.allocations = static_cast<double>(allocations - before) / frames;

    r.frame_us = r.memset_us = r.allegro_us = 1e30;
    for (int round = 0; round < rounds; round++) {
        double t = process_seconds();
        for (int f = 0; f < frames; f++)
            engine_frame(fw->st);
        r.frame_us = std::min(r.frame_us, (process_seconds() - t) * 1e6 / frames);

        t = process_seconds();
        for (int f = 0; f < frames; f++)
            memset_frame(fw->st->frame.bitmap, f & 1);
        r.memset_us = std::min(r.memset_us, (process_seconds() - t) * 1e6 / frames);

        t = process_seconds();
        for (int f = 0; f < frames; f++)
            allegro_frame(fw->st, as);
        r.allegro_us = std::min(r.allegro_us, (process_seconds() - t) * 1e6 / frames);
    }
    clear_frame_buffer(&fw->st->frame);
    time_steps(fw->st, frames, r.step_us);
    return r;
}

// ---------------------------------------------------------------------------
// Instructions per frame under callgrind: the program runs itself for one
// case with collection only inside measured_frames.

extern "C" __attribute__((noinline)) void measured_frames(demo_state *st, int frames)
{
    for (int f = 0; f < frames; f++)
        engine_frame(st);
    touch(st);
}

int run_one_case_for_callgrind(int size, int cam, int frames)
{
    frame_world fw;
    frame_world_up(&fw, FRAME_SIZES[size][0], FRAME_SIZES[size][1]);
    require_whole_demo_scene(fw.st, "zelk-frame-bench");
    frame_choose_camera(&fw, cam);
    for (int f = 0; f < 3; f++)
        engine_frame(fw.st);
    measured_frames(fw.st, frames);
    frame_world_down(&fw);
    return 0;
}

// Inclusive instructions of the functions named in a callgrind_annotate
// listing, and the total.
struct ir_split {
    double total;
    double part[7];  // Model, add_scene_models, draw_hud, render_buffer, fills, clear, near cut and projection
};

const char *const IR_PARTS[7][3] = {
    {"Model(", nullptr, nullptr},
    {"add_scene_models(", nullptr, nullptr},
    {"draw_hud(", nullptr, nullptr},
    {"render_buffer(", nullptr, nullptr},
    {"fill_flat_outline<", "fill_gouraud_outline<", nullptr},
    {"clear_frame_buffer(", nullptr, nullptr},
    {"cut_and_project(", nullptr, nullptr},
};

double parse_count(const char *line)
{
    std::string digits;
    for (const char *p = line; *p == ' ' || (*p >= '0' && *p <= '9') || *p == ','; p++) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    return digits.empty() ? 0 : std::atof(digits.c_str());
}

bool callgrind_case(const char *self, int size, int cam, int frames, ir_split *out)
{
    char out_file[] = "/tmp/zelk-frame-callgrind-XXXXXX";
    int fd = mkstemp(out_file);
    if (fd < 0) {
        std::fprintf(stderr, "zelk-frame-bench: cannot make a temporary file: %s\n",
                     std::strerror(errno));
        return false;
    }
    close(fd);
    std::string cmd = std::string("valgrind --tool=callgrind --collect-atstart=no "
                                  "--toggle-collect=measured_frames --callgrind-out-file=") +
                      out_file + " '" + self + "' --one-case " + std::to_string(size) + " " +
                      std::to_string(cam) + " " + std::to_string(frames) + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "zelk-frame-bench: valgrind failed (%s); is valgrind installed?\n",
                     cmd.c_str());
        std::remove(out_file);
        return false;
    }
    std::string annotate = std::string("callgrind_annotate --inclusive=yes --threshold=100 ") +
                           out_file + " 2>/dev/null";
    FILE *p = popen(annotate.c_str(), "r");
    *out = ir_split{};
    char line[4096];
    while (p && std::fgets(line, sizeof line, p)) {
        if (std::strstr(line, "PROGRAM TOTALS"))
            out->total = parse_count(line) / frames;
        for (int i = 0; i < 7; i++) {
            for (int k = 0; k < 3 && IR_PARTS[i][k]; k++) {
                // Only the function's own line, "count (pct)  file:name(args)".
                const char *at = std::strstr(line, IR_PARTS[i][k]);
                if (at && at > line && (at[-1] == ':' || at[-1] == ' '))
                    out->part[i] += parse_count(line) / frames;
            }
        }
    }
    if (p)
        pclose(p);
    std::remove(out_file);
    return out->total > 0;
}

int usage(int code)
{
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: zelk-frame-bench [--frames N] [--rounds N] [--callgrind]\n"
                 "  Composes the demo's frame at 320x200, 640x480 and 1024x768 from the\n"
                 "  F1, F2 and F9 cameras and two cameras steered into the row of models.\n"
                 "  --frames N   frames per measurement (default 40)\n"
                 "  --rounds N   rounds; the best is kept (default 5)\n"
                 "  --callgrind  instructions per frame under valgrind's callgrind instead\n"
                 "  --allegro-picture FILE.pcx  saves the first frame composed by Allegro\n"
                 "  --one-case SIZE CAMERA FRAMES  composes one case (size 0-2, camera 0-4)\n"
                 "               FRAMES times and reports nothing: what --callgrind counts,\n"
                 "               and what a profiler is run on\n"
                 "Run from the repository root (it reads models/ and bitmaps/).\n");
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 40, rounds = 5;
    bool callgrind = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help")
            return usage(0);
        if (a == "--one-case" && i + 3 < argc) {
            int size, cam, n;
            if (!read_int(argv[i + 1], 0, NUM_FRAME_SIZES - 1, &size) ||
                !read_int(argv[i + 2], 0, NUM_FRAME_CAMERAS - 1, &cam) ||
                !read_int(argv[i + 3], 1, 100000000, &n)) {
                std::fprintf(stderr,
                             "zelk-frame-bench: --one-case wants a size 0-%d, a camera 0-%d and a "
                             "count of frames from 1 up\n",
                             NUM_FRAME_SIZES - 1, NUM_FRAME_CAMERAS - 1);
                return 1;
            }
            return run_one_case_for_callgrind(size, cam, n);
        }
        if (a == "--frames" && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--allegro-picture" && i + 1 < argc)
            allegro_picture = argv[++i];
        else if (a == "--callgrind")
            callgrind = true;
        else
            return usage(1);
    }

    if (callgrind) {
        int ir_frames = std::min(frames, 10);
        std::printf("Instructions per frame (callgrind, %d frames per case, inclusive)\n",
                    ir_frames);
        std::printf("%-10s %-7s %12s %10s %10s %10s %10s %10s %10s %10s\n", "size", "camera",
                    "total", "board", "filing", "text", "render", "all_fills", "clear", "near_clip");
        for (int s = 0; s < NUM_FRAME_SIZES; s++) {
            for (int c = 0; c < NUM_FRAME_CAMERAS; c++) {
                ir_split ir;
                if (!callgrind_case(argv[0], s, c, ir_frames, &ir))
                    return 2;
                char size[32];
                std::snprintf(size, sizeof size, "%dx%d", FRAME_SIZES[s][0], FRAME_SIZES[s][1]);
                std::printf("%-10s %-7s %12.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f\n",
                            size, FRAME_CAMERA_NAMES[c], ir.total, ir.part[0], ir.part[1],
                            ir.part[2], ir.part[3], ir.part[4], ir.part[5], ir.part[6]);
                std::fflush(stdout);
            }
        }
        return 0;
    }

    std::printf("Processor time per frame, best of %d rounds of %d frames; steps: least wall time\n",
                rounds, frames);
    std::printf("%-10s %-7s %9s %9s %8s %11s %8s %7s", "size", "camera", "frame_us", "memset_us",
                "x_memset", "allegro_us", "x_faster", "allocs");
    for (const char *name : STEP_NAMES)
        std::printf(" %10s", name);
    std::printf("\n");
    for (int s = 0; s < NUM_FRAME_SIZES; s++) {
        frame_world fw;
        frame_world_up(&fw, FRAME_SIZES[s][0], FRAME_SIZES[s][1]);
        require_whole_demo_scene(fw.st, "zelk-frame-bench");
        allegro_scene as{};
        allegro_scene_up(&as, fw.st);
        // clip3d reads the screen's colour depth for GCOL corners, and
        // matches the colours of the corners it makes in the palette. A
        // stand-in of its own: the engine refuses to draw into the screen.
        BITMAP *stand_in = create_bitmap_ex(8, 1, 1);
        screen = stand_in;
        select_palette(pal);
        for (int c = 0; c < NUM_FRAME_CAMERAS; c++) {
            case_result r = measure_case(&fw, &as, c, frames, rounds);
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", fw.w, fw.h);
            char allocs[32];
            if (COUNTING_ALLOCATIONS)
                std::snprintf(allocs, sizeof allocs, "%.1f", r.allocations);
            else
                std::snprintf(allocs, sizeof allocs, "n/a");
            std::printf("%-10s %-7s %9.1f %9.1f %8.1f %11.1f %8.2f %7s", size,
                        FRAME_CAMERA_NAMES[c], r.frame_us, r.memset_us, r.frame_us / r.memset_us,
                        r.allegro_us, r.allegro_us / r.frame_us, allocs);
            for (double us : r.step_us)
                std::printf(" %10.1f", us);
            std::printf("\n");
            std::fflush(stdout);
        }
        unselect_palette();
        screen = nullptr;
        destroy_bitmap(stand_in);
        frame_world_down(&fw);
    }
    return 0;
}
END_OF_MAIN()
