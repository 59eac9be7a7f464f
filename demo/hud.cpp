// Heads-up text: six status lines in the top-left corner of the frame, the
// current camera's position, the cursor square and the frame rate. Reads the
// camera, the cursor and the rate; writes the frame bitmap.
#include "demo.h"

#include <cstdio>

// One line formatted on the stack and drawn by textout_ex: Allegro's own
// formatted printing takes heap memory for every line, every frame. The
// formats are plain decimal numbers, which the C library writes exactly as
// Allegro's printing does.
static void hud_line(BITMAP *bmp, int y, const char *label, const char *value)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s: %s", label, value);
    textout_ex(bmp, font, line, 0, y, HUD_COLOUR, -1);
}

static void hud_number(BITMAP *bmp, int y, const char *label, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    hud_line(bmp, y, label, text);
}

void draw_hud(BITMAP *bmp, const camera *cam, const cursor *cur, float fps)
{
    // A fixed's integer part is its upper half with sign: -0.5 shows as -1.
    hud_number(bmp, 0, "CAM X     ", cam->x >> 16);
    hud_number(bmp, 8, "CAM Y     ", cam->y >> 16);
    hud_number(bmp, 16, "CAM Z     ", cam->z >> 16);
    // The line at y = 24 stays empty.
    hud_number(bmp, 32, "CURS X    ", cur->x);
    hud_number(bmp, 40, "CURS Y    ", cur->y);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%0.0f", static_cast<double>(fps));
    hud_line(bmp, 48, "FPS       ", rate);
}
