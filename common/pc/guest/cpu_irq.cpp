// IRQ 0 and 1 for the emulated CPU, and the interrupt of a device of this
// process (the mouse driver's) that calls into the program. This process sits on the machine's
// vectors 08h and 09h. While the program's own table still holds the ROM's
// defaults, an interrupt goes straight on to the machine's handler below;
// once the program hooks 08h, 09h or 1Ch, the interrupt is handed to the CPU
// thread, which enters the program's handler when its IF is set. The
// handler returns to a ROM site that hands the interrupt back. A program's
// chain to the vector it found reaches the ROM's trap site, which calls the
// machine's previous handler, in whichever process it lives.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "pc/devices/pic.h"
#include "pc/devices/video.h"
#include "pc/guest/cpu.h"
#include "pc/machine/futex.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
// The CPU of this process: the machine's vectors hold plain functions.
std::atomic<cpu*> g_cpu{nullptr};
constexpr long long hand_over_look_ns = 50000000;

// Threads between reading g_cpu and leaving its irq_entry: the CPU is not
// destroyed under them (the timer thread raises IRQ 0 while a program's end
// takes its CPU down).
std::atomic<int> g_entries{0};
thread_local int tl_entries = 0;

void enter(int line) {
    g_entries.fetch_add(1);
    ++tl_entries;
    struct leave {
        ~leave() {
            --tl_entries;
            g_entries.fetch_sub(1);
        }
    } l;
    if (cpu* c = g_cpu.load()) c->irq_entry(line);
}
void timer_irq() {
    enter(0);
}
void keyboard_irq() {
    enter(1);
}
} // namespace

void cpu::install_vectors() {
    if (g_cpu.load() == this) return;
    g_cpu.store(this);
    old_vectors_[0] = m_.get_vector(8);
    old_vectors_[1] = m_.get_vector(9);
    m_.set_vector(8, isr(timer_irq));
    m_.set_vector(9, isr(keyboard_irq));
}

void cpu::restore_vectors() {
    if (g_cpu.load() != this) return;
    // Put back what this process replaced, unless someone hooked on top since.
    if (m_.get_vector(8) == isr(timer_irq)) m_.set_vector(8, old_vectors_[0]);
    if (m_.get_vector(9) == isr(keyboard_irq)) m_.set_vector(9, old_vectors_[1]);
    ended_.store(true);
    // Handlers still running in the program hand their interrupts back.
    while (!frames_.empty())
        irq_returned();
    for (auto& d : irq_done_)
        d.bump();
    g_cpu.store(nullptr);
    // An entry that read g_cpu before it went is let finish (it sees ended_
    // and calls the machine's handler); this thread's own, if any, is above.
    while (g_entries.load() > tl_entries)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

bool cpu::guest_hooked(int line) {
    {
        std::lock_guard g(m_.st().lock);
        // A line the program masks is the machine's alone; one it moved to
        // another vector, or any once it has been in protected mode, its own.
        if (pic::masked(m_.st().pic, line)) return false;
        if (pic::vector_base(m_.st().pic, 0) != 0x08) return true;
    }
    if (pm_host_ && pm_host_->active() && pm_host_->hooked(line)) return true;
    if (pm_seen_.load() && !(pm_host_ && pm_host_->active())) return true;
    return line == 0 ? !rm_vector_default(0x08) || !rm_vector_default(0x1C) : !rm_vector_default(0x09);
}

void cpu::step_aside() {
    away_.store(true);
    claim_irq0(false); // the timer thread ticks while this thread waits on the host
    std::uint32_t pending = irq_request_.fetch_and(~3u) & 3u;
    for (int line = 0; line < 2; ++line)
        if (pending & (1u << line)) irq_done_[line].bump(); // a waiting thread goes on: dropped
}

// The CPU may sleep to IRQ 0's next deadline and raise it itself while the
// program's own handler takes it, the vector is this process's and no
// handler of the program is running.
bool cpu::irq0_self_timed() {
    if (opt_.virtual_time || ended_.load() || away_.load() || !guest_hooked(0)) return false;
    {
        std::lock_guard g(irq_mu_);
        if (!frames_.empty()) return false;
    }
    return m_.get_vector(8) == isr(timer_irq);
}

void cpu::claim_irq0(bool sleeping) {
    if (irq0_claimed_ == sleeping) return;
    irq0_claimed_ = sleeping;
    m_.claim_irq0(sleeping);
}

void cpu::irq_entry(int line) {
    if (ended_.load() || away_.load() || !guest_hooked(line)) {
        call_machine_isr(line);
        wake_.bump(); // a HLT or a wait for a key looks again
        return;
    }
    bool on_cpu = opt_.virtual_time || std::this_thread::get_id() == cpu_thread_;
    std::uint32_t done = irq_done_[line].load();
    {
        std::lock_guard g(irq_mu_);
        // On the CPU's own thread (the virtual clock) the handler runs at the
        // next block; from another thread, that thread waits for its return
        // and the handler runs in its interrupt context.
        request_ctx_[line] = on_cpu ? irq_context{line, 0, true} : tl_ctx;
        request_waited_[line] = !on_cpu;
    }
    irq_request_.fetch_or(1u << line);
    if (on_cpu) return; // seen at the next block
    wake_.bump();
    while (irq_done_[line].load() == done && !ended_.load())
        irq_done_[line].wait(done, hand_over_look_ns);
    std::lock_guard g(irq_mu_);
    if (irq_done_[line].load() != done) tl_ctx = request_ctx_[line];
}

namespace {
constexpr std::uint32_t device_line = 2; // irq_request_'s bit for the device, after IRQ 0 and 1
} // namespace

void cpu::raise_device_irq() {
    irq_request_.fetch_or(1u << device_line);
    wake_.bump();
}

void cpu::deliver_pending() {
    if (pm_in_service_) expire_pm_irqs();
    // A device's calls are into real-mode code: in protected mode the host
    // makes them in real mode; with no host they wait (the device is asked
    // again once the program is back in real mode).
    const bool pm = protected_mode(), hosted = pm && pm_host_ && pm_host_->active();
    if (pm && !hosted)
        irq_request_.fetch_and(~(1u << device_line));
    else if (device_ && device_->due())
        irq_request_.fetch_or(1u << device_line);
    if (!irq_request_.load()) return;
    x86_regs r = regs();
    if (!(r.flags & flag_if)) return;
    for (int line = 0; line < 2; ++line) {
        if (!(irq_request_.load() & (1u << line) & ~irq_blocked())) continue;
        irq_request_.fetch_and(~(1u << line));
        bool waited;
        {
            std::lock_guard g(irq_mu_);
            waited = request_waited_[line];
        }
        if (!pm) {
            enter_irq(line, waited, r);
        } else if (hosted) {
            pm_host_->irq(line, waited);
        } else if (!enter_irq_pm(line, waited)) {
            set_fault("IRQ with no gate in the IDT"); // the run loop ends at once
        }
        return; // IF is clear now: the other line waits for it
    }
    // The device's last, as IRQ 12 comes after IRQ 0 and 1.
    if ((!pm || hosted) && irq_request_.fetch_and(~(1u << device_line)) & (1u << device_line)) {
        guest_call call;
        if (!device_ || !device_->next(call)) return;
        if (hosted)
            pm_host_->device_call(call);
        else
            enter_device_call(call, r);
    }
}

// The interrupted FLAGS, CS, IP, then a return into the ROM's hand-back site
// under them, and on to the program's vector 08h or 09h. r: the registers
// of the program it interrupts.
void cpu::enter_irq(int line, bool waited, x86_regs r) {
    const x86_regs before = r;
    interrupt_to(r, rom_segment, irq_return_site);
    interrupt_through(r, irq_vector(line));
    write_changed(before, r);
    begin_irq_frame(line, waited);
}

// The IRQ's handler runs in the context of the interrupt it takes over; a
// protected-mode handler's line is in service until it ends.
void cpu::begin_irq_frame(int line, bool waited, bool pm) {
    std::lock_guard g(irq_mu_);
    frames_.push_back(irq_frame{line, tl_ctx, waited, pm, pm ? m_.now_ns() : 0});
    tl_ctx = request_ctx_[line];
    if (pm) pm_in_service_ |= 1u << line;
}

// The machine's handler of the line below the program's, as its chain to
// the ROM's site runs it.
void cpu::call_machine_isr(int line) {
    m_.call_isr(old_vectors_[line]);
    sync_bios_data();
}

// The program's handler returned into the ROM; the IRET after the site
// resumes what the IRQ interrupted.
void cpu::irq_returned() {
    std::lock_guard g(irq_mu_);
    if (frames_.empty()) return;
    irq_frame f = frames_.back();
    frames_.pop_back();
    request_ctx_[f.line] = tl_ctx;
    tl_ctx = f.saved;
    if (f.waited) irq_done_[f.line].bump();
}

// As a driver calls the program from its interrupt handler: the program's
// FLAGS, CS, IP (the IRET back to it), then a far return to the ROM's site
// for devices; the routine runs with interrupts enabled and TF clear, with
// the call's registers. r: the registers of the program it interrupts.
void cpu::enter_device_call(const guest_call& call, x86_regs r) {
    const x86_regs before = r;
    device_frames_.push_back(r);
    interrupt_to(r, rom_segment, device_return_site);
    push16(r, r.cs);
    push16(r, r.ip);
    r.flags |= flag_if;
    r.ax = call.ax;
    r.bx = call.bx;
    r.cx = call.cx;
    r.dx = call.dx;
    r.si = call.si;
    r.di = call.di;
    r.cs = call.seg;
    r.ip = call.off;
    write_changed(before, r);
}

// The routine returned into the ROM: the program's registers as they were
// (the IRET after the site takes back FLAGS, CS and IP).
void cpu::device_call_returned() {
    if (device_frames_.empty()) return;
    const x86_regs saved = device_frames_.back();
    device_frames_.pop_back();
    const x86_regs now = regs();
    x86_regs back = now;
    back.ax = saved.ax;
    back.bx = saved.bx;
    back.cx = saved.cx;
    back.dx = saved.dx;
    back.si = saved.si;
    back.di = saved.di;
    back.bp = saved.bp;
    back.ds = saved.ds;
    back.es = saved.es;
    write_changed(now, back);
    if (device_) device_->returned();
}

// The BIOS data area follows the machine: tick count, shift flags, the
// video mode, columns and cursor.
void cpu::sync_bios_data() {
    machine_state& s = m_.st();
    std::uint8_t* bda = ram_.get() + 0x400;
    std::uint32_t tick = s.bios_tick;
    std::memcpy(bda + 0x6C, &tick, 4);
    bda[0x17] = s.kbd.flags;
    video::bios_data(s.video, bda);
}

} // namespace pc
