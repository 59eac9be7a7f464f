// A texture loaded with load_texture and shown: the brick picture tiled over
// the window at its own size, and once more four times as large in the
// middle. load_texture also gives the picture's palette. ESC or the close
// button quits.
//   texture [DATA_DIR]   (DATA_DIR holds bitmaps/; the installed one by default)
#include <allegro.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zelk.h"

// Set by the window's close button, from Allegro's window thread.
static std::atomic<int> closed{0};

static void close_pressed(void)
{
    closed = 1;
}

int main(int argc, char **argv)
{
    std::string path = std::string(argc > 1 ? argv[1] : ZELK_DATA_DIR) + "/bitmaps/bricks.pcx";
    if (allegro_init() != 0 || install_keyboard() != 0) {
        std::fprintf(stderr, "texture: cannot start Allegro: %s\n",
                     allegro_error[0] ? allegro_error : "no usable display or console");
        return 1;
    }
    // Allegro's CTRL+ALT+END (or DEL) would end the program at once by a
    // signal; ESC and the close button are its only ways out.
    three_finger_flag = FALSE;
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
        std::fprintf(stderr, "texture: no 640x480 window: %s\n", allegro_error);
        return 1;
    }
    set_window_title("texture");
    set_close_button_callback(close_pressed);

    // Sides that are powers of two up to 256 come back as loaded; any other
    // picture comes back resampled to such sides.
    PALETTE pal;
    BITMAP *tex = load_texture(path.c_str(), pal);
    if (!tex) {
        allegro_exit();
        std::fprintf(stderr, "texture: cannot load %s (give the folder holding bitmaps/ as argument)\n",
                     path.c_str());
        return 1;
    }
    set_palette(pal);

    BITMAP *frame = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    for (int y = 0; y < SCREEN_H; y += tex->h)
        for (int x = 0; x < SCREEN_W; x += tex->w)
            blit(tex, frame, 0, 0, x, y, tex->w, tex->h);
    int big_w = tex->w * 4, big_h = tex->h * 4;
    int left = (SCREEN_W - big_w) / 2, top = (SCREEN_H - big_h) / 2;
    rectfill(frame, left - 4, top - 4, left + big_w + 3, top + big_h + 3, 0);
    stretch_blit(tex, frame, 0, 0, tex->w, tex->h, left, top, big_w, big_h);
    textprintf_ex(frame, font, left, top + big_h + 8, 31, 0, "bricks.pcx: %dx%d", tex->w, tex->h);

    while (!key[KEY_ESC] && !closed) {
        blit(frame, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        rest(20);
    }
    destroy_bitmap(frame);
    destroy_bitmap(tex);
    return 0;
}
END_OF_MAIN()
