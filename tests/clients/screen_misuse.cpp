// The drawing calls given the wrong bitmaps in a real window: the screen
// itself is refused as not a memory bitmap, a bitmap made in a 32-bit mode
// as not 8-bit; a frame buffer made in that 32-bit mode is 8-bit, drawn, and
// blitted to the screen with its palette. Prints each result; exits 0 when
// every one is the documented one.
#include <allegro.h>

#include <cstdio>

#include "zelk.h"

static int expect(const char *what, int got, int want)
{
    std::printf("%s: %s\n", what, zelk_result_text(got));
    if (got == want)
        return 0;
    std::fprintf(stderr, "screen_misuse: %s gave \"%s\", not \"%s\"\n", what, zelk_result_text(got),
                 zelk_result_text(want));
    return 1;
}

int main()
{
    if (allegro_init() != 0)
        return 2;
    int faults = 0;
    PALETTE pal;
    make_models_palette(pal);

    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 200, 0, 0) != 0) {
        std::fprintf(stderr, "screen_misuse: no 8-bit window: %s\n", allegro_error);
        return 2;
    }
    set_palette(pal);
    zelk_init();
    polygon_model cube = {};
    cube.zpos = itofix(10);
    cube.yrot = itofix(20);
    cube.backface_cull = 1;
    create_cube(&cube, itofix(4), itofix(4), itofix(4), 0, 0, 0);
    faults += expect("Model(screen) in 8 bits", Model(screen, &cube), ZELK_NOT_MEMORY_BITMAP);
    zelk_exit();

    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 200, 0, 0) != 0) {
        std::fprintf(stderr, "screen_misuse: no 32-bit window: %s\n", allegro_error);
        return 2;
    }
    set_palette(pal);
    zelk_init();
    BITMAP *deep = create_bitmap(SCREEN_W, SCREEN_H);
    faults += expect("Model(32-bit bitmap)", Model(deep, &cube), ZELK_NOT_8_BIT);
    faults += expect("Model(screen) in 32 bits", Model(screen, &cube), ZELK_NOT_8_BIT);
    destroy_bitmap(deep);

    frame_buffer fb;
    fb.num_buckets = 4000;
    create_frame_buffer(&fb);
    clear_frame_buffer(&fb);
    faults += expect("add_model_to_scene", add_model_to_scene(&fb, &cube), ZELK_OK);
    faults += expect("render_buffer in a 32-bit mode", render_buffer(&fb), ZELK_OK);
    // Shown through the palette, 8 bits to 32 as blit converts them.
    blit(fb.bitmap, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
    free_frame_buffer(&fb);
    free_polygon_model(&cube);
    zelk_exit();
    return faults == 0 ? 0 : 1;
}
END_OF_MAIN()
