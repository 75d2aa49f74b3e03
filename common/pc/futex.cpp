#include "pc/futex.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pc {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

bool futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout_ns >= 0) {
        ts.tv_sec = time_t(timeout_ns / 1000000000);
        ts.tv_nsec = long(timeout_ns % 1000000000);
        tsp = &ts;
    }
    // Shared (not private) futex, so waiters in other processes work too.
    long r =
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, tsp, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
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

void spinlock::lock() {
    std::uint32_t c = 0;
    if (!word_.compare_exchange_strong(c, 1, std::memory_order_acquire)) {
        bool got = false;
        for (int spin = 0; spin < 100 && !got; ++spin) {
            c = 0;
            got = word_.compare_exchange_weak(c, 1, std::memory_order_acquire);
        }
        if (!got) {
            // Contended: mark waiters and sleep.
            if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
            while (c != 0) {
                futex_wait(word_, 2);
                c = word_.exchange(2, std::memory_order_acquire);
            }
        }
    }
    owner_.store(self_pid(), std::memory_order_relaxed);
}

bool spinlock::try_lock() {
    std::uint32_t c = 0;
    if (!word_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return false;
    owner_.store(self_pid(), std::memory_order_relaxed);
    return true;
}

void spinlock::unlock() {
    owner_.store(0, std::memory_order_relaxed);
    if (word_.exchange(0, std::memory_order_release) == 2) futex_wake_all(word_);
}

} // namespace pc
