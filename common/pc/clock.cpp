// The two clocks: the real one runs a timer thread, a script thread and
// delivers interrupts as soon as they can be, on worker threads beside the
// program; the virtual one moves time only at wait points.
#include <cerrno>
#include <ctime>

#include "pc/vm.h"

namespace pc {

std::uint64_t tick_time_ns(std::uint64_t k) {
    return std::uint64_t((unsigned __int128)k * 65536u * 1000000000u / 1193182u);
}

std::uint64_t steady_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

void sleep_until_steady(std::uint64_t t) {
    timespec ts{time_t(t / 1000000000ull), long(t % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

namespace {

// The interrupt-chain count this thread saw at its previous empty poll.
thread_local std::uint32_t tl_poll_seq = 0;

constexpr std::uint64_t late_end_ticks = 55; // about 3 s

class real_clock final : public machine_clock {
  public:
    explicit real_clock(vm& m) : m_(m), boot_ns_(steady_ns()) {}
    ~real_clock() override { stop(); }

    std::uint64_t now_ns() const override { return steady_ns() - boot_ns_; }
    std::uint64_t time_of_day_seconds() const override { return std::uint64_t(::time(nullptr)); }

    void start() override {
        if (m_.creator()) {
            timer_ = std::jthread([this](std::stop_token st) { timer_main(st); });
            if (m_.scr()) script_ = std::jthread([this](std::stop_token st) { script_main(st); });
        }
        m_.start_mail_thread();
    }

    void stop() override {
        for (std::jthread* t : {&timer_, &script_}) {
            if (!t->joinable()) continue;
            t->request_stop();
            if (t->get_id() == std::this_thread::get_id())
                t->detach(); // the thread itself ends the program
            else
                t->join();
        }
        m_.stop_mail_thread();
    }

    void interrupts_may_run() override { m_.dispatch(); }
    void deliver(int line, std::uint64_t inv) override { m_.route_interrupt(line, inv); }

    void idle_poll() override {
        m_.check_ending();
        // Park until the next interrupt chain completes, unless one already
        // has since this thread last polled.
        auto& seq = m_.st().irq_seq;
        std::uint32_t s = tl_poll_seq;
        if (seq.load() == s) futex_wait(seq, s, 60000000);
        tl_poll_seq = seq.load();
        m_.check_ending();
    }

    void wait_key() override {
        m_.check_ending();
        machine_state& st = m_.st();
        std::uint32_t s = st.key_seq.load();
        bool empty;
        {
            std::lock_guard g(st.lock);
            empty = st.kbd.head == st.kbd.tail;
        }
        if (empty) futex_wait(st.key_seq, s, 100000000);
        m_.check_ending();
    }

    void wait_until_ns(std::uint64_t t) override {
        m_.check_ending();
        std::uint64_t now = now_ns();
        if (t > now) sleep_until_steady(boot_ns_ + std::min<std::uint64_t>(t, now + 100000000ull));
        m_.check_ending();
    }

  private:
    void timer_main(std::stop_token st) {
        std::uint64_t k = 0;
        std::uint64_t ending_seen = 0;
        while (!st.stop_requested()) {
            sleep_until_steady(boot_ns_ + tick_time_ns(k + 1));
            if (st.stop_requested()) break;
            ++k;
            {
                std::lock_guard g(m_.st().lock);
                m_.st().ticks_fired = k;
            }
            m_.raise_irq(0);
            m_.reap_dead_slots(true);
            // A program that does not reach a wait point soon after the
            // machine's end is ended from here.
            if (m_.ending() && !m_.in_process_test()) {
                if (!ending_seen) ending_seen = k;
                if (k - ending_seen > late_end_ticks) m_.exit_program(m_.st().end_status, true);
            }
        }
    }

    void script_main(std::stop_token st) {
        script& scr = *m_.scr();
        while (!st.stop_requested()) {
            auto s = scr.run(m_, now_ns());
            if (s == script::status::failed) {
                m_.end_machine(1);
                return;
            }
            if (scr.done()) break;
            std::uint64_t now = now_ns();
            std::uint64_t wake = std::min<std::uint64_t>(std::max(scr.wake_ns(), now), now + 5000000ull);
            if (s != script::status::progressed) sleep_until_steady(boot_ns_ + wake);
        }
        if (!m_.end_after_script()) return;
        std::uint64_t until = now_ns() + script_grace_ns;
        while (!st.stop_requested() && now_ns() < until)
            sleep_until_steady(boot_ns_ + now_ns() + 20000000ull);
        if (!st.stop_requested()) m_.end_machine(0);
    }

    vm& m_;
    std::uint64_t boot_ns_;
    std::jthread timer_;
    std::jthread script_;
};

// The virtual clock: time moves only at wait points, one event at a time.
class virtual_clock final : public machine_clock {
  public:
    explicit virtual_clock(vm& m) : m_(m) {}

    std::uint64_t now_ns() const override { return now_; }
    std::uint64_t time_of_day_seconds() const override { return 1000000 + now_ / 1000000000ull; }
    void start() override {}
    void stop() override {}
    void interrupts_may_run() override {} // the next wait point delivers
    void deliver(int line, std::uint64_t inv) override { m_.run_chain(line, inv); }

    void idle_poll() override {
        m_.check_ending();
        step(UINT64_MAX);
        m_.check_ending();
    }
    void wait_key() override { idle_poll(); }
    void wait_until_ns(std::uint64_t t) override {
        m_.check_ending();
        while (now_ < t) {
            step(t);
            m_.check_ending();
        }
        m_.check_ending();
    }

  private:
    // One event, now or at the next moment one is due (at most limit).
    void step(std::uint64_t limit) {
        if (process_due()) return;
        std::uint64_t t = std::min(next_event_ns(), limit);
        if (t > now_) now_ = t;
        process_due();
    }

    bool process_due() { return due_tick() || due_interrupt() || due_script() || due_end(); }

    bool due_tick() {
        machine_state& st = m_.st();
        if (tick_time_ns(st.ticks_fired + 1) > now_) return false;
        {
            std::lock_guard g(st.lock);
            st.ticks_fired++;
        }
        m_.raise_irq(0);
        m_.dispatch_one();
        return true;
    }

    bool due_interrupt() { return m_.interrupt_deliverable() && m_.dispatch_one(); }

    bool due_script() {
        script* scr = m_.scr();
        if (scr && !scr->done()) {
            auto s = scr->run(m_, now_);
            if (s == script::status::failed) {
                m_.end_machine(1);
                return true;
            }
            if (s == script::status::progressed || s == script::status::done) return true;
        }
        if ((!scr || scr->done()) && script_done_ns_ == UINT64_MAX) script_done_ns_ = now_;
        return false;
    }

    bool due_end() {
        if (!m_.end_after_script() || script_done_ns_ == UINT64_MAX || m_.ending()) return false;
        if (now_ < script_done_ns_ + script_grace_ns) return false;
        m_.end_machine(0);
        return true;
    }

    std::uint64_t next_event_ns() const {
        std::uint64_t t = tick_time_ns(m_.state().ticks_fired + 1);
        script* scr = m_.scr();
        if (scr && !scr->done()) t = std::min(t, std::max(scr->wake_ns(), now_));
        if (m_.end_after_script() && script_done_ns_ != UINT64_MAX)
            t = std::min(t, script_done_ns_ + script_grace_ns);
        return t;
    }

    vm& m_;
    std::uint64_t now_ = 0;
    std::uint64_t script_done_ns_ = UINT64_MAX;
};

} // namespace

std::unique_ptr<machine_clock> make_clock(clock_kind kind, vm& m) {
    if (kind == clock_kind::virtual_clock) return std::make_unique<virtual_clock>(m);
    return std::make_unique<real_clock>(m);
}

} // namespace pc
