// Image files checked before they are loaded: the header of a BMP, PCX, TGA
// or LBM file is read and the image it announces is held to a size a bitmap
// can have and to what the file's bytes can describe. Reads the file's first
// bytes; writes the caller's sides and message.
#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// As many of the file's first bytes as the headers need: every format's
// fixed header, and the chunks an LBM file may put before its BMHD.
constexpr int HEAD_BYTES = 4096;

// The file's first bytes and its size, for the format readers.
struct image_head {
    unsigned char bytes[HEAD_BYTES];
    int got;              // bytes read, 0 to HEAD_BYTES
    long long file_size;  // bytes
    int fd;               // the open file, for the pixel data beyond the head
};

// The file's bytes from one offset on, read through a small window: what
// the checks of run-length coded pixel data walk.
struct byte_stream {
    int fd;
    long long size;             // the file's size, bytes
    long long next;             // file offset of the window's end
    unsigned char window[8192];
    int at, got;                // next byte in the window; bytes in it
};

static void start_stream(byte_stream *s, const image_head &head, long long offset)
{
    s->fd = head.fd;
    s->size = head.file_size;
    s->next = offset;
    s->at = 0;
    s->got = 0;
}

// The next byte, or -1 at the end of the file (or on a read error).
static int stream_byte(byte_stream *s)
{
    if (s->at == s->got) {
        ssize_t n;
        do
            n = pread(s->fd, s->window, sizeof s->window, static_cast<off_t>(s->next));
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return -1;
        s->next += n;
        s->at = 0;
        s->got = static_cast<int>(n);
    }
    return s->window[s->at++];
}

// Passes over n bytes; false when the file ends first.
static bool stream_skip(byte_stream *s, long long n)
{
    long long in_window = std::min<long long>(n, s->got - s->at);
    s->at += static_cast<int>(in_window);
    n -= in_window;
    if (n == 0)
        return true;
    // Beyond the window: the file's size says whether the bytes are there.
    if (s->next + n > s->size)
        return false;
    s->next += n;
    return true;
}

static unsigned le16(const unsigned char *p)
{
    return p[0] | p[1] << 8;
}

static unsigned be16(const unsigned char *p)
{
    return p[0] << 8 | p[1];
}

static uint32_t le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

static uint32_t be32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Whether the head holds the need bytes of a header named name.
static bool head_holds(const image_head &head, int need, const char *name, char *why,
                       int why_size)
{
    if (head.got >= need)
        return true;
    std::snprintf(why, why_size, "the file ends inside the %s header (%d of %d bytes)", name,
                  head.got, need);
    return false;
}

// The sides in the window of a PCX header: 16-bit x min, y min, x max, y max.
static bool pcx_sides(const image_head &head, long long *w, long long *h, char *why, int why_size)
{
    if (!head_holds(head, 128, "PCX", why, why_size))
        return false;
    const unsigned char *b = head.bytes;
    if (b[0] != 10) {
        std::snprintf(why, why_size, "not a PCX image (first byte %d, not 10)", b[0]);
        return false;
    }
    *w = static_cast<long long>(le16(b + 8)) - le16(b + 4) + 1;
    *h = static_cast<long long>(le16(b + 10)) - le16(b + 6) + 1;
    return true;
}

// The rows of a PCX image as Allegro's loader reads them: 8 bits a pixel in
// one plane, or 24 in three, each plane's row bytes_per_line bytes long.
// A row shorter than the image is wide leaves its end unwritten, and the
// loader reads every row's bytes whatever the file holds, so rows of more
// bytes than the file can describe would keep it reading past the end for
// seconds. The format's runs give at most 63 bytes for each two of the
// file beyond its 128-byte header: more than that (an 852 KB file
// announcing 16384 by 16384 pixels of 24 bits, which made a bitmap of
// 800 MB) cannot be a whole file.
static bool pcx_rows_fit(const image_head &head, long long w, long long h, char *why,
                         int why_size)
{
    const unsigned char *b = head.bytes;
    const int bits = b[3] * b[65];
    const long long per_line = le16(b + 66);
    if (bits != 8 && bits != 24) {
        std::snprintf(why, why_size, "pixels of %d bits (8 or 24 read)", bits);
        return false;
    }
    if (per_line < w) {
        std::snprintf(why, why_size, "rows of %lld bytes for %lld pixels", per_line, w);
        return false;
    }
    if (per_line * (bits / 8) * h > 63 * (head.file_size - 128) / 2) {
        std::snprintf(why, why_size, "%lld rows of %lld bytes, more than its %lld bytes can describe",
                      h, per_line * (bits / 8), head.file_size);
        return false;
    }
    return true;
}

// The sides of a BMP file: 16-bit in the old 12-byte header, 32-bit in the
// later ones. A negative height there stores the rows from the top, which
// Allegro's loader does not read: it makes a bitmap of that negative height,
// whose size wraps to an allocation of nearly 2^64 bytes.
static bool bmp_sides(const image_head &head, long long *w, long long *h, char *why, int why_size)
{
    if (!head_holds(head, 18, "BMP", why, why_size))
        return false;
    const unsigned char *b = head.bytes;
    if (b[0] != 'B' || b[1] != 'M') {
        std::snprintf(why, why_size, "not a BMP image (it does not start with BM)");
        return false;
    }
    if (le32(b + 14) == 12) {
        if (!head_holds(head, 22, "BMP", why, why_size))
            return false;
        *w = le16(b + 18);
        *h = le16(b + 20);
        return true;
    }
    if (!head_holds(head, 26, "BMP", why, why_size))
        return false;
    *w = static_cast<int32_t>(le32(b + 18));
    *h = static_cast<int32_t>(le32(b + 22));
    if (*h < 0) {
        std::snprintf(why, why_size, "rows stored from the top (a height of %lld)", *h);
        return false;
    }
    return true;
}

// The sides of a TGA file, which has no mark of its own: its image type
// must be one of the colour-mapped, true-colour or grey kinds, plain or
// run-length coded.
static bool tga_sides(const image_head &head, long long *w, long long *h, char *why, int why_size)
{
    if (!head_holds(head, 18, "TGA", why, why_size))
        return false;
    const unsigned char *b = head.bytes;
    int type = b[2];
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) {
        std::snprintf(why, why_size, "not a TGA image (image type %d)", type);
        return false;
    }
    *w = le16(b + 12);
    *h = le16(b + 14);
    return true;
}

// The bytes Allegro's LBM loader passes over after a chunk's id and size:
// the chunk padded to an even length, but of a colour map only its whole
// entries of 3 bytes, with no padding, so that the byte after an odd map
// starts the next chunk's id.
static long long lbm_chunk_span(const unsigned char *id, uint32_t size)
{
    if (std::memcmp(id, "CMAP", 4) == 0)
        return size / 3 * 3;
    return static_cast<long long>(size) + (size & 1);
}

// The sides in an LBM file's BMHD chunk, found among the chunks in the
// file's first HEAD_BYTES bytes.
static bool lbm_sides(const image_head &head, long long *w, long long *h, char *why, int why_size)
{
    if (!head_holds(head, 12, "LBM", why, why_size))
        return false;
    const unsigned char *b = head.bytes;
    if (std::memcmp(b, "FORM", 4) != 0 ||
        (std::memcmp(b + 8, "ILBM", 4) != 0 && std::memcmp(b + 8, "PBM ", 4) != 0)) {
        std::snprintf(why, why_size, "not an LBM image (no FORM of ILBM or PBM at its start)");
        return false;
    }
    for (long long at = 12; at + 12 <= head.got;) {
        uint32_t size = be32(b + at + 4);
        if (std::memcmp(b + at, "BMHD", 4) == 0) {
            *w = be16(b + at + 8);
            *h = be16(b + at + 10);
            return true;
        }
        at += 8 + lbm_chunk_span(b + at, size);
    }
    std::snprintf(why, why_size, "no BMHD chunk in the LBM image's first %d bytes", HEAD_BYTES);
    return false;
}

// Allegro's run-length decoders write each run where the data says, with
// no test against the row or the bitmap: a run past a row's end, a jump
// past the image or data cut short (read as runs of 255 or 128 pixels)
// write past the bitmap. So coded pixel data is walked first, as those
// decoders walk it, and held to the image: each run inside its row, every
// row's data in the file.

// A BMP's RLE8 (compression 1) or RLE4 (2) data, from the offset its file
// header names, bottom row first; rows are named as the bitmap numbers
// them, from the top. The decoder reads on after the top row's end until
// the end of the picture: pixels there went to the row above the bitmap,
// through whatever pointer lies before its table of rows. Other BMP data is
// read a row at a time within the bitmap whatever its bytes.
static bool bmp_runs_fit(const image_head &head, long long w, long long h, char *why,
                         int why_size)
{
    const unsigned char *b = head.bytes;
    if (le32(b + 14) != 40 || !head_holds(head, 34, "BMP", why, why_size))
        return true;
    uint32_t compression = le32(b + 30);
    if (compression != 1 && compression != 2)
        return true;
    const bool four_bit = compression == 2;
    byte_stream s;
    start_stream(&s, head, le32(b + 10));
    long long row = h - 1, x = 0;
    for (;;) {
        int count = stream_byte(&s), code = stream_byte(&s);
        if (count < 0 || code < 0)
            break;
        if (count > 0 || code >= 3) {
            // A run of count pixels, or code pixels given one by one.
            int n = count > 0 ? count : code;
            if (row < 0) {
                std::snprintf(why, why_size, "run-length coded pixels after the end of the top row");
                return false;
            }
            if (x + n > w) {
                std::snprintf(why, why_size,
                              "a run of %d pixels from column %lld passes the end of row %lld", n,
                              x, row);
                return false;
            }
            x += n;
            // Pixels given one by one fill whole 16-bit words.
            long long bytes = four_bit ? (n + 3) / 4 * 2 : n + (n & 1);
            if (count == 0 && !stream_skip(&s, bytes))
                break;
            continue;
        }
        if (code == 1)  // the end of the picture
            return true;
        if (code == 0) {  // the end of a row
            row--;
            x = 0;
            continue;
        }
        int dx = stream_byte(&s), dy = stream_byte(&s);
        if (dx < 0 || dy < 0)
            break;
        if (x + dx > w || dy > row) {
            std::snprintf(why, why_size, "a jump of %d columns and %d rows from row %lld leaves the image",
                          dx, dy, row);
            return false;
        }
        x += dx;
        row -= dy;
    }
    // The data may end with the top row's end.
    if (row < 0)
        return true;
    std::snprintf(why, why_size, "the file ends inside the run-length coded pixels (row %lld of %lld)",
                  row, h);
    return false;
}

// What Allegro's BMP loader reads before the pixels, held to the file: the
// pixel data's offset inside it (the loader reads colour table entries up
// to that offset, on past the file's end: 5 s for a 98-byte file whose
// pixels were said to start at 2 GB) and past the headers (an offset of 0
// had the run-length data walked from the file's first byte, while the
// loader decoded it from the headers' end, writing through a wild row
// pointer), a compression it reads, and run-length
// coding of the pixel size it is made for only (RLE4 data announced at 24
// bits a pixel wrote far past the bitmap).
static bool bmp_layout_fits(const image_head &head, char *why, int why_size)
{
    const unsigned char *b = head.bytes;
    const uint32_t offset = le32(b + 10);
    if (offset > head.file_size) {
        std::snprintf(why, why_size, "pixels from byte %u, past the end of its %lld bytes", offset,
                      head.file_size);
        return false;
    }
    // Pixels said to start inside the headers are read from the headers'
    // end, not where the check would walk them.
    const long long headers = 14 + static_cast<long long>(le32(b + 14));
    if (offset < headers) {
        std::snprintf(why, why_size, "pixels from byte %u, inside its %lld bytes of headers", offset,
                      headers);
        return false;
    }
    if (le32(b + 14) < 40)
        return true;
    if (!head_holds(head, 34, "BMP", why, why_size))
        return false;
    const uint32_t compression = le32(b + 30);
    const unsigned bits = le16(b + 28);
    if (compression > 3) {
        std::snprintf(why, why_size, "compression %u (plain, RLE8, RLE4 or bit fields read)",
                      compression);
        return false;
    }
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) {
        std::snprintf(why, why_size, "RLE%d pixels of %u bits", compression == 1 ? 8 : 4, bits);
        return false;
    }
    return true;
}

// Plain pixel data takes its bytes whatever they hold, so its image must be
// held whole: Allegro's loaders read on past the end of the file, and a
// 400 KB BMP or TGA announcing 16384 by 16384 pixels made a bitmap of
// 800 MB and took 13 s to fill it. need is the bytes the header and
// the data take, without the padding of the last row.
static bool plain_data_fits(const image_head &head, long long w, long long h, long long need,
                            char *why, int why_size)
{
    if (need <= head.file_size)
        return true;
    std::snprintf(why, why_size,
                  "%lld by %lld plain pixels need %lld bytes, more than the file's %lld", w, h,
                  need, head.file_size);
    return false;
}

// The bytes a plain BMP takes (compression 0, or 3 for 16 or 32 bits given
// by masks): its two headers, then rows padded to four bytes. Pixel sizes
// Allegro does not read are left to its loader to refuse.
static bool bmp_plain_fits(const image_head &head, long long w, long long h, char *why,
                           int why_size)
{
    const unsigned char *b = head.bytes;
    const uint32_t info = le32(b + 14);
    int bits = 0;
    if (info == 12 && head.got >= 26) {
        bits = le16(b + 24);
    } else if (info >= 40 && head.got >= 34) {
        uint32_t compression = le32(b + 30);
        if (compression != 0 && compression != 3)
            return true;
        bits = le16(b + 28);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return true;
    const long long row = (w * bits + 31) / 32 * 4;
    return plain_data_fits(head, w, h, 14 + info + (h - 1) * row + (w * bits + 7) / 8, why,
                           why_size);
}

// A TGA's colour map, which Allegro reads into a table of 256 entries, and
// its run-length coded data (image types 9 to 11), row by row.
static bool tga_data_fits(const image_head &head, long long w, long long h, char *why,
                          int why_size)
{
    const unsigned char *b = head.bytes;
    const int map_type = b[1], type = b[2], map_length = le16(b + 5), entry_bits = b[7];
    if (map_type == 1 && map_length > 256) {
        std::snprintf(why, why_size, "a colour map of %d entries (at most 256 read)", map_length);
        return false;
    }
    const int bits = b[16];
    if (type < 9) {
        if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
            return true;
        long long map_bytes = map_type == 1 ? static_cast<long long>(map_length) * ((entry_bits + 7) / 8) : 0;
        return plain_data_fits(head, w, h, 18 + b[0] + map_bytes + w * h * ((bits + 7) / 8), why,
                               why_size);
    }
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) {
        std::snprintf(why, why_size, "run-length coded pixels of %d bits", bits);
        return false;
    }
    long long map_bytes = 0;
    if (map_type == 1) {
        // Allegro reads entries of 16, 24 or 32 bits and passes over no
        // bytes for any other size, so the runs are walked from where it
        // decodes them only for those: it decoded a map of 15-bit entries
        // as runs, which wrote past the bitmap.
        if (entry_bits != 16 && entry_bits != 24 && entry_bits != 32) {
            std::snprintf(why, why_size, "colour map entries of %d bits (16, 24 or 32 read)",
                          entry_bits);
            return false;
        }
        map_bytes = static_cast<long long>(map_length) * ((entry_bits + 7) / 8);
    }
    const int pixel_bytes = (bits + 7) / 8;
    byte_stream s;
    start_stream(&s, head, 18 + b[0] + map_bytes);
    for (long long row = 0; row < h; row++) {
        for (long long x = 0; x < w;) {
            int packet = stream_byte(&s);
            int n = (packet & 0x7F) + 1;
            if (packet >= 0 && x + n > w) {
                std::snprintf(why, why_size,
                              "a packet of %d pixels from column %lld passes the end of row %lld", n,
                              x, row);
                return false;
            }
            if (packet < 0 ||
                !stream_skip(&s, (packet & 0x80) ? pixel_bytes : static_cast<long long>(n) * pixel_bytes)) {
                std::snprintf(why, why_size,
                              "the file ends inside the run-length coded pixels (row %lld of %lld)",
                              row, h);
                return false;
            }
            x += n;
        }
    }
    return true;
}

// One row of an LBM image's BODY, rb bytes: plain, or coded in runs
// (compression 1) that stay inside the row and never use the code 128.
static bool lbm_row_fits(byte_stream *s, int compression, long long rb, long long row,
                         char *why, int why_size)
{
    bool whole = true;
    if (compression == 0)
        whole = stream_skip(s, rb);
    for (long long x = 0; compression != 0 && x < rb;) {
        int code = stream_byte(s);
        if (code == 128) {
            std::snprintf(why, why_size, "a run code of 128 in row %lld", row);
            return false;
        }
        long long n = code < 128 ? code + 1 : 257 - code;
        if (code >= 0 && x + n > rb) {
            std::snprintf(why, why_size,
                          "a run of %lld bytes from byte %lld passes the end of row %lld", n, x, row);
            return false;
        }
        if (code < 0 || !stream_skip(s, code < 128 ? n : 1)) {
            whole = false;
            break;
        }
        x += n;
    }
    if (whole)
        return true;
    std::snprintf(why, why_size, "the file ends inside the pixels (row %lld)", row);
    return false;
}

// An LBM file's chunks up to its BODY, as Allegro reads them: a colour map
// of at most 256 whole entries, which it reads into a table of 256, and a
// BMHD it can follow (1 to 8 planes, no mask plane, plain or run coded);
// then the BODY's rows, each run inside its row, all in the file, and a
// colour map before or after them, every chunk met on the way in the file. Allegro
// writes whole stored rows into the bitmap: an ILBM row is stored as words
// of 16 pixels and a PBM row padded to an even width, so any other width
// puts the last row's padding past the bitmap's end.
static bool lbm_chunks_fit(const image_head &head, long long w, long long h, char *why,
                           int why_size)
{
    const bool pbm = std::memcmp(head.bytes + 8, "PBM ", 4) == 0;
    int planes = 0, masking = 0, compression = 0;
    bool header = false, colour_map = false, body = false;
    // Each chunk's id and size, and the first 20 bytes of its data, where
    // the BMHD keeps its fields.
    unsigned char chunk[28];
    byte_stream s;
    start_stream(&s, head, 12);
    for (;;) {
        int got = 0;
        for (int c; got < 8 && (c = stream_byte(&s)) >= 0; got++)
            chunk[got] = static_cast<unsigned char>(c);
        if (got < 8)
            break;
        uint32_t size = be32(chunk + 4);
        // What the chunk holds beyond the bytes read here.
        long long rest = lbm_chunk_span(chunk, size);
        if (std::memcmp(chunk, "CMAP", 4) == 0) {
            if (size > 768 || size % 3 != 0) {
                std::snprintf(why, why_size,
                              "a colour map of %u bytes (whole entries of 3, at most 768)", size);
                return false;
            }
            // After the BODY the loader reads this map and is done.
            if (body)
                return true;
            colour_map = true;
        }
        // The loader reads its fields from the first BMHD only and passes
        // over any later one: a second BMHD saying plain rows had run-coded
        // rows go unwalked, whose runs the loader then wrote past its row
        // buffer.
        if (std::memcmp(chunk, "BMHD", 4) == 0 && !header) {
            for (int c; got < 28 && got - 8 < static_cast<long long>(size) &&
                        (c = stream_byte(&s)) >= 0;
                 got++)
                chunk[got] = static_cast<unsigned char>(c);
            rest -= got - 8;
            if (got < 28 || size < 20) {
                std::snprintf(why, why_size, "a BMHD chunk of %u bytes (20 needed)", size);
                return false;
            }
            planes = chunk[16];
            masking = chunk[17];
            compression = chunk[18];
            header = true;
        }
        if (std::memcmp(chunk, "BODY", 4) == 0) {
            if (!header) {
                std::snprintf(why, why_size, "the BODY comes before the BMHD");
                return false;
            }
            // The loader makes a bitmap for each BODY and loses the one
            // before.
            if (body) {
                std::snprintf(why, why_size, "a second BODY chunk");
                return false;
            }
            if (planes < 1 || planes > 8 || (pbm && planes != 8)) {
                std::snprintf(why, why_size, "%d bit planes (%s)", planes,
                              pbm ? "8 read" : "1 to 8 read");
                return false;
            }
            if (masking == 1) {
                std::snprintf(why, why_size, "a mask plane, which is not read");
                return false;
            }
            if (compression > 1) {
                std::snprintf(why, why_size, "compression %d (plain or run coded read)", compression);
                return false;
            }
            if (pbm ? (w & 1) != 0 : w % 16 != 0) {
                std::snprintf(why, why_size, "%s rows %lld pixels wide (%s)", pbm ? "PBM" : "ILBM", w,
                              pbm ? "an even width is read" : "a multiple of 16 is read");
                return false;
            }
            const long long rb = pbm ? w : (w + 15) / 16 * 2;
            for (long long row = 0; row < h; row++) {
                for (int p = 0; p < (pbm ? 1 : planes); p++) {
                    if (!lbm_row_fits(&s, compression, rb, row, why, why_size))
                        return false;
                }
            }
            // With a colour map read, the loader is done. Without one it
            // reads on for a CMAP, taking the bytes right after the rows
            // as the next chunk, whatever the BODY's size says.
            if (colour_map)
                return true;
            body = true;
            continue;
        }
        if (!stream_skip(&s, rest))
            break;
    }
    // Allegro's loader reads no image without a BODY and a colour map, but
    // walks the chunk sizes it finds looking for them, a byte at a time: a
    // size of 3.7 GB read from a file of 54 bytes kept it busy for 9 s.
    std::snprintf(why, why_size, body ? "no colour map (CMAP chunk) within the file"
                                      : "the file ends before the BODY chunk");
    return false;
}

// The format load_bitmap gives a file of this name: 'b', 'p', 't' or 'l',
// or 0 for a name it gives none.
static char format_of_name(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *dot = std::strrchr(slash ? slash : path, '.');
    if (!dot || std::strlen(dot + 1) != 3)
        return 0;
    char ext[4];
    for (int i = 0; i < 4; i++)
        ext[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
    if (std::strcmp(ext, "bmp") == 0)
        return 'b';
    if (std::strcmp(ext, "pcx") == 0)
        return 'p';
    if (std::strcmp(ext, "tga") == 0)
        return 't';
    if (std::strcmp(ext, "lbm") == 0)
        return 'l';
    return 0;
}

// Reads the file's first bytes into head and leaves the file open there.
// The path is tested before it is opened, and opened without blocking; the
// open file is tested again in case the path changed in between.
static bool read_head(const char *path, image_head *head, char *why, int why_size)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        std::snprintf(why, why_size, "%s", std::strerror(errno));
        return false;
    }
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::snprintf(why, why_size, "%s", std::strerror(errno));
            if (fd >= 0)
                close(fd);
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(why, why_size, "not a regular file");
        if (fd >= 0)
            close(fd);
        return false;
    }
    head->fd = fd;
    head->got = 0;
    while (head->got < HEAD_BYTES) {
        ssize_t n = read(fd, head->bytes + head->got, static_cast<size_t>(HEAD_BYTES - head->got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::snprintf(why, why_size, "%s", std::strerror(errno));
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        head->got += static_cast<int>(n);
    }
    head->file_size = static_cast<long long>(st.st_size);
    return true;
}

// The checks of one open file's head and data, for check_image_file.
static bool image_fits(const image_head &head, char format, int max_side, int *width,
                       int *height, char *why, int why_size)
{
    long long w = 0, h = 0;
    bool read = format == 'p'   ? pcx_sides(head, &w, &h, why, why_size)
                : format == 'b' ? bmp_sides(head, &w, &h, why, why_size)
                : format == 't' ? tga_sides(head, &w, &h, why, why_size)
                                : lbm_sides(head, &w, &h, why, why_size);
    if (!read)
        return false;
    if (w < 1 || h < 1 || w > max_side || h > max_side) {
        std::snprintf(why, why_size, "%lld by %lld pixels (1 to %d each way allowed)", w, h,
                      max_side);
        return false;
    }
    if (w * h > 1024 * head.file_size + 65536) {
        std::snprintf(why, why_size,
                      "%lld by %lld pixels, more than its %lld bytes can describe", w, h,
                      head.file_size);
        return false;
    }
    bool data = format == 'b'   ? bmp_layout_fits(head, why, why_size) &&
                                    bmp_runs_fit(head, w, h, why, why_size) &&
                                    bmp_plain_fits(head, w, h, why, why_size)
                : format == 't' ? tga_data_fits(head, w, h, why, why_size)
                : format == 'l' ? lbm_chunks_fit(head, w, h, why, why_size)
                                : pcx_rows_fit(head, w, h, why, why_size);
    if (!data)
        return false;
    if (width)
        *width = static_cast<int>(w);
    if (height)
        *height = static_cast<int>(h);
    return true;
}

bool check_image_file(const char *path, int kind, int max_side, int *width, int *height,
                      char *why, int why_size)
{
    max_side = std::clamp(max_side, 1, IMAGE_MAX_SIDE);
    if (!path) {
        std::snprintf(why, why_size, "no file named");
        return false;
    }
    char format = kind == IMAGE_PCX ? 'p' : format_of_name(path);
    if (format == 0) {
        std::snprintf(why, why_size, "not a BMP, PCX, TGA or LBM image by its name");
        return false;
    }
    image_head head;
    if (!read_head(path, &head, why, why_size))
        return false;
    bool fits = image_fits(head, format, max_side, width, height, why, why_size);
    close(head.fd);
    return fits;
}
