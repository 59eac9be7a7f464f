// Image files checked before Allegro's loaders read them. Those loaders
// trust the header: a few hundred bytes announcing 65536 by 65536 pixels
// make them create a bitmap whose size overflows an int, and then write far
// past it. Private to the engine, the demo and the tools.
#ifndef ZELK_IMAGE_FILE_H
#define ZELK_IMAGE_FILE_H

// The largest side, in pixels, an image may announce: a 32-bit bitmap of
// this size each way is 1 GiB, well inside the loaders' arithmetic.
constexpr int IMAGE_MAX_SIDE = 16384;

// How the file is to be read.
constexpr int IMAGE_BY_EXTENSION = 0;  // as load_bitmap reads it: BMP, PCX, TGA or LBM by the name
constexpr int IMAGE_PCX = 1;           // as load_pcx reads it, whatever the name

// True when the image file at path may be given to the loader kind names: a
// regular file (tested before it is opened, and opened without blocking, so
// a FIFO never holds the caller up) whose header announces 1 to max_side
// pixels each way (max_side at most IMAGE_MAX_SIDE; a caller may allow
// less), and no more pixels than its bytes can
// describe (at most 1024 a byte beyond the first 65,536, which every
// compression the four formats use stays within; plain BMP and TGA pixels
// held whole, to the last row's padding), and whose data Allegro's
// loader reads inside its bitmap and palette: run-length coded BMP, TGA and
// LBM data is walked, each run inside its row and all of it in the file; a
// colour map holds at most 256 entries; an LBM's rows are stored at the
// width of the bitmap, in a BODY the file holds; a BMP's rows are stored
// from the bottom. Then *width and *height
// hold the announced sides (either may be null). Otherwise false, with the cause in why (a
// sentence without the path, why_size bytes at most).
bool check_image_file(const char *path, int kind, int max_side, int *width, int *height,
                      char *why, int why_size);

#endif
