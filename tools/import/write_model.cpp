// Writing models out: the engine's .mdl format word for word as the reader
// expects it, and OBJ with an MTL file of palette colours for other
// programs. Reads a polygon_model; writes files under a temporary name that
// is renamed only once everything is on disk.
#include "zelk_import.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void fail_writes_past_the_size_limit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

// The signals that end a program from outside (CTRL+C, kill, a closed
// terminal) are held while a temporary file exists: one that comes in the
// middle of a write takes effect once the file is renamed into place or
// removed, so that it leaves neither a temporary file nor a cut output.
// The wait is that of writing bytes already made to a local file.
static sigset_t hold_ending_signals()
{
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    sigprocmask(SIG_BLOCK, &ending, &before);
    return before;
}

static void release_ending_signals(const sigset_t &before)
{
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Writes bytes to a fresh temporary file next to path and returns its name in
// *tmp; false with the cause in *cause when the folder refuses it.
static bool write_temporary(const char *path, const std::string &bytes, std::string *tmp,
                            std::string *cause)
{
    std::string name = std::string(path) + ".tmpXXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *cause = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the finished file gets the usual mode.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE *f = fdopen(fd, "wb");
    if (!f) {
        *cause = std::strerror(errno);
        close(fd);
        unlink(name.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    int saved = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        *cause = std::strerror(saved ? saved : errno);
        unlink(name.c_str());
        return false;
    }
    *tmp = name;
    return true;
}

static bool rename_into_place(const std::string &tmp, const char *path, std::string *cause)
{
    if (std::rename(tmp.c_str(), path) != 0) {
        *cause = std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Writes bytes straight into what path names. Opened without blocking, so
// that a pipe no program reads from is refused at once; then written in
// the usual blocking way.
static bool write_in_place(const char *path, const std::string &bytes, std::string *cause)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *cause = errno == ENXIO ? "a pipe no program reads from" : std::strerror(errno);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *cause = std::strerror(n < 0 ? errno : EIO);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        *cause = std::strerror(errno);
        return false;
    }
    return true;
}

// Whether path names a link, a device or a pipe, which keeps what it is:
// renaming a file over it would put the file in its place (over /dev/full,
// say), so it is written in place.
static bool written_in_place(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && (S_ISLNK(st.st_mode) || S_ISCHR(st.st_mode) ||
                                     S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
                                     S_ISSOCK(st.st_mode));
}

bool write_whole_file(const char *path, const std::string &bytes, std::string *cause)
{
    // A link to an ordinary file (or to a name not yet taken in an existing
    // folder) keeps its target's old content whole until the new content is
    // complete: the temporary file goes next to the target and is renamed
    // over it, and the link stays as it is.
    std::string target = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path, nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    if (written_in_place(target.c_str()))
        return write_in_place(target.c_str(), bytes, cause);
    std::string tmp;
    const sigset_t before = hold_ending_signals();
    bool ok = write_temporary(target.c_str(), bytes, &tmp, cause) &&
              rename_into_place(tmp, target.c_str(), cause);
    release_ending_signals(before);
    return ok;
}

// One 32-bit word, least significant byte first.
static void put_word(std::string *out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; k++)
        out->push_back(static_cast<char>((u >> (8 * k)) & 0xff));
}

int write_model_file(const char *path, const polygon_model *model, char *err, std::size_t errlen)
{
    if (model->num_vertices < 1 || model->num_polygons < 1) {
        std::snprintf(err, errlen, "%s: a model file needs at least one vertex and one polygon",
                      path);
        return IMPORT_BAD_INPUT;
    }
    int widest = 3;
    for (int p = 0; p < model->num_polygons; p++) {
        int n = model->polygons[p].num_corners;
        if (n < 3 || n > MAX_CORNERS) {
            std::snprintf(err, errlen, "%s: polygon %d has %d corners (3 to %d can be written)",
                          path, p, n, MAX_CORNERS);
            return IMPORT_BAD_INPUT;
        }
        widest = n > widest ? n : widest;
    }
    std::string out;
    out.reserve(28 + 60 * static_cast<std::size_t>(model->num_vertices) +
                24 * static_cast<std::size_t>(model->num_polygons));
    // Header: two words no reader looks at, the counts, the corner room, the
    // back-face flag and the transform mode.
    put_word(&out, 0);
    put_word(&out, 0);
    put_word(&out, model->num_vertices);
    put_word(&out, model->num_polygons);
    put_word(&out, widest);
    put_word(&out, model->backface_cull);
    put_word(&out, model->transform_mode);
    for (int i = 0; i < model->num_vertices; i++) {
        const vertex *v = &model->vertices[i];
        put_word(&out, v->x);
        put_word(&out, v->y);
        put_word(&out, v->z);
        for (int k = 0; k < 6; k++)
            put_word(&out, 0);
        put_word(&out, v->cx);
        put_word(&out, v->cy);
        put_word(&out, v->cz);
        for (int k = 0; k < 3; k++)
            put_word(&out, 0);
    }
    for (int p = 0; p < model->num_polygons; p++) {
        const struct polygon *poly = &model->polygons[p];
        put_word(&out, poly->num_corners);
        put_word(&out, poly->shading);
        for (int k = 0; k < poly->num_corners; k++) {
            long index = poly->vertex_ptrs[k] - model->vertices;
            if (index < 0 || index >= model->num_vertices) {
                std::snprintf(err, errlen, "%s: polygon %d points outside the vertex table",
                              path, p);
                return IMPORT_BAD_INPUT;
            }
            put_word(&out, poly->corners[k].colour);
            put_word(&out, poly->corners[k].aux[0]);
            put_word(&out, poly->corners[k].aux[1]);
            put_word(&out, static_cast<int32_t>(index));
        }
    }
    std::string cause;
    if (!write_whole_file(path, out, &cause)) {
        std::snprintf(err, errlen, "%s: cannot be written: %s", path, cause.c_str());
        return IMPORT_BAD_INPUT;
    }
    return IMPORT_OK;
}

// The palette entry a polygon shows as one colour: flat polygons draw their
// first corner's index; Gouraud polygons the mean of their corners' shades.
static int polygon_entry(const struct polygon *poly)
{
    if (poly->shading == 2 || poly->shading == 3) {
        long long sum = 0;
        for (int k = 0; k < poly->num_corners; k++)
            sum += poly->corners[k].colour;
        return static_cast<int>((sum / poly->num_corners) >> 16) & (PAL_SIZE - 1);
    }
    return poly->corners[0].colour & (PAL_SIZE - 1);
}

// A fixed value as a decimal that reads back to exactly the same value.
static void put_fixed(std::string *out, fixed v)
{
    char text[40];
    std::snprintf(text, sizeof text, " %.17g", static_cast<double>(v) / 65536.0);
    out->append(text);
}

std::string obj_material_path(const char *obj_path)
{
    std::string mtl_path = obj_path;
    std::size_t slash = mtl_path.find_last_of('/');
    std::size_t dot = mtl_path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        mtl_path.erase(dot);
    return mtl_path + ".mtl";
}

int write_obj_file(const char *path, const polygon_model *model, const RGB *pal, char *err,
                   std::size_t errlen)
{
    std::string obj_path = path;
    std::string mtl_path = obj_material_path(path);
    std::size_t slash = mtl_path.find_last_of('/');
    if (mtl_path == obj_path) {
        std::snprintf(err, errlen, "%s: the OBJ file needs another name than its .mtl file", path);
        return IMPORT_BAD_INPUT;
    }
    std::string mtl_name = slash == std::string::npos ? mtl_path : mtl_path.substr(slash + 1);

    bool used[PAL_SIZE] = {};
    for (int p = 0; p < model->num_polygons; p++)
        used[polygon_entry(&model->polygons[p])] = true;
    std::string mtl = "# palette colours of a ZELK model\n";
    for (int c = 0; c < PAL_SIZE; c++) {
        if (!used[c])
            continue;
        char text[160];
        std::snprintf(text, sizeof text, "newmtl zelk_%d\nKd %.6f %.6f %.6f\n", c,
                      pal[c].r / 63.0, pal[c].g / 63.0, pal[c].b / 63.0);
        mtl += text;
    }

    std::string obj = "# ZELK model\nmtllib " + mtl_name + "\n";
    for (int i = 0; i < model->num_vertices; i++) {
        obj += "v";
        put_fixed(&obj, model->vertices[i].x);
        put_fixed(&obj, model->vertices[i].y);
        put_fixed(&obj, model->vertices[i].z);
        obj += "\n";
    }
    int current = -1;
    for (int p = 0; p < model->num_polygons; p++) {
        const struct polygon *poly = &model->polygons[p];
        int entry = polygon_entry(poly);
        if (entry != current) {
            char text[32];
            std::snprintf(text, sizeof text, "usemtl zelk_%d\n", entry);
            obj += text;
            current = entry;
        }
        obj += "f";
        for (int k = 0; k < poly->num_corners; k++) {
            char text[24];
            std::snprintf(text, sizeof text, " %ld", static_cast<long>(poly->vertex_ptrs[k] - model->vertices) + 1);
            obj += text;
        }
        obj += "\n";
    }

    std::string obj_tmp, mtl_tmp, cause;
    const char *failed = mtl_path.c_str();
    // A folder in the OBJ file's place refused its rename only after the
    // MTL file was in place, and the MTL file that was there before was
    // lost with the new one; a folder in either place is refused first.
    for (const char *name : {mtl_path.c_str(), path}) {
        struct stat st;
        if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::snprintf(err, errlen, "%s: cannot be written: %s", name, std::strerror(EISDIR));
            return IMPORT_BAD_INPUT;
        }
    }
    if (written_in_place(path) || written_in_place(mtl_path.c_str())) {
        // Either name written in place: the two files are written one after
        // the other, the materials first.
        bool ok = write_whole_file(mtl_path.c_str(), mtl, &cause);
        if (ok) {
            failed = path;
            ok = write_whole_file(path, obj, &cause);
        }
        if (!ok) {
            std::snprintf(err, errlen, "%s: cannot be written: %s", failed, cause.c_str());
            return IMPORT_BAD_INPUT;
        }
        return IMPORT_OK;
    }
    const sigset_t before = hold_ending_signals();
    bool ok = write_temporary(mtl_path.c_str(), mtl, &mtl_tmp, &cause);
    if (ok) {
        failed = path;
        ok = write_temporary(path, obj, &obj_tmp, &cause);
        if (!ok)
            unlink(mtl_tmp.c_str());
    }
    if (ok) {
        failed = mtl_path.c_str();
        ok = rename_into_place(mtl_tmp, mtl_path.c_str(), &cause);
        if (!ok)
            unlink(obj_tmp.c_str());
    }
    if (ok) {
        failed = path;
        ok = rename_into_place(obj_tmp, path, &cause);
        if (!ok)
            unlink(mtl_path.c_str());
    }
    release_ending_signals(before);
    if (!ok) {
        std::snprintf(err, errlen, "%s: cannot be written: %s", failed, cause.c_str());
        return IMPORT_BAD_INPUT;
    }
    return IMPORT_OK;
}
