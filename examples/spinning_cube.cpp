// A cube spinning in front of the camera, drawn with Model into an 8-bit
// memory bitmap and shown on the screen. ESC or the close button quits.
#include <allegro.h>

#include <atomic>
#include <cstdio>

#include "zelk.h"

// Set by the window's close button, from Allegro's window thread.
static std::atomic<int> closed{0};

static void close_pressed(void)
{
    closed = 1;
}

int main()
{
    if (allegro_init() != 0 || install_keyboard() != 0) {
        std::fprintf(stderr, "spinning_cube: cannot start Allegro: %s\n",
                     allegro_error[0] ? allegro_error : "no usable display or console");
        return 1;
    }
    // Allegro's CTRL+ALT+END (or DEL) would end the program at once by a
    // signal; ESC and the close button are its only ways out.
    three_finger_flag = FALSE;
    set_color_depth(8);  // the engine draws palette indices
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
        std::fprintf(stderr, "spinning_cube: no 640x480 window: %s\n", allegro_error);
        return 1;
    }
    set_window_title("spinning_cube");
    set_close_button_callback(close_pressed);
    PALETTE pal;
    make_models_palette(pal);  // the ramps: grey, red, green, blue, ...
    set_palette(pal);
    zelk_init();  // the default camera stands at the origin, looking along +z

    // A 4-unit cube 12 units ahead; each face takes a bright entry of its own ramp.
    polygon_model cube = {};
    cube.zpos = itofix(12);
    cube.backface_cull = 1;
    create_cube(&cube, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    for (int i = 0; i < cube.num_polygons; i++)
        cube.polygons[i].corners[0].colour = models_palette_ramps[2 + i].first + 13;

    BITMAP *frame = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    while (!key[KEY_ESC] && !closed) {
        cube.xrot += ftofix(0.7);
        cube.yrot += itofix(1);
        clear_to_color(frame, 40);  // a mid grey behind the cube
        int result = Model(frame, &cube);
        if (result != ZELK_OK) {
            std::fprintf(stderr, "spinning_cube: %s\n", zelk_result_text(result));
            break;
        }
        blit(frame, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        rest(10);
    }
    destroy_bitmap(frame);
    free_polygon_model(&cube);
    zelk_exit();
    return 0;
}
END_OF_MAIN()
