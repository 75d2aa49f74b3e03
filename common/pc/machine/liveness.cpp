#include "pc/machine/liveness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pc/machine/futex.h"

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

void death_watch::start(std::int32_t pid, std::function<void()> on_gone) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, pid, f = std::move(on_gone)] { run(pid, f); });
}

void death_watch::run(std::int32_t pid, std::function<void()> on_gone) {
    pthread_setname_np(pthread_self(), "pc-watch");
#ifdef SYS_pidfd_open
    int fd = int(::syscall(SYS_pidfd_open, pid, 0));
#else
    int fd = -1;
#endif
    for (;;) {
        pollfd p[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
        int n = ::poll(p, fd >= 0 ? 2 : 1, fd >= 0 ? -1 : 100);
        if (n < 0 && errno == EINTR) continue;
        if (p[0].revents & POLLIN) break;
        bool gone = fd >= 0 ? (p[1].revents & POLLIN) != 0 : process_gone_by_pid(pid);
        if (gone) {
            on_gone();
            break;
        }
    }
    if (fd >= 0) ::close(fd);
}

void death_watch::stop() {
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // the watch itself ends the program
    else
        thread_.join();
    ::close(stop_fd_);
    stop_fd_ = -1;
}

} // namespace pc
