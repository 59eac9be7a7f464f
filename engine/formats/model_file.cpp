// Model file reader: turns a .mdl file (little-endian words: a seven-word
// header, 15-word vertex records, polygon records of two words plus four
// per corner) into a polygon model. Reads the file; writes the caller's model
// record only when the whole file has been found well formed.
#include "zelk.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/types.h>

#include "checks.h"
#include "model_open.h"

namespace {

constexpr int HEADER_WORDS = 7;
constexpr int VERTEX_WORDS = 15;
constexpr long long HEADER_BYTES = HEADER_WORDS * 4;
constexpr long long VERTEX_BYTES = VERTEX_WORDS * 4;
constexpr long long POLYGON_HEAD_BYTES = 2 * 4;
constexpr long long CORNER_BYTES = 4 * 4;

// Words per read of the file: 16 KiB blocks, small enough for the stack.
constexpr int BLOCK_WORDS = 4096;

// Every loaded model stands 2.5 units up the y axis.
constexpr fixed LOADED_YPOS = 0x28000;

// The header words that the reader keeps; the first two words are ignored.
struct mdl_header {
    char tag[5];         // the first word's four bytes as read, then 0 (the word is unused)
    int num_vertices;    // vertex records that follow the header
    int num_polygons;    // polygon records that follow the vertices
    int max_corners;     // corner room of every polygon
    int backface_cull;   // stored as read: any non-zero value culls
    int transform_mode;  // stored as read
};

// Why a file was refused, for the message on standard error.
struct fault {
    char text[160];  // one line naming the first limit broken; written by the checks
};

// Takes words from the open file a block at a time, so that a long file is
// walked in large reads rather than one byte call at a time.
struct word_reader {
    std::FILE *f;                          // the open model file
    unsigned char block[4 * BLOCK_WORDS];  // bytes read from f, used from `at` on
    std::size_t at;                        // first unused byte of block
    std::size_t length;                    // bytes held in block
};

} // namespace

// The little-endian word at b, put together in unsigned arithmetic and read
// back as the signed 32-bit word it stores.
static int32_t word_at(const unsigned char *b)
{
    uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(u);
}

// Moves the reader to byte offset of the file and empties its block. False
// when the file cannot be positioned there.
static bool read_from(word_reader *r, long long offset)
{
    r->at = 0;
    r->length = 0;
    return fseeko(r->f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Takes the next n words into out. False when the file ends before the last
// of them or a read fails; out is then partly written.
static bool take_words(word_reader *r, int32_t *out, int n)
{
    for (int i = 0; i < n; i++) {
        if (r->length - r->at < 4) {
            // Keep the 0 to 3 bytes left and fill the block behind them.
            std::size_t left = r->length - r->at;
            std::memmove(r->block, r->block + r->at, left);
            r->at = 0;
            r->length = left + std::fread(r->block + left, 1, sizeof r->block - left, r->f);
            if (r->length < 4)
                return false;
        }
        out[i] = word_at(r->block + r->at);
        r->at += 4;
    }
    return true;
}

// The kept words of a 15-word vertex record (see read_vertex).
static void vertex_from_words(vertex *v, const int32_t *w)
{
    v->x = w[0];
    v->y = w[1];
    v->z = w[2];
    v->cx = w[9];
    v->cy = w[10];
    v->cz = w[11];
}

// A corner's colour and aux words from the first three of its four words.
static void corner_from_words(corner *c, const int32_t *w)
{
    c->colour = w[0];
    c->aux[0] = w[1];
    c->aux[1] = w[2];
}

static bool read_header(word_reader *r, mdl_header *h, long long file_size, fault *why)
{
    int32_t w[HEADER_WORDS];
    if (!read_from(r, 0) || !take_words(r, w, HEADER_WORDS)) {
        std::snprintf(why->text, sizeof why->text,
                      "the file ends inside the header (%lld of %lld bytes)", file_size,
                      HEADER_BYTES);
        return false;
    }
    // The first two words are not used; the first is kept to name the
    // format of a file that is refused.
    for (int k = 0; k < 4; k++)
        h->tag[k] = static_cast<char>(static_cast<uint32_t>(w[0]) >> (8 * k) & 0xff);
    h->tag[4] = 0;
    h->num_vertices = w[2];
    h->num_polygons = w[3];
    h->max_corners = w[4];
    h->backface_cull = w[5];
    h->transform_mode = w[6];
    return true;
}

// Checks the header against the limits of a well-formed file and against the
// file's size, before anything is allocated: the smallest file the counts
// allow (every polygon a triangle) must fit in the size, so a hostile count
// is refused at once. Sizes are worked out in 64 bits, where no count can
// overflow them.
static bool header_fits(const mdl_header *h, long long file_size, fault *why)
{
    if (h->num_vertices < 1 || h->num_polygons < 1) {
        std::snprintf(why->text, sizeof why->text,
                      "%d vertices and %d polygons (at least 1 of each needed)", h->num_vertices,
                      h->num_polygons);
        return false;
    }
    if (h->max_corners < 3 || h->max_corners > MAX_CORNERS) {
        std::snprintf(why->text, sizeof why->text, "corner capacity %d is not from 3 to %d",
                      h->max_corners, MAX_CORNERS);
        return false;
    }
    long long least = HEADER_BYTES + VERTEX_BYTES * h->num_vertices +
                      (POLYGON_HEAD_BYTES + 3 * CORNER_BYTES) * h->num_polygons;
    if (least > file_size) {
        std::snprintf(why->text, sizeof why->text,
                      "%d vertices and %d polygons need at least %lld bytes, the file has %lld",
                      h->num_vertices, h->num_polygons, least, file_size);
        return false;
    }
    return true;
}

// Reads polygon i's head and checks its corner count against the capacity.
static bool take_polygon_head(word_reader *r, const mdl_header *h, int i, int32_t *head,
                              fault *why)
{
    if (!take_words(r, head, 2)) {
        std::snprintf(why->text, sizeof why->text, "the file ends inside polygon %d of %d", i,
                      h->num_polygons);
        return false;
    }
    if (head[0] < 3 || head[0] > h->max_corners) {
        std::snprintf(why->text, sizeof why->text, "polygon %d has %d corners (3 to %d allowed)",
                      i, head[0], h->max_corners);
        return false;
    }
    return true;
}

// Reads corner j of polygon i and checks its vertex index.
static bool take_corner(word_reader *r, const mdl_header *h, int i, int j, int32_t *w, fault *why)
{
    if (!take_words(r, w, 4)) {
        std::snprintf(why->text, sizeof why->text, "the file ends inside corner %d of polygon %d",
                      j, i);
        return false;
    }
    if (w[3] < 0 || w[3] >= h->num_vertices) {
        std::snprintf(why->text, sizeof why->text, "corner %d of polygon %d names vertex %d of %d",
                      j, i, w[3], h->num_vertices);
        return false;
    }
    return true;
}

// The first walk, which allocates nothing: jumps over the vertex records
// (any words are a vertex, and the size check has found room for them all)
// and checks every polygon record: corner counts from 3 to the capacity,
// vertex indexes below the vertex count, no word past the end of the file.
// It stops at the first record that breaks a limit, so a refusal costs only
// the bytes read up to it.
static bool polygons_fit(word_reader *r, const mdl_header *h, fault *why)
{
    if (!read_from(r, HEADER_BYTES + VERTEX_BYTES * h->num_vertices)) {
        std::snprintf(why->text, sizeof why->text, "the file cannot be positioned");
        return false;
    }
    for (int i = 0; i < h->num_polygons; i++) {
        int32_t head[2];
        if (!take_polygon_head(r, h, i, head, why))
            return false;
        for (int j = 0; j < head[0]; j++) {
            int32_t w[4];
            if (!take_corner(r, h, i, j, w, why))
                return false;
        }
    }
    return true;
}

// The second walk: reads every record into a model whose two tables exist
// already, giving each polygon arrays of its own corner count, so that the
// memory taken follows the file's content and not the header's capacity.
// The checks of the first walk run again, so a file changed in between
// cannot make this walk write outside an array. model->num_polygons counts
// the polygons whose arrays are allocated, so that free_polygon_model
// releases exactly those whatever happens.
static bool read_records(word_reader *r, const mdl_header *h, polygon_model *model, fault *why)
{
    model->num_polygons = 0;
    if (!read_from(r, HEADER_BYTES)) {
        std::snprintf(why->text, sizeof why->text, "the file cannot be positioned");
        return false;
    }
    for (int i = 0; i < h->num_vertices; i++) {
        int32_t w[VERTEX_WORDS];
        if (!take_words(r, w, VERTEX_WORDS)) {
            std::snprintf(why->text, sizeof why->text, "the file ends inside vertex %d of %d",
                          i, h->num_vertices);
            return false;
        }
        vertex_from_words(&model->vertices[i], w);
    }
    for (int i = 0; i < h->num_polygons; i++) {
        int32_t head[2];
        if (!take_polygon_head(r, h, i, head, why))
            return false;
        struct polygon *p = &model->polygons[i];
        allocate_mpolygon(p, head[0]);
        model->num_polygons = i + 1;
        p->num_corners = head[0];
        p->shading = head[1];
        for (int j = 0; j < head[0]; j++) {
            int32_t w[4];
            if (!take_corner(r, h, i, j, w, why))
                return false;
            corner_from_words(&p->corners[j], w);
            p->vertex_ptrs[j] = &model->vertices[w[3]];
        }
    }
    return true;
}

// Reads four bytes with four fgetc calls, the first the least significant.
// Each byte is used as fgetc gives it, so a byte past the end (EOF, -1) sets
// every bit from its own place upward and a word wholly past the end is -1.
// The word is put together in unsigned arithmetic, where the top byte's
// shift is defined, and read back as the signed 32-bit word it stores.
int get_int(FILE *f)
{
    // No file reads as a file at its end.
    if (!f)
        return -1;
    uint32_t b0 = static_cast<uint32_t>(std::fgetc(f));
    uint32_t b1 = static_cast<uint32_t>(std::fgetc(f));
    uint32_t b2 = static_cast<uint32_t>(std::fgetc(f));
    uint32_t b3 = static_cast<uint32_t>(std::fgetc(f));
    return static_cast<int>(b0 | b1 << 8 | b2 << 16 | b3 << 24);
}

// Reads one 15-word vertex record: words 1 to 3 are the object-space x, y,
// z, words 10 to 12 the camera-space cx, cy, cz that a project-only model
// draws from. Words 4 to 9 and 13 to 15 are consumed and dropped; sx and sy
// are not touched. Past the end of the file (or with no file) the words
// read as -1; no vertex record reads nothing.
void read_vertex(vertex *v, FILE *f)
{
    if (!v)
        return;
    int32_t w[VERTEX_WORDS];
    for (int i = 0; i < VERTEX_WORDS; i++)
        w[i] = get_int(f);
    vertex_from_words(v, w);
}

// Reads a corner's colour and then its two aux words. The vertex index that
// follows them in the file is the caller's to read.
void read_corner(corner *c, FILE *f)
{
    if (!c)
        return;
    int32_t w[3];
    for (int i = 0; i < 3; i++)
        w[i] = get_int(f);
    corner_from_words(c, w);
}

// True when a header's first word holds four capital letters or digits.
static bool foreign_tag(const mdl_header *h)
{
    for (int k = 0; k < 4; k++)
        if (!((h->tag[k] >= 'A' && h->tag[k] <= 'Z') || (h->tag[k] >= '0' && h->tag[k] <= '9')))
            return false;
    return true;
}

// Reads the .mdl file at path into the model. A path that cannot be opened,
// or that names no regular file (a directory, a FIFO, a device), gives
// LOAD_NO_FILE; the path is tested before it is opened, so a FIFO never
// blocks. The header and every polygon record are then checked in a first
// walk that allocates nothing and stops at the first fault; a file that
// breaks a limit (counts below 1, a corner capacity outside 3 to
// MAX_CORNERS, a corner count outside 3 to the capacity, a vertex index
// outside the table, fewer bytes than announced) gives LOAD_MALFORMED with
// the cause on standard error. Only then is the model created and filled in
// a second walk, each polygon's arrays sized by its own corner count: the
// memory taken is at most about five bytes per byte of the file, whatever
// the header's capacity. In both failure cases the caller's record is left
// exactly as it was and nothing stays allocated. A read model stands at
// (0, 2.5, 0), unrotated, depth-sorted (sort_mode 4), with the file's
// back-face flag and transform mode and its normals made; bytes after the
// last polygon are ignored. Needs no Allegro: a polygon whose corners
// coincide, whose normals divide by zero, is read before it starts as after.
int load_model(polygon_model *model, const char *path)
{
    if (!model_record_given(model, path))
        return LOAD_NO_FILE;
    long long file_size = 0;
    std::FILE *f = open_model_file(path, &file_size);
    if (!f)
        return LOAD_NO_FILE;

    word_reader reader;
    word_reader *r = &reader;
    r->f = f;  // at and length are set by each walk's first read_from
    mdl_header h{};
    fault why;
    bool ok = read_header(r, &h, file_size, &why) && header_fits(&h, file_size, &why) &&
              polygons_fit(r, &h, &why);

    polygon_model built{};
    if (ok) {
        create_polygon_tables(&built, h.num_vertices, h.num_polygons);
        built.num_vertices = h.num_vertices;
        built.backface_cull = h.backface_cull;
        built.transform_mode = h.transform_mode;
        ok = read_records(r, &h, &built, &why);
        if (!ok)
            free_polygon_model(&built);
    }
    std::fclose(f);
    if (!ok && foreign_tag(&h)) {
        // Other programs' .mdl files open with four capitals or digits
        // (IDST, MDL5, ...), where this format's writers put 0: their
        // header words read as nonsense counts, which would name no cause.
        std::fprintf(stderr,
                     "zelk: %s: not a model file: it opens with '%s', the tag of another "
                     "program's .mdl format (zelk-convert converts such files; here %s)\n",
                     path, h.tag, why.text);
        return LOAD_MALFORMED;
    }
    if (!ok) {
        std::fprintf(stderr, "zelk: %s: not a model file: %s\n", path, why.text);
        return LOAD_MALFORMED;
    }

    built.ypos = LOADED_YPOS;
    built.sort_mode = 4;
    built.zpos = 0;
    built.xrot = 0;
    built.yrot = 0;
    built.zrot = 0;
    built.xpos = 0;
    give_allegro_errno_a_place();
    create_normals(&built);
    *model = built;
    return LOAD_OK;
}
