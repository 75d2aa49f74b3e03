#include "pc/machine/futex.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pc {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

namespace {
bool wait_op(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns, int op) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout_ns >= 0) {
        ts.tv_sec = time_t(timeout_ns / 1000000000);
        ts.tv_nsec = long(timeout_ns % 1000000000);
        tsp = &ts;
    }
    long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, expected, tsp, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}
} // namespace

bool futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns) {
    // Shared (not private) futex, so waiters in other processes work too.
    return wait_op(word, expected, timeout_ns, FUTEX_WAIT);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool futex_wait_private(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns) {
    return wait_op(word, expected, timeout_ns, FUTEX_WAIT_PRIVATE);
}

void futex_wake_all_private(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
            0);
}

namespace {
std::int32_t cached_pid = 0;
void renew_pid() {
    cached_pid = std::int32_t(::getpid());
}
} // namespace

std::int32_t self_pid() {
    static const bool registered = [] {
        renew_pid();
        ::pthread_atfork(nullptr, nullptr, renew_pid);
        return true;
    }();
    (void)registered;
    return cached_pid;
}

bool read_proc_stat(std::int32_t pid, char& state, int& pgrp) {
    char path[64], buf[512];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* rp = std::strrchr(buf, ')'); // the name may hold spaces
    int ppid = 0;
    return rp && std::sscanf(rp + 1, " %c %d %d", &state, &ppid, &pgrp) == 3;
}

} // namespace pc
