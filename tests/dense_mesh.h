// Procedural dense meshes for the depth-buffered path's tests, benchmark and
// pictures: a sphere of latitude bands and a tube wound along a torus knot,
// both made of triangles wound outwards, shaded from a light above the left
// shoulder on the red ramp (palette 48 to 63), flat or Gouraud.
#ifndef ZELK_DENSE_MESH_H
#define ZELK_DENSE_MESH_H

#include <cmath>
#include <vector>

#include "zelk.h"

enum class mesh_kind { sphere, torus_knot };

struct mesh_point {
    double x, y, z;
};

// Brightness 0 to 1 of a surface turned towards n (unit length).
inline double mesh_light(mesh_point n)
{
    const double lx = -0.48, ly = 0.64, lz = -0.6;  // towards the light, unit length
    double d = n.x * lx + n.y * ly + n.z * lz;
    return d > 0 ? 0.2 + 0.8 * d : 0.2;
}

// A grid of rings x segments points, closed round both ways (the sphere's
// poles are rings of coincident points), with the position and outward
// normal of each.
inline void mesh_grid(mesh_kind kind, int rings, int segments, double size,
                      std::vector<mesh_point> *pos, std::vector<mesh_point> *normal)
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < rings; i++) {
        for (int j = 0; j < segments; j++) {
            double u = static_cast<double>(j) / segments * 2 * pi;
            mesh_point p, n;
            if (kind == mesh_kind::sphere) {
                double v = static_cast<double>(i) / (rings - 1) * pi;
                n = {std::sin(v) * std::cos(u), -std::cos(v), std::sin(v) * std::sin(u)};
                p = {n.x * size, n.y * size, n.z * size};
            } else {
                // A (2, 3) torus knot: the centre line at t, a tube round it.
                double t = static_cast<double>(i) / rings * 2 * pi;
                auto centre = [](double s) {
                    double r = 2 + std::cos(3 * s);
                    return mesh_point{r * std::cos(2 * s), std::sin(3 * s), r * std::sin(2 * s)};
                };
                mesh_point c = centre(t), d = centre(t + 1e-4);
                mesh_point tan = {d.x - c.x, d.y - c.y, d.z - c.z};
                double tl = std::sqrt(tan.x * tan.x + tan.y * tan.y + tan.z * tan.z);
                tan = {tan.x / tl, tan.y / tl, tan.z / tl};
                // Frame: a vector across the tangent and the vertical axis.
                mesh_point a = {tan.z, 0, -tan.x};
                double al = std::sqrt(a.x * a.x + a.z * a.z);
                a = {a.x / al, 0, a.z / al};
                mesh_point b = {tan.y * a.z - tan.z * a.y, tan.z * a.x - tan.x * a.z,
                                tan.x * a.y - tan.y * a.x};
                n = {a.x * std::cos(u) + b.x * std::sin(u), a.y * std::cos(u) + b.y * std::sin(u),
                     a.z * std::cos(u) + b.z * std::sin(u)};
                double s = size / 3.2, tube = 0.45;
                p = {(c.x + tube * n.x) * s, (c.y + tube * n.y) * s, (c.z + tube * n.z) * s};
            }
            pos->push_back(p);
            normal->push_back(n);
        }
    }
}

// Builds a mesh of about triangles triangles (at least 100) of the given
// size in units around the origin: table order, transform and project, back
// faces culled, placement zero. Gouraud corners carry the lit shade of their
// vertex, flat polygons the lit colour of their first corner.
inline void build_dense_mesh(polygon_model *m, mesh_kind kind, int triangles, double size,
                             bool gouraud)
{
    // rings x segments quads of two triangles, segments about 2 rings.
    int rings = static_cast<int>(std::sqrt(triangles / 4.0)) + 1;
    if (rings < 5)
        rings = 5;
    int segments = triangles / (2 * (kind == mesh_kind::sphere ? rings - 1 : rings));
    if (segments < 4)
        segments = 4;
    std::vector<mesh_point> pos, normal;
    mesh_grid(kind, rings, segments, size, &pos, &normal);
    int bands = kind == mesh_kind::sphere ? rings - 1 : rings;
    int num_triangles = 2 * bands * segments;

    create_polygon_model(m, static_cast<int>(pos.size()), num_triangles, 3);
    m->num_vertices = static_cast<int>(pos.size());
    m->num_polygons = num_triangles;
    for (size_t i = 0; i < pos.size(); i++) {
        vertex *v = &m->vertices[i];
        *v = vertex{};
        v->x = ftofix(pos[i].x);
        v->y = ftofix(pos[i].y);
        v->z = ftofix(pos[i].z);
    }
    int t = 0;
    for (int i = 0; i < bands; i++) {
        for (int j = 0; j < segments; j++) {
            int i1 = (i + 1) % rings, j1 = (j + 1) % segments;
            int quad[4] = {i * segments + j, i * segments + j1, i1 * segments + j1,
                           i1 * segments + j};
            int tris[2][3] = {{quad[0], quad[1], quad[2]}, {quad[0], quad[2], quad[3]}};
            for (auto &tri : tris) {
                struct polygon *p = &m->polygons[t++];
                // Outwards: (b - a) x (c - a) along the surface normal.
                mesh_point a = pos[tri[0]], b = pos[tri[1]], c = pos[tri[2]];
                mesh_point e1 = {b.x - a.x, b.y - a.y, b.z - a.z};
                mesh_point e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
                mesh_point w = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                                e1.x * e2.y - e1.y * e2.x};
                mesh_point n = normal[tri[0]];
                if (w.x * n.x + w.y * n.y + w.z * n.z < 0)
                    std::swap(tri[1], tri[2]);
                p->num_corners = 3;
                p->shading = gouraud ? 2 : 0;
                p->visible = 0;
                for (int k = 0; k < 3; k++) {
                    p->vertex_ptrs[k] = &m->vertices[tri[k]];
                    double light = mesh_light(normal[tri[k]]);
                    if (gouraud)
                        p->corners[k].colour = ftofix(48 + 15.99 * light);
                    else
                        p->corners[k].colour = 48 + static_cast<int>(15.99 * mesh_light(normal[tri[0]]));
                    p->corners[k].aux[0] = p->corners[k].aux[1] = 0;
                }
                // Normals are not used by either path's drawing.
                for (int k = 0; k < 3; k++)
                    p->normals[k] = vertex{};
            }
        }
    }
    m->sort_mode = 8;
    m->transform_mode = 4;
    m->xrot = m->yrot = m->zrot = 0;
    m->xpos = m->ypos = m->zpos = 0;
    m->backface_cull = 1;
}

#endif
