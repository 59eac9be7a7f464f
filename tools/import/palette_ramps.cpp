// The palette an import maps into: the models' palette by default, or the
// palette of an 8-bit image file. Reads palettes; writes the options'
// palette and the ramps of shades found in it.
#include "zelk_import.h"

#include <cstdio>
#include <cstring>

#include "image_file.h"

void default_import_options(import_options *opt)
{
    *opt = import_options{};
    opt->fit = 1;
    opt->height = 0.0;
    opt->scale = 0.0;
    opt->gouraud = 1;
    opt->light[0] = 0.3;
    opt->light[1] = 1.0;
    opt->light[2] = -0.6;
    opt->ambient = 0.12;
    opt->max_polygons = 0;
    opt->cull = 1;
    opt->cull_given = 0;
    // The models' palette and its ramps come from the engine's one table.
    make_models_palette(opt->palette);
    for (int r = 0; r < NUM_PALETTE_RAMPS; r++) {
        opt->ramps[r].first = models_palette_ramps[r].first;
        opt->ramps[r].length = models_palette_ramps[r].length;
    }
    opt->num_ramps = NUM_PALETTE_RAMPS;
    opt->progress = 0;
    opt->z_up = 0;
}

// True when entry b continues a ramp that has reached entry a: no component
// falls and at least one rises.
static bool brighter(const RGB *a, const RGB *b)
{
    if (b->r < a->r || b->g < a->g || b->b < a->b)
        return false;
    return b->r + b->g + b->b > a->r + a->g + a->b;
}

int set_import_palette(import_options *opt, const RGB *pal)
{
    std::memcpy(opt->palette, pal, sizeof opt->palette);
    opt->num_ramps = 0;
    int first = 0;
    for (int i = 1; i <= PAL_SIZE; i++) {
        if (i < PAL_SIZE && brighter(&pal[i - 1], &pal[i]))
            continue;
        // A run first..i-1 ends here; a lone entry is no ramp.
        if (i - first >= 2 && opt->num_ramps < MAX_IMPORT_RAMPS) {
            opt->ramps[opt->num_ramps].first = first;
            opt->ramps[opt->num_ramps].length = i - first;
            opt->num_ramps++;
        }
        first = i;
    }
    return opt->num_ramps;
}

int load_palette_file(const char *path, RGB *pal, char *err, std::size_t errlen)
{
    char why[160];
    if (!check_image_file(path, IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, nullptr, nullptr, why, sizeof why)) {
        std::snprintf(err, errlen, "%s: cannot be read as an image: %s", path, why);
        return IMPORT_BAD_INPUT;
    }
    // The image is read only for its palette, in its own depth.
    set_color_conversion(COLORCONV_NONE);
    BITMAP *image = load_bitmap(path, pal);
    if (!image) {
        std::snprintf(err, errlen,
                      "%s: not an image with a palette (PCX, BMP, LBM or TGA of 8 bits)", path);
        return IMPORT_BAD_INPUT;
    }
    int depth = bitmap_color_depth(image);
    destroy_bitmap(image);
    if (depth != 8) {
        std::snprintf(err, errlen, "%s: a %d-bit image has no palette; give an 8-bit one", path,
                      depth);
        return IMPORT_BAD_INPUT;
    }
    return IMPORT_OK;
}
