// The DPMI host: its tables, its entry from real mode, the mode switches
// through the ROM's stubs, interrupts and faults of its clients, calls into
// real mode and real-mode callbacks. INT 31h itself is dpmi_services.cpp.
#include "pc/guest/dpmi.h"

#include <cstring>
#include <mutex>
#include <unicorn/unicorn.h>

#include "pc/devices/a20.h"
#include "pc/guest/dpmi_layout.h"
#include "pc/guest/xms.h"
#include "pc/machine/vm.h"

namespace pc {

using namespace dpmi_layout;

namespace {

constexpr std::uint32_t flag_if32 = 0x200, flag_tf32 = 0x100, flag_cf32 = 1;
constexpr std::uint32_t arithmetic_flags = 0x8D5; // CF PF AF ZF SF OF

void encode(std::uint8_t* e, std::uint32_t base, std::uint32_t limit, std::uint8_t access,
            std::uint8_t flags) {
    if (limit > 0xFFFFF) {
        limit >>= 12;
        flags |= 0x8;
    }
    e[0] = std::uint8_t(limit);
    e[1] = std::uint8_t(limit >> 8);
    e[2] = std::uint8_t(base);
    e[3] = std::uint8_t(base >> 8);
    e[4] = std::uint8_t(base >> 16);
    e[5] = access;
    e[6] = std::uint8_t(((limit >> 16) & 0x0F) | (flags & 0x0F) << 4);
    e[7] = std::uint8_t(base >> 24);
}

// Every register written, segments as loads of the CPU's present mode.
void load_all(cpu& c, const x86_regs32& t) {
    x86_regs32 before = t;
    for (std::uint32_t* w = &before.eax; w <= &before.eflags; ++w)
        *w = ~*w;
    for (std::uint16_t* s = &before.cs; s <= &before.ss; ++s)
        *s = std::uint16_t(~*s);
    c.write_changed32(before, t);
}

// A reflected INT's results in the client's registers: the general
// registers and the arithmetic flags as real mode left them.
void results_of_reflection(const x86_regs32& back, x86_regs32& pm) {
    pm.eax = back.eax;
    pm.ebx = back.ebx;
    pm.ecx = back.ecx;
    pm.edx = back.edx;
    pm.esi = back.esi;
    pm.edi = back.edi;
    pm.ebp = back.ebp;
    pm.eflags = (pm.eflags & ~arithmetic_flags) | (back.eflags & arithmetic_flags);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

} // namespace

dpmi_host::dpmi_host(cpu& c, extended_blocks& memory) : c_(c), memory_(memory), area_(area_size) {
    c_.map_region(host_base, area_size, area_.p);
    // The stubs and trap sites in the ROM.
    // clang-format off
    const std::uint8_t to_pm[] = {
        0x0F, 0x20, 0xC0,                                                  // mov eax, cr0
        0x0C, 0x01,                                                        // or al, 1
        0x0F, 0x22, 0xC0,                                                  // mov cr0, eax
        0x66, 0xEA, lo(site_in_pm), hi(site_in_pm), 0, 0, sel_code32, 0,   // jmp dword code32:in_pm
    };
    const std::uint8_t to_rm[] = {
        0xB8, sel_data16, 0x00,                                            // mov ax, data16
        0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8, 0x8E, 0xD0,        // mov ds/es/fs/gs/ss, ax
        0x0F, 0x20, 0xC0,                                                  // mov eax, cr0
        0x24, 0xFE,                                                        // and al, FEh
        0x0F, 0x22, 0xC0,                                                  // mov cr0, eax
        0xEA, lo(site_in_rm), hi(site_in_rm), 0x00, 0xF0,                  // jmp F000h:in_rm
    };
    // clang-format on
    auto rom = [this](std::uint16_t at, const std::uint8_t* bytes, std::size_t n) {
        std::memcpy(c_.at(rom_base + at, std::uint32_t(n)), bytes, n);
    };
    auto trap = [&](std::uint16_t at, std::uint8_t n, std::function<void()> fn) {
        const std::uint8_t code[] = {0xCD, n, 0xCB}; // int n; retf (for the far calls that reach one)
        rom(at, code, sizeof code);
        c_.on_site(at, std::move(fn));
    };
    rom(site_rm_to_pm, to_pm, sizeof to_pm);
    rom(site_pm_to_rm, to_rm, sizeof to_rm);
    trap(site_in_pm, 0xF1, [this] { arrived(); });
    trap(site_in_rm, 0xF2, [this] { arrived(); });
    trap(site_rm_return, 0xF3, [this] { rm_returned(); });
    trap(site_exception_return, 0xF4, [this] { exception_returned(); });
    trap(site_callback_return, 0xF5, [this] { callback_returned(); });
    trap(site_raw_to_pm, 0xF6, [this] {
        // AX DS, CX ES, DX SS, (E)BX (E)SP, SI CS, (E)DI (E)IP
        x86_regs32 r = c_.regs32(), t = r;
        t.ds = std::uint16_t(r.eax);
        t.es = std::uint16_t(r.ecx);
        t.ss = std::uint16_t(r.edx);
        t.esp = off(r.ebx);
        t.cs = std::uint16_t(r.esi);
        t.eip = off(r.edi);
        t.fs = t.gs = 0;
        switch_to(true, t);
    });
    trap(site_raw_to_rm, 0xF6, [this] {
        x86_regs32 r = c_.regs32(), t = r;
        t.ds = std::uint16_t(r.eax);
        t.es = std::uint16_t(r.ecx);
        t.ss = std::uint16_t(r.edx);
        t.esp = r.ebx & 0xFFFF;
        t.cs = std::uint16_t(r.esi);
        t.eip = r.edi & 0xFFFF;
        t.fs = t.gs = 0;
        switch_to(false, t);
    });
    const std::uint8_t retf[] = {0xCB};
    rom(site_state, retf, 1); // 0305h: nothing to save
    for (int i = 0; i < int(callbacks_.size()); ++i)
        trap(std::uint16_t(site_callbacks + 4 * i), 0xF7, [this, i] { callback_entered(i); });
    for (int n = 0; n < 32; ++n)
        trap(std::uint16_t(site_exception_defaults + 4 * n), 0xF8, [this, n] {
            // A client's chain to the default handler: the fault ends the program.
            x86_regs32 r = c_.regs32();
            std::uint32_t unit = r.cs == sel_code32 ? 4 : 2;
            std::uint32_t frame = c_.segment_base(r.ss) + r.esp;
            std::uint32_t eip = 0, cs = 0;
            c_.read_linear(frame + 3 * unit, &eip, unit);
            c_.read_linear(frame + 4 * unit, &cs, 2);
            char where[48];
            std::snprintf(where, sizeof where, " at %04X:%08X (protected mode)", cs & 0xFFFF, eip);
            c_.fault_ = std::string(cpu::exception_text(std::uint32_t(n))) + where;
            c_.request_stop(cpu::stop_reason::fault);
        });
    next2f_ = c_.service(0x2F);
    c_.on_service(0x2F, [this](x86_regs& r) { return int2f(r); });
    entry_ = c_.add_entry([this](x86_regs32& r) { return enter(r); });
    c_.set_pm_host(this);
}

dpmi_host::~dpmi_host() {
    c_.set_pm_host(nullptr);
}

std::uint16_t dpmi_host::code_sel() const {
    return client32_ ? sel_code32 : sel_code16;
}

// ---- finding the host, entering it, leaving it -------------------------------

service_result dpmi_host::int2f(x86_regs& r) {
    switch (r.ax) {
    case 0x1687: // the host: 32-bit clients too, a 486, DPMI 0.90, its data, its entry
        r.ax = 0;
        r.bx = 1;
        set_low(r.cx, 4);
        r.dx = 0x005A;
        r.si = host_paragraphs;
        r.es = rom_segment;
        r.di = entry_;
        return service_result::done;
    case 0x1680: // a program with nothing to do gives its time away
        set_low(r.ax, 0);
        return c_.repeated_poll() ? service_result::idle : service_result::done;
    default:
        return next2f_ ? next2f_(r) : service_result::done;
    }
}

void dpmi_host::reset_tables() {
    std::memset(area_.p, 0, area_size);
    std::uint8_t* gdt = area_.p + gdt_off;
    encode(gdt + sel_code32, rom_base, 0xFFFF, 0x9B, 0x4);
    encode(gdt + sel_code16, rom_base, 0xFFFF, 0x9B, 0x0);
    encode(gdt + sel_data16, 0, 0xFFFF, 0x93, 0x0);
    encode(gdt + sel_ldt, host_base + ldt_off, 0xFFFF, 0x82, 0x0);
    encode(gdt + sel_stack, host_base + stack_off, stack_size - 1, 0x93, 0x4);
    encode(gdt + sel_flat, 0, 0xFFFFFFFF, 0x93, 0x4);
    // The IDT as a client reading it would expect: gates to the ROM's sites
    // (the host takes every interrupt before the IDT would be read).
    for (int n = 0; n < 256; ++n) {
        std::uint8_t* g = area_.p + idt_off + n * 8;
        put16(g, std::uint16_t(n * 8));
        put16(g + 2, code_sel());
        g[5] = client32_ ? 0x8E : 0x86;
    }
    ldt_used_.fill(false);
    segment_selectors_.clear();
    for (int n = 0; n < 256; ++n)
        pm_vectors_[n] = far_ptr{code_sel(), std::uint32_t(n * 8)};
    for (int n = 0; n < 32; ++n)
        exceptions_[n] = far_ptr{code_sel(), std::uint32_t(site_exception_defaults + 4 * n)};
    for (callback& cb : callbacks_)
        cb = callback{};
    returns_.clear();
    callback_calls_.clear();
    blocks_.clear();
    dos_blocks_.clear();
    host_sp_ = stack_size;
    update_hooked();
}

// The mode switch entry, a far call from real mode: AX bit 0 a 32-bit
// client, ES the host's data. The call returns in protected mode with CS,
// DS and SS selectors of the caller's segments, ES the PSP's.
service_result dpmi_host::enter(x86_regs32& call) {
    x86_regs32 r = call;
    x86_regs dos{};
    dos.ax = 0x6200;
    c_.real_service(0x21, dos);
    if (active_) {
        // A program the client started enters as a client of its own (an
        // extender's child under its extender); the same program twice is
        // refused.
        if (dos.bx == psp_) {
            call.eax = (call.eax & 0xFFFF0000u) | 0x8011;
            call.eflags |= flag_cf32;
            return service_result::done;
        }
        save_client();
    }
    client32_ = r.eax & 1;
    host_seg_ = std::uint16_t(r.es);
    host_rm_sp_ = host_paragraphs * 16;
    reset_tables();
    std::uint32_t stack = std::uint32_t(r.ss) * 16;
    std::uint16_t sp = std::uint16_t(r.esp);
    std::uint16_t ret_ip = c_.peek16(stack + sp), ret_cs = c_.peek16(stack + std::uint16_t(sp + 2));
    sp = std::uint16_t(sp + 4);
    psp_ = dos.bx;
    env_seg_ = c_.peek16(std::uint32_t(psp_) * 16 + 0x2C);
    std::uint16_t sels = allocate_selectors(5);
    if (!sels) {
        call.eflags |= flag_cf32;
        return service_result::done;
    }
    std::uint16_t cs = sels, ds = std::uint16_t(sels + 8), ss = std::uint16_t(sels + 16),
                  psp = std::uint16_t(sels + 24), env = std::uint16_t(sels + 32);
    set_descriptor(cs, std::uint32_t(ret_cs) * 16, 0xFFFF, 0x9B, 0);
    set_descriptor(ds, std::uint32_t(r.ds) * 16, 0xFFFF, 0x93, 0);
    set_descriptor(ss, std::uint32_t(r.ss) * 16, 0xFFFF, 0x93, 0);
    set_descriptor(psp, std::uint32_t(psp_) * 16, 0xFF, 0x93, 0);
    std::uint32_t env_size = std::uint32_t(c_.peek16(std::uint32_t(env_seg_ - 1) * 16 + 3)) * 16;
    set_descriptor(env, std::uint32_t(env_seg_) * 16, env_size ? env_size - 1 : 0xFFFF, 0x93, 0);
    c_.poke16(std::uint32_t(psp_) * 16 + 0x2C, env);
    c_.set_a20(true); // the client's memory is above 1 MB
    x86_regs32 t = r;
    t.cs = cs;
    t.eip = ret_ip;
    t.ds = ds;
    t.es = psp;
    t.ss = ss;
    t.esp = sp;
    t.fs = t.gs = 0;
    t.eflags &= ~flag_cf32;
    active_ = true;
    switch_to(true, t);
    return service_result::done;
}

// INT 21h 4Ch in protected mode: what the client holds goes, and DOS ends
// the program from real mode.
void dpmi_host::terminate(x86_regs32& r) {
    for (int id : blocks_)
        memory_.release(id);
    c_.poke16(std::uint32_t(psp_) * 16 + 0x2C, env_seg_);
    active_ = false;
    hooked_lines_ = 0;
    x86_regs32 rm{};
    rm.eax = r.eax & 0xFFFF;
    rm.cs = rom_segment;
    rm.eip = 0x21 * 8; // the ROM's INT 21h site
    rm.ss = host_seg_;
    rm.esp = host_paragraphs * 16 - 16;
    rm.ds = rm.es = psp_;
    rm.eflags = 0x202;
    returns_.clear();
    callback_calls_.clear();
    // A child client: its parent is the client again, waiting in the EXEC
    // that DOS now returns from.
    if (!parents_.empty()) restore_client();
    switch_to(false, rm);
}

void dpmi_host::save_client() {
    client_context k{
        client32_,       host_seg_,   psp_,        env_seg_,
        host_rm_sp_,     host_sp_,    ldt_used_,   segment_selectors_,
        pm_vectors_,     exceptions_, callbacks_,  returns_,
        callback_calls_, blocks_,     dos_blocks_, std::vector<std::uint8_t>(area_.p, area_.p + area_size)};
    parents_.push_back(std::move(k));
}

void dpmi_host::restore_client() {
    client_context& k = parents_.back();
    client32_ = k.client32;
    host_seg_ = k.host_seg;
    psp_ = k.psp;
    env_seg_ = k.env_seg;
    host_rm_sp_ = k.host_rm_sp;
    host_sp_ = k.host_sp;
    ldt_used_ = k.ldt_used;
    segment_selectors_ = std::move(k.segment_selectors);
    pm_vectors_ = k.pm_vectors;
    exceptions_ = k.exceptions;
    callbacks_ = k.callbacks;
    returns_ = std::move(k.returns);
    callback_calls_ = std::move(k.callback_calls);
    blocks_ = std::move(k.blocks);
    dos_blocks_ = std::move(k.dos_blocks);
    std::memcpy(area_.p, k.area.data(), area_size);
    parents_.pop_back();
    active_ = true;
    update_hooked();
}

// ---- mode switches ------------------------------------------------------------

// Into the ROM's stub with interrupts off; its trap loads the registers.
void dpmi_host::switch_to(bool pm, const x86_regs32& target) {
    target_ = target;
    switched_ = true;
    uc_engine* uc = c_.uc_.get();
    x86_regs32 r = c_.regs32(), before = r;
    if (pm) {
        uc_x86_mmr gdtr{0, host_base + gdt_off, gdt_size - 1, 0};
        uc_x86_mmr idtr{0, host_base + idt_off, 256 * 8 - 1, 0};
        uc_x86_mmr ldtr{sel_ldt, host_base + ldt_off, 0xFFFF, 0x8200};
        uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr);
        uc_reg_write(uc, UC_X86_REG_IDTR, &idtr);
        uc_reg_write(uc, UC_X86_REG_LDTR, &ldtr);
        r.cs = rom_segment;
        r.eip = site_rm_to_pm;
    } else {
        r.cs = sel_code16;
        r.eip = site_pm_to_rm;
    }
    r.eflags &= ~flag_if32;
    c_.write_changed32(before, r);
}

// DOS's FLAGS have NT set (7202h): in protected mode that would make the
// client's IRET a task return, so it arrives there with NT clear.
void dpmi_host::arrived() {
    if (!c_.protected_mode()) {
        uc_x86_mmr ivt{0, 0, 0x3FF, 0};
        uc_reg_write(c_.uc_.get(), UC_X86_REG_IDTR, &ivt);
    } else {
        target_.eflags &= ~0x4000u;
    }
    load_all(c_, target_);
}

// ---- interrupts of the client --------------------------------------------------

void dpmi_host::interrupt(std::uint32_t intno, bool soft, std::uint32_t error) {
    x86_regs32 r = c_.regs32(), before = r;
    switched_ = false;
    reloads_.clear();
    if (!soft) {
        exception(intno, error, r);
    } else {
        std::uint32_t site = c_.segment_base(r.cs) + r.eip - 2;
        soft_interrupt(std::uint8_t(intno), r, site == rom_base + intno * 8);
    }
    if (switched_) return;
    c_.write_changed32(before, r);
    // Segment registers holding a descriptor the service changed load it anew.
    for (std::uint16_t sel : reloads_) {
        const int ids[] = {UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS};
        const std::uint16_t held[] = {r.ds, r.es, r.fs, r.gs, r.ss};
        for (int i = 0; i < 5; ++i)
            if ((held[i] & ~3) == (sel & ~3)) {
                std::uint32_t v = held[i];
                uc_reg_write(c_.uc_.get(), ids[i], &v);
            }
    }
}

void dpmi_host::soft_interrupt(std::uint8_t n, x86_regs32& r, bool from_rom) {
    far_ptr h = pm_vectors_[n];
    if (from_rom || h == far_ptr{code_sel(), std::uint32_t(n) * 8}) return default_handler(n, r, from_rom);
    to_client_handler(r, h);
}

// As the CPU takes an interrupt at the same privilege: FLAGS, CS, IP of
// the client's size on its stack, IF and TF cleared.
void dpmi_host::to_client_handler(x86_regs32& r, const far_ptr& h) {
    const std::uint32_t frame[] = {r.eflags, r.cs, r.eip};
    push_frame(r, frame, 3, client32_);
    r.eflags &= ~(flag_if32 | flag_tf32);
    r.cs = h.sel;
    r.eip = h.off;
}

void dpmi_host::push_frame(x86_regs32& r, const std::uint32_t* words, int n, bool wide) {
    descriptor ss;
    bool big = c_.read_descriptor(r.ss, ss) && ss.big();
    const std::uint32_t unit = wide ? 4 : 2, size = unit * std::uint32_t(n);
    std::uint32_t sp = big ? r.esp - size : ((r.esp & 0xFFFF0000u) | ((r.esp - size) & 0xFFFF));
    std::uint8_t bytes[48];
    for (int i = 0; i < n; ++i)
        std::memcpy(bytes + (n - 1 - i) * unit, &words[i], unit);
    c_.write_linear(ss.base + (big ? sp : sp & 0xFFFF), bytes, size);
    r.esp = sp;
}

// What a vector does by default: INT 31h is the host's, INT 21h 4Ch ends
// the client, INT 2Fh 1686h says protected mode, IRQ vectors reach the
// machine's handlers, everything else is reflected to real mode. From the
// ROM's site (a client's chain to the default), the caller's flags are on
// the stack, and the results go there.
void dpmi_host::default_handler(std::uint8_t n, x86_regs32& r, bool from_rom) {
    std::uint32_t live_flags = r.eflags, stacked = 0, unit = r.cs == sel_code32 ? 4 : 2;
    if (from_rom) {
        stacked = c_.segment_base(r.ss) + off(r.esp) + 2 * unit;
        std::uint32_t f = 0;
        c_.read_linear(stacked, &f, unit);
        r.eflags = (live_flags & ~0xFFFFu) | (f & 0xFFFF);
    }
    if (n == 0x31) {
        service(r);
    } else if (n == 0x21 && ((r.eax >> 8) & 0xFF) == 0x4C) {
        return terminate(r);
    } else if (n == 0x2F && std::uint16_t(r.eax) == 0x1686) {
        r.eax &= 0xFFFF0000u; // protected mode
    } else if ((n == 0x08 || n == 0x09) && c_.rm_vector_default(n)) {
        c_.call_machine_isr(n - 8);
        if (c_.pm_in_service_ & (1u << (n - 8))) c_.pm_irq_ended(n - 8);
    } else {
        reflect(n, r);
    }
    if (switched_ || !from_rom) return;
    std::uint32_t f = r.eflags;
    c_.write_linear(stacked, &f, unit);
    r.eflags = live_flags;
}

// INT n to real mode: our services at once where the vector is still the
// ROM's, else the program's real-mode handler, on the host's stack.
// DS and ES go as the segments of their selectors' bases where those are
// segments of the first megabyte; the client's selectors stay as they were.
// Our real-mode service of INT n serves the client at once, but for EXEC
// and the ends of a program: DOS goes on from those in real mode (in the
// child, or in the parent the ending program returns to), so they go
// through a real switch to the ROM's site, and back through the host.
bool dpmi_host::served_at_once(std::uint8_t n, std::uint32_t eax) const {
    if (!c_.rm_vector_default(n) || n == 0x20 || n == 0x27) return false;
    const std::uint8_t ah = std::uint8_t(eax >> 8);
    return !(n == 0x21 && (ah == 0x00 || ah == 0x31 || ah == 0x4B || ah == 0x4C));
}

// A program ended through DOS in real mode while it was the client (its
// end asked through 0300h, or its extender back in real mode first): what
// it held goes, and a parent client is the client again.
void dpmi_host::program_ended(std::uint16_t psp) {
    if (!active_ || psp != psp_) return;
    for (int id : blocks_)
        memory_.release(id);
    blocks_.clear();
    returns_.clear();
    callback_calls_.clear();
    if (!parents_.empty()) return restore_client();
    active_ = false;
    hooked_lines_ = 0;
}

void dpmi_host::reflect(std::uint8_t n, x86_regs32& r) {
    x86_regs32 rm = rm_view(r);
    if (served_at_once(n, r.eax)) {
        service_result res = serve_at_once(n, rm);
        results_of_reflection(rm, r);
        stop_for(res, r);
        return;
    }
    rm.cs = c_.peek16(std::uint32_t(n) * 4 + 2);
    rm.eip = c_.peek16(std::uint32_t(n) * 4);
    rm_call(rm, r, true, true, {}, results_of_reflection);
}

// One of our real-mode services for INT n, at once: with the 16-bit halves
// of rm's registers, its DS, ES and FLAGS, on its stack (the host's when SS
// is 0); what the service leaves goes back into rm, its FLAGS whole.
service_result dpmi_host::serve_at_once(std::uint8_t n, x86_regs32& rm) {
    x86_regs rr{};
    rr.ax = std::uint16_t(rm.eax);
    rr.bx = std::uint16_t(rm.ebx);
    rr.cx = std::uint16_t(rm.ecx);
    rr.dx = std::uint16_t(rm.edx);
    rr.si = std::uint16_t(rm.esi);
    rr.di = std::uint16_t(rm.edi);
    rr.bp = std::uint16_t(rm.ebp);
    rr.ds = rm.ds;
    rr.es = rm.es;
    rr.flags = std::uint16_t(rm.eflags);
    rr.ss = rm.ss ? rm.ss : host_seg_;
    rr.sp = rm.ss ? std::uint16_t(rm.esp) : std::uint16_t(host_rm_sp_);
    rr.cs = rom_segment;
    rr.ip = std::uint16_t(n * 8 + 2);
    service_result res = c_.real_service(n, rr);
    auto merge = [](std::uint32_t& w, std::uint16_t v) { w = (w & 0xFFFF0000u) | v; };
    merge(rm.eax, rr.ax);
    merge(rm.ebx, rr.bx);
    merge(rm.ecx, rr.cx);
    merge(rm.edx, rr.dx);
    merge(rm.esi, rr.si);
    merge(rm.edi, rr.di);
    merge(rm.ebp, rr.bp);
    rm.ds = rr.ds;
    rm.es = rr.es;
    rm.eflags = rr.flags;
    return res;
}

// What a service answered at once asks of the run: a wait for a key makes
// the client's INT at r run again once a key may have come.
void dpmi_host::stop_for(service_result res, x86_regs32& r) {
    switch (res) {
    case service_result::wait_key:
        r.eip -= 2;
        r.eflags |= flag_if32;
        c_.request_stop(cpu::stop_reason::wait_key);
        break;
    case service_result::idle:
        c_.request_stop(cpu::stop_reason::idle);
        break;
    case service_result::exit:
        c_.request_stop(cpu::stop_reason::exit);
        break;
    default:
        break;
    }
}

// A fault: to the client's exception handler, on the host's stack, with
// the DPMI frame (its return into the host, the error code, the faulting
// CS:EIP, EFLAGS, SS:ESP); the handler's RETF comes back to the host.
void dpmi_host::exception(std::uint32_t intno, std::uint32_t error, x86_regs32& r) {
    far_ptr h = intno < exceptions_.size() ? exceptions_[intno] : far_ptr{};
    if (h.sel == 0 || h == far_ptr{code_sel(), std::uint32_t(site_exception_defaults + 4 * intno)}) {
        c_.end_on_fault(cpu::exception_text(intno));
        return;
    }
    std::uint32_t top = r.ss == sel_stack ? r.esp : host_stack_top();
    const std::uint32_t frame[] = {r.ss,  r.esp, r.eflags,   r.cs,
                                   r.eip, error, code_sel(), site_exception_return};
    r.ss = sel_stack;
    r.esp = top;
    push_frame(r, frame, 8, client32_);
    r.eflags &= ~(flag_if32 | flag_tf32);
    r.cs = h.sel;
    r.eip = h.off;
}

void dpmi_host::exception_returned() {
    x86_regs32 r = c_.regs32();
    const std::uint32_t unit = client32_ ? 4 : 2;
    std::uint32_t at = c_.segment_base(r.ss) + r.esp;
    std::uint32_t w[6] = {};
    for (int i = 0; i < 6; ++i)
        c_.read_linear(at + std::uint32_t(i) * unit, &w[i], unit);
    x86_regs32 t = r;
    t.eip = w[1];
    t.cs = std::uint16_t(w[2]);
    t.eflags = client32_ ? w[3] : ((r.eflags & 0xFFFF0000u) | w[3]);
    t.esp = w[4];
    t.ss = std::uint16_t(w[5]);
    load_all(c_, t);
}

std::uint32_t dpmi_host::host_stack_top() const {
    if (!returns_.empty() && returns_.back().pm.ss == sel_stack) return returns_.back().pm.esp;
    return host_sp_;
}

// IRQ 0 and 1 in protected mode: to the client's handler of INT 8 or 9,
// returning through the ROM's hand-back site as in real mode; else to the
// program's real-mode handler, or the machine's.
void dpmi_host::irq(int line, bool waited) {
    x86_regs32 r = c_.regs32(), before = r;
    switched_ = false;
    std::uint8_t vec = std::uint8_t(8 + line);
    far_ptr h = pm_vectors_[vec];
    bool own = !(h == far_ptr{code_sel(), std::uint32_t(vec) * 8});
    c_.begin_irq_frame(line, waited);
    if (own) {
        irq_via_client(h, r);
    } else if (c_.rm_vector_default(vec)) {
        c_.call_machine_isr(line);
        far_ptr tick = pm_vectors_[0x1C];
        if (line == 0 && !(tick == far_ptr{code_sel(), 0x1C * 8}))
            irq_via_client(tick, r); // the BIOS's INT 1Ch, to the client's handler
        else
            c_.irq_returned();
    } else {
        x86_regs32 rm = rm_view(r);
        rm.cs = c_.peek16(std::uint32_t(vec) * 4 + 2);
        rm.eip = c_.peek16(std::uint32_t(vec) * 4);
        rm_call(rm, r, true, true, {}, [this](const x86_regs32&, x86_regs32&) { c_.irq_returned(); });
    }
    if (!switched_) c_.write_changed32(before, r);
}

// A driver's far call to a real-mode routine (a callback of the client's,
// mostly), with interrupts enabled and the call's registers, on the host's
// real-mode stack; the client goes on where it was once it returns.
void dpmi_host::device_call(const guest_call& call) {
    x86_regs32 r = c_.regs32();
    x86_regs32 rm = rm_view(r);
    rm.eax = call.ax;
    rm.ebx = call.bx;
    rm.ecx = call.cx;
    rm.edx = call.dx;
    rm.esi = call.si;
    rm.edi = call.di;
    rm.cs = call.seg;
    rm.eip = call.off;
    rm.eflags = (rm.eflags & ~flag_tf32) | flag_if32;
    rm_call(rm, r, false, false, {}, [this](const x86_regs32&, x86_regs32&) { c_.device_call_done(); });
}

// The interrupted EFLAGS, CS, EIP, then a return into the ROM's hand-back
// site under them, and on to the handler.
void dpmi_host::irq_via_client(const far_ptr& h, x86_regs32& r) {
    std::uint32_t inner_flags = r.eflags & ~(flag_if32 | flag_tf32);
    const std::uint32_t frame[] = {r.eflags, r.cs, r.eip, inner_flags, code_sel(), irq_return_site};
    push_frame(r, frame, 6, client32_);
    r.eflags = inner_flags;
    r.cs = h.sel;
    r.eip = h.off;
}

void dpmi_host::update_hooked() {
    auto own = [this](int n) { return !(pm_vectors_[n] == far_ptr{code_sel(), std::uint32_t(n) * 8}); };
    hooked_lines_ = (own(8) || own(0x1C) ? 1u : 0u) | (own(9) ? 2u : 0u);
}

// ---- calls into real mode ------------------------------------------------------

// The client's registers as real mode gets them on a reflection.
x86_regs32 dpmi_host::rm_view(const x86_regs32& pm) {
    x86_regs32 rm = pm;
    rm.ds = rm_segment_of(pm.ds);
    rm.es = rm_segment_of(pm.es);
    rm.fs = rm.gs = 0;
    rm.ss = 0;
    rm.esp = 0;
    rm.eflags = pm.eflags & 0xFFFF;
    return rm;
}

// Into real mode at rm's CS:IP, on its stack (the host's when SS:SP is
// 0): the words given copied there, then an IRET or RETF frame returning to
// the host's site, which comes back to protected mode with the registers pm
// as done leaves them.
void dpmi_host::rm_call(x86_regs32 rm, const x86_regs32& pm, bool push_flags, bool clear_if,
                        const std::vector<std::uint16_t>& words,
                        std::function<void(const x86_regs32&, x86_regs32&)> done) {
    std::uint32_t saved = host_rm_sp_;
    if (rm.ss == 0 && (rm.esp & 0xFFFF) == 0) {
        rm.ss = host_seg_;
        rm.esp = host_rm_sp_;
        if (host_rm_sp_ > 0x400) host_rm_sp_ -= 0x400; // a call nested in this one starts below
    }
    rm.esp &= 0xFFFF;
    std::uint32_t base = std::uint32_t(rm.ss) * 16;
    auto push = [&](std::uint16_t v) {
        rm.esp = (rm.esp - 2) & 0xFFFF;
        c_.poke16(base + rm.esp, v);
    };
    for (std::size_t i = words.size(); i-- > 0;)
        push(words[i]);
    if (push_flags) push(std::uint16_t(rm.eflags));
    push(rom_segment);
    push(site_rm_return);
    if (clear_if) rm.eflags &= ~(flag_if32 | flag_tf32);
    rm.eip &= 0xFFFF;
    returns_.push_back(rm_return{pm, std::move(done), saved});
    switch_to(false, rm);
}

void dpmi_host::rm_returned() {
    if (returns_.empty()) {
        c_.end_on_fault("a return to protected mode with no call under way");
        return;
    }
    x86_regs32 rm = c_.regs32();
    rm_return ret = std::move(returns_.back());
    returns_.pop_back();
    host_rm_sp_ = ret.host_sp;
    x86_regs32 pm = ret.pm;
    if (ret.done) ret.done(rm, pm);
    switch_to(true, pm);
}

// The real-mode call structure: EDI ESI EBP (reserved) EBX EDX ECX EAX,
// then FLAGS ES DS FS GS IP CS SP SS.
void dpmi_host::read_call_struct(std::uint32_t at, x86_regs32& rm) {
    std::uint8_t s[0x32] = {};
    c_.read_linear(at, s, sizeof s);
    auto d = [&](int o) {
        std::uint32_t v;
        std::memcpy(&v, s + o, 4);
        return v;
    };
    auto w = [&](int o) {
        std::uint16_t v;
        std::memcpy(&v, s + o, 2);
        return v;
    };
    rm.edi = d(0x00);
    rm.esi = d(0x04);
    rm.ebp = d(0x08);
    rm.ebx = d(0x10);
    rm.edx = d(0x14);
    rm.ecx = d(0x18);
    rm.eax = d(0x1C);
    rm.eflags = w(0x20) | 0x2;
    rm.es = w(0x22);
    rm.ds = w(0x24);
    rm.fs = w(0x26);
    rm.gs = w(0x28);
    rm.eip = w(0x2A);
    rm.cs = w(0x2C);
    rm.esp = w(0x2E);
    rm.ss = w(0x30);
}

void dpmi_host::write_call_struct(std::uint32_t at, const x86_regs32& rm) {
    std::uint8_t s[0x32] = {};
    c_.read_linear(at, s, sizeof s);
    put32(s + 0x00, rm.edi);
    put32(s + 0x04, rm.esi);
    put32(s + 0x08, rm.ebp);
    put32(s + 0x10, rm.ebx);
    put32(s + 0x14, rm.edx);
    put32(s + 0x18, rm.ecx);
    put32(s + 0x1C, rm.eax);
    put16(s + 0x20, std::uint16_t(rm.eflags));
    put16(s + 0x22, rm.es);
    put16(s + 0x24, rm.ds);
    put16(s + 0x26, rm.fs);
    put16(s + 0x28, rm.gs);
    put16(s + 0x2A, std::uint16_t(rm.eip));
    put16(s + 0x2C, rm.cs);
    put16(s + 0x2E, std::uint16_t(rm.esp));
    put16(s + 0x30, rm.ss);
    c_.write_linear(at, s, sizeof s);
}

// Real mode called callback i: its registers to the client's structure,
// and its procedure in protected mode with DS:ESI on the real-mode stack,
// ES:EDI the structure, on the host's stack; its IRET comes back here.
void dpmi_host::callback_entered(int index) {
    callback& cb = callbacks_[std::size_t(index)];
    x86_regs32 rm = c_.regs32();
    if (!cb.used || !active_) {
        c_.end_on_fault("a real-mode callback that is not there");
        return;
    }
    rm.cs = rom_segment;
    rm.eip = site_callbacks + 4u * std::uint32_t(index);
    write_call_struct(linear(cb.regs.sel, cb.regs.off), rm);
    set_descriptor(cb.rm_stack, std::uint32_t(rm.ss) * 16, 0xFFFF, 0x93, 0);
    std::uint32_t top = host_stack_top();
    x86_regs32 pm = rm;
    pm.cs = cb.proc.sel;
    pm.eip = cb.proc.off;
    pm.ds = cb.rm_stack;
    pm.esi = rm.esp & 0xFFFF;
    pm.es = cb.regs.sel;
    pm.edi = cb.regs.off;
    pm.fs = pm.gs = 0;
    pm.ss = sel_stack;
    // The IRET frame to the host's return site, written straight into the
    // host's stack (the CPU is still in real mode).
    const std::uint32_t unit = client32_ ? 4 : 2;
    const std::uint32_t frame[] = {site_callback_return, code_sel(), 0x0002};
    pm.esp = top - 3 * unit;
    for (int i = 0; i < 3; ++i)
        std::memcpy(area_.p + stack_off + pm.esp + std::uint32_t(i) * unit, &frame[i], unit);
    pm.eflags = 0x0002; // interrupts off
    callback_calls_.push_back(callback_call{index, host_sp_});
    host_sp_ = pm.esp;
    switch_to(true, pm);
}

void dpmi_host::callback_returned() {
    if (callback_calls_.empty()) {
        c_.end_on_fault("a return from a callback with none under way");
        return;
    }
    callback_call call = callback_calls_.back();
    callback_calls_.pop_back();
    host_sp_ = call.host_sp;
    const callback& cb = callbacks_[std::size_t(call.index)];
    x86_regs32 rm{};
    read_call_struct(linear(cb.regs.sel, cb.regs.off), rm);
    switch_to(false, rm);
}

// ---- the LDT ---------------------------------------------------------------

std::uint8_t* dpmi_host::ldt_entry(std::uint16_t sel) {
    return area_.p + ldt_off + (sel >> 3) * 8;
}

bool dpmi_host::client_selector(std::uint16_t sel) const {
    return (sel & 4) && ldt_used_[sel >> 3];
}

// Contiguous descriptors from index 16 (below: 000Dh's); the first
// selector, or 0.
std::uint16_t dpmi_host::allocate_selectors(int count) {
    if (count <= 0) return 0;
    for (int first = 16; first + count <= int(ldt_used_.size()); ++first) {
        int n = 0;
        while (n < count && !ldt_used_[std::size_t(first + n)])
            ++n;
        if (n == count) {
            for (int i = 0; i < count; ++i) {
                ldt_used_[std::size_t(first + i)] = true;
                set_descriptor(std::uint16_t((first + i) * 8 + 4), 0, 0, 0x93, client32_ ? 0x4 : 0);
            }
            return std::uint16_t(first * 8 + 4);
        }
        first += n;
    }
    return 0;
}

void dpmi_host::set_descriptor(std::uint16_t sel, std::uint32_t base, std::uint32_t limit,
                               std::uint8_t access, std::uint8_t flags) {
    encode(ldt_entry(sel), base, limit, access, flags);
}

std::uint32_t dpmi_host::base_of(std::uint16_t sel) {
    const std::uint8_t* e = (sel & 4) ? ldt_entry(sel) : area_.p + gdt_off + (sel & ~7u);
    if (!(sel & 4) && (sel & ~7u) >= gdt_size) return 0;
    return std::uint32_t(e[2] | e[3] << 8 | e[4] << 16 | std::uint32_t(e[7]) << 24);
}

std::uint32_t dpmi_host::linear(std::uint16_t sel, std::uint32_t offset) {
    return base_of(sel) + offset;
}

// The real-mode segment a selector's base is, for a reflection: 0 where
// the base is no segment of the first megabyte.
std::uint16_t dpmi_host::rm_segment_of(std::uint16_t sel) {
    if ((sel & ~3u) == 0) return 0;
    std::uint32_t base = base_of(sel);
    return base < 0x10FFF0 && !(base & 15) ? std::uint16_t(base >> 4) : 0;
}

void dpmi_host::reload(std::uint16_t sel) {
    reloads_.push_back(sel);
}

} // namespace pc
