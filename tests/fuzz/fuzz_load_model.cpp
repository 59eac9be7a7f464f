// Fuzz target for the .mdl reader: any bytes as a file. A file is either refused
// with the caller's record untouched, or read into a model within the
// renderer's limits, which is then drawn once into a small guarded bitmap
// when it is small (the pipeline target draws models of every kind; drawing
// the large shipped ones on every run would slow the reader's fuzzing).
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_allegro();
    fuzz_screen(64, 48);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_reader(data, size, 0);
}
