// Fuzz target for the legacy .dat reader: any bytes as a file. A file is either refused
// with the caller's record untouched, or read into a model within the
// renderer's limits, which is then drawn once into a small guarded bitmap
// when it is small (the pipeline target draws models of every kind; drawing
// the large shipped ones on every run would slow the reader's fuzzing).
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_allegro();
    fuzz_screen(64, 48);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    polygon_model m;
    std::memset(&m, 0xA5, sizeof m);
    polygon_model before = m;
    int result = load_legacy_model(&m, fuzz_file_of(data, size));
    if (result != LOAD_OK) {
        if (result != LOAD_MALFORMED || std::memcmp(&m, &before, sizeof m) != 0)
            std::abort();
        return 0;
    }
    check_loaded_model(&m);
    if (m.num_polygons > 64) {
        free_polygon_model(&m);
        return 0;
    }
    guarded_bitmap g;
    create_guarded_bitmap(&g, 64, 48);
    camera cam{};
    cam.y = itofix(4);
    cam.z = itofix(-12);
    cam.zfront = itofix(1);
    cam.yup = itofix(1);
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    set_camera(&cam);
    Model(g.inner, &m);
    check_guards(&g, "Model");
    destroy_guarded_bitmap(&g);
    free_polygon_model(&m);
    return 0;
}
