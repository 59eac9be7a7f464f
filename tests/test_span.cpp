// The vector Gouraud spans against the scalar walk: the same bytes for every
// length, start shade and step, and not one byte written past either end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "span.h"

namespace {

// Bytes kept on each side of a span; a write past either end changes one of them from UNTOUCHED,
// and comparing whole buffers catches it.
constexpr int GUARD = 40;
constexpr unsigned char UNTOUCHED = 0xA5;

// A span written into the middle of a guarded buffer.
std::vector<unsigned char> run(int path, int count, uint32_t s, uint32_t ds)
{
    // run is only given counts from 0 up; the non-positive counts get their own small buffer
    // below.
    std::vector<unsigned char> buf(static_cast<std::size_t>(count) + 2 * GUARD, UNTOUCHED);
    unsigned char *p = buf.data() + GUARD;
    // Path numbers: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512, anything else VBMI.
    switch (path) {
    case 0: shade_span_scalar(p, count, s, ds); break;
    case 1: shade_span_sse2(p, count, s, ds); break;
    case 2: shade_span_avx2(p, count, s, ds); break;
    case 3: shade_span_avx512(p, count, s, ds); break;
    default: shade_span_vbmi(p, count, s, ds); break;
    }
    return buf;
}

TEST(Span, ScalarWalkTakesBits16To23OfEachShade)
{
    // Bits 16 to 23 of 0xFFFF8000 are 0xFF; adding 0x8000 carries out of 32 bits to 0, so byte 1
    // is 0x00.
    std::vector<unsigned char> b = run(0, 4, 0xFFFF8000u, 0x8000u);
    // 0xFFFF8000, 0x00000000 (wrapped), 0x8000, 0x10000.
    EXPECT_EQ(b[GUARD + 0], 0xFF);
    EXPECT_EQ(b[GUARD + 1], 0x00);
    EXPECT_EQ(b[GUARD + 2], 0x00);
    EXPECT_EQ(b[GUARD + 3], 0x01);
    EXPECT_EQ(b[GUARD - 1], UNTOUCHED);
    EXPECT_EQ(b[GUARD + 4], UNTOUCHED);
}

TEST(Span, VectorSpansWriteTheScalarBytes)
{
    // SSE2 is always tried; each wider path only where the processor reports it.
    std::vector<int> paths = {1};
    if (shade_span_avx2_available())
        paths.push_back(2);
    if (shade_span_avx512_available())
        paths.push_back(3);
    if (shade_span_vbmi_available())
        paths.push_back(4);
    // A fixed seed, so a failure's printed count, s and ds repeat on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 80);
    std::uniform_int_distribution<int> large(0, 1100);
    std::uniform_int_distribution<uint32_t> any;
    std::uniform_int_distribution<int> kind(0, 3);
    for (int trial = 0; trial < 20000; trial++) {
        // Every fourth trial takes a long span of up to 1100 bytes; the rest up to 80.
        int count = trial % 4 == 0 ? large(rng) : small(rng);
        uint32_t s = any(rng);
        uint32_t ds = 0;
        switch (kind(rng)) {
        case 0: ds = any(rng); break;                                         // anything
        // The remainder is 0 to 0x3FFFF, so the step lies in -0x20000 to 0x1FFFF: under two whole
        // shades per byte either way.
        case 1: ds = static_cast<uint32_t>(static_cast<int>(any(rng) % 0x40000) - 0x20000); break;
        case 2: ds = 0; break;                                                // one shade
        // A falling step from 0 down to -0xFFFF: less than one whole shade per byte.
        default: ds = static_cast<uint32_t>(-static_cast<int>(any(rng) % 0x10000)); break;
        }
        // The scalar walk is the reference; each vector path must match it byte for byte, guards
        // included.
        std::vector<unsigned char> want = run(0, count, s, ds);
        for (int path : paths) {
            std::vector<unsigned char> got = run(path, count, s, ds);
            ASSERT_EQ(got, want) << "path " << path << " count " << count << " s " << s
                                 << " ds " << ds;
        }
    }
    // Every length around the vector widths, with a steep wrapping step.
    for (int count = 0; count <= 130; count++)
        for (int path : paths)
            ASSERT_EQ(run(path, count, 0x7FFF0000u, 0x12345678u),
                      run(0, count, 0x7FFF0000u, 0x12345678u))
                << "path " << path << " count " << count;
}

TEST(Span, NonPositiveCountsWriteNothing)
{
    // Every path below this count is run, so a processor with a wider level also runs each
    // narrower one.
    const int paths = shade_span_vbmi_available()     ? 5
                      : shade_span_avx512_available() ? 4
                      : shade_span_avx2_available()   ? 3
                                                      : 2;
    for (int path = 0; path < paths; path++)
        for (int count : {0, -1, -100}) {
            // The span starts at the middle of eight bytes, so a stray write before or after the
            // pointer still lands in buf.
            unsigned char buf[8];
            for (unsigned char &c : buf)
                c = UNTOUCHED;
            switch (path) {
            case 0: shade_span_scalar(buf + 4, count, 0, 1); break;
            case 1: shade_span_sse2(buf + 4, count, 0, 1); break;
            case 2: shade_span_avx2(buf + 4, count, 0, 1); break;
            case 3: shade_span_avx512(buf + 4, count, 0, 1); break;
            default: shade_span_vbmi(buf + 4, count, 0, 1); break;
            }
            for (unsigned char c : buf)
                EXPECT_EQ(c, UNTOUCHED) << "path " << path << " count " << count;
        }
}

}  // namespace
