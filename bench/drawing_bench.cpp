// The drawing walk of the demo's frames on its own: one frame is filed as
// the frame loop files it, then render_buffer draws those same buckets over
// and over (drawing changes no bucket), and the board's Model is drawn over
// and over beside it. The least time of many short blocks is kept, so that
// changes to the fills of a percent or two stand out of the machine's noise,
// which moves a whole frame's time by several percent from run to run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/frame_cases.h"
#include "demo_scene.h"

namespace {

double wall_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct drawing_times {
    double render_us;  // render_buffer over the filed frame, least per call
    double board_us;   // Model of the board (its transform and its fills), least per call
};

// Draws the filed frame of camera cam blocks times in blocks of 20, and the
// board in blocks of 5; the least time per call of each.
drawing_times time_drawing(frame_world *fw, int cam, int blocks)
{
    frame_choose_camera(fw, cam);
    demo_state *st = fw->st;
    for (int f = 0; f < 3; f++) {
        compose_frame_steps_to_render(st);
        clear_frame_buffer(&st->frame);
    }
    draw_cursor(&cursor1, st->cursor_colour);
    Model(st->frame.bitmap, &board);
    add_scene_models(&st->frame, st->models);
    draw_hud(st->frame.bitmap, st->current_camera, &cursor1, st->rate.fps);

    drawing_times t{1e30, 1e30};
    for (int b = 0; b < blocks; b++) {
        double t0 = wall_seconds();
        for (int k = 0; k < 20; k++)
            render_buffer(&st->frame);
        double t1 = wall_seconds();
        for (int k = 0; k < 5; k++)
            Model(st->frame.bitmap, &board);
        double t2 = wall_seconds();
        t.render_us = std::min(t.render_us, (t1 - t0) * 1e6 / 20);
        t.board_us = std::min(t.board_us, (t2 - t1) * 1e6 / 5);
    }
    clear_frame_buffer(&st->frame);
    return t;
}

int usage(int code)
{
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: zelk-drawing-bench [--blocks N] [--case SIZE CAMERA]\n"
                 "  Times render_buffer over one filed frame of the demo, and the board's\n"
                 "  Model, at 320x200, 640x480 and 1024x768 from the F1, F2, F9, along and\n"
                 "  across cameras: the least time per call over N blocks (default 200).\n"
                 "  --case SIZE CAMERA  one case only: size 0-2, camera 0-4\n"
                 "Run from the repository root (it reads models/ and bitmaps/).\n");
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    int blocks = 200;
    int only_size = -1, only_cam = -1;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help")
            return usage(0);
        if (a == "--blocks" && i + 1 < argc) {
            if (!read_int(argv[++i], 1, 1000000, &blocks)) {
                std::fprintf(stderr, "zelk-drawing-bench: --blocks wants a count from 1 up, not %s\n",
                             argv[i]);
                return 1;
            }
        } else if (a == "--case" && i + 2 < argc) {
            if (!read_int(argv[i + 1], 0, NUM_FRAME_SIZES - 1, &only_size) ||
                !read_int(argv[i + 2], 0, NUM_FRAME_CAMERAS - 1, &only_cam)) {
                std::fprintf(stderr, "zelk-drawing-bench: --case wants a size 0-%d and a camera 0-%d\n",
                             NUM_FRAME_SIZES - 1, NUM_FRAME_CAMERAS - 1);
                return 1;
            }
            i += 2;
        } else {
            std::fprintf(stderr, "zelk-drawing-bench: unknown argument %s\n", argv[i]);
            return usage(1);
        }
    }

    std::printf("Least time per call over %d blocks\n%-10s %-8s %10s %10s\n", blocks, "size",
                "camera", "render_us", "board_us");
    for (int size = 0; size < NUM_FRAME_SIZES; size++) {
        if (only_size >= 0 && size != only_size)
            continue;
        frame_world fw;
        frame_world_up(&fw, FRAME_SIZES[size][0], FRAME_SIZES[size][1]);
        require_whole_demo_scene(fw.st, "zelk-drawing-bench");
        for (int cam = 0; cam < NUM_FRAME_CAMERAS; cam++) {
            if (only_cam >= 0 && cam != only_cam)
                continue;
            drawing_times t = time_drawing(&fw, cam, blocks);
            std::string dims = std::to_string(fw.w) + "x" + std::to_string(fw.h);
            std::printf("%-10s %-8s %10.2f %10.2f\n", dims.c_str(), FRAME_CAMERA_NAMES[cam],
                        t.render_us, t.board_us);
            std::fflush(stdout);
        }
        frame_world_down(&fw);
    }
    return 0;
}
