// Interrupt lines, their dispatch, the vector table and calling a handler
// "as an interrupt".
#include <mutex>

#include "pc/devices/keyboard.h"
#include "pc/devices/mouse.h"
#include "pc/devices/pic.h"
#include "pc/devices/pit.h"
#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;
} // namespace

// Set while a sleeper raises IRQ 0: its chain runs on the raising thread.
thread_local bool tl_irq0_here = false;

void vm::raise_irq(int line) {
    {
        guard g(state_->lock);
        irq_state& q = state_->irq;
        // A tick whose predecessor is still waiting or being served is dropped.
        if (q.pending[line] || (line == 0 && q.in_service[0])) {
            q.dropped[line]++;
            return;
        }
        q.pending[line] = 1;
    }
    clock_->interrupts_may_run();
}

std::uint64_t vm::next_irq0_ns() {
    std::uint64_t last = state_->last_irq0_ns.load();
    guard g(state_->lock);
    return pit::next_irq0_ns(state_->pit, last);
}

bool vm::raise_irq0(std::uint64_t last, std::uint64_t t) {
    if (!state_->last_irq0_ns.compare_exchange_strong(last, t)) return false;
    raise_irq(0);
    return true;
}

bool vm::raise_irq0_due() {
    std::uint64_t last = state_->last_irq0_ns.load(), now = now_ns(), t, dropped = 0;
    {
        guard g(state_->lock);
        t = pit::next_irq0_ns(state_->pit, last);
        if (t > now) return false;
        // Deadlines passed while this thread was busy: one tick, not a burst.
        for (std::uint64_t n; dropped < 100000 && (n = pit::next_irq0_ns(state_->pit, t)) <= now; t = n)
            ++dropped;
    }
    if (!state_->last_irq0_ns.compare_exchange_strong(last, t)) return false;
    if (dropped) {
        guard g(state_->lock);
        state_->irq.dropped[0] += dropped;
    }
    tl_irq0_here = true;
    struct reset {
        ~reset() { tl_irq0_here = false; }
    } r;
    raise_irq(0);
    return true;
}

void vm::claim_irq0(bool sleeping) {
    std::uint32_t want = sleeping ? own_slot_ : 0;
    if (state_->irq0_sleeper.exchange(want) != want) bump(state_->pit_seq); // the timer thread looks again
}

bool vm::interrupt_deliverable() const {
    guard g(state_->lock);
    const irq_state& q = state_->irq;
    bool any = (q.pending[0] && !q.in_service[0]) ||
               (!q.in_service[1] && keyboard::deliverable(state_->kbd, state_->ticks_fired));
    return any && q.cli_count == 0 && !state_->ending;
}

bool vm::dispatch_one() {
    int line = -1;
    std::uint64_t inv = 0;
    {
        guard g(state_->lock);
        machine_state& m = *state_;
        irq_state& q = m.irq;
        if (q.cli_count > 0 || m.ending) return false;
        if (q.pending[0] && !q.in_service[0]) {
            q.pending[0] = 0;
            line = 0;
        } else if (!q.in_service[1] && keyboard::deliverable(m.kbd, m.ticks_fired)) {
            keyboard::to_port60(m.kbd, m.ticks_fired);
            line = 1;
        } else {
            return false;
        }
        inv = ++q.next_invocation;
        q.in_service[line] = inv;
        q.delivered[line]++;
        q.raised_ns[line] = steady_ns();
    }
    clock_->deliver(line, inv);
    return true;
}

void vm::dispatch() {
    while (dispatch_one()) {
    }
}

void vm::run_chain(int line, std::uint64_t inv) {
    struct restore {
        vm* self;
        irq_context saved;
        ~restore() {
            if (tl_ctx.froze) self->freezer_.thaw();
            self->release_held_files(tl_ctx.inv);
            machine_state& st = *self->state_;
            {
                guard g(st.lock);
                irq_state& q = st.irq;
                if (!tl_ctx.if_flag) {
                    q.cli_count--;
                    st.procs[self->own_index_].cli--;
                }
                if (q.in_service[tl_ctx.line] == tl_ctx.inv) q.in_service[tl_ctx.line] = 0;
                st.procs[self->own_index_].serving[tl_ctx.line] = 0;
            }
            tl_ctx = saved;
            bump_counted(st.irq_seq, st.irq_seq_waiters);
        }
    } r{this, tl_ctx};
    tl_ctx = irq_context{line, inv, true};
    {
        guard g(state_->lock);
        state_->procs[own_index_].serving[line] = inv;
    }
    cli(); // the chain starts with interrupts disabled
    call_isr(get_vector(line == 0 ? 8 : 9));
}

void vm::cli() {
    if (!tl_ctx.if_flag) return;
    guard g(state_->lock);
    state_->irq.cli_count++;
    state_->procs[own_index_].cli++;
    tl_ctx.if_flag = false;
}

void vm::sti_quiet() {
    if (tl_ctx.if_flag) return;
    guard g(state_->lock);
    state_->irq.cli_count--;
    state_->procs[own_index_].cli--;
    tl_ctx.if_flag = true;
}

void vm::sti() {
    if (tl_ctx.if_flag) return;
    sti_quiet();
    clock_->interrupts_may_run();
}

isr vm::get_vector(int n) {
    isr h;
    if (n < 0 || n >= vector_count) return h;
    guard g(state_->lock);
    h.slot = state_->vectors[n].slot;
    h.num = state_->vectors[n].num;
    return h;
}

void vm::set_vector(int n, isr h) {
    if (n < 0 || n >= vector_count) return;
    guard g(state_->lock);
    machine_state& m = *state_;
    vector_entry self{h.slot, h.num};
    if (h.slot != 0) {
        // Record what the handler replaced, once per vector it sits on.
        handler_record* rec = nullptr;
        for (auto& r : m.handlers)
            if (r.used && r.self == self && r.vector == n) rec = &r;
        if (!rec)
            for (auto& r : m.handlers)
                if (!r.used) {
                    rec = &r;
                    break;
                }
        if (rec && !(m.vectors[n] == self)) *rec = handler_record{self, m.vectors[n], std::uint8_t(n), true};
    }
    m.vectors[n] = self;
}

std::uint32_t vm::handler_number(handler_fn fn) {
    std::lock_guard g(handlers_mu_);
    for (std::size_t i = 1; i < handlers_.size(); ++i)
        if (handlers_[i] == fn) return std::uint32_t(i);
    handlers_.push_back(fn);
    return std::uint32_t(handlers_.size() - 1);
}

void vm::call_local(std::uint32_t num) {
    handler_fn fn = nullptr;
    {
        std::lock_guard g(handlers_mu_);
        if (num < handlers_.size()) fn = handlers_[num];
    }
    if (fn) fn();
}

bool vm::next_of_bypassed(isr& h) const {
    guard g(state_->lock);
    for (auto& r : state_->handlers)
        if (r.used && r.self == vector_entry{h.slot, h.num}) {
            h.slot = r.replaced.slot;
            h.num = r.replaced.num;
            return true;
        }
    return false;
}

void vm::call_isr(isr h) {
    // Calling "as an interrupt" saves the flags and the handler's return
    // restores them, whatever the handler did with the interrupt flag.
    struct flags_restore {
        vm* self;
        bool saved;
        ~flags_restore() {
            if (tl_ctx.if_flag == saved) return;
            if (saved)
                self->sti();
            else
                self->cli();
        }
    } fr{this, tl_ctx.if_flag};
    for (int hops = 0; hops < max_handlers; ++hops) {
        if (h.slot == 0) return machine_handler(h.num);
        if (h.slot == own_slot_) return call_local(h.num);
        if (slot_callable(h.slot)) return call_remote(h);
        // A handler of a process that has gone, or is stopped by a capture:
        // call what it replaced.
        if (!next_of_bypassed(h)) return;
    }
}

void vm::unhook_slot(std::uint32_t slot) {
    // A process gone while its CPU slept to IRQ 0's deadlines: the timer
    // thread raises them again.
    if (std::uint32_t s = slot; state_->irq0_sleeper.compare_exchange_strong(s, 0)) bump(state_->pit_seq);
    guard g(state_->lock);
    machine_state& m = *state_;
    auto gone = [&](std::uint32_t s) { return s == slot || !slot_alive(s); };
    for (int v = 0; v < vector_count; ++v) {
        // Unhooking the slot may uncover a handler of a process gone before.
        for (int hops = 0; gone(m.vectors[v].slot) && hops < max_handlers; ++hops) {
            vector_entry cur = m.vectors[v];
            vector_entry repl{0, std::uint32_t(v)};
            for (auto& r : m.handlers)
                if (r.used && r.self == cur && r.vector == v) repl = r.replaced;
            m.vectors[v] = repl;
        }
        if (gone(m.vectors[v].slot)) m.vectors[v] = {0, std::uint32_t(v)};
    }
    mouse::slot_gone(m, slot); // its program's mouse handler too
    // Records stay while another process's records still name them as replaced.
    for (auto& r : m.handlers)
        if (r.used && r.self.slot == slot) {
            bool referenced = false;
            for (auto& o : m.handlers)
                if (o.used && o.self.slot != slot && o.replaced == r.self) referenced = true;
            if (!referenced) r.used = false;
        }
}

// ---- the machine's own handlers --------------------------------------------

void vm::machine_handler(std::uint32_t vec) {
    switch (vec) {
    case 0x08:
        bios_timer();
        break;
    case 0x09:
        keyboard::bios_handler(*this);
        break;
    case 0x1B: { // Ctrl-Break: DOS notes the request
        guard g(state_->lock);
        state_->kbd.break_flag = 1;
        break;
    }
    case 0x23: // Ctrl-C: DOS ends the program
        exit_program(130);
    default:
        break;
    }
}

// The BIOS tick moves at 18.2 Hz whatever the PIT's rate: IRQ 0s add their
// period in PIT counts, and every 65 536 counts make a tick (and an INT 1Ch).
void vm::bios_timer() {
    bool tick;
    {
        guard g(state_->lock);
        state_->bios_counts += pit::irq0_period(state_->pit);
        tick = state_->bios_counts >= 65536;
        if (tick) {
            state_->bios_counts -= 65536;
            state_->bios_tick++;
        }
    }
    if (tick) call_isr(get_vector(0x1C));
    pic::end_of_interrupt(*this);
}

} // namespace pc
