// What zelk-view and zelk-render share: reading a model file of any format
// the tools know, the bounds of a model, the camera that frames it from an
// orbit position with square pixels, and an 8-bit PNG writer.
#ifndef ZELK_VIEW_COMMON_H
#define ZELK_VIEW_COMMON_H

#include "zelk.h"

#include <string>
#include <vector>

// Reads a .mdl file, a legacy .dat file or, as zelk-convert does with its
// defaults, any file the model importer reads, by its extension, into model; the model stands unrotated with its
// loader's placement. A file above a few megabytes gets the line
// "TOOL: reading PATH (N MB)" on standard error first. Returns LOAD_OK,
// LOAD_NO_FILE or LOAD_MALFORMED and on failure fills *why with the cause
// (the file name included) and leaves the record as it was.
int load_any_model(polygon_model *model, const char *path, const char *tool, std::string *why);

// A sphere around every vertex of a model, in world units, and how fine
// its polygons are.
struct model_bounds {
    double cx, cy, cz;        // centre of the bounding box, model placement included
    double radius;            // largest distance of a vertex from the centre
    double polygon_size = 0;  // median over the polygons of the square root of twice
                              // the area (a triangle's legs); 0 for none
    double polygon_width = 0; // median over the polygons of twice the area over the
                              // longest side (a sliver's width); 0 for none
};

// The box centre and radius of the model's vertices, placed by xpos, ypos,
// zpos, and the median size and width of its polygons; the rotation is
// taken as zero (the tools never rotate a model).
model_bounds measure_model(const polygon_model *model);

// Where the orbiting camera stands.
struct orbit_view {
    double azimuth;    // degrees round the vertical from the front (-z side)
    double elevation;  // degrees above the horizon, kept inside -89 to 89
    double zoom;       // 1 frames the whole model; 2 halves the distance
};

// Angles and zoom of the default view: a little from the left and above.
constexpr orbit_view DEFAULT_ORBIT = {30.0, 20.0, 1.0};

// The camera that looks at the bounds' centre from the orbit position and
// shows the whole sphere (at zoom 1) in a w by h viewport with square
// pixels: the aspect is w / h. The field of view is 40 degrees across the
// narrower side; for a model so small that the camera would come within
// the near plane it stands back and narrows its view instead. Returns false
// with the cause in *why when the distance would leave the fixed-point range.
// With look other than 1, the camera frames the sphere as it would frame
// one look times as large and stands look times nearer: the same picture
// of a model resized by 1 / look.
bool frame_camera(const model_bounds *b, const orbit_view *o, int w, int h, camera *cam,
                  std::string *why, double look = 1.0);

// Largest zoom-out factor the fixed-point range allows for these bounds (the
// camera stays within 30,000 units of the origin and the model's far side
// within 32,000 of the camera); at most 1 when frame_camera succeeds at
// zoom 1.
double min_zoom(const model_bounds *b);

// The power of two the tools divide a model's coordinates by before they
// frame and draw it, for a picture the same as the model's own would be:
// a model under 1/64 of a unit from its centre to its farthest vertex
// grows (a negative power), since the camera's fixed-point angles cannot
// narrow far enough to frame it. On the bucket path (bucket true), whose
// back-face test and depth keys work to a few bits below a unit, a model
// under 4 units grows, and so does a model of fine polygons (a median
// polygon_size under a quarter of a unit) or of slivers (a median
// polygon_width under 0.09 units), as far as its depth table allows; and
// since that table holds only polygons nearer than 1250 units, a model
// framed farther away from the orbit position (one some hundreds of units
// across) shrinks. 0 for every other model.
int view_shift(const model_bounds *b, const orbit_view *o, bool bucket);

// The model's vertex positions, x, y, z each, then its xpos, ypos, zpos:
// what resize_model starts from.
std::vector<fixed> model_positions(const polygon_model *model);

// Sets the model's vertices and placement to positions (of model_positions
// on the same model) divided by 2 to the power k about the middle of the
// vertices' box, which then stands at the origin (a negative k multiplies,
// 0 gives the positions back as they were). Precondition: the products
// stay inside the fixed range, as they do for a power from view_shift.
void resize_model(polygon_model *model, const std::vector<fixed> &positions, int k);

// Brings the model to the size the tools draw it at through the chosen path
// (view_shift's power; *shift is the power it stands at, 0 as read, and
// *shown its bounds there, both updated) and frames it from the orbit
// position as frame_camera does: the growing of a tiny model frames it
// anew, the bucket path's own resizing keeps the picture the depth path
// draws. positions are the model's as read (model_positions) and own its
// bounds as read. Returns false with the cause when it cannot be framed.
bool frame_model(polygon_model *model, const std::vector<fixed> &positions,
                 const model_bounds *own, const orbit_view *o, bool bucket, int w, int h,
                 int *shift, model_bounds *shown, camera *cam, std::string *why);

// How many of the model's polygons the bucket path's last Model call drew
// facing the camera (every one it drew, with culling off). When every
// vertex lay beyond the near plane, Model marked them in visible; when one
// did not, it cut every polygon at that plane and marked none, so visible
// holds what an earlier call left. There a polygon counts when some corner
// lies beyond the plane and, with culling on, its plane faces the camera
// (Model's test of the uncut polygon: c . (b x a) > 0 at shift 13, formed
// in 64 bits). Reads the camera-space positions Model left in the vertices.
int bucket_facing_polygons(const polygon_model *model);

// True when every pixel of bmp is the background (palette entry 0).
bool background_only(BITMAP *bmp);

// The colour of every corner of model, in order, for restore_corner_colours;
// each black corner (palette entry 0, the background's) is lifted to the
// next entry, so that the model drawn again shows where black polygons
// stand in front of coloured ones.
std::vector<int> lift_black_corners(polygon_model *model);

// Gives model's corners back the colours lift_black_corners saved.
void restore_corner_colours(polygon_model *model, const std::vector<int> &saved);

// Why a picture the tools drew of model shows nothing but the background
// (palette entry 0, black) though polygons were drawn: every polygon of the
// model is black itself (a file whose materials are black), the polygons in
// front are black (black_in_front: the caller drew the model again after
// lift_black_corners and saw them), the camera cam stands inside the
// sphere of shown (the model's bounds as drawn), zoomed in among its parts,
// or those drawn cover no pixel centre (faces too thin to fill one). Empty
// when some pixel of bmp differs from the background. Reads the whole
// bitmap: call it on the model's picture before any text is written into it.
std::string empty_picture_cause(const polygon_model *model, BITMAP *bmp, const camera *cam,
                                const model_bounds *shown, bool black_in_front);

// Reads a picture size WIDTHxHEIGHT: two whole numbers in decimal digits
// (no sign, no space), width from min_w and height from min_h up to
// max_side each. Returns false for anything else, a number too long for an
// int included, and then leaves *w and *h alone.
bool parse_picture_size(const char *text, int min_w, int min_h, int max_side, int *w, int *h);

// Reads a finite decimal number: digits, sign, point and exponent alone, so
// no NaN or infinity, none past the double range, no hexadecimal ("0x10")
// and no leading space, which the library's reader would all take. Returns
// false for anything else and then leaves *out alone.
bool parse_decimal(const char *text, double *out);

// Writes an 8-bit bitmap with its 6-bit palette as a palette PNG, as
// write_whole_file writes: to a temporary name next to path, then renamed,
// so that a failed write leaves what was there; a link is followed, and a
// device or a pipe is written into as it stands. Returns false with the
// cause in *why.
bool write_png(const char *path, BITMAP *bmp, const RGB *pal, std::string *why);

#endif
