// Opening a model file for the two readers: the path must name a regular
// file, whose size bounds every count a header may announce. Private to the
// readers in engine/formats/.
#ifndef ZELK_MODEL_OPEN_H
#define ZELK_MODEL_OPEN_H

#include "zelk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// False, with the cause on standard error and errno EINVAL, when there is
// no model record to read into: the readers then open nothing and give
// LOAD_NO_FILE.
inline bool model_record_given(const polygon_model *model, const char *path)
{
    if (model)
        return true;
    std::fprintf(stderr, "zelk: %s: no model record to read it into (a null pointer)\n",
                 path ? path : "(no path)");
    errno = EINVAL;
    return false;
}

// Opens path (a null path opens nothing) for reading and stores the file's
// size in *size. Returns a null pointer when the file cannot be opened or is
// no regular file (a directory, a FIFO or a device holds no model); the
// second case is named on standard error, the first is the caller's to
// report. The path is tested before it is opened, and opened without
// blocking, so a FIFO with no writer never holds the caller up; the open
// file is tested again in case the path changed in between.
inline std::FILE *open_model_file(const char *path, long long *size)
{
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return nullptr;
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        if (fstat(fd, &st) != 0) {
            std::fprintf(stderr, "zelk: %s: %s\n", path, std::strerror(errno));
            close(fd);
            return nullptr;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "zelk: %s: not a regular file\n", path);
        if (fd >= 0)
            close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "rb");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    *size = static_cast<long long>(st.st_size);
    return f;
}

#endif
