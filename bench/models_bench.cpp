// Real models through the depth-buffered path against Allegro's own
// depth-buffered fill: each model framed whole at 640x480 as zelk-render
// frames it, drawn by draw_model_depth, and its facing polygons, projected
// once and split into the same fans, drawn by triangle3d with
// POLYTYPE_GCOL | POLYTYPE_ZBUF into the same 8-bit bitmap. Prints the
// triangles per second of each and their ratio.
//
// zelk-models-bench [--pictures DIR] [MODEL...]: the models default to
// four of Debian's assimp-testmodels (about 1,300, 4,200, 29,000 and
// 120,000 triangles), read through the model importer as zelk-convert reads them.
// --pictures writes each renderer's last frame as DIR/NAME_depth.png and
// DIR/NAME_allegro.png, to see that both drew the same picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "view_common.h"

namespace {

constexpr int FRAME_W = 640;
constexpr int FRAME_H = 480;
constexpr double MIN_SECONDS = 0.4;  // each timing repeats frames for at least this long
constexpr int RUNS = 3;              // the best of this many timings is kept

const char *const DEFAULT_MODELS[] = {
    "/usr/share/assimp/models/OBJ/spider.obj",
    "/usr/share/assimp/models/Collada/duck.dae",
    "/usr/share/assimp/models/Collada/human.zae",
    "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
};

GFX_DRIVER fake_driver;  // gives SCREEN_W and SCREEN_H the frame's size

// Seconds per frame of draw(), the best of RUNS timings.
template <typename F>
double seconds_per_frame(F draw)
{
    double best = 1e30;
    for (int run = 0; run < RUNS; run++) {
        int frames = 0;
        auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            draw();
            frames++;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
        } while (elapsed < MIN_SECONDS);
        best = std::min(best, elapsed / frames);
    }
    return best;
}

// The model's facing polygons after a depth-path frame (which left the
// camera-space positions in the vertices), projected as the depth path
// projects them and split into fans of Allegro vertices. Polygons reaching
// the near plane are left out: the framing camera keeps models beyond it.
std::vector<V3D> allegro_triangles(const polygon_model *model)
{
    std::vector<V3D> out;
    for (int i = 0; i < model->num_polygons; i++) {
        const struct polygon *p = &model->polygons[i];
        if (p->num_corners < 3 || p->shading < 0 || p->shading > 3)
            continue;
        std::vector<V3D> v(p->num_corners);
        bool near = false;
        for (int k = 0; k < p->num_corners; k++) {
            const vertex *src = p->vertex_ptrs[k];
            near = near || src->cz <= NEAR_Z;
            persp_project(src->cx, src->cy, src->cz, &v[k].x, &v[k].y);
            v[k].z = src->cz;
            v[k].u = v[k].v = 0;
            int c = p->corners[p->shading >= 2 ? k : 0].colour;
            v[k].c = p->shading >= 2 ? c >> 16 : c;
        }
        if (near)
            continue;
        // The projected winding: screen y grows downwards.
        double area = 0;
        for (int k = 0; k < p->num_corners; k++) {
            const V3D &a = v[k], &b = v[(k + 1) % p->num_corners];
            area += fixtof(a.x) * fixtof(b.y) - fixtof(b.x) * fixtof(a.y);
        }
        if (model->backface_cull && area >= 0)
            continue;
        for (int k = 1; k + 1 < p->num_corners; k++) {
            out.push_back(v[0]);
            out.push_back(v[k]);
            out.push_back(v[k + 1]);
        }
    }
    return out;
}

int triangles_in(const polygon_model *model)
{
    int n = 0;
    for (int i = 0; i < model->num_polygons; i++)
        n += std::max(0, model->polygons[i].num_corners - 2);
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    fake_driver.w = FRAME_W;
    fake_driver.h = FRAME_H;
    gfx_driver = &fake_driver;
    zelk_init();
    set_projection_viewport(0, 0, FRAME_W, FRAME_H);

    BITMAP *frame = create_bitmap_ex(8, FRAME_W, FRAME_H);
    depth_buffer db{};
    create_depth_buffer(&db, FRAME_W, FRAME_H);
    ZBUFFER *zbuf = create_zbuffer(frame);
    set_zbuffer(zbuf);

    std::string pictures;
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else
            files.push_back(argv[i]);
    }
    PALETTE pal;
    make_models_palette(pal);
    if (files.empty())
        files.assign(std::begin(DEFAULT_MODELS), std::end(DEFAULT_MODELS));

    std::printf("%-22s %9s %9s %11s %11s %12s %12s %7s\n", "model", "triangles", "facing",
                "depth ms", "Allegro ms", "depth Mtri/s", "Allegro Mt/s", "ratio");
    int status = 0;
    for (const char *path : files) {
        polygon_model model{};
        std::string why;
        if (load_any_model(&model, path, "zelk-models-bench", &why) != LOAD_OK) {
            std::fprintf(stderr, "zelk-models-bench: %s\n", why.c_str());
            status = 2;
            continue;
        }
        model_bounds b = measure_model(&model);
        camera cam;
        if (!frame_camera(&b, &DEFAULT_ORBIT, FRAME_W, FRAME_H, &cam, &why)) {
            std::fprintf(stderr, "zelk-models-bench: %s: %s\n", path, why.c_str());
            free_polygon_model(&model);
            status = 2;
            continue;
        }
        set_camera(&cam);
        db.pick_x = db.pick_y = -1;

        double depth_s = seconds_per_frame([&] {
            clear_to_color(frame, 0);
            clear_depth_buffer(&db);
            draw_model_depth(frame, &db, &model, 0);
        });
        std::string name = path;
        name = name.substr(name.find_last_of('/') + 1);
        if (!pictures.empty() && !write_png((pictures + "/" + name + "_depth.png").c_str(), frame,
                                            pal, &why))
            std::fprintf(stderr, "zelk-models-bench: %s\n", why.c_str());
        std::vector<V3D> tris = allegro_triangles(&model);
        double allegro_s = seconds_per_frame([&] {
            clear_to_color(frame, 0);
            clear_zbuffer(zbuf, 0);
            for (size_t i = 0; i + 2 < tris.size(); i += 3)
                triangle3d(frame, POLYTYPE_GCOL | POLYTYPE_ZBUF, nullptr, &tris[i], &tris[i + 1],
                           &tris[i + 2]);
        });
        if (!pictures.empty() &&
            !write_png((pictures + "/" + name + "_allegro.png").c_str(), frame, pal, &why))
            std::fprintf(stderr, "zelk-models-bench: %s\n", why.c_str());

        // Both rates count the model's triangles per frame: the depth path
        // culls its back faces inside the timing, Allegro is handed the
        // facing ones only.
        int n = triangles_in(&model);
        std::printf("%-22s %9d %9zu %11.3f %11.3f %12.2f %12.2f %7.2f\n", name.c_str(), n,
                    tris.size() / 3, depth_s * 1e3, allegro_s * 1e3, n / depth_s / 1e6,
                    n / allegro_s / 1e6, allegro_s / depth_s);
        std::fflush(stdout);
        free_polygon_model(&model);
    }

    set_zbuffer(nullptr);
    destroy_zbuffer(zbuf);
    free_depth_buffer(&db);
    destroy_bitmap(frame);
    zelk_exit();
    gfx_driver = nullptr;
    allegro_exit();
    return status;
}
END_OF_MAIN()
