// Model reading by extension, the bounds and the framing camera of the two
// model tools, and their PNG writer. Reads model files; writes camera
// records and PNG files.
#include "view_common.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "geometry.h"
#include "zelk_import.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double FOV_DEGREES = 40.0;  // across the narrower side of the view
constexpr double MARGIN = 1.06;       // the sphere's edge stays off the frame's
constexpr double NEAREST = 1.5 * NEAR_Z / 65536.0;  // closest approach of the sphere
constexpr double FARTHEST = 30000.0;  // camera distance from the origin, world units
// Farthest a vertex may lie from the camera: camera-space coordinates are
// 16.16 words, which hold just under 32,768 units, and a corner past them
// wraps round to the near side (a wide flat model framed whole did).
constexpr double DEEPEST = 32000.0;
// The bucket path's own depth table holds polygons nearer than 1250 units
// (Model's keys are eighths of a unit below 10000): a model framed farther
// away is drawn from a copy shrunk until its far side lies within this.
constexpr double BUCKET_DEEPEST = 1200.0;
// Below this radius a model's narrowed view loses its shape in the camera's
// fixed-point angles (a cube 0.0003 units high was framed at a tenth of its
// size, off centre): such a model is drawn from a copy grown by a power of
// two about its own centre.
constexpr double SMALLEST_FRAMED = 1.0 / 64;
// The bucket path's back-face test and depth keys (eighths of a unit) work
// to a few bits below a unit: a model under this radius, seen from close
// by, lost faces and showed holes (a duck two units long): it is drawn
// grown on that path.
constexpr double BUCKET_SMALLEST = 4.0;
// The same test judged the faces of fine meshes at the converter's size
// (an axe of 115,000 triangles, median polygon_size 0.03 units) by the
// rounding of their corners and culled half of those facing the camera:
// such a model is drawn grown on that path until its median polygon
// reaches this size, or its far side the depth table's end.
constexpr double BUCKET_FINEST = 0.25;
// The same for slivers, whose area says little of their width (the sides of
// a cylinder of 512 facets, median polygon_width 0.05 units, lost 7% of
// their pixels): grown until the median width reaches this.
constexpr double BUCKET_NARROWEST = 0.09;

// Half the view angle, in radians, across the narrower side.
double narrow_half_angle()
{
    return FOV_DEGREES * PI / 360.0;
}

// Camera distance that shows a sphere of radius r at zoom 1 with the
// default view.
double framing_distance(double radius)
{
    double r = std::max(radius, 1e-3);
    return std::max(r * MARGIN / std::sin(narrow_half_angle()), r + NEAREST);
}

double framing_distance(const model_bounds *b)
{
    return framing_distance(b->radius);
}

// 8-bit component from Allegro's 6-bit one.
unsigned char scale6(int c)
{
    return static_cast<unsigned char>((c << 2) | (c >> 4));
}

void put32(std::vector<unsigned char> *out, uint32_t v)
{
    out->push_back(static_cast<unsigned char>(v >> 24));
    out->push_back(static_cast<unsigned char>(v >> 16));
    out->push_back(static_cast<unsigned char>(v >> 8));
    out->push_back(static_cast<unsigned char>(v));
}

// The CRC-32 of PNG chunks (polynomial 0xEDB88320, bit by bit).
uint32_t crc32_update(uint32_t crc, const unsigned char *p, size_t n)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// One chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<unsigned char> *out, const char *type,
               const std::vector<unsigned char> &data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    put32(out, crc32_update(0, out->data() + start, out->size() - start));
}

}  // namespace

// One side of a size: decimal digits up to the first character that is not
// one, at most max; false for no digit or a larger value (digits are no
// longer read once the value passes max, so nothing overflows).
static bool parse_side(const char **text, int max, int *side)
{
    const char *p = *text;
    long long v = 0;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > max)
            return false;
    }
    *text = p;
    *side = static_cast<int>(v);
    return true;
}

bool parse_decimal(const char *text, double *out)
{
    if (std::strspn(text, "0123456789+-.eE") != std::strlen(text))
        return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

int bucket_facing_polygons(const polygon_model *model)
{
    bool uncut = true;
    for (int i = 0; i < model->num_vertices && uncut; i++)
        uncut = model->vertices[i].cz > NEAR_Z;
    int facing = 0;
    for (int p = 0; p < model->num_polygons; p++) {
        const struct polygon *poly = &model->polygons[p];
        if (uncut) {
            facing += poly->visible != 0;
            continue;
        }
        if (poly->num_corners < 3 || !poly->vertex_ptrs)
            continue;
        bool reaches = false;
        for (int k = 0; k < poly->num_corners && !reaches; k++)
            reaches = poly->vertex_ptrs[k]->cz > NEAR_Z;
        if (!reaches)
            continue;
        if (!model->backface_cull) {
            facing++;
            continue;
        }
        facing += facing_product(poly->vertex_ptrs[0], poly->vertex_ptrs[1],
                                 poly->vertex_ptrs[2], 13) > 0;
    }
    return facing;
}

bool background_only(BITMAP *bmp)
{
    // zelk-view asks after every frame, so each row is read by memcmp
    // rather than byte by byte: a row is all 0 when its first byte is and
    // every byte equals the next.
    for (int y = 0; y < bmp->h && bmp->w > 0; y++) {
        const unsigned char *row = bmp->line[y];
        if (row[0] != 0 || std::memcmp(row, row + 1, static_cast<size_t>(bmp->w - 1)) != 0)
            return false;
    }
    return true;
}

std::vector<int> lift_black_corners(polygon_model *model)
{
    std::vector<int> saved;
    for (int p = 0; p < model->num_polygons; p++) {
        struct polygon *poly = &model->polygons[p];
        const bool gouraud = poly->shading == 2 || poly->shading == 3;
        for (int k = 0; k < poly->num_corners && poly->corners; k++) {
            int &c = poly->corners[k].colour;
            saved.push_back(c);
            // A Gouraud shade is lifted half an entry past 1, so that the
            // fill's steps between two lifted corners never fall to 0.
            if ((gouraud ? c >> 16 : c) == 0)
                c = gouraud ? (1 << 16) + (1 << 15) : 1;
        }
    }
    return saved;
}

void restore_corner_colours(polygon_model *model, const std::vector<int> &saved)
{
    std::size_t i = 0;
    for (int p = 0; p < model->num_polygons; p++) {
        struct polygon *poly = &model->polygons[p];
        for (int k = 0; k < poly->num_corners && poly->corners && i < saved.size(); k++)
            poly->corners[k].colour = saved[i++];
    }
}

std::string empty_picture_cause(const polygon_model *model, BITMAP *bmp, const camera *cam,
                                const model_bounds *shown, bool black_in_front)
{
    if (!background_only(bmp))
        return "";
    // Flat corners hold a palette index, Gouraud ones an index in 16.16.
    bool black = true;
    for (int p = 0; p < model->num_polygons && black; p++) {
        const struct polygon *poly = &model->polygons[p];
        const bool gouraud = poly->shading == 2 || poly->shading == 3;
        for (int k = 0; k < poly->num_corners && poly->corners && black; k++) {
            int c = poly->corners[k].colour;
            black = (gouraud ? c >> 16 : c) == 0;
        }
    }
    if (black)
        return "every polygon is black, as the background is (black materials)";
    if (black_in_front)
        return "the polygons in front are black, as the background is (black materials), "
               "and hide the others";
    // Zoomed in far, the camera stands among the model's parts or inside
    // one, where the faces before it are turned away or cut at the near
    // plane: not a matter of thin faces.
    double dx = fixtof(cam->x) - shown->cx, dy = fixtof(cam->y) - shown->cy,
           dz = fixtof(cam->z) - shown->cz;
    if (dx * dx + dy * dy + dz * dz < shown->radius * shown->radius)
        return "the camera stands inside the sphere round the model, where the faces before it "
               "are turned away or too near (zoom out)";
    return "the polygons drawn cover no pixel centre (too thin from this view)";
}

bool parse_picture_size(const char *text, int min_w, int min_h, int max_side, int *w, int *h)
{
    int a = 0, b = 0;
    const char *p = text;
    if (!parse_side(&p, max_side, &a) || *p++ != 'x' || !parse_side(&p, max_side, &b) || *p != '\0')
        return false;
    if (a < min_w || b < min_h)
        return false;
    *w = a;
    *h = b;
    return true;
}

int load_any_model(polygon_model *model, const char *path, const char *tool, std::string *why)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        *why = std::string(path) + ": " + std::strerror(errno);
        return LOAD_NO_FILE;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = std::string(path) + ": not a regular file";
        return LOAD_NO_FILE;
    }
    if (st.st_size > 4 * 1024 * 1024)
        std::fprintf(stderr, "%s: reading %s (%lld MB)\n", tool, path,
                     static_cast<long long>(st.st_size >> 20));

    // As zelk-convert reads it with its defaults: .mdl and .dat files
    // exactly, anything else fitted to a board square, Gouraud corners, the
    // models' palette.
    polygon_model read{};
    import_options opt;
    default_import_options(&opt);
    opt.progress = 1;
    char err[512] = "";
    if (import_model(path, &opt, &read, nullptr, err, sizeof err) != IMPORT_OK) {
        *why = err;
        return LOAD_MALFORMED;
    }
    read.xrot = read.yrot = read.zrot = 0;
    *model = read;
    return LOAD_OK;
}

model_bounds measure_model(const polygon_model *model)
{
    model_bounds b{0, 0, 0, 0, 0, 0};
    if (model->num_vertices < 1)
        return b;
    double lo[3], hi[3];
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        double p[3] = {fixtof(v->x), fixtof(v->y), fixtof(v->z)};
        for (int k = 0; k < 3; k++) {
            lo[k] = i == 0 ? p[k] : std::min(lo[k], p[k]);
            hi[k] = i == 0 ? p[k] : std::max(hi[k], p[k]);
        }
    }
    double c[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    double r2 = 0;
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        double dx = fixtof(v->x) - c[0], dy = fixtof(v->y) - c[1], dz = fixtof(v->z) - c[2];
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    b.cx = c[0] + fixtof(model->xpos);
    b.cy = c[1] + fixtof(model->ypos);
    b.cz = c[2] + fixtof(model->zpos);
    b.radius = std::sqrt(r2);
    // Each polygon's area by the cross products of its fan from corner 0.
    std::vector<double> sizes, widths;
    sizes.reserve(static_cast<size_t>(std::max(model->num_polygons, 0)));
    widths.reserve(sizes.capacity());
    for (int p = 0; p < model->num_polygons; p++) {
        const struct polygon *poly = &model->polygons[p];
        if (poly->num_corners < 3 || !poly->vertex_ptrs)
            continue;
        const vertex *a = poly->vertex_ptrs[0];
        double n[3] = {0, 0, 0};
        for (int k = 1; k + 1 < poly->num_corners; k++) {
            const vertex *q = poly->vertex_ptrs[k], *r = poly->vertex_ptrs[k + 1];
            double u[3] = {fixtof(q->x) - fixtof(a->x), fixtof(q->y) - fixtof(a->y),
                           fixtof(q->z) - fixtof(a->z)};
            double v[3] = {fixtof(r->x) - fixtof(a->x), fixtof(r->y) - fixtof(a->y),
                           fixtof(r->z) - fixtof(a->z)};
            n[0] += u[1] * v[2] - u[2] * v[1];
            n[1] += u[2] * v[0] - u[0] * v[2];
            n[2] += u[0] * v[1] - u[1] * v[0];
        }
        double twice_area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double longest = 0;
        for (int k = 0; k < poly->num_corners; k++) {
            const vertex *q = poly->vertex_ptrs[k];
            const vertex *r = poly->vertex_ptrs[(k + 1) % poly->num_corners];
            double d[3] = {fixtof(r->x) - fixtof(q->x), fixtof(r->y) - fixtof(q->y),
                           fixtof(r->z) - fixtof(q->z)};
            longest = std::max(longest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        }
        sizes.push_back(std::sqrt(twice_area));
        widths.push_back(longest > 0 ? twice_area / longest : 0);
    }
    if (!sizes.empty()) {
        auto mid = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
        std::nth_element(sizes.begin(), mid, sizes.end());
        b.polygon_size = *mid;
        mid = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
        std::nth_element(widths.begin(), mid, widths.end());
        b.polygon_width = *mid;
    }
    return b;
}

double min_zoom(const model_bounds *b)
{
    double centre = std::sqrt(b->cx * b->cx + b->cy * b->cy + b->cz * b->cz);
    double room = FARTHEST - centre;
    double depth_room = DEEPEST - b->radius;
    if (room <= 0 || depth_room <= 0)
        return 1e30;
    return std::max(framing_distance(b) / room, framing_distance(b) / depth_room);
}

int view_shift(const model_bounds *b, const orbit_view *o, bool bucket)
{
    // A small model grows until its sphere reaches the least its path takes.
    double r = b->radius;
    int k = 0;
    while (k > -24 && r > 0 && r < SMALLEST_FRAMED) {
        r *= 2;
        k--;
    }
    while (bucket && k > -24 && r > 0 && r < BUCKET_SMALLEST) {
        r *= 2;
        k--;
    }
    if (!bucket)
        return k;
    double zoom = o->zoom > 0 ? o->zoom : 1.0;
    // Fine polygons and slivers grow while the far side, which grows with
    // them, stays inside the depth table.
    double size = std::ldexp(b->polygon_size, -k), width = std::ldexp(b->polygon_width, -k);
    while (k > -24 &&
           ((size > 0 && size < BUCKET_FINEST) || (width > 0 && width < BUCKET_NARROWEST)) &&
           framing_distance(2 * r) / zoom + 2 * r <= BUCKET_DEEPEST) {
        r *= 2;
        size *= 2;
        width *= 2;
        k--;
    }
    if (k < 0)
        return k;
    double deepest = framing_distance(b) / zoom + b->radius;
    while (k < 24 && deepest > BUCKET_DEEPEST) {
        deepest /= 2;
        k++;
    }
    return k;
}

std::vector<fixed> model_positions(const polygon_model *model)
{
    std::vector<fixed> p;
    p.reserve(3 * static_cast<size_t>(model->num_vertices) + 3);
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        p.insert(p.end(), {v->x, v->y, v->z});
    }
    p.insert(p.end(), {model->xpos, model->ypos, model->zpos});
    return p;
}

void resize_model(polygon_model *model, const std::vector<fixed> &positions, int k)
{
    size_t n = static_cast<size_t>(model->num_vertices);
    if (k == 0) {
        for (size_t i = 0; i < n; i++) {
            vertex *v = &model->vertices[i];
            v->x = positions[3 * i];
            v->y = positions[3 * i + 1];
            v->z = positions[3 * i + 2];
        }
        model->xpos = positions[3 * n];
        model->ypos = positions[3 * n + 1];
        model->zpos = positions[3 * n + 2];
        return;
    }
    // About the middle of the box, which goes to the origin: far from it,
    // the camera's fixed-point turn would move a small model by a good part
    // of its size. Shrinking floors (an arithmetic shift); growing is exact.
    int64_t mid[3];
    for (int c = 0; c < 3; c++) {
        int64_t lo = positions[c], hi = positions[c];
        for (size_t i = 1; i < n; i++) {
            lo = std::min<int64_t>(lo, positions[3 * i + c]);
            hi = std::max<int64_t>(hi, positions[3 * i + c]);
        }
        mid[c] = lo + (hi - lo) / 2;
    }
    for (size_t i = 0; i < n; i++) {
        fixed *xyz[3] = {&model->vertices[i].x, &model->vertices[i].y, &model->vertices[i].z};
        for (int c = 0; c < 3; c++) {
            int64_t v = positions[3 * i + c] - mid[c];
            *xyz[c] = static_cast<fixed>(k > 0 ? v >> k : v * (int64_t{1} << -k));
        }
    }
    model->xpos = model->ypos = model->zpos = 0;
}

bool frame_model(polygon_model *model, const std::vector<fixed> &positions,
                 const model_bounds *own, const orbit_view *o, bool bucket, int w, int h,
                 int *shift, model_bounds *shown, camera *cam, std::string *why)
{
    int k = view_shift(own, o, bucket);
    if (k != *shift) {
        resize_model(model, positions, k);
        *shift = k;
        *shown = k != 0 ? measure_model(model) : *own;
    }
    // The growing every path does is a new look; the bucket path's own
    // growing or shrinking beyond it keeps the picture.
    int look = k - view_shift(own, o, false);
    return frame_camera(shown, o, w, h, cam, why, std::ldexp(1.0, look));
}

bool frame_camera(const model_bounds *b, const orbit_view *o, int w, int h, camera *cam,
                  std::string *why, double look)
{
    // Framed as a sphere look times as large would be, from look times
    // nearer: the same picture.
    double own_r = b->radius * look;
    double own_d0 = framing_distance(own_r);
    double r = std::max(b->radius, 1e-3 / look);
    double d0 = own_d0 / look;
    double zoom = o->zoom > 0 ? o->zoom : 1.0;
    double d = d0 / zoom;
    double centre = std::sqrt(b->cx * b->cx + b->cy * b->cy + b->cz * b->cz);
    if (!(centre + d <= FARTHEST && d + r <= DEEPEST)) {
        char text[320];
        int n = std::snprintf(text, sizeof text,
                              "the model (%.0f units across, %.0f from the origin) cannot be "
                              "framed inside the fixed-point range:",
                              2 * r, centre);
        if (!(centre + d <= FARTHEST))
            n += std::snprintf(text + n, sizeof text - n,
                               " the camera would stand %.0f units from the origin (at most %.0f)",
                               std::ceil(centre + d), FARTHEST);
        if (!(d + r <= DEEPEST))
            std::snprintf(text + n, sizeof text - n,
                          "%s the model's far side %.0f units from the camera (at most %.0f)",
                          centre + d <= FARTHEST ? "" : ",", std::ceil(d + r), DEEPEST);
        *why = text;
        return false;
    }

    // The half angle across the narrower side that frames the sphere from d0:
    // the default one unless a tiny model made the camera stand back.
    double half = std::asin(std::min(1.0, std::max(own_r, 1e-3) * MARGIN / own_d0));
    double aspect = static_cast<double>(w) / h;
    // Allegro's camera takes the field of view across x and scales y by the
    // aspect: with aspect w / h a world unit is as many pixels up as across.
    double tan_x = std::tan(half) * std::max(1.0, aspect);

    double el = std::clamp(o->elevation, -89.0, 89.0) * PI / 180;
    double az = o->azimuth * PI / 180;
    double fx = std::sin(az) * std::cos(el), fy = -std::sin(el), fz = std::cos(az) * std::cos(el);
    // Up: the world's vertical made square to the viewing direction.
    double ux = -fy * fx, uy = 1.0 - fy * fy, uz = -fy * fz;
    double ul = std::sqrt(ux * ux + uy * uy + uz * uz);

    *cam = camera{};
    cam->x = ftofix(b->cx - d * fx);
    cam->y = ftofix(b->cy - d * fy);
    cam->z = ftofix(b->cz - d * fz);
    cam->xfront = ftofix(fx);
    cam->yfront = ftofix(fy);
    cam->zfront = ftofix(fz);
    cam->xup = ftofix(ux / ul);
    cam->yup = ftofix(uy / ul);
    cam->zup = ftofix(uz / ul);
    cam->fov = ftofix(std::atan(tan_x) * 2 * 128 / PI);  // Allegro angle, 256 a turn
    cam->aspect = ftofix(aspect);
    return true;
}

bool write_png(const char *path, BITMAP *bmp, const RGB *pal, std::string *why)
{
    if (bitmap_color_depth(bmp) != 8) {
        *why = std::string(path) + ": only 8-bit pictures are written";
        return false;
    }
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> data;
    put32(&data, static_cast<uint32_t>(bmp->w));
    put32(&data, static_cast<uint32_t>(bmp->h));
    data.insert(data.end(), {8, 3, 0, 0, 0});  // 8 bits, palette, deflate, no interlace
    put_chunk(&png, "IHDR", data);

    data.clear();
    for (int i = 0; i < PAL_SIZE; i++)
        data.insert(data.end(), {scale6(pal[i].r), scale6(pal[i].g), scale6(pal[i].b)});
    put_chunk(&png, "PLTE", data);

    // The rows, each after a filter byte of 0, in a zlib stream of stored
    // deflate blocks of at most 65,535 bytes, closed by the Adler-32 sum.
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(bmp->w + 1) * bmp->h);
    for (int y = 0; y < bmp->h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), bmp->line[y], bmp->line[y] + bmp->w);
    }
    data.assign({0x78, 0x01});
    size_t pos = 0;
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        data.insert(data.end(), {static_cast<unsigned char>(last ? 1 : 0),
                                 static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
        data.insert(data.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, s = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        s = (s + a) % 65521;
    }
    put32(&data, (s << 16) | a);
    put_chunk(&png, "IDAT", data);
    put_chunk(&png, "IEND", {});

    std::string cause;
    if (!write_whole_file(path, std::string(png.begin(), png.end()), &cause)) {
        *why = std::string(path) + ": cannot write: " + cause;
        return false;
    }
    return true;
}
