#include "pc/workers.h"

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
