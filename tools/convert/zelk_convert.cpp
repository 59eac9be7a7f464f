// zelk-convert: brings a model from a modelling program into ZELK's .mdl
// format, copies .dat models to .mdl, and writes any model as OBJ with an
// MTL file of its palette colours. Reads the options and the input file;
// writes the output file and, with -v, a report on standard output.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "view_common.h"
#include "zelk_import.h"

static const char USAGE[] =
    "usage: zelk-convert [options] IN OUT\n"
    "\n"
    "Converts the model IN to OUT. IN may be a ZELK .mdl or legacy .dat model or\n"
    "any format the model importer reads (OBJ, PLY, STL, 3DS, glTF, Collada, ...).\n"
    "OUT ends in .mdl (a ZELK model) or .obj (OBJ with an .mtl file of the\n"
    "palette colours beside it). ZELK .mdl and .dat input is copied exactly.\n"
    "\n"
    "options:\n"
    "  --height H        scale to height H, centred, base at y = 0 (default: fit\n"
    "                    a board square, 12 high at most, footprint 10 by 10)\n"
    "  --scale S         multiply every coordinate by S and move nothing\n"
    "  --flat            one colour per face (shading 0)\n"
    "  --gouraud         a shade per corner (shading 2; the default)\n"
    "  --light X,Y,Z     direction towards the light (default 0.3,1,-0.6)\n"
    "  --max-polygons N  simplify the mesh to at most N polygons\n"
    "  --cull, --no-cull back faces hidden (the default) or drawn; by default a\n"
    "                    glTF model with doubleSided materials is drawn with both\n"
    "                    faces, unless --cull is given\n"
    "  --up y|z          the file's up axis (default y; z for many CAD files)\n"
    "  --palette FILE    map into the palette of an 8-bit PCX, BMP, LBM or TGA\n"
    "                    image (default: the models' palette, also 'models')\n"
    "  -v, --verbose     report what was done\n"
    "  --help            show this text\n"
    "\n"
    "exit status: 0 done, 1 bad usage, 2 bad input or output\n";

// Prints "zelk-convert: ", then fmt with its one string argument, then the hint line, and returns
// IMPORT_BAD_USAGE so that main can return it as the exit status. Callers that build the text
// themselves pass "%s" as fmt, so a '%' in a file name is printed as it stands.
static int usage_error(const char *fmt, const char *what)
{
    std::fprintf(stderr, "zelk-convert: ");
    std::fprintf(stderr, fmt, what);
    std::fprintf(stderr, "\nTry 'zelk-convert --help'.\n");
    return IMPORT_BAD_USAGE;
}

// Needs exactly two commas. For "0.3,1,-0.6", pass 0 reads "0.3", pass 1 reads "1" and leaves
// "-0.6", and pass 2 reads the whole rest. "1,2" fails at pass 1 and "1,2,3,4" fails at pass 2. On
// failure xyz may already be partly written.
static bool parse_light(const char *text, double *xyz)
{
    std::string s = text;
    for (int c = 0; c < 3; c++) {
        std::size_t comma = s.find(',');
        // The first two parts must end at a comma and the last part must contain none; either
        // mismatch refuses the text.
        if ((c < 2) != (comma != std::string::npos))
            return false;
        std::string part = c < 2 ? s.substr(0, comma) : s;
        if (!parse_decimal(part.c_str(), &xyz[c]))
            return false;
        if (c < 2)
            s = s.substr(comma + 1);
    }
    // An all-zero vector gives no direction towards the light, so it is refused.
    return xyz[0] != 0 || xyz[1] != 0 || xyz[2] != 0;
}

// The bounds of the model with every coordinate multiplied by f about the
// model's origin; its placement stays where it is.
static model_bounds scaled_bounds(const model_bounds *b, const polygon_model *m, double f)
{
    // Each centre coordinate moves away from the model's position by f; for example, px 2, cx 4
    // and f 0.5 give 3. The radius and the polygon sizes are simply multiplied by f.
    double px = fixtof(m->xpos), py = fixtof(m->ypos), pz = fixtof(m->zpos);
    return model_bounds{px + (b->cx - px) * f, py + (b->cy - py) * f, pz + (b->cz - pz) * f,
                        b->radius * f, b->polygon_size * f, b->polygon_width * f};
}

// A .mdl model the converter scaled must be one zelk-view and zelk-render
// can frame whole: the camera and the model's far side inside the fixed
// range. Otherwise the size option that made it is refused, naming the
// largest value of it that keeps this model in range (found by halving the
// interval: framing needs only a factor small enough).
static bool frameable(const char *in, const polygon_model *m, const import_options *opt)
{
    model_bounds b = measure_model(m);
    camera cam;
    std::string why;
    // Only this first attempt keeps its reason in why, and that reason is the one named in the
    // message below.
    if (frame_camera(&b, &DEFAULT_ORBIT, 640, 480, &cam, &why))
        return true;
    // Bisection: lo stays a factor known to frame (0 is taken as framing) and hi one that does not
    // (1 just failed). Sixty halvings leave an interval of 2^-60, finer than the printed four
    // digits need.
    double lo = 0, hi = 1;
    for (int step = 0; step < 60; step++) {
        double mid = (lo + hi) / 2;
        model_bounds s = scaled_bounds(&b, m, mid);
        std::string ignored;
        (frame_camera(&s, &DEFAULT_ORBIT, 640, 480, &cam, &ignored) ? lo : hi) = mid;
    }
    // When either --height or --scale is given, main zeroes the other one, so a positive height
    // means --height set the size.
    const bool height = opt->height > 0;
    double given = height ? opt->height : opt->scale;
    // Four significant digits, rounded down, so that the value named works.
    double most = given * lo;
    // unit is one in the fourth significant digit. For most = 123.456, log10 gives 2.09, so unit =
    // 0.1 and most becomes 123.4. Rounding down keeps the named value at or below given*lo, a
    // factor that framed.
    double unit = std::pow(10.0, std::floor(std::log10(most)) - 3);
    most = std::floor(most / unit) * unit;
    std::fprintf(stderr,
                 "zelk-convert: %s: %s %g makes a model zelk-view and zelk-render cannot "
                 "show: %s; for this model %s takes at most %.4g\n",
                 in, height ? "--height" : "--scale", given, why.c_str(),
                 height ? "--height" : "--scale", most);
    return false;
}

// An exact copy reports only its counts. Otherwise every importer counter is printed, and the
// textures and two-sided lines appear only when they have something to count.
static void print_report(const char *in, const char *out, const import_report *r)
{
    std::printf("%s -> %s\n", in, out);
    if (r->exact) {
        std::printf("  copied exactly: %d vertices, %d polygons\n", r->vertices_out, r->faces_out);
        return;
    }
    std::printf("  faces in:         %d\n", r->faces_in);
    std::printf("  faces out:        %d\n", r->faces_out);
    std::printf("  vertices in:      %d\n", r->vertices_in);
    std::printf("  vertices out:     %d\n", r->vertices_out);
    std::printf("  vertices welded:  %d\n", r->vertices_welded);
    std::printf("  faces split:      %d\n", r->faces_split);
    std::printf("  faces dropped:    %d\n", r->faces_dropped);
    std::printf("  faces turned:     %d\n", r->faces_flipped);
    std::printf("  open edges:       %d%s\n", r->open_edges,
                r->open_edges ? " (with culling, holes show where the surface is open)" : "");
    std::printf("  scale:            %g\n", r->scale);
    if (r->textures_read || r->textures_skipped) {
        std::printf("  textures:         %d read", r->textures_read);
        if (r->textures_read)
            std::printf(" from %d picture%s", r->texture_files, r->texture_files == 1 ? "" : "s");
        if (r->textures_skipped)
            std::printf(", %d not found or unreadable (their diffuse colour used)", r->textures_skipped);
        std::printf("\n");
    }
    if (r->two_sided)
        std::printf("  two-sided:        %d mesh%s (%s)\n", r->two_sided, r->two_sided == 1 ? "" : "es",
                    r->cull_dropped ? "culling off: both faces drawn; --cull keeps it on"
                                    : "culling as --cull or --no-cull asked");
    if (r->budget > 0)
        std::printf("  budget met:       %s (%d of %d polygons)\n", r->budget_met ? "yes" : "no",
                    r->faces_out, r->budget);
    else
        std::printf("  budget met:       no budget\n");
}

// Steps run in a fixed order: parse the options, check the file names against each other, load any
// palette into opt before import_model maps colours with it, import, check framing for converted
// .mdl output, write, and then warn or report. Each failure prints to stderr and returns at once.
int main(int argc, char **argv)
{
    import_options opt;
    const char *in = nullptr, *out = nullptr, *palette_file = nullptr;
    const char *shaping = nullptr;  // first option that reshapes imported meshes
    int verbose = 0;
    fail_writes_past_the_size_limit();
    // SYSTEM_NONE starts Allegro without a display. This must happen before any palette file or
    // model is read.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "zelk-convert: Allegro cannot start\n");
        return IMPORT_BAD_INPUT;
    }
    default_import_options(&opt);
    opt.progress = 1;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool takes_value = a == "--height" || a == "--scale" || a == "--light" ||
                           a == "--max-polygons" || a == "--palette" || a == "--up";
        // Checked before any branch, so the argv[++i] reads below never pass argc; "IN OUT
        // --scale" stops here with a message naming --scale.
        if (takes_value && i + 1 >= argc)
            return usage_error("%s needs a value", argv[i]);
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return IMPORT_OK;
        } else if (a == "--height" || a == "--scale") {
            double v;
            if (!parse_decimal(argv[++i], &v) || v <= 0)
                return usage_error("%s", (a + " takes a positive number, not '" + argv[i] + "'").c_str());
            // Either size option turns off the default fit and clears the other, so the last of
            // --height and --scale given wins.
            opt.fit = 0;
            (a == "--height" ? opt.height : opt.scale) = v;
            (a == "--height" ? opt.scale : opt.height) = 0;
            shaping = argv[i - 1];
        } else if (a == "--flat" || a == "--gouraud") {
            opt.gouraud = a == "--gouraud";
            shaping = argv[i];
        } else if (a == "--light") {
            if (!parse_light(argv[++i], opt.light))
                return usage_error("--light takes three numbers X,Y,Z, not all 0, not '%s'", argv[i]);
            shaping = argv[i - 1];
        } else if (a == "--max-polygons") {
            double v;
            // The value must be a whole number from 1 to 1e9, which fits an int, so the cast is
            // exact; "12.5" fails because 12.5 differs from 12.
            if (!parse_decimal(argv[++i], &v) || v < 1 || v > 1e9 || v != static_cast<int>(v))
                return usage_error("--max-polygons takes a whole number of at least 1, not '%s'",
                                   argv[i]);
            opt.max_polygons = static_cast<int>(v);
            shaping = argv[i - 1];
        } else if (a == "--cull" || a == "--no-cull") {
            opt.cull = a == "--cull";
            // Records that the user chose, so a doubleSided glTF material does not switch culling
            // off.
            opt.cull_given = 1;
        } else if (a == "--up") {
            std::string up = argv[++i];
            if (up != "y" && up != "z" && up != "Y" && up != "Z")
                return usage_error("--up takes y or z, not '%s'", argv[i]);
            opt.z_up = up == "z" || up == "Z";
            shaping = argv[i - 1];
        } else if (a == "--palette") {
            // argv[i + 1] exists because of the value check above.
            if (!*argv[i + 1])
                return usage_error("%s", "--palette takes a file name or 'models', not an empty one");
            palette_file = argv[++i];
            shaping = argv[i - 1];
        } else if (a == "-v" || a == "--verbose") {
            verbose = 1;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option %s", argv[i]);
        } else if (a.empty()) {
            // An empty name is the output's if the input is already set, otherwise the input's.
            return usage_error("%s", in ? "the output file's name is empty"
                                        : "the input file's name is empty");
        } else if (!in) {
            in = argv[i];
        } else if (!out) {
            out = argv[i];
        } else {
            return usage_error("one input and one output, not also '%s'", argv[i]);
        }
    }
    if (!in || !out)
        return usage_error("%s", "needs an input and an output file");
    // Refused before anything is read, since writing OUT would overwrite IN.
    if (same_file(in, out))
        return usage_error("the output '%s' is the input file; name another output", out);
    std::string out_ext = lower_extension(out);
    if (out_ext != ".mdl" && out_ext != ".obj")
        return usage_error("the output '%s' must end in .mdl or .obj", out);
    // An OBJ's material file beside it would replace an input of that name.
    std::string material = obj_material_path(out);
    // Only OBJ output writes a material file, so only then is that file compared with the input.
    if (out_ext == ".obj" && same_file(in, material.c_str()))
        return usage_error("the output's material file '%s' is the input file; name another output",
                           material.c_str());
    bool engine_input = engine_model_file(in) != 0;
    // .mdl and .dat input is copied exactly, so an option that reshapes meshes is a usage error.
    // shaping holds the most recent such option. --palette is let through here because it still
    // sets the MTL colours of .obj output; its .mdl case is refused next.
    if (engine_input && shaping && std::strcmp(shaping, "--palette") != 0)
        return usage_error("%s does not apply to .mdl and .dat input, which is copied exactly",
                           shaping);
    if (engine_input && palette_file && out_ext == ".mdl")
        return usage_error("%s", "--palette does not apply to a .mdl or .dat copied to .mdl");

    char err[512];
    // With no --palette, or "models", opt keeps its default palette.
    if (palette_file && std::strcmp(palette_file, "models") != 0) {
        RGB pal[PAL_SIZE];
        if (load_palette_file(palette_file, pal, err, sizeof err) != IMPORT_OK) {
            std::fprintf(stderr, "zelk-convert: %s\n", err);
            return IMPORT_BAD_INPUT;
        }
        // A zero return means the palette has no ramps to map colours into.
        if (set_import_palette(&opt, pal) == 0) {
            std::fprintf(stderr, "zelk-convert: %s: the palette has no ramps of shades "
                                 "(runs of entries growing brighter) to map colours into\n",
                         palette_file);
            return IMPORT_BAD_INPUT;
        }
    }

    polygon_model model{};
    import_report report{};
    // On failure err holds the message and the importer's code becomes the exit status.
    int result = import_model(in, &opt, &model, &report, err, sizeof err);
    if (result != IMPORT_OK) {
        std::fprintf(stderr, "zelk-convert: %s\n", err);
        return result;
    }
    // Only a converted .mdl is checked for framing; exact copies and OBJ output are written as
    // they are. The model is freed before the early return.
    if (out_ext == ".mdl" && !report.exact && !frameable(in, &model, &opt)) {
        free_polygon_model(&model);
        return IMPORT_BAD_INPUT;
    }
    if (out_ext == ".mdl")
        result = write_model_file(out, &model, err, sizeof err);
    else
        result = write_obj_file(out, &model, opt.palette, err, sizeof err);
    // Freed before the write result is checked, so both outcomes release the model.
    free_polygon_model(&model);
    if (result != IMPORT_OK) {
        std::fprintf(stderr, "zelk-convert: %s\n", err);
        return result;
    }
    // A missed polygon budget is only a warning; the exit status stays IMPORT_OK.
    if (!report.budget_met)
        std::fprintf(stderr, "zelk-convert: %s: %d polygons, above the budget of %d\n", in,
                     report.faces_out, report.budget);
    // The report follows a successful write, so it describes a file that exists.
    if (verbose)
        print_report(in, out, &report);
    return IMPORT_OK;
}
