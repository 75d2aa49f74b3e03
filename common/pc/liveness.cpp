#include "pc/liveness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pc/futex.h"

namespace pc {

bool process_gone_by_pid(std::int32_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    char state = 0;
    int pgrp = 0;
    return !read_proc_stat(pid, state, pgrp) || state == 'Z' || state == 'X';
}

process_watch::~process_watch() {
    for (auto& w : watched_)
        if (w.fd >= 0) ::close(w.fd);
}

bool process_watch::gone(std::int32_t pid) {
    if (pid <= 0) return false;
    std::lock_guard g(mu_);
    auto it =
        std::find_if(watched_.begin(), watched_.end(), [pid](const watched& w) { return w.pid == pid; });
    if (it == watched_.end()) {
#ifdef SYS_pidfd_open
        int fd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0 && errno == ESRCH) return true;
#else
        int fd = -1;
#endif
        if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        watched_.push_back({pid, fd});
        it = watched_.end() - 1;
    }
    if (it->fd < 0) return process_gone_by_pid(pid);
    // A pidfd becomes readable when its process has exited.
    pollfd p{it->fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void process_watch::forget(std::int32_t pid) {
    std::lock_guard g(mu_);
    auto it =
        std::find_if(watched_.begin(), watched_.end(), [pid](const watched& w) { return w.pid == pid; });
    if (it == watched_.end()) return;
    if (it->fd >= 0) ::close(it->fd);
    watched_.erase(it);
}

} // namespace pc
