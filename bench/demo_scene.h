// The benchmarks that measure the demo's scene refuse a scene that is not
// whole: run from another folder than the repository root, the models and
// the pointer image are not found, the demo runs on without them, and the
// figures would be those of an emptier frame.
#ifndef ZELK_BENCH_DEMO_SCENE_H
#define ZELK_BENCH_DEMO_SCENE_H

#include <cstdio>
#include <cstdlib>

#include "demo.h"

// Ends the program with status 2 and the cause on standard error when a
// model of the demo or its pointer image did not load.
inline void require_whole_demo_scene(const demo_state *st, const char *program)
{
    int missing = 0;
    for (const demo_model &m : st->models)
        missing += m.loaded == 0;
    if (missing == 0 && cursor1.pointer != nullptr)
        return;
    std::fprintf(stderr,
                 "%s: the demo's scene is not whole (%d of its %d models and %s pointer image "
                 "missing): run it from the repository root, which holds models/ and bitmaps/\n",
                 program, missing, NUM_MODELS, cursor1.pointer != nullptr ? "not its" : "its");
    std::exit(2);
}

// A whole decimal number from lo to hi, nothing else in the text: the
// benchmarks' numeric arguments.
inline bool read_int(const char *text, int lo, int hi, int *out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

#endif
