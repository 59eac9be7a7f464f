// The two scan-line edge tables as the fills see them while they walk a
// polygon's edges. Private to the flat and the Gouraud fill.
#ifndef ZELK_EDGE_TABLES_H
#define ZELK_EDGE_TABLES_H

#include "zelk.h"

#include <cstdint>

// The widest stores the flat fill may set its uncut rows with, in bytes:
// 64 (AVX-512, where the processor has it), 32 (AVX2, where it has that) or
// 16. Every width sets the same bytes; tests lower it to hold each to that.
extern int flat_fill_widest_store;

// Crossings are stored as x + 1 in 16 bits, so an end point outside that
// range cannot be recorded; keeping every coordinate inside it also keeps
// the walk's error term far from overflow.
static inline bool edge_coordinate(int v)
{
    return v >= INT16_MIN && v <= INT16_MAX;
}

// The edge tables as one walk sees them, copied from the globals so that
// stores into the tables cannot make the compiler reload them.
struct edge_tables {
    poly_edge *left;   // left_poly_edge
    poly_edge *right;  // right_poly_edge
    unsigned rows;     // poly_edge_rows; rows at or past it are not recorded
};

// The tables in force: no rows before zelk_init or after zelk_exit.
static inline edge_tables current_tables()
{
    int rows = left_poly_edge && right_poly_edge && poly_edge_rows > 0 ? poly_edge_rows : 0;
    return edge_tables{left_poly_edge, right_poly_edge, static_cast<unsigned>(rows)};
}

// Sets to byte every row from first to last of the tables that holds two
// crossings, from the smaller crossing to the larger, with the widest
// stores flat_fill_widest_store and the processor allow. The rows must lie
// in the bitmap and the crossings inside its columns: nothing is cut.
// width is the polygon's right column less its left (spans no wider than
// that); without AVX-512 narrow polygons skip the wide stores' set-up.
void fill_uncut_rows(BITMAP *bmp, const edge_tables &t, int first, int last, unsigned char byte,
                     int width);

// An edge made ready for a walk towards larger x.
struct edge_start {
    int x1, y1;    // the end with the smaller x (the first given on a tie)
    int dx, dy;    // x2 - x1 >= 0 and |y2 - y1|
    int step;      // +1 when the walk goes down the rows, -1 up
    bool swapped;  // the ends were exchanged: their shades must be too
};

// The set-up both fills share: false when the edge records nothing (an end
// outside the 16-bit range of the tables, or both ends the same point).
// Unchecked, the caller has already found every coordinate inside that range.
static inline bool start_edge(int x1, int y1, int x2, int y2, edge_start *e, bool checked)
{
    if (checked && (!edge_coordinate(x1) || !edge_coordinate(y1) || !edge_coordinate(x2) ||
                    !edge_coordinate(y2)))
        return false;
    e->swapped = x1 > x2;
    if (e->swapped) {
        int x = x1, y = y1;
        x1 = x2;
        y1 = y2;
        x2 = x;
        y2 = y;
    }
    if (x1 == x2 && y1 == y2)
        return false;
    e->x1 = x1;
    e->y1 = y1;
    e->dx = x2 - x1;
    e->dy = y2 < y1 ? y1 - y2 : y2 - y1;
    e->step = y2 < y1 ? -1 : 1;
    return true;
}

// An edge's crossings by multiplication: with 32 fraction bits, row j of
// an edge lies row_step(start + j * per_row) columns from its first end.
// The fraction's error, below j / 2^32, is smaller than the distance 1 / dy
// that separates a quotient of j dx by dy from the next whole number
// whenever dy <= 65536, so every row gets the exact quotient that the error
// term's walk gives it, without a branch that follows the slope.
static inline int row_step(uint64_t at)
{
    return static_cast<int>(at >> 32);
}

// A y-major or diagonal edge (0 <= dx <= dy, dy > 0): row j at
// floor(j dx / dy), from a start of 0 and the quotient rounded up.
static inline uint64_t y_major_per_row(int dx, int dy)
{
    return ((static_cast<uint64_t>(dx) << 32) + static_cast<uint64_t>(dy) - 1) /
           static_cast<uint64_t>(dy);
}

// An x-major edge (dx > dy > 0): row n entered at ceil(n dx / dy), from a
// start of X_MAJOR_START (just below one column, so that row_step rounds up)
// and the quotient rounded down.
constexpr uint64_t X_MAJOR_START = 0xffffffffull;

static inline uint64_t x_major_per_row(int dx, int dy)
{
    return (static_cast<uint64_t>(dx) << 32) / static_cast<uint64_t>(dy);
}

// A fill's outline is read corner by corner: from the clipper's screen
// polygon, or, for a polygon wholly on the screen, from the polygon's own
// vertices and corners, the very values the clipper would have copied
// (colour: the flat fill's palette index, the Gouraud fill's shade).
static inline int outline_x(const screen_polygon *o, int i)
{
    return o->vertices[i]->x;
}

static inline int outline_y(const screen_polygon *o, int i)
{
    return o->vertices[i]->y;
}

static inline fixed outline_colour(const screen_polygon *o, int i)
{
    return o->vertices[i]->colour;
}

static inline int outline_x(const struct polygon *o, int i)
{
    return o->vertex_ptrs[i]->sx;
}

static inline int outline_y(const struct polygon *o, int i)
{
    return o->vertex_ptrs[i]->sy;
}

static inline fixed outline_colour(const struct polygon *o, int i)
{
    return o->corners[i].colour;
}

#endif
