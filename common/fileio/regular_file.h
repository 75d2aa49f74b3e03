// Opening a regular file, and only a regular file, without ever blocking:
// a FIFO with nobody at its other end, a terminal or a device node would
// hold the opener for good, or act on being opened. Every opener of program
// files uses it: the native programs' DOS files, the emulated DOS, the
// tools' readers.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <utility>

namespace fileio {

// A descriptor closed when it goes.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Opens `path` (relative to the folder `dir`, AT_FDCWD for the current one)
// with `flags` (O_RDONLY, O_WRONLY or O_RDWR, and O_CREAT, O_TRUNC,
// O_NOFOLLOW as wanted; O_CLOEXEC and O_NOCTTY are always added). What the
// name stands for is looked at before it is opened for real, so a device is
// never opened at all, and again once open, in case it was swapped meanwhile;
// O_TRUNC only truncates once the file is known to be regular. The open
// itself is non-blocking, the descriptor returned blocks as usual.
// Returns -1 with errno on failure: EISDIR for a folder, EACCES for any other
// file that is not regular, whose type (S_IFMT bits) goes to *found_type.
int open_regular(int dir, const char* path, int flags, mode_t mode = 0666, unsigned* found_type = nullptr);

// The same through another way of opening a name: `open_at(flags, mode)`
// returns a descriptor or -1 with errno (a confined open, for instance).
template <class Open>
int open_regular_with(const Open& open_at, int flags, mode_t mode = 0666, unsigned* found_type = nullptr);

namespace detail {
// The steps of open_regular around a way of opening: `open_at` is called
// through a plain function pointer and a context, so the steps live in one
// place.
using open_fn = int (*)(const void* context, int flags, mode_t mode);
int open_regular(open_fn open, const void* context, int flags, mode_t mode, unsigned* found_type);
} // namespace detail

template <class Open>
int open_regular_with(const Open& open_at, int flags, mode_t mode, unsigned* found_type) {
    auto call = [](const void* context, int f, mode_t m) {
        return (*static_cast<const Open*>(context))(f, m);
    };
    return detail::open_regular(call, &open_at, flags, mode, found_type);
}

} // namespace fileio
