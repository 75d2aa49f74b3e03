// Futex waits and a small lock built on them. They work on memory shared
// between processes too (no private futexes).
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

// Sleeps while *word == expected, at most timeout_ns (negative: no limit).
// Returns false on timeout.
bool futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns = -1);
void futex_wake_all(std::atomic<std::uint32_t>& word);

// Bumps a sequence word and wakes its waiters.
inline void bump(std::atomic<std::uint32_t>& word) {
    word.fetch_add(1, std::memory_order_acq_rel);
    futex_wake_all(word);
}

class spinlock {
  public:
    void lock();
    void unlock();
    bool try_lock();
    // The process holding it, 0 when free (a process must not be frozen
    // while it holds the machine's lock).
    std::int32_t owner() const { return owner_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> word_{0}; // 0 free, 1 held, 2 held with waiters
    std::atomic<std::int32_t> owner_{0};
};

// This process's id, cached (and renewed after fork).
std::int32_t self_pid();

} // namespace pc
