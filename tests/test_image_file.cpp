// Image files checked before Allegro's loaders read them: the sides each of
// the four formats announces, read from hand-made headers and from files
// Allegro wrote; headers announcing more than a bitmap may hold or than the
// file's bytes can describe; files that are no image or no regular file.
// The texture loader and the model tools, which used to hand such headers
// straight to Allegro and crash, refuse them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "image_file.h"
#include "scratch_files.h"
#include "test_support.h"

namespace {

void put16(bytes_t *b, std::size_t at, unsigned v, bool big_endian = false)
{
    (*b)[at + (big_endian ? 1 : 0)] = static_cast<unsigned char>(v & 255);
    (*b)[at + (big_endian ? 0 : 1)] = static_cast<unsigned char>(v >> 8 & 255);
}

void put32(bytes_t *b, std::size_t at, uint32_t v, bool big_endian = false)
{
    for (int i = 0; i < 4; i++)
        (*b)[at + (big_endian ? 3 - i : i)] = static_cast<unsigned char>(v >> (8 * i) & 255);
}

// An 8-bit PCX header whose window is w by h (sides up to 65536), with
// planes colour planes, followed by tail bytes of run-length data (runs of
// one byte, two bytes each: 2 * w * h * planes make a whole image).
bytes_t pcx(unsigned w, unsigned h, int planes = 1, std::size_t tail = 32)
{
    bytes_t b(128 + tail, 0xC1);
    std::fill(b.begin(), b.begin() + 128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    put16(&b, 8, (w - 1) & 0xFFFF);
    put16(&b, 10, (h - 1) & 0xFFFF);
    b[65] = static_cast<unsigned char>(planes);
    put16(&b, 66, w & 0xFFFF);
    return b;
}

// pcx() with its bits per pixel, its planes and its bytes per row of a
// plane set.
bytes_t pcx_rows(unsigned w, unsigned h, int bits, int planes, unsigned per_line, std::size_t tail = 32)
{
    bytes_t b = pcx(w, h, planes, tail);
    b[3] = static_cast<unsigned char>(bits);
    put16(&b, 66, per_line);
    return b;
}

// A 24-bit BMP header (40-byte information header) of w by h.
bytes_t bmp(int32_t w, int32_t h, std::size_t tail = 32)
{
    bytes_t b(54 + tail, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b, 10, 54);
    put32(&b, 14, 40);
    put32(&b, 18, static_cast<uint32_t>(w));
    put32(&b, 22, static_cast<uint32_t>(h));
    put16(&b, 26, 1);
    put16(&b, 28, 24);
    return b;
}

// A TGA header of image type type, w by h, 24 bits.
bytes_t tga(int type, unsigned w, unsigned h, std::size_t tail = 32)
{
    bytes_t b(18 + tail, 0);
    b[2] = static_cast<unsigned char>(type);
    put16(&b, 12, w);
    put16(&b, 14, h);
    b[16] = 24;
    return b;
}

// An LBM file: FORM, PBM, an annotation chunk of anno bytes (none when
// 0), then a BMHD chunk of w by h (or none), a colour map of 256 entries
// and a BODY of plain rows (of 64 bytes for an image larger than a
// megapixel).
bytes_t lbm(unsigned w, unsigned h, uint32_t anno = 0, bool with_bmhd = true)
{
    bytes_t b(12, 0);
    std::copy_n("FORM", 4, b.begin());
    std::copy_n("PBM ", 4, b.begin() + 8);
    if (anno != 0) {
        bytes_t chunk(8 + anno + (anno & 1), 'a');
        std::copy_n("ANNO", 4, chunk.begin());
        put32(&chunk, 4, anno, true);
        b.insert(b.end(), chunk.begin(), chunk.end());
    }
    if (with_bmhd) {
        bytes_t chunk(28, 0);
        std::copy_n("BMHD", 4, chunk.begin());
        put32(&chunk, 4, 20, true);
        put16(&chunk, 8, w, true);
        put16(&chunk, 10, h, true);
        chunk[16] = 8;
        b.insert(b.end(), chunk.begin(), chunk.end());
    }
    const uint32_t body = static_cast<unsigned long long>(w) * h <= 1u << 20 ? w * h : 64;
    const std::size_t at = b.size();
    b.resize(at + 8 + 768 + 8 + body + (body & 1), 0);
    std::copy_n("CMAP", 4, b.begin() + at);
    put32(&b, at + 4, 768, true);
    std::copy_n("BODY", 4, b.begin() + at + 8 + 768);
    put32(&b, at + 8 + 768 + 4, body, true);
    put32(&b, 4, static_cast<uint32_t>(b.size() - 8), true);
    return b;
}

// A run-length coded TGA (image type 10, 24 bits) of w by h, w at most 128:
// each row one run packet of w pixels of the colour (1, 2, 3), as the
// format asks (no packet crosses a row).
bytes_t tga_runs(unsigned w, unsigned h)
{
    bytes_t b = tga(10, w, h, 4 * h);
    for (unsigned y = 0; y < h; y++) {
        const unsigned char packet[4] = {static_cast<unsigned char>(0x80 | (w - 1)), 1, 2, 3};
        std::copy_n(packet, 4, b.begin() + 18 + 4 * y);
    }
    return b;
}

struct header_case {
    const char *name;  // the file's name: its extension chooses the format
    bytes_t bytes;
    int kind;
    int w, h;          // the sides announced, when accepted
    const char *why;   // part of the cause, when refused; null when accepted
};

TEST(ImageFile, HeadersOfEachFormatAreReadAndHeldToTheirBytes)
{
    const header_case cases[] = {
        // Accepted: the sides as announced (plain pixels held whole: 30 rows
        // of 40 pixels of 3 bytes; a last row of 41 without its padding).
        {"small.pcx", pcx(40, 30, 1, 2400), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"small.bmp", bmp(40, 30, 3600), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"unpadded.bmp", bmp(41, 30, 29 * 124 + 123), IMAGE_BY_EXTENSION, 41, 30, nullptr},
        {"small.tga", tga(2, 40, 30, 3600), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"coded.tga", tga_runs(40, 30), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"small.lbm", lbm(40, 30), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"annotated.LBM", lbm(40, 30, 101), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        {"pcx.dat", pcx(40, 30, 1, 2400), IMAGE_PCX, 40, 30, nullptr},
        {"padded.pcx", pcx_rows(41, 30, 8, 1, 42, 2520), IMAGE_BY_EXTENSION, 41, 30, nullptr},
        {"rgb.pcx", pcx_rows(40, 30, 8, 3, 40, 7200), IMAGE_BY_EXTENSION, 40, 30, nullptr},
        // Sides a bitmap may not have: these overflowed Allegro's sizes.
        {"overflow.pcx", pcx(65536, 65536), IMAGE_BY_EXTENSION, 0, 0, "65536 by 65536 pixels"},
        {"colour.pcx", pcx(43691, 32768, 3), IMAGE_BY_EXTENSION, 0, 0, "43691 by 32768 pixels"},
        {"wide.pcx", pcx(IMAGE_MAX_SIDE + 1, 1), IMAGE_BY_EXTENSION, 0, 0, "16385 by 1 pixels"},
        {"upside.pcx", pcx(0, 5), IMAGE_BY_EXTENSION, 0, 0, "65536 by 5 pixels"},
        {"huge.bmp", bmp(40000, 40000), IMAGE_BY_EXTENSION, 0, 0, "40000 by 40000 pixels"},
        {"negative.bmp", bmp(-4, 4), IMAGE_BY_EXTENSION, 0, 0, "-4 by 4 pixels"},
        // Rows stored from the top: Allegro's loader made a bitmap of the
        // negative height, an allocation of nearly 2^64 bytes.
        {"topdown.bmp", bmp(40, -30, 3600), IMAGE_BY_EXTENSION, 0, 0,
         "rows stored from the top (a height of -30)"},
        {"huge.tga", tga(2, 65535, 65535), IMAGE_BY_EXTENSION, 0, 0, "65535 by 65535 pixels"},
        {"empty.tga", tga(2, 0, 8), IMAGE_BY_EXTENSION, 0, 0, "0 by 8 pixels"},
        {"huge.lbm", lbm(60000, 60000), IMAGE_BY_EXTENSION, 0, 0, "60000 by 60000 pixels"},
        // Sides within bounds that the file's bytes cannot fill.
        {"sparse.pcx", pcx(IMAGE_MAX_SIDE, IMAGE_MAX_SIDE), IMAGE_BY_EXTENSION, 0, 0,
         "16384 by 16384 pixels, more than its 160 bytes can describe"},
        {"sparse.bmp", bmp(4000, 4000), IMAGE_BY_EXTENSION, 0, 0, "more than its 86 bytes"},
        // Plain pixels the file does not hold whole, which Allegro's loaders
        // read on past its end: one byte short, and 400 KB announcing
        // 16384 by 16384 pixels (a bitmap of 800 MB, filled for 13 s).
        // Pixels said to start past the end: Allegro's loader read colour
        // table entries up to there (5 s for a 2 GB offset).
        {"far-pixels.bmp", [] { bytes_t b = bmp(40, 30, 3600); put32(&b, 10, 0x7E000056); return b; }(), IMAGE_BY_EXTENSION, 0, 0,
         "pixels from byte 2113929302, past the end of its 3654 bytes"},
        {"short.bmp", bmp(40, 30, 3599), IMAGE_BY_EXTENSION, 0, 0,
         "40 by 30 plain pixels need 3654 bytes, more than the file's 3653"},
        {"short.tga", tga(2, 40, 30, 3599), IMAGE_BY_EXTENSION, 0, 0,
         "40 by 30 plain pixels need 3618 bytes, more than the file's 3617"},
        {"plain.bmp", bmp(IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 400000), IMAGE_BY_EXTENSION, 0, 0,
         "16384 by 16384 plain pixels need 805306422 bytes"},
        {"plain.tga", tga(2, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE, 400000), IMAGE_BY_EXTENSION, 0, 0,
         "16384 by 16384 plain pixels need 805306386 bytes"},
        // PCX rows Allegro's loader reads wrongly: pixels of other sizes,
        // rows shorter than the image (their ends were left unwritten), and
        // rows longer than the file can describe, which the loader read on
        // past the end, 0.8 s for this file of 160 bytes.
        {"nibbles.pcx", pcx_rows(40, 30, 4, 1, 20), IMAGE_BY_EXTENSION, 0, 0,
         "pixels of 4 bits (8 or 24 read)"},
        {"planes.pcx", pcx_rows(40, 30, 8, 2, 40), IMAGE_BY_EXTENSION, 0, 0,
         "pixels of 16 bits (8 or 24 read)"},
        {"narrow.pcx", pcx_rows(40, 30, 8, 1, 39), IMAGE_BY_EXTENSION, 0, 0,
         "rows of 39 bytes for 40 pixels"},
        {"rowless.pcx", pcx_rows(40, 30, 8, 1, 0), IMAGE_BY_EXTENSION, 0, 0,
         "rows of 0 bytes for 40 pixels"},
        {"longrows.pcx", pcx_rows(1, 16384, 8, 1, 65535), IMAGE_BY_EXTENSION, 0, 0,
         "16384 rows of 65535 bytes, more than its 160 bytes can describe"},
        // Rows of more bytes than the format's runs can give from the file
        // (63 for each two bytes after the header): 852 KB announcing
        // 16384 by 16384 pixels of 24 bits (a bitmap of 800 MB), and a
        // small image one byte short of what its runs need.
        {"runs.pcx", pcx_rows(16384, 16384, 8, 3, 16384, 852000), IMAGE_BY_EXTENSION, 0, 0,
         "16384 rows of 49152 bytes, more than its 852128 bytes can describe"},
        {"few.pcx", pcx_rows(126, 1, 8, 1, 126, 3), IMAGE_BY_EXTENSION, 0, 0,
         "1 rows of 126 bytes, more than its 131 bytes can describe"},
        // Not the format the name or the loader says.
        {"text.pcx", bytes_t(200, 'x'), IMAGE_BY_EXTENSION, 0, 0, "not a PCX image (first byte 120"},
        {"text.bmp", bytes_t(200, 'x'), IMAGE_BY_EXTENSION, 0, 0, "not a BMP image"},
        {"text.tga", bytes_t(200, 'x'), IMAGE_BY_EXTENSION, 0, 0, "not a TGA image (image type 120)"},
        {"text.lbm", bytes_t(200, 'x'), IMAGE_BY_EXTENSION, 0, 0, "not an LBM image"},
        {"bare.lbm", lbm(8, 8, 5000, false), IMAGE_BY_EXTENSION, 0, 0, "no BMHD chunk"},
        {"cut.pcx", bytes_t(60, 10), IMAGE_BY_EXTENSION, 0, 0, "ends inside the PCX header (60 of 128"},
        {"cut.bmp", bytes_t{'B', 'M', 0, 0}, IMAGE_BY_EXTENSION, 0, 0, "ends inside the BMP header (4 of 18"},
        {"picture.gif", pcx(4, 4), IMAGE_BY_EXTENSION, 0, 0, "not a BMP, PCX, TGA or LBM image"},
        {"noextension", pcx(4, 4), IMAGE_BY_EXTENSION, 0, 0, "not a BMP, PCX, TGA or LBM image"},
        {"bmp.pcx", bmp(4, 4, 100), IMAGE_PCX, 0, 0, "not a PCX image (first byte 66"},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(c.name, c.bytes);
        int w = -1, h = -1;
        char why[160] = "";
        bool fits = check_image_file(path.c_str(), c.kind, IMAGE_MAX_SIDE, &w, &h, why, sizeof why);
        if (c.why == nullptr) {
            EXPECT_TRUE(fits) << why;
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_FALSE(fits);
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
}

// An 8-bit BMP of w by h with a palette of 256 grey entries, whose pixel
// data is data, stored with the given compression (1 RLE8, 2 RLE4).
bytes_t bmp_coded(int32_t w, int32_t h, uint32_t compression, const bytes_t &data)
{
    bytes_t b(54 + 1024 + data.size(), 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b, 2, static_cast<uint32_t>(54 + 1024 + data.size()));
    put32(&b, 10, 54 + 1024);
    put32(&b, 14, 40);
    put32(&b, 18, static_cast<uint32_t>(w));
    put32(&b, 22, static_cast<uint32_t>(h));
    put16(&b, 26, 1);
    put16(&b, 28, compression == 2 ? 4 : 8);
    put32(&b, 30, compression);
    for (int i = 0; i < 256; i++)
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<unsigned char>(i);
    std::copy(data.begin(), data.end(), b.begin() + 54 + 1024);
    return b;
}

// A colour-mapped TGA of w by h (8-bit indices, image type type) with a map
// of map_length 24-bit entries, followed by data.
bytes_t tga_mapped(int type, unsigned w, unsigned h, unsigned map_length, const bytes_t &data)
{
    bytes_t b = tga(type, w, h, 3 * map_length + data.size());
    b[1] = 1;
    put16(&b, 5, map_length);
    b[7] = 24;
    b[16] = 8;
    std::copy(data.begin(), data.end(), b.begin() + 18 + 3 * map_length);
    return b;
}

// An LBM file of kind "ILBM" or "PBM " whose chunks are BMHD (w by h,
// planes, masking, compression), CMAP of cmap bytes (none when 0) and BODY
// of body; body_first puts the BODY first and the BMHD last.
bytes_t lbm_body(const char *kind, unsigned w, unsigned h, int planes, int masking,
                 int compression, const bytes_t &body, uint32_t cmap = 768,
                 bool body_first = false)
{
    auto chunk = [](const char *id, const bytes_t &data) {
        // Chunks are padded to an even length.
        bytes_t c(8 + data.size() + (data.size() & 1), 0);
        std::copy_n(id, 4, c.begin());
        put32(&c, 4, static_cast<uint32_t>(data.size()), true);
        std::copy(data.begin(), data.end(), c.begin() + 8);
        return c;
    };
    bytes_t header(20, 0);
    put16(&header, 0, w, true);
    put16(&header, 2, h, true);
    header[8] = static_cast<unsigned char>(planes);
    header[9] = static_cast<unsigned char>(masking);
    header[10] = static_cast<unsigned char>(compression);
    bytes_t b(12, 0);
    std::copy_n("FORM", 4, b.begin());
    std::copy_n(kind, 4, b.begin() + 8);
    bytes_t parts[3] = {chunk("BMHD", header), cmap ? chunk("CMAP", bytes_t(cmap, 0)) : bytes_t(),
                        chunk("BODY", body)};
    if (body_first)
        std::swap(parts[0], parts[2]);
    for (const bytes_t &part : parts)
        b.insert(b.end(), part.begin(), part.end());
    put32(&b, 4, static_cast<uint32_t>(b.size() - 8), true);
    return b;
}

// n copies of the bytes.
bytes_t repeat(const bytes_t &bytes, int n)
{
    bytes_t b;
    for (int i = 0; i < n; i++)
        b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

struct coded_case {
    const char *name;  // its extension chooses the format
    bytes_t bytes;
    const char *why;   // part of the cause; null when the file is sound
    int pixel;         // a sound file: the pixel at (0, 0) as Allegro loads it
};

// Allegro's decoders of run-length coded BMP, TGA and LBM data write each
// run where the data says, and its LBM reader writes whole stored rows: a
// run past a row's end, a jump out of the image, data cut short, a colour
// map of more than 256 entries or a row of another width wrote past the
// bitmap or the palette and ended the program (or, for a colour map of 5
// bytes, never returned). Such files are refused before they are read;
// sound ones load as Allegro reads them.
TEST(ImageFile, CodedDataThatWouldRunPastTheBitmapIsRefused)
{
    start_allegro_headless();
    // A sound RLE8 body of 4 by 2: bottom row a run of 4 of colour 9; top
    // row a jump of 1, then 3 pixels given one by one (padded to a word).
    const bytes_t rle8 = {4, 9, 0, 0, 0, 2, 1, 0, 0, 3, 5, 6, 7, 0, 0, 1};
    // A sound RLE4 body of 5 by 1: a run of 2 of colours 1 and 2, then 3
    // pixels given one by one (two bytes, a word).
    const bytes_t rle4 = {2, 0x12, 0, 3, 0x34, 0x50, 0, 1};
    // A sound ILBM row of 16 pixels and one plane: a run of 2 bytes of 255.
    const bytes_t plane_row = {0xFF, 0xFF};
    // FORM and BMHD, then a chunk of 3.7 GB in a file of 48 bytes.
    bytes_t no_body = lbm_body("ILBM", 16, 2, 1, 0, 1, {});
    no_body.resize(12 + 28);
    const bytes_t huge_chunk = {'A', 'N', 'N', 'O', 0xE0, 0, 0x54, 0};
    no_body.insert(no_body.end(), huge_chunk.begin(), huge_chunk.end());
    bytes_t map_after = lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2), 0);
    const bytes_t map = {'C', 'M', 'A', 'P', 0, 0, 0, 6, 0, 0, 0, 63, 63, 63};
    map_after.insert(map_after.end(), map.begin(), map.end());
    put32(&map_after, 4, static_cast<uint32_t>(map_after.size() - 8), true);
    bytes_t no_map = lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2), 0);
    no_map.insert(no_map.end(), 16, 0xFF);
    put32(&no_map, 4, static_cast<uint32_t>(no_map.size() - 8), true);
    // The loader reads an LBM's fields from its first BMHD alone: a second
    // one saying plain rows had these run-coded rows go unwalked, and the
    // loader wrote their run of 128 bytes into its row buffer of 2.
    bytes_t two_headers = lbm_body("ILBM", 16, 1, 1, 0, 1, {0x7F, 0});
    bytes_t plain_header(two_headers.begin() + 12, two_headers.begin() + 40);
    plain_header[18] = 0;
    two_headers.insert(two_headers.begin() + 40, plain_header.begin(), plain_header.end());
    put32(&two_headers, 4, static_cast<uint32_t>(two_headers.size() - 8), true);
    // A colour map of one entry, 3 bytes, after which the loader takes the
    // next byte as the next chunk's id, with no padding byte between; then
    // the bytes between and a BODY of one sound row. A check that skipped a
    // padding byte read the decoy BODY below as a chunk "ODY" to pass over,
    // while the loader decoded its run of 128 bytes into a row of 2.
    auto odd_map = [](const bytes_t &between) {
        bytes_t b = lbm_body("ILBM", 16, 1, 1, 0, 1, {0xFF, 0xFF}, 0);
        bytes_t map = {'C', 'M', 'A', 'P', 0, 0, 0, 3, 0, 0, 63};
        map.insert(map.end(), between.begin(), between.end());
        b.insert(b.begin() + 40, map.begin(), map.end());
        put32(&b, 4, static_cast<uint32_t>(b.size() - 8), true);
        return b;
    };
    bytes_t decoy = {'B', 'O', 'D', 'Y', 0, 0, 0, 0, 0x7F};
    decoy.insert(decoy.end(), 128, 0x11);
    // Two BODY chunks: the loader makes a bitmap for each and loses the
    // first.
    bytes_t two_bodies = lbm_body("ILBM", 16, 1, 1, 0, 1, {0xFF, 0xFF}, 0);
    const bytes_t body_then_map = {'B', 'O', 'D', 'Y', 0, 0, 0, 2, 0xFF, 0xFF,
                                   'C', 'M', 'A', 'P', 0, 0, 0, 3, 0, 0, 63, 0};
    two_bodies.insert(two_bodies.end(), body_then_map.begin(), body_then_map.end());
    put32(&two_bodies, 4, static_cast<uint32_t>(two_bodies.size() - 8), true);
    const coded_case cases[] = {
        {"rle8.bmp", bmp_coded(4, 2, 1, rle8), nullptr, 0},
        {"rle4.bmp", bmp_coded(5, 1, 2, rle4), nullptr, 1},
        {"runs.tga", tga_runs(3, 2), nullptr, -1},
        {"mapped.tga", tga_mapped(9, 2, 2, 256, {0x81, 7, 0x81, 7}), nullptr, 7},
        {"runs.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2)), nullptr, 1},
        {"plain.lbm", lbm_body("ILBM", 16, 2, 1, 2, 0, bytes_t(4, 0x80)), nullptr, 1},
        {"runs.pbm.lbm", lbm_body("PBM ", 4, 1, 8, 0, 1, {0xFD, 6}), nullptr, 6},
        {"run-past-row.bmp", bmp_coded(4, 2, 1, {85, 9, 0, 1}), "a run of 85 pixels from column 0 passes the end of row 1", 0},
        {"given-past-row.bmp", bmp_coded(4, 2, 1, {2, 9, 0, 3, 1, 2, 3, 0}), "a run of 3 pixels from column 2", 0},
        {"rle4-past-row.bmp", bmp_coded(5, 1, 2, {6, 0x12, 0, 1}), "a run of 6 pixels", 0},
        {"jump-out.bmp", bmp_coded(4, 4, 1, {0, 2, 2, 9, 2, 5, 0, 1}), "a jump of 2 columns and 9 rows from row 3 leaves the image", 0},
        {"cut-short.bmp", bmp_coded(4, 4, 1, {2, 5, 0, 0}), "the file ends inside the run-length coded pixels (row 2 of 4)", 0},
        {"given-cut.bmp", bmp_coded(4, 4, 1, {0, 4, 1}), "the file ends inside the run-length coded pixels (row 3 of 4)", 0},
        // Run-length coding of another pixel size than it is made for:
        // RLE4 at 24 bits a pixel wrote far past the bitmap. And a
        // compression Allegro does not read.
        {"rle4-of-24-bits.bmp", [] { bytes_t b = bmp_coded(6, 43, 2, {2, 0x12, 0, 1}); put16(&b, 28, 24); return b; }(), "RLE4 pixels of 24 bits", 0},
        {"rle8-of-4-bits.bmp", [&rle8] { bytes_t b = bmp_coded(4, 2, 1, rle8); put16(&b, 28, 4); return b; }(), "RLE8 pixels of 4 bits", 0},
        {"compression-9.bmp", bmp_coded(4, 2, 9, rle8), "compression 9 (plain, RLE8, RLE4 or bit fields read)", 0},
        // Pixels after the top row's end: Allegro's decoder wrote them
        // through the pointer before the bitmap's table of rows.
        {"after-top.bmp", bmp_coded(4, 2, 1, {4, 9, 0, 0, 4, 9, 0, 0, 0, 3, 1, 2, 3, 0}), "run-length coded pixels after the end of the top row", 0},
        {"ends-at-top.bmp", bmp_coded(4, 2, 1, {4, 9, 0, 0, 4, 9, 0, 0}), nullptr, 9},
        {"offset-0.bmp", [&rle8] { bytes_t b = bmp_coded(4, 2, 1, rle8); put32(&b, 10, 0); return b; }(), "pixels from byte 0, inside its 54 bytes of headers", 0},
        {"top-down-coded.bmp", bmp_coded(4, -4, 1, {0, 1}), "rows stored from the top (a height of -4)", 0},
        {"big-map.tga", tga_mapped(1, 2, 2, 257, bytes_t(4, 0)), "a colour map of 257 entries (at most 256 read)", 0},
        {"huge-map.tga", tga_mapped(1, 2, 2, 65535, bytes_t(4, 0)), "a colour map of 65535 entries", 0},
        {"packet-past-row.tga", tga_mapped(9, 2, 2, 16, {0x83, 7}), "a packet of 4 pixels from column 0 passes the end of row 0", 0},
        {"raw-past-row.tga", tga_mapped(9, 2, 2, 16, {0x80, 7, 0x02, 1, 2, 3}), "a packet of 3 pixels from column 1", 0},
        {"cut-short.tga", tga_mapped(9, 2, 2, 16, {0x81, 7}), "the file ends inside the run-length coded pixels (row 1 of 2)", 0},
        {"raw-cut.tga", tga_mapped(9, 2, 2, 16, {0x01, 7}), "the file ends inside the run-length coded pixels (row 0 of 2)", 0},
        // Colour map entries of 15 bits, of which Allegro reads no bytes:
        // it decoded the map (here a first byte of 255, a run of 128
        // pixels) as the runs of a row of 2, while the check walked the
        // sound runs after it.
        {"map-of-15-bits.tga", [] { bytes_t b = tga_mapped(9, 2, 2, 16, {0x81, 7, 0x81, 7}); b[7] = 15; b[18] = 0xFF; return b; }(), "colour map entries of 15 bits (16, 24 or 32 read)", 0},
        {"odd-bits.tga", [] { bytes_t b = tga_runs(3, 2); b[16] = 7; return b; }(), "run-length coded pixels of 7 bits", 0},
        {"big-map.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2), 3000), "a colour map of 3000 bytes", 0},
        {"broken-map.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2), 5), "a colour map of 5 bytes", 0},
        {"run-past-row.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, {0x81, 7}), "a run of 128 bytes from byte 0 passes the end of row 0", 0},
        {"code-128.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, bytes_t(8, 0x80)), "a run code of 128 in row 0", 0},
        {"cut-short.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, plane_row), "the file ends inside the pixels (row 1)", 0},
        {"plain-cut.lbm", lbm_body("ILBM", 16, 2, 8, 0, 0, bytes_t(20, 0)), "the file ends inside the pixels (row 1)", 0},
        {"narrow.lbm", lbm_body("ILBM", 17, 2, 1, 0, 0, bytes_t(16, 0)), "ILBM rows 17 pixels wide (a multiple of 16 is read)", 0},
        {"odd.pbm.lbm", lbm_body("PBM ", 3, 2, 8, 0, 0, bytes_t(8, 0)), "PBM rows 3 pixels wide (an even width is read)", 0},
        {"planes.lbm", lbm_body("ILBM", 16, 2, 9, 0, 0, bytes_t(36, 0)), "9 bit planes (1 to 8 read)", 0},
        {"masked.lbm", lbm_body("ILBM", 16, 2, 1, 1, 0, bytes_t(8, 0)), "a mask plane", 0},
        {"packed.lbm", lbm_body("ILBM", 16, 2, 1, 0, 2, bytes_t(8, 0)), "compression 2", 0},
        // A chunk whose size runs past the file's end before any BODY:
        // Allegro's loader walked 3.7 GB of it a byte at a time (9 s).
        {"no-body.lbm", no_body, "the file ends before the BODY chunk", 0},
        // No colour map before the BODY: Allegro's loader reads on from the
        // end of the rows for one, here into 16 bytes of 255 taken as a
        // chunk of 4 GB (9 s); a map after rows that fill their BODY loads.
        {"map-after.lbm", map_after, nullptr, 1},
        {"no-map.lbm", no_map, "no colour map (CMAP chunk) within the file", 0},
        {"two-headers.lbm", two_headers, "a run of 128 bytes from byte 0 passes the end of row 0", 0},
        {"odd-map.lbm", odd_map({}), nullptr, 1},
        {"odd-map-decoy.lbm", odd_map(decoy), "a run of 128 bytes from byte 0 passes the end of row 0", 0},
        {"two-bodies.lbm", two_bodies, "a second BODY chunk", 0},
        {"body-first.lbm", lbm_body("ILBM", 16, 2, 1, 0, 1, repeat(plane_row, 2), 768, true), "the BODY comes before the BMHD", 0},
    };
    for (const coded_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_file(c.name, c.bytes);
        char why[160] = "";
        bool fits = check_image_file(path.c_str(), IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, nullptr, nullptr, why, sizeof why);
        if (c.why != nullptr) {
            EXPECT_FALSE(fits);
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(fits) << why;
        PALETTE pal;
        set_color_conversion(COLORCONV_NONE);
        BITMAP *b = load_bitmap(path.c_str(), pal);
        set_color_conversion(COLORCONV_TOTAL);
        ASSERT_NE(b, nullptr);
        if (c.pixel >= 0) {
            EXPECT_EQ(getpixel(b, 0, 0), c.pixel);
        }
        destroy_bitmap(b);
    }
}

// A caller may allow less than IMAGE_MAX_SIDE (the demo's pointer, 256),
// and the refusal names its own limit; more is held to IMAGE_MAX_SIDE.
TEST(ImageFile, CallersMayAllowSmallerSides)
{
    std::string wide = write_file("pointer.pcx", pcx(300, 10, 1, 6000));
    int w = 0, h = 0;
    char why[160] = "";
    EXPECT_FALSE(check_image_file(wide.c_str(), IMAGE_PCX, 256, &w, &h, why, sizeof why));
    EXPECT_NE(std::string(why).find("300 by 10 pixels (1 to 256 each way allowed)"), std::string::npos)
        << why;
    EXPECT_TRUE(check_image_file(wide.c_str(), IMAGE_PCX, 300, &w, &h, why, sizeof why)) << why;
    EXPECT_EQ(w, 300);
    std::string huge = write_file("past.pcx", pcx(IMAGE_MAX_SIDE + 1, 1, 1, 20000));
    EXPECT_FALSE(check_image_file(huge.c_str(), IMAGE_PCX, 1 << 20, &w, &h, why, sizeof why));
    EXPECT_NE(std::string(why).find("(1 to 16384 each way allowed)"), std::string::npos) << why;
}

// Files Allegro itself writes are read as it reads them, up to the largest
// side allowed.
TEST(ImageFile, FilesAllegroWritesAreAccepted)
{
    start_allegro_headless();
    PALETTE pal;
    for (int i = 0; i < 256; i++)
        pal[i] = RGB{static_cast<unsigned char>(i & 63), 0, 0, 0};
    struct written {
        const char *name;
        int w, h;
    };
    const written files[] = {{"w.pcx", 33, 17}, {"w.bmp", 33, 17}, {"w.tga", 33, 17},
                             {"long.pcx", IMAGE_MAX_SIDE, 1}, {"long.bmp", 1, IMAGE_MAX_SIDE}};
    for (const written &f : files) {
        SCOPED_TRACE(f.name);
        BITMAP *b = create_bitmap_ex(8, f.w, f.h);
        clear_to_color(b, 7);
        std::string path = (scratch_dir() / f.name).string();
        ASSERT_EQ(save_bitmap(path.c_str(), b, pal), 0);
        destroy_bitmap(b);
        int w = 0, h = 0;
        char why[160] = "";
        EXPECT_TRUE(check_image_file(path.c_str(), IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, &w, &h, why, sizeof why))
            << why;
        EXPECT_EQ(w, f.w);
        EXPECT_EQ(h, f.h);
    }
}

TEST(ImageFile, PathsThatHoldNoImageAreNamedWithoutBlocking)
{
    std::string fifo = (scratch_dir() / "pipe.pcx").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string folder = (scratch_dir() / "folder.bmp").string();
    std::filesystem::create_directory(folder);
    struct path_case {
        std::string path;
        const char *why;
    };
    const path_case cases[] = {{fifo, "not a regular file"},
                               {folder, "not a regular file"},
                               {(scratch_dir() / "missing.tga").string(), "No such file"}};
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.path);
        int w, h;
        char why[160] = "";
        alarm(30);  // a blocking open would end the program here
        EXPECT_FALSE(check_image_file(c.path.c_str(), IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, &w, &h, why, sizeof why));
        alarm(0);
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
    int w, h;
    char why[160] = "";
    EXPECT_FALSE(check_image_file(nullptr, IMAGE_PCX, IMAGE_MAX_SIDE, &w, &h, why, sizeof why));
}

// load_texture used to give such headers to Allegro, which wrote past the
// bitmap it made and ended the program.
TEST(ImageFile, TextureLoaderRefusesHeadersThatOverreach)
{
    start_allegro_headless();
    const std::string paths[] = {write_file("t-overflow.pcx", pcx(65536, 65536)),
                                 write_file("t-colour.pcx", pcx(43691, 32768, 3)),
                                 write_file("t-sparse.pcx", pcx(8000, 8000))};
    for (const std::string &path : paths) {
        PALETTE pal;
        testing::internal::CaptureStderr();
        BITMAP *t = load_texture(path.c_str(), pal);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t, nullptr) << path;
        EXPECT_NE(err.find(path + ": cannot load as a PCX image: "), std::string::npos) << err;
    }
}

} // namespace
