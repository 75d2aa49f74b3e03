// DOS files: reading with the letter-case fallback of DOS (fileio's DOS
// name lookup), regular files only and never blocking (fileio's regular-file
// open), buffered writing; what is created is listed among the machine's
// files being written (pc/machine/writes.cpp), and what became of it in the
// process's file log (pc/machine/file_log.h), told when the program ends.
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fileio/dos_names.h"
#include "fileio/regular_file.h"
#include "pc.h"
#include "pc/machine/vm.h"
#include "pc/native/files.h"

namespace pc {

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

// Writes to a file made by _creat are buffered, as DOS buffers them, and
// reach the file when the buffer is full and on close: a program writing a
// byte at a time (a capture) costs a copy a byte, not a system call.
constexpr std::size_t write_buffer_size = 32 * 1024;
constexpr int buffered_handles = 256;

struct write_buffer {
    std::vector<unsigned char> bytes;
    write_buffer() { bytes.reserve(write_buffer_size); }
};

// One slot a descriptor. A handle is mostly used by one thread, but the
// program's end writes every buffer out while an interrupt handler may still
// be writing to one (a capture when the machine ends), so every use of a
// buffer holds this lock; taken and let go at once, it costs a write of a
// byte some 20 ns.
std::array<write_buffer*, buffered_handles> buffers{};
std::mutex buffers_mu;

// The whole of n bytes to the descriptor; false with errno on an error, and
// ENOSPC when the file takes fewer bytes than given.
bool write_through(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = ENOSPC;
            return false;
        }
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

// What waits goes to the file. The file log is told of it now, as one
// write: it counts what the program's writes handed over (the buffer took
// them whole), in their order, whatever the disk then makes of them.
bool flush(int fd, write_buffer& b) {
    if (b.bytes.empty()) return true;
    const int n = int(b.bytes.size());
    vm::current().files().wrote(fd, b.bytes.data(), unsigned(n), n, 0);
    const bool ok = write_through(fd, b.bytes.data(), b.bytes.size());
    b.bytes.clear();
    return ok;
}

void start_buffer(int fd) {
    if (fd < 0 || fd >= buffered_handles) return;
    auto fresh = std::make_unique<write_buffer>();
    std::lock_guard g(buffers_mu);
    delete std::exchange(buffers[fd], fresh.release());
}

// The handle's buffer, taken out of its slot (under buffers_mu).
std::unique_ptr<write_buffer> end_buffer(int fd) {
    if (fd < 0 || fd >= buffered_handles) return nullptr;
    return std::unique_ptr<write_buffer>(std::exchange(buffers[fd], nullptr));
}

} // namespace

void flush_file_writes() {
    std::lock_guard g(buffers_mu);
    for (int fd = 0; fd < buffered_handles; ++fd)
        if (write_buffer* b = buffers[fd]) flush(fd, *b);
}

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
    const int err = errno;
    m.file_created(fd);
    m.files().created(name, fd, err);
    start_buffer(fd);
    errno = err;
    return fd;
}

namespace {

// A write to a buffered handle, under buffers_mu: one that fits waits in the
// buffer (the file log hears of it when the buffer goes out); one that does
// not goes out with what waits before it, and an error there (a full disk)
// is this write's, as DOS reports it.
int buffered_write(int fd, write_buffer& b, const unsigned char* bytes, unsigned len) {
    if (b.bytes.size() + len <= write_buffer_size) {
        b.bytes.insert(b.bytes.end(), bytes, bytes + len);
        return int(len);
    }
    int result = int(len);
    if (!flush(fd, b)) {
        result = -1;
    } else if (len < write_buffer_size) {
        b.bytes.insert(b.bytes.end(), bytes, bytes + len);
        return result;
    } else if (!write_through(fd, bytes, len)) {
        result = -1;
    }
    const int err = errno;
    vm::current().files().wrote(fd, bytes, len, result, err);
    errno = err;
    return result;
}

} // namespace

int _write(int handle, const void* buf, unsigned len) {
    if (handle >= 0 && handle < buffered_handles) {
        std::lock_guard g(buffers_mu);
        if (write_buffer* b = buffers[handle])
            return buffered_write(handle, *b, static_cast<const unsigned char*>(buf), len);
    }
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
    // What waits is written before the file counts as closed, so a script's
    // `waitfor file` sees it whole; an error writing it is the close's.
    vm& m = vm::current();
    int flush_err = 0;
    {
        std::lock_guard g(buffers_mu);
        if (auto b = end_buffer(handle); b && !flush(handle, *b)) flush_err = errno;
    }
    m.file_closing(handle);
    int r = ::close(handle);
    if (flush_err) {
        errno = flush_err;
        r = -1;
    }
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
