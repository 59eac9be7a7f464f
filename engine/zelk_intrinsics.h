// The processor's vector forms for the engine's wide code. GCC's AVX-512
// casts start from a deliberately undefined register, which its own flow
// analysis reports as maybe uninitialised: the header is included with that
// warning off. Private to the engine's sources.
#ifndef ZELK_INTRINSICS_H
#define ZELK_INTRINSICS_H

#if defined(__SSE2__)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif
