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

// A lock for memory shared by the processes of one machine. The word holds
// the holder's process id, so a lock left held by a process that died (a
// crash, a kill) is taken over by the next one waiting for it instead of
// stopping the machine for good.
class spinlock {
  public:
    void lock();
    void unlock();
    bool try_lock();
    // The process holding it, 0 when free (a process must not be frozen
    // while it holds the machine's lock).
    std::int32_t owner() const { return std::int32_t(word_.load(std::memory_order_relaxed) & ~waiters); }

  private:
    static constexpr std::uint32_t waiters = 0x80000000u;
    std::atomic<std::uint32_t> word_{0}; // holder's pid, | waiters when someone sleeps on it
};

// A process's state letter and process group, from /proc; false when it is gone.
bool read_proc_stat(std::int32_t pid, char& state, int& pgrp);

// This process's id, cached (and renewed after fork).
std::int32_t self_pid();

} // namespace pc
