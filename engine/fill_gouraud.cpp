// Gouraud polygon fill and picking: records each edge of a screen-clipped
// polygon with the shade at every crossing, then writes each row with two
// crossings straight into the bitmap as a span of stepped shades. Writes
// cursor1.picked when a drawn span covers the mouse pointer.
#include "zelk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "checks.h"
#include "edge_tables.h"
#include "processor.h"
#include "screen_edges.h"
#include "span.h"
#include "zelk_intrinsics.h"

// Adds two shades with 32-bit wrap-around, the arithmetic of every step.
static inline fixed shade_add(fixed a, fixed b)
{
    return static_cast<fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The truncating step (to - from) / count, count > 0. The difference is
// taken in 64 bits: shades far apart still give the step towards `to`, not a
// wrapped one. Differences that fit 32 bits, all real ones, divide in 32.
static inline fixed shade_step(fixed from, fixed to, int count)
{
    // The processor's overflow flag tells whether the difference fits.
    fixed d32;
    if (!__builtin_sub_overflow(to, from, &d32)) [[likely]]
        return d32 / count;
    return static_cast<fixed>((static_cast<int64_t>(to) - from) / count);
}

// Records (x, s) in row y, keeping form: the first crossing of a row goes
// left; a later one with another x goes right only while the right entry is
// empty. Rows outside the tables are ignored; unchecked, the caller knows
// that every row the walk reaches is inside them. Fresh, it knows the row
// empty, and the crossing goes left unread.
static inline void record_shade_keep(const edge_tables &t, int x, int y, fixed s, bool checked,
                                     bool fresh)
{
    if (checked && static_cast<unsigned>(y) >= t.rows)
        return;
    int16_t v = static_cast<int16_t>(x + 1);
    poly_edge *l = &t.left[y];
    if (fresh || l->x == 0) {
        l->x = v;
        l->shade = s;
        return;
    }
    poly_edge *r = &t.right[y];
    if (v != l->x && r->x == 0) {
        r->x = v;
        r->shade = s;
    }
}

// Records (x, s) in row y, replacing form: a later crossing with another x
// overwrites whatever the right entry holds.
static inline void record_shade_replace(const edge_tables &t, int x, int y, fixed s,
                                        bool checked, bool fresh)
{
    if (checked && static_cast<unsigned>(y) >= t.rows)
        return;
    int16_t v = static_cast<int16_t>(x + 1);
    poly_edge *l = &t.left[y];
    if (fresh || l->x == 0) {
        l->x = v;
        l->shade = s;
        return;
    }
    if (v != l->x) {
        t.right[y].x = v;
        t.right[y].shade = s;
    }
}

#if defined(__SSE2__) && defined(__x86_64__)

// Edges of fewer rows than this are recorded one row at a time: for them the
// call costs more than eight rows a step save.
constexpr int GOURAUD_WIDE_ROWS = 16;
constexpr bool WIDE_WALKS = true;

// Records rows 0 to 8 * steps - 1 of a y-major or upright edge, in keeping
// form, as walk_gedge does unchecked, eight rows a step with AVX-512: row j
// gets the crossing x1 + row_step(j per_row) and the shade s1 + j ds, formed
// side by side in 64-bit lanes, one lane per table entry, each entry
// written whole (x + 1, a zero word, the shade). The rows such a walk reaches
// were emptied first, so the zero word is what they held. When the rows run
// up the tables (step -1) the lanes hold them in reverse, so that lane k is
// the k-th entry in memory from the lowest of the eight. Fresh, the left
// entries are written unread.
__attribute__((target("avx512f,avx512bw,avx512dq"))) static void record_shades_avx512(
    const edge_tables &t, int x1, int y1, fixed s1, int step, uint64_t per_row, fixed ds,
    int steps, bool fresh)
{
    static_assert(sizeof(poly_edge) == 8 && offsetof(poly_edge, x) == 0 &&
                  offsetof(poly_edge, shade) == 4);
    // Lane k holds row j = k, or 7 - k up the tables; the shade's low word
    // shifted up, which leaves its 32-bit wrap-around.
    const __m512i j = step > 0 ? _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7)
                               : _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    __m512i at = _mm512_mullo_epi64(j, _mm512_set1_epi64(static_cast<long long>(per_row)));
    __m512i shade = _mm512_maskz_slli_epi64(
        0xff, _mm512_add_epi64(_mm512_set1_epi64(s1), _mm512_mullo_epi64(j, _mm512_set1_epi64(ds))),
        32);
    const __m512i eight_rows = _mm512_set1_epi64(static_cast<long long>(8 * per_row));
    const __m512i eight_shades = _mm512_set1_epi64(
        static_cast<long long>(static_cast<uint64_t>(8u * static_cast<uint32_t>(ds)) << 32));
    const __m512i first_x = _mm512_set1_epi64(x1 + 1);
    const __m512i x_word = _mm512_set1_epi64(0xFFFF);
    int low = step > 0 ? y1 : y1 - 7;  // lowest row of the step
    for (int n = 0; n < steps; n++, low += 8 * step) {
        // (The zero-masked shift, as GCC 12 warns of the plain one's undefined lanes.)
        const __m512i x = _mm512_and_si512(
            _mm512_add_epi64(first_x, _mm512_maskz_srli_epi64(0xff, at, 32)), x_word);
        const __m512i v = _mm512_or_si512(x, shade);
        at = _mm512_add_epi64(at, eight_rows);
        shade = _mm512_add_epi64(shade, eight_shades);
        poly_edge *l = &t.left[low];
        if (fresh) {
            _mm512_storeu_si512(l, v);
            continue;
        }
        poly_edge *r = &t.right[low];
        const __m512i held = _mm512_and_si512(_mm512_loadu_si512(l), x_word);
        const __m512i other = _mm512_and_si512(_mm512_loadu_si512(r), x_word);
        const __mmask8 empty = _mm512_cmpeq_epi64_mask(held, _mm512_setzero_si512());
        const __mmask8 right = _mm512_cmpneq_epi64_mask(held, x) &
                               _mm512_cmpeq_epi64_mask(other, _mm512_setzero_si512()) & ~empty;
        _mm512_mask_storeu_epi64(l, empty, v);
        _mm512_mask_storeu_epi64(r, right, v);
    }
}

#else

constexpr int GOURAUD_WIDE_ROWS = 16;
constexpr bool WIDE_WALKS = false;

#endif

// Walks the edge (x1, y1, s1)-(x2, y2, s2) like DrawEdge, carrying the shade:
// an x-major edge steps the shade by (s2 - s1) / dx with every step in x, a
// y-major or diagonal edge by (s2 - s1) / dy with every row (both divisions
// truncate). x-major and y-major edges record in keeping form, diagonal ones
// in replacing form. Equal end points record nothing; rows outside the tables
// are skipped, and an edge with a coordinate outside the 16-bit range of the
// tables records nothing.
// The walk of DrawGEdge over the tables t, inlined into the fill so that an
// edge costs no call and no fresh look at the tables. Unchecked (both ends
// inside the 16-bit range and every row from y1 to y2 inside the tables),
// the tests of the ends and of each row are left out; fresh (every row the
// edge reaches is empty, as for a polygon's first edge), no row is read;
// the fill calls it with constants, so each form is compiled on its own.
// Wide (unchecked, where the processor has AVX-512), the long runs of rows
// of a y-major or upright edge go eight a step to record_shades_avx512.
[[gnu::always_inline]] static inline void walk_gedge(const edge_tables &t, int x1, int y1,
                                                     fixed s1, int x2, int y2, fixed s2,
                                                     bool checked, bool fresh, bool wide = false)
{
    edge_start start;
    if (!start_edge(x1, y1, x2, y2, &start, checked))
        return;
    if (start.swapped)
        std::swap(s1, s2);
    x1 = start.x1;
    y1 = start.y1;
    const int dx = start.dx;
    const int dy = start.dy;
    const int step = start.step;
    int e = 0;
    int y = y1;

    if (dx > dy) {
        // x-major: x and the shade advance every step, the row when the
        // error term, growing by dy, reaches dx: row n is entered at step
        // k = ceil(n * dx / dy), stepped as a fraction as DrawEdge steps it. The shade there is s1 + k * ds in wrapping
        // 32-bit arithmetic, the very word k additions of ds give.
        record_shade_keep(t, x1, y1, s1, checked, fresh);
        // A level edge reaches no other row; one that drops a single row
        // enters it at its last step, k = dx.
        if (dy == 0)
            return;
        const fixed ds = shade_step(s1, s2, dx);
        if (dy == 1) {
            const uint32_t moved = static_cast<uint32_t>(dx) * static_cast<uint32_t>(ds);
            record_shade_keep(t, x1 + dx, y1 + step,
                              static_cast<fixed>(static_cast<uint32_t>(s1) + moved), checked,
                              fresh);
            return;
        }
        if (dx < 16) {
            // A short edge: stepping each pixel costs less than the
            // division that sets up the rows.
            fixed s = s1;
            for (int k = 1; k <= dx; k++) {
                e += dy;
                s = shade_add(s, ds);
                if (e >= dx) {
                    e -= dx;
                    y += step;
                    record_shade_keep(t, x1 + k, y, s, checked, fresh);
                }
            }
            return;
        }
        const uint64_t per_row = x_major_per_row(dx, dy);
        uint64_t at = X_MAJOR_START + per_row;
        for (int n = 1; n <= dy; n++, at += per_row) {
            int k = row_step(at);
            y += step;
            fixed s = static_cast<fixed>(static_cast<uint32_t>(s1) +
                                         static_cast<uint32_t>(k) * static_cast<uint32_t>(ds));
            record_shade_keep(t, x1 + k, y, s, checked, fresh);
        }
        return;
    }

    fixed ds = shade_step(s1, s2, dy);
    fixed s = s1;
    int j0 = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    if (wide && !checked && dx < dy && dy + 1 >= GOURAUD_WIDE_ROWS) {
        const int steps = (dy + 1) / 8;
        record_shades_avx512(t, x1, y1, s1, step, dx == 0 ? 0 : y_major_per_row(dx, dy), ds,
                             steps, fresh);
        j0 = 8 * steps;
        y += j0 * step;
        s = static_cast<fixed>(static_cast<uint32_t>(s1) +
                               static_cast<uint32_t>(j0) * static_cast<uint32_t>(ds));
    }
#else
    (void)wide;
#endif
    if (dx == 0) {
        // Upright, as the sides of the board's squares mostly are: x stays,
        // with no division for its step.
        for (int j = j0; j <= dy; j++) {
            record_shade_keep(t, x1, y, s, checked, fresh);
            y += step;
            s = shade_add(s, ds);
        }
        return;
    }
    if (dy > dx) {
        // y-major: the shade moves with the row; x when the error term
        // wraps, which puts row j at x1 + floor(j dx / dy).
        const uint64_t per_row = y_major_per_row(dx, dy);
        uint64_t at = static_cast<uint64_t>(j0) * per_row;
        for (int j = j0; j <= dy; j++, at += per_row) {
            record_shade_keep(t, x1 + row_step(at), y, s, checked, fresh);
            y += step;
            s = shade_add(s, ds);
        }
        return;
    }

    // Diagonal: one pixel in x and one row per step.
    for (int j = 0; j <= dy; j++) {
        record_shade_replace(t, x1 + j, y, s, checked, fresh);
        y += step;
        s = shade_add(s, ds);
    }
}

void DrawGEdge(int x1, int y1, fixed s1, int x2, int y2, fixed s2)
{
    walk_gedge(current_tables(), x1, y1, s1, x2, y2, s2, true, false);
}

void shade_span_scalar(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    // The shade steps by ds per pixel; bits 16 to 23 are the palette index.
    for (int n = count; n > 0; n--) {
        *p++ = static_cast<unsigned char>(s >> 16);
        s += ds;
    }
}

#if defined(__SSE2__)

// Bits 16 to 23 of the sixteen shades in a, b, c, d (pixels 0-3, 4-7, 8-11,
// 12-15), as sixteen bytes in pixel order.
// The top halves, shifted down with their sign, pack to words without
// saturating; the low byte of each word is then bits 16 to 23.
static inline __m128i shade_bytes_sse2(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i ab = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
    const __m128i cd = _mm_packs_epi32(_mm_srai_epi32(c, 16), _mm_srai_epi32(d, 16));
    return _mm_packus_epi16(_mm_and_si128(ab, low), _mm_and_si128(cd, low));
}

// The shades of pixels 0 to 3 of a span that starts at s.
static inline __m128i first_shades_sse2(uint32_t s, uint32_t ds)
{
    return _mm_setr_epi32(static_cast<int>(s), static_cast<int>(s + ds),
                          static_cast<int>(s + 2 * ds), static_cast<int>(s + 3 * ds));
}

// Spans of 1 to 7 pixels, the rows of small polygons, without a loop: from 4
// pixels on, the first four and the last four in two stores that overlap
// (their shades made and packed together); below 4, the first, second and
// last pixel, which for 2 or 3 pixels are all of them.
static inline void shade_1_to_7_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    if (count >= 4) {
        const __m128i a = first_shades_sse2(s, ds);
        const uint32_t on = static_cast<uint32_t>(count - 4) * ds;
        const __m128i b = _mm_add_epi32(a, _mm_set1_epi32(static_cast<int>(on)));
        const __m128i words = _mm_and_si128(
            _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)), _mm_set1_epi16(0xFF));
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int head = _mm_cvtsi128_si32(bytes);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        std::memcpy(p, &head, 4);
        std::memcpy(p + count - 4, &tail, 4);
        return;
    }
    p[0] = static_cast<unsigned char>(s >> 16);
    if (count >= 2) {
        p[1] = static_cast<unsigned char>((s + ds) >> 16);
        const uint32_t last = s + static_cast<uint32_t>(count - 1) * ds;
        p[count - 1] = static_cast<unsigned char>(last >> 16);
    }
}

// Spans of 8 to 32 pixels (most of a frame's) in two stores that overlap
// in the middle: a pixel's byte depends only on its place in the span, so
// the overlap is harmless. The second store's shades are the first's moved
// on by (count - 8) or (count - 16) steps, in the same wrapping arithmetic.
// Inline, so that the fill writes such spans without a call.
static inline void shade_8_to_32_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    const __m128i quad = _mm_set1_epi32(static_cast<int>(4 * ds));
    __m128i a = first_shades_sse2(s, ds);
    __m128i b = _mm_add_epi32(a, quad);
    if (count < 16) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), shade_bytes_sse2(a, b, a, b));
        const __m128i on = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(count - 8) * ds));
        a = _mm_add_epi32(a, on);
        b = _mm_add_epi32(b, on);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p + count - 8), shade_bytes_sse2(a, b, a, b));
        return;
    }
    __m128i c = _mm_add_epi32(b, quad);
    __m128i d = _mm_add_epi32(c, quad);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), shade_bytes_sse2(a, b, c, d));
    const __m128i on = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(count - 16) * ds));
    a = _mm_add_epi32(a, on);
    b = _mm_add_epi32(b, on);
    c = _mm_add_epi32(c, on);
    d = _mm_add_epi32(d, on);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + count - 16), shade_bytes_sse2(a, b, c, d));
}

void shade_span_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    if (count < 8) {
        if (count > 0)
            shade_1_to_7_sse2(p, count, s, ds);
        return;
    }
    if (count <= 32) {
        shade_8_to_32_sse2(p, count, s, ds);
        return;
    }

    // Sixteen pixels per step in four vectors of four shades.
    const __m128i quad = _mm_set1_epi32(static_cast<int>(4 * ds));
    const __m128i step = _mm_set1_epi32(static_cast<int>(16 * ds));
    __m128i a = first_shades_sse2(s, ds);
    __m128i b = _mm_add_epi32(a, quad);
    __m128i c = _mm_add_epi32(b, quad);
    __m128i d = _mm_add_epi32(c, quad);
    unsigned char *q = p;
    for (int n = count; n >= 16; n -= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(q), shade_bytes_sse2(a, b, c, d));
        a = _mm_add_epi32(a, step);
        b = _mm_add_epi32(b, step);
        c = _mm_add_epi32(c, step);
        d = _mm_add_epi32(d, step);
        q += 16;
    }
    if (count % 16 != 0) {
        // The last sixteen pixels, overlapping what is already written.
        uint32_t t = s + static_cast<uint32_t>(count - 16) * ds;
        a = first_shades_sse2(t, ds);
        b = _mm_add_epi32(a, quad);
        c = _mm_add_epi32(b, quad);
        d = _mm_add_epi32(c, quad);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + count - 16),
                         shade_bytes_sse2(a, b, c, d));
    }
}

#if defined(__x86_64__)

// Bits 16 to 23 of the 32 shades in a, b, c, d as 32 bytes in pixel order.
// The packs work within each 128-bit half, so a holds pixels 0-3 and 16-19,
// b 4-7 and 20-23, c 8-11 and 24-27, d 12-15 and 28-31.
__attribute__((target("avx2"))) static inline __m256i
shade_bytes_avx2(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i ab = _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
    const __m256i cd = _mm256_packs_epi32(_mm256_srai_epi32(c, 16), _mm256_srai_epi32(d, 16));
    return _mm256_packus_epi16(_mm256_and_si256(ab, low), _mm256_and_si256(cd, low));
}

// The offsets k * ds of pixels k = 0-3 and 16-19 from a span's first shade.
__attribute__((target("avx2"))) static inline __m256i first_offsets_avx2(uint32_t ds)
{
    const __m256i place = _mm256_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19);
    return _mm256_mullo_epi32(place, _mm256_set1_epi32(static_cast<int>(ds)));
}

__attribute__((target("avx2"))) static inline void
shade_span_avx2_inline(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    if (count < 32) {
        shade_span_sse2(p, count, s, ds);
        return;
    }

    // Thirty-two pixels per step in four vectors of eight shades.
    const __m256i offsets = first_offsets_avx2(ds);
    const __m256i quad = _mm256_set1_epi32(static_cast<int>(4 * ds));
    const __m256i step = _mm256_set1_epi32(static_cast<int>(32 * ds));
    __m256i a = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s)), offsets);
    __m256i b = _mm256_add_epi32(a, quad);
    __m256i c = _mm256_add_epi32(b, quad);
    __m256i d = _mm256_add_epi32(c, quad);
    if (count <= 64) {
        // Two stores that overlap in the middle, the second's shades moved
        // on from the first's by count - 32 steps.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), shade_bytes_avx2(a, b, c, d));
        const __m256i on =
            _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(count - 32) * ds));
        a = _mm256_add_epi32(a, on);
        b = _mm256_add_epi32(b, on);
        c = _mm256_add_epi32(c, on);
        d = _mm256_add_epi32(d, on);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + count - 32),
                            shade_bytes_avx2(a, b, c, d));
        return;
    }
    unsigned char *q = p;
    for (int n = count; n >= 32; n -= 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), shade_bytes_avx2(a, b, c, d));
        a = _mm256_add_epi32(a, step);
        b = _mm256_add_epi32(b, step);
        c = _mm256_add_epi32(c, step);
        d = _mm256_add_epi32(d, step);
        q += 32;
    }
    if (count % 32 != 0) {
        // The last 32 pixels, overlapping what is already written.
        uint32_t t = s + static_cast<uint32_t>(count - 32) * ds;
        a = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(t)), offsets);
        b = _mm256_add_epi32(a, quad);
        c = _mm256_add_epi32(b, quad);
        d = _mm256_add_epi32(c, quad);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + count - 32),
                            shade_bytes_avx2(a, b, c, d));
    }
}

__attribute__((target("avx2"))) void shade_span_avx2(unsigned char *p, int count, uint32_t s,
                                                      uint32_t ds)
{
    shade_span_avx2_inline(p, count, s, ds);
}

// Byte 2 (bits 16 to 23) of each shade's four bytes, gathered by
// _mm512_shuffle_epi8 into the four bytes of each 128-bit quarter that the
// mask below names; the other bytes are overwritten or not stored.
__attribute__((target("avx512f,avx512bw"))) static inline __m512i shade_index_avx512()
{
    return _mm512_set4_epi32(0x0e0a0602, 0x0e0a0602, 0x0e0a0602, 0x0e0a0602);
}

// Bits 16 to 23 of the 64 shades in a, b, c, d as 64 bytes in pixel order.
// a holds pixels 0-3, 16-19, 32-35 and 48-51, one to a 128-bit quarter, b the
// four after each of those, c and d the next: within each quarter, a's
// bytes 2 go to bytes 0-3, b's to 4-7, c's to 8-11 and d's to 12-15, each
// shuffle merged into the one before by mask. The very bits the shift by 16
// and the truncation to a byte give.
__attribute__((target("avx512f,avx512bw"))) static inline __m512i
shade_bytes_avx512(__m512i a, __m512i b, __m512i c, __m512i d)
{
    const __m512i index = shade_index_avx512();
    __m512i bytes = _mm512_shuffle_epi8(a, index);
    bytes = _mm512_mask_shuffle_epi8(bytes, 0x00F000F000F000F0ull, b, index);
    bytes = _mm512_mask_shuffle_epi8(bytes, 0x0F000F000F000F00ull, c, index);
    return _mm512_mask_shuffle_epi8(bytes, 0xF000F000F000F000ull, d, index);
}

// A span of 1 to 16 pixels as one store of sixteen shades, made one per
// 32-bit lane in pixel order: each quarter's four bytes 2 gathered to its
// first word, and the four words to the low sixteen bytes, the bytes past
// the span masked off.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) static inline void
shade_1_to_16_avx512(unsigned char *p, int count, __m512i first, __m512i each)
{
    const __m512i place = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i v = _mm512_add_epi32(first, _mm512_mullo_epi32(place, each));
    const __m512i quarters = _mm512_shuffle_epi8(v, shade_index_avx512());
    const __m512i words = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bytes = _mm512_castsi512_si128(_mm512_permutexvar_epi32(words, quarters));
    _mm_mask_storeu_epi8(p, static_cast<__mmask16>(_bzhi_u32(0xFFFFu, static_cast<unsigned>(count))),
                         bytes);
}

// A span of up to 16 pixels by shade_1_to_16_avx512; a longer one is written
// 64 pixels a step in four vectors of shades gathered to one store, the
// last step masked (a span of at most 32 pixels from 32 bytes), so no
// span's length chooses more than two branches. count >= 1.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) static inline void
shade_span_avx512_inline(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    const __m512i first = _mm512_set1_epi32(static_cast<int>(s));
    const __m512i each = _mm512_set1_epi32(static_cast<int>(ds));
    if (count <= 16) {
        shade_1_to_16_avx512(p, count, first, each);
        return;
    }
    const __m512i place =
        _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 32, 33, 34, 35, 48, 49, 50, 51);
    const __m512i quad = _mm512_set1_epi32(static_cast<int>(4 * ds));
    const __m512i step = _mm512_set1_epi32(static_cast<int>(64 * ds));
    __m512i a = _mm512_add_epi32(first, _mm512_mullo_epi32(place, each));
    __m512i b = _mm512_add_epi32(a, quad);
    __m512i c = _mm512_add_epi32(b, quad);
    __m512i d = _mm512_add_epi32(c, quad);
    for (; count > 64; count -= 64, p += 64) {
        _mm512_storeu_si512(p, shade_bytes_avx512(a, b, c, d));
        a = _mm512_add_epi32(a, step);
        b = _mm512_add_epi32(b, step);
        c = _mm512_add_epi32(c, step);
        d = _mm512_add_epi32(d, step);
    }
    const __m512i bytes = shade_bytes_avx512(a, b, c, d);
    if (count <= 32) {
        _mm256_mask_storeu_epi8(p, _bzhi_u32(~0u, static_cast<unsigned>(count)),
                                _mm512_castsi512_si256(bytes));
        return;
    }
    _mm512_mask_storeu_epi8(p, _bzhi_u64(~0ull, static_cast<unsigned>(count)), bytes);
}

// Bytes 2 of the 32 shades of two vectors in pixel order, for the byte
// permute across both (indices 64 to 127 name the second vector's bytes);
// the upper 32 bytes repeat the lower.
alignas(64) constexpr unsigned char VBMI_SHADE_BYTES[64] = {
    2,  6,  10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50,  54,  58,  62,
    66, 70, 74, 78, 82, 86, 90, 94, 98, 102, 106, 110, 114, 118, 122, 126,
    2,  6,  10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50,  54,  58,  62,
    66, 70, 74, 78, 82, 86, 90, 94, 98, 102, 106, 110, 114, 118, 122, 126};

// As shade_span_avx512_inline where the processor also has AVX512-VBMI: the
// four vectors of sixteen shades hold pixels in order (a 0-15, b 16-31, c
// 32-47, d 48-63), and one byte permute gathers the 32 bytes 2 of two of
// them, so that a span of 17 to 32 pixels makes and gathers two vectors,
// not four. count >= 1.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"))) static inline void
shade_span_vbmi_inline(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    const __m512i first = _mm512_set1_epi32(static_cast<int>(s));
    const __m512i each = _mm512_set1_epi32(static_cast<int>(ds));
    if (count <= 16) {
        shade_1_to_16_avx512(p, count, first, each);
        return;
    }
    const __m512i place = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i index = _mm512_load_si512(VBMI_SHADE_BYTES);
    const __m512i sixteen = _mm512_slli_epi32(each, 4);
    __m512i a = _mm512_add_epi32(first, _mm512_mullo_epi32(place, each));
    __m512i b = _mm512_add_epi32(a, sixteen);
    if (count <= 32) {
        const __m512i ab = _mm512_permutex2var_epi8(a, index, b);
        _mm256_mask_storeu_epi8(p, _bzhi_u32(~0u, static_cast<unsigned>(count)),
                                _mm512_castsi512_si256(ab));
        return;
    }
    const __m512i step = _mm512_slli_epi32(each, 6);
    __m512i c = _mm512_add_epi32(b, sixteen);
    __m512i d = _mm512_add_epi32(c, sixteen);
    // 64 pixels a step: every shade moves on by 64 ds; the last step masked.
    for (;; count -= 64, p += 64) {
        const __m512i ab = _mm512_permutex2var_epi8(a, index, b);
        const __m512i cd = _mm512_permutex2var_epi8(c, index, d);
        const __m512i bytes = _mm512_inserti64x4(ab, _mm512_castsi512_si256(cd), 1);
        if (count <= 64) {
            _mm512_mask_storeu_epi8(p, _bzhi_u64(~0ull, static_cast<unsigned>(count)), bytes);
            return;
        }
        _mm512_storeu_si512(p, bytes);
        a = _mm512_add_epi32(a, step);
        b = _mm512_add_epi32(b, step);
        c = _mm512_add_epi32(c, step);
        d = _mm512_add_epi32(d, step);
    }
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"))) void
shade_span_vbmi(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    if (count > 0)
        shade_span_vbmi_inline(p, count, s, ds);
}

__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) void shade_span_avx512(unsigned char *p,
                                                                         int count, uint32_t s,
                                                                         uint32_t ds)
{
    if (count > 0)
        shade_span_avx512_inline(p, count, s, ds);
}

static bool avx2_refused = false;
static bool avx512_refused = false;
static bool vbmi_refused = false;

bool shade_span_avx2_available()
{
    return processor_has_avx2() && !avx2_refused;
}

void shade_span_avx2_refuse(bool refuse)
{
    avx2_refused = refuse;
    span_forms_known = -1;
}

bool shade_span_avx512_available()
{
    return processor_has_avx512() && !avx512_refused && !avx2_refused;
}

void shade_span_avx512_refuse(bool refuse)
{
    avx512_refused = refuse;
    span_forms_known = -1;
}

bool shade_span_vbmi_available()
{
    static const bool has = processor_has_avx512() && __builtin_cpu_supports("avx512vbmi");
    return has && shade_span_avx512_available() && !vbmi_refused;
}

void shade_span_vbmi_refuse(bool refuse)
{
    vbmi_refused = refuse;
    span_forms_known = -1;
}

#else

void shade_span_avx2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_sse2(p, count, s, ds);
}

void shade_span_avx512(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_sse2(p, count, s, ds);
}

void shade_span_vbmi(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_sse2(p, count, s, ds);
}

bool shade_span_avx2_available()
{
    return false;
}

void shade_span_avx2_refuse(bool)
{
}

bool shade_span_avx512_available()
{
    return false;
}

void shade_span_avx512_refuse(bool)
{
}

bool shade_span_vbmi_available()
{
    return false;
}

void shade_span_vbmi_refuse(bool)
{
}

#endif

#else

static inline void shade_1_to_7_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

static inline void shade_8_to_32_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

void shade_span_sse2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

void shade_span_avx2(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

void shade_span_avx512(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

void shade_span_vbmi(unsigned char *p, int count, uint32_t s, uint32_t ds)
{
    shade_span_scalar(p, count, s, ds);
}

bool shade_span_avx2_available()
{
    return false;
}

void shade_span_avx2_refuse(bool)
{
}

bool shade_span_avx512_available()
{
    return false;
}

void shade_span_avx512_refuse(bool)
{
}

bool shade_span_vbmi_available()
{
    return false;
}

void shade_span_vbmi_refuse(bool)
{
}

#endif

int span_forms_known = -1;

int span_forms_work_out()
{
    int forms = 0;
    if (shade_span_avx2_available())
        forms |= SPAN_FORM_AVX2;
    if (shade_span_avx512_available())
        forms |= SPAN_FORM_AVX512;
    if (shade_span_vbmi_available())
        forms |= SPAN_FORM_VBMI;
    if (processor_has_avx512())
        forms |= PROCESSOR_AVX512;
    span_forms_known = forms;
    return forms;
}

// Empties rows 3 to 16 entries long of both tables at once: from the start
// and back from the end in sixteen-byte stores (two entries each) that may
// overlap, with no loop and no call.
static inline void empty_3_to_16_rows(poly_edge *left, poly_edge *right, int rows)
{
    const int bytes = rows * static_cast<int>(sizeof(poly_edge));
    unsigned char *l = reinterpret_cast<unsigned char *>(left);
    unsigned char *r = reinterpret_cast<unsigned char *>(right);
#if defined(__SSE2__)
    static_assert(sizeof(poly_edge) == 8, "two entries in sixteen bytes");
    const __m128i zero = _mm_setzero_si128();
    auto at = [&](int offset) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(l + offset), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r + offset), zero);
    };
    at(0);
    at(bytes - 16);
    if (bytes > 32) {
        at(16);
        at(bytes - 32);
        if (bytes > 64) {
            at(32);
            at(48);
            at(bytes - 64);
            at(bytes - 48);
        }
    }
#else
    std::memset(l, 0, static_cast<std::size_t>(bytes));
    std::memset(r, 0, static_cast<std::size_t>(bytes));
#endif
}

// Empties both tables' entries, crossing and shade, in rows first to last.
static inline void empty_rows(const edge_tables &t, int first, int last)
{
    if (last - first < 2) {
        // One or two rows: emptied here, where the two calls into memset
        // would cost more than the stores.
        for (int row = first; row <= last; row++) {
            std::memset(&t.left[row], 0, sizeof(poly_edge));
            std::memset(&t.right[row], 0, sizeof(poly_edge));
        }
    } else if (last - first < 16) {
        // Up to sixteen rows: a few stores of sixteen bytes that overlap,
        // the same for both tables.
        empty_3_to_16_rows(t.left + first, t.right + first, last - first + 1);
    } else {
        std::size_t bytes = static_cast<std::size_t>(last - first + 1) * sizeof(poly_edge);
        std::memset(t.left + first, 0, bytes);
        std::memset(t.right + first, 0, bytes);
    }
}

// Fills the polygon's num_vertices vertices (in order around it, each on the
// screen, colour = shade) on the 8-bit bitmap bmp: the edges are recorded as
// in do_filled_poly, then every row with two crossings gets a span from the
// smaller x to the larger, pixel k taking the integer part of
// sa + k * (sb - sa) / (xb - xa) (division truncating), written straight into
// the row memory. A span on row mouse_y that covers mouse_x stores id + 1 in
// cursor1.picked. A list of fewer than two vertices, or more than the working
// polygon holds, draws and picks nothing; rows outside the edge tables (all of
// them before zelk_init) or the bitmap, and columns outside the bitmap, are
// not touched.
void do_gouroud_poly(BITMAP *bmp, screen_polygon *poly, int id)
{
    if (drawing_target_result(bmp) != ZELK_OK || !screen_outline_readable(poly))
        return;
    fill_gouraud_unguarded(bmp, poly, id);
}

// Writes the span of every row from first to last that holds two crossings,
// cut to the bitmap's columns unless the polygon lies within them. Wide, in
// code built for AVX2, spans past 32 pixels are written inline.
// The span writers shade_rows is built with: SSE2 alone, AVX2 for spans past
// 32 pixels, or AVX-512 for every span.
constexpr int SPANS_SSE2 = 0;
constexpr int SPANS_AVX2 = 1;
constexpr int SPANS_AVX512 = 2;
constexpr int SPANS_VBMI = 3;

template <int Form>
[[gnu::always_inline]] static inline void shade_rows(BITMAP *bmp, const poly_edge *left,
                                                     const poly_edge *right, int first, int last,
                                                     bool within)
{
    const int width = bmp->w;
    for (int row = first; row <= last; row++) {
        const poly_edge *l = &left[row];
        const poly_edge *r = &right[row];
        if (l->x == 0 || r->x == 0)
            continue;
        int xa = l->x - 1;
        int xb = r->x - 1;
        fixed sa = l->shade;
        fixed sb = r->shade;
        if (xa > xb) {
            std::swap(xa, xb);
            std::swap(sa, sb);
        }

        // The two crossings of a row always differ, so xb > xa.
        fixed ds = shade_step(sa, sb, xb - xa);

        uint32_t s = static_cast<uint32_t>(sa);
        unsigned char *p = bmp->line[row] + xa;
        int count = xb - xa + 1;
        if (!within) {
            // Pixels left and right of the bitmap are skipped, not moved:
            // the first drawn pixel still gets sa + k * ds for its own k.
            int k0 = std::max(0, -xa);
            int k1 = std::min(xb, width - 1) - xa;
            if (k1 < k0)
                continue;
            s += static_cast<uint32_t>(k0) * static_cast<uint32_t>(ds);
            p += k0;
            count = k1 - k0 + 1;
        }
        // Short spans are written here, without a call (count >= 1).
        if constexpr (Form == SPANS_VBMI) {
            shade_span_vbmi_inline(p, count, s, static_cast<uint32_t>(ds));
        } else if constexpr (Form == SPANS_AVX512) {
            shade_span_avx512_inline(p, count, s, static_cast<uint32_t>(ds));
        } else if (count < 8) {
            shade_1_to_7_sse2(p, count, s, static_cast<uint32_t>(ds));
        } else if (count <= 32) {
            shade_8_to_32_sse2(p, count, s, static_cast<uint32_t>(ds));
        } else if constexpr (Form == SPANS_AVX2) {
            shade_span_avx2_inline(p, count, s, static_cast<uint32_t>(ds));
        } else {
            shade_span_sse2(p, count, s, static_cast<uint32_t>(ds));
        }
    }
}

#if defined(__SSE2__) && defined(__x86_64__)
// The rows of a polygon wide enough for a span past 32 pixels, where the
// processor has AVX2.
__attribute__((target("avx2"), flatten)) static void
shade_rows_avx2(BITMAP *bmp, const poly_edge *left, const poly_edge *right, int first, int last,
                bool within)
{
    shade_rows<SPANS_AVX2>(bmp, left, right, first, last, within);
}

// The rows of any polygon where the processor has AVX-512: every span is
// written by the masked sixteen-pixel steps, with no branch on its length.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"), flatten)) static void
shade_rows_avx512(BITMAP *bmp, const poly_edge *left, const poly_edge *right, int first, int last,
                  bool within)
{
    shade_rows<SPANS_AVX512>(bmp, left, right, first, last, within);
}

// As shade_rows_avx512 where the processor also has AVX512-VBMI.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2"), flatten)) static void
shade_rows_vbmi(BITMAP *bmp, const poly_edge *left, const poly_edge *right, int first, int last,
                bool within)
{
    shade_rows<SPANS_VBMI>(bmp, left, right, first, last, within);
}
#endif

// One row of a polygon of one or two rows, kept in registers while its
// edges are recorded: the two crossings as the tables would hold them (x + 1,
// 0 for none) with their shades.
struct shaded_row_crossings {
    int16_t l, r;  // left and right crossing, x + 1; 0 while none is recorded
    fixed ls, rs;  // their shades; 0 while none is recorded
};

// record_shade_keep and record_shade_replace for such a row.
static inline void keep_crossing(shaded_row_crossings *row, int x, fixed s)
{
    const int16_t v = static_cast<int16_t>(x + 1);
    if (row->l == 0) {
        row->l = v;
        row->ls = s;
    } else if (v != row->l && row->r == 0) {
        row->r = v;
        row->rs = s;
    }
}

static inline void replace_crossing(shaded_row_crossings *row, int x, fixed s)
{
    const int16_t v = static_cast<int16_t>(x + 1);
    if (row->l == 0) {
        row->l = v;
        row->ls = s;
    } else if (v != row->l) {
        row->r = v;
        row->rs = s;
    }
}

// The walk of a polygon whose rows all lie in the tables and within one row
// of each other (top and top + 1), recorded into two rows held in registers
// and then stored, each entry whole, as emptying the rows and walking the
// edges with walk_gedge leaves them. Every edge is level or drops one row,
// so it records at most its two ends: a level one (x-major, dy 0) its left
// end in keeping form; one that drops a row its left end in its own row and
// its right end in the other, in keeping form unless it is diagonal (dx 1),
// the right end's shade being s1 + dx (s2 - s1) / dx for an x-major edge
// and s2 itself (one step of the whole difference) otherwise.
template <typename Outline>
[[gnu::always_inline]] static inline void walk_two_rows(const edge_tables &t, const Outline *poly,
                                                         int n, int top, int last)
{
    shaded_row_crossings rows[2] = {};
    int x2 = outline_x(poly, 0);
    int y2 = outline_y(poly, 0);
    fixed s2 = outline_colour(poly, 0);
    for (int i = 0; i < n; i++) {
        int x1 = x2, y1 = y2;
        fixed s1 = s2;
        const int j = i + 1 < n ? i + 1 : 0;
        x2 = outline_x(poly, j);
        y2 = outline_y(poly, j);
        s2 = outline_colour(poly, j);
        int ax = x1, ay = y1, bx = x2, by = y2;
        fixed as = s1, bs = s2;
        if (ax > bx) {
            std::swap(ax, bx);
            std::swap(ay, by);
            std::swap(as, bs);
        }
        const int dx = bx - ax;
        shaded_row_crossings *a = &rows[ay - top];
        if (ay == by) {
            if (dx != 0)
                keep_crossing(a, ax, as);
            continue;
        }
        shaded_row_crossings *b = &rows[by - top];
        if (dx > 1) {
            const fixed ds = shade_step(as, bs, dx);
            const uint32_t moved = static_cast<uint32_t>(dx) * static_cast<uint32_t>(ds);
            keep_crossing(a, ax, as);
            keep_crossing(b, bx, static_cast<fixed>(static_cast<uint32_t>(as) + moved));
        } else if (dx == 0) {
            keep_crossing(a, ax, as);
            keep_crossing(b, bx, bs);
        } else {
            replace_crossing(a, ax, as);
            replace_crossing(b, bx, bs);
        }
    }
    for (int row = top; row <= last; row++) {
        const shaded_row_crossings &c = rows[row - top];
        t.left[row] = poly_edge{c.l, c.ls};
        t.right[row] = poly_edge{c.r, c.rs};
    }
}

// The walk of an outline whose rows all lie in the tables, just emptied, and
// whose columns lie in the tables' 16-bit range. The first edge meets only
// rows just emptied, each once: it records each crossing on the left
// without looking at the row. The fill calls it with wide a constant.
template <typename Outline>
[[gnu::always_inline]] static inline void walk_inside(const edge_tables &t, const Outline *poly,
                                                      int n, bool wide)
{
    walk_gedge(t, outline_x(poly, 0), outline_y(poly, 0), outline_colour(poly, 0),
               outline_x(poly, 1), outline_y(poly, 1), outline_colour(poly, 1), false, true, wide);
    for (int i = 1; i < n; i++) {
        const int j = i + 1 < n ? i + 1 : 0;
        walk_gedge(t, outline_x(poly, i), outline_y(poly, i), outline_colour(poly, i),
                   outline_x(poly, j), outline_y(poly, j), outline_colour(poly, j), false, false,
                   wide);
    }
}

// walk_inside with the long runs of rows eight a step, out of line, so that
// the fill's own walk of shorter polygons is compiled as it was without it.
template <typename Outline>
[[gnu::noinline]] static void walk_inside_wide(const edge_tables &t, const Outline *poly, int n)
{
    walk_inside(t, poly, n, true);
}

// Polygons at least this many columns wide whose corners share one byte of
// shade are set as flat rows.
constexpr int ONE_SHADE_WIDTH = 32;

// The fill of an outline of n corners, read through the outline accessors.
// Kept whole, one function for each kind of outline.
template <typename Outline>
[[gnu::noinline]] static void fill_gouraud_outline(BITMAP *bmp, const Outline *poly, int n, int id)
{
    if (!bmp || n < 2 || n > MAX_SCREEN_VERTICES)
        return;

    int top = bmp->h - 1;
    int bottom = 0;
    int left = outline_x(poly, 0);
    int right = left;
    for (int i = 0; i < n; i++) {
        int y = outline_y(poly, i);
        int x = outline_x(poly, i);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
    }
    const edge_tables t = current_tables();
    int first = std::max(top, 0);
    int last = std::min(bottom, static_cast<int>(t.rows) - 1);
    // A polygon whose rows all lie in the tables and whose columns in the
    // tables' 16-bit range (every one the clippers pass) is walked without a
    // test of each edge's ends and each row.
    const bool inside = top >= 0 && bottom < static_cast<int>(t.rows) && bottom <= INT16_MAX &&
                        left >= INT16_MIN && right <= INT16_MAX;
    if (inside && bottom - top <= 1) {
        // One or two rows, the most common polygons of a frame.
        walk_two_rows(t, poly, n, top, last);
    } else {
        empty_rows(t, first, last);
        if (inside) {
            // Long runs of rows eight a step where the processor has
            // AVX-512, for polygons of GOURAUD_WIDE_ROWS rows or more.
            if (WIDE_WALKS && bottom - top + 1 >= GOURAUD_WIDE_ROWS &&
                (span_forms() & SPAN_FORM_AVX512))
                walk_inside_wide(t, poly, n);
            else
                walk_inside(t, poly, n, false);
        } else {
            for (int i = 0; i < n; i++) {
                const int j = i + 1 < n ? i + 1 : 0;
                walk_gedge(t, outline_x(poly, i), outline_y(poly, i), outline_colour(poly, i),
                           outline_x(poly, j), outline_y(poly, j), outline_colour(poly, j), true,
                           false);
            }
        }
    }

    // Picking: the span of the pointer's row, if it is drawn, covers the
    // pointer; tested once here rather than in every row.
    const int pick_row = mouse_y;
    if (pick_row >= first && pick_row <= std::min(last, bmp->h - 1)) {
        int l = t.left[pick_row].x;
        int r = t.right[pick_row].x;
        if (l != 0 && r != 0 && std::min(l, r) - 1 <= mouse_x && mouse_x <= std::max(l, r) - 1)
            cursor1.picked = static_cast<int>(static_cast<unsigned>(id) + 1u);
    }

    last = std::min(last, bmp->h - 1);
    // Every crossing lies between the columns of the vertices: when those
    // are inside the bitmap (and below INT16_MAX, so x + 1 is stored without
    // wrapping), no span needs cutting.
    const bool within = left >= 0 && right < bmp->w && right < INT16_MAX;
    // Corners whose shades share bits 16 to 31 lie in one run of 65536
    // shades. Every crossing's shade is a corner's plus a truncated share of
    // the step to the next, and every pixel's a crossing's plus a truncated
    // share of the step across the row, so each lies between the corners'
    // and within that run, with no wrap: every pixel takes the same byte,
    // and the rows are set as the flat fill sets them. Narrow polygons, whose
    // spans are short and quick to shade, are not worth the test. (Within,
    // the columns' difference cannot overflow.)
    if (within && right - left >= ONE_SHADE_WIDTH) {
        // The bits in which some corner's shade differs from the first's.
        const uint32_t shade0 = static_cast<uint32_t>(outline_colour(poly, 0));
        uint32_t differ = 0;
        for (int i = 1; i < n; i++)
            differ |= static_cast<uint32_t>(outline_colour(poly, i)) ^ shade0;
        if (differ <= 0xFFFF) {
            fill_uncut_rows(bmp, t, first, last, static_cast<unsigned char>(shade0 >> 16),
                            right - left);
            return;
        }
    }
#if defined(__SSE2__) && defined(__x86_64__)
    const int forms = span_forms();
    if (forms & SPAN_FORM_VBMI) {
        shade_rows_vbmi(bmp, t.left, t.right, first, last, within);
        return;
    }
    if (forms & SPAN_FORM_AVX512) {
        shade_rows_avx512(bmp, t.left, t.right, first, last, within);
        return;
    }
    // Only a polygon 32 or more columns wide can have a span past 32 pixels.
    if (static_cast<int64_t>(right) - left >= 32 && (forms & SPAN_FORM_AVX2)) {
        shade_rows_avx2(bmp, t.left, t.right, first, last, within);
        return;
    }
#endif
    shade_rows<SPANS_SSE2>(bmp, t.left, t.right, first, last, within);
}

void fill_gouraud_unguarded(BITMAP *bmp, screen_polygon *poly, int id)
{
    fill_gouraud_outline(bmp, poly, poly->num_vertices, id);
}

void draw_gouraud_polygon(BITMAP *bmp, struct polygon *poly, screen_polygon *work, int id)
{
    const int n = poly->num_corners;
    if (n < 1 || n > MAX_SCREEN_VERTICES) {
        work->num_vertices = 0;
        return;
    }
    if (outline_on_screen(poly, n, SCREEN_W, SCREEN_H)) {
        fill_gouraud_outline(bmp, static_cast<const struct polygon *>(poly), n, id);
        return;
    }
    clip_gouraud_off_screen(poly, work);
    if (work->num_vertices != 0)
        fill_gouraud_outline(bmp, static_cast<const screen_polygon *>(work), work->num_vertices,
                             id);
}
