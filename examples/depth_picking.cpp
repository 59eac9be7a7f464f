// Two interlocked rings of 12,288 triangles each, drawn on the depth-buffered
// path: every pixel keeps its depth, so the rings pass through each other
// correctly whatever order they are drawn in. The triangle under the mouse
// pointer is picked and lit in yellow, and named at the top. The camera
// circles the rings. ESC or the close button quits.
#include <allegro.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "zelk.h"

constexpr int RINGS = 128;    // steps round the ring
constexpr int SEGMENTS = 48;  // steps round the tube

// A ring (torus) of radius 6 with a tube of radius 1.8, lying round the y
// axis or standing round the z axis, Gouraud-shaded on one ramp of the
// models' palette, lit from above left and in front.
static void make_ring(polygon_model *m, int ramp, bool standing)
{
    const double pi = 3.14159265358979323846;
    create_polygon_model(m, RINGS * SEGMENTS, 2 * RINGS * SEGMENTS, 3);
    m->num_vertices = RINGS * SEGMENTS;
    m->num_polygons = 2 * RINGS * SEGMENTS;
    m->sort_mode = SORT_TABLE_ORDER;  // the depth path does not sort
    m->transform_mode = TRANSFORM_AND_PROJECT;
    m->backface_cull = 1;
    const palette_ramp &r = models_palette_ramps[ramp];
    for (int i = 0; i < RINGS; i++) {
        for (int j = 0; j < SEGMENTS; j++) {
            double v = 2 * pi * i / RINGS, u = 2 * pi * j / SEGMENTS;
            double x = (6 + 1.8 * std::cos(u)) * std::cos(v), y = 1.8 * std::sin(u),
                   z = (6 + 1.8 * std::cos(u)) * std::sin(v);
            vertex *p = &m->vertices[i * SEGMENTS + j];
            p->x = ftofix(x);
            p->y = ftofix(standing ? z : y);  // standing: turned a quarter about x
            p->z = ftofix(standing ? -y : z);
        }
    }
    for (int i = 0; i < RINGS; i++) {
        for (int j = 0; j < SEGMENTS; j++) {
            int a = i * SEGMENTS + j, b = i * SEGMENTS + (j + 1) % SEGMENTS;
            int c = (i + 1) % RINGS * SEGMENTS + (j + 1) % SEGMENTS, d = (i + 1) % RINGS * SEGMENTS + j;
            const int corners[2][3] = {{a, b, c}, {a, c, d}};
            for (int t = 0; t < 2; t++) {
                struct polygon *poly = &m->polygons[2 * a + t];
                poly->num_corners = 3;
                poly->shading = SHADING_GOURAUD;
                for (int k = 0; k < 3; k++) {
                    int n = corners[t][k];
                    double u = 2 * pi * (n % SEGMENTS) / SEGMENTS, v = 2 * pi * (n / SEGMENTS) / RINGS;
                    double nx = std::cos(u) * std::cos(v), ny = std::sin(u), nz = std::cos(u) * std::sin(v);
                    if (standing) {
                        double y = ny;
                        ny = nz;
                        nz = -y;
                    }
                    double light = -0.5 * nx + 0.7 * ny - 0.5 * nz;
                    poly->vertex_ptrs[k] = &m->vertices[n];
                    poly->corners[k].colour = itofix(r.first) + ftofix(light > 0 ? 3 + 11.9 * light : 3);
                }
            }
        }
    }
    create_normals(m);
}

// Set by the window's close button, from Allegro's window thread.
static std::atomic<int> closed{0};

static void close_pressed(void)
{
    closed = 1;
}

int main()
{
    if (allegro_init() != 0 || install_keyboard() != 0) {
        std::fprintf(stderr, "depth_picking: cannot start Allegro: %s\n",
                     allegro_error[0] ? allegro_error : "no usable display or console");
        return 1;
    }
    // Allegro's CTRL+ALT+END (or DEL) would end the program at once by a
    // signal; ESC and the close button are its only ways out.
    three_finger_flag = FALSE;
    set_color_depth(8);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
        std::fprintf(stderr, "depth_picking: no 640x480 window: %s\n", allegro_error);
        return 1;
    }
    install_mouse();
    set_window_title("depth_picking");
    set_close_button_callback(close_pressed);
    PALETTE pal;
    make_models_palette(pal);
    set_palette(pal);
    zelk_init();

    // Two links of a chain: the second ring stands upright through the first.
    polygon_model rings[2] = {};
    make_ring(&rings[0], 2, false);  // red
    make_ring(&rings[1], 7, true);   // cyan
    rings[0].xpos = itofix(-3);
    rings[1].xpos = itofix(3);

    depth_buffer db = {};
    create_depth_buffer(&db, SCREEN_W, SCREEN_H);
    BITMAP *frame = create_bitmap_ex(8, SCREEN_W, SCREEN_H);
    camera cam = {};
    cam.fov = itofix(60);
    cam.aspect = itofix(1);
    cam.yup = itofix(1);
    fixed angle = 0;
    int lit_model = -1, lit_polygon = -1, saved[3] = {0, 0, 0};
    while (!key[KEY_ESC] && !closed) {
        angle += ftofix(0.25);
        cam.x = fixmul(fixsin(angle), itofix(-26));
        cam.z = fixmul(fixcos(angle), itofix(-26));
        cam.y = itofix(8);
        cam.xfront = -cam.x;
        cam.yfront = -cam.y;
        cam.zfront = -cam.z;
        set_camera(&cam);

        clear_to_color(frame, 36);
        clear_depth_buffer(&db);
        db.pick_x = mouse_x;
        db.pick_y = mouse_y;
        for (int i = 0; i < 2; i++)
            draw_model_depth(frame, &db, &rings[i], i);

        // The picked triangle is lit from the next frame on.
        if (lit_model >= 0) {
            for (int k = 0; k < 3; k++)
                rings[lit_model].polygons[lit_polygon].corners[k].colour = saved[k];
        }
        lit_model = db.picked_model;
        lit_polygon = db.picked_polygon;
        if (lit_model >= 0) {
            for (int k = 0; k < 3; k++) {
                saved[k] = rings[lit_model].polygons[lit_polygon].corners[k].colour;
                rings[lit_model].polygons[lit_polygon].corners[k].colour = itofix(111);
            }
            textprintf_ex(frame, font, 8, 8, 31, -1, "ring %d, triangle %d of %d", lit_model,
                          lit_polygon, rings[lit_model].num_polygons);
        } else {
            textout_ex(frame, font, "point at a ring", 8, 8, 31, -1);
        }
        circle(frame, mouse_x, mouse_y, 8, 31);
        blit(frame, screen, 0, 0, 0, 0, SCREEN_W, SCREEN_H);
        rest(10);
    }
    destroy_bitmap(frame);
    free_depth_buffer(&db);
    free_polygon_model(&rings[0]);
    free_polygon_model(&rings[1]);
    zelk_exit();
    return 0;
}
END_OF_MAIN()
