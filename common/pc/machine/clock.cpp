// The two clocks: the real one runs a timer thread, a script thread and
// delivers interrupts as soon as they can be, on worker threads beside the
// program; the virtual one moves time only at wait points.
#include <cerrno>
#include <ctime>

#include "pc/devices/pit.h"
#include "pc/machine/vm.h"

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

constexpr std::uint64_t late_end_ticks = 55;        // about 3 s
constexpr std::uint64_t sleeper_late_ns = 40000000; // an IRQ 0 this late is raised by the timer thread

class real_clock final : public machine_clock {
  public:
    // Attached processes count from the machine's boot too, so that times in
    // the block (the PIT's, IRQ 0's) mean the same in each.
    explicit real_clock(vm& m) : m_(m), boot_ns_(m.creator() ? steady_ns() : m.st().boot_steady_ns) {
        if (m.creator()) m.st().boot_steady_ns = boot_ns_;
    }
    ~real_clock() override { stop(); }

    std::uint64_t now_ns() const override { return steady_ns() - boot_ns_; }
    std::uint64_t time_of_day_seconds() const override { return std::uint64_t(::time(nullptr)); }

    void start() override {
        if (m_.creator()) {
            timer_.start(
                "pc-timer", [this](relay_thread& r) { timer_main(r); },
                [this] { bump(m_.st().pit_seq); }); // wakes it from its wait for the next deadline
            if (m_.scr()) script_ = std::jthread([this](std::stop_token st) { script_main(st); });
        }
        m_.start_mail_thread();
    }

    void stop() override {
        timer_.stop();
        if (script_.joinable()) {
            script_.request_stop();
            bump(stop_word_);
            bump(m_.st().video_seq);
            if (script_.get_id() == std::this_thread::get_id())
                script_.detach(); // the thread itself ends the program
            else
                script_.join();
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
        auto& waiters = m_.st().irq_seq_waiters;
        std::uint32_t s = tl_poll_seq;
        waiters.fetch_add(1);
        if (seq.load() == s) futex_wait(seq, s, 60000000); // ticks come every 55 ms
        waiters.fetch_sub(1);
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
        if (empty) futex_wait(st.key_seq, s); // a key, or the machine's end, bumps it
        m_.check_ending();
    }

    void wait_until_ns(std::uint64_t t) override {
        m_.check_ending();
        std::uint64_t now = now_ns();
        if (t > now) sleep_until_steady(boot_ns_ + std::min<std::uint64_t>(t, now + 100000000ull));
        m_.check_ending();
    }

  private:
    // Ticks on absolute deadlines: IRQ 0 when the PIT's channel 0 reaches
    // zero, and the machine's 18.2 Hz tick (the same moments while the PIT
    // keeps its default). A tick's chain runs on this thread when its
    // handler is in this process. While a CPU sleeps to IRQ 0's deadlines
    // and raises it itself, this thread wakes for its own tick only, and
    // raises an IRQ 0 the sleeper is late with.
    void timer_main(relay_thread& r) {
        machine_state& st = m_.st();
        while (r.holds()) {
            std::uint32_t seq = st.pit_seq.load();
            bool sleeper = st.irq0_sleeper.load() != 0;
            std::uint64_t last = st.last_irq0_ns.load();
            std::uint64_t t_tick = tick_time_ns(ticks_ + 1), t_irq;
            {
                std::lock_guard g(st.lock);
                t_irq = pit::next_irq0_ns(st.pit, last);
            }
            std::uint64_t now = now_ns(), due = sleeper ? t_tick : std::min(t_tick, t_irq);
            if (due > now) {
                // A new count for channel 0, or a sleeper come or gone, wakes it early.
                futex_wait(st.pit_seq, seq, (long long)(due - now));
                continue;
            }
            if (t_tick <= now) machine_tick(++ticks_);
            if (t_irq <= now && (!sleeper || now - t_irq > sleeper_late_ns)) m_.raise_irq0(last, t_irq);
        }
    }

    // The 18.2 Hz tick: counted, dead processes cleaned up, and a program
    // that does not reach a wait point soon after the machine's end ended.
    void machine_tick(std::uint64_t k) {
        {
            std::lock_guard g(m_.st().lock);
            m_.st().ticks_fired = k;
        }
        m_.dispatch(); // a key's break held until this tick may go
        m_.reap_dead_slots(true);
        if (m_.ending() && !m_.in_process_test()) {
            if (!ending_seen_) ending_seen_ = k;
            if (k - ending_seen_ > late_end_ticks) m_.exit_program(m_.st().end_status, true);
        }
    }

    // Sleeps until t (steady time since boot), or until stop() wakes it.
    void nap_until(std::uint64_t t) {
        std::uint64_t now = now_ns();
        if (t > now) futex_wait(stop_word_, 0, (long long)(t - now));
    }

    // Runs the script's steps as they become due. Nothing wakes it while it
    // waits: a `wait` sleeps to its tick, a `waitfor` of the screen sleeps
    // until the screen changes, a `waitfor file` looks every 20 ms.
    void script_main(std::stop_token st) {
        script& scr = *m_.scr();
        auto& video = m_.st().video_seq;
        while (!st.stop_requested()) {
            std::uint32_t seen = video.load();
            auto s = scr.run(m_, now_ns());
            if (s == script::status::failed) {
                m_.end_machine(1);
                return;
            }
            if (scr.done()) break;
            if (s == script::status::progressed) continue;
            std::uint64_t now = now_ns();
            std::uint64_t wake = std::max(scr.wake_ns(), now);
            switch (scr.waits_for()) {
            case script::wake::screen:
                futex_wait(video, seen, (long long)(wake - now));
                break;
            case script::wake::files:
                nap_until(std::min<std::uint64_t>(wake, now + 20000000ull));
                break;
            case script::wake::time:
                nap_until(wake);
                break;
            }
        }
        if (!m_.end_after_script() || st.stop_requested()) return;
        nap_until(now_ns() + script_grace_ns);
        if (!st.stop_requested()) m_.end_machine(0);
    }

    vm& m_;
    std::uint64_t boot_ns_;
    std::uint64_t ticks_ = 0;       // 18.2 Hz ticks passed
    std::uint64_t ending_seen_ = 0; // the tick at which the machine's end was first seen
    relay_thread timer_;
    std::jthread script_;
    std::atomic<std::uint32_t> stop_word_{0}; // bumped to wake the script thread for stop()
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

    // The 18.2 Hz tick and IRQ 0 (the same event while the PIT keeps its default).
    bool due_tick() {
        machine_state& st = m_.st();
        const std::uint64_t t_tick = tick_time_ns(st.ticks_fired + 1), t_irq = next_irq0();
        if (std::min(t_tick, t_irq) > now_) return false;
        if (t_tick <= now_) {
            std::lock_guard g(st.lock);
            st.ticks_fired++;
        }
        if (t_irq <= now_) {
            last_irq0_ = t_irq;
            m_.raise_irq(0);
            m_.dispatch_one();
        }
        return true;
    }

    std::uint64_t next_irq0() const {
        const machine_state& st = m_.state();
        std::lock_guard g(m_.state_lock());
        return pit::next_irq0_ns(st.pit, last_irq0_);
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
        std::uint64_t t = std::min(tick_time_ns(m_.state().ticks_fired + 1), next_irq0());
        script* scr = m_.scr();
        if (scr && !scr->done()) t = std::min(t, std::max(scr->wake_ns(), now_));
        if (m_.end_after_script() && script_done_ns_ != UINT64_MAX)
            t = std::min(t, script_done_ns_ + script_grace_ns);
        return t;
    }

    vm& m_;
    std::uint64_t now_ = 0;
    std::uint64_t last_irq0_ = 0; // when IRQ 0 was last raised
    std::uint64_t script_done_ns_ = UINT64_MAX;
};

} // namespace

std::unique_ptr<machine_clock> make_clock(clock_kind kind, vm& m) {
    if (kind == clock_kind::virtual_clock) return std::make_unique<virtual_clock>(m);
    return std::make_unique<real_clock>(m);
}

} // namespace pc
