// The mean colour of a texture picture in a format Allegro does not read:
// PNG, JPEG or SGI. Private to tools/import/ and its tests.
#ifndef ZELK_TEXTURE_MEAN_H
#define ZELK_TEXTURE_MEAN_H

#include <cstddef>

#include "import_mesh.h"

// The mean of a texture the model file holds as a PNG or JPEG file's size
// bytes at data. False for anything else, and for a picture the readers
// skip (too large, wholly clear, damaged; see texture_mean.cpp).
bool held_image_mean(const void *data, std::size_t size, mesh_colour *out);

// The mean of the PNG, JPEG or SGI file at path: only a regular file is
// read, opened without blocking, so that a FIFO named as a texture never
// holds the import up. False as for held_image_mean, and for a file that
// cannot be opened.
bool image_file_mean(const char *path, mesh_colour *out);

#endif
