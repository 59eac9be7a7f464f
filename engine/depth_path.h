// The depth-buffered path's private steps: its working storage, and its
// triangle raster as the model stage sees it (projected corners in sub-pixel
// units with their nearness, and the frame a triangle is drawn into). Shared
// by depth_buffer.cpp, depth_model.cpp and depth_raster.cpp.
#ifndef ZELK_DEPTH_PATH_H
#define ZELK_DEPTH_PATH_H

#include "zelk.h"

#include <cstdint>

// Sub-pixel units per pixel: a projected 16.16 screen position keeps its top
// 8 fractional bits (shifted right by 8, which floors).
constexpr int SUBPIXEL_BITS = 8;
constexpr int64_t SUBPIXEL = int64_t(1) << SUBPIXEL_BITS;

// Half a pixel in sub-pixel units: pixel (px, py) has its centre at
// (px * SUBPIXEL + HALF, py * SUBPIXEL + HALF).
constexpr int64_t HALF = SUBPIXEL / 2;

// The first row or column whose pixel centre lies at or past the sub-pixel
// position v: ceil((v - HALF) / SUBPIXEL), as an arithmetic shift (which
// floors, negative values included) of the value raised by SUBPIXEL - 1.
// Positions stay far inside 64 bits.
inline int64_t first_centre_at(int64_t v)
{
    return (v - HALF + SUBPIXEL - 1) >> SUBPIXEL_BITS;
}

// Nearness of a camera depth cz > 0 (raw 16.16): 2^48 / cz, truncated. The
// near plane (cz = 2.0) gives 2^31; the far end of the fixed range 2^17.
inline uint32_t nearness_of(fixed cz)
{
    return static_cast<uint32_t>((int64_t(1) << 48) / cz);
}

// Gives db's projected vertices room for count entries, keeping the old
// array when it is large enough: a model no larger than the ones drawn
// before allocates nothing.
void reserve_depth_vertices(depth_buffer *db, int count);

// The most pixels the raster takes a step on any processor.
constexpr int DEPTH_WIDEST = 16;

struct depth_target {
    unsigned char **line;  // the bitmap's row pointers
    uint32_t *depth;       // the depth store, width per row
    int width, height;     // pixels of both, at most DEPTH_MAX_SIDE each
    int pick_x, pick_y;    // the pick pixel; outside the frame for none
    int *touched;          // the store's written columns per row (see depth_buffer); null: not kept
    int widest;            // most pixels a step: 1, 8 (AVX2) or 16 (AVX-512), as the processor allows (the tests compare all)
};

// Draw one triangle: every pixel whose centre lies inside it (left and top
// edges inclusive, right and bottom exclusive) and whose interpolated
// nearness is larger than the stored one gets the nearness and the colour.
// Either winding is drawn; a triangle of zero area draws nothing. Return
// true when the pick pixel was written.
bool depth_triangle_flat(const depth_target *t, const depth_corner *a, const depth_corner *b,
                         const depth_corner *c, int colour);
bool depth_triangle_gouraud(const depth_target *t, const depth_corner *a, const depth_corner *b,
                            const depth_corner *c);

// Fills out[0 .. count) for the model's vertices before its polygons are
// walked. With wide (the processor runs AVX2) each vertex beyond the near
// plane is projected from camera space as draw_model_depth projects it,
// four a step, its shade left 0; every other entry, and every vertex whose
// quotient or product lies past the quick form's reach (left to Allegro's
// steps), gets nearness 0, which means "not yet projected". Without wide
// every entry is left so.
void project_depth_vertices(const depth_buffer *db, const vertex *vertices, int count,
                            depth_corner *out, bool wide);

#endif
