// Futex waits. They work on memory shared between processes too; the
// private ones, for words only this process's threads wait on, spare the
// kernel's look-up of the shared page.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

// Sleeps while *word == expected, at most timeout_ns (negative: no limit).
// Returns false on timeout.
bool futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns = -1);
void futex_wake_all(std::atomic<std::uint32_t>& word);
bool futex_wait_private(std::atomic<std::uint32_t>& word, std::uint32_t expected, long long timeout_ns = -1);
void futex_wake_all_private(std::atomic<std::uint32_t>& word);

// Bumps a sequence word and wakes its waiters.
inline void bump(std::atomic<std::uint32_t>& word) {
    word.fetch_add(1, std::memory_order_acq_rel);
    futex_wake_all(word);
}

// Bumps a sequence word whose waiters count themselves in `waiters`: no
// wake-up call while nobody waits. (Waiters count themselves before they
// compare the word, so a bump either sees them or they see it.)
inline void bump_counted(std::atomic<std::uint32_t>& word, std::atomic<std::uint32_t>& waiters) {
    word.fetch_add(1);
    if (waiters.load() != 0) futex_wake_all(word);
}

// A futex word only this process's threads wait on and bump: only private
// futex calls reach it (a shared wake-up would not wake a private waiter).
class private_word {
  public:
    std::uint32_t load() const { return word_.load(); }
    void bump() {
        word_.fetch_add(1, std::memory_order_acq_rel);
        futex_wake_all_private(word_);
    }
    // Sleeps while the word is still `seen`, at most timeout_ns; false on timeout.
    bool wait(std::uint32_t seen, long long timeout_ns = -1) {
        return futex_wait_private(word_, seen, timeout_ns);
    }

  private:
    std::atomic<std::uint32_t> word_{0};
};

// A process's state letter and process group, from /proc; false when it is gone.
bool read_proc_stat(std::int32_t pid, char& state, int& pgrp);

// This process's id, cached (and renewed after fork).
std::int32_t self_pid();

} // namespace pc
