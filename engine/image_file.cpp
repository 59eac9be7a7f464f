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
#include <cstdlib>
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
};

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

// The sides of a BMP file: 16-bit in the old 12-byte header, 32-bit in the
// later ones, where a negative height stores the rows from the top.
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
    *h = std::llabs(static_cast<long long>(static_cast<int32_t>(le32(b + 22))));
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
        // Chunks are padded to an even length.
        at += 8 + static_cast<long long>(size) + (size & 1);
    }
    std::snprintf(why, why_size, "no BMHD chunk in the LBM image's first %d bytes", HEAD_BYTES);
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

// Reads the file's first bytes into head. The path is tested before it is
// opened, and opened without blocking; the open file is tested again in
// case the path changed in between.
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
    close(fd);
    head->file_size = static_cast<long long>(st.st_size);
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
    if (width)
        *width = static_cast<int>(w);
    if (height)
        *height = static_cast<int>(h);
    return true;
}
