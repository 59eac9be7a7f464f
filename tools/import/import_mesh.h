// The mesh an import works on between the file and the model: positions in
// the file's units, faces as lists of vertex indexes, and where each face's
// colour comes from. Private to tools/import/.
#ifndef ZELK_IMPORT_MESH_H
#define ZELK_IMPORT_MESH_H

#include <cstddef>
#include <vector>

#include "zelk_import.h"

struct mesh_colour {
    double r, g, b;  // 0 to 1
};

struct import_mesh {
    std::vector<double> positions;             // x, y, z per vertex, the file's units
    std::vector<std::vector<int>> faces;       // vertex indexes in winding order
    std::vector<int> face_material;            // per face: index into materials
    std::vector<mesh_colour> materials;        // diffuse or texture mean colour
    std::vector<mesh_colour> vertex_colours;   // per vertex; empty when the file has none
};

// Reads every polygon of the file at path through the model importer, with
// each node's placement applied; points and lines are left out. Returns
// IMPORT_OK, or IMPORT_BAD_INPUT with the cause in err (naming the file, and
// the line where the importer gives one). The importer runs in a child
// process, so a file it dies on is refused naming the signal that ended it,
// and one it reads for good is refused at a limit of processor time that
// grows with the size of the files read (ZELK_IMPORT_SECONDS sets it in
// whole seconds, for tests); a child that takes no processor time for a
// minute (stopped, or waiting) is ended too.
int read_scene(const char *path, import_mesh *mesh, import_report *report, char *err,
               std::size_t errlen);

#endif
