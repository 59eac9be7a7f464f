// Depth-bucket frame buffer: the off-screen frame bitmap and the array of
// depth buckets that the scene files polygons into. Reads the screen size;
// writes the frame buffer record.
#include "zelk.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "processor.h"
#include "span.h"
#include "zelk_alloc.h"

// The whole bucket array counts as in use.
static void use_all(frame_buffer *fb)
{
    fb->lowest_used = 0;
    fb->highest_used = fb->num_buckets - 1;
}

// A record without bitmap, buckets or notes, and no bucket in use.
static void leave_empty(frame_buffer *fb)
{
    fb->bitmap = nullptr;
    fb->buckets = nullptr;
    fb->probes = nullptr;
    fb->lowest_used = 0;
    fb->highest_used = -1;
    fb->filed = 0;
}

void create_frame_buffer(frame_buffer *fb)
{
    if (!fb)
        return;
    // Allegro makes bitmaps through its system driver, which is there only
    // between install_allegro and allegro_exit: without it the record is
    // left without bitmap and buckets, which the drawing calls refuse.
    if (!system_driver) {
        std::fprintf(stderr, "zelk: cannot create the frame buffer: Allegro is not started "
                             "(install_allegro has not run, or allegro_exit ran since)\n");
        leave_empty(fb);
        return;
    }
    int n = fb->num_buckets > 0 ? fb->num_buckets : 0;
    fb->bitmap = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    if (!fb->bitmap) {
        std::fprintf(stderr, "zelk: cannot create the %dx%d frame bitmap\n", SCREEN_W, SCREEN_H);
        std::exit(EXIT_FAILURE);
    }
    // Colour 0 from the start, as a clear leaves it: a frame drawn before
    // the first clear shows no bytes the allocator left behind.
    clear_bitmap(fb->bitmap);
    fb->width = SCREEN_W;
    fb->height = SCREEN_H;
    fb->buckets = zelk_alloc<depth_bucket>(static_cast<std::size_t>(n), "depth buckets");
    fb->probes = zelk_alloc<bucket_probe>(static_cast<std::size_t>(n), "depth bucket notes");
    // Stamp 0 is never a generation, so no note is valid yet. Every bucket
    // starts free, so filing or drawing before the first clear reads no
    // stray pointer, and none is marked unseen, so one a caller takes by
    // hand is drawn.
    for (int i = 0; i < n; i++) {
        fb->probes[i].stamp = 0;
        fb->buckets[i] = depth_bucket{nullptr, 0, 0};
    }
    fb->generation = 1;
    fb->filed = 0;
    use_all(fb);
}

#if defined(__x86_64__)
// Two 32-byte stores of zero from q, which may lie anywhere.
__attribute__((target("avx2"))) static inline void zero_64_bytes(unsigned char *q, __m256i zero)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32), zero);
}

// Zeroes count bytes from p with 32-byte stores, two to each 64-byte line:
// the first and last 64 bytes by unaligned stores that may overlap the
// rest, everything between them line by line from the first line boundary.
// The frame's bitmap starts wherever the allocator put it (16 bytes past a
// line at 640x480 and 1024x768 in a fresh process), and unaligned stores
// there split a line every second store: the frame's clear at 1024x768
// took 10.5 us where it takes 8.7. Counted as the instructions it is under
// valgrind, unlike memset.
__attribute__((target("avx2"))) static void zero_bytes_avx2(unsigned char *p, std::size_t count)
{
    const __m256i zero = _mm256_setzero_si256();
    if (count < 64) {
        for (std::size_t i = 0; i < count; i++)
            p[i] = 0;
        return;
    }
    zero_64_bytes(p, zero);
    // From the first line boundary past p up to the last whole line before
    // the end; the last 64 bytes, unaligned, close the block.
    std::size_t i = 64 - (reinterpret_cast<std::uintptr_t>(p) & 63);
    for (; i + 64 <= count; i += 64) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i), zero);
        _mm256_store_si256(reinterpret_cast<__m256i *>(p + i + 32), zero);
    }
    zero_64_bytes(p + count - 64, zero);
}

// Frees count >= 1 buckets from b: each one's pointer and mark zeroed, its
// state and padding left, four buckets a 64-byte store by byte mask (the
// last store's mask cut at the last bucket).
__attribute__((target("avx512f,avx512bw,bmi2"))) static void free_buckets_avx512(depth_bucket *b,
                                                                             int count)
{
    static_assert(sizeof(depth_bucket) == 16 && offsetof(depth_bucket, poly) == 0 &&
                  offsetof(depth_bucket, unseen) == 9);
    constexpr uint64_t POINTER_AND_MARK = 0x02FF02FF02FF02FFull;
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm512_mask_storeu_epi8(b + i, POINTER_AND_MARK, zero);
    if (i < count)
        _mm512_mask_storeu_epi8(
            b + i, POINTER_AND_MARK & _bzhi_u64(~0ull, static_cast<unsigned>(16 * (count - i))),
            zero);
}
#endif

// Sets every pixel clear_bitmap sets to colour 0. The frame bitmap the
// frame buffer makes is one block of memory, its rows one after another,
// with its clipping rectangle over all of it: where the processor has AVX2
// its bytes are zeroed as one block (Allegro clears row by row, about 1.6
// times as long). Any other bitmap a caller put in its place, and every
// bitmap on other processors, goes to clear_bitmap.
static void clear_frame_bitmap(BITMAP *bmp)
{
#if defined(__x86_64__)
    const bool whole = bmp && is_memory_bitmap(bmp) && !is_sub_bitmap(bmp) &&
                       bitmap_color_depth(bmp) == 8 && bmp->w > 0 && bmp->h > 0 &&
                       bmp->cl == 0 && bmp->ct == 0 && bmp->cr == bmp->w && bmp->cb == bmp->h &&
                       bmp->line[bmp->h - 1] ==
                           bmp->line[0] + static_cast<std::size_t>(bmp->h - 1) * bmp->w;
    if (whole && processor_has_avx2()) {
        zero_bytes_avx2(bmp->line[0], static_cast<std::size_t>(bmp->w) * bmp->h);
        return;
    }
#endif
    clear_bitmap(bmp);
}

void clear_frame_buffer(frame_buffer *fb)
{
    if (!fb)
        return;
    // A record never created (or already freed) has no bitmap to clear.
    if (fb->bitmap)
        clear_frame_bitmap(fb->bitmap);
    // Nor buckets to empty, whatever num_buckets says.
    if (!fb->buckets)
        return;
    // The pointer and the mark: a free bucket's state is never read.
    int first = fb->lowest_used > 0 ? fb->lowest_used : 0;
    int last = fb->highest_used < fb->num_buckets ? fb->highest_used : fb->num_buckets - 1;
#if defined(__x86_64__)
    if (first <= last && (span_forms() & SPAN_FORM_AVX512)) {
        free_buckets_avx512(fb->buckets + first, last - first + 1);
        first = last + 1;
    }
#endif
    for (int i = first; i <= last; i++) {
        fb->buckets[i].poly = nullptr;
        fb->buckets[i].unseen = 0;
    }
    if (fb->filed) {
        fb->lowest_used = fb->num_buckets;
        fb->highest_used = -1;
    } else {
        use_all(fb);
    }
    fb->filed = 0;
    // The notes of this frame lapse. After 2^32 - 1 clears the stamps start
    // again from a clean array.
    fb->generation++;
    if (fb->generation == 0) {
        for (int i = 0; fb->probes && i < fb->num_buckets; i++)
            fb->probes[i].stamp = 0;
        fb->generation = 1;
    }
}

// Leaves the record without bitmap, buckets or notes (num_buckets stays the
// caller's, for creating it again), so that a second call, clearing it or
// filing into it touches no freed memory. Only Allegro's system driver can
// destroy a bitmap: after allegro_exit the bitmap is left to the end of the
// process rather than handed to a driver that is gone.
void free_frame_buffer(frame_buffer *fb)
{
    if (!fb)
        return;
    if (fb->bitmap && system_driver)
        destroy_bitmap(fb->bitmap);
    std::free(fb->buckets);
    std::free(fb->probes);
    leave_empty(fb);
}
