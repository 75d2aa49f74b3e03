// DOS files: reading with the letter-case fallback of DOS, unbuffered
// writing; what is created is listed among the machine's files being
// written (pc/machine/writes.cpp), and what became of it in the process's
// file log (pc/machine/file_log.h), told when the program ends.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pc.h"
#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"
#include "pc/native/files.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;
} // namespace

std::string dos_name(const std::string& name) {
    std::string n(name);
    struct stat sb;
    if (n.empty() || ::stat(n.c_str(), &sb) == 0) return n;
    auto slash = n.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : n.substr(0, slash));
    std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return n;
    std::string found = n;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = slash == std::string::npos ? std::string(e->d_name) : n.substr(0, slash + 1) + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

namespace {

// A descriptor that is a regular file, else closed with errno set: a FIFO,
// a device or a folder is no file of a program's, and opening one must
// never block (a FIFO with no writer would hold the program for good).
int regular_or_close(int fd, int not_regular_errno) {
    if (fd < 0) return -1;
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(sb.st_mode) ? EISDIR : not_regular_errno;
        return -1;
    }
    // Reads and writes of a regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

FILE* fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    std::string path = dos_name(name);
    if (mode[0] != 'r' || std::strchr(mode, '+')) return std::fopen(path.c_str(), mode);
    int fd = regular_or_close(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), ENOENT);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

std::size_t fread_items(void* dst, std::size_t size, std::size_t n, FILE* f) {
    if (!f || !dst || size == 0) return 0;
    std::size_t done = 0;
    if (size == 1) { // byte by byte, as the programs read pixels: getc is far cheaper
        auto* bytes = static_cast<unsigned char*>(dst);
        for (int c; done < n && (c = getc_unlocked(f)) != EOF; ++done)
            bytes[done] = static_cast<unsigned char>(c);
        return done;
    }
    // Items of a few bytes, as the programs read them, need no heap buffer.
    unsigned char small[16];
    std::vector<unsigned char> large(size > sizeof small ? size : 0);
    unsigned char* item = size > sizeof small ? large.data() : small;
    auto* out = static_cast<unsigned char*>(dst);
    for (; done < n; ++done) {
        std::size_t got = std::fread(item, 1, size, f);
        if (got < size) break; // a short item leaves its destination as it was
        std::memcpy(out + done * size, item, size);
    }
    return done;
}

int fseek(FILE* f, long offset, int whence) {
    return f ? std::fseek(f, offset, whence) : -1;
}
int fclose(FILE* f) {
    return f ? std::fclose(f) : -1;
}

int _creat(const char* name, int /*attrib*/) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    std::string path = dos_name(name);
    vm& m = vm::current();
    m.file_creating();
    // An existing special file is refused before anything is opened or
    // truncated; the non-blocking open keeps a FIFO that appears meanwhile
    // from holding the program.
    struct stat sb;
    int fd = -1;
    if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode))
        errno = S_ISDIR(sb.st_mode) ? EISDIR : EACCES;
    else
        fd = regular_or_close(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666), EACCES);
    const int err = errno;
    m.file_created(fd);
    m.files().created(name, fd, err);
    errno = err;
    return fd;
}

int _write(int handle, const void* buf, unsigned len) {
    ssize_t r;
    do
        r = ::write(handle, buf, len);
    while (r < 0 && errno == EINTR);
    const int err = errno;
    vm::current().files().wrote(handle, buf, len, int(r), err);
    errno = err;
    return int(r);
}

int _close(int handle) {
    vm& m = vm::current();
    m.file_closing(handle);
    const int r = ::close(handle);
    const int err = errno;
    m.files().closed(handle, r, err);
    errno = err;
    return r;
}

// Deleting a file, as DOS does it: a file only, never a folder.
int remove(const char* name) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    const int r = ::unlink(dos_name(name).c_str());
    if (r == 0) {
        const int err = errno;
        vm::current().files().removed(name);
        errno = err;
    }
    return r;
}

} // namespace pc
