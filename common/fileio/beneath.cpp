#include "fileio/beneath.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fileio/files.h"

namespace fileio {

namespace {

long openat2_call(int dir, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = std::uint64_t(unsigned(flags));
    // A mode only with O_CREAT or O_TMPFILE (whose bits include O_DIRECTORY's).
    how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    // EAGAIN: a rename raced a ".."; the kernel asks to try again.
    for (int attempt = 0;
         (fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how)) < 0 && errno == EAGAIN && attempt < 8;
         ++attempt) {
    }
    return fd;
}

// The components of a relative path, without the empty ones and ".".
std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

} // namespace

bool beneath::kernel_confines() {
    static const bool confines = [] {
        unique_fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!top) return false;
        unique_fd fd(int(openat2_call(top.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0)));
        return bool(fd);
    }();
    return confines;
}

beneath::beneath(const std::filesystem::path& folder, method how)
    : root_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), how_(how) {
    if (!root_) throw error(folder.string() + ": " + std::strerror(errno));
    if (how_ == method::automatic) how_ = kernel_confines() ? method::openat2 : method::walk;
}

int beneath::open(const std::string& path, int flags, mode_t mode) const {
    if (!path.empty() && path[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    flags |= O_CLOEXEC;
    if (how_ == method::openat2) {
        long fd = openat2_call(root_.get(), path.empty() ? "." : path.c_str(), flags, mode);
        if (fd >= 0 || errno != ENOSYS) return int(fd);
    }
    return open_walk(path, flags, mode);
}

int beneath::open_regular(const std::string& path, int flags, mode_t mode, unsigned* found_type) const {
    auto at = [this, &path](int f, mode_t m) { return open(path, f, m); };
    return open_regular_with(at, flags, mode, found_type);
}

// Walks the path a component at a time from the folder, never letting the
// kernel follow a link: each is read and its target walked in its place, a
// ".." climbing back through the folders walked, never above the first.
int beneath::open_walk(const std::string& path, int flags, mode_t mode) const {
    std::vector<unique_fd> dirs; // the folders entered below the root, innermost last
    auto here = [&] { return dirs.empty() ? root_.get() : dirs.back().get(); };
    std::deque<std::string> todo = components(path);
    int links = 0;
    auto follow = [&](const std::string& name) {
        char target[PATH_MAX];
        ssize_t n = ::readlinkat(here(), name.c_str(), target, sizeof target);
        if (n < 0) return false;
        if (std::size_t(n) == sizeof target) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (++links > 40) {
            errno = ELOOP;
            return false;
        }
        if (n == 0) {
            errno = ENOENT;
            return false;
        }
        if (target[0] == '/') { // an absolute link leads out, as RESOLVE_BENEATH has it
            errno = EXDEV;
            return false;
        }
        auto parts = components(std::string(target, std::size_t(n)));
        todo.insert(todo.begin(), parts.begin(), parts.end());
        return true;
    };
    const bool no_follow_last = (flags & O_NOFOLLOW) || ((flags & O_CREAT) && (flags & O_EXCL));
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            if (dirs.empty()) {
                errno = EXDEV;
                return -1;
            }
            dirs.pop_back();
            continue;
        }
        struct stat sb;
        bool exists = ::fstatat(here(), name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && (errno != ENOENT || !todo.empty())) return -1;
        if (todo.empty()) { // the last component
            if (exists && S_ISLNK(sb.st_mode) && !no_follow_last) {
                if (!follow(name)) return -1;
                continue;
            }
            return ::openat(here(), name.c_str(), flags | (no_follow_last ? 0 : O_NOFOLLOW), mode);
        }
        if (S_ISLNK(sb.st_mode)) {
            if (!follow(name)) return -1;
            continue;
        }
        if (!S_ISDIR(sb.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        // O_NOFOLLOW with O_DIRECTORY: a link swapped in meanwhile is refused.
        unique_fd d(::openat(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!d) return -1;
        dirs.push_back(std::move(d));
    }
    // The path named a folder reached (the root itself, or through "..").
    return ::openat(here(), ".", flags, mode);
}

} // namespace fileio
