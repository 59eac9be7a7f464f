// The board cursor: moves the flat, pulsing highlight to the cursor square
// and restores the square it leaves, turns the Gouraud fill's pick note into
// a square, loads and draws the mouse pointer. Reads and writes cursor1 and
// board.
#include "demo.h"

#include <cstdio>

#include "image_file.h"

void draw_cursor(cursor *cur, int colour)
{
    struct polygon *old_square = &board.polygons[15 * cur->old_x + cur->old_y];
    old_square->corners[0].colour = cur->saved_colour;
    old_square->shading = cur->saved_shading;

    cur->old_x = cur->x;
    cur->old_y = cur->y;

    struct polygon *square = &board.polygons[15 * cur->x + cur->y];
    cur->saved_colour = square->corners[0].colour;
    cur->saved_shading = square->shading;
    // Flat now, so corner 0 holds a plain palette index.
    square->corners[0].colour = colour;
    square->shading = 1;
}

void derive_cursor_pos(void)
{
    // picked is the square's polygon number + 1; side faces and 0 are ignored.
    int picked = cursor1.picked;
    if (picked >= 1 && picked <= BOARD_SQUARES) {
        cursor1.x = POLYGON_LOOKUP[picked - 1][0];
        cursor1.y = POLYGON_LOOKUP[picked - 1][1];
    }
}

void cursor_colour_step(int *colour, int *step)
{
    *colour += *step;
    if (*colour == 63)
        *step = -1;
    else if (*colour == 48)
        *step = 1;
}

BITMAP *load_pointer_image(const char *path)
{
    char why[128];
    BITMAP *image = nullptr;
    // The header first, as a regular file opened without blocking: at most
    // POINTER_MAX_SIDE pixels each way.
    if (check_image_file(path, IMAGE_PCX, POINTER_MAX_SIDE, nullptr, nullptr, why, sizeof why)) {
        // The image's own palette is dropped: its pixels show through pal.
        PALETTE scratch;
        image = load_pcx(path, scratch);
        if (!image) {
            std::snprintf(why, sizeof why, "the PCX data cannot be read");
        } else if (bitmap_color_depth(image) != 8) {
            std::snprintf(why, sizeof why, "%d bits per pixel, not 8",
                          bitmap_color_depth(image));
            destroy_bitmap(image);
            image = nullptr;
        }
    }
    if (!image)
        std::fprintf(stderr, "zelk-demo: cannot load the pointer image %s: %s; "
                             "the pointer is not drawn\n",
                     path, why);
    return image;
}

void pointer_mode(demo_state *st, int mx, int my)
{
    if (cursor1.pointer)
        draw_sprite(st->frame.bitmap, cursor1.pointer, mx, my);
    // Read again: the pointer may have moved since it was drawn.
    int x = mouse_x;
    int y = mouse_y;
    if (x != st->last_mouse_x || y != st->last_mouse_y) {
        derive_cursor_pos();
        st->last_mouse_x = x;
        st->last_mouse_y = y;
    }
}
