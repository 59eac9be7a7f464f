// What the processor runs, asked once. The engine's wide forms are chosen
// at run time, each beside a plain form that gives the same results.
// Private to the engine's sources.
#ifndef ZELK_PROCESSOR_H
#define ZELK_PROCESSOR_H

// True when the processor runs AVX2 code.
bool processor_has_avx2();

// True when the processor runs AVX-512 code: the foundation with its byte,
// shorter-lane and doubleword-quadword forms, and BMI2 beside it.
bool processor_has_avx512();

#endif
