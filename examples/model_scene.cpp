// Five shipped models in one depth-sorted scene: filed into a frame buffer's
// depth buckets every frame and drawn farthest first, so that the models hide
// one another correctly from any side. The mouse steers the camera round
// them: x turns it, y raises and lowers it. ESC or the close button quits.
//   model_scene [DATA_DIR]   (DATA_DIR holds models/; the installed one by default)
#include <allegro.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zelk.h"

struct placed_file {
    const char *path;  // under the data folder
    bool legacy;       // a .dat file
    int x, z;          // place on the ground, world units
};

const placed_file FILES[] = {
    {"models/walker.mdl", false, -18, 6},
    {"models/ghost.mdl", false, -6, -6},
    {"models/mask.mdl", false, 6, 6},
    {"models/legacy/wizard.dat", true, 18, -6},
    {"models/legacy/vampire.dat", true, 0, 16},
};
constexpr int NUM_MODELS = sizeof FILES / sizeof FILES[0];

// Set by the window's close button, from Allegro's window thread.
static std::atomic<int> closed{0};

static void close_pressed(void)
{
    closed = 1;
}

int main(int argc, char **argv)
{
    std::string data = argc > 1 ? argv[1] : ZELK_DATA_DIR;
    if (allegro_init() != 0 || install_keyboard() != 0) {
        std::fprintf(stderr, "model_scene: cannot start Allegro: %s\n",
                     allegro_error[0] ? allegro_error : "no usable display or console");
        return 1;
    }
    // Allegro's CTRL+ALT+END (or DEL) would end the program at once by a
    // signal; ESC and the close button are its only ways out.
    three_finger_flag = FALSE;

    // Models first, so that a missing file is reported before a window opens.
    polygon_model models[NUM_MODELS];
    for (int i = 0; i < NUM_MODELS; i++) {
        std::string path = data + "/" + FILES[i].path;
        int result = FILES[i].legacy ? load_legacy_model(&models[i], path.c_str())
                                     : load_model(&models[i], path.c_str());
        if (result != LOAD_OK) {
            std::fprintf(stderr, "model_scene: %s: %s\n", path.c_str(),
                         result == LOAD_NO_FILE ? "cannot open it (give the folder holding models/ as argument)"
                                                : "not a valid model file");
            for (int k = 0; k < i; k++)
                free_polygon_model(&models[k]);
            return 1;
        }
        models[i].xpos = itofix(FILES[i].x);
        models[i].zpos = itofix(FILES[i].z);
    }

    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
        std::fprintf(stderr, "model_scene: no 640x480 window: %s\n", allegro_error);
        return 1;
    }
    install_mouse();
    set_window_title("model_scene");
    set_close_button_callback(close_pressed);
    PALETTE pal;
    make_models_palette(pal);
    set_palette(pal);
    zelk_init();

    frame_buffer frame;
    frame.num_buckets = 32000;  // 32 buckets a unit: 1000 units deep
    create_frame_buffer(&frame);

    camera cam = {};
    cam.fov = itofix(60);
    cam.aspect = itofix(1);  // 640x480 has square pixels
    cam.yup = itofix(1);
    while (!key[KEY_ESC] && !closed) {
        // Round the centre at 45 units: mouse x is the angle (a full turn
        // across the window), mouse y the height from 2 to 42.
        fixed angle = itofix(256) / SCREEN_W * mouse_x;
        cam.x = fixmul(fixsin(angle), itofix(-45));
        cam.z = fixmul(fixcos(angle), itofix(-45));
        cam.y = itofix(2) + itofix(40) / SCREEN_H * mouse_y;
        cam.xfront = -cam.x;
        cam.yfront = itofix(8) - cam.y;  // look at a point 8 units up
        cam.zfront = -cam.z;
        set_camera(&cam);

        clear_frame_buffer(&frame);
        for (polygon_model &m : models)
            add_model_to_scene(&frame, &m);
        render_buffer(&frame);
        textout_ex(frame.bitmap, font, "mouse x: turn   mouse y: height   ESC: quit", 8, 8, 31, -1);
        blit(frame.bitmap, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        rest(10);
    }
    free_frame_buffer(&frame);
    for (polygon_model &m : models)
        free_polygon_model(&m);
    zelk_exit();
    return 0;
}
END_OF_MAIN()
