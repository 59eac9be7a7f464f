// Reading a model file of any format the model importer knows: meshes with
// their placement applied, materials as one colour each. Reads the file and
// the textures it names; writes an import_mesh.
#include "import_mesh.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "image_file.h"
#include "texture_mean.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/SceneCombiner.h>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Mean colour of an uncompressed embedded texture.
static mesh_colour texel_mean(const aiTexture *tex)
{
    double r = 0, g = 0, b = 0;
    std::size_t n = static_cast<std::size_t>(tex->mWidth) * tex->mHeight;
    for (std::size_t i = 0; i < n; i++) {
        r += tex->pcData[i].r;
        g += tex->pcData[i].g;
        b += tex->pcData[i].b;
    }
    return mesh_colour{r / (255.0 * n), g / (255.0 * n), b / (255.0 * n)};
}

// Mean colour of an image file Allegro reads (BMP, PCX, TGA, LBM); false
// for any other file, and for one whose header check_image_file refuses.
static bool image_mean(const std::string &file, mesh_colour *out)
{
    char why[160];
    if (!check_image_file(file.c_str(), IMAGE_BY_EXTENSION, IMAGE_MAX_SIDE, nullptr, nullptr, why, sizeof why))
        return false;
    RGB pal[PAL_SIZE];
    set_color_conversion(COLORCONV_NONE);
    BITMAP *image = load_bitmap(file.c_str(), pal);
    if (!image)
        return false;
    int depth = bitmap_color_depth(image);
    if (depth == 8)
        select_palette(pal);
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < image->h; y++) {
        for (int x = 0; x < image->w; x++) {
            int c = getpixel(image, x, y);
            r += getr_depth(depth, c);
            g += getg_depth(depth, c);
            b += getb_depth(depth, c);
        }
    }
    if (depth == 8)
        unselect_palette();
    double n = 255.0 * image->w * image->h;
    destroy_bitmap(image);
    *out = mesh_colour{r / n, g / n, b / n};
    return true;
}


// True when path names a regular file (following links).
static bool regular_file(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name with every backslash turned into a slash: files written on
// Windows name their textures ".\wood.jpg" or "textures\wood.png".
static std::string forward_slashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name as a URI means it: a leading "file:" (with "//" and an empty
// host) dropped and each %XX escape decoded ("my%20tex.png" is
// "my tex.png"). A name that is no URI comes back unchanged. An escape of
// a NUL byte stays as written, since no path can hold one.
static std::string uri_decoded(const std::string &name)
{
    std::string_view rest = name;
    if (rest.substr(0, 5) == "file:") {
        rest.remove_prefix(5);
        if (rest.substr(0, 2) == "//")
            rest.remove_prefix(2);
    }
    std::string out;
    for (std::size_t i = 0; i < rest.size(); i++) {
        int hi = rest[i] == '%' && i + 2 < rest.size() ? hex_digit(rest[i + 1]) : -1;
        int lo = hi >= 0 ? hex_digit(rest[i + 2]) : -1;
        if (lo >= 0 && (hi | lo) != 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

// True when the relative path (slashes only) stays inside the folder it is
// taken from: no ".." climbs above it.
static bool stays_inside(const std::string &path)
{
    int depth = 0;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string_view part(path.data() + at, end - at);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            depth++;
        }
        at = end + 1;
    }
    return true;
}

// A texture's mean colour, or that it has none to give.
struct texture_mean {
    bool read;         // whether the texture's mean could be taken
    mesh_colour mean;  // its mean colour, when read
};

// What one import has learned of its textures, so that a texture sheet
// shared by a thousand materials is looked for, and its pixels read, once,
// and a folder of many files is read once however many names miss in it.
struct texture_memo {
    std::unordered_map<std::string, std::string> found;                 // name as written -> file ("" for none)
    std::unordered_map<std::string, std::vector<std::string>> folders;  // folder -> names of its entries
    std::map<std::pair<dev_t, ino_t>, texture_mean> files;              // file (device, inode) -> its mean
    std::unordered_map<const aiTexture *, texture_mean> held;           // texture the model holds -> its mean
};

// The names of the entries of dir (which ends in '/', or is empty for the
// working folder), read from the system on the first call for each folder.
static const std::vector<std::string> &folder_names(texture_memo *memo, const std::string &dir)
{
    auto [at, added] = memo->folders.try_emplace(dir);
    if (!added)
        return at->second;
    if (DIR *d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (const dirent *e = readdir(d))
            at->second.emplace_back(e->d_name);
        closedir(d);
    }
    return at->second;
}

// The file called name in dir (which ends in '/'): the exact name when it
// is a regular file, else the one regular file whose name matches it but
// for letter case (of several, the first in byte order). The folder is
// not searched below; empty when nothing matches.
static std::string file_in_folder(texture_memo *memo, const std::string &dir, const std::string &name)
{
    if (regular_file(dir + name))
        return dir + name;
    std::string best;
    for (const std::string &entry : folder_names(memo, dir)) {
        if (strcasecmp(entry.c_str(), name.c_str()) != 0 || (!best.empty() && best <= entry))
            continue;
        if (regular_file(dir + entry))
            best = entry;
    }
    return best.empty() ? best : dir + best;
}

// The file a material's texture name means, found as a viewer would; empty
// when there is none. In order: the name as written (relative to the
// model's folder, or absolute); with backslashes as separators; as a URI
// (percent escapes, "file:"); then the name's last part in the model's
// folder and in its "textures" or "Textures" folder, letter case aside.
// Only the name as written, or an absolute path the file gives, may lead
// outside the model's folder: the other forms are refused there, so that
// a path written for another machine never wanders the disk.
static std::string texture_file(texture_memo *memo, const std::string &folder, const std::string &written)
{
    if (written.empty())
        return std::string();
    std::string as_is = written[0] == '/' ? written : folder + written;
    if (regular_file(as_is))
        return as_is;
    // The name with slashes, then decoded when that changes it.
    std::string names[2] = {forward_slashes(written), forward_slashes(uri_decoded(written))};
    int num_names = names[1] == names[0] ? 1 : 2;
    for (int n = 0; n < num_names; n++) {
        const std::string &name = names[n];
        if (name.empty())
            continue;
        if (name[0] == '/' ? regular_file(name) : stays_inside(name) && regular_file(folder + name))
            return name[0] == '/' ? name : folder + name;
    }
    const char *subfolders[] = {"", "textures/", "Textures/"};
    for (int n = 0; n < num_names; n++) {
        const std::string &name = names[n];
        std::size_t cut = name.find_last_of("/:");
        std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
        if (last.empty() || last == "." || last == "..")
            continue;
        for (const char *sub : subfolders) {
            std::string found = file_in_folder(memo, folder + sub, last);
            if (!found.empty())
                return found;
        }
    }
    return std::string();
}

static double unit_range(float v)
{
    return v < 0.0f ? 0.0 : (v > 1.0f ? 1.0 : static_cast<double>(v));
}

struct cpu_budget;
static void add_to_cpu_budget(cpu_budget *b, const struct stat &st);

// The mean of a texture the model file holds, taken on its first use
// (counted, when it can be taken, in the report's texture_files).
static texture_mean held_texture_mean(texture_memo *memo, const aiTexture *tex, import_report *report)
{
    auto [at, added] = memo->held.try_emplace(tex, texture_mean{false, {}});
    if (!added)
        return at->second;
    if (tex->mHeight > 0 && tex->mWidth > 0)
        at->second = texture_mean{true, texel_mean(tex)};
    // A texture the file holds as an image file's bytes (a binary glTF
    // file's PNG and JPEG pictures): mWidth counts its bytes.
    else if (tex->mHeight == 0 && tex->mWidth > 0)
        at->second.read = held_image_mean(tex->pcData, tex->mWidth, &at->second.mean);
    report->texture_files += at->second.read;
    return at->second;
}

// The mean of the texture file a material names, found on the first use of
// the name and read on the first use of the file, however it is spelt
// (counted, when it can be read, in the report's texture_files). A file
// read counts towards the reading child's processor time (budget, null
// outside a child) as the model's other files do.
static texture_mean named_texture_mean(texture_memo *memo, cpu_budget *budget, const std::string &folder,
                                       const std::string &written, import_report *report)
{
    auto [name_at, name_added] = memo->found.try_emplace(written);
    if (name_added)
        name_at->second = texture_file(memo, folder, written);
    const std::string &file = name_at->second;
    struct stat st;
    if (file.empty() || stat(file.c_str(), &st) != 0)
        return texture_mean{false, {}};
    auto [at, added] = memo->files.try_emplace({st.st_dev, st.st_ino}, texture_mean{false, {}});
    if (!added)
        return at->second;
    if (budget)
        add_to_cpu_budget(budget, st);
    at->second.read = image_mean(file, &at->second.mean) || image_file_mean(file.c_str(), &at->second.mean);
    report->texture_files += at->second.read;
    return at->second;
}

// The colour a material shows: its first diffuse texture's mean where that
// texture can be read (BMP, PCX, TGA or LBM by Allegro, PNG by libpng, JPEG
// by libjpeg, SGI by sgi_mean, or pixels the file holds), else its diffuse
// colour, else a light grey.
static mesh_colour material_colour(const aiScene *scene, const aiMaterial *mat, const std::string &folder,
                                   texture_memo *memo, cpu_budget *budget, import_report *report)
{
    aiString tex_path;
    if (mat->GetTexture(aiTextureType_DIFFUSE, 0, &tex_path) == AI_SUCCESS) {
        const aiTexture *embedded = scene->GetEmbeddedTexture(tex_path.C_Str());
        texture_mean t = embedded ? held_texture_mean(memo, embedded, report)
                                  : named_texture_mean(memo, budget, folder, tex_path.C_Str(), report);
        if (t.read) {
            report->textures_read++;
            return t.mean;
        }
        report->textures_skipped++;
    }
    // A material without a diffuse colour (many formats keep only a
    // texture's name) is light grey: the importer's look-up zeroes the
    // colour it fails to find, which made such models black on the tools'
    // black background.
    aiColor3D diffuse;
    if (mat->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) != AI_SUCCESS)
        return mesh_colour{0.8, 0.8, 0.8};
    return mesh_colour{unit_range(diffuse.r), unit_range(diffuse.g), unit_range(diffuse.b)};
}

// True when the mesh carries colours of its own: a first colour set whose
// alpha is above 0 somewhere. Some readers give every vertex (0, 0, 0, 0)
// when the file holds no colour; those meshes show their material's.
static bool has_own_colours(const aiMesh *am)
{
    if (!am->HasVertexColors(0))
        return false;
    for (unsigned v = 0; v < am->mNumVertices; v++)
        if (am->mColors[0][v].a > 0.0f)
            return true;
    return false;
}

// The importer sizes its arrays by the counts a file declares before it
// reads the data those counts promise, so a few hundred bytes declaring a
// billion vertices would have it fill gigabytes for half a minute before it
// finds the data missing. While it reads, the process may map at most
// IMPORT_MEMORY_BASE plus IMPORT_MEMORY_PER_BYTE times the file's size more
// than it has mapped already; past that, its allocation fails at once and
// the file is refused. Real models need a small part of this: the largest
// of the importer's test models (4 MB) takes under 50 MB in all.
constexpr unsigned long long IMPORT_MEMORY_BASE = 1ull << 30;  // bytes
constexpr unsigned long long IMPORT_MEMORY_PER_BYTE = 64;

// Address sanitizers map their shadow memory as they go and end the
// program, not the allocation, when a mapping fails: there the importer
// reads without the limit.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_IMPORT_MEMORY_LIMIT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define ZELK_IMPORT_MEMORY_LIMIT 0
#endif
#endif
#ifndef ZELK_IMPORT_MEMORY_LIMIT
#define ZELK_IMPORT_MEMORY_LIMIT 1
#endif

// The address space the process has mapped, in bytes; 0 when unknown.
static unsigned long long mapped_bytes()
{
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long long pages = 0;
    bool read = std::fscanf(f, "%llu", &pages) == 1;
    std::fclose(f);
    long page = sysconf(_SC_PAGESIZE);
    return read && page > 0 ? pages * static_cast<unsigned long long>(page) : 0;
}

// The address-space limit held while the importer reads one file: set by
// limit_import_memory, put back as it was by restore_import_memory.
struct import_memory_limit {
    rlimit before;  // the limit before the read
    bool set;       // whether the limit was lowered
    unsigned long long budget;  // bytes the read may map
};

static import_memory_limit limit_import_memory(unsigned long long file_size)
{
    import_memory_limit l{};
    l.budget = IMPORT_MEMORY_BASE + IMPORT_MEMORY_PER_BYTE * file_size;
    unsigned long long mapped = mapped_bytes();
    if (!ZELK_IMPORT_MEMORY_LIMIT || mapped == 0 || getrlimit(RLIMIT_AS, &l.before) != 0)
        return l;
    rlimit lowered = l.before;
    unsigned long long want = mapped + l.budget;
    if (l.before.rlim_cur != RLIM_INFINITY && l.before.rlim_cur <= want)
        return l;
    if (l.before.rlim_max != RLIM_INFINITY && l.before.rlim_max < want)
        want = l.before.rlim_max;
    lowered.rlim_cur = static_cast<rlim_t>(want);
    l.set = setrlimit(RLIMIT_AS, &lowered) == 0;
    return l;
}

static void restore_import_memory(const import_memory_limit &l)
{
    if (l.set)
        setrlimit(RLIMIT_AS, &l.before);
}

// The importer's readers can loop for good on a damaged file (or take
// minutes over a few bytes whose counts promise millions of parts), so the
// reading child may take at most IMPORT_SECONDS_BASE seconds of processor
// time plus IMPORT_SECONDS_PER_MB for each megabyte of the files it opens:
// the model and every file it names (a material library, a buffer, a
// texture), each counted once however often it is opened. Past that the
// system ends the child by SIGXCPU and the file is refused. The slowest
// sound files read in a small part of this: the slowest of the importer's
// test models in about a second, a 500,000-triangle OBJ file (18 MB) in
// under two. A child that takes no processor time at all (one stopped, or
// waiting on a file) is ended by the parent after IMPORT_STALL_SECONDS.
constexpr double IMPORT_SECONDS_BASE = 30;
constexpr double IMPORT_SECONDS_PER_MB = 5;
constexpr int IMPORT_STALL_SECONDS = 60;

// ZELK_IMPORT_SECONDS, a whole number of seconds above 0, replaces the
// limit (for tests, which need a loop refused at once) and the time the
// parent waits on a child that makes no progress (see read_scene).
static long import_seconds_override()
{
    const char *v = std::getenv("ZELK_IMPORT_SECONDS");
    if (!v || !*v)
        return 0;
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    return errno == 0 && *end == '\0' && n > 0 ? n : 0;
}

// The processor-time limit of the reading child: its budget so far, grown
// by add_to_cpu_budget as the importer opens each file.
struct cpu_budget {
    bool set;                                    // whether this process is limited
    rlim_t inherited;                            // the soft limit it started with
    rlim_t hard;                                 // the hard limit, never raised
    double seconds;                              // seconds allowed so far
    std::vector<std::pair<dev_t, ino_t>> files;  // files counted already
};

static void apply_cpu_budget(const cpu_budget *b)
{
    double want = b->seconds < 1e9 ? std::ceil(b->seconds) : 1e9;
    rlimit l{static_cast<rlim_t>(want), b->hard};
    if (b->inherited != RLIM_INFINITY && b->inherited < l.rlim_cur)
        l.rlim_cur = b->inherited;
    if (b->hard != RLIM_INFINITY && b->hard < l.rlim_cur)
        l.rlim_cur = b->hard;
    setrlimit(RLIMIT_CPU, &l);
}

// Starts the limit in the reading child. The signal's action is set back
// to its default (ending the process) in case the caller ignored it, and
// the child leaves no core file in the folder.
static void start_cpu_budget(cpu_budget *b)
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGXCPU, SIG_DFL);
    sigset_t xcpu;
    sigemptyset(&xcpu);
    sigaddset(&xcpu, SIGXCPU);
    sigprocmask(SIG_UNBLOCK, &xcpu, nullptr);
    rlimit now{};
    if (getrlimit(RLIMIT_CPU, &now) != 0)
        return;
    b->set = true;
    b->inherited = now.rlim_cur;
    b->hard = now.rlim_max;
    long fixed = import_seconds_override();
    b->seconds = fixed > 0 ? static_cast<double>(fixed) : IMPORT_SECONDS_BASE;
    apply_cpu_budget(b);
}

static void add_to_cpu_budget(cpu_budget *b, const struct stat &st)
{
    if (!b->set || import_seconds_override() > 0)
        return;
    for (const std::pair<dev_t, ino_t> &f : b->files)
        if (f.first == st.st_dev && f.second == st.st_ino)
            return;
    b->files.emplace_back(st.st_dev, st.st_ino);
    b->seconds += IMPORT_SECONDS_PER_MB * static_cast<double>(st.st_size) / (1 << 20);
    apply_cpu_budget(b);
}

// The importer opens every file a model names (a material library, a
// buffer, an image) through its file system object, with a blocking open:
// a FIFO named there held the import up for good (its test for whether a
// file exists opens it too). This one answers both from the path's status
// alone and opens regular files only, so the importer treats any other path
// as a file that is not there; each file it opens adds to the reading
// child's processor-time budget. Subclassing is the importer's one way to
// see the files it opens.
static bool regular_file(const char *file, struct stat *st)
{
    return file && stat(file, st) == 0 && S_ISREG(st->st_mode);
}

struct regular_files_only : Assimp::DefaultIOSystem {
    cpu_budget *budget;  // the reading child's limit; null outside a child

    explicit regular_files_only(cpu_budget *b) : budget(b) {}
    bool Exists(const char *file) const override
    {
        struct stat st;
        return regular_file(file, &st);
    }
    Assimp::IOStream *Open(const char *file, const char *mode) override
    {
        struct stat st;
        if (!regular_file(file, &st))
            return nullptr;
        if (budget)
            add_to_cpu_budget(budget, st);
        return Assimp::DefaultIOSystem::Open(file, mode);
    }
};

// The importer's PLY reader looks for the header's end past the end of a
// file that has none and never returns: a file that opens as PLY ("ply" on
// its first line) must hold "end_header" somewhere. Scanned in pieces, the
// overlap catching a word that straddles two of them.
static bool ply_without_header_end(const char *path)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    static const char word[] = "end_header";
    constexpr std::size_t overlap = sizeof word - 2;
    std::vector<char> buf(1 << 16);
    std::size_t have = std::fread(buf.data(), 1, buf.size(), f);
    bool ply = have >= 4 && std::memcmp(buf.data(), "ply", 3) == 0 &&
               (buf[3] == '\n' || buf[3] == '\r');
    bool found = false;
    while (ply && !found && have > 0) {
        found = std::string_view(buf.data(), have).find(word) != std::string_view::npos;
        if (found || have < buf.size())
            break;
        std::memmove(buf.data(), buf.data() + have - overlap, overlap);
        have = overlap + std::fread(buf.data() + overlap, 1, buf.size() - overlap, f);
        if (have == overlap)
            break;
    }
    std::fclose(f);
    return ply && !found;
}

// A binary glTF file opens with its tag, version and length, then the
// length of its first part, the JSON text; the importer takes that length
// for the size of a buffer it fills before it reads a byte, so 20 bytes
// claiming 4 GB of text had it take 4 GB, or, with the memory limit, say
// it knew no reader for the file. The length is checked against the file's
// size first. Returns the length claimed, or 0 when it fits (or the file is
// no binary glTF).
static unsigned long long glb_text_beyond_file(const char *path, unsigned long long file_size)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return 0;
    unsigned char head[16];
    bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
    std::fclose(f);
    if (!whole || std::memcmp(head, "glTF", 4) != 0)
        return 0;
    unsigned long long text = head[12] | head[13] << 8 | head[14] << 16 |
                              static_cast<unsigned long long>(head[15]) << 24;
    return text + 20 > file_size ? text : 0;
}

// A node placed by a mirroring transform (a negative scale along one axis,
// or three) turns its meshes inside out: their faces keep their winding
// while space is reflected, so after the placement they wind clockwise seen
// from outside, are culled from the side they face and lit from the other.
// Each mesh a node so placed (its own and its parents' transforms taken
// together) shows is replaced, for that node alone, by a copy with every
// face's corners reversed; a mesh shown plain and mirrored (a left wheel
// and a right one) keeps its plain faces where it is shown plain. The walk
// keeps its own stack: nodes may nest deeper than the call stack goes.
static void wind_mirrored_meshes(aiScene *scene)
{
    if (!scene->mRootNode)
        return;
    const unsigned num_meshes = scene->mNumMeshes;
    std::vector<unsigned> copy_of(num_meshes, ~0u);
    std::vector<aiMesh *> copies;
    std::vector<std::pair<aiNode *, bool>> stack{{scene->mRootNode, false}};
    while (!stack.empty()) {
        auto [node, outer] = stack.back();
        stack.pop_back();
        const bool mirrored = outer != (aiMatrix3x3(node->mTransformation).Determinant() < 0);
        for (unsigned k = 0; mirrored && k < node->mNumMeshes; k++) {
            unsigned m = node->mMeshes[k];
            if (m >= num_meshes)
                continue;
            if (copy_of[m] == ~0u) {
                aiMesh *copy = nullptr;
                Assimp::SceneCombiner::Copy(&copy, scene->mMeshes[m]);
                for (unsigned f = 0; f < copy->mNumFaces; f++)
                    std::reverse(copy->mFaces[f].mIndices, copy->mFaces[f].mIndices + copy->mFaces[f].mNumIndices);
                copy_of[m] = num_meshes + static_cast<unsigned>(copies.size());
                copies.push_back(copy);
            }
            node->mMeshes[k] = copy_of[m];
        }
        for (unsigned c = 0; c < node->mNumChildren; c++)
            if (node->mChildren[c])
                stack.push_back({node->mChildren[c], mirrored});
    }
    if (copies.empty())
        return;
    // The scene frees its mesh list with delete[] and each mesh with delete.
    aiMesh **all = new aiMesh *[num_meshes + copies.size()];
    std::copy(scene->mMeshes, scene->mMeshes + num_meshes, all);
    std::copy(copies.begin(), copies.end(), all + num_meshes);
    delete[] scene->mMeshes;
    scene->mMeshes = all;
    scene->mNumMeshes = num_meshes + static_cast<unsigned>(copies.size());
}

// Why the importer's AMF or 3MF reader turned a file down, when its words
// ("Failed to create XML reader", "Failed to open file") do not say: an AMF
// file may be a zip archive holding the AMF text, which the reader does not
// unpack, and a 3MF file must be a zip package, which a bare 3D model part
// saved under the name is not. Empty when neither is the case.
static std::string package_mismatch(const char *path)
{
    const std::string ext = lower_extension(path);
    if (ext != ".amf" && ext != ".3mf")
        return std::string();
    unsigned char head[4] = {};
    std::FILE *f = std::fopen(path, "rb");
    const std::size_t have = f ? std::fread(head, 1, sizeof head, f) : 0;
    if (f)
        std::fclose(f);
    const bool zip = have == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
    if (ext == ".amf" && zip)
        return "an AMF file compressed as a zip archive, which the model importer does not unpack "
               "(unzip it and convert the .amf file inside)";
    if (ext == ".3mf" && !zip && have > 0)
        return "a 3MF file is a zip package and this one is not (a 3D model part saved alone?)";
    return std::string();
}

// Two slips of the importer's own readers leave a sound model refused by
// its check of the data: the OBJ reader reads a face of two corners (a loose
// edge, as modellers export them) or of one as a line or a point without
// marking its mesh as holding any ("aiMesh::mFaces[224] is a LINE but
// aiMesh::mPrimitiveTypes does not report the LINE flag"), and
// the B3D reader gives an animation keys past the length it states for it
// ("aiNodeAnim::mPositionKeys[3].mTime (4.00000) is larger than
// aiAnimation::mDuration"). The faces are whole in both, and neither lines
// nor animations are drawn. Likewise an STL file of several solids, one of
// them empty, was refused whole for the empty one ("The mesh emptySolid
// contains no vertices").
static bool reader_slip(const char *error)
{
    return std::strstr(error, "but aiMesh::mPrimitiveTypes does not report the") != nullptr ||
           std::strstr(error, "is larger than aiAnimation::mDuration") != nullptr ||
           (std::strstr(error, "The mesh ") != nullptr &&
            std::strstr(error, " contains no vertices") != nullptr);
}

// Mends those slips in a scene read without the check: each mesh says which
// kinds of face it holds, as its faces show, the animations are let go
// (placing the meshes drops them anyway), and meshes without a vertex are
// dropped from the scene and from every node's list (the walk keeps its own
// stack, as wind_mirrored_meshes does).
static void mend_reader_slips(aiScene *scene)
{
    std::vector<unsigned> kept_as(scene->mNumMeshes, ~0u);
    unsigned kept = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        if (scene->mMeshes[m]->mNumVertices == 0) {
            delete scene->mMeshes[m];
            continue;
        }
        kept_as[m] = kept;
        scene->mMeshes[kept++] = scene->mMeshes[m];
    }
    scene->mNumMeshes = kept;
    std::vector<aiNode *> stack;
    if (scene->mRootNode)
        stack.push_back(scene->mRootNode);
    while (!stack.empty()) {
        aiNode *node = stack.back();
        stack.pop_back();
        unsigned n = 0;
        for (unsigned k = 0; k < node->mNumMeshes; k++)
            if (node->mMeshes[k] < kept_as.size() && kept_as[node->mMeshes[k]] != ~0u)
                node->mMeshes[n++] = kept_as[node->mMeshes[k]];
        node->mNumMeshes = n;
        for (unsigned c = 0; c < node->mNumChildren; c++)
            if (node->mChildren[c])
                stack.push_back(node->mChildren[c]);
    }
    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        aiMesh *am = scene->mMeshes[m];
        unsigned kinds = 0;
        for (unsigned f = 0; f < am->mNumFaces; f++) {
            unsigned n = am->mFaces[f].mNumIndices;
            kinds |= n == 1   ? aiPrimitiveType_POINT
                     : n == 2 ? aiPrimitiveType_LINE
                     : n == 3 ? aiPrimitiveType_TRIANGLE
                              : aiPrimitiveType_POLYGON;
        }
        am->mPrimitiveTypes = kinds;
    }
    for (unsigned a = 0; a < scene->mNumAnimations; a++)
        delete scene->mAnimations[a];
    delete[] scene->mAnimations;
    scene->mAnimations = nullptr;
    scene->mNumAnimations = 0;
}

static int read_scene_here(const char *path, cpu_budget *budget, import_mesh *mesh,
                           import_report *report, char *err, std::size_t errlen)
{
    // Opened without blocking: a FIFO with no writer would hold the open up
    // for ever, and is no model file anyway.
    int probe = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        std::snprintf(err, errlen, "%s: cannot be opened: %s", path, std::strerror(errno));
        return IMPORT_BAD_INPUT;
    }
    struct stat st;
    bool regular = fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
    close(probe);
    if (!regular) {
        std::snprintf(err, errlen, "%s: not a regular file", path);
        return IMPORT_BAD_INPUT;
    }
    const unsigned long long file_size = static_cast<unsigned long long>(st.st_size);
    if (ply_without_header_end(path)) {
        std::snprintf(err, errlen, "%s: cannot be read: its PLY header has no end_header line", path);
        return IMPORT_BAD_INPUT;
    }
    if (unsigned long long text = glb_text_beyond_file(path, file_size)) {
        std::snprintf(err, errlen,
                      "%s: cannot be read: its binary glTF header gives its JSON text %llu bytes, "
                      "more than the file's %llu",
                      path, text, file_size);
        return IMPORT_BAD_INPUT;
    }

    Assimp::Importer importer;
    importer.SetIOHandler(new regular_files_only(budget));  // the importer owns and deletes it
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Welding, cleaning and splitting are done afterwards on the engine's
    // fixed-point positions; the importer only places and sorts.
    const import_memory_limit limit = limit_import_memory(file_size);
    // Mirrored nodes are seen to before the placements are applied, while
    // the nodes are still there to say which meshes they mirror.
    const aiScene *scene = importer.ReadFile(path, aiProcess_ValidateDataStructure);
    bool no_mesh_left = false;
    if (!scene && reader_slip(importer.GetErrorString())) {
        // Read again unchecked, mended, then checked as every file is.
        scene = importer.ReadFile(path, 0);
        if (scene) {
            mend_reader_slips(const_cast<aiScene *>(scene));
            no_mesh_left = scene->mNumMeshes == 0;
            scene = no_mesh_left ? nullptr
                                 : importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
        }
    }
    if (scene) {
        wind_mirrored_meshes(const_cast<aiScene *>(scene));
        scene = importer.ApplyPostProcessing(aiProcess_PreTransformVertices | aiProcess_SortByPType);
    }
    restore_import_memory(limit);
    if (!scene && limit.set && std::strstr(importer.GetErrorString(), "bad_alloc")) {
        std::snprintf(err, errlen,
                      "%s: cannot be read: its counts declare far more data than its %llu "
                      "bytes hold (reading it would take over %llu MB)",
                      path, file_size, limit.budget >> 20);
        return IMPORT_BAD_INPUT;
    }
    // A point cloud (a PLY or OBJ file of vertices alone) is turned down by
    // the importer's own check in its words, "Mesh  contains no faces".
    if (!scene && std::strstr(importer.GetErrorString(), "contains no faces")) {
        std::snprintf(err, errlen, "%s: holds no polygons, only vertices no face joins", path);
        return IMPORT_BAD_INPUT;
    }
    if (!scene && no_mesh_left) {
        std::snprintf(err, errlen, "%s: holds no polygons, only meshes without a vertex", path);
        return IMPORT_BAD_INPUT;
    }
    if (!scene && std::strstr(importer.GetErrorString(), "No meshes remaining")) {
        std::snprintf(err, errlen, "%s: holds no polygons, only points or lines", path);
        return IMPORT_BAD_INPUT;
    }
    if (!scene) {
        const std::string mismatch = package_mismatch(path);
        std::snprintf(err, errlen, "%s: cannot be read: %s", path,
                      mismatch.empty() ? importer.GetErrorString() : mismatch.c_str());
        return IMPORT_BAD_INPUT;
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || scene->mNumMeshes == 0) {
        std::snprintf(err, errlen, "%s: holds no polygons", path);
        return IMPORT_BAD_INPUT;
    }

    std::string folder = path;
    std::size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    texture_memo memo;
    for (unsigned m = 0; m < scene->mNumMaterials; m++)
        mesh->materials.push_back(material_colour(scene, scene->mMaterials[m], folder, &memo, budget, report));
    if (mesh->materials.empty())
        mesh->materials.push_back(mesh_colour{0.8, 0.8, 0.8});

    // A glTF material marked doubleSided is seen from both sides (a leaf, a
    // flag, a thin plane). Other readers set the same property on closed
    // shapes too (the PLY and OFF readers on every file, the BVH reader on
    // its skeletons), so only glTF files are asked.
    const std::string ext = lower_extension(path);
    const bool gltf = ext == ".gltf" || ext == ".glb";

    bool any_colours = false;
    for (unsigned m = 0; m < scene->mNumMeshes; m++)
        any_colours = any_colours || has_own_colours(scene->mMeshes[m]);

    for (unsigned m = 0; m < scene->mNumMeshes; m++) {
        const aiMesh *am = scene->mMeshes[m];
        if (!(am->mPrimitiveTypes & (aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON)))
            continue;
        int base = static_cast<int>(mesh->positions.size() / 3);
        unsigned material = am->mMaterialIndex < mesh->materials.size() ? am->mMaterialIndex : 0;
        int two_sided = 0;
        if (gltf && am->mMaterialIndex < scene->mNumMaterials &&
            scene->mMaterials[am->mMaterialIndex]->Get(AI_MATKEY_TWOSIDED, two_sided) == AI_SUCCESS &&
            two_sided != 0)
            report->two_sided++;
        const bool own_colours = any_colours && has_own_colours(am);
        for (unsigned v = 0; v < am->mNumVertices; v++) {
            mesh->positions.push_back(am->mVertices[v].x);
            mesh->positions.push_back(am->mVertices[v].y);
            mesh->positions.push_back(am->mVertices[v].z);
            if (!any_colours)
                continue;
            // Meshes without colours of their own show their material's.
            if (own_colours) {
                const aiColor4D &c = am->mColors[0][v];
                mesh->vertex_colours.push_back(mesh_colour{c.r, c.g, c.b});
            } else {
                mesh->vertex_colours.push_back(mesh->materials[material]);
            }
        }
        for (unsigned f = 0; f < am->mNumFaces; f++) {
            const aiFace &face = am->mFaces[f];
            if (face.mNumIndices < 3)
                continue;
            std::vector<int> corners(face.mNumIndices);
            for (unsigned k = 0; k < face.mNumIndices; k++)
                corners[k] = base + static_cast<int>(face.mIndices[k]);
            mesh->faces.push_back(std::move(corners));
            mesh->face_material.push_back(static_cast<int>(material));
        }
    }
    report->vertices_in = static_cast<int>(mesh->positions.size() / 3);
    report->faces_in = static_cast<int>(mesh->faces.size());
    if (mesh->faces.empty()) {
        std::snprintf(err, errlen, "%s: holds no polygons", path);
        return IMPORT_BAD_INPUT;
    }
    return IMPORT_OK;
}

// The importer's readers recurse along a file's nesting and its references
// without a bound: a COLLADA node that instances itself, 100,000 nested
// nodes or a JSON text of a million open brackets ran the process out of
// stack and ended it by a segmentation fault, with no word of the file. No
// check made from the file beforehand covers every format, so the file is
// read in a child process, which sends the mesh back through a pipe; when
// the child dies instead, the file is refused naming what ended it. The
// child's memory limit and any damage its reader does stay in the child.

// The parts of the child's answer, appended to and taken from one string.
template <typename T> static void put(std::string *out, const T &v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    out->append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <typename T> static void put_all(std::string *out, const std::vector<T> &v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    put(out, static_cast<std::uint64_t>(v.size()));
    if (!v.empty())
        out->append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

struct answer_reader {
    const std::string &bytes;
    std::size_t at;
    bool whole;  // false once a read ran past the end
};

template <typename T> static void take(answer_reader *r, T *v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (!r->whole || r->bytes.size() - r->at < sizeof *v) {
        r->whole = false;
        return;
    }
    std::memcpy(v, r->bytes.data() + r->at, sizeof *v);
    r->at += sizeof *v;
}

template <typename T> static void take_all(answer_reader *r, std::vector<T> *v)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint64_t n = 0;
    take(r, &n);
    if (!r->whole || (r->bytes.size() - r->at) / sizeof(T) < n) {
        r->whole = false;
        return;
    }
    v->resize(static_cast<std::size_t>(n));
    if (n > 0)
        std::memcpy(v->data(), r->bytes.data() + r->at, v->size() * sizeof(T));
    r->at += v->size() * sizeof(T);
}

// The child's answer: the result, the message, the report and the mesh,
// its faces as one list of corner counts and one of corners.
static std::string encode_answer(int result, const char *err, const import_report &report,
                                 const import_mesh &mesh)
{
    std::string out;
    put(&out, result);
    put_all(&out, std::vector<char>(err, err + std::strlen(err)));
    put(&out, report);
    put_all(&out, mesh.positions);
    std::vector<int> counts, corners;
    for (const std::vector<int> &face : mesh.faces) {
        counts.push_back(static_cast<int>(face.size()));
        corners.insert(corners.end(), face.begin(), face.end());
    }
    put_all(&out, counts);
    put_all(&out, corners);
    put_all(&out, mesh.face_material);
    put_all(&out, mesh.materials);
    put_all(&out, mesh.vertex_colours);
    return out;
}

static bool decode_answer(const std::string &bytes, int *result, std::string *err,
                          import_report *report, import_mesh *mesh)
{
    answer_reader r{bytes, 0, true};
    std::vector<char> text;
    std::vector<int> counts, corners;
    take(&r, result);
    take_all(&r, &text);
    take(&r, report);
    take_all(&r, &mesh->positions);
    take_all(&r, &counts);
    take_all(&r, &corners);
    take_all(&r, &mesh->face_material);
    take_all(&r, &mesh->materials);
    take_all(&r, &mesh->vertex_colours);
    if (!r.whole || r.at != bytes.size())
        return false;
    err->assign(text.begin(), text.end());
    std::size_t at = 0;
    for (int n : counts) {
        if (n < 0 || corners.size() - at < static_cast<std::size_t>(n))
            return false;
        mesh->faces.emplace_back(corners.begin() + static_cast<std::ptrdiff_t>(at),
                                 corners.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(n)));
        at += static_cast<std::size_t>(n);
    }
    return at == corners.size();
}

// Milliseconds of the system's monotonic clock.
static long long monotonic_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000ll + t.tv_nsec / 1000000;
}

static bool write_fully(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int read_scene(const char *path, import_mesh *mesh, import_report *report, char *err,
               std::size_t errlen)
{
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return read_scene_here(path, nullptr, mesh, report, err, errlen);
    // Whatever the caller has buffered is written once, by the caller.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return read_scene_here(path, nullptr, mesh, report, err, errlen);
    }
    if (child == 0) {
        // A reader whose caller was ended does not read on for no one.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        close(channel[0]);
        std::signal(SIGPIPE, SIG_IGN);
        cpu_budget budget{};
        start_cpu_budget(&budget);
        import_mesh read{};
        import_report got = *report;
        std::vector<char> why(errlen + 1, '\0');
        int result = read_scene_here(path, &budget, &read, &got, why.data(), why.size());
        bool sent = write_fully(channel[1], encode_answer(result, why.data(), got, read));
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    // The child's answer, read as it comes. Once a second, the child's
    // processor time is looked at: a child that has taken none for
    // IMPORT_STALL_SECONDS of these seconds in a row (one stopped, or one
    // waiting on a file that never comes) is ended, since its own limit
    // counts processor time alone. A second is one pass of the clock to the
    // next look, signals or not; a caller stopped and continued with its
    // child (a shell's job control) finds one second gone, however long
    // the stop, and the child is not ended for it.
    long fixed = import_seconds_override();
    const int stall_limit = fixed > 0 ? static_cast<int>(fixed < 1000000 ? fixed : 1000000)
                                      : IMPORT_STALL_SECONDS;
    clockid_t child_clock{};
    const bool clock_known = clock_getcpuclockid(child, &child_clock) == 0;
    long long last_used = -1;
    int idle = 0;
    bool stalled = false;
    std::string answer;
    char chunk[65536];
    long long next_look = monotonic_ms() + 1000;
    for (;;) {
        long long now = monotonic_ms();
        if (now >= next_look) {
            next_look = now + 1000;
            timespec used{};
            long long ns = clock_known && clock_gettime(child_clock, &used) == 0
                               ? used.tv_sec * 1000000000ll + used.tv_nsec
                               : -1;
            if (ns >= 0 && ns != last_used) {
                last_used = ns;
                idle = 0;
            } else if (++idle >= stall_limit) {
                kill(child, SIGKILL);
                stalled = true;
                break;
            }
        }
        pollfd p{channel[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(next_look - now > 0 ? next_look - now : 0));
        if (ready <= 0)
            continue;
        ssize_t n = read(channel[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        idle = 0;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    rusage spent{};
    while (wait4(child, &status, 0, &spent) < 0 && errno == EINTR) {
    }
    const long seconds = std::lround(static_cast<double>(spent.ru_utime.tv_sec + spent.ru_stime.tv_sec) +
                                     (spent.ru_utime.tv_usec + spent.ru_stime.tv_usec) / 1e6);

    int result = IMPORT_BAD_INPUT;
    std::string why;
    import_report got = *report;
    import_mesh read{};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && decode_answer(answer, &result, &why, &got, &read)) {
        std::snprintf(err, errlen, "%s", why.c_str());
        *report = got;
        if (result == IMPORT_OK)
            *mesh = std::move(read);
        return result;
    }
    if (stalled)
        std::snprintf(err, errlen,
                      "%s: cannot be read: the model importer took no processor time for %d s "
                      "while reading it (it was stopped, or waits on something that does not come)",
                      path, stall_limit);
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        std::snprintf(err, errlen,
                      "%s: cannot be read: the model importer was still reading it after %ld s of "
                      "processor time (a loop in the file, or far more data than it holds)",
                      path, seconds);
    else if (WIFSIGNALED(status))
        std::snprintf(err, errlen,
                      "%s: cannot be read: the model importer was ended by %s while reading it "
                      "(nesting too deep, a part that holds itself, or other damage)",
                      path, strsignal(WTERMSIG(status)));
    else
        std::snprintf(err, errlen,
                      "%s: cannot be read: the model importer stopped without an answer while "
                      "reading it (nesting too deep, a part that holds itself, or other damage)",
                      path);
    return IMPORT_BAD_INPUT;
}
