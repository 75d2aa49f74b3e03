// IRQ 0 and 1 for the emulated CPU. This process sits on the machine's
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

void timer_irq() {
    if (cpu* c = g_cpu.load()) c->irq_entry(0);
}
void keyboard_irq() {
    if (cpu* c = g_cpu.load()) c->irq_entry(1);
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
        bump(d);
    g_cpu.store(nullptr);
}

bool cpu::guest_hooked(int line) {
    {
        std::lock_guard g(m_.st().lock);
        // A line the program masks is the machine's alone; one it moved to
        // another vector, or any once it has been in protected mode, its own.
        if (pic::masked(m_.st().pic, line)) return false;
        if (pic::vector_base(m_.st().pic, 0) != 0x08) return true;
    }
    if (pm_seen_.load()) return true;
    auto is_default = [this](int n) {
        return peek16(std::uint32_t(n) * 4) == n * 8 && peek16(std::uint32_t(n) * 4 + 2) == rom_segment;
    };
    return line == 0 ? !is_default(0x08) || !is_default(0x1C) : !is_default(0x09);
}

void cpu::irq_entry(int line) {
    if (ended_.load() || !guest_hooked(line)) {
        m_.call_isr(old_vectors_[line]);
        sync_bios_data();
        bump(wake_); // a HLT or a wait for a key looks again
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
    bump(wake_);
    if (on_cpu) return;
    while (irq_done_[line].load() == done && !ended_.load())
        futex_wait(irq_done_[line], done, hand_over_look_ns);
    std::lock_guard g(irq_mu_);
    if (irq_done_[line].load() != done) tl_ctx = request_ctx_[line];
}

void cpu::deliver_pending() {
    if (pm_in_service_) expire_pm_irqs();
    if (!irq_request_.load()) return;
    x86_regs r = regs();
    if (!(r.flags & flag_if)) return;
    bool pm = protected_mode();
    for (int line = 0; line < 2; ++line) {
        if (!(irq_request_.load() & (1u << line) & ~irq_blocked_)) continue;
        irq_request_.fetch_and(~(1u << line));
        bool waited;
        {
            std::lock_guard g(irq_mu_);
            waited = request_waited_[line];
        }
        if (!pm) {
            enter_irq(line, waited);
        } else if (!enter_irq_pm(line, waited)) {
            set_fault("IRQ with no gate in the IDT"); // the run loop ends at once
        }
        return; // IF is clear now: the other line waits for it
    }
}

// The interrupted FLAGS, CS, IP, then a return into the ROM's hand-back site
// under them, and on to the program's vector 08h or 09h.
void cpu::enter_irq(int line, bool waited) {
    x86_regs r = regs();
    x86_regs before = r;
    push16(r, r.flags);
    push16(r, r.cs);
    push16(r, r.ip);
    r.flags &= std::uint16_t(~(flag_if | flag_tf));
    push16(r, r.flags);
    push16(r, rom_segment);
    push16(r, irq_return_site);
    int vec = irq_vector(line);
    r.ip = peek16(std::uint32_t(vec) * 4);
    r.cs = peek16(std::uint32_t(vec) * 4 + 2);
    write_changed(before, r);
    std::lock_guard g(irq_mu_);
    frames_.push_back(irq_frame{line, tl_ctx, waited});
    tl_ctx = request_ctx_[line];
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
    if (f.waited) bump(irq_done_[f.line]);
}

// The BIOS data area follows the machine: tick count, shift flags, the
// video mode, columns and cursor.
void cpu::sync_bios_data() {
    machine_state& s = m_.st();
    std::uint8_t* bda = ram_.get() + 0x400;
    std::uint32_t tick = s.bios_tick;
    std::memcpy(bda + 0x6C, &tick, 4);
    bda[0x17] = s.kbd.flags;
    bda[0x49] = s.video.mode;
    bda[0x4A] = std::uint8_t(video::columns(s.video));
    bda[0x50] = s.video.cursor_x;
    bda[0x51] = s.video.cursor_y;
}

} // namespace pc
