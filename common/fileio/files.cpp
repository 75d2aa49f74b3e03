#include "fileio/files.h"
#include "fileio/regular_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every way out.
struct descriptor {
    int fd = -1;
    explicit descriptor(int f) : fd(f) {}
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int release() { return std::exchange(fd, -1); }
};

[[noreturn]] void fail(const fs::path& path, const std::string& what) {
    throw error(path.string() + ": " + what);
}

[[noreturn]] void fail_errno(const fs::path& path, int e) {
    fail(path, std::strerror(e));
}

std::string not_regular(unsigned mode) {
    return std::string("is ") + kind_of_file(mode) + ", not a regular file";
}

// Where an output named `path` goes: the name itself when it is new or a
// regular file; the target of a symbolic link to a regular file. Refuses
// everything else without opening it, so that nothing can block. Sets
// `mode` to the permissions of the file replaced, or leaves it alone.
fs::path output_destination(const fs::path& path, mode_t& mode) {
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0) {
        if (errno == ENOENT) return path; // a new name: its folder is checked when the file is made
        fail_errno(path, errno);
    }
    if (S_ISLNK(sb.st_mode)) {
        if (::stat(path.c_str(), &sb) != 0)
            fail(path, errno == ENOENT ? "a symbolic link to a missing file" : std::strerror(errno));
        if (!S_ISREG(sb.st_mode)) fail(path, std::string("a symbolic link to ") + kind_of_file(sb.st_mode));
        std::error_code ec;
        fs::path target = fs::canonical(path, ec);
        if (ec) fail(path, ec.message());
        mode = sb.st_mode & 07777;
        return target;
    }
    if (!S_ISREG(sb.st_mode)) fail(path, not_regular(sb.st_mode));
    mode = sb.st_mode & 07777;
    return path;
}

// A name beside `destination` that no other writer uses: hidden, and
// unique to this process and call.
std::string temporary_name(const fs::path& destination, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    std::string name = "." + destination.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1) + attempt) + ".tmp";
    return (destination.parent_path() / name).string();
}

void write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& shown) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(shown, errno);
        }
        done += std::size_t(n);
    }
}

} // namespace

const char* kind_of_file(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
    case S_IFBLK:
        return "a device";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "a special file";
    }
}

std::vector<std::uint8_t> read_regular(const fs::path& path, std::size_t limit,
                                       const std::string& too_large) {
    unsigned found = 0;
    descriptor d(open_regular(AT_FDCWD, path.c_str(), O_RDONLY, 0, &found));
    if (d.fd < 0) {
        if (found) fail(path, not_regular(found));
        fail_errno(path, errno);
    }
    struct stat sb;
    if (::fstat(d.fd, &sb) != 0) fail_errno(path, errno);

    std::vector<std::uint8_t> data;
    std::size_t want = std::size_t(sb.st_size) <= limit ? std::size_t(sb.st_size) + 1 : limit + 1;
    data.resize(std::max<std::size_t>(want, 4096));
    std::size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > limit) break;
            data.resize(std::min(have * 2, limit + 1));
        }
        ssize_t n = ::read(d.fd, data.data() + have, data.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno(path, errno);
        }
        if (n == 0) break;
        have += std::size_t(n);
    }
    if (have > limit) fail(path, too_large);
    data.resize(have);
    return data;
}

staged_files::~staged_files() {
    for (const auto& e : entries_)
        if (!e.temporary.empty()) ::unlink(e.temporary.c_str());
}

void staged_files::add(const fs::path& path, std::span<const std::uint8_t> bytes) {
    mode_t mode = mode_t(-1);
    fs::path destination = output_destination(path, mode);
    int fd = -1;
    std::string temporary;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporary_name(destination, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail_errno(path, errno);
    descriptor d(fd);
    // From here on the destructor removes the temporary file.
    entries_.push_back({path, std::move(destination), std::move(temporary)});
    write_all(d.fd, bytes, path);
    // A file replaced keeps its permissions; a new one has 0666 less the umask.
    if (mode != mode_t(-1)) (void)::fchmod(d.fd, mode);
    if (::close(d.release()) != 0) fail_errno(path, errno);
}

void staged_files::commit(existing how) {
    for (auto& e : entries_) {
        if (how == existing::keep) {
            // link never replaces a name: one that appeared meanwhile is kept.
            if (::link(e.temporary.c_str(), e.destination.c_str()) != 0) {
                if (errno == EEXIST) throw exists_error(e.shown.string() + " exists");
                fail_errno(e.shown, errno);
            }
            ::unlink(e.temporary.c_str());
        } else if (::rename(e.temporary.c_str(), e.destination.c_str()) != 0) {
            fail_errno(e.shown, errno);
        }
        e.temporary.clear();
    }
    entries_.clear();
}

void write_atomic(const fs::path& path, std::span<const std::uint8_t> bytes, existing how) {
    staged_files out;
    out.add(path, bytes);
    out.commit(how);
}

} // namespace fileio
