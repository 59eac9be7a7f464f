// The Gouraud fill's span writers: pixel k of a span gets bits 16 to 23 of
// s + k * ds in wrapping 32-bit arithmetic; the SSE2 and AVX2 forms write the
// scalar form's very bytes, several per step. Private: shared by
// fill_gouraud.cpp and the tests that hold each form to the scalar one.
#ifndef ZELK_SPAN_H
#define ZELK_SPAN_H

#include <cstdint>

// Writes count pixels (none when count <= 0) from p on, one byte each.
void shade_span_scalar(unsigned char *p, int count, uint32_t s, uint32_t ds);

// As shade_span_scalar, sixteen pixels per step; SSE2 is on every x86-64.
void shade_span_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds);

// As shade_span_scalar, thirty-two pixels per step. Call it only where
// shade_span_avx2_available() says the processor has AVX2.
void shade_span_avx2(unsigned char *p, int count, uint32_t s, uint32_t ds);

// As shade_span_scalar, sixteen pixels per step, the last step masked. Call
// it only where shade_span_avx512_available() says the processor has AVX-512.
void shade_span_avx512(unsigned char *p, int count, uint32_t s, uint32_t ds);

// As shade_span_avx512, the shades' bytes gathered by AVX512-VBMI's byte
// permutes. Call it only where shade_span_vbmi_available() says the
// processor has it.
void shade_span_vbmi(unsigned char *p, int count, uint32_t s, uint32_t ds);

// True when the processor runs AVX2 code; asked once, then remembered.
bool shade_span_avx2_available();

// True when the processor runs AVX-512 code and neither it nor AVX2 is
// refused.
bool shade_span_avx512_available();

// For the tests: with refuse set, shade_span_avx2_available() answers false
// (and so does shade_span_avx512_available()), so that the fills take the
// forms built for processors without AVX2 on one that has it, and both can be
// held to the same bytes on one machine.
void shade_span_avx2_refuse(bool refuse);

// As shade_span_avx2_refuse for AVX-512 alone: the fills then take the forms
// built for processors with AVX2 but without AVX-512.
void shade_span_avx512_refuse(bool refuse);

// True when shade_span_avx512_available() and the processor also runs
// AVX512-VBMI code, and that is not refused.
bool shade_span_vbmi_available();

// As shade_span_avx512_refuse for AVX512-VBMI alone: the fills then take the
// AVX-512 forms built for processors without it.
void shade_span_vbmi_refuse(bool refuse);

// The answers the fills ask once per polygon, as bits of one word: the
// Gouraud spans' AVX2, AVX-512 and AVX512-VBMI forms as
// shade_span_avx2_available(), shade_span_avx512_available() and
// shade_span_vbmi_available() answer, and whether the processor runs
// AVX-512 code whatever is refused (the flat fill's own widths choose for
// it). Worked out on first use and again after each refusal; read inline,
// without a call, so that nothing a fill holds in registers is spilled
// around one.
constexpr int SPAN_FORM_AVX2 = 1;
constexpr int SPAN_FORM_AVX512 = 2;
constexpr int PROCESSOR_AVX512 = 4;
constexpr int SPAN_FORM_VBMI = 8;

extern int span_forms_known;  // the bits above; -1 until worked out
int span_forms_work_out();

static inline int span_forms()
{
    const int forms = span_forms_known;
    return forms >= 0 ? forms : span_forms_work_out();
}

#endif
