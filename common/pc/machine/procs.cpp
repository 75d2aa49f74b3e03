// The processes of one machine: interrupts delivered to the process whose
// handler is on top of the vector, calls into handlers of other processes,
// the mail thread that takes both in, and the cleanup of processes that
// have gone.
#include <mutex>
#include <unistd.h>
#include <utility>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc {

extern thread_local bool tl_irq0_here; // irq.cpp

namespace {
using guard = std::lock_guard<machine_lock>;
thread_local int tl_jobs = 0;                // interrupt work running on this thread
thread_local bool tl_between_jobs = false;   // a worker that has just finished its job
constexpr long long call_wait_ns = 50000000; // a caller looks whether its callee is alive this often
constexpr int handler_wait_ms = 5000;        // a program ends after its handlers, waiting this long at most
} // namespace

int vm::slot_index(std::uint32_t slot) const {
    for (int i = 0; i < max_processes; ++i)
        if (state_->procs[i].pid != 0 && state_->procs[i].attach_seq == slot) return i;
    return -1;
}

bool vm::slot_callable(std::uint32_t slot) const {
    if (slot == 0 || slot == own_slot_) return true;
    int i = slot_index(slot);
    return i >= 0 && !state_->procs[i].frozen;
}

bool vm::slot_alive(std::uint32_t slot) const {
    if (slot == 0 || slot == own_slot_) return true;
    return slot_index(slot) >= 0;
}

void vm::route_interrupt(int line, std::uint64_t inv) {
    // The chain runs in the process whose handler is on top of the vector.
    std::uint32_t owner = get_vector(line == 0 ? 8 : 9).slot;
    bool foreign = owner != 0 && owner != own_slot_ && slot_alive(owner);
    if (foreign && watch_.gone(state_->procs[slot_index(owner)].pid)) {
        // Its process has just gone: unhook it now rather than at the next tick.
        reap_dead_slots(false);
        owner = get_vector(line == 0 ? 8 : 9).slot;
        foreign = owner != 0 && owner != own_slot_ && slot_alive(owner);
    }
    if (foreign && line == 0 && state_->procs[slot_index(owner)].frozen) {
        // A tick for a stopped program is dropped, not queued.
        guard g(state_->lock);
        if (state_->irq.in_service[0] == inv) state_->irq.in_service[0] = 0;
        state_->irq.dropped[0]++;
        return;
    }
    if (foreign && slot_callable(owner)) {
        process_slot& ps = state_->procs[slot_index(owner)];
        {
            guard g(state_->lock);
            ps.irq_mail[line] = inv;
        }
        bump(ps.mail_seq);
        return;
    }
    work_job j{false, line, inv, {}, 0, false, 0};
    // A tick raised on the timer thread or by a sleeping CPU, or taken in by
    // the mail thread, runs its chain right there: one wake-up a tick.
    if ((line == 0 && (relay_thread::on_relay_thread() || tl_irq0_here)) || tl_between_jobs) {
        // A worker that finished its job takes the next one itself rather
        // than waking another; not from inside the chain it runs.
        bool between = std::exchange(tl_between_jobs, false);
        run_job(j);
        tl_between_jobs = between;
    } else {
        queue_job(j);
    }
}

void vm::dispatch_after_job() {
    tl_between_jobs = true;
    dispatch();
    tl_between_jobs = false;
}

void vm::queue_job(const work_job& j) {
    workers_.post(j);
}

void vm::run_job(const work_job& j) {
    struct busy {
        std::atomic<int>& n;
        explicit busy(std::atomic<int>& c) : n(c) {
            ++n;
            ++tl_jobs;
        }
        ~busy() {
            --n;
            --tl_jobs;
        }
    } b(active_jobs_);
    if (!j.call) {
        run_chain(j.line, j.inv);
        return;
    }
    // A call from another process: it goes on in the caller's interrupt
    // context, whose interrupt flag it took over.
    irq_context saved = tl_ctx;
    tl_ctx = irq_context{j.line, j.inv, true};
    if (!j.caller_if) cli();
    call_isr(j.entry);
    if (tl_ctx.froze) freezer_.thaw();
    release_held_files(j.inv);
    if (!tl_ctx.if_flag) sti_quiet();
    tl_ctx = saved;
    remote_call& c = state_->procs[own_index_].calls[j.box];
    c.done.store(j.call_id);
    futex_wake_all(c.done);
}

void vm::wait_for_handlers() {
    // On a PC the program goes on only when its interrupt handlers have
    // returned: a capture being written finishes before the program ends.
    for (int i = 0; i < handler_wait_ms && active_jobs_.load() > tl_jobs; ++i)
        ::usleep(1000);
}

void vm::call_remote(isr h) {
    int index = slot_index(h.slot);
    if (index < 0) return;
    process_slot& ps = state_->procs[index];
    // The call takes a mailbox of the target's: one each, as interrupts may
    // nest and enter the same handler again while an earlier call runs.
    remote_call* box = nullptr;
    while (!box) {
        for (auto& c : ps.calls) {
            std::uint32_t expected = 0;
            if (c.busy.compare_exchange_strong(expected, 1)) {
                box = &c;
                break;
            }
        }
        if (box) break;
        futex_wait(ps.calls[max_calls - 1].busy, 1, 1000000);
        if (!slot_alive(h.slot)) return;
    }
    // The callee goes on in this context: a cleared interrupt flag moves
    // with the call to the callee's process, and comes back on return.
    bool caller_if = tl_ctx.if_flag;
    if (!caller_if) sti_quiet();
    std::uint32_t id;
    {
        guard g(state_->lock);
        id = box->id + 1;
        if (id == 0) id = 1;
        box->id = id;
        box->entry = {h.slot, h.num};
        box->line = tl_ctx.line;
        box->inv = tl_ctx.inv;
        box->caller_if = caller_if;
    }
    bump(ps.mail_seq);
    // Wait for it to return; the owner's death counts as a return.
    for (;;) {
        std::uint32_t done = box->done.load();
        if (done == id || !slot_alive(h.slot)) break;
        futex_wait(box->done, done, call_wait_ns);
    }
    box->busy.store(0);
    futex_wake_all(box->busy);
    if (!caller_if) cli();
}

// ---- the mail thread ---------------------------------------------------------

void vm::start_mail_thread() {
    mail_.start(
        "pc-mail", [this](relay_thread& r) { mail_thread_main(r); },
        [this] { bump(state_->procs[own_index_].mail_seq); });
    // A program attached to a machine ends when the program that made it
    // has gone without ending it.
    if (!creator_ && !in_process_test_)
        creator_watch_.start(state_->creator_pid, [this] { exit_program(1, true); });
}

void vm::stop_mail_thread() {
    creator_watch_.stop();
    mail_.stop();
}

// Interrupts posted to this process and calls into it that are new.
bool vm::collect_mail(std::vector<work_job>& got, std::uint32_t* last_call) {
    process_slot& me = state_->procs[own_index_];
    guard g(state_->lock);
    for (int line = 0; line < 2; ++line)
        if (me.irq_mail[line]) {
            got.push_back(work_job{false, line, me.irq_mail[line], {}, 0, false, 0});
            me.irq_mail[line] = 0;
        }
    for (int b = 0; b < max_calls; ++b) {
        remote_call& c = me.calls[b];
        if (c.id == last_call[b] || !c.busy.load()) continue;
        last_call[b] = c.id;
        isr e;
        e.slot = c.entry.slot;
        e.num = c.entry.num;
        got.push_back(work_job{true, c.line, c.inv, e, c.id, c.caller_if != 0, b});
    }
    return !got.empty();
}

void vm::mail_thread_main(relay_thread& r) {
    process_slot& me = state_->procs[own_index_];
    std::uint32_t last_call[max_calls] = {};
    while (r.holds()) {
        std::uint32_t seq = me.mail_seq.load();
        std::vector<work_job> got;
        if (collect_mail(got, last_call)) {
            // A tick's chain runs here; keys and calls, which may wait, on workers.
            for (auto& j : got)
                if (!j.call && j.line == 0 && r.holds())
                    run_job(j);
                else
                    queue_job(j);
            continue;
        }
        // The machine is ending: so does every program attached to it.
        if (state_->ending && !in_process_test_ && !creator_) exit_program(state_->end_status, true);
        futex_wait(me.mail_seq, seq); // mail, the machine's end or stop() bumps it
    }
}

// ---- processes that have gone --------------------------------------------------

void vm::free_dead_slot(int i) {
    // Gone without unhooking: its handlers are bypassed from now on.
    std::uint32_t slot = state_->procs[i].attach_seq;
    std::int32_t pid;
    {
        guard g(state_->lock);
        process_slot& ps = state_->procs[i];
        state_->irq.cli_count -= ps.cli;
        ps.cli = 0;
        // An interrupt posted to it or being served by it will not end: free the line.
        for (int line = 0; line < 2; ++line) {
            std::uint64_t& s = state_->irq.in_service[line];
            if (s && (s == ps.irq_mail[line] || s == ps.serving[line])) s = 0;
        }
        ps.irq_mail[0] = ps.irq_mail[1] = ps.serving[0] = ps.serving[1] = 0;
        pid = ps.pid;
        ps.pid = 0;
    }
    watch_.forget(pid);
    for (auto& c : state_->procs[i].calls)
        futex_wake_all(c.done);
    unhook_slot(slot);
}

void vm::reap_dead_slots(bool then_dispatch) {
    for (int i = 0; i < max_processes; ++i) {
        std::int32_t pid = state_->procs[i].pid;
        if (pid == 0 || i == own_index_ || !watch_.gone(pid)) continue;
        free_dead_slot(i);
        if (then_dispatch) dispatch();
    }
}

void vm::release_slot() {
    if (released_.exchange(true)) return;
    unhook_slot(own_slot_);
    guard g(state_->lock);
    process_slot& ps = state_->procs[own_index_];
    state_->irq.cli_count -= ps.cli;
    ps.cli = 0;
    ps.pid = 0;
    for (auto& w : state_->writes)
        if (w.slot == own_slot_) w.slot = 0;
    held_files_ = 0;
}

} // namespace pc
