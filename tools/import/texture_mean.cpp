// The mean colour of a texture picture the model importer reads itself:
// PNG through libpng, JPEG through libjpeg, SGI by hand. Reads the file or
// the bytes given; writes the caller's colour.
#include "texture_mean.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

// The most pixels a PNG texture may have for its mean to be taken (a
// texture of 8192 by 8192): its pixels are read whole, four bytes each.
// A larger one is skipped, and so is one whose pixels the memory the reader
// may take cannot hold. The pixel buffer is left unwritten until libpng
// fills it, so that the memory a file takes follows the rows it holds: a
// header claiming the most pixels in front of a few bytes of data (or none)
// costs the rows decoded before the data runs out, not the whole buffer.
constexpr unsigned long long PNG_MAX_PIXELS = 8192ull * 8192ull;

// Mean colour of a PNG image, read by libpng from the open file f or, when
// f is null, from the size bytes at data (a texture the model file holds),
// each pixel weighted by its alpha: the clear parts of a texture sheet are
// no part of the colour the model shows. False for anything libpng does
// not read as a PNG image, and for an image too large (see PNG_MAX_PIXELS)
// or wholly clear.
static bool png_mean(std::FILE *f, const void *data, std::size_t size, mesh_colour *out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!(f ? png_image_begin_read_from_stdio(&image, f) : png_image_begin_read_from_memory(&image, data, size)))
        return false;
    const unsigned long long count = static_cast<unsigned long long>(image.width) * image.height;
    if (count == 0 || count > PNG_MAX_PIXELS) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    const std::size_t bytes = PNG_IMAGE_SIZE(image);
    std::unique_ptr<png_byte[]> pixels(new (std::nothrow) png_byte[bytes]);
    if (!pixels) {
        png_image_free(&image);
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr))
        return false;  // libpng has freed what it held
    double r = 0, g = 0, b = 0, weight = 0;
    for (std::size_t i = 0; i + 3 < bytes; i += 4) {
        double a = pixels[i + 3];
        r += pixels[i] * a;
        g += pixels[i + 1] * a;
        b += pixels[i + 2] * a;
        weight += a;
    }
    if (weight == 0)
        return false;
    *out = mesh_colour{r / (255.0 * weight), g / (255.0 * weight), b / (255.0 * weight)};
    return true;
}

// The most pixels a JPEG texture may have for its mean to be taken: as for
// PNG, a texture of 8192 by 8192. A larger one is skipped once its header
// is read, before any of its pixels are.
constexpr unsigned long long JPEG_MAX_PIXELS = 8192ull * 8192ull;

// A JPEG image coded in several scans (a progressive one among them) is
// read whole into libjpeg's table of coefficients, 128 bytes for each
// block of 8 by 8 samples, before its first row comes out. A file in the
// Huffman codes encoders write gives every block of its first scans at
// least one bit, so a sound one holds at least one byte for each 1024
// bytes of that table (one in the rare arithmetic codes may hold less, and
// is skipped when it passes the limit); libjpeg may take
// JPEG_MEMORY_BASE plus JPEG_MEMORY_PER_BYTE times the file's size for it,
// and an image whose header claims more blocks than that is skipped before
// any of its data is read (a 700-byte file claiming 8192 by 8192 pixels
// took 200 MB). An image coded in one scan is read a row at a time and
// never comes near this.
constexpr unsigned long long JPEG_MEMORY_BASE = 16ull << 20;  // bytes
constexpr unsigned long long JPEG_MEMORY_PER_BYTE = 1024;

// The most scans a JPEG image may have. Each scan passes over the whole
// table of coefficients, so a few bytes repeated make a file that keeps
// libjpeg busy for minutes (2,000 repeated scans of 8192 by 8192 pixels in
// 28 KB took 25 s); the encoders' usual progressions use about ten. A file
// that marks more is left before libjpeg reads it.
constexpr int JPEG_MAX_SCANS = 500;

// libjpeg ends a read that fails by calling the error manager's exit, which
// must not return: this one jumps back to jpeg_mean, and the messages libjpeg
// would print (a warning on damaged data) are kept quiet.
struct jpeg_failure {
    jpeg_error_mgr mgr;  // first, so that libjpeg's pointer to it is one to this
    std::jmp_buf back;   // set by jpeg_mean before it calls libjpeg
};

static void jpeg_give_up(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<jpeg_failure *>(cinfo->err)->back, 1);
}

static void jpeg_say_nothing(j_common_ptr) {}

// The start-of-scan markers (0xFF 0xDA) among a JPEG file's bytes, counted
// up to limit + 1: from the open file f (read through from its start and
// put back there) or, when f is null, from the size bytes at data. The
// coded data stuffs a 0 after every 0xFF it holds, so the pair marks a
// scan there; one inside a header segment's payload counts as well, which
// can only leave a file out, never let one through.
static int jpeg_scans_marked(std::FILE *f, const unsigned char *data, std::size_t size, int limit)
{
    int scans = 0;
    bool after_ff = false;
    unsigned char chunk[1 << 16];
    if (f)
        size = 0;
    for (;;) {
        const unsigned char *bytes = data;
        std::size_t count = size;
        if (f) {
            bytes = chunk;
            count = std::fread(chunk, 1, sizeof chunk, f);
        }
        for (std::size_t i = 0; i < count && scans <= limit; i++) {
            if (after_ff && bytes[i] == 0xDA)
                scans++;
            after_ff = bytes[i] == 0xFF;
        }
        if (!f || count == 0 || scans > limit)
            break;
    }
    if (f && std::fseek(f, 0, SEEK_SET) != 0)
        return limit + 1;
    return scans;
}

// The mean of the rows of a JPEG image whose header jpeg_mean has read.
// False for an image too large (see JPEG_MAX_PIXELS), and for one libjpeg
// warned about: damaged data, which libjpeg fills out with grey. The rows
// are not read on once a warning has come: a progressive image is read
// whole by jpeg_start_decompress, so that a few kilobytes cut from one of
// 8192 by 8192 pixels would otherwise cost a full pass of grey rows. Holds no
// object with a destructor, since a failing libjpeg call leaves it by a
// jump; the row buffer belongs to libjpeg and goes with the decompressor.
static bool jpeg_rows_mean(jpeg_decompress_struct *cinfo, mesh_colour *out)
{
    const unsigned long long count = static_cast<unsigned long long>(cinfo->image_width) * cinfo->image_height;
    if (count == 0 || count > JPEG_MAX_PIXELS)
        return false;
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    if (cinfo->err->num_warnings > 0)
        return false;
    const JDIMENSION width = cinfo->output_width;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 width * 3, 1);
    double r = 0, g = 0, b = 0;
    while (cinfo->output_scanline < cinfo->output_height) {
        jpeg_read_scanlines(cinfo, row, 1);
        if (cinfo->err->num_warnings > 0)
            return false;
        for (JDIMENSION x = 0; x < width; x++) {
            r += row[0][3 * x];
            g += row[0][3 * x + 1];
            b += row[0][3 * x + 2];
        }
    }
    jpeg_finish_decompress(cinfo);
    if (cinfo->err->num_warnings > 0)
        return false;
    const double n = 255.0 * width * cinfo->output_height;
    *out = mesh_colour{r / n, g / n, b / n};
    return true;
}

// The memory libjpeg may take for the coefficients of the JPEG image in the
// open file f or, when f is null, in size bytes (see JPEG_MEMORY_BASE).
static long jpeg_memory_allowed(std::FILE *f, std::size_t size)
{
    struct stat st;
    unsigned long long bytes = size;
    if (f)
        bytes = fstat(fileno(f), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
    return static_cast<long>(JPEG_MEMORY_BASE + JPEG_MEMORY_PER_BYTE * std::min(bytes, 1ull << 40));
}

// Mean colour of a JPEG image, read by libjpeg from the open file f or, when
// f is null, from the size bytes at data (a texture the model file holds).
// False for anything libjpeg does not read whole as a JPEG image (a colour
// space it cannot turn to RGB among them), for one too large, and for one
// of more scans or coefficients than its bytes can hold (see
// JPEG_MEMORY_BASE and JPEG_MAX_SCANS). Any failure inside libjpeg lands
// back at the setjmp below; nothing here needs a destructor run.
static bool jpeg_mean(std::FILE *f, const void *data, std::size_t size, mesh_colour *out)
{
    if (jpeg_scans_marked(f, static_cast<const unsigned char *>(data), size, JPEG_MAX_SCANS) >
        JPEG_MAX_SCANS)
        return false;
    const long memory = jpeg_memory_allowed(f, size);
    jpeg_decompress_struct cinfo{};
    jpeg_failure failure{};
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = jpeg_give_up;
    failure.mgr.output_message = jpeg_say_nothing;
    if (setjmp(failure.back)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = memory;
    if (f)
        jpeg_stdio_src(&cinfo, f);
    else
        jpeg_mem_src(&cinfo, static_cast<const unsigned char *>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const bool read = jpeg_rows_mean(&cinfo, out);
    jpeg_destroy_decompress(&cinfo);
    return read;
}

// The most pixels an SGI texture may have for its mean to be taken: as for
// PNG and JPEG, a texture of 8192 by 8192.
constexpr unsigned long long SGI_MAX_PIXELS = 8192ull * 8192ull;

// A big-endian 16- or 32-bit word of an SGI image at p.
static unsigned sgi_word(const unsigned char *p, int bytes)
{
    unsigned v = 0;
    for (int k = 0; k < bytes; k++)
        v = v << 8 | p[k];
    return v;
}

// One row of one channel of an SGI image into row (width values of the
// image's bytes per channel, kept as their high byte): stored as it is, or
// run-length coded from offset to offset + length. False when the row's
// data lies outside the file or its runs overfill or underfill the row.
static bool sgi_row(const std::vector<unsigned char> &file, bool coded, int bpc, std::size_t offset,
                    std::size_t length, unsigned width, std::vector<unsigned char> *row)
{
    const std::size_t size = file.size();
    if (offset > size || length > size - offset)
        return false;
    const unsigned char *p = file.data() + offset, *end = p + length;
    if (!coded) {
        for (unsigned x = 0; x < width; x++)
            (*row)[x] = p[static_cast<std::size_t>(x) * bpc];
        return true;
    }
    // Each run opens with a count in its low seven bits: with the top bit
    // set that many values follow, else one value stands for that many; a
    // count of 0 ends the row.
    unsigned x = 0;
    while (end - p >= bpc) {
        unsigned head = sgi_word(p, bpc), count = head & 0x7f;
        p += bpc;
        if (count == 0)
            break;
        if (count > width - x)
            return false;
        if (head & 0x80) {
            if (static_cast<std::size_t>(end - p) < static_cast<std::size_t>(count) * bpc)
                return false;
            for (unsigned k = 0; k < count; k++, p += bpc)
                (*row)[x++] = *p;
        } else {
            if (end - p < bpc)
                return false;
            std::fill_n(row->begin() + x, count, *p);
            x += count;
            p += bpc;
        }
    }
    return x == width;
}

// Mean colour of an SGI image (.rgb, .rgba, .bw, .sgi: the textures of many
// AC3D models) read whole from the open file f: one to four channels of 8
// or 16 bits, stored plain or run-length coded, a grey image's one channel
// counting as all three and a second or fourth channel as alpha that weighs
// each pixel, as for PNG. False for anything else, for an image too large
// (see SGI_MAX_PIXELS) or wholly clear, and for one whose rows lie outside
// the file or overfill their width.
static bool sgi_mean(std::FILE *f, mesh_colour *out)
{
    unsigned char head[512];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || sgi_word(head, 2) != 474)
        return false;
    const bool coded = head[2] == 1;
    const int bpc = head[3];
    const unsigned dimension = sgi_word(head + 4, 2);
    const unsigned width = sgi_word(head + 6, 2);
    const unsigned height = dimension == 1 ? 1 : sgi_word(head + 8, 2);
    const unsigned channels = dimension == 3 ? sgi_word(head + 10, 2) : 1;
    const unsigned colour_map = sgi_word(head + 104, 4);
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    if (head[2] > 1 || (bpc != 1 && bpc != 2) || dimension < 1 || dimension > 3 || channels < 1 ||
        channels > 4 || colour_map != 0 || pixels == 0 || pixels > SGI_MAX_PIXELS)
        return false;
    // Rows run bottom to top, each channel's rows after the last's; a coded
    // image lists where each row starts, then how long it is. No row lies
    // past the bytes its values take twice over (runs of one value) and the
    // lists: the file is read no further.
    const std::size_t rows = static_cast<std::size_t>(height) * channels;
    const std::size_t most = sizeof head + 8 * rows + 2 * bpc * (pixels * channels + rows);
    std::vector<unsigned char> file(head, head + sizeof head);
    unsigned char block[65536];
    for (std::size_t n; file.size() < most && (n = std::fread(block, 1, sizeof block, f)) > 0;)
        file.insert(file.end(), block, block + std::min(n, most - file.size()));
    if (coded && file.size() < sizeof head + 8 * rows)
        return false;
    std::vector<unsigned char> row[4];
    for (unsigned c = 0; c < channels; c++)
        row[c].resize(width);
    double r = 0, g = 0, b = 0, weight = 0;
    for (unsigned y = 0; y < height; y++) {
        for (unsigned c = 0; c < channels; c++) {
            const std::size_t at = static_cast<std::size_t>(c) * height + y;
            const std::size_t offset = coded ? sgi_word(&file[sizeof head + 4 * at], 4)
                                             : sizeof head + at * width * bpc;
            const std::size_t length = coded ? sgi_word(&file[sizeof head + 4 * (rows + at)], 4)
                                             : static_cast<std::size_t>(width) * bpc;
            if (!sgi_row(file, coded, bpc, offset, length, width, &row[c]))
                return false;
        }
        for (unsigned x = 0; x < width; x++) {
            const double a = channels == 2 || channels == 4 ? row[channels - 1][x] : 255;
            const unsigned green = channels >= 3 ? 1 : 0, blue = channels >= 3 ? 2 : 0;
            r += row[0][x] * a;
            g += row[green][x] * a;
            b += row[blue][x] * a;
            weight += a;
        }
    }
    if (weight == 0)
        return false;
    *out = mesh_colour{r / (255.0 * weight), g / (255.0 * weight), b / (255.0 * weight)};
    return true;
}

// Tried as PNG, then as JPEG.
bool held_image_mean(const void *data, std::size_t size, mesh_colour *out)
{
    return png_mean(nullptr, data, size, out) || jpeg_mean(nullptr, data, size, out);
}

// Tried as PNG, then as JPEG, then as SGI, from the file's start each time.
bool image_file_mean(const char *path, mesh_colour *out)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        close(fd);
        return false;
    }
    bool read = png_mean(f, nullptr, 0, out);
    if (!read && std::fseek(f, 0, SEEK_SET) == 0)
        read = jpeg_mean(f, nullptr, 0, out);
    if (!read && std::fseek(f, 0, SEEK_SET) == 0)
        read = sgi_mean(f, out);
    std::fclose(f);
    return read;
}
