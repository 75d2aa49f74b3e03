#include "fileio/regular_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

void unique_fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Refuses a file that is not regular, saying what it is.
bool regular_or_refuse(const struct stat& sb, unsigned* found_type) {
    if (S_ISREG(sb.st_mode)) return true;
    if (found_type) *found_type = unsigned(sb.st_mode & S_IFMT);
    errno = S_ISDIR(sb.st_mode) ? EISDIR : EACCES;
    return false;
}

} // namespace

int detail::open_regular(open_fn open, const void* context, int flags, mode_t mode, unsigned* found_type) {
    const int always = O_CLOEXEC | O_NOCTTY;
    struct stat sb;
    // A look without opening: O_PATH neither blocks nor reaches a device.
    {
        unique_fd look(open(context, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW), 0));
        if (look) {
            if (::fstat(look.get(), &sb) != 0) return -1;
            if (!regular_or_refuse(sb, found_type)) return -1;
        } else if (errno != ENOENT || !(flags & O_CREAT)) {
            return -1;
        }
    }
    unique_fd fd(open(context, (flags & ~O_TRUNC) | always | O_NONBLOCK, (flags & O_CREAT) ? mode : 0));
    if (!fd) return -1;
    if (::fstat(fd.get(), &sb) != 0) return -1;
    if (!regular_or_refuse(sb, found_type)) return -1;
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd.get(), 0) != 0) return -1;
    // Reads and writes of a regular file block as usual.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return -1;
    return fd.release();
}

int open_regular(int dir, const char* path, int flags, mode_t mode, unsigned* found_type) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    auto at = [dir, path](int f, mode_t m) { return ::openat(dir, path, f, m); };
    return open_regular_with(at, flags, mode, found_type);
}

} // namespace fileio
