#include "pc/machine/workers.h"

#include <chrono>
#include <cstdio>
#include <pthread.h>

namespace pc {

void worker_pool::post(const work_job& j) {
    std::lock_guard g(mu_);
    if (stopping_) return;
    int l = lane_of(j);
    lane& ln = lanes_[l];
    ln.jobs.push_back(j);
    if (ln.idle > 0) {
        cv_[l].notify_one();
    } else if (ln.started < cap_of(l)) {
        // Every worker of the lane is busy (a handler that waits): one more,
        // up to the lane's bound; beyond it the job waits for a free one.
        ++ln.started;
        threads_.emplace_back([this, l, n = ln.started] { worker_main(l, n); });
    }
}

void worker_pool::worker_main(int l, int number) {
    char name[16];
    if (l == 2)
        std::snprintf(name, sizeof name, "pc-call-%d", number);
    else
        std::snprintf(name, sizeof name, "pc-irq%d-%d", l, number);
    pthread_setname_np(pthread_self(), name);
    std::unique_lock lk(mu_);
    lane& ln = lanes_[l];
    for (;;) {
        ++ln.idle;
        cv_[l].wait(lk, [&] { return stopping_ || !ln.jobs.empty(); });
        --ln.idle;
        if (stopping_) return;
        work_job j = ln.jobs.front();
        ln.jobs.pop_front();
        lk.unlock();
        run_(j);
        lk.lock();
    }
}

void worker_pool::stop() {
    std::vector<std::thread> joining;
    {
        std::lock_guard g(mu_);
        stopping_ = true;
        joining.swap(threads_);
    }
    for (auto& c : cv_)
        c.notify_all();
    for (auto& t : joining)
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // a worker ending the program
        else
            t.join();
}

int worker_pool::threads() const {
    std::lock_guard g(mu_);
    return int(threads_.size());
}

} // namespace pc

namespace pc {

namespace {
thread_local relay_thread* tl_relay = nullptr;
thread_local unsigned tl_generation = 0;
} // namespace

void relay_thread::start(const char* name, body b, std::function<void()> wake) {
    name_ = name;
    body_ = std::move(b);
    wake_ = std::move(wake);
    started_ = true;
    launch();
}

void relay_thread::launch() {
    unsigned gen = ++generation_;
    ++running_;
    std::thread([this, gen] {
        pthread_setname_np(pthread_self(), name_);
        tl_relay = this;
        tl_generation = gen;
        body_(*this);
        tl_relay = nullptr;
        --running_;
    }).detach();
}

bool relay_thread::holds() const {
    return tl_relay == this && tl_generation == generation_.load() && !stopping_.load();
}

bool relay_thread::on_relay_thread() {
    return tl_relay && tl_relay->holds();
}

void relay_thread::hand_over() {
    if (on_relay_thread()) tl_relay->launch();
}

void relay_thread::stop() {
    if (!started_ || stopping_.exchange(true)) return;
    ++generation_;
    const int self = tl_relay == this ? 1 : 0;
    // A body sleeps until its next deadline or wake-up; a chain it runs may
    // take a while; one stuck in a handler for good is left to the process's end.
    for (int i = 0; i < 25000 && running_.load() > self; ++i) {
        if (wake_) wake_();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace pc
