// Turning a mesh from a modelling program into a ZELK model: placed and
// scaled into the fixed-point range, welded, cleaned, split into polygons
// the fills draw, wound outwards, simplified to a budget, and shaded along
// the palette's ramps. Reads a model file; writes a polygon_model.
#include "import_mesh.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include <meshoptimizer.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where a loaded model stands, as the engine's readers place it.
constexpr fixed LOADED_YPOS = 0x28000;

// Faces round a vertex whose normals differ by less than 60 degrees (this is
// its cosine) share a smooth corner normal; sharper edges stay creases.
constexpr double SMOOTH_COSINE = 0.5;
// Round a vertex of more faces than this, each direction's smooth normal is
// kept once made (see build_model); fewer are summed again, which is cheaper.
constexpr std::size_t SMOOTH_SHARED_FACES = 64;

// A face whose corners lie farther than this share of its size from its
// plane is not planar.
constexpr double PLANAR_TOLERANCE = 0.02;

// The most corners a face may have for its ears to be clipped one by one:
// the work grows with the cube of the corner count.
constexpr std::size_t MAX_EAR_CORNERS = 2048;

struct vec3 {
    double x, y, z;
};

static vec3 sub(vec3 a, vec3 b) { return vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
static vec3 add(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static vec3 cross(vec3 a, vec3 b)
{
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static double length(vec3 a) { return std::sqrt(dot(a, a)); }
static vec3 unit(vec3 a)
{
    double n = length(a);
    return n > 0 ? vec3{a.x / n, a.y / n, a.z / n} : vec3{0, 0, 0};
}

// A progress line on standard error, shown once the work has taken a second.
struct progress_line {
    std::chrono::steady_clock::time_point start;  // when the import began
    const char *path;                            // the file being imported
    int enabled;                                 // the options' progress flag
    int shown;                                   // 1 once a line has been written
};

static void show_progress(progress_line *pl, const char *stage)
{
    if (!pl->enabled)
        return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - pl->start).count();
    if (elapsed < 1.0)
        return;
    // On a terminal each stage overwrites the last; in a log each is a line.
    if (isatty(2))
        std::fprintf(stderr, "\r%s: %s (%.1f s)\033[K", pl->path, stage, elapsed);
    else
        std::fprintf(stderr, "%s: %s (%.1f s)\n", pl->path, stage, elapsed);
    std::fflush(stderr);
    pl->shown = 1;
}

static void end_progress(progress_line *pl)
{
    if (pl->shown && isatty(2))
        std::fprintf(stderr, "\n");
    pl->shown = 0;
}

// The mesh after welding: fixed positions, faces over them.
struct welded_mesh {
    std::vector<fixed> xyz;                  // x, y, z per vertex, 16.16
    std::vector<std::vector<int>> faces;     // corners in winding order
    std::vector<int> face_material;          // per face
    std::vector<mesh_colour> vertex_colours; // per vertex, the mean of its corners'; empty when none
    std::vector<std::vector<mesh_colour>> corner_colours;  // per face, per corner; empty when none
};

static vec3 position(const welded_mesh *w, int v)
{
    return vec3{w->xyz[3 * v] / 65536.0, w->xyz[3 * v + 1] / 65536.0, w->xyz[3 * v + 2] / 65536.0};
}

// Area-weighted normal of a face: (b - a) x (c - a) summed over its fan,
// the same sense the shipped models are checked with.
static vec3 face_normal(const welded_mesh *w, const std::vector<int> &face)
{
    vec3 n{0, 0, 0};
    vec3 a = position(w, face[0]);
    for (std::size_t k = 1; k + 1 < face.size(); k++)
        n = add(n, cross(sub(position(w, face[k]), a), sub(position(w, face[k + 1]), a)));
    return n;
}

// Chooses the factor and offset that bring the used vertices where the
// options ask, and checks that every coordinate then fits the fixed range.
static int place(const import_mesh *mesh, const import_options *opt, double *s, vec3 *offset,
                 const char *path, char *err, std::size_t errlen)
{
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const std::vector<int> &face : mesh->faces) {
        for (int v : face) {
            for (int c = 0; c < 3; c++) {
                double p = mesh->positions[3 * v + c];
                if (!std::isfinite(p)) {
                    std::snprintf(err, errlen, "%s: vertex %d has a coordinate that is no number",
                                  path, v);
                    return IMPORT_BAD_INPUT;
                }
                lo[c] = std::min(lo[c], p);
                hi[c] = std::max(hi[c], p);
            }
        }
    }
    double wx = hi[0] - lo[0], h = hi[1] - lo[1], wz = hi[2] - lo[2];
    *offset = vec3{0, 0, 0};
    if (opt->fit || opt->height > 0) {
        if (opt->height > 0) {
            if (h <= 0) {
                std::snprintf(err, errlen, "%s: the model has no height to scale to %g", path,
                              opt->height);
                return IMPORT_BAD_INPUT;
            }
            *s = opt->height / h;
        } else {
            // The largest factor that keeps the height and the footprint.
            *s = HUGE_VAL;
            if (h > 0)
                *s = DEFAULT_HEIGHT / h;
            if (wx > 0)
                *s = std::min(*s, 2.0 * SQUARE_HALF / wx);
            if (wz > 0)
                *s = std::min(*s, 2.0 * SQUARE_HALF / wz);
            if (*s == HUGE_VAL) {
                std::snprintf(err, errlen, "%s: every vertex lies at one point", path);
                return IMPORT_BAD_INPUT;
            }
        }
        *offset = vec3{-(lo[0] + hi[0]) / 2 * *s, -lo[1] * *s, -(lo[2] + hi[2]) / 2 * *s};
    } else {
        *s = opt->scale;
    }
    double reach = 0;
    const double off[3] = {offset->x, offset->y, offset->z};
    for (int c = 0; c < 3; c++)
        reach = std::max(reach, std::max(std::fabs(lo[c] * *s + off[c]), std::fabs(hi[c] * *s + off[c])));
    if (!(reach <= MAX_COORDINATE)) {
        std::snprintf(err, errlen,
                      "%s: scaled by %g the model reaches %g units from its origin, beyond the "
                      "%g the engine's fixed point holds; give a smaller --scale or --height",
                      path, *s, reach, MAX_COORDINATE);
        return IMPORT_BAD_INPUT;
    }
    return IMPORT_OK;
}

// Rounds every used position to fixed point and merges vertices that land
// on the same fixed position; faces lose repeated corners, and faces left
// with fewer than three corners or no area are dropped.
static void weld(const import_mesh *mesh, double s, vec3 offset, welded_mesh *w,
                 import_report *report)
{
    int nv = static_cast<int>(mesh->positions.size() / 3);
    std::vector<int> remap(nv, -1);
    std::vector<int> colour_count;
    std::map<std::array<fixed, 3>, int> lookup;
    int used = 0;
    const double off[3] = {offset.x, offset.y, offset.z};
    for (const std::vector<int> &face : mesh->faces) {
        for (int v : face) {
            if (remap[v] >= 0)
                continue;
            used++;
            std::array<fixed, 3> key;
            for (int c = 0; c < 3; c++)
                key[c] = static_cast<fixed>(std::llround((mesh->positions[3 * v + c] * s + off[c]) * 65536.0));
            auto found = lookup.find(key);
            if (found == lookup.end()) {
                int id = static_cast<int>(w->xyz.size() / 3);
                lookup.emplace(key, id);
                w->xyz.insert(w->xyz.end(), key.begin(), key.end());
                if (!mesh->vertex_colours.empty()) {
                    w->vertex_colours.push_back(mesh->vertex_colours[v]);
                    colour_count.push_back(1);
                }
                remap[v] = id;
            } else {
                remap[v] = found->second;
                if (!mesh->vertex_colours.empty()) {
                    mesh_colour *c = &w->vertex_colours[found->second];
                    int n = ++colour_count[found->second];
                    // Merged vertices show the mean of their colours.
                    c->r += (mesh->vertex_colours[v].r - c->r) / n;
                    c->g += (mesh->vertex_colours[v].g - c->g) / n;
                    c->b += (mesh->vertex_colours[v].b - c->b) / n;
                }
            }
        }
    }
    report->vertices_welded = used - static_cast<int>(w->xyz.size() / 3);

    // A corner keeps the colour the file gave it there: welded vertices
    // are shared by faces of different colours.
    bool coloured = !mesh->vertex_colours.empty();
    for (std::size_t f = 0; f < mesh->faces.size(); f++) {
        std::vector<int> corners;
        std::vector<mesh_colour> colours;
        for (int v : mesh->faces[f]) {
            int id = remap[v];
            if (!corners.empty() && corners.back() == id)
                continue;
            corners.push_back(id);
            if (coloured)
                colours.push_back(mesh->vertex_colours[v]);
        }
        while (corners.size() > 1 && corners.back() == corners.front()) {
            corners.pop_back();
            if (coloured)
                colours.pop_back();
        }
        if (corners.size() < 3 || length(face_normal(w, corners)) == 0.0) {
            report->faces_dropped++;
            continue;
        }
        w->faces.push_back(std::move(corners));
        w->face_material.push_back(mesh->face_material[f]);
        if (coloured)
            w->corner_colours.push_back(std::move(colours));
    }
}

// The face in two dimensions: its corners projected along the normal's
// largest axis, mirrored where needed so that the face turns counter-clockwise.
static std::vector<double> flatten(const welded_mesh *w, const std::vector<int> &face, vec3 n)
{
    int drop = std::fabs(n.x) > std::fabs(n.y) ? (std::fabs(n.x) > std::fabs(n.z) ? 0 : 2)
                                               : (std::fabs(n.y) > std::fabs(n.z) ? 1 : 2);
    double sign = (drop == 0 ? n.x : drop == 1 ? n.y : n.z) < 0 ? -1.0 : 1.0;
    std::vector<double> uv;
    for (int v : face) {
        vec3 p = position(w, v);
        // (y, z), (z, x) and (x, y) keep the right hand about x, y and z.
        double u = drop == 0 ? p.y : drop == 1 ? p.z : p.x;
        double t = drop == 0 ? p.z : drop == 1 ? p.x : p.y;
        uv.push_back(u);
        uv.push_back(t * sign);
    }
    return uv;
}

static double turn(const std::vector<double> &uv, int a, int b, int c)
{
    return (uv[2 * b] - uv[2 * a]) * (uv[2 * c + 1] - uv[2 * a + 1]) -
           (uv[2 * b + 1] - uv[2 * a + 1]) * (uv[2 * c] - uv[2 * a]);
}

// True when the face is flat, turns one way at every corner and goes round
// once: then the fills draw it as it is.
static bool drawable_as_is(const welded_mesh *w, const std::vector<int> &face, vec3 n)
{
    int count = static_cast<int>(face.size());
    if (count > MAX_CORNERS)
        return false;
    if (count == 3)
        return true;
    // Distance of each corner from the plane through the corners' centre,
    // against the largest distance between corners.
    vec3 un = unit(n);
    vec3 centre{0, 0, 0};
    for (int v : face)
        centre = add(centre, position(w, v));
    centre = vec3{centre.x / count, centre.y / count, centre.z / count};
    double size = 0, off_plane = 0;
    for (int v : face) {
        off_plane = std::max(off_plane, std::fabs(dot(sub(position(w, v), centre), un)));
        for (int u : face)
            size = std::max(size, length(sub(position(w, v), position(w, u))));
    }
    if (off_plane > PLANAR_TOLERANCE * size)
        return false;
    std::vector<double> uv = flatten(w, face, n);
    double angle = 0;
    for (int k = 0; k < count; k++) {
        int p = (k + count - 1) % count, q = (k + 1) % count;
        if (turn(uv, p, k, q) < -1e-12 * size * size)
            return false;
        double a1 = std::atan2(uv[2 * k + 1] - uv[2 * p + 1], uv[2 * k] - uv[2 * p]);
        double a2 = std::atan2(uv[2 * q + 1] - uv[2 * k + 1], uv[2 * q] - uv[2 * k]);
        double d = a2 - a1;
        while (d <= -M_PI)
            d += 2 * M_PI;
        while (d > M_PI)
            d -= 2 * M_PI;
        angle += d;
    }
    // A convex outline turns by one full turn; a star turns two or more.
    return std::fabs(angle - 2 * M_PI) < 0.5;
}

static bool inside_triangle(const std::vector<double> &uv, int a, int b, int c, int p)
{
    return turn(uv, a, b, p) >= 0 && turn(uv, b, c, p) >= 0 && turn(uv, c, a, p) >= 0;
}

// Cuts a face into triangles by clipping ears in its plane; what cannot be
// cut that way (a face crossing itself) is finished as a fan, and so is a
// face of more than MAX_EAR_CORNERS corners, whose ears would take too long
// to find.
static void triangulate(const welded_mesh *w, const std::vector<int> &face, vec3 n,
                        std::vector<std::vector<int>> *out)
{
    std::vector<int> left(face.size());
    if (face.size() > MAX_EAR_CORNERS) {
        for (std::size_t k = 1; k + 1 < face.size(); k++)
            out->push_back({face[0], face[k], face[k + 1]});
        return;
    }
    std::vector<double> uv = flatten(w, face, n);
    for (std::size_t k = 0; k < face.size(); k++)
        left[k] = static_cast<int>(k);
    std::size_t guard = 0;
    while (left.size() > 3 && guard < left.size()) {
        std::size_t count = left.size();
        bool cut = false;
        for (std::size_t k = 0; k < count && !cut; k++) {
            int a = left[(k + count - 1) % count], b = left[k], c = left[(k + 1) % count];
            if (turn(uv, a, b, c) <= 0)
                continue;
            bool empty = true;
            for (int p : left) {
                if (p != a && p != b && p != c && face[p] != face[a] && face[p] != face[b] &&
                    face[p] != face[c] && inside_triangle(uv, a, b, c, p)) {
                    empty = false;
                    break;
                }
            }
            if (!empty)
                continue;
            out->push_back({face[a], face[b], face[c]});
            left.erase(left.begin() + static_cast<long>(k));
            cut = true;
        }
        guard = cut ? 0 : guard + 1;
        if (!cut)
            break;
    }
    for (std::size_t k = 1; k + 1 < left.size(); k++)
        out->push_back({face[left[0]], face[left[k]], face[left[k + 1]]});
}

// Replaces every face the fills cannot draw as it is by triangles; triangles
// without area are left out.
static void split_faces(welded_mesh *w, import_report *report)
{
    std::vector<std::vector<int>> faces;
    std::vector<int> materials;
    std::vector<std::vector<mesh_colour>> colours;
    bool coloured = !w->corner_colours.empty();
    for (std::size_t f = 0; f < w->faces.size(); f++) {
        vec3 n = face_normal(w, w->faces[f]);
        if (drawable_as_is(w, w->faces[f], n)) {
            faces.push_back(std::move(w->faces[f]));
            materials.push_back(w->face_material[f]);
            if (coloured)
                colours.push_back(std::move(w->corner_colours[f]));
            continue;
        }
        std::vector<std::vector<int>> pieces;
        triangulate(w, w->faces[f], n, &pieces);
        report->faces_split++;
        for (std::vector<int> &t : pieces) {
            if (length(face_normal(w, t)) == 0.0)
                continue;
            if (coloured) {
                // Each corner of a piece is a corner of the face it came from.
                std::vector<mesh_colour> c;
                for (int v : t) {
                    std::size_t k = std::find(w->faces[f].begin(), w->faces[f].end(), v) - w->faces[f].begin();
                    c.push_back(w->corner_colours[f][k]);
                }
                colours.push_back(std::move(c));
            }
            faces.push_back(std::move(t));
            materials.push_back(w->face_material[f]);
        }
    }
    w->faces = std::move(faces);
    w->face_material = std::move(materials);
    w->corner_colours = std::move(colours);
}

// Makes neighbouring faces walk their shared edges in opposite directions,
// then turns each closed piece outwards (positive signed volume) and leaves
// each open piece the way most of its faces were wound.
static void orient(welded_mesh *w, import_report *report)
{
    std::size_t nf = w->faces.size();
    // Every edge by its two vertices, smaller first: the faces that use it
    // and whether they walk it from the smaller to the larger.
    std::unordered_map<unsigned long long, std::vector<std::pair<int, int>>> edges;
    for (std::size_t f = 0; f < nf; f++) {
        const std::vector<int> &face = w->faces[f];
        for (std::size_t k = 0; k < face.size(); k++) {
            int a = face[k], b = face[(k + 1) % face.size()];
            unsigned long long key = (static_cast<unsigned long long>(std::min(a, b)) << 32) |
                                     static_cast<unsigned>(std::max(a, b));
            edges[key].push_back({static_cast<int>(f), a < b ? 1 : 0});
        }
    }
    for (const auto &[key, users] : edges)
        report->open_edges += users.size() != 2;
    std::vector<int> flip(nf, -1);
    std::vector<int> queue;
    for (std::size_t start = 0; start < nf; start++) {
        if (flip[start] >= 0)
            continue;
        queue.assign(1, static_cast<int>(start));
        flip[start] = 0;
        bool closed = true;
        for (std::size_t q = 0; q < queue.size(); q++) {
            int f = queue[q];
            const std::vector<int> &face = w->faces[f];
            for (std::size_t k = 0; k < face.size(); k++) {
                int a = face[k], b = face[(k + 1) % face.size()];
                unsigned long long key = (static_cast<unsigned long long>(std::min(a, b)) << 32) |
                                         static_cast<unsigned>(std::max(a, b));
                const std::vector<std::pair<int, int>> &users = edges[key];
                if (users.size() != 2) {
                    closed = false;
                    continue;
                }
                const std::pair<int, int> &mine = users[0].first == f ? users[0] : users[1];
                const std::pair<int, int> &other = users[0].first == f ? users[1] : users[0];
                int want = flip[f] ^ (mine.second == other.second ? 1 : 0);
                if (flip[other.first] < 0) {
                    flip[other.first] = want;
                    queue.push_back(other.first);
                } else if (flip[other.first] != want) {
                    closed = false;  // a one-sided surface: no winding fits it
                }
            }
        }
        int flipped = 0;
        for (int f : queue)
            flipped += flip[f];
        bool turn_all;
        if (closed) {
            vec3 centre{0, 0, 0};
            for (int f : queue)
                centre = add(centre, position(w, w->faces[f][0]));
            centre = vec3{centre.x / queue.size(), centre.y / queue.size(), centre.z / queue.size()};
            double volume = 0;
            for (int f : queue) {
                const std::vector<int> &face = w->faces[f];
                vec3 a = sub(position(w, face[0]), centre);
                double v = 0;
                for (std::size_t k = 1; k + 1 < face.size(); k++)
                    v += dot(a, cross(sub(position(w, face[k]), centre),
                                      sub(position(w, face[k + 1]), centre)));
                volume += flip[f] ? -v : v;
            }
            turn_all = volume < 0;
        } else {
            turn_all = 2 * flipped > static_cast<int>(queue.size());
        }
        for (int f : queue) {
            if (turn_all)
                flip[f] ^= 1;
            if (flip[f]) {
                std::reverse(w->faces[f].begin(), w->faces[f].end());
                if (!w->corner_colours.empty())
                    std::reverse(w->corner_colours[f].begin(), w->corner_colours[f].end());
                report->faces_flipped++;
            }
        }
    }
}

// Meets the polygon budget: the faces are cut into triangles and each colour
// is simplified on its own, to its share of the budget, keeping the edges it
// shares with other colours where it can, so that no cracks open between them.
static void simplify(welded_mesh *w, int budget)
{
    std::size_t nv = w->xyz.size() / 3;
    std::unordered_map<int, std::vector<unsigned>> groups;
    std::vector<int> order;
    std::size_t total = 0;
    for (std::size_t f = 0; f < w->faces.size(); f++) {
        const std::vector<int> &face = w->faces[f];
        std::vector<unsigned> &list = groups[w->face_material[f]];
        if (list.empty())
            order.push_back(w->face_material[f]);
        for (std::size_t k = 1; k + 1 < face.size(); k++) {
            list.push_back(static_cast<unsigned>(face[0]));
            list.push_back(static_cast<unsigned>(face[k]));
            list.push_back(static_cast<unsigned>(face[k + 1]));
            total++;
        }
    }
    // Shares of the budget in proportion to each colour's triangles; what
    // rounding down leaves over goes to the largest remainders.
    std::vector<std::size_t> share(order.size());
    std::vector<std::pair<double, std::size_t>> remainders;
    std::size_t given = 0;
    for (std::size_t g = 0; g < order.size(); g++) {
        double exact = static_cast<double>(budget) * (groups[order[g]].size() / 3) / static_cast<double>(total);
        share[g] = static_cast<std::size_t>(exact);
        given += share[g];
        remainders.push_back({share[g] - exact, g});
    }
    std::sort(remainders.begin(), remainders.end());
    for (std::size_t r = 0; r < remainders.size() && given < static_cast<std::size_t>(budget); r++, given++)
        share[remainders[r].second]++;

    std::vector<std::vector<int>> faces;
    std::vector<int> materials;
    std::vector<unsigned> slot(nv, ~0u);
    for (std::size_t g = 0; g < order.size(); g++) {
        int material = order[g];
        const std::vector<unsigned> &in = groups[material];
        // The simplifier sees only this colour's vertices, numbered afresh.
        std::vector<unsigned> local(in.size());
        std::vector<unsigned> global;
        std::vector<float> xyz;
        for (std::size_t i = 0; i < in.size(); i++) {
            if (slot[in[i]] == ~0u) {
                slot[in[i]] = static_cast<unsigned>(global.size());
                global.push_back(in[i]);
                for (int c = 0; c < 3; c++)
                    xyz.push_back(static_cast<float>(w->xyz[3 * in[i] + c] / 65536.0));
            }
            local[i] = slot[in[i]];
        }
        for (unsigned v : global)
            slot[v] = ~0u;
        std::size_t target = share[g] * 3;
        std::vector<unsigned> result(local.size());
        std::size_t count = local.size();
        std::size_t n = global.size();
        if (count > target) {
            count = meshopt_simplify(result.data(), local.data(), local.size(), xyz.data(), n,
                                     3 * sizeof(float), target, 0.05f, meshopt_SimplifyLockBorder,
                                     nullptr);
            if (count > target)
                count = meshopt_simplify(result.data(), local.data(), local.size(), xyz.data(), n,
                                         3 * sizeof(float), target, 1.0f, 0, nullptr);
            if (count > target)
                count = meshopt_simplifySloppy(result.data(), local.data(), local.size(), xyz.data(),
                                               n, 3 * sizeof(float), target, 1.0f, nullptr);
        } else {
            result = local;
        }
        for (std::size_t i = 0; i < count; i++)
            result[i] = global[result[i]];
        for (std::size_t t = 0; t + 2 < count; t += 3) {
            std::vector<int> tri = {static_cast<int>(result[t]), static_cast<int>(result[t + 1]),
                                    static_cast<int>(result[t + 2])};
            if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2] ||
                length(face_normal(w, tri)) == 0.0)
                continue;
            faces.push_back(std::move(tri));
            materials.push_back(material);
        }
    }
    w->faces = std::move(faces);
    w->face_material = std::move(materials);
    // Simplified corners take their vertex's mean colour.
    if (!w->corner_colours.empty()) {
        w->corner_colours.clear();
        for (const std::vector<int> &face : w->faces) {
            std::vector<mesh_colour> c;
            for (int v : face)
                c.push_back(w->vertex_colours[v]);
            w->corner_colours.push_back(std::move(c));
        }
    }
}

// The ramp whose brightest shade has the hue of the colour: the smallest
// distance between the two colours scaled to unit length. Black and greys
// go to the longest grey-like ramp by the same measure.
static int nearest_ramp(const import_options *opt, mesh_colour c)
{
    vec3 want = unit(vec3{c.r, c.g, c.b});
    if (length(want) == 0)
        want = unit(vec3{1, 1, 1});
    int best = 0;
    double best_d = HUGE_VAL;
    for (int r = 0; r < opt->num_ramps; r++) {
        const RGB &top = opt->palette[opt->ramps[r].first + opt->ramps[r].length - 1];
        vec3 have = unit(vec3{static_cast<double>(top.r), static_cast<double>(top.g),
                              static_cast<double>(top.b)});
        double d = length(sub(want, have));
        // Equal hues: the ramp with more shades wins.
        if (d < best_d - 1e-9 ||
            (std::fabs(d - best_d) <= 1e-9 && opt->ramps[r].length > opt->ramps[best].length)) {
            best = r;
            best_d = d;
        }
    }
    return best;
}

// How bright the colour is against the ramp's brightest shade, 0 to 1.
static double ramp_value(const import_options *opt, int ramp, mesh_colour c)
{
    const RGB &top = opt->palette[opt->ramps[ramp].first + opt->ramps[ramp].length - 1];
    double peak = std::max({top.r, top.g, top.b}) / 63.0;
    double v = std::max({c.r, c.g, c.b});
    return peak > 0 ? std::min(1.0, v / peak) : 0.0;
}

// The unit vector towards the light. Components so large or so small that
// their squares leave the double range (1e200 or 1e-200) gave a length of
// infinity or 0, and so no light at all, or one slightly off: such a vector
// is divided by its largest component first. Every other light is
// normalised as it always was.
static vec3 light_direction(const import_options *opt)
{
    vec3 l{opt->light[0], opt->light[1], opt->light[2]};
    double n = length(l);
    if (!(n >= 1e-100 && n <= 1e100)) {
        double m = std::max({std::fabs(l.x), std::fabs(l.y), std::fabs(l.z)});
        if (m > 0 && std::isfinite(m))
            l = vec3{l.x / m, l.y / m, l.z / m};
    }
    return unit(l);
}

// A shade along the ramp, 16.16 palette index: the light on a normal, wrapped
// round so that the side turned away still shows its form, lifted by the
// ambient share and scaled by the colour's own brightness.
static fixed ramp_shade(const import_options *opt, int ramp, double value, vec3 normal, vec3 light)
{
    double level = (dot(normal, light) + 1.0) / 2.0;
    level = opt->ambient + (1.0 - opt->ambient) * std::pow(std::max(0.0, level), 1.5);
    int first = opt->ramps[ramp].first, count = opt->ramps[ramp].length;
    double shade = first + count * level * value;
    double top = first + count - 1 + 65535.0 / 65536.0;
    shade = std::max(static_cast<double>(first), std::min(shade, top));
    return static_cast<fixed>(std::floor(shade * 65536.0));
}

// Builds the model: vertices used by some face, in first use order; each
// face a polygon whose corners carry the baked shades.
static void build_model(const welded_mesh *w, const import_mesh *mesh, const import_options *opt,
                        polygon_model *out)
{
    int nv_all = static_cast<int>(w->xyz.size() / 3);
    std::vector<int> remap(nv_all, -1);
    std::vector<int> kept;
    int widest = 3;
    for (const std::vector<int> &face : w->faces) {
        widest = std::max(widest, static_cast<int>(face.size()));
        for (int v : face) {
            if (remap[v] < 0) {
                remap[v] = static_cast<int>(kept.size());
                kept.push_back(v);
            }
        }
    }
    // Each face's normal weighted by its area, and its direction alone, once:
    // a vertex shared by many faces (the centre of a fan of thousands) reads
    // the directions of all of them for each of its corners.
    std::vector<vec3> normals(w->faces.size());
    std::vector<vec3> directions(w->faces.size());
    std::vector<std::vector<int>> faces_of(nv_all);
    for (std::size_t f = 0; f < w->faces.size(); f++) {
        normals[f] = face_normal(w, w->faces[f]);
        directions[f] = unit(normals[f]);
        for (int v : w->faces[f])
            faces_of[v].push_back(static_cast<int>(f));
    }
    vec3 light = light_direction(opt);

    polygon_model m{};
    int np = static_cast<int>(w->faces.size());
    create_polygon_model(&m, static_cast<int>(kept.size()), np, widest);
    m.num_vertices = static_cast<int>(kept.size());
    m.num_polygons = np;
    for (std::size_t i = 0; i < kept.size(); i++) {
        vertex *v = &m.vertices[i];
        v->x = v->cx = w->xyz[3 * kept[i]];
        v->y = v->cy = w->xyz[3 * kept[i] + 1];
        v->z = v->cz = w->xyz[3 * kept[i] + 2];
        v->sx = v->sy = 0;
    }
    bool coloured = !w->corner_colours.empty();
    // Smoothed normals of vertices of many faces: by the vertex and the
    // bits of the asking face's direction.
    std::map<std::array<std::uint64_t, 4>, vec3> smoothed;
    for (int f = 0; f < np; f++) {
        const std::vector<int> &face = w->faces[f];
        struct polygon *poly = &m.polygons[f];
        poly->num_corners = static_cast<int>(face.size());
        poly->shading = opt->gouraud ? 2 : 0;
        poly->visible = -1;
        mesh_colour base = mesh->materials[w->face_material[f]];
        if (coloured) {
            base = mesh_colour{0, 0, 0};
            for (const mesh_colour &c : w->corner_colours[f]) {
                base.r += c.r / face.size();
                base.g += c.g / face.size();
                base.b += c.b / face.size();
            }
        }
        int ramp = nearest_ramp(opt, base);
        vec3 fn = directions[f];
        for (std::size_t k = 0; k < face.size(); k++) {
            int v = face[k];
            poly->vertex_ptrs[k] = &m.vertices[remap[v]];
            poly->corners[k].aux[0] = 0;
            poly->corners[k].aux[1] = 0;
            double value = ramp_value(opt, ramp, coloured ? w->corner_colours[f][k] : base);
            if (!opt->gouraud) {
                // Flat faces take one index, lit by the face's own normal.
                poly->corners[k].colour = ramp_shade(opt, ramp, ramp_value(opt, ramp, base), fn, light) >> 16;
                continue;
            }
            // A smooth corner: the faces round the vertex that bend less than
            // the smoothing angle away from this one, weighted by area. The
            // sum depends on the vertex and this face's direction alone, so
            // round a vertex of many faces it is made once a direction:
            // faces stacked on one another (a 320 KB file of 20,000
            // octahedra in one place, 80,000 faces round each vertex) made
            // it for each corner, a minute's work for the shading alone.
            std::array<std::uint64_t, 4> key{static_cast<std::uint64_t>(v), 0, 0, 0};
            const bool shared = faces_of[v].size() > SMOOTH_SHARED_FACES;
            if (shared) {
                std::memcpy(&key[1], &fn.x, sizeof fn.x);
                std::memcpy(&key[2], &fn.y, sizeof fn.y);
                std::memcpy(&key[3], &fn.z, sizeof fn.z);
                auto found = smoothed.find(key);
                if (found != smoothed.end()) {
                    poly->corners[k].colour = ramp_shade(opt, ramp, value, found->second, light);
                    continue;
                }
            }
            vec3 sum{0, 0, 0};
            for (int g : faces_of[v]) {
                if (dot(directions[g], fn) >= SMOOTH_COSINE)
                    sum = add(sum, normals[g]);
            }
            vec3 cn = length(sum) > 0 ? unit(sum) : fn;
            if (shared)
                smoothed.emplace(key, cn);
            poly->corners[k].colour = ramp_shade(opt, ramp, value, cn, light);
        }
    }
    m.sort_mode = 4;
    m.transform_mode = 4;
    m.backface_cull = opt->cull;
    m.xpos = 0;
    m.ypos = LOADED_YPOS;
    m.zpos = 0;
    m.xrot = m.yrot = m.zrot = 0;
    create_normals(&m);
    *out = m;
}

std::string lower_extension(const char *path)
{
    std::string p = path;
    std::size_t dot = p.find_last_of('.');
    std::size_t slash = p.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = p.substr(dot);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// True for a .mdl file of another program: those open with four letters or
// digits (a format tag), where the engine's files hold a word nobody reads
// and the writers put 0. Only a regular file is read, opened without
// blocking: anything else (a FIFO, whose open would wait for a writer for
// good) goes to the engine's reader, which refuses it by name.
static bool foreign_mdl(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    unsigned char tag[4];
    bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, tag, 4) == 4;
    close(fd);
    if (!whole)
        return false;
    for (unsigned char c : tag)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// .mdl and .dat files come in through the engine's own readers, unchanged.
static int import_engine_file(const char *path, bool legacy, const import_options *opt,
                              polygon_model *out, import_report *report, char *err,
                              std::size_t errlen)
{
    polygon_model m{};
    errno = 0;
    int result = legacy ? load_legacy_model(&m, path) : load_model(&m, path);
    if (result == LOAD_NO_FILE) {
        int cause = errno ? errno : ENOENT;
        struct stat st;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
            std::snprintf(err, errlen, "%s: not a regular file", path);
        else
            std::snprintf(err, errlen, "%s: cannot be opened: %s", path, std::strerror(cause));
        return IMPORT_BAD_INPUT;
    }
    if (result != LOAD_OK) {
        std::snprintf(err, errlen, "%s: not a valid %s file", path,
                      legacy ? "legacy .dat model" : ".mdl model");
        return IMPORT_BAD_INPUT;
    }
    if (opt->cull_given)
        m.backface_cull = opt->cull;
    report->exact = 1;
    report->faces_in = report->faces_out = m.num_polygons;
    report->vertices_in = report->vertices_out = m.num_vertices;
    report->budget = opt->max_polygons;
    report->budget_met = opt->max_polygons <= 0 || m.num_polygons <= opt->max_polygons;
    report->scale = 1.0;
    *out = m;
    return IMPORT_OK;
}

int engine_model_file(const char *path)
{
    std::string ext = lower_extension(path);
    return ext == ".dat" || (ext == ".mdl" && !foreign_mdl(path));
}

int import_model(const char *path, const import_options *opt, polygon_model *out,
                 import_report *report, char *err, std::size_t errlen)
{
    import_report local{};
    if (!report)
        report = &local;
    *report = import_report{};
    if (opt->num_ramps < 1) {
        std::snprintf(err, errlen, "the palette has no ramps of shades to map colours into");
        return IMPORT_BAD_USAGE;
    }
    if (engine_model_file(path))
        return import_engine_file(path, lower_extension(path) == ".dat", opt, out, report, err,
                                  errlen);

    progress_line pl{std::chrono::steady_clock::now(), path, opt->progress, 0};
    import_mesh mesh;
    int result = read_scene(path, &mesh, report, err, errlen);
    if (result != IMPORT_OK)
        return result;
    show_progress(&pl, "welding");

    if (opt->z_up) {
        // A quarter turn about x takes the file's up (+z) to the engine's +y
        // and keeps the hand of the axes, so windings stay as they are.
        for (std::size_t i = 0; i + 2 < mesh.positions.size(); i += 3) {
            double y = mesh.positions[i + 1], z = mesh.positions[i + 2];
            mesh.positions[i + 1] = z;
            mesh.positions[i + 2] = -y;
        }
    }
    double s = 1.0;
    vec3 offset{};
    result = place(&mesh, opt, &s, &offset, path, err, errlen);
    if (result != IMPORT_OK) {
        end_progress(&pl);
        return result;
    }
    report->scale = s;
    welded_mesh w;
    weld(&mesh, s, offset, &w, report);
    show_progress(&pl, "splitting faces");
    split_faces(&w, report);
    show_progress(&pl, "winding");
    orient(&w, report);
    report->budget = opt->max_polygons;
    if (opt->max_polygons > 0 && static_cast<int>(w.faces.size()) > opt->max_polygons) {
        show_progress(&pl, "simplifying");
        simplify(&w, opt->max_polygons);
        if (w.faces.empty()) {
            end_progress(&pl);
            std::snprintf(err, errlen,
                          "%s: simplified to at most %d polygons, no face is left; give a larger "
                          "--max-polygons",
                          path, opt->max_polygons);
            return IMPORT_BAD_INPUT;
        }
    }
    if (w.faces.empty()) {
        end_progress(&pl);
        std::snprintf(err, errlen, "%s: no face is left: every face has no area at this scale",
                      path);
        return IMPORT_BAD_INPUT;
    }
    show_progress(&pl, "shading");
    build_model(&w, &mesh, opt, out);
    if (report->two_sided > 0 && !opt->cull_given) {
        out->backface_cull = 0;
        report->cull_dropped = 1;
    }
    end_progress(&pl);
    report->faces_out = out->num_polygons;
    report->vertices_out = out->num_vertices;
    report->budget_met = opt->max_polygons <= 0 || out->num_polygons <= opt->max_polygons;
    return IMPORT_OK;
}
