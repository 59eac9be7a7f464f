// The processor's vector forms for the engine's wide code. GCC's AVX-512
// casts and shifts start from a deliberately undefined register, which its
// own flow analysis reports as uninitialised or maybe so, depending on how
// it inlines them: the header is included with both warnings off. Private
// to the engine's sources.
#ifndef ZELK_INTRINSICS_H
#define ZELK_INTRINSICS_H

#if defined(__SSE2__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif
