// ZELK: a small software 3D engine for 8-bit palette bitmaps on Allegro 4.
// This is the engine's one public header: every record, engine global and
// entry point. Everything is 16.16 fixed point (Allegro's `fixed`); angles
// use Allegro's scale, 256.0 to a full turn.
//
// Allegro declares a function named `polygon`, so the polygon record must be
// spelled `struct polygon` wherever both names are visible.
//
// A null record given to a call that creates, releases, clears or
// transforms it is left alone (nothing happens), as is a model whose tables
// were released given to create_normals or Process_model; the drawing calls
// return their refusal for it instead.
#ifndef ZELK_H
#define ZELK_H

#include <allegro.h>

#include <cstdint>
#include <cstdio>

// The library's version; the build reads it from here. Macros, so that a
// client can test them in the preprocessor.
#define ZELK_VERSION_MAJOR 1  // changes break clients
#define ZELK_VERSION_MINOR 1  // additions that keep every client working
#define ZELK_VERSION_PATCH 0  // fixes

// ---------------------------------------------------------------------------
// Limits shared by the loaders, the clippers and the dispatcher.

// Camera-space depth of the near plane: a vertex lies beyond it when cz > 2.0.
constexpr fixed NEAR_Z = 0x20000;

// The largest corner count of a polygon in a model file and of one the
// depth-buffered path draws: the model readers refuse files whose corner
// capacity is above it. The bucket path (Model, the scene, MPoly) also draws
// a polygon of more corners, as long as its outline, cut at the near plane
// and clipped to the screen, keeps within MAX_SCREEN_VERTICES corners.
constexpr int MAX_CORNERS = 16;

// Room of the screen-space working polygon: a convex polygon of MAX_CORNERS
// corners gains one corner at the near plane and at most one per screen edge.
constexpr int MAX_SCREEN_VERTICES = MAX_CORNERS + 1 + 4;

// ---------------------------------------------------------------------------
// Results of the drawing calls.

// What Model, MPoly, add_model_to_scene and render_buffer return. Anything
// but ZELK_OK means nothing was drawn, filed or changed.
constexpr int ZELK_OK = 0;                 // drawn (or filed)
constexpr int ZELK_NOT_STARTED = 1;        // zelk_init has not run, or zelk_exit ran since
constexpr int ZELK_NO_BITMAP = 2;          // the bitmap is a null pointer
constexpr int ZELK_NOT_8_BIT = 3;          // the bitmap's colour depth is not 8
constexpr int ZELK_NOT_MEMORY_BITMAP = 4;  // the screen, a video or a system bitmap
constexpr int ZELK_BAD_RECORD = 5;         // a null model, polygon (MPoly) or frame buffer,
                                           //   or one whose tables or arrays are missing
                                           //   (never created, freed), or a model with a
                                           //   negative count

// ZELK_OK when the engine is started and bmp is an 8-bit memory bitmap (a
// sub-bitmap of one included), the only bitmaps the fills write; otherwise
// the first reason it is not, in the order of the results above.
int zelk_check_bitmap(BITMAP *bmp);

// A short English sentence for a result above, for messages; "unknown
// result" for any other value.
const char *zelk_result_text(int result);

// ---------------------------------------------------------------------------
// Model records.

// Values of polygon.shading. 0 and 1 draw alike; they differ only when the
// near plane cuts the polygon: with 1 it keeps its own corner 0 colour, with
// 0 it takes the colour the cut leaves on its first corner. 2 and 3 draw
// alike. Any other value is not drawn.
constexpr int SHADING_FLAT = 0;           // flat, colour of the cut's first corner
constexpr int SHADING_FLAT_KEEP = 1;      // flat, colour of corner 0 however cut
constexpr int SHADING_GOURAUD = 2;        // corner colours interpolated (fixed indices)
constexpr int SHADING_GOURAUD_ALT = 3;    // the same fill as SHADING_GOURAUD

// Values of polygon_model.sort_mode, the order in which Model draws the
// model's own polygons. 0 and 1 draw nothing; 3 orders as 2, 5 to 7 as 4,
// anything above 8 (or negative) as 8.
constexpr int SORT_NEAREST = 2;      // depth table keyed by the nearest corner
constexpr int SORT_MIDDLE = 4;       // depth table keyed by the middle of the depth range
constexpr int SORT_TABLE_ORDER = 8;  // no sorting: the last polygon first

// Values of polygon_model.transform_mode, Model's work before drawing.
constexpr int TRANSFORM_AND_PROJECT = 4;  // placement and camera, then projection
constexpr int PROJECT_ONLY = 2;           // the stored cx, cy, cz are projected
constexpr int DRAW_AS_PROJECTED = 0;      // the stored sx, sy (fixed) are drawn (see Model)

// One point of a model: where it is in object space, in camera space and
// on the screen. Also the record of a corner's normal (x, y, z and cx, cy, cz).
struct vertex {
    fixed x, y, z;     // object-space position; written by the builders
    fixed cx, cy, cz;  // camera-space position; written by Process_model, cz grows away
    int sx, sy;        // screen position: fixed after projection, then whole pixels
};

// What a polygon carries at each corner besides its vertex.
struct corner {
    int colour;  // flat: palette index; Gouraud: palette index as fixed
    int aux[2];  // two words from the model file, carried along, never drawn
};

// One face of a model: its corners in winding order, how it is filled, and
// per-corner colours and normals. In a model, a polygon with corners has all
// three arrays with room for num_corners entries, as the builders and
// readers make them: the calls that walk a model's polygons (Model,
// add_model_to_scene, Process_model, create_normals, and draw_model_depth
// for the normals) do not look for missing ones, which would cost every
// frame a pass over the polygons. MPoly and the screen clippers refuse a
// polygon without them. Likewise the bucket path takes each vertex pointer
// as pointing into the model's vertex table; only draw_model_depth checks
// that, and leaves out a polygon whose pointer does not.
struct polygon {
    int num_corners;       // corners in winding order, 3 up to the model's capacity
    vertex **vertex_ptrs;  // one per corner, into the model's vertex table (not owned)
    int shading;           // 0, 1 flat; 2, 3 Gouraud; anything else is not drawn
    int visible;           // -1 drawn, 0 culled; written by Model when every vertex
                           //   lies beyond the near plane (otherwise not read)
    corner *corners;       // one per corner; owned by the polygon
    vertex *normals;       // one per corner: x, y, z object space, cx, cy, cz turned
};

// A working polygon: its three arrays belong to it, not to a model.
using mpolygon = struct polygon;

// One model: its vertex and polygon tables, how Model draws it, and where
// it stands. The caller owns the record; the tables belong to the model.
struct polygon_model {
    int num_vertices;         // entries in vertices; set by the builder
    int num_polygons;         // entries in polygons; set by the builder
    vertex *vertices;         // vertex table; owned by the model
    struct polygon *polygons; // polygon table; owned by the model
    int sort_mode;            // Model's drawing order: 8 table order, 4 mid depth, 2 nearest
    int transform_mode;       // Model's work: 4 transform and project, 2 project only
    fixed xrot, yrot, zrot;   // rotation about x, y, z (Allegro angles)
    fixed xpos, ypos, zpos;   // position of the model's origin in the world
    int backface_cull;        // non-zero: faces turned away are not drawn
};

// Allocates the vertex table, the polygon table and, for every polygon, its
// vertex pointers, corners and normals with room for max_corners corners,
// every entry zero (null pointers, no corners). Sets nothing else in the
// record: counts and contents are the builder's. Tables the record held are
// not released: free a live model first. Allocation failure ends the
// program with a message on standard error.
void create_polygon_model(polygon_model *model, int num_vertices, int num_polygons,
                          int max_corners);

// Allocates the vertex table and the polygon table alone, every entry zero,
// for a builder that gives each polygon arrays of its own corner count with
// allocate_mpolygon. Sets nothing else; free_polygon_model releases the
// result as it releases a created model, polygons not given arrays yet
// included.
void create_polygon_tables(polygon_model *model, int num_vertices, int num_polygons);

// Releases what create_polygon_model allocated, walking num_polygons
// polygons. The record stays with the caller and may be created again; its
// tables are left null and its counts as they were, so a second call is
// harmless and drawing it is refused with ZELK_BAD_RECORD.
void free_polygon_model(polygon_model *model);

// Allocates a working polygon's vertex pointers, corners and normals with
// room for max_corners corners, every entry zero; num_corners is left to
// the near clipper.
void allocate_mpolygon(mpolygon *mp, int max_corners);

// Releases the three arrays of allocate_mpolygon and sets them to null, so
// a second call is harmless.
void free_mpolygon(mpolygon *mp);

// Gives every corner of every polygon a unit normal in object space: the unit
// vector of (P - N) x (P - Q) - P for the corner's vertex P and its next and
// previous neighbours N and Q. A corner whose normal is a zero vector gets
// what Allegro's normalize_vector gives it, before Allegro starts as well.
// A model without polygons is left alone; polygons with no corner (or a
// negative count) are skipped.
void create_normals(polygon_model *model);

// Builds a box of the given sizes around (x, y, z): 8 vertices, 6 flat faces
// wound outwards, table order (sort_mode 8), transform_mode 4, normals made.
// Placement and backface_cull keep what the record held; tables it held are
// not released, so it must not hold a live model.
void create_cube(polygon_model *model, fixed width, fixed height, fixed depth,
                 fixed x, fixed y, fixed z);

// ---------------------------------------------------------------------------
// Engine start-up and the current camera.

// A camera. The engine reads the first eleven fields, the arguments of
// Allegro's get_camera_matrix; the rest steer it in the demo.
struct camera {
    fixed x, y, z;                  // position in world units
    fixed xfront, yfront, zfront;   // viewing direction; its length sets steering steps
    fixed xup, yup, zup;            // up direction
    fixed fov;                      // field of view, Allegro angle
    fixed aspect;                   // aspect ratio for get_camera_matrix
    int move_x, move_y, move_z;     // non-zero: steering may change that coordinate
    fixed max_x, min_x;             // limits of x under steering
    fixed max_y, min_y;             // limits of y under steering
    fixed max_z, min_z;             // limits of z under steering
};

// One entry of an edge table.
struct poly_edge {
    int16_t x;    // crossing x + 1 for this screen line; 0 means none recorded
    fixed shade;  // Gouraud shade at that crossing
};

extern MATRIX main_camera;          // current camera: world to camera space; until zelk_init
                                    //   or set_camera, zelk_init's camera for no screen
extern poly_edge *left_poly_edge;   // first crossing of each screen line
extern poly_edge *right_poly_edge;  // second crossing of each screen line
extern int poly_edge_rows;          // entries in each edge table; 0 before zelk_init
extern int shifts[5][3];            // rows {1 << f, f, 25 - f} for f = 2 to 6

// Sets the projection viewport to the whole screen, the default camera
// (origin, looking along +z, aspect from the screen), the two edge tables of
// SCREEN_H entries and shifts. Without a graphics mode (or a driver record
// with w and h) the tables have no rows and the fills draw nothing. Calling
// it again releases the old tables first.
void zelk_init(void);

// Releases the edge tables; fills are no-ops until zelk_init runs again.
void zelk_exit(void);

// Rebuilds main_camera from the camera's first eleven fields; a null cam
// keeps the camera in force. Works before install_allegro as after, a
// camera Allegro's arithmetic overflows on included.
void set_camera(camera *cam);

// ---------------------------------------------------------------------------
// Board cursor: the one place where the rasteriser reports to its client.

// The board cursor of the demo and the pick result of the Gouraud fill.
struct cursor {
    int x, y;            // cursor square indices, 0 to 14
    int saved_colour;    // highlighted square's corner 0 colour before the highlight
    int saved_shading;   // highlighted square's shading before the highlight
    int old_x, old_y;    // square that carries the highlight now
    int picked;          // pick id + 1 of the last Gouraud polygon under the pointer
    BITMAP *pointer;     // mouse pointer image; null when it could not be loaded
};

extern cursor cursor1;  // all zeros at start; picked is written by the Gouraud fill

// ---------------------------------------------------------------------------
// The palette the shipped models are made for.

// One ramp of the palette: entry first + n is (r n, g n, b n), n from 0 to
// length - 1, in Allegro's 6-bit components (0 to 63).
struct palette_ramp {
    const char *name;  // the ramp's name in model descriptions: "grey", "red", ...
    int first;         // first palette entry, the darkest
    int length;        // entries in the ramp
    int r, g, b;       // component step per entry
};

// Entries of models_palette_ramps.
constexpr int NUM_PALETTE_RAMPS = 9;

// The ramps: grey (0-31), grey4 (32-47), red, green, blue, yellow, magenta,
// cyan and orange (16 entries each, from 48 to 159).
extern const palette_ramp models_palette_ramps[NUM_PALETTE_RAMPS];

// Fills the PAL_SIZE entries of pal with the ramps; entries 160 to 255 are
// black. Needs no screen: set_palette(pal) is the caller's. A null pal is
// left alone.
void make_models_palette(RGB *pal);

// ---------------------------------------------------------------------------
// Texture loading and scene line buffers, for client programs.

// Loads a PCX image into pal and returns it when both sides are powers of
// two up to 256; otherwise returns a resampled copy (the loaded image is
// released). Returns a null pointer, with the cause on standard error,
// before install_allegro, when the file cannot be loaded, or when its header
// announces more than 16384 pixels either way or more than the file's bytes
// can describe (the header is read before the image).
BITMAP *load_texture(const char *filename, RGB *pal);

// The buffers of one screen line of a scene.
struct scene_row {
    unsigned char *buf8[3];  // three byte buffers of SCREEN_W entries
    int32_t *buf32;          // SCREEN_W 32-bit values; only when level > 1
    int16_t *buf16;          // SCREEN_W 16-bit values
};

// The per-line buffers of a scene.
struct scene_lines {
    scene_row *rows;  // SCREEN_H rows
    int level;        // level given to allocate_scene
};

// One entry of a scene.
struct scene_entry {
    int word[2];  // two words whose meaning is the client's
};

// Modes of allocate_scene: what the record gets.
constexpr int SCENE_ENTRIES = 0;            // entries only (any mode up to 2)
constexpr int SCENE_ENTRIES_AND_LINES = 3;  // entries and line buffers (3 to 15)
constexpr int SCENE_LINES = 16;             // line buffers only (16 and above)

// Levels of allocate_scene: whether rows get their 32-bit buffer.
constexpr int SCENE_LEVEL_16 = 1;  // buf8 and buf16 (any level up to 1)
constexpr int SCENE_LEVEL_32 = 2;  // buf32 as well (2 and above)

// Scene line buffers for client programs: entries and per-line buffers,
// allocated by mode and level; no drawing step reads them.
struct scene {
    scene_entry *entries;  // num_entries entries; allocated when mode <= 15
    int num_entries;       // set by the caller before allocate_scene
    scene_lines *lines;    // per-line buffers; allocated when mode > 2
    int mode;              // the mode given to allocate_scene
};

// Allocates the entries (mode 15 or less) and the line buffers (mode above
// 2) for the screen in force; buffers are not initialised. Buffers the
// record held are not released: free_scene a live record first.
void allocate_scene(scene *s, int mode, int level);

// Releases exactly what allocate_scene allocated for this record.
void free_scene(scene *s);

// ---------------------------------------------------------------------------
// Model files.

// Reads one little-endian 32-bit word with four fgetc calls; bytes past the
// end read as EOF, so a word read wholly past the end is -1, as is a word
// read from a null file.
int get_int(FILE *f);

// Reads one 15-word vertex record: words 1-3 to x, y, z, words 10-12 to cx,
// cy, cz; the other nine are consumed. A null v reads nothing.
void read_vertex(vertex *v, FILE *f);

// Reads a corner's colour and its two aux words. A null c reads nothing.
void read_corner(corner *c, FILE *f);

// Results of the two model readers.
constexpr int LOAD_OK = 0;         // the model was read
constexpr int LOAD_NO_FILE = 1;    // the file cannot be opened
constexpr int LOAD_MALFORMED = 2;  // the file breaks the format; record untouched

// Reads a .mdl file into the model. On any result but LOAD_OK the record is
// left exactly as it was and nothing stays allocated. A path that names no
// regular file (a directory, a FIFO) gives LOAD_NO_FILE without blocking,
// and so does a null model, with the cause on standard error; each
// polygon's arrays are sized by its own corner count. Tables the record held
// are not released: free_polygon_model a live model before loading into it.
int load_model(polygon_model *model, const char *path);

// Reads a legacy .dat file into the model, with the same results as
// load_model.
int load_legacy_model(polygon_model *model, const char *path);

// ---------------------------------------------------------------------------
// Geometry pipeline.

// Brings every vertex into camera space (camera(translate(rotate(p)))) and
// turns every normal by the model's rotation alone.
void Process_model(polygon_model *model);

// Cuts a polygon's camera-space outline at the near plane into out, whose
// vertex_ptrs point at scratch vertices. out must have room for 2n corners
// for a polygon of n corners (n + 1 suffice for convex ones). Fewer than 3
// corners in out means nothing is left, as for a null in, a polygon whose
// corners lack their arrays, or an out without its arrays (made with = {}
// or released).
void clip3dpoly(struct polygon *in, mpolygon *out);

// Draws one polygon whose vertices hold whole-pixel sx, sy: clips it to the
// screen and fills it flat (shading 0, 1) or Gouraud (2, 3) with pick id id.
// Returns ZELK_OK, or zelk_check_bitmap's reason for drawing nothing, or
// ZELK_BAD_RECORD for a null poly or one with corners but no vertex_ptrs or
// corners array. The flat fill also keeps within the bitmap's clipping
// rectangle; the Gouraud fill does not consult it.
int MPoly(BITMAP *bmp, struct polygon *poly, int id);

// Draws a whole model at once into bmp: transform, order, cull, project, clip
// and fill, by its sort_mode and transform_mode. Returns ZELK_OK, or
// zelk_check_bitmap's reason, or ZELK_BAD_RECORD for a null model or one
// whose counts promise a vertex or polygon table it lacks or are negative,
// and then the model is left as it was. Each polygon's own arrays are the
// caller's (see polygon). With DRAW_AS_PROJECTED the stored sx, sy are
// drawn only when every vertex's cz lies beyond NEAR_Z, and are turned into
// whole pixels in place (store them again before the next call); otherwise
// every polygon is cut at the near plane and projected from cx, cy, cz. Flat
// polygons keep within the bitmap's clipping rectangle, Gouraud ones within
// the bitmap alone (as MPoly draws them). The depth table of SORT_NEAREST
// and SORT_MIDDLE ends at 1250 units: a polygon whose nearest corner (or
// the middle of whose depth range) lies that far or farther is not drawn in
// those orders; SORT_TABLE_ORDER draws at any depth.
int Model(BITMAP *bmp, polygon_model *model);

// ---------------------------------------------------------------------------
// Depth-bucket frame buffer and the depth-sorted scene.

// One depth bucket: a polygon filed at this depth, or none.
struct depth_bucket {
    struct polygon *poly;  // polygon filed here; null marks a free bucket
    int8_t state;          // 0 ready, 1 clip then cull, 2 clip and draw both faces
    int8_t unseen;         // 1: a ready polygon the screen clip empties, passed by in drawing;
                           //   written by filing, 0 after creation and clearing (a caller
                           //   that files into a bucket by hand sets it to 0)
};

// The scene's note on one bucket, valid only while stamp equals the frame
// buffer's generation: every bucket from below + 1 up to this one was taken
// when the note was written, so a probe may jump straight to below.
struct bucket_probe {
    int below;       // bucket index, 1 up to the noted bucket - 1
    uint32_t stamp;  // generation in which the note was written
};

// The off-screen frame and the depth buckets of the depth-sorted scene.
struct frame_buffer {
    BITMAP *bitmap;         // off-screen frame, SCREEN_W by SCREEN_H; owned
    int width;              // SCREEN_W at creation
    int height;             // SCREEN_H at creation
    depth_bucket *buckets;  // num_buckets buckets, index = depth key - 1 (see below); owned
    int num_buckets;        // set by the caller before creation
    int lowest_used;        // buckets outside lowest_used..highest_used are free;
    int highest_used;       //   written by creation, filing and clearing
    int filed;              // non-zero: the scene filed since the last clear
    bucket_probe *probes;   // num_buckets notes of the scene's probe; owned
    uint32_t generation;    // stamp of this frame's notes; clearing moves it on
};

// Creates the frame bitmap, an 8-bit memory bitmap whatever the screen's
// colour depth, cleared to colour 0, and the bucket array, every bucket
// free; every bucket counts as in use until the first clear, so
// clear_frame_buffer before the first add_model_to_scene (filing before it
// is safe, and slow: the walk covers all the buckets). A bitmap and
// buckets the record held are not released. Allocation failure ends the
// program with a message on standard error. Before install_allegro or
// after allegro_exit, when Allegro cannot make a bitmap, the record is left
// without bitmap and buckets (the drawing calls refuse it), with the cause
// on standard error.
void create_frame_buffer(frame_buffer *fb);

// Clears the bitmap to colour 0 and empties every bucket in use. When the
// scene filed since the last clear, no bucket is in use afterwards, and the
// drawing walk and the next clear cover only the buckets the scene takes
// from then on. Otherwise (buckets taken by hand) all stay in use. A caller
// that takes buckets by hand in a frame buffer the scene files into widens
// lowest_used and highest_used to cover them. A record without buckets
// (never created, or freed) has only its bitmap cleared, if it has one.
void clear_frame_buffer(frame_buffer *fb);

// Destroys the bitmap and releases the buckets and the notes, leaving their
// pointers null (num_buckets stays), so that a second call is harmless and
// filing into the record is refused. Clearing a record without a bitmap
// clears no bitmap. After allegro_exit the bitmap, which only Allegro can
// destroy, is left to the end of the process.
void free_frame_buffer(frame_buffer *fb);

// Transforms a model and files each of its polygons that may be visible into
// a depth bucket by its farthest corner: its depth key is that corner's cz
// >> 11 (32 keys to a unit), its bucket key - 1, or the next free one
// nearer when that is taken. A polygon whose key is 0 or less, or above
// num_buckets, is not filed (nor drawn). The model must stay alive and
// unchanged until render_buffer has run. Returns ZELK_OK, or
// ZELK_NOT_STARTED, or ZELK_BAD_RECORD for a null frame buffer or model, a
// frame buffer without buckets or a model missing a table or with a
// negative count, with nothing filed.
int add_model_to_scene(frame_buffer *fb, polygon_model *model);

// Draws the filed polygons from the farthest bucket to the nearest, passing
// by those filing marked unseen, whose drawing would write nothing. Returns
// ZELK_OK, or zelk_check_bitmap's reason for the frame bitmap (ZELK_NO_BITMAP
// for a record freed, or never created, which has none), or ZELK_BAD_RECORD
// for a null fb or one without buckets (a bitmap of the caller's put into a
// record never created), with nothing drawn; the buckets stay filled either
// way.
int render_buffer(frame_buffer *fb);

// ---------------------------------------------------------------------------
// Rasteriser.

// One corner of a polygon clipped to the screen, as the fills read it.
struct screen_vertex {
    int x, y;      // whole pixels, inside the screen
    int aux[2];    // carried along, read by no filler
    int colour;    // flat: palette index (first vertex); Gouraud: fixed shade
};

// A polygon clipped to the screen: the fills' input.
struct screen_polygon {
    int num_vertices;                              // 0: nothing left to draw
    screen_vertex *vertices[MAX_SCREEN_VERTICES];  // in order around the polygon
};

// Records the edge (x1, y1)-(x2, y2) into the edge tables, one crossing per
// row: a row whose left entry is 0 takes it there, any other row on the
// right (when it differs from the left one). zelk_init leaves every row at
// 0; the fills leave their polygons' crossings behind, so a caller that
// records edges of its own sets the rows it uses to 0 first.
void DrawEdge(int x1, int y1, int x2, int y2);

// Fills a screen-clipped polygon on an 8-bit bitmap in its first vertex's colour.
// Any bitmap zelk_check_bitmap refuses is left untouched, as is every bitmap
// for a null polygon or one missing any of its first num_vertices records.
void do_filled_poly(BITMAP *bmp, screen_polygon *poly);

// Records a Gouraud edge with its shades into the edge tables, choosing
// the side of each row as DrawEdge does.
void DrawGEdge(int x1, int y1, fixed s1, int x2, int y2, fixed s2);

// Fills a screen-clipped polygon with interpolated shades; stores id + 1 in
// cursor1.picked when a drawn span covers the mouse pointer. Any bitmap
// zelk_check_bitmap refuses is left untouched and nothing is picked, and so
// for a null polygon or one missing any of its first num_vertices records.
// The bitmap's clipping rectangle is not consulted.
void do_gouroud_poly(BITMAP *bmp, screen_polygon *poly, int id);

// Cuts a flat polygon's whole-pixel outline to the screen into out, whose
// vertices must point at MAX_SCREEN_VERTICES records of the caller's.
// out->num_vertices is 0 when nothing is left, and for a null polygon, a
// polygon with corners but no arrays, or an out with a null vertex pointer.
void clip_filled_mpoly(struct polygon *poly, screen_polygon *out);

// Cuts a Gouraud polygon's outline and shades to the screen into out, as
// clip_filled_mpoly does.
void clip_gouroud_mpoly(struct polygon *poly, screen_polygon *out);

// ---------------------------------------------------------------------------
// Depth-buffered path: whole models drawn with a per-pixel depth test, for
// content of any size. A sibling of the bucket path above; it shares the
// transformation and the near-plane cut with it and nothing else.

// Results of create_depth_buffer and draw_model_depth.
constexpr int DEPTH_OK = 0;             // created; drawn
constexpr int DEPTH_BAD_ARGUMENT = 1;   // a null record, a buffer not created, a model whose
                                        // counts and tables do not agree; nothing drawn
constexpr int DEPTH_NOT_8BIT = 2;       // the bitmap is not 8-bit; nothing drawn
constexpr int DEPTH_SIZE_MISMATCH = 3;  // the bitmap's size is not the buffer's; nothing drawn
constexpr int DEPTH_NOT_MEMORY = 4;     // the bitmap is not a memory bitmap; nothing drawn
constexpr int DEPTH_BAD_SIZE = 5;       // create: width or height outside 1 to DEPTH_MAX_SIDE

// The largest width and height of a depth buffer, in pixels.
constexpr int DEPTH_MAX_SIDE = 8192;

// A corner projected for the depth-buffered path.
struct depth_corner {
    int32_t x, y;   // screen position, 1/256 pixel, (0, 0) the top-left pixel's corner
    uint32_t near;  // nearness 2^48 / cz (see depth_buffer)
    fixed shade;    // Gouraud: palette index as fixed; flat: unused
};

// A depth store of one frame's size with its picking request and working
// storage. A stored depth value is 2^48 / cz (cz raw 16.16 camera depth), a
// nearness: larger is nearer, 2^31 at the near plane, 0 for a pixel no
// polygon has written since the last clear.
struct depth_buffer {
    int width, height;          // pixels; written by create_depth_buffer
    uint32_t *depth;            // width * height nearness values, row by row; owned
    int pick_x, pick_y;         // pixel to pick at; the caller's, negative for no pick
    int picked_model;           // model_id of the nearest polygon at the pick pixel, -1 none
    int picked_polygon;         // that polygon's index in its model, -1 none
    int polygons_drawn;         // polygons drawn since the last clear: each one kept by
                                //   the face test and the near cut, whether or not it
                                //   covers a pixel centre; a model wholly in front of the
                                //   near plane or beyond one side of the view counts none
    fixed xscale, yscale;       // projection scale, half the width and height in
                                //   whole pixels (rounded down)
    fixed xoffset, yoffset;     // projection centre, the same halves
    int vertex_capacity;        // entries in projected
    depth_corner *projected;    // each vertex of the model being drawn, projected; owned
    int *touched;               // 2 per row: columns [x0, x1) hold every value written
                                // since the last clear, all others are 0; owned
    mpolygon clip_work;         // a polygon cut at the near plane; owned
    vertex *clip_vertices;      // the cut polygon's scratch vertices; owned
};

// Sets up db for width by height pixels: the depth store (cleared), the
// projection viewport of that size (as set_projection_viewport(0, 0, width,
// height) would set it), no pick and the working storage. Returns DEPTH_OK,
// or DEPTH_BAD_SIZE with db left empty (free_depth_buffer is still safe),
// or DEPTH_BAD_ARGUMENT for a null db. Storage db held is not released:
// free_depth_buffer a live buffer first. Allocation failure ends the
// program with a message on standard error.
int create_depth_buffer(depth_buffer *db, int width, int height);

// Empties the depth store (every pixel farthest), sets picked_model and
// picked_polygon to -1 and polygons_drawn to 0. The bitmap is the caller's.
void clear_depth_buffer(depth_buffer *db);

// Releases what create_depth_buffer allocated and leaves db empty, so that a
// second call, or draw_model_depth on it, is harmless.
void free_depth_buffer(depth_buffer *db);

// Draws the whole model into bmp with a per-pixel depth test against db,
// seen through main_camera (set_camera): transform_mode 4 transforms it
// first, 2 projects the stored camera-space positions, any other takes the
// stored sx, sy as 16.16 screen positions; when any vertex lies at or in
// front of cz = 2.0, every polygon is cut at the near plane and projected
// from cx, cy, cz, as Model does. Faces turned away (by the exact sign of
// their first three corners' winding) are culled when backface_cull is
// non-zero; sort_mode has no effect. Flat polygons (shading 0, 1) take the
// palette index the bucket path gives them, Gouraud ones (2, 3) the integer
// part of the shade, interpolated across the screen. Polygons with fewer
// than 3 or more than MAX_CORNERS corners, an unknown shading or a vertex
// pointer outside the model's table are not drawn. A pixel is written when
// its centre lies inside the polygon (top-left rule on edges) and nearer
// than what db holds. When pick_x, pick_y is such a pixel, model_id and the
// polygon's index go to picked_model and picked_polygon. Needs no screen;
// the bitmap's clipping rectangle is not consulted. Returns DEPTH_OK, or
// one of the refusals above with neither bmp nor db touched.
int draw_model_depth(BITMAP *bmp, depth_buffer *db, polygon_model *model, int model_id);

#endif
