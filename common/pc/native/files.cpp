// DOS files: reading with the letter-case fallback of DOS (fileio's DOS
// name lookup), regular files only and never blocking (fileio's regular-file
// open), unbuffered writing; what is created is listed among the machine's
// files being written (pc/machine/writes.cpp).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "fileio/dos_names.h"
#include "fileio/regular_file.h"
#include "pc.h"
#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"
#include "pc/native/files.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;
} // namespace

std::string dos_name(const std::string& name) {
    return fileio::dos::host_name(name).value_or(name);
}

namespace {

// fopen's mode as open(2)'s flags, -1 for none.
int open_flags(const char* mode) {
    const int rw = std::strchr(mode, '+') ? O_RDWR : -1;
    switch (mode[0]) {
    case 'r':
        return rw < 0 ? O_RDONLY : rw;
    case 'w':
        return (rw < 0 ? O_WRONLY : rw) | O_CREAT | O_TRUNC;
    case 'a':
        return (rw < 0 ? O_WRONLY : rw) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

} // namespace

// Regular files only, in every mode: nothing opened can hold the program.
FILE* fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    int flags = open_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path = dos_name(name);
    int fd = fileio::open_regular(AT_FDCWD, path.c_str(), flags, 0666);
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
    // An existing special file is refused before anything is opened or truncated.
    int fd = fileio::open_regular(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    m.file_created(fd);
    return fd;
}

int _write(int handle, const void* buf, unsigned len) {
    ssize_t r;
    do
        r = ::write(handle, buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

int _close(int handle) {
    vm::current().file_closing(handle);
    return ::close(handle);
}

// Deleting a file, as DOS does it: a file only, never a folder.
int remove(const char* name) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    return ::unlink(dos_name(name).c_str());
}

} // namespace pc
