// The lock of a machine's shared block: a process-shared robust mutex, so a
// holder that dies (a crash, a kill at the machine's end) hands it to the
// next process waiting for it instead of stopping the machine for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

namespace pc {

class machine_lock {
  public:
    machine_lock();
    ~machine_lock();
    machine_lock(const machine_lock&) = delete;
    machine_lock& operator=(const machine_lock&) = delete;

    void lock();
    void unlock();
    bool try_lock();
    // The process holding it, 0 when free (a process must not be frozen
    // while it holds the machine's lock).
    std::int32_t owner() const { return owner_.load(std::memory_order_relaxed); }

  private:
    void taken(int rc); // after lock/trylock succeeded, rc EOWNERDEAD when the last holder died
    pthread_mutex_t mutex_;
    std::atomic<std::int32_t> owner_{0};
};

} // namespace pc
