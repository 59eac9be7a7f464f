// The palette the shipped models are made for: nine ramps of colour, dark to
// bright, and black above them. This table is the one definition of it: the
// demo, the tools and client programs take it from here, and
// tools/make_content.py reads the table below as it stands (one ramp a line).
#include "zelk.h"

// Entry n of a ramp is (r n, g n, b n) in Allegro's 6-bit components.
const palette_ramp models_palette_ramps[NUM_PALETTE_RAMPS] = {
    {"grey",      0, 32, 2, 2, 2},
    {"grey4",    32, 16, 4, 4, 4},
    {"red",      48, 16, 4, 0, 0},
    {"green",    64, 16, 0, 4, 0},
    {"blue",     80, 16, 0, 0, 4},
    {"yellow",   96, 16, 4, 4, 0},
    {"magenta", 112, 16, 4, 0, 4},
    {"cyan",    128, 16, 0, 4, 4},
    {"orange",  144, 16, 4, 2, 0},
};

void make_models_palette(RGB *pal)
{
    if (!pal)
        return;
    for (int i = 0; i < PAL_SIZE; i++)
        pal[i] = RGB{0, 0, 0, 0};
    for (const palette_ramp &ramp : models_palette_ramps) {
        for (int n = 0; n < ramp.length; n++) {
            RGB *c = &pal[ramp.first + n];
            c->r = static_cast<unsigned char>(ramp.r * n);
            c->g = static_cast<unsigned char>(ramp.g * n);
            c->b = static_cast<unsigned char>(ramp.b * n);
        }
    }
}
