#include "pc/futex.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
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
    long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, tsp, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void spinlock::lock() {
    std::uint32_t c = 0;
    if (word_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
    for (int spin = 0; spin < 100; ++spin) {
        c = 0;
        if (word_.compare_exchange_weak(c, 1, std::memory_order_acquire)) return;
    }
    // Contended: mark waiters and sleep.
    if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
        futex_wait(word_, 2);
        c = word_.exchange(2, std::memory_order_acquire);
    }
}

void spinlock::unlock() {
    if (word_.exchange(0, std::memory_order_release) == 2) futex_wake_all(word_);
}

} // namespace pc
