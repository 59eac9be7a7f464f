// Depth-buffered path speed, each figure against its peer in the same run:
//  1. dense meshes (a sphere and a torus knot, 1,000 to 100,000 triangles,
//     Gouraud) through draw_model_depth against Allegro's triangle3d with
//     POLYTYPE_GCOL | POLYTYPE_ZBUF drawing the same front faces, already
//     projected, into the same 8-bit 640x480 bitmap: triangles per second,
//     the ratio, and nanoseconds per triangle as the count grows;
//  2. real models of Debian's assimp-testmodels (1,312 to 110,336
//     triangles), framed as zelk-render frames them, against the same fill
//     in the same way;
//  3. the demo's scene (board and nine models, F1 camera, 640x480) drawn
//     through the depth path against the bucket path (Model for the board,
//     the depth-sorted scene for the models).
// Run from the repository root (the demo's models are read from models/);
// --meshes, --models or --demo runs one table alone; --depth-frame times
// the demo's depth frame alone (--depth-calls each of its calls), --raster
// the dense meshes' raster against Allegro alone (--raster-knots the torus
// knots' alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

#include <algorithm>
#include <string>

#include "../tests/dense_mesh.h"
#include "demo.h"
#include "demo_scene.h"
#include "depth_path.h"
#include "geometry.h"
#include "view_common.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

GFX_DRIVER fake_driver;

// Processor seconds this thread has used: on a shared machine, time spent
// waiting for a processor is not counted against either peer.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds per call of draw() over one round of at least least seconds.
template <typename F>
double round_seconds(F draw, double least = 0.05)
{
    int calls = 0;
    double start = thread_seconds();
    double elapsed = 0;
    do {
        draw();
        benchmark::ClobberMemory();
        calls++;
        elapsed = thread_seconds() - start;
    } while (elapsed < least);
    return elapsed / calls;
}

// Rounds of the peers, interleaved so that a burst of load on the machine
// falls on both: each peer's best of ROUNDS.
constexpr int ROUNDS = 7;

// One corner as an Allegro vertex: the 16.16 screen position as the depth
// path projects it, the camera depth and the palette index.
V3D allegro_vertex(const vertex *v, int colour)
{
    int64_t px, py;
    project_subpixel(v->cx, v->cy, v->cz, itofix(W / 2), itofix(H / 2), itofix(W / 2),
                     itofix(H / 2), &px, &py);
    V3D t{};
    t.x = static_cast<fixed>(px);
    t.y = static_cast<fixed>(py);
    t.z = v->cz;
    t.c = colour;
    return t;
}

// The front faces of a transformed mesh as Allegro vertices: 16.16 screen
// position as the depth path projects it, camera depth, palette index.
std::vector<V3D> allegro_triangles(polygon_model *m)
{
    std::vector<V3D> out;
    for (int i = 0; i < m->num_polygons; i++) {
        struct polygon *p = &m->polygons[i];
        vertex *a = p->vertex_ptrs[0], *b = p->vertex_ptrs[1], *c = p->vertex_ptrs[2];
        if (facing_product(a, b, c, 0) <= 0)
            continue;
        for (int k = 0; k < 3; k++)
            out.push_back(allegro_vertex(p->vertex_ptrs[k], p->corners[k].colour >> 16));
    }
    return out;
}

// raster_only: the raster against Allegro alone, the draw_model_depth
// columns left out (half the run's time, for deciding between two forms
// of the raster). knots_only: the torus knots alone. only: the mesh of
// that many asked triangles alone (1000, 3000, 10000, 30000 or 100000), 0
// for all of them.
void mesh_table(BITMAP *bmp, depth_buffer *db, ZBUFFER *zb, bool raster_only, bool knots_only,
                int only)
{
    std::printf("Dense meshes, Gouraud, 640x480, 8-bit memory bitmap\n");
    if (!raster_only)
        std::printf("%-10s %7s %6s | %11s %7s | %14s %7s | %6s | %13s | %10s %6s\n", "mesh",
                    "tris", "front", "zelk Mtri/s", "ns/tri", "allegro Mtri/s", "ns/tri", "ratio",
                    "+transform ns", "raster ns", "ratio");
    const int counts[] = {1000, 3000, 10000, 30000, 100000};
    for (mesh_kind kind : {mesh_kind::sphere, mesh_kind::torus_knot}) {
        if (knots_only && kind != mesh_kind::torus_knot)
            continue;
        for (int count : counts) {
            if (only && count != only)
                continue;
            polygon_model m;
            build_dense_mesh(&m, kind, count, 2.0, true);
            m.zpos = itofix(6);
            m.xrot = itofix(30);
            m.yrot = itofix(20);
            Process_model(&m);
            std::vector<V3D> tris = allegro_triangles(&m);
            int front = static_cast<int>(tris.size() / 3);
            // The same front triangles as the depth raster takes them.
            std::vector<depth_corner> corners;
            for (const V3D &v : tris)
                corners.push_back(depth_corner{v.x >> (16 - SUBPIXEL_BITS), v.y >> (16 - SUBPIXEL_BITS),
                                               nearness_of(v.z), itofix(v.c)});
            depth_target target{bmp->line, db->depth, W, H, -1, -1, db->touched, DEPTH_WIDEST};
            auto raster_frame = [&] {
                clear_depth_buffer(db);
                for (size_t t = 0; t + 2 < corners.size(); t += 3)
                    depth_triangle_gouraud(&target, &corners[t], &corners[t + 1], &corners[t + 2]);
            };
            // The camera-space positions are kept (transform_mode 2): the
            // depth path projects, culls and draws, as Allegro draws; with
            // transform_mode 4 it transforms as well.
            auto zelk_frame = [&] {
                m.transform_mode = 2;
                clear_depth_buffer(db);
                draw_model_depth(bmp, db, &m, 0);
            };
            auto whole_frame = [&] {
                m.transform_mode = 4;
                clear_depth_buffer(db);
                draw_model_depth(bmp, db, &m, 0);
            };
            auto allegro_frame = [&] {
                set_zbuffer(zb);
                clear_zbuffer(zb, 0);
                for (size_t t = 0; t + 2 < tris.size(); t += 3)
                    triangle3d(bmp, POLYTYPE_GCOL | POLYTYPE_ZBUF, nullptr, &tris[t], &tris[t + 1],
                               &tris[t + 2]);
            };
            double raster = 1e30, zelk = 1e30, whole = 1e30, allegro = 1e30;
            for (int round = 0; round < ROUNDS; round++) {
                raster = std::min(raster, round_seconds(raster_frame));
                allegro = std::min(allegro, round_seconds(allegro_frame));
                if (raster_only)
                    continue;
                zelk = std::min(zelk, round_seconds(zelk_frame));
                whole = std::min(whole, round_seconds(whole_frame));
            }
            m.transform_mode = 4;
            // Triangles per second counted over the whole model for the
            // depth path (it also transforms and culls the back half) and
            // over the front faces it is given for Allegro.
            if (raster_only) {
                std::printf("%-10s %7d %6d | raster %7.1f ns | allegro %7.1f ns | ratio %5.2f\n",
                            kind == mesh_kind::sphere ? "sphere" : "torus_knot", m.num_polygons,
                            front, raster * 1e9 / front, allegro * 1e9 / front, allegro / raster);
                free_polygon_model(&m);
                continue;
            }
            double zr = m.num_polygons / zelk / 1e6, ar = front / allegro / 1e6;
            std::printf("%-10s %7d %6d | %11.2f %7.1f | %14.2f %7.1f | %6.2f | %13.1f | %10.1f %6.2f\n",
                        kind == mesh_kind::sphere ? "sphere" : "torus_knot", m.num_polygons, front,
                        zr, zelk * 1e9 / m.num_polygons, ar, allegro * 1e9 / front, allegro / zelk,
                        whole * 1e9 / m.num_polygons, raster * 1e9 / front, allegro / raster);
            free_polygon_model(&m);
        }
    }
    if (raster_only) {
        std::printf("ns per front triangle; ratio: Allegro's time over the raster's.\n\n");
        return;
    }
    std::printf("ratio: Allegro's time for the front faces, projected beforehand, over the\n"
                "depth path's time for the whole model from camera space (project, cull and\n"
                "draw every triangle); both clear their depth store each frame. Mtri/s and\n"
                "ns/tri count all triangles for the depth path, the front ones for Allegro.\n"
                "+transform: the depth path's ns/tri with Process_model in every frame.\n\n");
}

// The demo's scene through the depth path: the board and every model that
// loaded, each with its own id, into a cleared bitmap and depth store.
void draw_demo_depth_frame(BITMAP *bmp, depth_buffer *db, demo_state *st)
{
    clear_bitmap(bmp);
    clear_depth_buffer(db);
    draw_model_depth(bmp, db, &board, 0);
    for (int i = 0; i < NUM_MODELS; i++) {
        if (st->models[i].loaded)
            draw_model_depth(bmp, db, &st->models[i].model, i + 1);
    }
}

void demo_table(BITMAP *bmp, depth_buffer *db)
{
    demo_state *st = new demo_state{};
    std::srand(1);
    demo_start(st, 0);
    require_whole_demo_scene(st, "zelk-depth-bench");
    BITMAP *frame = st->frame.bitmap;
    auto bucket_frame = [&] {
        clear_frame_buffer(&st->frame);
        Model(frame, &board);
        add_scene_models(&st->frame, st->models);
        render_buffer(&st->frame);
    };
    int loaded = 0;
    for (const demo_model &m : st->models)
        loaded += m.loaded != 0;
    auto depth_frame = [&] {
        draw_demo_depth_frame(bmp, db, st);
    };
    double bucket = 1e30, depth = 1e30;
    for (int round = 0; round < 4 * ROUNDS; round++) {
        bucket = std::min(bucket, round_seconds(bucket_frame));
        depth = std::min(depth, round_seconds(depth_frame));
    }
    std::printf("Demo scene, board and %d models, F1 camera, 640x480\n", loaded);
    std::printf("%-12s %10s %10s\n", "path", "ms/frame", "frames/s");
    std::printf("%-12s %10.3f %10.1f\n", "bucket", bucket * 1e3, 1 / bucket);
    std::printf("%-12s %10.3f %10.1f\n", "depth", depth * 1e3, 1 / depth);
    std::printf("ratio bucket/depth: %.2f (above 1: the depth path is cheaper)\n", bucket / depth);
    demo_release(st);
    delete st;
}

// The demo's depth frame alone, for deciding between two forms of the
// raster: best of many short rounds, whose spread is a few per cent where
// whole runs of the tables vary by a fifth on a busy machine.
void depth_frame_only(BITMAP *bmp, depth_buffer *db)
{
    demo_state *st = new demo_state{};
    std::srand(1);
    demo_start(st, 0);
    require_whole_demo_scene(st, "zelk-depth-bench");
    auto depth_frame = [&] {
        draw_demo_depth_frame(bmp, db, st);
    };
    double depth = 1e30;
    for (int round = 0; round < 40; round++)
        depth = std::min(depth, round_seconds(depth_frame, 0.02));
    std::printf("demo depth frame alone: %.1f us (best of 40 rounds of 0.02 s)\n", depth * 1e6);
    demo_release(st);
    delete st;
}

// The demo's depth frame call by call: the two clears, the board and each
// model, each the best of FRAME_CALLS frames by the steady clock. A call
// lasts microseconds, so that the best of many finds moments the machine
// gave this thread alone; the sum is a frame with no wait in it, a little
// below --depth-frame's figure. For finding which model a change of the
// raster moves, where the whole frame's noise hides a few microseconds.
constexpr int FRAME_CALLS = 4000;

void depth_frame_calls(BITMAP *bmp, depth_buffer *db)
{
    demo_state *st = new demo_state{};
    std::srand(1);
    demo_start(st, 0);
    require_whole_demo_scene(st, "zelk-depth-bench");
    using clock = std::chrono::steady_clock;
    // Slot 0 the clears, 1 the board, 2 + i model i.
    constexpr int SLOTS = 2 + NUM_MODELS;
    double best[SLOTS];
    int drawn[SLOTS] = {};
    std::fill(best, best + SLOTS, 1e30);
    auto took = [](clock::time_point from, clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    for (int frame = 0; frame < FRAME_CALLS; frame++) {
        clock::time_point start = clock::now();
        clear_bitmap(bmp);
        clear_depth_buffer(db);
        clock::time_point end = clock::now();
        best[0] = std::min(best[0], took(start, end));
        for (int slot = 1; slot < SLOTS; slot++) {
            polygon_model *m = slot == 1 ? &board : &st->models[slot - 2].model;
            if (slot > 1 && !st->models[slot - 2].loaded)
                continue;
            int before = db->polygons_drawn;
            start = clock::now();
            draw_model_depth(bmp, db, m, slot - 1);
            end = clock::now();
            best[slot] = std::min(best[slot], took(start, end));
            drawn[slot] = db->polygons_drawn - before;
        }
    }
    std::printf("Demo depth frame by call, best of %d frames each\n", FRAME_CALLS);
    std::printf("%-10s %9s %8s\n", "call", "polygons", "us");
    double sum = 0;
    for (int slot = 0; slot < SLOTS; slot++) {
        char name[16];
        if (slot == 0)
            std::snprintf(name, sizeof name, "clears");
        else if (slot == 1)
            std::snprintf(name, sizeof name, "board");
        else
            std::snprintf(name, sizeof name, "model %d", slot - 2);
        if (best[slot] > 1e29)
            continue;
        std::printf("%-10s %9d %8.1f\n", name, drawn[slot], best[slot] * 1e6);
        sum += best[slot];
    }
    std::printf("%-10s %9s %8.1f\n", "sum", "", sum * 1e6);
    std::printf("polygons: drawn by the call (kept by the face test and the near cut).\n");
    demo_release(st);
    delete st;
}

// ---------------------------------------------------------------------------
// Real models: three of Debian's assimp-testmodels (about 1,300, 4,200 and
// 110,000 triangles, and the 28,796-triangle human between), read as
// zelk-convert reads them and framed whole as zelk-render frames them.
// Their polygons may have more than three corners: each facing one goes to
// Allegro as the depth path's own fan (0, k, k + 1).

const char *const TEST_MODELS[] = {
    "/usr/share/assimp/models/OBJ/spider.obj",
    "/usr/share/assimp/models/Collada/duck.dae",
    "/usr/share/assimp/models/Collada/human.zae",
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
};

std::vector<V3D> allegro_fans(polygon_model *m)
{
    std::vector<V3D> out;
    for (int i = 0; i < m->num_polygons; i++) {
        struct polygon *p = &m->polygons[i];
        vertex *a = p->vertex_ptrs[0], *b = p->vertex_ptrs[1], *c = p->vertex_ptrs[2];
        if (p->num_corners < 3 || facing_product(a, b, c, 0) <= 0)
            continue;
        std::vector<V3D> ring;
        for (int k = 0; k < p->num_corners; k++) {
            int colour = p->shading >= 2 ? p->corners[k].colour >> 16 : p->corners[0].colour;
            ring.push_back(allegro_vertex(p->vertex_ptrs[k], colour));
        }
        for (size_t k = 1; k + 1 < ring.size(); k++)
            out.insert(out.end(), {ring[0], ring[k], ring[k + 1]});
    }
    return out;
}

int triangles_of(const polygon_model *m)
{
    int n = 0;
    for (int i = 0; i < m->num_polygons; i++)
        n += std::max(0, m->polygons[i].num_corners - 2);
    return n;
}

void model_table(BITMAP *bmp, depth_buffer *db, ZBUFFER *zb)
{
    std::printf("Real models, framed whole, 640x480, 8-bit memory bitmap\n");
    std::printf("%-20s %7s %6s | %11s %7s | %14s %7s | %6s | %13s\n", "model", "tris", "front",
                "zelk Mtri/s", "ns/tri", "allegro Mtri/s", "ns/tri", "ratio", "+transform ns");
    for (const char *path : TEST_MODELS) {
        polygon_model m{};
        std::string why;
        camera cam;
        if (load_any_model(&m, path, "zelk-depth-bench", &why) != LOAD_OK) {
            std::printf("%s\n", why.c_str());
            continue;
        }
        model_bounds bounds = measure_model(&m);
        if (!frame_camera(&bounds, &DEFAULT_ORBIT, W, H, &cam, &why)) {
            std::printf("%s: %s\n", path, why.c_str());
            free_polygon_model(&m);
            continue;
        }
        set_camera(&cam);
        Process_model(&m);
        std::vector<V3D> tris = allegro_fans(&m);
        int all = triangles_of(&m), front = static_cast<int>(tris.size() / 3);

        // As for the meshes: camera space kept for the first timing; the
        // peers in interleaved rounds, each its best.
        int mode = m.transform_mode;
        auto zelk_frame = [&] {
            m.transform_mode = 2;
            clear_depth_buffer(db);
            draw_model_depth(bmp, db, &m, 0);
        };
        auto whole_frame = [&] {
            m.transform_mode = mode;
            clear_depth_buffer(db);
            draw_model_depth(bmp, db, &m, 0);
        };
        set_zbuffer(zb);
        auto allegro_frame = [&] {
            clear_zbuffer(zb, 0);
            for (size_t t = 0; t + 2 < tris.size(); t += 3)
                triangle3d(bmp, POLYTYPE_GCOL | POLYTYPE_ZBUF, nullptr, &tris[t], &tris[t + 1],
                           &tris[t + 2]);
        };
        double zelk = 1e30, whole = 1e30, allegro = 1e30;
        for (int round = 0; round < ROUNDS; round++) {
            zelk = std::min(zelk, round_seconds(zelk_frame));
            allegro = std::min(allegro, round_seconds(allegro_frame));
            whole = std::min(whole, round_seconds(whole_frame));
        }
        m.transform_mode = mode;
        std::string name = path;
        name = name.substr(name.find_last_of('/') + 1);
        std::printf("%-20s %7d %6d | %11.2f %7.1f | %14.2f %7.1f | %6.2f | %13.1f\n",
                    name.c_str(), all, front, all / zelk / 1e6, zelk * 1e9 / all,
                    front / allegro / 1e6, allegro * 1e9 / front, allegro / zelk,
                    whole * 1e9 / all);
        std::fflush(stdout);
        free_polygon_model(&m);
    }
    std::printf("ratio and columns as for the dense meshes; triangles count each polygon of\n"
                "n corners as n - 2.\n\n");
}

} // namespace

int main(int argc, char **argv)
{
    // --meshes, --models or --demo runs that table alone; --depth-frame
    // times the demo's depth frame alone, --depth-calls each of its calls;
    // --raster the meshes' raster against Allegro alone, --raster-knots the
    // same for the knots alone (followed by 1000, 3000, 10000, 30000 or
    // 100000: that knot alone).
    bool meshes = true, models = true, demo = true;
    const bool knots = argc > 1 && std::strcmp(argv[1], "--raster-knots") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--meshes") == 0)
        models = demo = false;
    else if (argc > 1 && std::strcmp(argv[1], "--models") == 0)
        meshes = demo = false;
    else if (argc > 1 && std::strcmp(argv[1], "--demo") == 0)
        meshes = models = false;
    else if (argc > 1 && std::strcmp(argv[1], "--depth-frame") == 0)
        meshes = models = demo = false;
    else if (argc > 1 && std::strcmp(argv[1], "--depth-calls") == 0)
        meshes = models = demo = false;
    else if (argc > 1 && (std::strcmp(argv[1], "--raster") == 0 || knots))
        models = demo = false;
    else if (argc > 1)
        argc = 0;
    int only = 0;
    if (argc > 2 && knots) {
        only = std::atoi(argv[2]);
        if (only != 1000 && only != 3000 && only != 10000 && only != 30000 && only != 100000)
            argc = 0;
    }
    if (argc == 0 || (argc > 2 && !knots) || argc > 3) {
        std::fprintf(stderr, "usage: zelk-depth-bench [--meshes | --models | --demo | --depth-frame |\n"
                             "                         --depth-calls | --raster |\n"
                             "                         --raster-knots [1000 | 3000 | 10000 | 30000 | 100000]]\n");
        return 1;
    }
    install_allegro(SYSTEM_NONE, &errno, atexit);
    fake_driver.w = W;
    fake_driver.h = H;
    gfx_driver = &fake_driver;
    zelk_init();
    BITMAP *bmp = create_bitmap_ex(8, W, H);
    clear_bitmap(bmp);
    depth_buffer db;
    create_depth_buffer(&db, W, H);
    ZBUFFER *zb = create_zbuffer(bmp);

    if (meshes)
        mesh_table(bmp, &db, zb, argc > 1 && std::strncmp(argv[1], "--raster", 8) == 0,
                   knots, only);
    if (models)
        model_table(bmp, &db, zb);
    if (demo)
        demo_table(bmp, &db);
    if (argc > 1 && std::strcmp(argv[1], "--depth-frame") == 0)
        depth_frame_only(bmp, &db);
    if (argc > 1 && std::strcmp(argv[1], "--depth-calls") == 0)
        depth_frame_calls(bmp, &db);

    destroy_zbuffer(zb);
    free_depth_buffer(&db);
    destroy_bitmap(bmp);
    zelk_exit();
    gfx_driver = nullptr;
    return 0;
}
