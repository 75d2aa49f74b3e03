// The CPU as a protected-mode program has it: its 32-bit registers, the
// descriptors of its GDT and LDT, segment bases, and guest memory by linear
// address through its page tables where it has paging on.
#include <algorithm>
#include <cstring>
#include <unicorn/unicorn.h>

#include "pc/guest/cpu.h"

namespace pc {

namespace {
constexpr int reg32_ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX,   UC_X86_REG_ECX, UC_X86_REG_EDX,
                             UC_X86_REG_ESI, UC_X86_REG_EDI,   UC_X86_REG_EBP, UC_X86_REG_ESP,
                             UC_X86_REG_EIP, UC_X86_REG_EFLAGS};
constexpr int seg_ids[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                           UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS};
constexpr std::uint32_t page = 4096;
} // namespace

// unicorn 2.0.1 raises a fault as the CPU does and remembers it as the one
// in flight (QEMU's old_exception) until its own interrupt delivery clears
// it, which never runs under unicorn: a second fault would be taken as a
// double fault, a third resets the CPU. Its CPU state as uc_context_save
// copies it ends at retaddr, behind the fault's error code, whether it was
// an INT, the fault in flight and a few fields of fixed size; the distances
// from that end (an x86-64 host) are checked once here, on a divide error
// and an INT in the ROM, before the host relies on them.
namespace {
constexpr std::size_t fault_in_flight_back = 64, is_int_back = 172, next_eip_back = 168,
                      error_code_back = 176;
} // namespace

void cpu::find_fault_state() {
    uc_engine* uc = uc_.get();
    uc_context* c = nullptr;
    if (uc_context_alloc(uc, &c) != UC_ERR_OK) return;
    fault_ctx_.reset(c);
    std::size_t data_size = 0;
    std::memcpy(&data_size, c, sizeof data_size); // a context starts with the size of its data
    std::size_t total = uc_context_size(uc);
    if (data_size < error_code_back || data_size >= total) return;
    fault_end_ = total;
    auto field = [c](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, reinterpret_cast<std::uint8_t*>(c) + at, 4);
        return v;
    };
    auto run_at = [&](std::uint32_t ip) {
        uc_reg_write(uc, UC_X86_REG_EIP, &ip);
        uc_emu_start(uc, ip, UINT64_MAX, 0, 0); // stops at the fault: no hook takes it
        uc_context_save(uc, c);
    };
    uc_context_save(uc, c);
    bool fresh = field(total - fault_in_flight_back) == -1;
    run_at(rom_fault_check);
    bool divide = field(total - fault_in_flight_back) == 0 && field(total - is_int_back) == 0 &&
                  field(total - error_code_back) == 0;
    std::int32_t none = -1;
    std::memcpy(reinterpret_cast<std::uint8_t*>(c) + total - fault_in_flight_back, &none, 4);
    uc_context_restore(uc, c);
    run_at(rom_fault_check + 4);
    bool soft = field(total - is_int_back) == 1 && field(total - next_eip_back) == rom_fault_check + 6 &&
                field(total - fault_in_flight_back) == -1;
    fault_known_ = fresh && divide && soft;
}

// The error code of the fault being taken, and no fault in flight after it.
std::uint32_t cpu::take_fault() {
    if (!fault_known_) return 0;
    uc_context* c = fault_ctx_.get();
    uc_context_save(uc_.get(), c);
    std::uint8_t* d = reinterpret_cast<std::uint8_t*>(c);
    std::uint32_t error = 0;
    std::memcpy(&error, d + fault_end_ - error_code_back, 4);
    std::int32_t none = -1;
    std::memcpy(d + fault_end_ - fault_in_flight_back, &none, 4);
    uc_context_restore(uc_.get(), c);
    return error;
}

bool cpu::protected_mode() {
    std::uint32_t cr0 = 0;
    uc_reg_read(uc_.get(), UC_X86_REG_CR0, &cr0);
    return cr0 & 1;
}

x86_regs32 cpu::regs32() {
    x86_regs32 r{};
    std::uint32_t* w = &r.eax;
    std::uint16_t* s = &r.cs;
    void* ptrs[std::size(reg32_ids) + std::size(seg_ids)];
    int ids[std::size(reg32_ids) + std::size(seg_ids)];
    int n = 0;
    for (std::size_t i = 0; i < std::size(reg32_ids); ++i, ++n) {
        ids[n] = reg32_ids[i];
        ptrs[n] = &w[i];
    }
    for (std::size_t i = 0; i < std::size(seg_ids); ++i, ++n) {
        ids[n] = seg_ids[i];
        ptrs[n] = &s[i];
    }
    uc_reg_read_batch(uc_.get(), ids, ptrs, n);
    return r;
}

// Only what changed goes back; segments before EIP, CS last of them, and
// EIP again whenever CS changed, as the pair is one address.
void cpu::write_changed32(const x86_regs32& before, const x86_regs32& after) {
    uc_engine* uc = uc_.get();
    const std::uint32_t* wb = &before.eax;
    const std::uint32_t* wa = &after.eax;
    for (std::size_t i = 0; i < std::size(reg32_ids); ++i) {
        if (reg32_ids[i] == UC_X86_REG_EIP) continue;
        if (wa[i] != wb[i]) uc_reg_write(uc, reg32_ids[i], &wa[i]);
    }
    const std::uint16_t* sb = &before.cs;
    const std::uint16_t* sa = &after.cs;
    for (std::size_t i = std::size(seg_ids); i-- > 0;) { // SS first, CS last
        if (sa[i] == sb[i]) continue;
        std::uint32_t v = sa[i];
        uc_reg_write(uc, seg_ids[i], &v);
    }
    if (after.eip != before.eip || after.cs != before.cs) uc_reg_write(uc, UC_X86_REG_EIP, &after.eip);
}

// A linear address to a physical one through the page directory and tables
// (4 KiB pages, and 4 MiB ones where CR4 allows them).
bool cpu::physical(std::uint32_t linear, std::uint32_t& phys) {
    std::uint32_t cr0 = 0;
    uc_reg_read(uc_.get(), UC_X86_REG_CR0, &cr0);
    if (!(cr0 & 0x80000000u)) {
        phys = linear;
        return true;
    }
    std::uint32_t cr3 = 0, cr4 = 0;
    uc_reg_read(uc_.get(), UC_X86_REG_CR3, &cr3);
    uc_reg_read(uc_.get(), UC_X86_REG_CR4, &cr4);
    auto entry = [this](std::uint32_t at, std::uint32_t& v) {
        std::uint8_t* p = this->at(at, 4);
        if (!p) return false;
        std::memcpy(&v, p, 4);
        return (v & 1) != 0;
    };
    std::uint32_t pde = 0, pte = 0;
    if (!entry((cr3 & ~0xFFFu) + (linear >> 22) * 4, pde)) return false;
    if ((pde & 0x80) && (cr4 & 0x10)) {
        phys = (pde & 0xFFC00000u) | (linear & 0x3FFFFF);
        return true;
    }
    if (!entry((pde & ~0xFFFu) + ((linear >> 12) & 0x3FF) * 4, pte)) return false;
    phys = (pte & ~0xFFFu) | (linear & 0xFFF);
    return true;
}

bool cpu::read_linear(std::uint32_t linear, void* out, std::uint32_t len) {
    auto* o = static_cast<std::uint8_t*>(out);
    while (len) {
        std::uint32_t chunk = std::min(len, page - (linear & (page - 1)));
        std::uint32_t phys;
        std::uint8_t* p = physical(linear, phys) ? at(phys, chunk) : nullptr;
        if (!p) return false;
        std::memcpy(o, p, chunk);
        o += chunk;
        linear += chunk;
        len -= chunk;
    }
    return true;
}

bool cpu::write_linear(std::uint32_t linear, const void* in, std::uint32_t len) {
    auto* i = static_cast<const std::uint8_t*>(in);
    while (len) {
        std::uint32_t chunk = std::min(len, page - (linear & (page - 1)));
        std::uint32_t phys;
        std::uint8_t* p = physical(linear, phys) ? at(phys, chunk) : nullptr;
        if (!p) return false;
        std::memcpy(p, i, chunk);
        i += chunk;
        linear += chunk;
        len -= chunk;
    }
    return true;
}

bool cpu::read_descriptor(std::uint16_t selector, descriptor& d) {
    uc_x86_mmr table{};
    uc_reg_read(uc_.get(), (selector & 4) ? UC_X86_REG_LDTR : UC_X86_REG_GDTR, &table);
    std::uint32_t index = selector & ~7u;
    if ((selector & ~3u) == 0 || index + 7 > table.limit) return false;
    std::uint8_t e[8];
    if (!read_linear(std::uint32_t(table.base) + index, e, 8)) return false;
    d.base = std::uint32_t(e[2] | e[3] << 8 | e[4] << 16 | e[7] << 24);
    d.limit = std::uint32_t(e[0] | e[1] << 8 | (e[6] & 0x0F) << 16);
    d.access = e[5];
    d.flags = std::uint8_t(e[6] >> 4);
    if (d.flags & 0x8) d.limit = d.limit << 12 | 0xFFF;
    return true;
}

std::uint32_t cpu::segment_base(std::uint16_t selector) {
    if (!protected_mode()) return std::uint32_t(selector) * 16;
    descriptor d;
    return read_descriptor(selector, d) ? d.base : 0;
}

} // namespace pc
