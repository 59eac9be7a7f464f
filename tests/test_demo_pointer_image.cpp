// The pointer image loader: the shipped image and a small hand-made one load;
// a missing path, a directory, a FIFO, an empty or cut file, a file that is
// no PCX image, a header announcing a huge or empty image, and an image left
// at more than 8 bits per pixel are refused with a warning naming the cause.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "demo.h"
#include "scratch_files.h"
#include "test_support.h"

namespace {

// The bytes of an 8-bit (or depth-bit) w by h PCX image written by Allegro.
bytes_t pcx_bytes(int depth, int w, int h)
{
    start_allegro_headless();
    BITMAP *b = create_bitmap_ex(depth, w, h);
    clear_to_color(b, 0);
    putpixel(b, 0, 0, 1);
    PALETTE pal;
    for (int i = 0; i < PAL_SIZE; i++)
        pal[i] = RGB{static_cast<unsigned char>(i / 4), 0, 0, 0};
    std::string path = (scratch_dir() / "source.pcx").string();
    EXPECT_EQ(save_pcx(path.c_str(), b, pal), 0);
    destroy_bitmap(b);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    bytes_t bytes;
    int c;
    while (f && (c = std::fgetc(f)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    if (f)
        std::fclose(f);
    return bytes;
}

// The image with its header's window set to (0, 0) - (xmax, ymax).
bytes_t with_window(bytes_t bytes, int xmax, int ymax)
{
    bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0;
    bytes[8] = static_cast<unsigned char>(xmax);
    bytes[9] = static_cast<unsigned char>(xmax >> 8);
    bytes[10] = static_cast<unsigned char>(ymax);
    bytes[11] = static_cast<unsigned char>(ymax >> 8);
    return bytes;
}

TEST(PointerImage, ShippedAndSmallImagesLoad)
{
    start_allegro_headless();
    const std::string small = write_file("small.pcx", pcx_bytes(8, 3, 2));
    const std::string largest =
        write_file("largest.pcx", pcx_bytes(8, POINTER_MAX_SIDE, POINTER_MAX_SIDE));
    const struct {
        std::string path;
        int w, h;
    } cases[] = {{small, 3, 2}, {largest, POINTER_MAX_SIDE, POINTER_MAX_SIDE}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        BITMAP *b = load_pointer_image(c.path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(b, nullptr) << c.path << ": " << err;
        EXPECT_EQ(b->w, c.w);
        EXPECT_EQ(b->h, c.h);
        EXPECT_EQ(bitmap_color_depth(b), 8);
        EXPECT_EQ(b->line[0][0], 1);
        EXPECT_EQ(err, "");
        destroy_bitmap(b);
    }
    BITMAP *shipped = load_pointer_image("bitmaps/mouse.pcx");
    ASSERT_NE(shipped, nullptr);
    destroy_bitmap(shipped);
}

struct refused_image {
    const char *name;
    std::string path;
    const char *cause;  // what the warning must say
};

TEST(PointerImage, BadFilesAreRefusedWithTheCause)
{
    start_allegro_headless();
    const bytes_t good = pcx_bytes(8, 3, 2);
    const std::string dir = (scratch_dir() / "a-directory.pcx").string();
    std::filesystem::create_directories(dir);
    const std::string fifo = (scratch_dir() / "fifo.pcx").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bytes_t not_pcx = good;
    not_pcx[0] = 'G';
    const refused_image cases[] = {
        {"missing", (scratch_dir() / "missing.pcx").string(), "No such file"},
        {"directory", dir, "not a regular file"},
        {"FIFO", fifo, "not a regular file"},
        {"empty", write_file("empty.pcx", {}), "ends inside the PCX header (0 of 128"},
        {"cut header", write_file("cut.pcx", bytes_t(good.begin(), good.begin() + 60)),
         "ends inside the PCX header (60 of 128"},
        {"not a PCX image", write_file("gif.pcx", not_pcx), "not a PCX image"},
        // The hostile 917-byte kind: a small file announcing 20,000 by 20,000.
        {"huge", write_file("huge.pcx", with_window(good, 19999, 19999)),
         "20000 by 20000 pixels"},
        {"one too wide", write_file("wide.pcx", with_window(good, POINTER_MAX_SIDE, 0)),
         "257 by 1 pixels"},
        {"one too tall", write_file("tall.pcx", with_window(good, 0, POINTER_MAX_SIDE)),
         "1 by 257 pixels"},
        {"window upside down", write_file("upside.pcx", with_window(good, 0xFFFF, 4)),
         "65536 by 5 pixels"},
    };
    for (const refused_image &c : cases) {
        testing::internal::CaptureStderr();
        alarm(30);  // a blocking open would end the program here
        BITMAP *b = load_pointer_image(c.path.c_str());
        alarm(0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(b, nullptr) << c.name;
        if (b)
            destroy_bitmap(b);
        EXPECT_NE(err.find("cannot load the pointer image " + c.path), std::string::npos)
            << c.name << ": " << err;
        EXPECT_NE(err.find(c.cause), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("the pointer is not drawn"), std::string::npos) << c.name;
    }
    std::filesystem::remove(fifo);
}

// Allegro turns a 24-bit image into the 8-bit one the demo draws; should it
// be told not to convert, the image that results is refused, not drawn.
TEST(PointerImage, ImageOfMoreThanEightBitsIsRefused)
{
    start_allegro_headless();
    const std::string deep = write_file("deep.pcx", pcx_bytes(24, 2, 2));
    BITMAP *converted = load_pointer_image(deep.c_str());
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(bitmap_color_depth(converted), 8);
    destroy_bitmap(converted);

    set_color_conversion(COLORCONV_NONE);
    testing::internal::CaptureStderr();
    BITMAP *b = load_pointer_image(deep.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    set_color_conversion(COLORCONV_TOTAL);
    EXPECT_EQ(b, nullptr);
    if (b)
        destroy_bitmap(b);
    EXPECT_NE(err.find("24 bits per pixel, not 8"), std::string::npos) << err;
}

} // namespace
