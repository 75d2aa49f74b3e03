#include "pc/machine/freeze.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr int freeze_attempts = 100; // then the handler runs without freezing rather than deadlock
constexpr int park_looks = 200;      // looks, 100 us apart, for every program to have parked
constexpr int lock_tries = 50;       // 100 us apart
constexpr unsigned look_pause_us = 100;
constexpr unsigned retry_pause_us = 1000;
constexpr long long parked_look_ns = 100000000; // a parked program looks whether its freezer lives

enum park_state : std::uint32_t { running = 0, asked = 1, parked = 2 };

int park_signal() {
    return SIGRTMIN + 2;
}

std::atomic<process_slot*> g_own_slot{nullptr};

// Async-signal-safe: atomics, futex calls and kill only.
void on_park(int) {
    const int saved_errno = errno;
    process_slot* me = g_own_slot.load();
    std::uint32_t expected = asked;
    if (me && me->park.compare_exchange_strong(expected, parked)) {
        futex_wake_all(me->park);
        while (me->park.load() == parked) {
            futex_wait(me->park, parked, parked_look_ns);
            if (::kill(me->parked_by, 0) != 0 && errno == ESRCH) me->park.store(running);
        }
    }
    errno = saved_errno;
}

} // namespace

void freezer::install_park_handler(process_slot* own) {
    g_own_slot = own;
    struct sigaction sa {};
    sa.sa_handler = on_park;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(park_signal(), &sa, nullptr);
}

void freezer::release_all(machine_state& st) {
    for (auto& ps : st.procs)
        if (ps.park.exchange(running) != running) futex_wake_all(ps.park);
}

// PC programs that the command started, wherever they are (in a session of
// their own too).
std::vector<int> freezer::programs_of_command() const {
    std::vector<int> out;
    const machine_state& st = m_.state();
    for (int i = 0; i < max_processes; ++i) {
        const process_slot& ps = st.procs[i];
        if (i != m_.own_index() && ps.pid != 0 && ps.attach_seq > m_.child_started_at) out.push_back(i);
    }
    return out;
}

// Asks each to park (its main thread) and waits until all have.
bool freezer::park_all(const std::vector<int>& slots) {
    machine_state& st = m_.st();
    for (int i : slots) {
        process_slot& ps = st.procs[i];
        ps.parked_by = self_pid();
        ps.park.store(asked);
        ::syscall(SYS_tgkill, ps.pid, ps.pid, park_signal());
    }
    for (int look = 0; look < park_looks; ++look) {
        bool all = true;
        for (int i : slots)
            if (st.procs[i].pid != 0 && st.procs[i].park.load() != parked) all = false;
        if (all) return true;
        ::usleep(look_pause_us);
    }
    return false;
}

bool freezer::mark_if_safe(const std::vector<int>& slots) {
    machine_state& st = m_.st();
    // A parked program may hold the lock: never wait for it here.
    bool locked = false;
    for (int t = 0; t < lock_tries && !(locked = st.lock.try_lock()); ++t)
        ::usleep(look_pause_us);
    if (!locked) return false;
    bool safe = true;
    for (int i : slots)
        if (st.procs[i].cli > 0) safe = false;
    if (safe) {
        for (int i : slots)
            st.procs[i].frozen = 1;
        const video_state& v = st.video;
        saved_dac_[0] = v.dac_read_index;
        saved_dac_[1] = v.dac_read_comp;
        saved_dac_[2] = v.dac_write_index;
        saved_dac_[3] = v.dac_write_comp;
        saved_dac_[4] = v.dac_read_mode;
    }
    st.lock.unlock();
    return safe;
}

void freezer::unpark(const std::vector<int>& slots) {
    machine_state& st = m_.st();
    for (int i : slots) {
        st.procs[i].park.store(running);
        futex_wake_all(st.procs[i].park);
    }
}

void freezer::freeze() {
    if (m_.child_pgid <= 0 || tl_ctx.line < 0 || tl_ctx.froze || frozen_) return;
    for (int attempt = 0; attempt < freeze_attempts; ++attempt) {
        std::vector<int> slots = programs_of_command();
        if (park_all(slots) && mark_if_safe(slots)) {
            parked_ = slots;
            frozen_ = true;
            tl_ctx.froze = true;
            return;
        }
        unpark(slots);
        ::usleep(retry_pause_us);
    }
}

void freezer::thaw() {
    tl_ctx.froze = false;
    if (!frozen_.exchange(false)) return;
    {
        machine_state& st = m_.st();
        std::lock_guard g(st.lock);
        for (int i : parked_)
            st.procs[i].frozen = 0;
        video_state& v = st.video;
        v.dac_read_index = saved_dac_[0];
        v.dac_read_comp = saved_dac_[1];
        v.dac_write_index = saved_dac_[2];
        v.dac_write_comp = saved_dac_[3];
        v.dac_read_mode = saved_dac_[4];
    }
    unpark(parked_);
    parked_.clear();
}

} // namespace pc
