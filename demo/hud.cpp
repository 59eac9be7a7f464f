// Heads-up text: six status lines in the top-left corner of the frame, the
// current camera's position, the cursor square and the frame rate. Reads the
// camera, the cursor and the rate; writes the frame bitmap.
#include "demo.h"

// Allegro keeps the layout of its built-in font in its internal header.
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Eight pixels of a glyph row as a mask of bytes: the row's most significant
// bit is its leftmost pixel, the first byte in memory.
struct glyph_row_masks {
    uint64_t of[256];
};

static constexpr glyph_row_masks make_glyph_row_masks()
{
    glyph_row_masks m{};
    for (int bits = 0; bits < 256; bits++)
        for (int col = 0; col < 8; col++)
            if (bits & (0x80 >> col))
                m.of[bits] |= 0xffull << (8 * col);
    return m;
}

static constexpr glyph_row_masks GLYPH_ROW_MASKS = make_glyph_row_masks();

// Draws text at (x, y) in colour on a transparent background, byte for
// byte as textout_ex does, eight pixels of a glyph row at a time: Allegro
// tests and sets each pixel alone, which made the heads-up text a sizeable
// part of a small frame. Only the case the heads-up text meets is taken
// here: the built-in font (glyphs at most 8 pixels wide), plain ASCII, an
// 8-bit memory bitmap, and the whole line inside the bitmap and its
// clipping rectangle. Anything else goes to textout_ex.
static void hud_text(BITMAP *bmp, const char *text, int x, int y, int colour)
{
    const int n = static_cast<int>(std::strlen(text));
    const FONT_GLYPH *glyphs[128];
    bool plain = is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 8 && font != nullptr &&
                 font->vtable == font_vtable_mono && n <= 128;
    int w = 0;
    int h = 0;
    for (int i = 0; plain && i < n; i++) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        const FONT_GLYPH *g = ch < 128 ? _mono_find_glyph(font, ch) : nullptr;
        plain = g != nullptr && g->w >= 0 && g->w <= 8 && g->h >= 0 && (i == 0 || g->h == h);
        if (plain) {
            glyphs[i] = g;
            w += g->w;
            h = g->h;
        }
    }
    const int cl = bmp->clip ? bmp->cl : 0, cr = bmp->clip ? bmp->cr : bmp->w;
    const int ct = bmp->clip ? bmp->ct : 0, cb = bmp->clip ? bmp->cb : bmp->h;
    if (!plain || x < std::max(cl, 0) || x + w + 8 > std::min(cr, bmp->w) || y < std::max(ct, 0) ||
        y + h > std::min(cb, bmp->h)) {
        textout_ex(bmp, font, text, x, y, colour, -1);
        return;
    }
    // The line ends at least 8 bytes before the clipping edge, so each row
    // of eight bytes read and written lies inside it; the bytes of a glyph
    // narrower than 8 beyond its width are left as they were.
    const uint64_t ink = 0x0101010101010101ull * static_cast<uint8_t>(colour);
    for (int i = 0; i < n; i++) {
        const FONT_GLYPH *g = glyphs[i];
        const uint64_t width_mask = g->w == 8 ? ~0ull : (1ull << (8 * g->w)) - 1;
        for (int r = 0; r < g->h; r++) {
            const uint64_t mask = GLYPH_ROW_MASKS.of[g->dat[r]] & width_mask;
            unsigned char *p = bmp->line[y + r] + x;
            uint64_t row;
            std::memcpy(&row, p, 8);
            row = (row & ~mask) | (ink & mask);
            std::memcpy(p, &row, 8);
        }
        x += g->w;
    }
}

// One line formatted on the stack and drawn as textout_ex draws it:
// Allegro's own formatted printing takes heap memory for every line, every
// frame. The formats are plain decimal numbers, which the C library writes
// exactly as Allegro's printing does.
static void hud_line(BITMAP *bmp, int y, const char *label, const char *value)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s: %s", label, value);
    hud_text(bmp, line, 0, y, HUD_COLOUR);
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
