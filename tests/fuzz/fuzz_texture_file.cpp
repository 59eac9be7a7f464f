// Fuzz target for the model importer's own texture readers: any bytes as a
// texture file (read as PNG, JPEG or SGI) and as a texture the model file
// holds (PNG or JPEG). A mean that is read must be a colour: each part a
// number from 0 to 1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "texture_mean.h"

// Aborts when a mean read is no colour.
static void check_mean(const mesh_colour &c, const char *reader)
{
    const double parts[3] = {c.r, c.g, c.b};
    for (double v : parts) {
        if (!(v >= 0 && v <= 1)) {
            std::fprintf(stderr, "%s gave the mean (%g, %g, %g)\n", reader, c.r, c.g, c.b);
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mesh_colour mean{};
    if (image_file_mean(fuzz_file_of(data, size), &mean))
        check_mean(mean, "image_file_mean");
    if (held_image_mean(data, size, &mean))
        check_mean(mean, "held_image_mean");
    return 0;
}
