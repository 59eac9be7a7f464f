// The screenshot ENTER saves: the frame bitmap and a palette coded as an
// 8-bit run-length PCX image in memory, byte for byte as Allegro's save_pcx
// codes it, then written with every write checked. Reads the bitmap and the
// palette; writes the file (through a fresh file renamed over it).
#include "demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

static void put_byte(std::vector<unsigned char> *out, int v)
{
    out->push_back(static_cast<unsigned char>(v));
}

// Little-endian, as the format stores its words.
static void put_word(std::vector<unsigned char> *out, int v)
{
    put_byte(out, v & 0xff);
    put_byte(out, (v >> 8) & 0xff);
}

// One palette entry in 8-bit components, scaled as Allegro scales them.
static void put_colour(std::vector<unsigned char> *out, const RGB &c)
{
    put_byte(out, _rgb_scale_6[c.r & 63]);
    put_byte(out, _rgb_scale_6[c.g & 63]);
    put_byte(out, _rgb_scale_6[c.b & 63]);
}

// One run: a count byte (0xC0 | count) when the run is longer than one
// pixel or its value could be mistaken for a count, then the value.
static void put_run(std::vector<unsigned char> *out, int count, int value)
{
    if (count > 1 || (value & 0xC0) == 0xC0)
        put_byte(out, 0xC0 | count);
    put_byte(out, value);
}

// The 128-byte header, every row in runs of at most 63 pixels, then 12 and
// the 256 palette entries.
static void code_pcx(BITMAP *bmp, const RGB *pal, std::vector<unsigned char> *out)
{
    // At most two bytes a pixel: a pixel alone whose value looks like a count.
    out->clear();
    out->reserve(128 + 2 * static_cast<std::size_t>(bmp->w) * bmp->h + 1 + 3 * PAL_SIZE);
    put_byte(out, 10);  // maker
    put_byte(out, 5);   // version
    put_byte(out, 1);   // run-length coded
    put_byte(out, 8);   // bits per pixel
    put_word(out, 0);   // xmin, ymin
    put_word(out, 0);
    put_word(out, bmp->w - 1);
    put_word(out, bmp->h - 1);
    put_word(out, 320);  // resolution
    put_word(out, 200);
    for (int c = 0; c < 16; c++)
        put_colour(out, pal[c]);
    put_byte(out, 0);  // reserved
    put_byte(out, 1);  // one plane
    put_word(out, bmp->w);  // bytes per row
    put_word(out, 1);       // a colour palette
    put_word(out, bmp->w);  // screen size
    put_word(out, bmp->h);
    out->resize(128, 0);

    for (int y = 0; y < bmp->h; y++) {
        const unsigned char *row = bmp->line[y];
        int value = row[0];
        int count = 1;
        for (int x = 1; x < bmp->w; x++) {
            if (row[x] != value || count >= 0x3f) {
                put_run(out, count, value);
                value = row[x];
                count = 1;
            } else {
                count++;
            }
        }
        put_run(out, count, value);
    }
    put_byte(out, 12);
    for (int c = 0; c < PAL_SIZE; c++)
        put_colour(out, pal[c]);
}

// Writes all of data to fd; false with errno set when a write fails.
static bool write_all(int fd, const std::vector<unsigned char> &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

static void set_why(char *why, int why_size, const char *text)
{
    std::snprintf(why, static_cast<std::size_t>(why_size), "%s", text);
}

int save_screenshot(const char *path, BITMAP *bmp, const RGB *pal, char *why, int why_size)
{
    if (!bmp || !is_memory_bitmap(bmp) || bitmap_color_depth(bmp) != 8 || bmp->w < 1 || bmp->h < 1) {
        set_why(why, why_size, "there is no 8-bit frame to save");
        return 0;
    }
    // Something other than a file in the file's place is never opened: a
    // FIFO would hold the frame loop until a program read it.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            set_why(why, why_size, std::strerror(EISDIR));
        else if (S_ISFIFO(st.st_mode))
            set_why(why, why_size, "it is a FIFO, not a regular file");
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            set_why(why, why_size, "it is a device, not a regular file");
        else
            set_why(why, why_size, "it is not a regular file");
        return 0;
    }
    // A file the user may not write stays as it is, as if written in place.
    if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
        set_why(why, why_size, std::strerror(errno));
        return 0;
    }

    std::vector<unsigned char> data;
    code_pcx(bmp, pal, &data);

    // A link is written through, so that it stays a link. Anything else is
    // written beside it and renamed over it once whole: a failed write
    // leaves the last screenshot as it was.
    struct stat lst;
    bool link = lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode);
    char temp[4096];
    std::snprintf(temp, sizeof temp, "%s.%ld.part", path, static_cast<long>(getpid()));
    const char *target = link ? path : temp;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | (link ? 0 : O_NOFOLLOW);
    int fd = open(target, flags, 0666);
    if (fd < 0) {
        set_why(why, why_size, std::strerror(errno));
        return 0;
    }
    bool ok = write_all(fd, data);
    int cause = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && !link && rename(temp, path) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        if (!link)
            unlink(temp);
        set_why(why, why_size, std::strerror(cause));
        return 0;
    }
    return 1;
}
