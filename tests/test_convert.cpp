// The import library and zelk-convert: the shipped models copied and written
// back exactly, through OBJ and back, small OBJ files written here that must
// come out split, cleaned, wound outwards, scaled into range, simplified and
// coloured by material, and the programme's exit codes and messages for
// broken input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dense_mesh.h"
#include "scratch_files.h"
#include "test_support.h"
#include "view_common.h"
#include "zelk_import.h"

namespace {

namespace fs = std::filesystem;

std::string write_text(const std::string &name, const std::string &text)
{
    return write_file(name, bytes_t(text.begin(), text.end()));
}

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Options that keep the file's coordinates as they are.
import_options unscaled_options()
{
    import_options opt;
    default_import_options(&opt);
    opt.fit = 0;
    opt.scale = 1.0;
    return opt;
}

struct imported {
    int result;
    polygon_model model;
    import_report report;
    std::string err;
};

imported import_file(const std::string &path, const import_options &opt)
{
    start_allegro_headless();
    imported r{};
    char err[512] = "";
    r.result = import_model(path.c_str(), &opt, &r.model, &r.report, err, sizeof err);
    r.err = err;
    return r;
}

using point = std::array<fixed, 3>;

point position(const vertex *v) { return point{v->x, v->y, v->z}; }

// A polygon as the positions of its corners, turned to start at the
// smallest; with either_way the reversed walk counts as the same.
std::vector<point> outline(const struct polygon *poly, bool either_way)
{
    std::vector<point> pts;
    for (int k = 0; k < poly->num_corners; k++)
        pts.push_back(position(poly->vertex_ptrs[k]));
    std::rotate(pts.begin(), std::min_element(pts.begin(), pts.end()), pts.end());
    if (either_way) {
        std::vector<point> back(pts.rbegin(), pts.rend());
        std::rotate(back.begin(), std::min_element(back.begin(), back.end()), back.end());
        pts = std::min(pts, back);
    }
    return pts;
}

double area(const struct polygon *poly);

// The outlines of every polygon that has an area, sorted.
std::vector<std::vector<point>> outlines(const polygon_model *m, bool either_way)
{
    std::vector<std::vector<point>> all;
    for (int p = 0; p < m->num_polygons; p++)
        if (area(&m->polygons[p]) > 0)
            all.push_back(outline(&m->polygons[p], either_way));
    std::sort(all.begin(), all.end());
    return all;
}

// Area of a polygon in square units, by the cross products of its fan.
double area(const struct polygon *poly)
{
    double n[3] = {0, 0, 0};
    const vertex *a = poly->vertex_ptrs[0];
    for (int k = 1; k + 1 < poly->num_corners; k++) {
        const vertex *b = poly->vertex_ptrs[k], *c = poly->vertex_ptrs[k + 1];
        double u[3] = {(b->x - a->x) / 65536.0, (b->y - a->y) / 65536.0, (b->z - a->z) / 65536.0};
        double v[3] = {(c->x - a->x) / 65536.0, (c->y - a->y) / 65536.0, (c->z - a->z) / 65536.0};
        n[0] += u[1] * v[2] - u[2] * v[1];
        n[1] += u[2] * v[0] - u[0] * v[2];
        n[2] += u[0] * v[1] - u[1] * v[0];
    }
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2.0;
}

double total_area(const polygon_model *m)
{
    double sum = 0;
    for (int p = 0; p < m->num_polygons; p++)
        sum += area(&m->polygons[p]);
    return sum;
}

// Signed volume enclosed by the polygons: positive when wound outwards.
double signed_volume(const polygon_model *m)
{
    double v = 0;
    for (int p = 0; p < m->num_polygons; p++) {
        const struct polygon *poly = &m->polygons[p];
        const vertex *a = poly->vertex_ptrs[0];
        for (int k = 1; k + 1 < poly->num_corners; k++) {
            const vertex *b = poly->vertex_ptrs[k], *c = poly->vertex_ptrs[k + 1];
            double ax = a->x / 65536.0, ay = a->y / 65536.0, az = a->z / 65536.0;
            double bx = b->x / 65536.0, by = b->y / 65536.0, bz = b->z / 65536.0;
            double cx = c->x / 65536.0, cy = c->y / 65536.0, cz = c->z / 65536.0;
            v += ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
        }
    }
    return v / 6.0;
}

// Edges walked once in each direction and never otherwise: a closed surface
// whose polygons all wind the same way round.
bool consistently_closed(const polygon_model *m)
{
    std::map<std::pair<const vertex *, const vertex *>, int> walked;
    for (int p = 0; p < m->num_polygons; p++) {
        const struct polygon *poly = &m->polygons[p];
        for (int k = 0; k < poly->num_corners; k++)
            walked[{poly->vertex_ptrs[k], poly->vertex_ptrs[(k + 1) % poly->num_corners]}]++;
    }
    for (const auto &[edge, count] : walked) {
        auto back = walked.find({edge.second, edge.first});
        if (count != 1 || back == walked.end() || back->second != 1)
            return false;
    }
    return true;
}

// The palette ramp an index lies in, by its name; "" for none.
std::string ramp_of(int index)
{
    for (const palette_ramp &r : models_palette_ramps)
        if (index >= r.first && index < r.first + r.length)
            return r.name;
    return "";
}

// An OBJ cube of side 2 around the origin; the faces listed in inward are
// wound the wrong way round.
std::string cube_obj(const std::vector<int> &inward)
{
    std::string s = "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\n"
                    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n";
    const int faces[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5},
                             {4, 8, 7, 3}, {1, 5, 8, 4}, {2, 3, 7, 6}};
    for (int f = 0; f < 6; f++) {
        bool flip = std::find(inward.begin(), inward.end(), f) != inward.end();
        s += "f";
        for (int k = 0; k < 4; k++)
            s += ' ' + std::to_string(faces[f][flip ? 3 - k : k]);
        s += "\n";
    }
    return s;
}

std::vector<std::string> shipped(const char *folder, const char *ext)
{
    std::vector<std::string> files;
    for (const fs::directory_entry &e : fs::directory_iterator(folder))
        if (e.path().extension() == ext)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ConvertEngineFiles, LegacyToModelKeepsEveryVertexAndColour)
{
    start_allegro_headless();
    import_options opt;
    default_import_options(&opt);
    std::vector<std::string> files = shipped("models/legacy", ".dat");
    ASSERT_FALSE(files.empty());
    for (const std::string &dat : files) {
        SCOPED_TRACE(dat);
        polygon_model legacy{};
        ASSERT_EQ(load_legacy_model(&legacy, dat.c_str()), LOAD_OK);
        imported in = import_file(dat, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_EQ(in.report.exact, 1);
        std::string out = (scratch_dir() / "legacy.mdl").string();
        char err[512];
        ASSERT_EQ(write_model_file(out.c_str(), &in.model, err, sizeof err), IMPORT_OK) << err;
        polygon_model back{};
        ASSERT_EQ(load_model(&back, out.c_str()), LOAD_OK);
        ASSERT_EQ(back.num_vertices, legacy.num_vertices);
        ASSERT_EQ(back.num_polygons, legacy.num_polygons);
        EXPECT_EQ(back.backface_cull, legacy.backface_cull);
        // A .dat file has no camera-space words and no aux words: they are
        // written as 0. They held whatever memory the reader was given, so
        // one file converted twice gave two different .mdl files (the
        // sanitizer build fills new memory, which shows it every run).
        const point zero{0, 0, 0};
        for (int i = 0; i < legacy.num_vertices; i++) {
            EXPECT_EQ(position(&back.vertices[i]), position(&legacy.vertices[i])) << "vertex " << i;
            const vertex *v = &back.vertices[i];
            EXPECT_EQ((point{v->cx, v->cy, v->cz}), zero) << "vertex " << i;
        }
        for (int p = 0; p < legacy.num_polygons; p++) {
            const struct polygon *a = &legacy.polygons[p], *b = &back.polygons[p];
            ASSERT_EQ(b->num_corners, a->num_corners) << "polygon " << p;
            EXPECT_EQ(b->shading, a->shading) << "polygon " << p;
            for (int k = 0; k < a->num_corners; k++) {
                EXPECT_EQ(b->corners[k].colour, a->corners[k].colour) << "polygon " << p;
                EXPECT_EQ(b->corners[k].aux[0], 0) << "polygon " << p;
                EXPECT_EQ(b->corners[k].aux[1], 0) << "polygon " << p;
                EXPECT_EQ(b->vertex_ptrs[k] - back.vertices, a->vertex_ptrs[k] - legacy.vertices);
            }
        }
        free_polygon_model(&back);
        free_polygon_model(&in.model);
        free_polygon_model(&legacy);
    }
}

// The writer matches the format word for word: a shipped file read and
// written again is the same file.
TEST(ConvertEngineFiles, ModelFileWrittenBackIsTheSameFile)
{
    import_options opt;
    default_import_options(&opt);
    for (const std::string &mdl : shipped("models", ".mdl")) {
        SCOPED_TRACE(mdl);
        imported in = import_file(mdl, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        std::string out = (scratch_dir() / "again.mdl").string();
        char err[512];
        ASSERT_EQ(write_model_file(out.c_str(), &in.model, err, sizeof err), IMPORT_OK) << err;
        EXPECT_EQ(read_all(out), read_all(mdl));
        free_polygon_model(&in.model);
    }
}

// A cull flag asked for is the one change made to an engine model.
TEST(ConvertEngineFiles, CullFlagAskedForIsApplied)
{
    for (int cull : {0, 1}) {
        import_options opt;
        default_import_options(&opt);
        opt.cull = cull;
        opt.cull_given = 1;
        for (const char *file : {"models/ghost.mdl", "models/legacy/ghost.dat"}) {
            imported in = import_file(file, opt);
            ASSERT_EQ(in.result, IMPORT_OK) << in.err;
            EXPECT_EQ(in.model.backface_cull, cull) << file;
            free_polygon_model(&in.model);
        }
    }
}

// Out as OBJ and in again unscaled: every polygon comes back with the same
// corners. The engine's own models keep their winding too; legacy models,
// drawn from both sides, may be turned to agree with their neighbours.
TEST(ConvertEngineFiles, ModelThroughObjKeepsTheGeometry)
{
    import_options copy;
    default_import_options(&copy);
    std::vector<std::string> files = shipped("models", ".mdl");
    std::vector<std::string> legacy = shipped("models/legacy", ".dat");
    files.insert(files.end(), legacy.begin(), legacy.end());
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        bool either_way = file.ends_with(".dat");
        imported in = import_file(file, copy);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        std::string obj = (scratch_dir() / "through.obj").string();
        char err[512];
        ASSERT_EQ(write_obj_file(obj.c_str(), &in.model, copy.palette, err, sizeof err), IMPORT_OK)
            << err;
        EXPECT_TRUE(fs::exists(scratch_dir() / "through.mtl"));
        imported back = import_file(obj, unscaled_options());
        ASSERT_EQ(back.result, IMPORT_OK) << back.err;
        // Only polygons without area (a legacy model has one) are dropped.
        int flat = 0;
        for (int p = 0; p < in.model.num_polygons; p++)
            flat += area(&in.model.polygons[p]) == 0.0;
        EXPECT_EQ(back.report.faces_split, 0);
        EXPECT_EQ(back.report.faces_dropped, flat);
        EXPECT_EQ(outlines(&back.model, either_way), outlines(&in.model, either_way));
        free_polygon_model(&back.model);
        free_polygon_model(&in.model);
    }
}

// Two materials, a red quad and a blue triangle side by side facing the
// camera: the quad stays one polygon of four corners, each face takes its
// material's ramp, and drawn through the engine each shows its own colour.
TEST(ConvertObj, TwoMaterialsDrawTheirOwnColoursOnTheirOwnFaces)
{
    write_text("two.mtl", "newmtl paint\nKd 0.9 0.1 0.1\nnewmtl sky\nKd 0.1 0.2 0.9\n");
    std::string obj = write_text("two.obj",
                                 "mtllib two.mtl\n"
                                 "v -3 0 0\nv -1 0 0\nv -1 2 0\nv -3 2 0\n"
                                 "v 1 0 0\nv 3 0 0\nv 2 2 0\n"
                                 "usemtl paint\nf 1 4 3 2\n"
                                 "usemtl sky\nf 5 7 6\n");
    for (int gouraud = 0; gouraud <= 1; gouraud++) {
        SCOPED_TRACE(gouraud ? "gouraud" : "flat");
        import_options opt;
        default_import_options(&opt);
        opt.gouraud = gouraud;
        imported in = import_file(obj, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        std::string out = (scratch_dir() / "two.mdl").string();
        char err[512];
        ASSERT_EQ(write_model_file(out.c_str(), &in.model, err, sizeof err), IMPORT_OK) << err;
        free_polygon_model(&in.model);

        polygon_model m{};
        ASSERT_EQ(load_model(&m, out.c_str()), LOAD_OK);
        EXPECT_EQ(in.report.open_edges, 7);
        ASSERT_EQ(m.num_polygons, 2);
        EXPECT_EQ(m.num_vertices, 7);
        EXPECT_EQ(m.backface_cull, 1);
        const struct polygon *quad = &m.polygons[0], *tri = &m.polygons[1];
        ASSERT_EQ(quad->num_corners, 4);
        ASSERT_EQ(tri->num_corners, 3);
        for (int k = 0; k < 4; k++) {
            int index = gouraud ? quad->corners[k].colour >> 16 : quad->corners[k].colour;
            EXPECT_EQ(ramp_of(index), "red");
            EXPECT_EQ(quad->shading, gouraud ? 2 : 0);
        }
        for (int k = 0; k < 3; k++) {
            int index = gouraud ? tri->corners[k].colour >> 16 : tri->corners[k].colour;
            EXPECT_EQ(ramp_of(index), "blue");
        }

        // Drawn from in front (the faces look along -z, towards a camera at
        // the origin looking along +z): each face's centre is in its colour.
        engine_up(160, 120);
        BITMAP *bmp = create_bitmap_ex(8, 160, 120);
        clear_to_color(bmp, 255);
        m.zpos = itofix(30);
        m.ypos = itofix(-6);
        Model(bmp, &m);
        struct {
            double x, y, z;  // a face's centre in object space, fixed units back to float
            const char *ramp;
        } centres[2] = {{0, 0, 0, "red"}, {0, 0, 0, "blue"}};
        for (int p = 0; p < 2; p++) {
            const struct polygon *poly = &m.polygons[p];
            for (int k = 0; k < poly->num_corners; k++) {
                centres[p].x += fixtof(poly->vertex_ptrs[k]->x) / poly->num_corners;
                centres[p].y += fixtof(poly->vertex_ptrs[k]->y) / poly->num_corners;
                centres[p].z += fixtof(poly->vertex_ptrs[k]->z) / poly->num_corners;
            }
        }
        for (const auto &c : centres) {
            fixed x, y, z, sx, sy;
            apply_matrix(&main_camera, ftofix(c.x), ftofix(c.y) + m.ypos, ftofix(c.z) + m.zpos,
                         &x, &y, &z);
            persp_project(x, y, z, &sx, &sy);
            int px = fixtoi(sx), py = fixtoi(sy);
            ASSERT_TRUE(px >= 0 && px < 160 && py >= 0 && py < 120);
            EXPECT_EQ(ramp_of(getpixel(bmp, px, py)), c.ramp) << "at " << px << "," << py;
        }
        destroy_bitmap(bmp);
        engine_down();
        free_polygon_model(&m);
    }
}

// Vertex colours, where the file has them, choose the ramp over the
// material: a green triangle and a cyan one, then a red and a blue one that
// share an edge, each with vertices of its own colour there, which welding
// merges without mixing the colours.
TEST(ConvertObj, VertexColoursChooseTheRamp)
{
    std::string obj = write_text("painted.obj", "v 0 0 0 0.1 0.8 0.1\nv 1 0 0 0.1 0.9 0.1\nv 0 1 0 0 1 0\n"
                                                "v 2 0 0 0 0.7 0.7\nv 3 0 0 0 0.7 0.7\nv 2 1 0 0 0.7 0.7\n"
                                                "v 0 3 0 1 0 0\nv 1 3 0 1 0 0\nv 0 4 0 1 0 0\n"
                                                "v 1 3 0 0 0 1\nv 0 4 0 0 0 1\nv 1 4 0 0 0 1\n"
                                                "f 1 2 3\nf 4 5 6\nf 7 8 9\nf 10 12 11\n");
    import_options opt;
    default_import_options(&opt);
    imported in = import_file(obj, opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    ASSERT_EQ(in.model.num_polygons, 4);
    EXPECT_EQ(in.report.vertices_welded, 2);
    const char *ramps[4] = {"green", "cyan", "red", "blue"};
    for (int p = 0; p < 4; p++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(ramp_of(in.model.polygons[p].corners[k].colour >> 16), ramps[p]) << p;
    free_polygon_model(&in.model);
}

// The corner colours of a model, sorted: what two files of one shape and
// one colour must share whatever order their faces come in.
std::vector<int> corner_colours(const polygon_model *m)
{
    std::vector<int> all;
    for (int p = 0; p < m->num_polygons; p++)
        for (int k = 0; k < m->polygons[p].num_corners; k++)
            all.push_back(m->polygons[p].corners[k].colour);
    std::sort(all.begin(), all.end());
    return all;
}

// A tetrahedron as an OBJ file whose one material has the grey given.
std::string grey_tetrahedron(const std::string &name, const char *grey)
{
    write_text(name + ".mtl", std::string("newmtl grey\nKd ") + grey + " " + grey + " " + grey + "\n");
    return write_text(name + ".obj", "mtllib " + name + ".mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                                     "usemtl grey\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
}

// Files that give no colour come out in the colour of their material, or
// light grey: never black. A material without a diffuse colour (an SMD
// file names only a texture, here one that is not there) had the
// importer's failed look-up zero the grey, and a reader that gives every
// vertex the colour (0, 0, 0, 0) when the file has none (AMF) had the
// model take those; both drew black on the tools' black background, a
// blank picture with status 0 (so did Debian's own B3D, IQM, MD5 and AMF
// test models).
TEST(ConvertObj, FilesWithoutColoursAreNeverBlack)
{
    std::string smd = write_text("tet.smd", "version 1\nnodes\n  0 \"root\" -1\nend\n"
                                             "skeleton\ntime 0\n  0 0 0 0 0 0 0\nend\ntriangles\n"
                                             "skin.bmp\n0 0 0 0 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n0 0 1 0 0 0 1 0 0\n"
                                             "skin.bmp\n0 0 0 0 0 0 1 0 0\n0 0 0 1 0 0 1 0 0\n0 1 0 0 0 0 1 0 0\n"
                                             "skin.bmp\n0 0 0 0 0 0 1 0 0\n0 0 1 0 0 0 1 0 0\n0 0 0 1 0 0 1 0 0\n"
                                             "skin.bmp\n0 1 0 0 0 0 1 0 0\n0 0 0 1 0 0 1 0 0\n0 0 1 0 0 0 1 0 0\n"
                                             "end\n");
    std::string corner = "<vertex><coordinates><x>X</x><y>Y</y><z>Z</z></coordinates></vertex>\n";
    std::string amf = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<amf><object id=\"1\"><mesh><vertices>\n";
    for (const char *xyz : {"000", "100", "010", "001"}) {
        std::string v = corner;
        v.replace(v.find('X'), 1, 1, xyz[0]);
        v.replace(v.find('Y'), 1, 1, xyz[1]);
        v.replace(v.find('Z'), 1, 1, xyz[2]);
        amf += v;
    }
    amf += "</vertices><volume>\n";
    for (const char *tri : {"021", "013", "032", "123"})
        amf += std::string("<triangle><v1>") + tri[0] + "</v1><v2>" + tri[1] + "</v2><v3>" + tri[2] +
               "</v3></triangle>\n";
    amf += "</volume></mesh></object></amf>\n";
    std::string amf_path = write_text("tet.amf", amf);

    import_options opt;
    default_import_options(&opt);
    struct colour_case {
        std::string file;
        const char *grey;  // of the OBJ that must give the same colours
    };
    // The AMF reader gives its material a grey of 0.6.
    const colour_case cases[] = {{smd, "0.8"}, {amf_path, "0.6"}};
    for (const colour_case &c : cases) {
        SCOPED_TRACE(c.file);
        imported in = import_file(c.file, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        imported grey = import_file(grey_tetrahedron("grey", c.grey), opt);
        ASSERT_EQ(grey.result, IMPORT_OK) << grey.err;
        EXPECT_EQ(corner_colours(&in.model), corner_colours(&grey.model));
        free_polygon_model(&grey.model);
        free_polygon_model(&in.model);
    }
}

// A material with a texture Allegro reads takes the texture's mean colour:
// a white material showing a mostly orange picture is orange.
TEST(ConvertObj, TextureMeanColourChoosesTheRamp)
{
    start_allegro_headless();
    BITMAP *picture = create_bitmap_ex(24, 8, 8);
    clear_to_color(picture, makecol24(250, 120, 0));
    rectfill(picture, 0, 0, 1, 7, makecol24(250, 250, 250));
    std::string bmp = (scratch_dir() / "wood.bmp").string();
    ASSERT_EQ(save_bmp(bmp.c_str(), picture, nullptr), 0);
    destroy_bitmap(picture);
    write_text("wood.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd wood.bmp\n");
    std::string obj = write_text("wood.obj", "mtllib wood.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                             "vt 0 0\nvt 1 0\nvt 0 1\nusemtl wood\nf 1/1 2/2 3/3\n");
    import_options opt;
    default_import_options(&opt);
    imported in = import_file(obj, opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    EXPECT_EQ(in.report.textures_read, 1);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(ramp_of(in.model.polygons[0].corners[k].colour >> 16), "orange");
    free_polygon_model(&in.model);
}

std::string base64(const bytes_t &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = bytes[i] << 16 | (n > 1 ? bytes[i + 1] << 8 : 0) | (n > 2 ? bytes[i + 2] : 0);
        for (std::size_t k = 0; k < 4; k++)
            out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The glTF fixtures' one triangle, (0, 0, 0), (1, 0, 0), (0, 1, 0), as the
// 36 bytes of its corners' floats.
bytes_t triangle_positions()
{
    float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return bytes_t(reinterpret_cast<unsigned char *>(corners),
                   reinterpret_cast<unsigned char *>(corners) + sizeof corners);
}

// A glTF document of that triangle with one material: material is its JSON,
// images the document's image list (a texture 0 showing image 0 is added
// with it, none when it is empty), views the buffer views after the
// corners' own (view 0, the first 36 bytes of buffer 0), and buffer the
// JSON of buffer 0; by default the corners alone, held in the document.
std::string triangle_gltf(const std::string &material, const std::string &images = "",
                          const std::string &views = "", const std::string &buffer = "")
{
    return "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}],"
           " \"nodes\": [{\"mesh\": 0}],"
           " \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0}, \"material\": 0}]}],"
           " \"materials\": [" + material + "]," +
           (images.empty() ? "" : " \"textures\": [{\"source\": 0}], \"images\": [" + images + "],") +
           " \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 3,"
           " \"type\": \"VEC3\", \"min\": [0, 0, 0], \"max\": [1, 1, 0]}],"
           " \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 36}" + views + "],"
           " \"buffers\": [" +
           (buffer.empty() ? "{\"byteLength\": 36, \"uri\": \"data:application/octet-stream;base64," +
                                 base64(triangle_positions()) + "\"}"
                           : buffer) +
           "]}";
}

// A white material showing texture 0, as the glTF fixtures give it.
constexpr const char *TEXTURED_MATERIAL =
    "{\"pbrMetallicRoughness\": {\"baseColorFactor\": [1, 1, 1, 1], \"baseColorTexture\": {\"index\": 0}}}";

// Writes obj (a name under the scratch folder, ending in ".obj") as one
// triangle whose material, in an MTL file of its own beside it, has the
// diffuse colour kd and names texture; returns the OBJ file's path.
std::string textured_triangle_obj(const std::string &obj, const std::string &kd, const std::string &texture)
{
    std::string mtl = obj.substr(0, obj.size() - 4) + ".mtl";
    write_text(mtl, "newmtl m\nKd " + kd + "\nmap_Kd " + texture + "\n");
    std::string mtl_name = mtl.substr(mtl.find_last_of('/') + 1);
    return write_text(obj, "mtllib " + mtl_name + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n");
}

// Imports path with the default options and expects one triangle in ramp,
// its material's texture read (read 1) or skipped (read 0).
void expect_textured_triangle(const std::string &path, int read, const std::string &ramp)
{
    import_options opt;
    default_import_options(&opt);
    imported in = import_file(path, opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    EXPECT_EQ(in.report.textures_read, read);
    EXPECT_EQ(in.report.textures_skipped, 1 - read);
    EXPECT_EQ(in.model.num_polygons, 1);
    for (int k = 0; in.model.num_polygons == 1 && k < 3; k++)
        EXPECT_EQ(ramp_of(in.model.polygons[0].corners[k].colour >> 16), ramp);
    free_polygon_model(&in.model);
}

// PNG textures, the usual ones of models from public collections, give
// their mean colour too: as a file an OBJ file names, and as bytes a glTF
// file holds. The mean is weighted by alpha: on this sheet a quarter is
// opaque orange and the rest clear blue, which left alone would make it
// blue. A file named .png that is none, and a PNG whose header claims ten
// thousand million pixels, leave the material's own colour (blue).
TEST(ConvertObj, PngTextureMeanColourChoosesTheRamp)
{
    std::vector<png_byte> rgba;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            rgba.insert(rgba.end(), x < 2 ? std::initializer_list<png_byte>{250, 120, 0, 255}
                                          : std::initializer_list<png_byte>{0, 0, 255, 0});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 8;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    bytes_t sheet(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, sheet.data(), &size, 0, rgba.data(), 0, nullptr));
    sheet.resize(size);
    write_file("sheet.png", sheet);
    write_text("text.png", "no picture here\n");
    // The signature and a header of 100000 by 100000 pixels, 8-bit RGB,
    // with the checksum libpng tests.
    bytes_t huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                    'I', 'H', 'D', 'R', 0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 2, 0, 0, 0};
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, huge.data() + 12, 17));
    for (int k = 3; k >= 0; k--)
        huge.push_back(static_cast<unsigned char>(crc >> (8 * k)));
    write_file("huge.png", huge);

    std::string gltf = triangle_gltf(TEXTURED_MATERIAL, "{\"uri\": \"data:image/png;base64," + base64(sheet) + "\"}");
    struct texture_case {
        std::string path;  // the model
        int read;          // textures read, 0 or 1
        const char *ramp;  // the face's ramp
    } cases[] = {
        {textured_triangle_obj("sheet.obj", "1 1 1", "sheet.png"), 1, "orange"},
        {write_text("held.gltf", gltf), 1, "orange"},
        {textured_triangle_obj("text.obj", "0 0 1", "text.png"), 0, "blue"},
        {textured_triangle_obj("huge.obj", "0 0 1", "huge.png"), 0, "blue"},
    };
    for (const texture_case &c : cases) {
        SCOPED_TRACE(c.path);
        expect_textured_triangle(c.path, c.read, c.ramp);
    }
}

// An 8 by 8 JPEG image of one colour, as libjpeg writes it: in one scan,
// or in the several of a progressive image.
bytes_t solid_jpeg(unsigned char r, unsigned char g, unsigned char b, bool progressive = false)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = cinfo.image_height = 8;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    unsigned char row[8 * 3];
    for (int x = 0; x < 8; x++) {
        row[3 * x] = r;
        row[3 * x + 1] = g;
        row[3 * x + 2] = b;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    bytes_t out(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// Sets the width and height a JPEG file's frame header gives; false when
// the file has none.
bool set_jpeg_size(bytes_t *jpeg, int width, int height)
{
    bytes_t &j = *jpeg;
    std::size_t sof = 0;
    while (sof + 9 < j.size() && !(j[sof] == 0xFF && j[sof + 1] >= 0xC0 && j[sof + 1] <= 0xC2))
        sof++;
    if (sof + 9 >= j.size())
        return false;
    j[sof + 5] = static_cast<unsigned char>(height >> 8);
    j[sof + 6] = static_cast<unsigned char>(height);
    j[sof + 7] = static_cast<unsigned char>(width >> 8);
    j[sof + 8] = static_cast<unsigned char>(width);
    return true;
}

void put_le32(bytes_t *out, std::uint32_t v)
{
    for (int k = 0; k < 4; k++)
        out->push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// A binary glTF file: the JSON text and one buffer, each padded to four bytes.
bytes_t glb_file(std::string json, bytes_t bin)
{
    while (json.size() % 4)
        json += ' ';
    while (bin.size() % 4)
        bin.push_back(0);
    bytes_t out = {'g', 'l', 'T', 'F'};
    put_le32(&out, 2);
    put_le32(&out, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    put_le32(&out, static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    put_le32(&out, static_cast<std::uint32_t>(bin.size()));
    out.insert(out.end(), {'B', 'I', 'N', 0});
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

// JPEG textures, as common in public collections as PNG ones, give their
// mean colour too: as a file an OBJ file names, and as bytes a binary glTF
// file holds, and a progressive one too. A file named .jpg that is none, a
// JPEG cut off before its end (libjpeg would fill the rest with grey; a
// progressive one is turned down before its rows are read) and a JPEG whose
// header claims 60000 by 60000 pixels (its fields hold at most 65535) leave
// the material's own colour (blue).
// An SGI image of width by height pixels whose channels come from pixel(x,
// y), bytes per channel 1 or 2, stored plain or (bytes per channel 1)
// run-length coded as literal runs.
template <typename Pixel>
static bytes_t sgi_image(int width, int height, int channels, int bpc, bool coded, Pixel pixel)
{
    bytes_t out(512, 0);
    auto put16 = [](bytes_t *b, std::size_t at, int v) {
        (*b)[at] = static_cast<unsigned char>(v >> 8);
        (*b)[at + 1] = static_cast<unsigned char>(v);
    };
    put16(&out, 0, 474);
    out[2] = coded ? 1 : 0;
    out[3] = static_cast<unsigned char>(bpc);
    put16(&out, 4, 3);
    put16(&out, 6, width);
    put16(&out, 8, height);
    put16(&out, 10, channels);
    std::vector<bytes_t> rows;
    for (int c = 0; c < channels; c++) {
        for (int y = 0; y < height; y++) {
            bytes_t row;
            for (int x = 0; x < width; x++) {
                if (coded && x % 127 == 0)
                    row.push_back(static_cast<unsigned char>(0x80 | std::min(127, width - x)));
                unsigned char v = pixel(x, y)[c];
                row.push_back(v);
                if (bpc == 2)
                    row.push_back(v);
            }
            if (coded)
                row.push_back(0);
            rows.push_back(row);
        }
    }
    if (coded) {
        std::size_t at = 512 + 8 * rows.size();
        out.resize(at);
        for (std::size_t r = 0; r < rows.size(); r++) {
            auto put32 = [&](std::size_t where, std::size_t v) {
                for (int k = 0; k < 4; k++)
                    out[where + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
            };
            put32(512 + 4 * r, at);
            put32(512 + 4 * (rows.size() + r), rows[r].size());
            at += rows[r].size();
        }
    }
    for (const bytes_t &row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

// SGI images are the textures of many AC3D models. Their mean is taken
// plain or run-length coded, of 8 or 16 bits a channel, weighted by alpha;
// a damaged one is skipped for the material's colour.
TEST(ConvertObj, SgiTextureMeanColourChoosesTheRamp)
{
    // Two columns of opaque orange, the rest clear blue: orange only when
    // the alpha weighs each pixel.
    auto sheet = [](int x, int) {
        return x < 2 ? std::array<unsigned char, 4>{250, 120, 0, 255} : std::array<unsigned char, 4>{0, 0, 255, 0};
    };
    auto orange = [](int, int) { return std::array<unsigned char, 4>{250, 120, 0, 255}; };
    write_file("coded.rgba", sgi_image(8, 8, 4, 1, true, sheet));
    write_file("wide.rgba", sgi_image(300, 2, 4, 1, true, sheet));
    write_file("plain16.rgb", sgi_image(8, 8, 3, 2, false, orange));
    // A run that overfills its row, a row that starts past the end of the
    // file, a file cut inside its plain rows, and a header of 10000 by 10000.
    bytes_t overfull = sgi_image(8, 8, 3, 1, true, orange);
    overfull[512 + 8 * 24] = 0x80 | 9;
    write_file("overfull.rgb", overfull);
    bytes_t astray = sgi_image(8, 8, 3, 1, true, orange);
    astray[512 + 4 * 5] = 0x7f;
    write_file("astray.rgb", astray);
    bytes_t cut = sgi_image(8, 8, 3, 1, false, orange);
    cut.resize(cut.size() - 1);
    write_file("cut.rgb", cut);
    bytes_t huge = sgi_image(1, 1, 3, 1, false, orange);
    huge.resize(512);
    for (int at : {6, 8}) {  // width and height, 10000 each
        huge[at] = 0x27;
        huge[at + 1] = 0x10;
    }
    write_file("huge.rgb", huge);
    struct {
        const char *texture;
        int read;
        const char *ramp;
    } cases[] = {
        {"coded.rgba", 1, "orange"}, {"wide.rgba", 1, "orange"},  {"plain16.rgb", 1, "orange"},
        {"overfull.rgb", 0, "blue"}, {"astray.rgb", 0, "blue"},   {"cut.rgb", 0, "blue"},
        {"huge.rgb", 0, "blue"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.texture);
        expect_textured_triangle(textured_triangle_obj("sgi.obj", "0 0 1", c.texture), c.read, c.ramp);
    }
}

TEST(ConvertObj, JpegTextureMeanColourChoosesTheRamp)
{
    bytes_t photo = solid_jpeg(250, 120, 0);
    write_file("photo.jpg", photo);
    write_text("text.jpg", "no picture here\n");
    write_file("cut.jpg", bytes_t(photo.begin(), photo.end() - 4));
    bytes_t layers = solid_jpeg(250, 120, 0, true);
    write_file("layers.jpg", layers);
    write_file("cutlayers.jpg", bytes_t(layers.begin(), layers.end() - 4));
    bytes_t huge = photo;
    ASSERT_TRUE(set_jpeg_size(&huge, 60000, 60000));
    write_file("huge.jpg", huge);

    bytes_t bin = triangle_positions();
    bin.insert(bin.end(), photo.begin(), photo.end());
    std::string json = triangle_gltf(TEXTURED_MATERIAL, "{\"bufferView\": 1, \"mimeType\": \"image/jpeg\"}",
                                     ", {\"buffer\": 0, \"byteOffset\": 36, \"byteLength\": " +
                                         std::to_string(photo.size()) + "}",
                                     "{\"byteLength\": " + std::to_string(bin.size()) + "}");
    write_file("held.glb", glb_file(json, bin));
    struct texture_case {
        std::string model;  // OBJ file name; its MTL file names image
        const char *image;  // the texture, or null for the binary glTF file
        int read;           // textures read, 0 or 1
        const char *ramp;   // the face's ramp
    } cases[] = {
        {"photo.obj", "photo.jpg", 1, "orange"},
        {"held.glb", nullptr, 1, "orange"},
        {"text.obj", "text.jpg", 0, "blue"},
        {"cut.obj", "cut.jpg", 0, "blue"},
        {"layers.obj", "layers.jpg", 1, "orange"},
        {"cutlayers.obj", "cutlayers.jpg", 0, "blue"},
        {"huge.obj", "huge.jpg", 0, "blue"},
    };
    for (const texture_case &c : cases) {
        SCOPED_TRACE(c.model);
        std::string path = c.image ? textured_triangle_obj(c.model, c.read ? "1 1 1" : "0 0 1", c.image)
                                   : (scratch_dir() / c.model).string();
        expect_textured_triangle(path, c.read, c.ramp);
    }
}

// Textures whose headers claim the most pixels a texture may have (8192 by
// 8192) in front of a few bytes: a PNG holding one row of its pixels, and a
// progressive JPEG holding one block, which libjpeg would read whole into a
// table of every block before its first row. Each is skipped for the
// material's colour in memory that follows its bytes: before, the PNG took
// 270 MB (its pixel buffer was cleared whole before libpng read a row) and
// the JPEG 200 MB. The largest reading child is measured.
TEST(ConvertObj, TexturesClaimingMorePixelsThanTheyHoldTakeLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own memory hides what the reader takes";
#endif
    bytes_t png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto put_chunk = [&png](const char *type, const bytes_t &data) {
        for (int k = 3; k >= 0; k--)
            png.push_back(static_cast<unsigned char>(data.size() >> (8 * k)));
        bytes_t typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        png.insert(png.end(), typed.begin(), typed.end());
        std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
        for (int k = 3; k >= 0; k--)
            png.push_back(static_cast<unsigned char>(crc >> (8 * k)));
    };
    put_chunk("IHDR", {0, 0, 0x20, 0, 0, 0, 0x20, 0, 8, 6, 0, 0, 0});  // 8192 by 8192, 8-bit RGBA
    bytes_t row(1 + 8192 * 4, 0);  // filter byte, then the pixels
    uLongf packed_size = compressBound(static_cast<uLong>(row.size()));
    bytes_t packed(packed_size);
    ASSERT_EQ(compress(packed.data(), &packed_size, row.data(), static_cast<uLong>(row.size())), Z_OK);
    packed.resize(packed_size);
    put_chunk("IDAT", packed);
    put_chunk("IEND", {});
    write_file("claims.png", png);
    bytes_t jpeg = solid_jpeg(250, 120, 0, true);
    ASSERT_TRUE(set_jpeg_size(&jpeg, 8192, 8192));
    write_file("claims.jpg", jpeg);

    for (const char *image : {"claims.png", "claims.jpg"}) {
        SCOPED_TRACE(image);
        std::string obj = std::string(image) + ".obj";
        expect_textured_triangle(textured_triangle_obj(obj, "0 0 1", image), 0, "blue");
    }
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 100L * 1024L);  // KB
}

// A progressive JPEG whose last scan is repeated 20,000 times (a few bytes
// each): libjpeg passes over every block of the image once a scan, so the
// file kept it busy for about 15 s of processor time and the whole import
// was refused at the time limit. The read ends at the first scan past the
// most a texture may have, and the texture is skipped for the material's
// colour; the limit is set low here, so a reader that passes over every
// scan is refused.
TEST(ConvertObj, JpegOfEndlessScansIsLeftAtTheScanLimit)
{
    bytes_t jpeg = solid_jpeg(250, 120, 0, true);
    ASSERT_TRUE(set_jpeg_size(&jpeg, 2048, 2048));
    std::size_t last_scan = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            last_scan = i;
    ASSERT_GT(last_scan, 0u);
    const bytes_t scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan), jpeg.end() - 2);
    bytes_t endless(jpeg.begin(), jpeg.end() - 2);  // all but the end marker
    for (int k = 0; k < 20000; k++)
        endless.insert(endless.end(), scan.begin(), scan.end());
    endless.insert(endless.end(), {0xFF, 0xD9});
    write_file("endless.jpg", endless);
    setenv("ZELK_IMPORT_SECONDS", "3", 1);
    expect_textured_triangle(textured_triangle_obj("endless.obj", "0 0 1", "endless.jpg"), 0, "blue");
    unsetenv("ZELK_IMPORT_SECONDS");
}

// Texture names as real model files write them find their file as a
// viewer would: Windows separators, a path from the author's machine (its
// last part is looked for in the model's folder and its textures folder),
// another letter case, a URI. Each model sits in a folder of its own with
// the orange picture where the case puts it; a name that finds nothing
// leaves the material's blue. A "..\..\" name must not lead the search
// out of the model's folder: outside.jpg lies one and two folders up.
TEST(ConvertObj, TextureNamesFromOtherMachinesFindTheirFile)
{
    bytes_t photo = solid_jpeg(250, 120, 0);
    fs::path root = scratch_dir() / "named";
    std::string beside = (root / "elsewhere" / "wood.jpg").string();
    fs::create_directories(root / "elsewhere");
    write_file("named/elsewhere/wood.jpg", photo);
    write_file("named/outside.jpg", photo);
    write_file("outside.jpg", photo);
    struct name_case {
        const char *folder;   // the model's folder under named/
        std::string name;     // what the MTL file names
        const char *placed;   // where the picture is, in the model's folder; or null
        const char *ramp;     // the face's ramp
    } cases[] = {
        {"dot", ".\\wood.jpg", "wood.jpg", "orange"},
        {"sub", "textures\\wood.jpg", "textures/wood.jpg", "orange"},
        {"drive", "C:\\Users\\someone\\tex\\wood.jpg", "wood.jpg", "orange"},
        {"volume", "HQ:ASSIMP/models/wood.jpg", "Textures/wood.jpg", "orange"},
        {"home", "/nowhere-on-this-machine/someone/tex/wood.jpg", "textures/wood.jpg", "orange"},
        {"absolute", beside, nullptr, "orange"},
        {"case", "EarthCylindric.jpg", "earthCylindric.jpg", "orange"},
        {"subcase", "TEXTURES\\Wood.JPG", "textures/wood.jpg", "orange"},
        {"escaped", "my%20wood.jpg", "my wood.jpg", "orange"},
        {"uri", "file://tex/my%20wood.jpg", "tex/my wood.jpg", "orange"},
        {"up", "..\\..\\outside.jpg", nullptr, "blue"},
        {"none", "nothing.jpg", "wood.jpg", "blue"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = std::string("named/") + c.folder + "/";
        if (c.placed) {
            fs::create_directories((scratch_dir() / (dir + c.placed)).parent_path());
            write_file(dir + c.placed, photo);
        }
        fs::create_directories(scratch_dir() / dir);
        expect_textured_triangle(textured_triangle_obj(dir + "m.obj", "0 0 1", c.name),
                                 std::string(c.ramp) == "orange", c.ramp);
    }
}

// Public models give thousands of materials one texture sheet: the picture
// is read once however each material spells its name (before, each
// material decoded it anew, and a thousand materials naming one 4096 by
// 4096 picture outran the reading child's processor time). Names that find
// no picture to read, among them paths no picture may be read through (a
// FIFO, which would hold the import up, a folder, a link to itself, a link
// to an endless device), leave the material's own blue.
TEST(ConvertObj, TextureSharedByManyMaterialsIsReadOnce)
{
    fs::path dir = scratch_dir() / "shared";
    fs::create_directories(dir / "folder.jpg");
    write_file("shared/sheet.jpg", solid_jpeg(250, 120, 0));
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink("loop.jpg", dir / "loop.jpg");
    fs::create_symlink("/dev/zero", dir / "zero.jpg");
    struct shared_case {
        const char *name;  // what the material names
        const char *ramp;  // its face's ramp
    } cases[] = {
        {"sheet.jpg", "orange"},      {"SHEET.JPG", "orange"},    {".\\sheet.jpg", "orange"},
        {"file:sheet%2Ejpg", "orange"}, {"sub/../sheet.jpg", "orange"}, {"pipe.jpg", "blue"},
        {"folder.jpg", "blue"},       {"loop.jpg", "blue"},       {"zero.jpg", "blue"},
        {"gone.jpg", "blue"},         {"gone.jpg", "blue"},       {"sheet%00.jpg", "blue"},
    };
    std::string mtl, obj = "mtllib m.mtl\n";
    int k = 0;
    for (const shared_case &c : cases) {
        mtl += "newmtl m" + std::to_string(k) + "\nKd 0 0 1\nmap_Kd " + c.name + "\n";
        obj += "v " + std::to_string(2 * k) + " 0 0\nv " + std::to_string(2 * k + 1) + " 0 0\nv " +
               std::to_string(2 * k) + " 1 0\n";
        k++;
    }
    for (k = 0; k < static_cast<int>(std::size(cases)); k++)
        obj += "usemtl m" + std::to_string(k) + "\nf " + std::to_string(3 * k + 1) + " " +
               std::to_string(3 * k + 2) + " " + std::to_string(3 * k + 3) + "\n";
    write_text("shared/m.mtl", mtl);
    import_options opt;
    default_import_options(&opt);
    imported in = import_file(write_text("shared/m.obj", obj), opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    EXPECT_EQ(in.report.textures_read, 5);
    EXPECT_EQ(in.report.texture_files, 1);
    EXPECT_EQ(in.report.textures_skipped, 7);
    ASSERT_EQ(in.model.num_polygons, static_cast<int>(std::size(cases)));
    // The faces lie one beside the other along x, in the materials' order.
    std::vector<std::pair<fixed, std::string>> faces;
    for (int p = 0; p < in.model.num_polygons; p++) {
        const struct polygon &poly = in.model.polygons[p];
        fixed left = poly.vertex_ptrs[0]->x;
        for (int c = 1; c < poly.num_corners; c++)
            left = std::min(left, poly.vertex_ptrs[c]->x);
        faces.emplace_back(left, ramp_of(poly.corners[0].colour >> 16));
    }
    std::sort(faces.begin(), faces.end());
    for (std::size_t p = 0; p < faces.size(); p++)
        EXPECT_EQ(faces[p].second, cases[p].ramp) << cases[p].name;
    free_polygon_model(&in.model);
}

// A glTF material marked doubleSided (a leaf, a flag) is meant to be seen
// from both sides: with culling left to its default the model is written
// with culling off, and an explicit --cull still wins. Other materials
// leave culling as it was.
TEST(ConvertObj, DoubleSidedGltfMaterialTurnsCullingOff)
{
    std::string both = write_text("both.gltf", triangle_gltf("{\"doubleSided\": true}"));
    std::string one = write_text("one.gltf", triangle_gltf("{\"doubleSided\": false}"));
    struct cull_case {
        const std::string &file;
        int cull_given;      // 1: --cull given
        int two_sided;       // meshes reported two-sided
        int backface_cull;   // the flag written
    } cases[] = {
        {both, 0, 1, 0},
        {both, 1, 1, 1},
        {one, 0, 0, 1},
    };
    for (const cull_case &c : cases) {
        SCOPED_TRACE(c.file + (c.cull_given ? " --cull" : ""));
        import_options opt;
        default_import_options(&opt);
        opt.cull_given = c.cull_given;
        imported in = import_file(c.file, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_EQ(in.report.two_sided, c.two_sided);
        EXPECT_EQ(in.report.cull_dropped, c.backface_cull == 0);
        EXPECT_EQ(in.model.backface_cull, c.backface_cull);
        free_polygon_model(&in.model);
    }
}

// An image whose header announces more than its bytes hold is never given
// to Allegro's loader (a 40000 by 40000 BMP of 86 bytes ended the programme):
// as a texture it is skipped for the material's own colour, as a palette it
// is refused with the cause.
TEST(ConvertObj, ImagesWhoseHeadersOverreachAreNeverLoaded)
{
    start_allegro_headless();
    bytes_t header(86, 0);
    header[0] = 'B';
    header[1] = 'M';
    header[14] = 40;
    for (int at : {18, 22}) {  // 40000 = 0x9C40 each way
        header[at] = 0x40;
        header[at + 1] = 0x9C;
    }
    header[26] = 1;
    header[28] = 24;
    std::string huge = write_file("huge.bmp", header);
    write_text("huge.mtl", "newmtl huge\nKd 1 0.47 0\nmap_Kd huge.bmp\n");
    std::string obj = write_text("huge.obj", "mtllib huge.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                             "usemtl huge\nf 1 2 3\n");
    import_options opt;
    default_import_options(&opt);
    imported in = import_file(obj, opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    EXPECT_EQ(in.report.textures_read, 0);
    EXPECT_EQ(in.report.textures_skipped, 1);
    EXPECT_EQ(ramp_of(in.model.polygons[0].corners[0].colour >> 16), "orange");
    free_polygon_model(&in.model);

    RGB pal[PAL_SIZE];
    char err[256] = "";
    EXPECT_EQ(load_palette_file(huge.c_str(), pal, err, sizeof err), IMPORT_BAD_INPUT);
    EXPECT_NE(std::string(err).find(huge + ": cannot be read as an image: 40000 by 40000 pixels"),
              std::string::npos)
        << err;
}

// Faces the fills cannot draw as they stand are cut into triangles, faces
// without area are dropped, and the drawn area stays what the file held.
TEST(ConvertObj, FacesAreSplitOrDroppedIntoDrawableOnes)
{
    std::string twenty = "";
    for (int k = 0; k < 20; k++) {
        double a = 2 * M_PI * k / 20;
        char text[96];
        std::snprintf(text, sizeof text, "v %.6f %.6f 0\n", 4 * std::cos(a), 4 * std::sin(a));
        twenty += text;
    }
    twenty += "f";
    for (int k = 1; k <= 20; k++)
        twenty += ' ' + std::to_string(k);
    twenty += "\n";
    struct {
        const char *name;
        std::string obj;
        int split, dropped, faces_out;
        double area;  // square units drawn; < 0: the area of the 20-gon
    } cases[] = {
        {"twenty corners", twenty, 1, 0, 18, -1},
        {"concave L", "v 0 0 0\nv 4 0 0\nv 4 1 0\nv 1 1 0\nv 1 3 0\nv 0 3 0\nf 1 2 3 4 5 6\n", 1, 0, 4, 6},
        {"convex quad kept", "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4\n", 0, 0, 1, 4},
        {"bent quad", "v 0 0 0\nv 2 0 0\nv 2 2 1\nv 0 2 0\nf 1 2 3 4\n", 1, 0, 2, -2},
        {"star", "v 0 3 0\nv 1 -2 0\nv -2 1 0\nv 2 1 0\nv -1 -2 0\nf 1 2 3 4 5\n", 1, 0, -1, -3},
        {"collinear triangle", "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\n", 0, 1, 1, 0.5},
        {"repeated corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 2 1\nf 1 2 3\n", 0, 1, 1, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_text("faces.obj", c.obj);
        imported in = import_file(path, unscaled_options());
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_EQ(in.report.faces_split, c.split);
        EXPECT_EQ(in.report.faces_dropped, c.dropped);
        if (c.faces_out >= 0) {
            EXPECT_EQ(in.model.num_polygons, c.faces_out);
        }
        for (int p = 0; p < in.model.num_polygons; p++) {
            EXPECT_LE(in.model.polygons[p].num_corners, MAX_CORNERS);
            EXPECT_GT(area(&in.model.polygons[p]), 0.0);
        }
        if (c.area == -1) {
            EXPECT_NEAR(total_area(&in.model), 0.5 * 20 * 16 * std::sin(2 * M_PI / 20), 1e-3);
        } else if (c.area > 0) {
            EXPECT_NEAR(total_area(&in.model), c.area, 1e-3);
        }
        free_polygon_model(&in.model);
    }
}

// A B3D chunk: its four-letter tag, the length of its body, the body.
static std::string b3d_chunk(const char *tag, const std::string &body)
{
    std::int32_t n = static_cast<std::int32_t>(body.size());
    return std::string(tag, 4) + std::string(reinterpret_cast<const char *>(&n), 4) + body;
}

template <typename T> static std::string b3d_words(std::initializer_list<T> values)
{
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char *>(&v), sizeof v);
    return out;
}

// Sound files that the importer's readers describe wrongly to its own check:
// the OBJ reader reads a face of two corners (a loose edge, as modellers
// export them) or one as a line or a point without marking its mesh as
// holding any, and the B3D reader lets an animation's keys run past the
// length it states (game characters), and the STL reader leaves an empty
// solid as a mesh without a vertex. Each was refused with the check's
// words ("Validation failed: aiMesh::mFaces[2] is a LINE but ..."); the
// square they hold is drawn, the edge, point, animation and empty solid
// left out. A file of empty solids alone holds no polygons.
TEST(ConvertScene, FilesTheReadersDescribeWronglyKeepTheirFaces)
{
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n";
    const std::string mesh = b3d_chunk(
        "MESH", b3d_words<std::int32_t>({-1}) +
                    b3d_chunk("VRTS", b3d_words<std::int32_t>({0, 0, 0}) +
                                          b3d_words<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})) +
                    b3d_chunk("TRIS", b3d_words<std::int32_t>({-1, 0, 1, 2, 0, 2, 3})));
    // A position key at frame 5 of an animation 1 frame long.
    const std::string keys = b3d_chunk("KEYS", b3d_words<std::int32_t>({1, 5}) + b3d_words<float>({0, 0, 0}));
    const std::string anim = b3d_chunk("ANIM", b3d_words<std::int32_t>({0, 1}) + b3d_words<float>({30}));
    const std::string node =
        b3d_chunk("NODE", std::string("root", 5) + b3d_words<float>({0, 0, 0, 1, 1, 1, 1, 0, 0, 0}) + mesh + keys + anim);
    const std::string b3d = b3d_chunk("BB3D", b3d_words<std::int32_t>({1}) + node);
    struct {
        const char *name, *file;
        std::string text;
    } cases[] = {
        {"OBJ face of two corners", "edge.obj", square + "f 2 4\n"},
        {"OBJ face of one corner", "point.obj", square + "f 2\n"},
        {"OBJ line element", "line.obj", square + "l 2 4\n"},
        {"B3D animation keys past its length", "keys.b3d", b3d},
        {"STL empty solid after the square", "solids.stl",
         "solid square\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "endsolid square\nsolid empty\nendsolid empty\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        imported in = import_file(write_text(c.file, c.text), unscaled_options());
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_EQ(in.model.num_polygons, 2);
        EXPECT_NEAR(total_area(&in.model), 1.0, 1e-6);
        free_polygon_model(&in.model);
    }
    imported empty = import_file(write_text("empty.stl", "solid empty\nendsolid empty\n"), unscaled_options());
    EXPECT_EQ(empty.result, IMPORT_BAD_INPUT);
    EXPECT_NE(empty.err.find("empty.stl: holds no polygons, only meshes without a vertex"), std::string::npos)
        << empty.err;
}

// Neighbours agree on their winding, and a closed surface winds outwards,
// whichever faces the file had the wrong way round.
TEST(ConvertObj, ClosedSurfacesAreWoundOutwards)
{
    const std::vector<int> inward[] = {{}, {2}, {0, 3, 5}, {0, 1, 2, 3, 4, 5}};
    for (const std::vector<int> &wrong : inward) {
        SCOPED_TRACE(wrong.size());
        std::string path = write_text("cube.obj", cube_obj(wrong));
        imported in = import_file(path, unscaled_options());
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_EQ(in.model.num_polygons, 6);
        EXPECT_EQ(in.report.faces_flipped, static_cast<int>(wrong.size()));
        EXPECT_EQ(in.report.open_edges, 0);
        EXPECT_TRUE(consistently_closed(&in.model));
        EXPECT_NEAR(signed_volume(&in.model), 8.0, 1e-6);
        free_polygon_model(&in.model);
    }
}

// A file whose z axis points up stands up on the engine's y axis, still
// wound outwards.
TEST(ConvertObj, UpAxisZStandsTheModelUp)
{
    std::string path = write_text("tall.obj", "v -1 -2 0\nv 1 -2 0\nv 1 2 0\nv -1 2 0\n"
                                              "v -1 -2 6\nv 1 -2 6\nv 1 2 6\nv -1 2 6\n"
                                              "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\n"
                                              "f 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n");
    import_options opt = unscaled_options();
    opt.z_up = 1;
    imported in = import_file(path, opt);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    fixed lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (int i = 0; i < in.model.num_vertices; i++) {
        point p = position(&in.model.vertices[i]);
        for (int c = 0; c < 3; c++) {
            lo[c] = std::min(lo[c], p[c]);
            hi[c] = std::max(hi[c], p[c]);
        }
    }
    EXPECT_EQ(hi[0] - lo[0], itofix(2));
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[1], itofix(6));
    EXPECT_EQ(hi[2] - lo[2], itofix(4));
    EXPECT_EQ(in.report.faces_flipped, 0);
    EXPECT_NEAR(signed_volume(&in.model), 48.0, 1e-6);
    free_polygon_model(&in.model);
}

// One quad facing up (+y) shown by five nodes: plain, mirrored in x (still
// facing up), mirrored in y (now facing down), mirrored twice through a
// parent and a child (a half turn, facing up), and turned half round x
// (facing down). A mirroring node reflects space, not the faces' winding:
// those of its meshes must be reversed, or the copy is drawn inside out,
// culled from the side it faces and lit from the other. The quad is an open
// surface, so the winding step leaves it as the file's nodes placed it.
TEST(ConvertScene, MirroringNodesKeepTheirFacesOutwards)
{
    std::string path = write_text(
        "mirrors.dae",
        "<?xml version=\"1.0\"?>\n"
        "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
        "<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n"
        "<library_geometries><geometry id=\"quad\"><mesh>\n"
        "<source id=\"p\"><float_array id=\"pa\" count=\"12\">0 0 0 1 0 0 1 0 1 0 0 1</float_array>\n"
        "<technique_common><accessor source=\"#pa\" count=\"4\" stride=\"3\">"
        "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
        "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>\n"
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>\n"
        "<triangles count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
        "<p>0 2 1 0 3 2</p></triangles>\n"
        "</mesh></geometry></library_geometries>\n"
        "<library_visual_scenes><visual_scene id=\"s\">\n"
        "<node id=\"plain\"><instance_geometry url=\"#quad\"/></node>\n"
        "<node id=\"x\"><translate>3 0 0</translate><scale>-1 1 1</scale>"
        "<instance_geometry url=\"#quad\"/></node>\n"
        "<node id=\"y\"><translate>6 0 0</translate><scale>1 -1 1</scale>"
        "<instance_geometry url=\"#quad\"/></node>\n"
        "<node id=\"twice\"><translate>9 0 0</translate><scale>-1 1 1</scale>"
        "<node id=\"inner\"><scale>1 1 -1</scale><instance_geometry url=\"#quad\"/></node></node>\n"
        "<node id=\"turned\"><translate>12 0 0</translate><rotate>1 0 0 180</rotate>"
        "<instance_geometry url=\"#quad\"/></node>\n"
        "</visual_scene></library_visual_scenes>\n"
        "<scene><instance_visual_scene url=\"#s\"/></scene>\n"
        "</COLLADA>\n");
    // Each node's quad by the whole unit its x starts at, and the way it faces.
    const std::map<int, int> facing = {{0, 1}, {2, 1}, {6, -1}, {8, 1}, {12, -1}};
    imported in = import_file(path, unscaled_options());
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    ASSERT_EQ(in.model.num_polygons, 10);
    std::map<int, int> seen;
    for (int p = 0; p < in.model.num_polygons; p++) {
        const struct polygon *poly = &in.model.polygons[p];
        fixed x = INT32_MAX;
        for (int k = 0; k < poly->num_corners; k++)
            x = std::min(x, poly->vertex_ptrs[k]->x);
        const vertex *a = poly->vertex_ptrs[0], *b = poly->vertex_ptrs[1], *c = poly->vertex_ptrs[2];
        double ny = static_cast<double>(c->x - a->x) * (b->z - a->z) -
                    static_cast<double>(c->z - a->z) * (b->x - a->x);
        int at = x >> 16;
        SCOPED_TRACE(at);
        ASSERT_EQ(facing.count(at), 1u);
        EXPECT_EQ(ny > 0 ? 1 : -1, facing.at(at));
        seen[at]++;
    }
    EXPECT_EQ(seen.size(), facing.size());
    free_polygon_model(&in.model);
}

// The light picks the shade along the ramp: with the light above, the top
// of a flat cube is the brightest face and the bottom the darkest; with the
// light below, the other way round.
TEST(ConvertObj, LightDirectionPicksTheShade)
{
    std::string path = write_text("lit.obj", cube_obj({}));
    for (double up : {1.0, -1.0}) {
        SCOPED_TRACE(up);
        import_options opt = unscaled_options();
        opt.gouraud = 0;
        opt.light[0] = 0, opt.light[1] = up, opt.light[2] = 0;
        imported in = import_file(path, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        int top = -1, bottom = -1;
        std::vector<int> sides;
        for (int p = 0; p < in.model.num_polygons; p++) {
            const struct polygon *poly = &in.model.polygons[p];
            bool all_top = true, all_bottom = true;
            for (int k = 0; k < poly->num_corners; k++) {
                all_top = all_top && poly->vertex_ptrs[k]->y == itofix(1);
                all_bottom = all_bottom && poly->vertex_ptrs[k]->y == itofix(-1);
                EXPECT_EQ(poly->corners[k].colour, poly->corners[0].colour);
            }
            int c = poly->corners[0].colour;
            EXPECT_EQ(ramp_of(c), "grey");
            (all_top ? top : all_bottom ? bottom : sides.emplace_back()) = c;
        }
        ASSERT_EQ(sides.size(), 4u);
        int bright = up > 0 ? top : bottom, dark = up > 0 ? bottom : top;
        for (int c : sides) {
            EXPECT_GT(bright, c);
            EXPECT_GT(c, dark);
        }
        free_polygon_model(&in.model);
    }
}

// Only the light's direction counts, however large or small its numbers:
// with components whose squares leave the double range (1e200, 1e-200) the
// light's length came out infinite or 0 and the model was shaded unlit.
TEST(ConvertObj, LightOfAnyMagnitudeShadesByItsDirection)
{
    std::string path = write_text("lit_far.obj", cube_obj({}));
    auto shades = [&](double x, double y, double z) {
        import_options opt = unscaled_options();
        opt.light[0] = x, opt.light[1] = y, opt.light[2] = z;
        imported in = import_file(path, opt);
        EXPECT_EQ(in.result, IMPORT_OK) << in.err;
        std::vector<int> colours;
        for (int p = 0; p < in.model.num_polygons; p++)
            for (int k = 0; k < in.model.polygons[p].num_corners; k++)
                colours.push_back(in.model.polygons[p].corners[k].colour);
        free_polygon_model(&in.model);
        return colours;
    };
    const double direction[3] = {0.3, 1, -0.6};
    std::vector<int> plain = shades(direction[0], direction[1], direction[2]);
    for (double factor : {1e300, 1e200, 1e-200, 1e-300}) {
        SCOPED_TRACE(factor);
        EXPECT_EQ(shades(direction[0] * factor, direction[1] * factor, direction[2] * factor), plain);
    }
    EXPECT_EQ(shades(1e308, 1e308, 1e308), shades(1, 1, 1));
}

// A model far beyond the fixed range is scaled into the board square by
// default; asked to keep its size, or scaled past the range, it is refused
// with the file named. Nothing wraps round.
TEST(ConvertObj, HugeModelsAreScaledOrRefusedNeverWrapped)
{
    std::string cube = cube_obj({});
    std::string huge;
    std::istringstream lines(cube);
    for (std::string line; std::getline(lines, line);) {
        if (line[0] == 'v') {
            double x, y, z;
            std::sscanf(line.c_str(), "v %lf %lf %lf", &x, &y, &z);
            char text[128];
            std::snprintf(text, sizeof text, "v %.1f %.1f %.1f\n", 3e6 + x * 5e6, y * 2e6, z * 1e6);
            huge += text;
        } else {
            huge += line + "\n";
        }
    }
    std::string path = write_text("huge.obj", huge);
    import_options fit;
    default_import_options(&fit);
    imported in = import_file(path, fit);
    ASSERT_EQ(in.result, IMPORT_OK) << in.err;
    fixed lo_y = INT32_MAX, hi_y = INT32_MIN;
    for (int i = 0; i < in.model.num_vertices; i++) {
        const vertex *v = &in.model.vertices[i];
        EXPECT_LE(std::abs(v->x), itofix(5));
        EXPECT_LE(std::abs(v->z), itofix(5));
        lo_y = std::min(lo_y, v->y);
        hi_y = std::max(hi_y, v->y);
    }
    // The footprint limits the factor: 10 by 4 by 2 units for 1e7 by 4e6 by
    // 2e6 in the file.
    EXPECT_EQ(lo_y, 0);
    EXPECT_NEAR(fixtof(hi_y), 4.0, 1e-4);
    EXPECT_NEAR(signed_volume(&in.model), 10.0 * 4.0 * 2.0, 1e-2);
    free_polygon_model(&in.model);

    import_options too_far[3];
    for (import_options &o : too_far)
        default_import_options(&o);
    too_far[0].fit = 0, too_far[0].scale = 1.0;
    too_far[1].fit = 0, too_far[1].height = 1e5;
    too_far[2].fit = 0, too_far[2].scale = 0.01;
    for (const import_options &o : too_far) {
        imported r = import_file(path, o);
        EXPECT_EQ(r.result, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("fixed point"), std::string::npos) << r.err;
    }
}

constexpr int segments = 64;

// OBJ index of ring r (from 1), segment s of the sphere below.
int at(int r, int s) { return (r - 1) * segments + (s % segments) + 1; }

// A dense sphere of about 8,000 triangles meets each budget, and what is
// left is still a closed surface wound outwards.
TEST(ConvertObj, MaxPolygonsMeetsTheBudget)
{
    std::string obj;
    const int rings = 64;
    for (int r = 1; r < rings; r++) {
        for (int s = 0; s < segments; s++) {
            double t = M_PI * r / rings, p = 2 * M_PI * s / segments;
            char text[96];
            std::snprintf(text, sizeof text, "v %.6f %.6f %.6f\n", std::sin(t) * std::cos(p),
                          std::cos(t), std::sin(t) * std::sin(p));
            obj += text;
        }
    }
    obj += "v 0 1 0\nv 0 -1 0\n";
    int top = (rings - 1) * segments + 1, bottom = top + 1;
    for (int s = 0; s < segments; s++) {
        char text[96];
        std::snprintf(text, sizeof text, "f %d %d %d\nf %d %d %d\n", top, at(1, s + 1), at(1, s),
                      bottom, at(rings - 1, s), at(rings - 1, s + 1));
        obj += text;
        for (int r = 1; r + 1 < rings; r++) {
            std::snprintf(text, sizeof text, "f %d %d %d %d\n", at(r, s), at(r, s + 1),
                          at(r + 1, s + 1), at(r + 1, s));
            obj += text;
        }
    }
    std::string path = write_text("sphere.obj", obj);
    for (int budget : {3000, 500, 60}) {
        SCOPED_TRACE(budget);
        import_options opt;
        default_import_options(&opt);
        opt.max_polygons = budget;
        imported in = import_file(path, opt);
        ASSERT_EQ(in.result, IMPORT_OK) << in.err;
        EXPECT_GT(in.report.faces_in, budget);
        EXPECT_LE(in.model.num_polygons, budget);
        EXPECT_GE(in.model.num_polygons, budget / 2);
        EXPECT_EQ(in.report.budget_met, 1);
        EXPECT_TRUE(consistently_closed(&in.model));
        EXPECT_GT(signed_volume(&in.model), 0.0);
        free_polygon_model(&in.model);
    }
    // A budget the simplifier meets by leaving nothing is refused with the
    // budget named, not blamed on the scale.
    import_options opt;
    default_import_options(&opt);
    opt.max_polygons = 1;
    imported in = import_file(path, opt);
    if (in.result == IMPORT_OK) {
        EXPECT_LE(in.model.num_polygons, 1);
        free_polygon_model(&in.model);
    } else {
        EXPECT_EQ(in.result, IMPORT_BAD_INPUT);
        EXPECT_NE(in.err.find("--max-polygons"), std::string::npos) << in.err;
        EXPECT_EQ(in.err.find("at this scale"), std::string::npos) << in.err;
    }
}

// The ramps found in the models' palette are the engine's nine, also when
// the palette comes from an image file.
TEST(ConvertPalette, RampsFoundInThePaletteAreTheEngines)
{
    start_allegro_headless();
    RGB pal[PAL_SIZE];
    make_models_palette(pal);
    BITMAP *image = create_bitmap_ex(8, 4, 4);
    clear_to_color(image, 3);
    std::string pcx = (scratch_dir() / "palette.pcx").string();
    ASSERT_EQ(save_pcx(pcx.c_str(), image, pal), 0);
    destroy_bitmap(image);

    RGB loaded[PAL_SIZE];
    char err[512];
    ASSERT_EQ(load_palette_file(pcx.c_str(), loaded, err, sizeof err), IMPORT_OK) << err;
    import_options opt;
    default_import_options(&opt);
    ASSERT_EQ(set_import_palette(&opt, loaded), NUM_PALETTE_RAMPS);
    for (int r = 0; r < NUM_PALETTE_RAMPS; r++) {
        EXPECT_EQ(opt.ramps[r].first, models_palette_ramps[r].first);
        EXPECT_EQ(opt.ramps[r].length, models_palette_ramps[r].length);
    }
    std::string text = write_text("palette.txt", "not an image\n");
    EXPECT_EQ(load_palette_file(text.c_str(), loaded, err, sizeof err), IMPORT_BAD_INPUT);
    EXPECT_NE(std::string(err).find(text), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// The programme itself.

struct run_result {
    int status;
    std::string out, err;
};

// Runs zelk-convert with args through the shell, after the shell command
// before (a limit to set, say), if any.
run_result run_convert(const std::string &args, const std::string &before = "")
{
    std::string out = (scratch_dir() / "stdout.txt").string();
    std::string err = (scratch_dir() / "stderr.txt").string();
    // A run that hangs ends after a minute with status 124, which no case expects.
    std::string command = before + std::string("timeout 60 '") + ZELK_CONVERT + "' " + args + " >'" +
                          out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    return run_result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out), read_all(err)};
}

// Files in the scratch folder whose names begin with prefix.
int files_named(const std::string &prefix)
{
    int n = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(scratch_dir()))
        n += e.path().filename().string().starts_with(prefix);
    return n;
}

// A zip archive holding one file, stored as it is.
static std::string stored_zip(const std::string &name, const std::string &content)
{
    auto le = [](std::string *out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; k++)
            out->push_back(static_cast<char>(v >> (8 * k)));
    };
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())));
    const std::uint32_t size = static_cast<std::uint32_t>(content.size());
    const std::uint32_t name_size = static_cast<std::uint32_t>(name.size());
    std::string zip;
    le(&zip, 0x04034b50, 4);  // local header: version, flags, method 0, time, date
    le(&zip, 20, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0x21, 2);
    le(&zip, crc, 4), le(&zip, size, 4), le(&zip, size, 4), le(&zip, name_size, 2), le(&zip, 0, 2);
    zip += name + content;
    const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
    le(&zip, 0x02014b50, 4);  // the directory's one entry
    le(&zip, 20, 2), le(&zip, 20, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0x21, 2);
    le(&zip, crc, 4), le(&zip, size, 4), le(&zip, size, 4), le(&zip, name_size, 2);
    le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 0, 4), le(&zip, 0, 4);
    zip += name;
    const std::uint32_t directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
    le(&zip, 0x06054b50, 4);  // its end
    le(&zip, 0, 2), le(&zip, 0, 2), le(&zip, 1, 2), le(&zip, 1, 2);
    le(&zip, directory_size, 4), le(&zip, directory, 4), le(&zip, 0, 2);
    return zip;
}

TEST(ConvertProgramme, BrokenInputExitsTwoNamingTheFileAndLeavesNoOutput)
{
    bytes_t mdl_short = {7, 0, 0, 0, 1, 0};
    write_file("short.mdl", mdl_short);
    write_file("tiny.dat", bytes_t{3, 1, 2});
    write_text("index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n");
    write_text("words.obj", "hello\n");
    write_text("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1\np 2\n");
    write_text("cut.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n1\n");
    write_text("cut.stl", "solid x\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0\n");
    write_text("noise.glb", "garbage");
    fs::create_directory(scratch_dir() / "folder.obj");
    // A FIFO with no writer: opening it for reading would wait for good.
    for (const char *pipe : {"pipe.obj", "pipe.mdl", "pipe.dat"}) {
        fs::remove(scratch_dir() / pipe);
        ASSERT_EQ(mkfifo((scratch_dir() / pipe).c_str(), 0600), 0);
    }
    const char *inputs[] = {"short.mdl", "tiny.dat",    "index.obj",  "words.obj", "points.obj",
                            "cut.ply",   "cut.stl",     "noise.glb",  "missing.obj",
                            "folder.obj", "pipe.obj",   "pipe.mdl",   "pipe.dat"};
    for (const char *name : inputs) {
        for (const char *out : {"result.mdl", "result.obj"}) {
            SCOPED_TRACE(std::string(name) + " -> " + out);
            std::string in = (scratch_dir() / name).string();
            run_result r = run_convert("'" + in + "' '" + (scratch_dir() / out).string() + "'");
            EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
            EXPECT_NE(r.err.find(in + ": "), std::string::npos) << r.err;
            EXPECT_EQ(files_named("result"), 0);
        }
    }
    // Vertices with no face (a point cloud) are named as such, not by the
    // importer's own "Validation failed: Mesh  contains no faces".
    const std::string cloud_ply = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                  "property float y\nproperty float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
    for (const std::string &in : {write_text("cloud.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"),
                                  write_text("cloud.ply", cloud_ply)}) {
        run_result r = run_convert("'" + in + "' '" + (scratch_dir() / "result.mdl").string() + "'");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find(in + ": holds no polygons, only vertices no face joins"), std::string::npos)
            << r.err;
        EXPECT_EQ(files_named("result"), 0);
    }
    // An AMF file in a zip archive (it opens with the archive's signature)
    // and a 3MF model part saved alone, outside its zip package, are named
    // as such, not by the importer's "Failed to create XML reader for file"
    // or "Failed to open file".
    const std::string amf = "<?xml version=\"1.0\"?>\n<amf unit=\"millimeter\"><object id=\"0\"><mesh>"
                            "<vertices></vertices></mesh></object></amf>\n";
    struct {
        const char *name;
        std::string text;
        const char *cause;
    } packages[] = {
        {"zipped.amf", stored_zip("zipped.amf", amf), "an AMF file compressed as a zip archive"},
        {"part.3mf", "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\"><resources/><build/></model>\n",
         "a 3MF file is a zip package and this one is not"},
    };
    for (const auto &c : packages) {
        SCOPED_TRACE(c.name);
        std::string in = write_text(c.name, c.text);
        run_result r = run_convert("'" + in + "' '" + (scratch_dir() / "result.mdl").string() + "'");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find(in + ": cannot be read: " + c.cause), std::string::npos) << r.err;
        EXPECT_EQ(files_named("result"), 0);
    }
}

// Files a model names (an OBJ's material library, a glTF's buffer) that
// are a FIFO or a device: the importer's open of a FIFO with no writer
// waited for good. They are now taken as files that are not there: the OBJ
// converts without its materials, the glTF, which cannot do without its
// buffer, is refused naming the file.
TEST(ConvertProgramme, FilesAModelNamesThatAreNoRegularFilesNeverHoldItUp)
{
    fs::remove(scratch_dir() / "named.mtl");
    fs::remove(scratch_dir() / "named.bin");
    ASSERT_EQ(mkfifo((scratch_dir() / "named.mtl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((scratch_dir() / "named.bin").c_str(), 0600), 0);
    std::string obj = write_text("names.obj", "mtllib named.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                              "usemtl red\nf 1 2 3\n");
    std::string gltf_head =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
        "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
        "\"buffers\":[{\"uri\":\"";
    std::string gltf_tail =
        "\",\"byteLength\":36}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
        "\"min\":[0,0,0],\"max\":[1,1,0]}]}";
    std::string fifo_gltf = write_text("fifo.gltf", gltf_head + "named.bin" + gltf_tail);
    std::string device_gltf = write_text("device.gltf", gltf_head + "/dev/zero" + gltf_tail);
    std::string out = (scratch_dir() / "named.mdl").string();

    run_result converted = run_convert("'" + obj + "' '" + out + "'");
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(fs::exists(out));
    fs::remove(out);
    for (const std::string &gltf : {fifo_gltf, device_gltf}) {
        SCOPED_TRACE(gltf);
        run_result refused = run_convert("'" + gltf + "' '" + out + "'");
        EXPECT_EQ(refused.status, IMPORT_BAD_INPUT);
        EXPECT_NE(refused.err.find(gltf + ": cannot be read"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// An output name that is a pipe or a link keeps what it is. The .mdl was
// written to a temporary file renamed over the name, which put a file in
// the pipe's place and in the link's (and in a device's: over /dev/full,
// status 0). A pipe no program reads is now refused at once, a pipe that
// is read gets the model, and a link's target gets it.
TEST(ConvertProgramme, OutputsThatAreNoRegularFilesKeepWhatTheyAre)
{
    std::string in = fs::absolute("models/legacy/face.dat").string();
    std::string pipe = (scratch_dir() / "pipe-out.mdl").string();
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    run_result unread = run_convert("'" + in + "' '" + pipe + "'");
    EXPECT_EQ(unread.status, IMPORT_BAD_INPUT);
    EXPECT_NE(unread.err.find(pipe + ": cannot be written: a pipe no program reads from"), std::string::npos)
        << unread.err;
    EXPECT_TRUE(fs::is_fifo(pipe));

    // A reader of the pipe, held open here, takes what the converter writes.
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    run_result piped = run_convert("'" + in + "' '" + pipe + "'");
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The model (some 20 KB) is all in the pipe's buffer once it is written.
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    close(reader);
    std::string direct = (scratch_dir() / "direct.mdl").string();
    ASSERT_EQ(run_convert("'" + in + "' '" + direct + "'").status, 0);
    std::string expected = read_all(direct);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(fs::is_fifo(pipe));

    std::string link = (scratch_dir() / "link.mdl").string();
    fs::remove(link);
    fs::create_symlink("direct.mdl", link);
    fs::remove(direct);
    run_result linked = run_convert("'" + in + "' '" + link + "'");
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_all(direct), expected);

    // An OBJ named by a link: its target and the MTL beside the link.
    std::string obj_link = (scratch_dir() / "link.obj").string();
    fs::remove(obj_link);
    fs::create_symlink("target.obj", obj_link);
    run_result obj = run_convert("'" + in + "' '" + obj_link + "'");
    EXPECT_EQ(obj.status, 0) << obj.err;
    EXPECT_TRUE(fs::is_symlink(obj_link));
    EXPECT_NE(read_all((scratch_dir() / "target.obj").string()).find("mtllib link.mtl"), std::string::npos);
    EXPECT_TRUE(fs::exists(scratch_dir() / "link.mtl"));
}

// A few bytes whose counts declare a billion and a half vertices: refused
// at once, naming the file, and the importer never takes the gigabytes the
// counts ask for (without the limit on its reads each took over 16 GB and
// 15 to 40 s, or ran on past a minute). Address-sanitizer builds read
// without the limit (see read_scene.cpp), so the case runs in plain builds.
// An output past the file size limit (ulimit -f), as .mdl and as OBJ with
// its MTL file: the write fails with "File too large", told with status 2,
// the file there before kept and no temporary file left. Before, SIGXFSZ
// ended the converter in the middle of the write, with no word of the
// cause and the temporary files left beside the output.
TEST(ConvertProgramme, OutputPastTheFileSizeLimitIsToldAndLeavesNothing)
{
    const std::string kept = "an output written before";
    for (const char *name : {"limited.mdl", "limited.obj"}) {
        SCOPED_TRACE(name);
        std::string out = write_text(name, kept);
        run_result r = run_convert("models/ghost.mdl '" + out + "'", "ulimit -f 16; ");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find(out + ": cannot be written: File too large"), std::string::npos) << r.err;
        EXPECT_EQ(read_all(out), kept);
        EXPECT_EQ(files_named("limited"), 1);
        fs::remove(out);
    }
}

// An OBJ output whose name, or its MTL file's, is a folder: refused naming
// it, and the MTL file already beside it kept (before, the new MTL file was
// put in place, the OBJ file's rename failed, and the MTL file was removed,
// losing the one there before).
TEST(ConvertProgramme, AnObjOutputNamingAFolderKeepsTheFilesBesideIt)
{
    const std::string kept = "written before";
    struct folder_case {
        const char *folder;  // the name that is a folder
        const char *file;    // the other name, a file already there
    } cases[] = {{"folder.obj", "folder.mtl"}, {"folded.mtl", "folded.obj"}};
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directory(scratch_dir() / c.folder);
        const std::string file = write_text(c.file, kept);
        const std::string stem = std::string(c.file).substr(0, std::string(c.file).size() - 4);
        run_result r = run_convert("models/ghost.mdl '" + (scratch_dir() / (stem + ".obj")).string() + "'");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find((scratch_dir() / c.folder).string() + ": cannot be written: Is a directory"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_all(file), kept);
        EXPECT_EQ(files_named(stem), 2);
    }
}

// A write ended from outside (SIGTERM, as kill sends, or CTRL+C) while its
// temporary file exists: the signal takes effect once the file is whole in
// its place, and no temporary file is left (before, the temporary file
// stayed, cut where the signal came).
TEST(ConvertProgramme, AWriteEndedFromOutsideLeavesNoTemporaryFile)
{
    const std::string out = (scratch_dir() / "ended.mdl").string();
    const std::string bytes(64 << 20, 'z');
    fs::remove(out);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::string cause;
        _exit(write_whole_file(out.c_str(), bytes, &cause) ? 0 : 1);
    }
    bool begun = false;
    for (int tries = 0; tries < 1000000 && !begun; tries++)
        begun = files_named("ended.mdl.tmp") > 0 || fs::exists(out);
    kill(writer, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(begun);
    // Ended once the file was in place, or finished before the signal came.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << status;
    EXPECT_EQ(files_named("ended.mdl.tmp"), 0);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), bytes.size());
}

TEST(ConvertProgramme, CountsPromisingMoreThanTheFileHoldsAreRefusedAtOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the importer's memory limit is off under the address sanitizer";
#endif
    const std::string billions = "1500000000";
    write_text("counts.off", "OFF\n" + billions + " 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const std::string ply_header = "element vertex " + billions +
                                   "\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    write_text("counts.ply", "ply\nformat ascii 1.0\n" + ply_header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    write_text("binary.ply", "ply\nformat binary_little_endian 1.0\n" + ply_header);
    for (const char *name : {"counts.off", "counts.ply", "binary.ply"}) {
        SCOPED_TRACE(name);
        std::string in = (scratch_dir() / name).string();
        run_result r = run_convert("'" + in + "' '" + (scratch_dir() / "result.mdl").string() + "'");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find(in + ": cannot be read: its counts declare"), std::string::npos) << r.err;
        EXPECT_EQ(files_named("result"), 0);
    }
    // The largest any converter run of this programme has held, in KB.
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024L);
}

// Files on which the model importer never comes back: its readers recurse
// along a file's nesting and references without a bound, and read a
// COLLADA accessor's stride unchecked, which ended the converter by a
// segmentation fault with no word of the file; its PLY reader looked for
// the end of a header that has none for good, and took a binary glTF
// header's word for the size of its JSON text, filling 4 GB (or, within the
// memory limit, said it knew no reader for the file). Each is refused
// naming the file and what went wrong, and an output already there stays
// as it was.
TEST(ConvertProgramme, FilesTheImporterDiesOrHangsOnAreRefusedNamingTheCause)
{
    const std::string dae_head =
        "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
        "version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh><source id=\"p\">"
        "<float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
        "<accessor source=\"#pa\" count=\"3\" stride=\"";
    const std::string dae_mesh =
        "\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
        "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
        "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices>"
        "<triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
        "</triangles></mesh></geometry></library_geometries>";
    const std::string dae_scene =
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_node url=\"#a\"/>"
        "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
        "</scene></COLLADA>";
    const std::string self_node =
        "<library_nodes><node id=\"a\"><instance_node url=\"#a\"/><instance_geometry url=\"#g\"/>"
        "</node></library_nodes>";
    const std::string plain_node = "<library_nodes><node id=\"a\"><instance_geometry url=\"#g\"/>"
                                   "</node></library_nodes>";
    const std::string crashed = ": cannot be read: the model importer ";
    struct hostile {
        const char *name;
        std::string text;
        std::string cause;
    };
    const hostile cases[] = {
        {"self.dae", dae_head + "3" + dae_mesh + self_node + dae_scene, crashed},
        {"stride.dae", dae_head + "2000000000" + dae_mesh + plain_node + dae_scene, crashed},
        {"brackets.gltf", "{\"asset\":{\"version\":\"2.0\"},\"x\":" + std::string(1000000, '[') +
                              std::string(1000000, ']') + "}",
         crashed},
        {"open.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n",
         ": cannot be read: its PLY header has no end_header line"},
        {"bare.ply", "ply\r\nformat binary_little_endian 1.0\r\n",
         ": cannot be read: its PLY header has no end_header line"},
        {"text.glb", std::string("glTF\x02\0\0\0\x1c\0\0\0\xf0\xff\xff\xffJSON{}      ", 28),
         ": cannot be read: its binary glTF header gives its JSON text 4294967280 bytes, more "
         "than the file's 28"},
    };
    const std::string kept = "an output written before";
    for (const hostile &c : cases) {
        for (const char *out_name : {"kept.mdl", "kept.obj"}) {
            SCOPED_TRACE(std::string(c.name) + " -> " + out_name);
            std::string in = write_text(c.name, c.text);
            std::string out = write_text(out_name, kept);
            run_result r = run_convert("'" + in + "' '" + out + "'");
            EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
            EXPECT_NE(r.err.find("zelk-convert: " + in + c.cause), std::string::npos) << r.err;
            EXPECT_EQ(read_all(out), kept);
        }
    }
    // The same COLLADA file without the loop, and a PLY file whose header
    // ends, still convert.
    std::string good_dae = write_text("plain.dae", dae_head + "3" + dae_mesh + plain_node + dae_scene);
    std::string good_ply = write_text("closed.ply", "ply\nformat ascii 1.0\nelement vertex 3\n"
                                                    "property float x\nproperty float y\nproperty float z\n"
                                                    "element face 1\nproperty list uchar int vertex_indices\n"
                                                    "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    for (const std::string &in : {good_dae, good_ply}) {
        SCOPED_TRACE(in);
        run_result r = run_convert("'" + in + "' '" + (scratch_dir() / "good.mdl").string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Files the model importer reads for good or for minutes: an SMD file
// whose nodes section never ends has it loop at once, and the 20,000
// shapes of a 320 KB NFF file keep it busy for over ten seconds (it goes
// over every mesh once for each). The processor-time limit, lowered to a second here
// through ZELK_IMPORT_SECONDS, ends the read: the file is refused naming
// the cause, and an output already there stays as it was.
TEST(ConvertProgramme, FilesTheImporterReadsForGoodAreRefusedAtTheTimeLimit)
{
    std::string shapes;
    for (int i = 0; i < 20000; i++)
        shapes += "oct 0 0 0 5 5 5\n";
    const std::pair<const char *, std::string> cases[] = {
        {"nodes.smd", "version 1\nnodes\n"},
        {"shapes.nff", shapes},
    };
    const std::string kept = "an output written before";
    setenv("ZELK_IMPORT_SECONDS", "1", 1);
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        std::string in = write_text(name, text);
        std::string out = write_text("kept.mdl", kept);
        run_result r = run_convert("'" + in + "' '" + out + "'");
        EXPECT_EQ(r.status, IMPORT_BAD_INPUT);
        EXPECT_NE(r.err.find("zelk-convert: " + in +
                             ": cannot be read: the model importer was still reading it after 1 s "
                             "of processor time (a loop in the file, or far more data than it holds)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_all(out), kept);
    }
    unsetenv("ZELK_IMPORT_SECONDS");
}

// An octahedron stacked 30,000 times in one place (a 1.9 MB OBJ file):
// 120,000 faces round each vertex. The smooth shade of each corner summed
// every face round its vertex, 720,000 sums of 120,000 terms, and the
// converter ran for about two minutes (20,000 copies: 52 s) over a file
// the importer reads in a moment; it takes well under a second now.
// Such a sum is made once for each direction round a vertex now.
TEST(ConvertProgramme, FacesStackedOnOneAnotherAreShadedOnceADirection)
{
    std::string text = "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n";
    for (int copy = 0; copy < 30000; copy++)
        text += "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
    std::string in = write_text("stacked.obj", text);
    run_result r = run_convert("-v '" + in + "' '" + (scratch_dir() / "stacked.mdl").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("faces out:        240000\n"), std::string::npos) << r.out;
}

// The process of the given parent, 0 when it has none.
pid_t child_of(pid_t parent)
{
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        std::string stat = read_all((e.path() / "stat").string());
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::atol(e.path().filename().c_str()));
    }
    return 0;
}

// A reading process that is stopped (or waits on something that never
// comes) takes no processor time, so its own limit never comes: the
// converter waited on it for good. It is ended once it has taken none for
// the limit's seconds, the file is refused and no process is left behind.
TEST(ConvertProgramme, AReaderThatIsStoppedIsEndedAndTheFileRefused)
{
    const std::string kept = "an output written before";
    std::string in = write_text("stopped.smd", "version 1\nnodes\n");
    std::string out = write_text("kept.mdl", kept);
    std::string err = (scratch_dir() / "stopped.txt").string();
    setenv("ZELK_IMPORT_SECONDS", "2", 1);
    pid_t convert = fork();
    ASSERT_GE(convert, 0);
    if (convert == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        execl(ZELK_CONVERT, ZELK_CONVERT, in.c_str(), out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    unsetenv("ZELK_IMPORT_SECONDS");
    pid_t reader = 0;
    for (int tries = 0; tries < 5000 && reader == 0; tries++) {
        reader = child_of(convert);
        if (reader == 0)
            usleep(1000);
    }
    ASSERT_NE(reader, 0);
    ASSERT_EQ(kill(reader, SIGSTOP), 0);
    int status = 0;
    pid_t done = 0;
    for (int tenths = 0; tenths < 300 && done == 0; tenths++) {
        done = waitpid(convert, &status, WNOHANG);
        if (done == 0)
            usleep(100000);
    }
    if (done == 0) {
        kill(reader, SIGKILL);
        kill(convert, SIGKILL);
        waitpid(convert, &status, 0);
        FAIL() << "the converter still waited on its stopped reader after 30 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == IMPORT_BAD_INPUT) << status;
    std::string said = read_all(err);
    EXPECT_NE(said.find("zelk-convert: " + in +
                        ": cannot be read: the model importer took no processor time for 2 s while "
                        "reading it (it was stopped, or waits on something that does not come)"),
              std::string::npos)
        << said;
    EXPECT_EQ(read_all(out), kept);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(reader)));
}

TEST(ConvertProgramme, UsageErrorsExitOneAndSuccessIsQuiet)
{
    std::string obj = write_text("quiet.obj", cube_obj({}));
    // A model whose name an OBJ output's material file takes: it was
    // replaced by the palette colours.
    std::string mtl = write_text("quiet-model.mtl", cube_obj({}));
    std::string dat = "models/legacy/ghost.dat";
    std::string out = (scratch_dir() / "quiet.mdl").string();
    const std::string usage[] = {
        "",
        "'" + obj + "'",
        "--bogus '" + obj + "' '" + out + "'",
        "--height '" + obj + "' '" + out + "'",
        "--height -2 '" + obj + "' '" + out + "'",
        "--light 1,2 '" + obj + "' '" + out + "'",
        "--max-polygons 0 '" + obj + "' '" + out + "'",
        "'" + obj + "' '" + (scratch_dir() / "quiet.png").string() + "'",
        "--flat " + dat + " '" + out + "'",
        "'" + obj + "' '" + out + "' extra",
        // Empty names: before, a missing file (status 2) or a palette that
        // is no image.
        "'' '" + out + "'",
        "'" + obj + "' ''",
        "--palette '' '" + obj + "' '" + out + "'",
        // The output is the input, by its own path or another one.
        "'" + obj + "' '" + obj + "'",
        "'" + obj + "' '" + (scratch_dir() / "." / "quiet.obj").string() + "'",
        "'" + mtl + "' '" + (scratch_dir() / "quiet-model.obj").string() + "'",
    };
    for (const std::string &args : usage) {
        SCOPED_TRACE(args);
        run_result r = run_convert(args);
        EXPECT_EQ(r.status, IMPORT_BAD_USAGE);
        EXPECT_NE(r.err.find("zelk-convert: "), std::string::npos);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(read_all(obj), cube_obj({}));
    EXPECT_EQ(read_all(mtl), cube_obj({}));
    EXPECT_FALSE(fs::exists(scratch_dir() / "quiet-model.obj"));
    run_result help = run_convert("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--max-polygons"), std::string::npos);

    run_result quiet = run_convert("'" + obj + "' '" + out + "'");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(files_named("quiet.mdl.tmp"), 0);

    run_result told = run_convert("-v --max-polygons 8 --flat --no-cull '" + obj + "' '" + out + "'");
    EXPECT_EQ(told.status, 0);
    for (const char *line : {"faces in:", "faces out:", "vertices welded:", "faces split:",
                             "faces dropped:", "budget met:       yes"})
        EXPECT_NE(told.out.find(line), std::string::npos) << line << " in " << told.out;
    polygon_model m{};
    start_allegro_headless();
    ASSERT_EQ(load_model(&m, out.c_str()), LOAD_OK);
    EXPECT_EQ(m.backface_cull, 0);
    EXPECT_EQ(m.polygons[0].shading, 0);
    free_polygon_model(&m);
}

// The options that size a model, at their extremes and at nonsense. A .mdl
// written is one zelk-view and zelk-render frame whole: a cube given
// --height 16000 was written and then refused by both, and a flat plate 12
// thousand units wide was framed with its far side past the fixed range,
// where it wrapped round to the near side of the picture. Such values are
// refused naming the largest that works for the model; values that are no
// positive finite number are usage errors; no file is left by either.
TEST(ConvertProgramme, SizeOptionsGiveModelsTheToolsFrameOrAreRefused)
{
    start_allegro_headless();
    std::string cube = write_text("size-cube.obj", cube_obj({}));
    // 100 by 1 by 100: as wide as its height allows many times over.
    std::string plate = write_text(
        "size-plate.obj", "v -50 0 -50\nv 50 0 -50\nv 50 1 -50\nv -50 1 -50\n"
                          "v -50 0 50\nv 50 0 50\nv 50 1 50\nv -50 1 50\n"
                          "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 4 8 7 3\nf 1 5 8 4\nf 2 3 7 6\n");
    struct size_case {
        const std::string &in;
        const char *options;
        int status;
        const char *said;  // on standard error
    };
    const size_case cases[] = {
        {cube, "--height 12", 0, ""},
        {cube, "--height 0.001", 0, ""},
        {cube, "--height 9013", 0, ""},
        {cube, "--height 9014", 2, "for this model --height takes at most 9013"},
        {cube, "--height 16000", 2, "cannot be framed inside the fixed-point range"},
        {cube, "--height 16384", 2, "for this model --height takes at most 9013"},
        {cube, "--height 17000", 2, "beyond the 16384 the engine's fixed point holds"},
        {cube, "--scale 4506", 0, ""},
        {cube, "--scale 4600", 2, "for this model --scale takes at most 4506"},
        {cube, "--scale 1e300", 2, "beyond the 16384 the engine's fixed point holds"},
        {plate, "--height 110", 0, ""},
        {plate, "--height 120", 2,
         "far side 34785 units from the camera (at most 32000); for this model --height takes at "
         "most 110.3"},
        {plate, "--height 120 --height 1", 0, ""},
        {cube, "--height 1 --height 16000", 2, "--height takes at most 9013"},
        {cube, "--height inf", 1, "--height takes a positive number, not 'inf'"},
        {cube, "--height -inf", 1, "--height takes a positive number, not '-inf'"},
        {cube, "--height nan", 1, "--height takes a positive number, not 'nan'"},
        {cube, "--height 1e999", 1, "--height takes a positive number, not '1e999'"},
        {cube, "--height 1e-400", 1, "--height takes a positive number, not '1e-400'"},
        {cube, "--height 0", 1, "--height takes a positive number, not '0'"},
        {cube, "--height ''", 1, "--height takes a positive number, not ''"},
        {cube, "--scale infinity", 1, "--scale takes a positive number, not 'infinity'"},
        // The library's number reader takes hexadecimal and leading spaces.
        {cube, "--height 0x10", 1, "--height takes a positive number, not '0x10'"},
        {cube, "--height ' 5'", 1, "--height takes a positive number, not ' 5'"},
        {cube, "--max-polygons 0x10", 1, "--max-polygons takes a whole number of at least 1"},
        {cube, "--light inf,1,0", 1, "--light takes three numbers"},
        {cube, "--light 1,nan,0", 1, "--light takes three numbers"},
    };
    std::string out = (scratch_dir() / "sized.mdl").string();
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(out);
        run_result r = run_convert(std::string(c.options) + " '" + c.in + "' '" + out + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(out));
            if (c.status == IMPORT_BAD_INPUT) {
                EXPECT_NE(r.err.find(c.in + ": "), std::string::npos) << r.err;
            }
            continue;
        }
        // What is written, the tools frame whole from their first view.
        polygon_model m{};
        ASSERT_EQ(load_model(&m, out.c_str()), LOAD_OK);
        model_bounds b = measure_model(&m);
        camera cam;
        std::string why;
        EXPECT_TRUE(frame_camera(&b, &DEFAULT_ORBIT, 640, 480, &cam, &why)) << why;
        free_polygon_model(&m);
    }
    EXPECT_EQ(files_named("sized.mdl"), 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Models the tools draw.

// Pixels other than the background in a picture the tools drew.
int lit_count(BITMAP *b)
{
    int n = 0;
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++)
            n += b->line[y][x] != 0;
    return n;
}

// A flat square plate 10 units across at y = 0, of columns x rows cells
// of two triangles each, every one wound to face up (+y), flat grey.
void build_plate(polygon_model *m, int columns, int rows)
{
    const int side = columns + 1;
    create_polygon_model(m, side * (rows + 1), 2 * columns * rows, 3);
    m->num_vertices = side * (rows + 1);
    m->num_polygons = 2 * columns * rows;
    for (int i = 0; i <= rows; i++) {
        for (int j = 0; j < side; j++) {
            vertex *v = &m->vertices[i * side + j];
            *v = vertex{};
            v->x = ftofix(-5.0 + 10.0 * j / columns);
            v->z = ftofix(-5.0 + 10.0 * i / rows);
        }
    }
    int t = 0;
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < columns; j++) {
            int a = i * side + j, b = a + 1, c = a + side + 1, d = a + side;
            // (b - a) x (c - a) points up for a, c, b with x across and z deep.
            const int tris[2][3] = {{a, c, b}, {a, d, c}};
            for (const auto &tri : tris) {
                struct polygon *p = &m->polygons[t++];
                p->num_corners = 3;
                p->shading = 0;
                p->visible = 0;
                for (int k = 0; k < 3; k++) {
                    p->vertex_ptrs[k] = &m->vertices[tri[k]];
                    p->corners[k] = corner{24, {0, 0}};
                    p->normals[k] = vertex{};
                }
            }
        }
    }
    m->sort_mode = SORT_MIDDLE;
    m->transform_mode = 4;
    m->xrot = m->yrot = m->zrot = 0;
    m->xpos = m->ypos = m->zpos = 0;
    m->backface_cull = 1;
}

// What one path made of a model the tools drew.
struct tool_drawing {
    int facing;  // polygons drawn as facing the camera
    int lit;     // pixels other than the background
    int shift;   // the power of two the model was drawn divided by
};

// The plate drawn at 320x240 as zelk-render draws it (resized and framed by
// frame_model from the default view, which looks down on it) through one
// path.
tool_drawing plate_picture(int columns, int rows, bool bucket)
{
    polygon_model m{};
    build_plate(&m, columns, rows);
    const int w = 320, h = 240;
    model_bounds own = measure_model(&m), shown = own;
    tool_drawing d{0, 0, 0};
    camera cam;
    std::string why;
    EXPECT_TRUE(frame_model(&m, model_positions(&m), &own, &DEFAULT_ORBIT, bucket, w, h,
                            &d.shift, &shown, &cam, &why))
        << why;
    set_camera(&cam);
    BITMAP *bmp = create_bitmap_ex(8, w, h);
    clear_bitmap(bmp);
    if (bucket) {
        EXPECT_EQ(Model(bmp, &m), ZELK_OK);
        d.facing = bucket_facing_polygons(&m);
    } else {
        depth_buffer db{};
        EXPECT_EQ(create_depth_buffer(&db, w, h), DEPTH_OK);
        clear_depth_buffer(&db);
        db.pick_x = db.pick_y = -1;
        EXPECT_EQ(draw_model_depth(bmp, &db, &m, 0), DEPTH_OK);
        d.facing = db.polygons_drawn;
        free_depth_buffer(&db);
    }
    d.lit = lit_count(bmp);
    destroy_bitmap(bmp);
    free_polygon_model(&m);
    return d;
}

}  // namespace

// The bucket path's back-face test works on camera-space corners in eighths
// of a unit: the faces of a fine mesh at the converter's size (Debian's
// BLEND/yxa_1.blend, 115,000 triangles, or a subdivided head) were judged
// by the rounding of their corners, and the picture showed specks where
// the depth path showed the whole model. The tools now draw a model of fine
// polygons grown on that path (the same picture); a coarse one stays as it
// is, so its picture keeps its bytes. So are slivers, whose area says
// little of their width (the sides of Debian's NFF/NFF/cylinder.nff lost 7%
// of their pixels). Every face of the plate faces the camera.
TEST(ToolPictures, FineMeshesShowWholeOnTheBucketPath)
{
    start_allegro_headless();
    fake_screen(320, 240);
    zelk_init();
    struct fine_case {
        int columns, rows;  // the plate's cells
        bool grown;         // drawn resized on the bucket path
    };
    const fine_case cases[] = {
        {20, 20, false},  // cells of half a unit
        {100, 100, true},
        {300, 300, true},
        {200, 2, true},   // slivers 0.05 units wide and 5 long
        {100, 2, false},  // 0.1 wide
    };
    for (fine_case c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " by " + std::to_string(c.rows) + " cells");
        tool_drawing depth = plate_picture(c.columns, c.rows, false);
        tool_drawing bucket = plate_picture(c.columns, c.rows, true);
        EXPECT_EQ(depth.shift, 0);
        EXPECT_EQ(bucket.shift < 0, c.grown) << bucket.shift;
        EXPECT_EQ(depth.facing, 2 * c.columns * c.rows);
        EXPECT_EQ(bucket.facing, 2 * c.columns * c.rows);
        EXPECT_LE(std::abs(bucket.lit - depth.lit), depth.lit / 20)
            << bucket.lit << " against " << depth.lit;
    }
    zelk_exit();
    fake_screen(0, 0);
}

// Other programs' .mdl files open with a four-letter tag where this
// format's writers put 0; the engine's reader refused them naming nonsense
// counts ("corner capacity 1818849389 is not from 3 to 16"). It now names
// the tag and the converter. A ZELK model whose unused first word happens
// to read as a tag still loads, since the tag is named only for a file
// that is refused anyway.
TEST(ForeignModelFiles, TheEngineReaderNamesTheFormatItRefuses)
{
    start_allegro_headless();
    bytes_t walker;
    {
        std::string text = read_all("models/walker.mdl");
        ASSERT_FALSE(text.empty());
        walker.assign(text.begin(), text.end());
    }
    struct foreign_case {
        const char *name;
        std::string head;  // the file's first bytes
        bool zelk_body;    // the rest of the file is walker.mdl's
        int result;
    };
    const std::string idst_head("IDST\x0a\0\0\0mdl-name", 16);
    const foreign_case cases[] = {
        {"idst.mdl", idst_head + std::string(300, 'x'), false, LOAD_MALFORMED},
        {"mdl5.mdl", std::string("MDL5\x05\0\0\0", 8) + std::string(200, '\x01'), false,
         LOAD_MALFORMED},
        {"tag_only.mdl", "IDPO", false, LOAD_MALFORMED},
        {"zelk_tagged.mdl", "IDST", true, LOAD_OK},
    };
    for (const foreign_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes_t bytes(c.head.begin(), c.head.end());
        if (c.zelk_body)
            bytes.insert(bytes.end(), walker.begin() + static_cast<long>(c.head.size()), walker.end());
        std::string path = write_file(c.name, bytes);
        polygon_model m{};
        testing::internal::CaptureStderr();
        int result = load_model(&m, path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result) << err;
        if (result == LOAD_OK) {
            EXPECT_EQ(err, "");
            free_polygon_model(&m);
            continue;
        }
        EXPECT_EQ(m.vertices, nullptr);
        if (c.head.size() >= 8 || c.zelk_body)
            EXPECT_NE(err.find("it opens with '" + c.head.substr(0, 4) + "', the tag of another "
                               "program's .mdl format"),
                      std::string::npos)
                << err;
        else
            EXPECT_NE(err.find("the file ends inside the header"), std::string::npos) << err;
    }

    // Debian's test models of that kind, where the package is installed.
    const fs::path folder = "/usr/share/assimp/models/MDL";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "assimp-testmodels is not installed: " << folder << " is missing";
    int seen = 0;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder)) {
        std::string ext = lower_extension(e.path().c_str());
        if (!e.is_regular_file() || ext != ".mdl")
            continue;
        SCOPED_TRACE(e.path().string());
        polygon_model m{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_model(&m, e.path().c_str()), LOAD_MALFORMED);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the tag of another program's .mdl format"), std::string::npos) << err;
        seen++;
    }
    EXPECT_GT(seen, 30);
}
