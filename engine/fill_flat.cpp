// Flat polygon fill: walks every edge of a screen-clipped polygon into the
// left and right edge tables (one crossing per scan line, stored as x + 1),
// then draws each row that holds two different crossings as one span in the
// first vertex's colour. Reads the screen polygon, writes the bitmap.
#include "zelk.h"

// Allegro keeps the drawing mode that hline obeys in its internal header.
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "checks.h"
#include "edge_tables.h"
#include "processor.h"
#include "screen_edges.h"
#include "span.h"

// The rows that earlier edges of the polygon being walked have recorded
// into. Each edge shares its first vertex with the one before, so they
// always form one run, lo to lo + span. A row outside it still holds the
// empty entries of a fresh table, and the walk sets it without reading it.
struct touched_rows {
    int lo;         // first touched row; -1 with span 0 before the first edge
    unsigned span;  // touched rows after lo; UINT32_MAX counts every row touched
};

// Before a polygon's first edge: no row is touched (a walk that uses this
// never reaches a negative row).
constexpr touched_rows NO_ROWS_TOUCHED = {-1, 0};

// Every row counts as touched: each crossing is recorded by the full rule.
constexpr touched_rows ALL_ROWS_TOUCHED = {0, UINT32_MAX};

static inline bool untouched(const touched_rows &r, int y)
{
    return static_cast<unsigned>(y) - static_cast<unsigned>(r.lo) > r.span;
}

// The run of touched rows as first and last row, kept_lo > kept_hi when no
// row is touched; the rows of first..last outside it are the ones a walk
// left as they were.
static inline void touched_run(const touched_rows &r, int *kept_lo, int *kept_hi)
{
    if (r.lo == NO_ROWS_TOUCHED.lo && r.span == NO_ROWS_TOUCHED.span) {
        *kept_lo = 1;
        *kept_hi = 0;
        return;
    }
    *kept_lo = r.lo;
    *kept_hi = r.lo + static_cast<int>(r.span);
}

// Adds rows y1 to y2 (either order), those of an edge just recorded.
static inline void touch_rows(touched_rows *r, int y1, int y2)
{
    int lo = y1 < y2 ? y1 : y2;
    int hi = y1 < y2 ? y2 : y1;
    int kept_lo, kept_hi;
    touched_run(*r, &kept_lo, &kept_hi);
    if (kept_lo <= kept_hi) {
        lo = lo < kept_lo ? lo : kept_lo;
        hi = hi > kept_hi ? hi : kept_hi;
    }
    r->lo = lo;
    r->span = static_cast<unsigned>(hi - lo);
}

// Records x in row y, keeping form: the first crossing of a row goes left; a
// later one with another x goes right only while the right entry is empty.
// Rows outside the tables are ignored; unchecked, the caller knows that every
// row the walk reaches is inside them.
// A row that no earlier edge has touched is set without being read: its
// crossing goes left and the right entry is emptied, as a cleared row would
// end.
static inline void record_keep(const edge_tables &t, int x, int y, bool checked,
                               const touched_rows &touched, bool lit)
{
    if (checked && static_cast<unsigned>(y) >= t.rows)
        return;
    int16_t v = static_cast<int16_t>(x + 1);
    if (untouched(touched, y)) {
        t.left[y].x = v;
        t.right[y].x = 0;
        return;
    }
    poly_edge *l = &t.left[y];
    if (!lit && l->x == 0) {
        l->x = v;
        return;
    }
    if (v != l->x && t.right[y].x == 0)
        t.right[y].x = v;
}

int flat_fill_widest_store = 64;

#if defined(__x86_64__)

// Edges of fewer rows than this are recorded one row at a time: for them the
// call costs more than eight rows a step save.
constexpr int WIDE_WALK_ROWS = 16;

// Records the rows j0 to j0 + 8 * steps - 1 of an edge as record_rows does
// unchecked, eight rows a step with AVX-512: the eight crossings are formed
// side by side in 64-bit lanes, one lane per eight-byte table entry, and
// stored into the entries' crossing words alone by mask, so the shades
// beside them stay as they are. When the rows run up the tables (step -1),
// the lanes hold them in reverse, so that lane k is the k-th entry in
// memory from the lowest of the eight. Lit, as record_rows lit: only the
// right crossings are stored.
__attribute__((target("avx512f,avx512bw"))) static void record_rows_avx512(
    const edge_tables &t, int x1, int y1, int step, uint64_t base, uint64_t per_row, int j0,
    int steps, bool fresh, bool lit)
{
    static_assert(sizeof(poly_edge) == 8 && offsetof(poly_edge, x) == 0);
    constexpr __mmask32 CROSSINGS = 0x11111111;  // word 0 of each entry
    uint64_t lane_at[8];
    for (int k = 0; k < 8; k++)
        lane_at[k] = base + static_cast<uint64_t>(j0 + (step > 0 ? k : 7 - k)) * per_row;
    __m512i at = _mm512_loadu_si512(lane_at);
    const __m512i eight_rows = _mm512_set1_epi64(static_cast<long long>(8 * per_row));
    const __m512i first_x = _mm512_set1_epi64(x1 + 1);
    const __m512i zero = _mm512_setzero_si512();
    int low = step > 0 ? y1 + j0 : y1 - j0 - 7;  // lowest row of the step
    for (int n = 0; n < steps; n++, low += 8 * step) {
        // (The zero-masked shift, as GCC 12 warns of the plain one's undefined lanes.)
        const __m512i v = _mm512_add_epi64(first_x, _mm512_maskz_srli_epi64(0xff, at, 32));
        at = _mm512_add_epi64(at, eight_rows);
        poly_edge *l = &t.left[low];
        poly_edge *r = &t.right[low];
        if (fresh) {
            _mm512_mask_storeu_epi16(l, CROSSINGS, v);
            _mm512_mask_storeu_epi16(r, CROSSINGS, zero);
            continue;
        }
        const __m512i held = _mm512_loadu_si512(l);
        if (lit) {
            // Every left crossing is already there.
            _mm512_mask_storeu_epi16(r, _mm512_cmpneq_epi16_mask(held, v) & CROSSINGS, v);
            continue;
        }
        const __mmask32 empty = _mm512_cmpeq_epi16_mask(held, zero) & CROSSINGS;
        const __mmask32 other = _mm512_cmpneq_epi16_mask(held, v) & CROSSINGS & ~empty;
        _mm512_mask_storeu_epi16(l, empty, v);
        _mm512_mask_storeu_epi16(r, other, v);
    }
}

#endif

// Records rows j0 to j1 of an edge: row y1 + j step gets the crossing
// x1 + row_step(base + j per_row). Fresh rows are ones no earlier edge of the
// polygon has touched, set unread as record_keep sets them; the others take
// the replacing form. Split this way, neither loop tests its rows against
// the touched run. Lit, every row the replacing form meets already holds its
// left crossing (see walk_edge), so only the right one is tested. Wide, long
// runs of rows go eight a step to record_rows_avx512.
static inline void record_rows(const edge_tables &t, int x1, int y1, int step, uint64_t base,
                               uint64_t per_row, int j0, int j1, bool checked, bool fresh,
                               bool wide, bool lit)
{
#if defined(__x86_64__)
    if (wide && !checked && j1 - j0 + 1 >= WIDE_WALK_ROWS) {
        const int steps = (j1 - j0 + 1) / 8;
        record_rows_avx512(t, x1, y1, step, base, per_row, j0, steps, fresh, lit);
        j0 += 8 * steps;
    }
#else
    (void)wide;
#endif
    uint64_t at = base + static_cast<uint64_t>(j0) * per_row;
    int y = y1 + j0 * step;
    for (int j = j0; j <= j1; j++, y += step, at += per_row) {
        if (checked && static_cast<unsigned>(y) >= t.rows)
            continue;
        const int16_t v = static_cast<int16_t>(x1 + row_step(at) + 1);
        if (fresh) {
            t.left[y].x = v;
            t.right[y].x = 0;
            continue;
        }
        poly_edge *l = &t.left[y];
        if (!lit && l->x == 0)
            l->x = v;
        else if (v != l->x)
            t.right[y].x = v;
    }
}

// Walks the edge (x1, y1)-(x2, y2) towards larger x with an error term that
// starts at 0, recording one crossing per row: an x-major edge gives each row
// the x at which it enters the row (keeping form in its first row, replacing
// form after), a y-major or diagonal edge gives each row from y1 to y2 its
// x1 + floor(j * dx / dy). Equal end points record nothing. The end points
// belong on the screen; rows outside the tables are skipped, and an edge with
// a coordinate outside the 16-bit range of the tables records nothing.
// The walk of DrawEdge over the tables t, inlined into the fill so that an
// edge costs no call and no fresh look at the tables. Unchecked (both ends
// inside the 16-bit range and every row from y1 to y2 inside the tables),
// the tests of the ends and of each row are left out;
// the fill calls it with a constant, so each form is compiled on its own.
// Lit (the polygon's columns all at 0 or right of it, so that no crossing is
// stored as the empty 0, and a touched run kept): every row of the touched
// run already holds a left crossing, since the edges recorded so far form
// one chain and each records every row between its ends.
[[gnu::always_inline]] static inline void walk_edge(const edge_tables &t, int x1, int y1,
                                                   int x2, int y2, bool checked,
                                                   const touched_rows &touched, bool wide,
                                                   bool lit = false)
{
    edge_start start;
    if (!start_edge(x1, y1, x2, y2, &start, checked))
        return;
    x1 = start.x1;
    y1 = start.y1;
    const int dx = start.dx;
    const int dy = start.dy;
    const int step = start.step;

    // x-major: x advances every step and the row when the error term,
    // growing by dy, reaches dx, so row n is entered at step
    // ceil(n * dx / dy); its first row takes the keeping form. y-major or
    // diagonal: the row advances every step, x when the error term wraps,
    // which puts row j at x1 + floor(j dx / dy).
    int j_first = 0;
    uint64_t base = 0;
    uint64_t per_row;
    if (dx > dy) {
        record_keep(t, x1, y1, checked, touched, lit);
        if (dy == 0)
            return;
        j_first = 1;
        base = X_MAJOR_START;
        per_row = x_major_per_row(dx, dy);
    } else {
        per_row = y_major_per_row(dx, dy);
    }
    if (touched.span == ALL_ROWS_TOUCHED.span) {
        record_rows(t, x1, y1, step, base, per_row, j_first, dy, checked, false, wide, false);
        return;
    }

    // The edge's steps whose rows lie in the touched run, ta to tb; the
    // steps before and after them are fresh.
    int kept_lo, kept_hi;
    touched_run(touched, &kept_lo, &kept_hi);
    int ta = dy + 1, tb = dy;
    if (kept_lo <= kept_hi) {
        ta = std::max(step > 0 ? kept_lo - y1 : y1 - kept_hi, j_first);
        tb = std::min(step > 0 ? kept_hi - y1 : y1 - kept_lo, dy);
    }
    if (ta > tb) {
        record_rows(t, x1, y1, step, base, per_row, j_first, dy, checked, true, wide, lit);
        return;
    }
    record_rows(t, x1, y1, step, base, per_row, j_first, ta - 1, checked, true, wide, lit);
    record_rows(t, x1, y1, step, base, per_row, ta, tb, checked, false, wide, lit);
    record_rows(t, x1, y1, step, base, per_row, tb + 1, dy, checked, true, wide, lit);
}

void DrawEdge(int x1, int y1, int x2, int y2)
{
    walk_edge(current_tables(), x1, y1, x2, y2, true, ALL_ROWS_TOUCHED, false);
}

// Sets count bytes (count >= 1) from p on to byte. Many spans of a polygon
// are short, and for them the call into the C library's memset cost more
// than the stores: spans below 64 bytes are written here with sixteen-byte
// stores, the last one ending at the span's end (overlapping is harmless,
// every byte is the same), shorter ones with overlapping stores of 8, 4 or
// 1 bytes. Longer spans go to memset, which is faster for them.
static inline void fill_span(unsigned char *p, int count, unsigned char byte)
{
    if (count >= 64) {
        std::memset(p, byte, static_cast<std::size_t>(count));
        return;
    }
    const uint64_t eight = 0x0101010101010101ull * byte;
    if (count >= 16) {
#if defined(__SSE2__)
        const __m128i sixteen = _mm_set1_epi8(static_cast<char>(byte));
        unsigned char *q = p;
        for (int n = count; n > 16; n -= 16, q += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(q), sixteen);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + count - 16), sixteen);
#else
        std::memset(p, byte, static_cast<std::size_t>(count));
#endif
        return;
    }
    if (count >= 8) {
        std::memcpy(p, &eight, 8);
        std::memcpy(p + count - 8, &eight, 8);
        return;
    }
    if (count >= 4) {
        const uint32_t four = static_cast<uint32_t>(eight);
        std::memcpy(p, &four, 4);
        std::memcpy(p + count - 4, &four, 4);
        return;
    }
    for (int n = 0; n < count; n++)
        p[n] = byte;
}

// The span of an uncut row: its first byte and its length from the row's
// two crossings. False when the row holds fewer than two crossings.
static inline bool row_span(BITMAP *bmp, const edge_tables &t, int row, unsigned char **p,
                            int *count)
{
    int l = t.left[row].x;
    int r = t.right[row].x;
    if (l == 0 || r == 0)
        return false;
    int lo = std::min(l, r) - 1;
    *count = std::max(l, r) - lo;
    *p = bmp->line[row] + lo;
    return true;
}

#if defined(__x86_64__)

// Without AVX-512, polygons narrower than this are set by fill_span alone:
// their spans are short, and the call would cost more than the wide stores
// save.
constexpr int WIDE_ROWS_BYTES = 32;

// The uncut rows first to last of a polygon's spans (see do_filled_poly) set
// to byte with 32-byte stores, 64 bytes per step and the last store ending
// at the span's end; spans below 32 bytes as fill_span sets them. Call it
// only where the processor has AVX2.
__attribute__((target("avx2"))) static void fill_rows_avx2(BITMAP *bmp, const edge_tables &t,
                                                           int first, int last,
                                                           unsigned char byte)
{
    const __m256i wide = _mm256_set1_epi8(static_cast<char>(byte));
    for (int row = first; row <= last; row++) {
        unsigned char *p;
        int count;
        if (!row_span(bmp, t, row, &p, &count))
            continue;
        if (count < 32) {
            fill_span(p, count, byte);
            continue;
        }
        if (count <= 64) {
            // Two stores that overlap in the middle.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), wide);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + count - 32), wide);
            continue;
        }
        // The first and the last 32 bytes unaligned, those between with
        // aligned stores, which never straddle two cache lines (q is at
        // most p + 32, so never past the end).
        unsigned char *const end = p + count;
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), wide);
        unsigned char *q = reinterpret_cast<unsigned char *>(
            (reinterpret_cast<uintptr_t>(p) + 32) & ~static_cast<uintptr_t>(31));
        for (; end - q >= 64; q += 64) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), wide);
            _mm256_store_si256(reinterpret_cast<__m256i *>(q + 32), wide);
        }
        if (end - q >= 32)
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), wide);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(end - 32), wide);
    }
}

// As fill_rows_avx2 with AVX-512, for polygons of any width: a span of at
// most 64 bytes is one masked store, 32 bytes wide up to 32 bytes (quicker
// there: a 64-byte store reaches into the next cache line far more often),
// so that a span's length chooses no more than that; longer ones are set
// 64 bytes a store, the first and the last unaligned (up to 192 bytes, with
// at most one between them, all unaligned and overlapping).
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) static void fill_rows_avx512(
    BITMAP *bmp, const edge_tables &t, int first, int last, unsigned char byte)
{
    const __m512i wide = _mm512_set1_epi8(static_cast<char>(byte));
    const __m256i half = _mm256_set1_epi8(static_cast<char>(byte));
    for (int row = first; row <= last; row++) {
        unsigned char *p;
        int count;
        if (!row_span(bmp, t, row, &p, &count))
            continue;
        if (count <= 32) {
            _mm256_mask_storeu_epi8(p, _bzhi_u32(~0u, static_cast<unsigned>(count)), half);
            continue;
        }
        if (count <= 64) {
            _mm512_mask_storeu_epi8(p, _bzhi_u64(~0ull, static_cast<unsigned>(count)), wide);
            continue;
        }
        unsigned char *const end = p + count;
        _mm512_storeu_si512(p, wide);
        if (count <= 128) {
            _mm512_storeu_si512(end - 64, wide);
            continue;
        }
        if (count <= 192) {
            _mm512_storeu_si512(p + 64, wide);
            _mm512_storeu_si512(end - 64, wide);
            continue;
        }
        unsigned char *q = reinterpret_cast<unsigned char *>(
            (reinterpret_cast<uintptr_t>(p) + 64) & ~static_cast<uintptr_t>(63));
        for (; end - q >= 64; q += 64)
            _mm512_store_si512(q, wide);
        _mm512_storeu_si512(end - 64, wide);
    }
}

#endif

// fill_uncut_rows, inline in the flat fill.
static inline void set_uncut_rows(BITMAP *bmp, const edge_tables &t, int first, int last,
                                  unsigned char byte, int width)
{
#if defined(__x86_64__)
    const int forms = span_forms();
    if (flat_fill_widest_store >= 64 && (forms & PROCESSOR_AVX512)) {
        fill_rows_avx512(bmp, t, first, last, byte);
        return;
    }
    if (width >= WIDE_ROWS_BYTES && flat_fill_widest_store >= 32 && (forms & SPAN_FORM_AVX2)) {
        fill_rows_avx2(bmp, t, first, last, byte);
        return;
    }
#else
    (void)width;
#endif
    for (int row = first; row <= last; row++) {
        unsigned char *p;
        int count;
        if (row_span(bmp, t, row, &p, &count))
            fill_span(p, count, byte);
    }
}

void fill_uncut_rows(BITMAP *bmp, const edge_tables &t, int first, int last, unsigned char byte,
                     int width)
{
    set_uncut_rows(bmp, t, first, last, byte, width);
}

// Draws the inclusive span between columns xa and xb of row in colour
// through hline, which applies the bitmap's clipping rectangle and drawing
// mode. The span is first cut to the bitmap's columns, so that a bitmap whose
// clipping is switched off is still never written outside.
static inline void hline_span(BITMAP *bmp, int xa, int row, int xb, int colour)
{
    int lo = std::max(std::min(xa, xb), 0);
    int hi = std::min(std::max(xa, xb), bmp->w - 1);
    if (lo <= hi)
        hline(bmp, lo, row, hi, colour);
}

// Polygons of fewer rows than this are emptied first and walked by the full
// rule, but for the first edge, which sets the rows it reaches unread: for
// them, keeping note of the touched rows costs more than it saves.
constexpr int FRESH_WALK_ROWS = 32;

// Empties both tables' crossings (not their shades) in rows first to last.
static inline void empty_crossings(const edge_tables &t, int first, int last)
{
    for (int row = first; row <= last; row++) {
        t.left[row].x = 0;
        t.right[row].x = 0;
    }
}

#if defined(__x86_64__)

// As empty_crossings for at least one row, eight entries a step with
// AVX-512: each store writes the crossing words alone by mask, the last
// step's mask cut to the rows left, so the shades beside them stay as they
// are and nothing past the last row is written.
__attribute__((target("avx512f,avx512bw,bmi2"))) static void
empty_crossings_avx512(const edge_tables &t, int first, int last)
{
    static_assert(sizeof(poly_edge) == 8 && offsetof(poly_edge, x) == 0);
    constexpr __mmask32 CROSSINGS = 0x11111111;  // word 0 of each entry
    const __m512i zero = _mm512_setzero_si512();
    for (int row = first; row <= last; row += 8) {
        const int rows = std::min(last - row + 1, 8);
        const __mmask32 words = CROSSINGS & _bzhi_u32(~0u, static_cast<unsigned>(4 * rows));
        _mm512_mask_storeu_epi16(&t.left[row], words, zero);
        _mm512_mask_storeu_epi16(&t.right[row], words, zero);
    }
}

#endif

// Rows from this many on are emptied eight a step where the processor has
// AVX-512; fewer cost less one by one than the call.
constexpr int WIDE_EMPTY_ROWS = 4;

// empty_crossings, eight rows a step for runs of WIDE_EMPTY_ROWS or more
// where the processor has AVX-512.
static inline void empty_crossings_any(const edge_tables &t, int first, int last)
{
#if defined(__x86_64__)
    if ((span_forms() & PROCESSOR_AVX512) && last - first + 1 >= WIDE_EMPTY_ROWS) {
        empty_crossings_avx512(t, first, last);
        return;
    }
#endif
    empty_crossings(t, first, last);
}

// One row of a polygon of one or two rows, kept in registers while its
// edges are recorded: the two crossings as the tables would hold them (x + 1,
// 0 for none).
struct row_crossings {
    int16_t l, r;  // left and right crossing, x + 1; 0 while none is recorded
};

// record_keep and record_rows' replacing form for such a row.
static inline void keep_crossing(row_crossings *row, int x)
{
    const int16_t v = static_cast<int16_t>(x + 1);
    if (row->l == 0)
        row->l = v;
    else if (v != row->l && row->r == 0)
        row->r = v;
}

static inline void replace_crossing(row_crossings *row, int x)
{
    const int16_t v = static_cast<int16_t>(x + 1);
    if (row->l == 0)
        row->l = v;
    else if (v != row->l)
        row->r = v;
}

// The walk of a polygon whose rows all lie in the tables and within one row
// of each other (top and top + 1), recorded into two rows held in registers
// and then stored, as emptying the rows and walking the edges with
// walk_edge leaves their crossings (their shades stay as they are). Every
// edge is level or drops one row, so it records at most its two ends: a
// level one (x-major, dy 0) its left end in keeping form; one that drops a
// row its left end in its own row, in keeping form when it is x-major
// (dx > 1), and its right end in the other row in replacing form.
template <typename Outline>
[[gnu::always_inline]] static inline void walk_two_rows(const edge_tables &t, const Outline *poly,
                                                         int n, int top, int last)
{
    row_crossings rows[2] = {};
    int x2 = outline_x(poly, 1);
    int y2 = outline_y(poly, 1);
    {
        // The first edge finds both rows empty: each end it records (one
        // end of a level edge, none of a point) goes left unread.
        const int x1 = outline_x(poly, 0), y1 = outline_y(poly, 0);
        const bool swapped = x1 > x2;
        const int ax = swapped ? x2 : x1, ay = swapped ? y2 : y1;
        const int bx = swapped ? x1 : x2, by = swapped ? y1 : y2;
        if (ay != by) {
            rows[ay - top].l = static_cast<int16_t>(ax + 1);
            rows[by - top].l = static_cast<int16_t>(bx + 1);
        } else if (ax != bx) {
            rows[ay - top].l = static_cast<int16_t>(ax + 1);
        }
    }
    for (int i = 1; i < n; i++) {
        const int x1 = x2, y1 = y2;
        const int j = i + 1 < n ? i + 1 : 0;
        x2 = outline_x(poly, j);
        y2 = outline_y(poly, j);
        // Towards larger x; on a tie the first given end comes first.
        const bool swapped = x1 > x2;
        const int ax = swapped ? x2 : x1, ay = swapped ? y2 : y1;
        const int bx = swapped ? x1 : x2, by = swapped ? y1 : y2;
        const int dx = bx - ax;
        row_crossings *a = &rows[ay - top];
        if (ay == by) {
            if (dx != 0)
                keep_crossing(a, ax);
            continue;
        }
        if (dx > 1)
            keep_crossing(a, ax);
        else
            replace_crossing(a, ax);
        replace_crossing(&rows[by - top], bx);
    }
    for (int row = top; row <= last; row++) {
        t.left[row].x = rows[row - top].l;
        t.right[row].x = rows[row - top].r;
    }
}

// The walk of a polygon whose rows all lie in the tables and whose columns in
// their 16-bit range, without emptying its rows first: a row no earlier edge
// touched is set unread, and the rows that no edge reaches (none, unless
// every edge is a single point or the bitmap ends above the polygon) are
// emptied after the walk. Its long runs of rows are recorded eight a step
// where the processor has AVX-512. Lit when no column lies left of 0 (every
// polygon the clippers pass): a row of the touched run then costs one test
// of what it holds, not two.
template <typename Outline>
[[gnu::always_inline]] static inline void walk_touched(const edge_tables &t, const Outline *poly,
                                                        int n, int first, int last, bool lit)
{
    const bool wide = flat_fill_widest_store >= 64 && (span_forms() & PROCESSOR_AVX512);
    touched_rows touched = NO_ROWS_TOUCHED;
    for (int i = 0; i < n; i++) {
        const int j = i + 1 < n ? i + 1 : 0;
        const int ax = outline_x(poly, i), ay = outline_y(poly, i);
        const int bx = outline_x(poly, j), by = outline_y(poly, j);
        walk_edge(t, ax, ay, bx, by, false, touched, wide, lit);
        if (ax != bx || ay != by)
            touch_rows(&touched, ay, by);
    }
    // The touched run holds every vertex's row once any edge has recorded,
    // so it ends at the bottom vertex; above it are only the rows between
    // the bitmap's last row and the top vertex.
    int kept_lo, kept_hi;
    touched_run(touched, &kept_lo, &kept_hi);
    empty_crossings_any(t, first, kept_lo > kept_hi ? last : std::min(kept_lo - 1, last));
}

// Fills the polygon's num_vertices vertices (in order around it, each on the
// screen) on the 8-bit bitmap bmp in the colour of the first vertex: each
// vertex's edge to the next is recorded, the closing edge from the last to
// the first comes last, then every row with two crossings is drawn as hline
// draws it. A list of fewer than two vertices, or more than the working
// polygon holds, draws nothing. Rows outside the edge tables (all of them
// before zelk_init) or the bitmap are not touched.
void do_filled_poly(BITMAP *bmp, screen_polygon *poly)
{
    if (drawing_target_result(bmp) != ZELK_OK || !screen_outline_readable(poly))
        return;
    fill_flat_unguarded(bmp, poly);
}

// The fill of an outline of n corners, read through the outline accessors.
// Kept whole, one function for each kind of outline.
template <typename Outline>
[[gnu::noinline]] static void fill_flat_outline(BITMAP *bmp, const Outline *poly, int n)
{
    if (!bmp || n < 2 || n > MAX_SCREEN_VERTICES)
        return;

    // Vertical range: smallest and largest vertex row, top never below the
    // bitmap's last row and bottom never above row 0.
    // Horizontal range: smallest and largest vertex column.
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
    // test of each edge's ends and each row. A tall one is also walked
    // without emptying its rows first: a row no earlier edge touched is set
    // unread, and the rows that no edge reaches (none, unless every edge is
    // a single point or the bitmap ends above the polygon) are emptied after
    // the walk. Its long runs of rows are recorded eight a step where the
    // processor has AVX-512 (for shorter polygons the set-up costs more).
    const bool inside = top >= 0 && bottom < static_cast<int>(t.rows) && bottom <= INT16_MAX &&
                        left >= INT16_MIN && right <= INT16_MAX;
    if (inside && bottom - top <= 1) {
        // One or two rows, the most common polygons of a frame.
        walk_two_rows(t, poly, n, top, last);
    } else if (inside && bottom - top < FRESH_WALK_ROWS) {
        empty_crossings_any(t, first, last);
        // The first edge meets only rows just emptied: it sets them unread.
        walk_edge(t, outline_x(poly, 0), outline_y(poly, 0), outline_x(poly, 1),
                  outline_y(poly, 1), false, NO_ROWS_TOUCHED, false);
        for (int i = 1; i < n; i++) {
            const int j = i + 1 < n ? i + 1 : 0;
            walk_edge(t, outline_x(poly, i), outline_y(poly, i), outline_x(poly, j),
                      outline_y(poly, j), false, ALL_ROWS_TOUCHED, false);
        }
    } else if (inside && left >= 0) {
        walk_touched(t, poly, n, first, last, true);
    } else if (inside) {
        walk_touched(t, poly, n, first, last, false);
    } else {
        empty_crossings_any(t, first, last);
        for (int i = 0; i < n; i++) {
            const int j = i + 1 < n ? i + 1 : 0;
            walk_edge(t, outline_x(poly, i), outline_y(poly, i), outline_x(poly, j),
                      outline_y(poly, j), true, ALL_ROWS_TOUCHED, false);
        }
    }

    const int colour = outline_colour(poly, 0);
    last = std::min(last, bmp->h - 1);
    if (!(is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 8 &&
          _drawing_mode == DRAW_MODE_SOLID)) {
        for (int row = first; row <= last; row++) {
            int l = t.left[row].x;
            int r = t.right[row].x;
            if (l != 0 && r != 0)
                hline_span(bmp, l - 1, row, r - 1, colour);
        }
        return;
    }

    // An 8-bit memory bitmap in the solid mode: the bytes hline would set,
    // set here, within the bitmap and its clipping rectangle as hline clips.
    int col_lo = 0;
    int col_hi = bmp->w - 1;
    if (bmp->clip) {
        first = std::max(first, bmp->ct);
        last = std::min(last, bmp->cb - 1);
        col_lo = std::max(col_lo, bmp->cl);
        col_hi = std::min(col_hi, bmp->cr - 1);
    }
    const unsigned char byte = static_cast<unsigned char>(colour);
    if (left >= col_lo && right <= col_hi && right < INT16_MAX) {
        // Every crossing lies between the columns of the vertices, so no
        // span reaches past the clipping columns: none is cut. (Below
        // INT16_MAX, x + 1 is stored without wrapping.)
        set_uncut_rows(bmp, t, first, last, byte, right - left);
        return;
    }
    for (int row = first; row <= last; row++) {
        int l = t.left[row].x;
        int r = t.right[row].x;
        if (l == 0 || r == 0)
            continue;
        int lo = std::max(std::min(l, r) - 1, col_lo);
        int hi = std::min(std::max(l, r) - 1, col_hi);
        if (lo <= hi)
            fill_span(bmp->line[row] + lo, hi - lo + 1, byte);
    }
}

void fill_flat_unguarded(BITMAP *bmp, screen_polygon *poly)
{
    fill_flat_outline(bmp, static_cast<const screen_polygon *>(poly), poly->num_vertices);
}

void draw_flat_polygon(BITMAP *bmp, struct polygon *poly, screen_polygon *work)
{
    const int n = poly->num_corners;
    if (n < 1 || n > MAX_SCREEN_VERTICES) {
        work->num_vertices = 0;
        return;
    }
    if (outline_on_screen(poly, n, SCREEN_W, SCREEN_H)) {
        fill_flat_outline(bmp, static_cast<const struct polygon *>(poly), n);
        return;
    }
    clip_flat_off_screen(poly, work);
    if (work->num_vertices != 0)
        fill_flat_outline(bmp, static_cast<const screen_polygon *>(work), work->num_vertices);
}
