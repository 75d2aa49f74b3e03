// The threads that run a process's interrupt work on the real clock: a
// bounded set per kind of work, started when first needed and named after
// what they serve ("pc-irq0-1", "pc-irq1-2", "pc-call-3"). Chains of one
// line nest (a handler that ends its interrupt and waits, as the grabber's
// selection does, lets the next interrupt of its line in), so each line
// has a few; calls from other processes have one per call mailbox.
#pragma once

#include <atomic>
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

namespace pc {

// A thread with a standing job (the timer's deadlines, a process's mail)
// that also runs short interrupt chains itself, so a tick needs no hand-off
// between threads. When a chain it runs ends its interrupt through port 20h
// and goes on (a handler that may wait, as the grabber's selection does), a
// new thread takes up the job, and this one finishes the handler and ends.
class relay_thread {
  public:
    // body loops while holds() and returns when it no longer does.
    using body = std::function<void(relay_thread&)>;
    relay_thread() = default;
    ~relay_thread() { stop(); }
    relay_thread(const relay_thread&) = delete;
    relay_thread& operator=(const relay_thread&) = delete;

    // wake makes a body that sleeps look at holds() again.
    void start(const char* name, body b, std::function<void()> wake);
    // Every thread of the job ends (the calling one, if it is one, when it returns).
    void stop();
    // The calling thread holds the job, and it is not stopping.
    bool holds() const;
    // The calling thread runs a job's body and still holds it.
    static bool on_relay_thread();
    // From the end-of-interrupt hook: the calling thread's job, if it holds
    // one, goes to a new thread.
    static void hand_over();

  private:
    void launch();
    const char* name_ = "";
    body body_;
    std::function<void()> wake_;
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    bool started_ = false;
};

} // namespace pc
