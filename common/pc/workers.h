// The threads that run a process's interrupt work on the real clock: a
// bounded set per kind of work, started when first needed and named after
// what they serve ("pc-irq0-1", "pc-irq1-2", "pc-call-3"). Chains of one
// line nest (a handler that ends its interrupt and waits, as the grabber's
// selection does, lets the next interrupt of its line in), so each line
// has a few; calls from other processes have one per call mailbox.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pc.h"

namespace pc {

// An interrupt chain of this process, or a call from another process into
// one of its handlers.
struct work_job {
    bool call = false; // a call from another process, else an interrupt
    int line = 0;
    std::uint64_t inv = 0;
    isr entry;
    std::uint32_t call_id = 0;
    bool caller_if = false;
    int box = 0; // the call's mailbox in this process
};

class worker_pool {
  public:
    using runner = std::function<void(const work_job&)>;
    static constexpr int line_workers = 4; // nesting depth of one line's chains
    static constexpr int call_workers = 8; // one per call mailbox

    explicit worker_pool(runner run) : run_(std::move(run)) {}
    ~worker_pool() { stop(); }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    void post(const work_job& j);
    void stop(); // joins every worker; jobs not yet started are dropped
    int threads() const;

  private:
    struct lane {
        std::deque<work_job> jobs;
        int idle = 0;
        int started = 0;
    };
    static int lane_of(const work_job& j) { return j.call ? 2 : j.line; }
    static int cap_of(int lane) { return lane == 2 ? call_workers : line_workers; }
    void worker_main(int lane, int number);

    runner run_;
    mutable std::mutex mu_;
    std::condition_variable cv_[3];
    lane lanes_[3];
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace pc
