// Fuzz target for the checks in front of Allegro's image loaders: the
// input's first byte picks BMP, PCX, TGA or LBM, the rest is the file, named
// with that format's extension. A file check_image_file passes goes to the
// loader a client uses (load_bitmap as the model tools call it, load_texture
// for a PCX), which trusts the header: a gap in the checks shows as a read
// or a write outside the loader's bitmap or palette under ASan, or as a
// bitmap of other sides than the header announced.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "image_file.h"

// The names the file goes by, one for each format, links to the fuzzer's
// memory file in a scratch folder under TMPDIR (tools/fuzz.sh sets it inside
// build-fuzz/): load_bitmap picks its reader by the name's extension, as
// check_image_file does.
static char image_names[4][512];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_allegro();
    const char *tmp = std::getenv("TMPDIR");
    char folder[400];
    std::snprintf(folder, sizeof folder, "%s/zelk-fuzz-image-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        std::abort();
    }
    const char *file = fuzz_file_of(nullptr, 0);
    const char *extensions[4] = {"bmp", "pcx", "tga", "lbm"};
    for (int i = 0; i < 4; i++) {
        std::snprintf(image_names[i], sizeof image_names[i], "%s/image.%s", folder, extensions[i]);
        if (symlink(file, image_names[i]) != 0) {
            std::perror("symlink");
            std::abort();
        }
    }
    return 0;
}

// Aborts when a loaded bitmap's sides differ from those the check read.
static void check_sides(const BITMAP *b, int w, int h, const char *loader)
{
    if (b->w != w || b->h != h) {
        std::fprintf(stderr, "%s made a %dx%d bitmap of an image announced as %dx%d\n", loader,
                     b->w, b->h, w, h);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int format = data[0] % 4;
    fuzz_file_of(data + 1, size - 1);
    const char *name = image_names[format];
    int w = 0, h = 0;
    char why[160];
    if (!check_image_file(name, IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, &w, &h, why, sizeof why))
        return 0;
    // Loaded as the model tools load a texture: in the file's own depth.
    RGB pal[PAL_SIZE];
    set_color_conversion(COLORCONV_NONE);
    BITMAP *b = load_bitmap(name, pal);
    if (b) {
        check_sides(b, w, h, "load_bitmap");
        destroy_bitmap(b);
    }
    if (format == 1) {
        // A client's texture, turned to the current depth and resampled to
        // powers of two.
        set_color_conversion(COLORCONV_TOTAL);
        b = load_texture(name, pal);
        if (b)
            destroy_bitmap(b);
    }
    return 0;
}
