// Whether the other processes of a machine are still there. A pidfd per
// process, so a reused process id is never taken for the one that left;
// kill(pid, 0) and /proc where the kernel has no pidfds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pc {

class process_watch {
  public:
    process_watch() = default;
    ~process_watch();
    process_watch(const process_watch&) = delete;
    process_watch& operator=(const process_watch&) = delete;

    // Exited (a zombie not yet reaped counts as gone: its parent may be the
    // one asking). The first question about a pid opens its pidfd.
    bool gone(std::int32_t pid);
    // The pid's slot was freed: its descriptor is closed.
    void forget(std::int32_t pid);

  private:
    struct watched {
        std::int32_t pid;
        int fd; // -1: no pidfd here, asked through kill and /proc
    };
    std::mutex mu_;
    std::vector<watched> watched_;
};

// A thread that sleeps until one process has gone, then acts; nothing
// wakes it before (a pidfd; every 100 ms through kill where there is none).
class death_watch {
  public:
    death_watch() = default;
    ~death_watch() { stop(); }
    death_watch(const death_watch&) = delete;
    death_watch& operator=(const death_watch&) = delete;
    void start(std::int32_t pid, std::function<void()> on_gone);
    void stop();

  private:
    void run(std::int32_t pid, std::function<void()> on_gone);
    int stop_fd_ = -1; // an eventfd that stop() makes readable
    std::thread thread_;
};

// kill(pid, 0) and the state letter of /proc: gone, or a zombie.
bool process_gone_by_pid(std::int32_t pid);

} // namespace pc
