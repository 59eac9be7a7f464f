// Fuzz target for the drawing pipeline: the bytes are decoded into a screen
// size, a camera, two models (any corner counts, beyond MAX_CORNERS too, any
// coordinates, colours, shading, sort and transform modes, rotations and
// positions) and a loose polygon, which are drawn with Model, with
// add_model_to_scene and render_buffer, with draw_model_depth and its pick,
// and straight through clip3dpoly and MPoly into guarded bitmaps, now and
// then clipped or in XOR mode. Nothing
// may be read or written outside its array (ASan, UBSan), and no pixel
// outside the bitmap (the guards).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "geometry.h"

namespace {

// Largest corner count decoded: counts above MAX_CORNERS are not made by the
// readers but may be built by any program, and must not be drawn out of
// bounds.
constexpr int MOST_CORNERS = MAX_CORNERS + 6;

// v plus a number of whole units, wrapping around as the words do.
fixed plus_units(fixed v, int units)
{
    return static_cast<fixed>(static_cast<uint32_t>(v) + static_cast<uint32_t>(itofix(units)));
}

// Screen sizes: small and odd ones mostly, and now and then a wide one.
void take_screen(fuzz_bytes *b, int *w, int *h)
{
    if (take_byte(b) % 8 == 0) {
        *w = 1 + static_cast<int>(take_bytes(b, 2) % 700);
        *h = 1 + take_byte(b) % 200;
    } else {
        *w = 1 + take_byte(b) % 48;
        *h = 1 + take_byte(b) % 40;
    }
}

void take_camera(fuzz_bytes *b, camera *cam)
{
    *cam = camera{};
    cam->x = take_fixed(b);
    cam->y = take_fixed(b);
    cam->z = plus_units(take_fixed(b), -10);
    cam->xfront = take_fixed(b);
    cam->yfront = take_fixed(b);
    cam->zfront = plus_units(take_fixed(b), 1);
    cam->xup = take_fixed(b);
    cam->yup = plus_units(take_fixed(b), 1);
    cam->zup = take_fixed(b);
    cam->fov = take_byte(b) % 4 == 0 ? take_word(b) : itofix(20 + take_byte(b) % 100);
    cam->aspect = take_byte(b) % 4 == 0 ? take_word(b) : itofix(1);
}

int take_mode(fuzz_bytes *b, const int *usual, int n)
{
    int pick = take_byte(b);
    return pick < 224 ? usual[pick % n] : take_word(b);
}

// A model of 1 to 24 vertices and 1 to 12 polygons, each polygon's arrays
// sized by its own corner count (0 to MOST_CORNERS).
void take_model(fuzz_bytes *b, polygon_model *m)
{
    int nv = 1 + take_byte(b) % 24;
    int np = 1 + take_byte(b) % 12;
    *m = polygon_model{};
    create_polygon_tables(m, nv, np);
    m->num_vertices = nv;
    m->num_polygons = np;
    for (int i = 0; i < nv; i++) {
        vertex *v = &m->vertices[i];
        v->x = take_fixed(b);
        v->y = take_fixed(b);
        v->z = take_fixed(b);
        v->cx = take_fixed(b);
        v->cy = take_fixed(b);
        v->cz = plus_units(take_fixed(b), 8);
        v->sx = take_word(b);
        v->sy = take_word(b);
    }
    const int usual_shading[] = {0, 1, 2, 3, 2, 1, 4, -1};
    bool made_normals = take_byte(b) % 2 == 0;
    for (int i = 0; i < np; i++) {
        struct polygon *p = &m->polygons[i];
        int n = take_byte(b) % (MOST_CORNERS + 1);
        allocate_mpolygon(p, std::max(n, 1));
        p->num_corners = n;
        p->shading = take_mode(b, usual_shading, 8);
        p->visible = take_word(b);
        bool gouraud = p->shading == 2 || p->shading == 3;
        for (int j = 0; j < n; j++) {
            p->vertex_ptrs[j] = &m->vertices[take_byte(b) % nv];
            int c = take_byte(b);
            p->corners[j].colour = gouraud && c < 240 ? plus_units(take_byte(b) * 256, c)
                                   : c < 240     ? c
                                                 : take_word(b);
            p->corners[j].aux[0] = take_word(b);
            p->corners[j].aux[1] = take_word(b);
            p->normals[j] = vertex{take_fixed(b), take_fixed(b), take_fixed(b), 0, 0, 0, 0, 0};
        }
    }
    const int usual_sort[] = {8, 4, 2, 0, 5, 9};
    const int usual_transform[] = {4, 2, 4, 0, 3};
    m->sort_mode = take_mode(b, usual_sort, 6);
    m->transform_mode = take_mode(b, usual_transform, 5);
    m->xrot = take_fixed(b);
    m->yrot = take_fixed(b);
    m->zrot = take_fixed(b);
    m->xpos = take_fixed(b);
    m->ypos = take_fixed(b);
    m->zpos = take_fixed(b);
    m->backface_cull = take_byte(b) % 3 == 0 ? 0 : take_byte(b);
    // Normals of polygons with fewer than three corners are left as decoded.
    if (made_normals)
        create_normals(m);
}

// Draws the polygon's corners as given: sx and sy from the bytes.
void draw_loose_polygon(fuzz_bytes *b, guarded_bitmap *g, const polygon_model *m)
{
    const struct polygon *src = &m->polygons[take_byte(b) % m->num_polygons];
    int n = src->num_corners;
    if (n < 1)
        return;
    // clip3dpoly straight: out has the room its contract asks, 2n corners.
    mpolygon out;
    vertex *scratch = allocate_clip_polygon(&out, 2 * n);
    clip3dpoly(const_cast<struct polygon *>(src), &out);
    if (out.num_corners > 2 * n)
        std::abort();
    // Each kept corner to a pixel chosen by the bytes, around the screen.
    for (int k = 0; k < out.num_corners; k++) {
        vertex *v = out.vertex_ptrs[k];
        if (take_byte(b) % 2) {
            v->sx = take_word(b);
            v->sy = take_word(b);
        } else {
            v->sx = static_cast<int8_t>(take_byte(b)) + g->inner->w / 2;
            v->sy = static_cast<int8_t>(take_byte(b)) + g->inner->h / 2;
        }
    }
    if (out.num_corners >= 1)
        MPoly(g->inner, &out, take_byte(b));
    check_guards(g, "MPoly after clip3dpoly");
    free_clip_polygon(&out, scratch);

    // MPoly on the model's own polygon, with the vertices' sx and sy as decoded.
    MPoly(g->inner, const_cast<struct polygon *>(src), take_byte(b));
    check_guards(g, "MPoly");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start_allegro();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_bytes b{data, size, 0};
    int w, h;
    take_screen(&b, &w, &h);
    fuzz_screen(w, h);
    cursor1 = cursor{};
    camera cam;
    take_camera(&b, &cam);
    set_camera(&cam);
    polygon_model models[2];
    take_model(&b, &models[0]);
    take_model(&b, &models[1]);

    guarded_bitmap g;
    create_guarded_bitmap(&g, w, h);
    // Now and then a clipping rectangle of any corners (Allegro orders and
    // bounds them), or XOR drawing, which takes the fills' hline path.
    if (take_byte(&b) % 4 == 3) {
        int x1 = static_cast<int8_t>(take_byte(&b));
        int y1 = static_cast<int8_t>(take_byte(&b));
        int x2 = take_byte(&b) % 64 - 8;
        int y2 = take_byte(&b) % 64 - 8;
        set_clip_rect(g.inner, x1, y1, x2, y2);
    }
    if (take_byte(&b) % 8 == 7)
        xor_mode(TRUE);

    // The loose polygon first: its sx and sy are the decoded ones.
    draw_loose_polygon(&b, &g, &models[0]);

    // Immediate drawing.
    Model(g.inner, &models[0]);
    check_guards(&g, "Model");

    // The depth-sorted scene, drawn into the guarded bitmap in place of the
    // frame buffer's own.
    frame_buffer fb{};
    // The demo's 32000 buckets now and then; walking them all is slow.
    const int bucket_counts[] = {300, 0, 1, 2, 5, 40, 2000, 32000};
    fb.num_buckets = bucket_counts[take_byte(&b) % 8];
    create_frame_buffer(&fb);
    BITMAP *own = fb.bitmap;
    fb.bitmap = g.inner;
    clear_frame_buffer(&fb);
    add_model_to_scene(&fb, &models[0]);
    add_model_to_scene(&fb, &models[1]);
    render_buffer(&fb);
    check_guards(&g, "render_buffer");
    fb.bitmap = own;
    free_frame_buffer(&fb);

    // The depth-buffered path, into the same guarded bitmap, with a pick
    // point anywhere: inside, outside or none. A refusal touches nothing.
    depth_buffer db{};
    if (create_depth_buffer(&db, w, h) == DEPTH_OK) {
        db.pick_x = static_cast<int16_t>(take_bytes(&b, 2));
        db.pick_y = static_cast<int16_t>(take_bytes(&b, 2));
        for (int m = 0; m < 2; m++)
            draw_model_depth(g.inner, &db, &models[m], m);
        check_guards(&g, "draw_model_depth");
        if (db.picked_model < -1 || db.picked_model > 1)
            std::abort();
        if (db.picked_model >= 0 &&
            (db.picked_polygon < 0 || db.picked_polygon >= models[db.picked_model].num_polygons))
            std::abort();
    }
    free_depth_buffer(&db);

    solid_mode();
    destroy_guarded_bitmap(&g);
    free_polygon_model(&models[0]);
    free_polygon_model(&models[1]);
    zelk_exit();
    gfx_driver = nullptr;
    return 0;
}
