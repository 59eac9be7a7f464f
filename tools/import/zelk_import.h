// Bringing models from other programs into ZELK: reads any format the model
// importer knows, or the engine's own .mdl and .dat files, into a
// polygon_model, and writes models back out as .mdl or as OBJ with an MTL
// file of palette colours. Used by zelk-convert and by the other tools that
// open "anything zelk-convert reads".
#ifndef ZELK_IMPORT_H
#define ZELK_IMPORT_H

#include <cstddef>
#include <string>

#include "zelk.h"

// Results of the import and export functions, also the tools' exit codes.
constexpr int IMPORT_OK = 0;         // done
constexpr int IMPORT_BAD_USAGE = 1;  // the options cannot be honoured as given
constexpr int IMPORT_BAD_INPUT = 2;  // the file is missing, unreadable or malformed, or cannot be written

// How the shipped models sit on a board square: a footprint inside
// -SQUARE_HALF..SQUARE_HALF in x and z, the base at y = 0, the top between
// MIN_HEIGHT and MAX_HEIGHT. Units are world units.
constexpr double SQUARE_HALF = 5.0;
constexpr double MIN_HEIGHT = 8.0;
constexpr double MAX_HEIGHT = 20.0;

// The height an imported model is scaled to when it fits its square by
// height; a wide model is scaled down further to keep its footprint.
constexpr double DEFAULT_HEIGHT = 12.0;

// The largest coordinate written: a 16.16 value holds just under 32768, and
// the engine adds camera offsets to it.
constexpr double MAX_COORDINATE = 16384.0;

// One colour ramp found in a palette: entries first to first + length - 1,
// dark to bright.
struct import_ramp {
    int first;   // palette entry of the darkest shade
    int length;  // entries in the ramp, at least 2
};

constexpr int MAX_IMPORT_RAMPS = PAL_SIZE / 2;

// How a model is brought in. Fill it with default_import_options, then
// change what the caller asks for.
struct import_options {
    int fit;                 // 1: centre on x, z, base at y = 0, fit the square; written by the caller
    double height;           // > 0: centre and base as fit, then scale to this height (world units)
    double scale;            // > 0 and fit 0, height 0: multiply every coordinate, move nothing
    int gouraud;             // 1: Gouraud corners (shading 2), 0: flat faces (shading 0)
    double light[3];         // direction towards the light, model space; need not be unit
    double ambient;          // 0 to 1: the least light any face gets
    int max_polygons;        // 0: no budget; otherwise the most polygons written
    int cull;                // back-face flag written into the model: 1 cull, 0 draw both faces
    int cull_given;          // 1: cull was asked for, so it applies to .mdl and .dat input too
    RGB palette[PAL_SIZE];   // the palette mapped into (6-bit components)
    import_ramp ramps[MAX_IMPORT_RAMPS];  // its colour ramps; written by the palette functions
    int num_ramps;           // entries in ramps
    int progress;            // 1: a progress line on standard error for work over a second
    int z_up;                // 1: the file's z axis points up (turned to the engine's y)
};

// What an import did, for the -v report.
struct import_report {
    int faces_in;          // faces read from the file (points and lines excluded)
    int faces_out;         // polygons in the model
    int vertices_in;       // vertices read from the file
    int vertices_out;      // vertices in the model
    int vertices_welded;   // vertices merged into another at the same fixed position
    int faces_split;       // faces cut into triangles (concave, not planar, too many corners)
    int faces_dropped;     // faces with no area, or fewer than three distinct corners
    int faces_flipped;     // faces whose winding was turned to agree with their neighbours
    int budget;            // max_polygons asked for, 0 when none
    int budget_met;        // 1 when faces_out <= budget (or no budget)
    double scale;          // factor applied to the file's coordinates
    int textures_read;     // materials whose colour came from a texture's mean
    int textures_skipped;  // textures that could not be read (their diffuse colour was used)
    int texture_files;     // pictures those were read from: each file, and each the model holds, once
    int exact;             // 1: .mdl or .dat input, copied without any change
    int two_sided;         // drawn meshes of a .gltf or .glb file whose material is doubleSided
    int cull_dropped;      // 1: culling, left to its default, was turned off for them
    int open_edges;        // edges not shared by exactly two faces (before any budget)
};

// The models' palette and its nine ramps, the defaults of every option as
// zelk-convert documents them: fit the square, Gouraud corners, light from
// (0.3, 1, -0.6), ambient 0.12, no budget, culling on, progress off.
void default_import_options(import_options *opt);

// Sets opt's palette to pal and finds its ramps: runs of consecutive entries,
// each brighter than the one before in every component that changes and in
// none darker. Returns the number of ramps; 0 means the palette has none and
// cannot be mapped into.
int set_import_palette(import_options *opt, const RGB *pal);

// Reads the palette of a PCX file into pal. Returns IMPORT_OK, or
// IMPORT_BAD_INPUT with the cause (naming the file) in err. Needs Allegro
// started (install_allegro with SYSTEM_NONE is enough).
int load_palette_file(const char *path, RGB *pal, char *err, std::size_t errlen);

// 1 when path names one of the engine's own model files, which import_model
// copies exactly: a .dat file, or a .mdl file that does not open with the
// four-letter tag of another program's .mdl format.
int engine_model_file(const char *path);

// 1 when a and b both name one existing file (the same path, another path
// to it, or a link), so that a tool never writes its output over its input.
int same_file(const char *a, const char *b);

// The extension of path's file name in lower case, dot included (".obj"), or
// an empty string when the name has none.
std::string lower_extension(const char *path);

// Reads the model at path into *out: .mdl and .dat by the engine's readers,
// copied exactly (only a cull flag that was asked for is applied); every
// other file through the model importer, welded, cleaned, split into
// drawable polygons, wound outwards, scaled, simplified to the budget and
// shaded into the palette by the options; a glTF model that draws a
// doubleSided material is written with culling off unless cull was asked
// for (cull_given). On IMPORT_OK *out holds a model the
// caller releases with free_polygon_model; on any other result *out is left
// untouched, nothing stays allocated and err holds one line naming the file
// and the cause. report may be null. Needs Allegro started.
int import_model(const char *path, const import_options *opt, polygon_model *out,
                 import_report *report, char *err, std::size_t errlen);

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, "File
// too large", to be told and cleaned up as any failed write is: left to its
// default, the system's SIGXFSZ ended the program in the middle of the write
// with no word of the cause and its temporary file left behind. Each tool
// calls it once at start.
void fail_writes_past_the_size_limit();

// Writes bytes to path as one whole file: under a temporary name in the same
// folder, renamed into place once all is on disk, so that a failure leaves
// what was at path. A symbolic link is followed and stays a link: its target
// is written so, and the target's old content is whole until the new is. A
// device or a pipe is written into as it stands (a pipe no program reads
// from is refused at once, never waited on). CTRL+C, SIGTERM and SIGHUP are
// held while the temporary file exists. False with the cause, in the
// system's words, in *cause.
bool write_whole_file(const char *path, const std::string &bytes, std::string *cause);

// Writes the model as a .mdl file that load_model reads back to the same
// vertices, polygons, corners, back-face flag and transform mode. The file
// is written under a temporary name in the same folder and renamed at the
// end: on failure nothing is left at path. Returns IMPORT_OK or
// IMPORT_BAD_INPUT with the cause in err.
int write_model_file(const char *path, const polygon_model *model, char *err, std::size_t errlen);

// Writes the model as OBJ at path, with its materials (one per palette entry
// used, named zelk_N, colour from pal) in the MTL file next to it: path with
// its extension replaced by .mtl. Coordinates are written exactly. Both files
// appear together or not at all, unless either name is a link, a device or
// a pipe: then each is written as write_whole_file writes, the MTL first.
// Returns IMPORT_OK or IMPORT_BAD_INPUT with the cause in err.
int write_obj_file(const char *path, const polygon_model *model, const RGB *pal, char *err,
                   std::size_t errlen);

// The MTL file write_obj_file writes beside the OBJ file at obj_path: the
// same path with its extension replaced by .mtl.
std::string obj_material_path(const char *obj_path);

#endif
