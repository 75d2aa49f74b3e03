// Interrupts in protected mode. unicorn never takes one through the guest's
// IDT: every INT n and exception comes to the interrupt hook, and IRQs are
// delivered by the run loop, so the host reads the gate and builds the frame
// as the CPU would: EFLAGS, CS, EIP (and an error code) on the handler's
// stack, IF cleared for an interrupt gate. A gate to a more privileged ring
// takes the stack from the TSS; unicorn lets the host load CS and SS only
// at the current privilege, so the CPL is brought to 0 first by a real-mode
// load of SS while CR0 reads PE clear (the host's write of CR0 changes no
// mode), then SS0 and the handler's CS are loaded as ring 0's.
//
// An IRQ given to a protected-mode handler has no return the host can see
// (the handler's IRET goes straight back), so it ends at what ends it on a
// PC: its EOI to the PIC, or its reflection to the BIOS's handler in the
// ROM. Until then the line is in service and, as the PIC's priorities have
// it, holds itself and the lines below it back.
#include <cstring>
#include <mutex>
#include <unicorn/unicorn.h>

#include "pc/devices/pic.h"
#include "pc/guest/cpu.h"
#include "pc/machine/futex.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t rom_base = std::uint32_t(rom_segment) * 16;
constexpr std::uint64_t pm_irq_limit_ns = 55000000; // an IRQ never ended is taken as over after a tick
constexpr std::uint32_t eflags_clear = 0x100 | 0x4000 | 0x10000 | 0x20000; // TF, NT, RF, VM

bool has_error_code(std::uint32_t intno) {
    return intno == 8 || (intno >= 10 && intno <= 14) || intno == 17;
}

} // namespace

std::uint8_t cpu::irq_vector(int line) {
    std::lock_guard g(m_.st().lock);
    return std::uint8_t(pic::vector_base(m_.st().pic, 0) + line);
}

void cpu::on_interrupt_pm(std::uint32_t intno) {
    pm_seen_.store(true, std::memory_order_relaxed);
    x86_regs32 r = regs32();
    std::uint32_t next = segment_base(r.cs) + r.eip;
    std::uint8_t before[2] = {};
    bool readable = read_linear(next - 2, before, 2);
    bool soft = readable && raised_by_int(before, intno);
    std::uint32_t site = next - 2;
    if (soft && site == rom_base + irq_return_site) return irq_returned();
    if (soft && (enter_rom_entry(site) || host_site(site))) return;
    std::uint32_t code = soft ? 0 : take_fault();
    if (pm_host_ && pm_host_->active()) return pm_host_->interrupt(intno, soft, code);
    if (deliver_gate(int(intno), soft, !soft && has_error_code(intno), code)) return;
    end_on_fault(soft ? "INT with no gate in the IDT" : exception_text(intno));
}

// The gate of vector vec: false when there is none the CPU could take.
bool cpu::deliver_gate(int vec, bool soft, bool has_error, std::uint32_t error) {
    uc_engine* uc = uc_.get();
    uc_x86_mmr idtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    std::uint8_t g[8];
    if (std::uint32_t(vec) * 8 + 7 > idtr.limit || !read_linear(std::uint32_t(idtr.base) + vec * 8, g, 8))
        return false;
    int type = g[5] & 0x1F, dpl = (g[5] >> 5) & 3;
    bool wide = type == 0x0E || type == 0x0F;
    if (!(g[5] & 0x80) || !(wide || type == 0x06 || type == 0x07)) return false;
    x86_regs32 r = regs32();
    x86_regs32 before = r;
    int cpl = r.cs & 3;
    if (soft && dpl < cpl) // an INT the program may not make: #GP with the gate's number
        return deliver_gate(13, false, true, std::uint32_t(vec) * 8 + 2);
    std::uint16_t sel = std::uint16_t(g[2] | g[3] << 8);
    std::uint32_t off = std::uint32_t(g[0] | g[1] << 8);
    if (wide) off |= std::uint32_t(g[6]) << 16 | std::uint32_t(g[7]) << 24;
    descriptor target, stack;
    if (!read_descriptor(sel, target) || !target.present() || !target.code()) return false;
    bool conforming = target.access & 0x04;
    bool inner = !conforming && target.dpl() < cpl;

    std::uint32_t frame[6];
    int n = 0;
    if (inner) {
        // The ring-0 stack of the TSS (only ring 0 can be reached from here).
        if (target.dpl() != 0) return false;
        uc_x86_mmr tr{};
        uc_reg_read(uc, UC_X86_REG_TR, &tr);
        bool tss32 = (tr.flags >> 8) & 0x8; // type 9 or 11: a 386 TSS
        std::uint8_t t[8] = {};
        if (!read_linear(std::uint32_t(tr.base) + (tss32 ? 4 : 2), t, tss32 ? 8 : 4)) return false;
        std::uint32_t esp0 =
            tss32 ? std::uint32_t(t[0] | t[1] << 8 | t[2] << 16 | t[3] << 24) : (t[0] | t[1] << 8);
        std::uint16_t ss0 = tss32 ? std::uint16_t(t[4] | t[5] << 8) : std::uint16_t(t[2] | t[3] << 8);
        frame[n++] = r.ss;
        frame[n++] = r.esp;
        r.ss = ss0;
        r.esp = esp0;
    }
    frame[n++] = r.eflags;
    frame[n++] = r.cs;
    frame[n++] = r.eip;
    if (has_error) frame[n++] = error;
    if (!read_descriptor(r.ss, stack)) return false;
    const std::uint32_t unit = wide ? 4 : 2, size = unit * std::uint32_t(n);
    std::uint32_t sp = stack.big() ? r.esp - size : ((r.esp & 0xFFFF0000u) | ((r.esp - size) & 0xFFFF));
    std::uint8_t bytes[24];
    for (int i = 0; i < n; ++i) { // the first pushed is the highest on the stack
        std::uint32_t v = frame[i];
        std::memcpy(bytes + (n - 1 - i) * unit, &v, unit);
    }
    if (!write_linear(stack.base + (stack.big() ? sp : sp & 0xFFFF), bytes, size)) return false;
    r.esp = sp;
    r.eflags &= ~eflags_clear;
    if (!(type & 1)) r.eflags &= ~std::uint32_t(flag_if); // an interrupt gate; a trap gate keeps IF
    r.cs = sel;
    r.eip = off;
    if (inner) {
        std::uint32_t cr0 = 0, real = 0, zero = 0;
        uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
        real = cr0 & ~1u;
        uc_reg_write(uc, UC_X86_REG_CR0, &real);
        uc_reg_write(uc, UC_X86_REG_SS, &zero); // a real-mode load: CPL 0
        uc_reg_write(uc, UC_X86_REG_CR0, &cr0);
        before.ss = 0;
        std::uint32_t ss = r.ss;
        if (uc_reg_write(uc, UC_X86_REG_SS, &ss) != UC_ERR_OK) return false;
        before.ss = r.ss;
    }
    write_changed32(before, r);
    return true;
}

// An IRQ through the IDT, at the PIC's vector for the line.
bool cpu::enter_irq_pm(int line, bool waited) {
    if (!deliver_gate(irq_vector(line), false, false, 0)) return false;
    begin_irq_frame(line, waited, true);
    return true;
}

// The line's interrupt is over: its context goes back to the thread that
// gave it, as irq_returned does for the frame on top.
void cpu::pm_irq_ended(int line) {
    std::lock_guard g(irq_mu_);
    for (std::size_t i = frames_.size(); i-- > 0;) {
        irq_frame f = frames_[i];
        if (!f.pm || f.line != line) continue;
        if (i + 1 == frames_.size()) {
            request_ctx_[line] = tl_ctx;
            tl_ctx = f.saved;
        } else {
            request_ctx_[line] = frames_[i + 1].saved;
            frames_[i + 1].saved = f.saved;
        }
        frames_.erase(frames_.begin() + std::ptrdiff_t(i));
        if (f.waited) irq_done_[line].bump();
        break;
    }
    pm_in_service_ &= ~(1u << line);
    for (const irq_frame& f : frames_)
        if (f.pm) pm_in_service_ |= 1u << f.line;
}

// A handler that never ends its interrupt does not hold the line for ever.
void cpu::expire_pm_irqs() {
    std::uint64_t now = m_.now_ns();
    for (int line = 0; line < 2; ++line) {
        if (!(pm_in_service_ & (1u << line))) continue;
        bool old = false;
        {
            std::lock_guard g(irq_mu_);
            for (const irq_frame& f : frames_)
                if (f.pm && f.line == line && now - f.at > pm_irq_limit_ns) old = true;
        }
        if (old) pm_irq_ended(line);
    }
}

} // namespace pc
