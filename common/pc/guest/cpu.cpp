// The emulated CPU: unicorn set-up, the memory map, the ROM, the hooks and
// the run loop. unicorn 2.0.1 is driven around its defects: a stop is only
// ever asked for at a block start (a stop inside a block runs part of it
// twice), and no code hook is installed (it corrupts IP in 16-bit mode).
#include "pc/guest/cpu.h"

#include <cstring>
#include <stdexcept>
#include <unicorn/unicorn.h>

#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t upper_base = 0xB0000; // B000h-EFFFh: memory nobody answers, kept as RAM
constexpr std::uint32_t upper_size = 0x40000;
constexpr std::uint32_t hma_base = 0x100000; // FFFFh:0010h and up, reached without the A20 wrap
constexpr std::uint32_t hma_size = 0x10000;
constexpr std::uint32_t idle_loop_runs = 64; // a block run this often in a row is looked at as an idle loop

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

void hook_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<cpu*>(self)->on_block(address, size);
}
void hook_intr(uc_engine*, std::uint32_t intno, void* self) {
    static_cast<cpu*>(self)->on_interrupt(intno);
}
std::uint32_t hook_in(uc_engine*, std::uint32_t port, int size, void* self) {
    return static_cast<cpu*>(self)->on_in(port, size);
}
void hook_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* self) {
    static_cast<cpu*>(self)->on_out(port, size, value);
}

} // namespace

void cpu::uc_closer::operator()(uc_struct* uc) const {
    uc_close(uc);
}

cpu::cpu(vm& m, options o)
    : m_(m), opt_(o), ram_(std::make_unique<std::uint8_t[]>(ram_size)),
      rom_(std::make_unique<std::uint8_t[]>(0x10000)),
      upper_(std::make_unique<std::uint8_t[]>(upper_size + hma_size)) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "cannot start the CPU");
    uc_.reset(uc);
    std::memset(upper_.get(), 0xFF, upper_size); // an open bus reads FFh
    map_memory();
    build_rom();
    hook();
    // Every vector starts at its trap site in the ROM.
    for (int n = 0; n < 256; ++n) {
        poke16(std::uint32_t(n * 4), std::uint16_t(n * 8));
        poke16(std::uint32_t(n * 4 + 2), rom_segment);
    }
    x86_regs r{};
    r.flags = 0x7202;
    set_regs(r);
}

cpu::~cpu() {
    restore_vectors();
}

void cpu::map_memory() {
    machine_state& s = m_.st();
    uc_engine* uc = uc_.get();
    check(uc_mem_map_ptr(uc, 0, ram_size, UC_PROT_ALL, ram_.get()), "cannot map RAM");
    check(uc_mem_map_ptr(uc, 0xA0000, vram_size, UC_PROT_ALL, s.video.vram), "cannot map the video window");
    check(uc_mem_map_ptr(uc, upper_base, 0x8000, UC_PROT_ALL, upper_.get()), "cannot map B000h");
    // The text screen and the rest of its page (4 KiB, as unicorn maps whole pages).
    static_assert(sizeof(s.video.text) + sizeof(s.video.text_page_rest) == 4096);
    check(uc_mem_map_ptr(uc, 0xB8000, 4096, UC_PROT_ALL, s.video.text), "cannot map the text screen");
    check(uc_mem_map_ptr(uc, 0xB9000, upper_size - 0x9000, UC_PROT_ALL, upper_.get() + 0x9000),
          "cannot map C000h");
    check(uc_mem_map_ptr(uc, 0xF0000, 0x10000, UC_PROT_READ | UC_PROT_EXEC, rom_.get()),
          "cannot map the ROM");
    check(uc_mem_map_ptr(uc, hma_base, hma_size, UC_PROT_ALL, upper_.get() + upper_size),
          "cannot map the HMA");
}

// The ROM: at F000h:n*8 the default handler of vector n, "int n; iret", a
// trap site the host serves, recognised by its address. Vector 08h's runs
// the machine's timer chain, then INT 1Ch through the program's table.
void cpu::build_rom() {
    std::uint8_t* rom = rom_.get();
    std::memset(rom, 0xF4, 0x10000); // HLT: a jump into the ROM stops there
    for (int n = 0; n < 256; ++n) {
        std::uint8_t* site = rom + n * 8;
        site[0] = 0xCD;
        site[1] = std::uint8_t(n);
        site[2] = 0xCF;
    }
    std::uint8_t timer[] = {0xCD, 0x08, 0xCD, 0x1C, 0xCF};
    std::memcpy(rom + 8 * 8, timer, sizeof timer);
    std::uint8_t ret[] = {0xCD, 0xFE, 0xCF}; // a delivered IRQ's handler returns here
    std::memcpy(rom + irq_return_site, ret, sizeof ret);
    std::uint8_t device_ret[] = {0xCD, 0xFD, 0xCF}; // and a device's call into the program here
    std::memcpy(rom + device_return_site, device_ret, sizeof device_ret);
    // The BIOS date and the model byte (FFFFh:0005h, FFFFh:000Eh).
    std::memcpy(rom + 0xFFF5, "01/01/92", 8);
    rom[0xFFFE] = 0xFC;
}

void cpu::hook() {
    uc_engine* uc = uc_.get();
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN),
          "IN hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT),
          "OUT hook");
}

std::uint8_t* cpu::at(std::uint32_t linear, std::uint32_t len) {
    std::uint64_t end = std::uint64_t(linear) + len;
    machine_state& s = m_.st();
    if (end <= ram_size) return ram_.get() + linear;
    if (linear >= 0xA0000 && end <= 0xB0000) return s.video.vram + (linear - 0xA0000);
    if (linear >= 0xB8000 && end <= 0xB9000)
        return reinterpret_cast<std::uint8_t*>(s.video.text) + (linear - 0xB8000);
    if (linear >= 0xF0000 && end <= 0x100000) return rom_.get() + (linear - 0xF0000);
    return nullptr;
}

std::uint16_t cpu::peek16(std::uint32_t linear) {
    std::uint8_t* p = at(linear, 2);
    return p ? std::uint16_t(p[0] | p[1] << 8) : 0xFFFF;
}

void cpu::poke16(std::uint32_t linear, std::uint16_t v) {
    if (std::uint8_t* p = at(linear, 2)) {
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
    }
}

void cpu::code_written(std::uint32_t linear, std::uint32_t len) {
    if (len) uc_ctl_remove_cache(uc_.get(), linear, std::uint64_t(linear) + len);
}

namespace {
constexpr int reg_ids[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX,   UC_X86_REG_SI,
                           UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_SP, UC_X86_REG_DS,   UC_X86_REG_ES,
                           UC_X86_REG_SS, UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_FLAGS};
constexpr int reg_count = int(std::size(reg_ids));
static_assert(sizeof(x86_regs) == reg_count * sizeof(std::uint16_t));

std::uint16_t* reg_words(x86_regs& r) {
    return reinterpret_cast<std::uint16_t*>(&r);
}
} // namespace

x86_regs cpu::regs() {
    x86_regs r{};
    std::uint16_t* w = reg_words(r);
    void* ptrs[reg_count];
    for (int i = 0; i < reg_count; ++i)
        ptrs[i] = &w[i];
    uc_reg_read_batch(uc_.get(), const_cast<int*>(reg_ids), ptrs, reg_count);
    return r;
}

void cpu::set_regs(const x86_regs& r) {
    x86_regs copy = r;
    std::uint16_t* w = reg_words(copy);
    for (int i = 0; i < reg_count; ++i) {
        std::uint32_t v = w[i];
        uc_reg_write(uc_.get(), reg_ids[i], &v);
    }
}

// Segment writes are dear: only what a service changed goes back. CS is
// written before IP, as the pair is one address.
void cpu::write_changed(const x86_regs& before, const x86_regs& after) {
    x86_regs b = before, a = after;
    std::uint16_t* wb = reg_words(b);
    std::uint16_t* wa = reg_words(a);
    for (int i = 0; i < reg_count; ++i) {
        bool jump = reg_ids[i] == UC_X86_REG_IP && a.cs != b.cs;
        if (wa[i] == wb[i] && !jump) continue;
        std::uint32_t v = wa[i];
        uc_reg_write(uc_.get(), reg_ids[i], &v);
    }
}

void cpu::push16(x86_regs& r, std::uint16_t v) {
    r.sp = std::uint16_t(r.sp - 2);
    poke16(std::uint32_t(r.ss) * 16 + r.sp, v);
}

std::uint16_t cpu::pop16(x86_regs& r) {
    std::uint16_t v = peek16(std::uint32_t(r.ss) * 16 + r.sp);
    r.sp = std::uint16_t(r.sp + 2);
    return v;
}

void cpu::request_stop(stop_reason why) {
    stop_ = why;
    uc_emu_stop(uc_.get());
}

void cpu::on_block(std::uint64_t address, std::uint32_t size) {
    // About three bytes an instruction: the count is kept a block at a time,
    // as a code hook would cost ten times as much (and breaks IP).
    executed_ += size / 3 + 1;
    bool irq = irq_request_.load(std::memory_order_relaxed) != 0;
    if (irq) {
        std::uint32_t flags = 0;
        uc_reg_read(uc_.get(), UC_X86_REG_EFLAGS, &flags);
        irq = flags & flag_if;
    }
    bool idle = false;
    if (address == last_block_) {
        if (++same_block_ == idle_loop_runs) {
            if (idle_checked_ != address) {
                idle_checked_ = address;
                idle_loop_ = read_only_loop(std::uint32_t(address), size);
            }
            idle = idle_loop_;
            same_block_ = 0;
        }
    } else {
        last_block_ = address;
        same_block_ = 0;
    }
    if (!irq && !idle && executed_ < budget_end_) return;
    resume_at_ = address;
    resume_set_ = true;
    request_stop(irq ? stop_reason::irq : idle ? stop_reason::idle : stop_reason::budget);
}

std::uint32_t cpu::on_in(std::uint32_t port, int size) {
    port_map& p = m_.ports();
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v |= std::uint32_t(p.read(std::uint16_t(port + i))) << (8 * i);
    return v;
}

void cpu::on_out(std::uint32_t port, int size, std::uint32_t value) {
    port_map& p = m_.ports();
    for (int i = 0; i < size; ++i)
        p.write(std::uint16_t(port + i), std::uint8_t(value >> (8 * i)));
}

void cpu::set_fault(const std::string& what) {
    x86_regs r = regs();
    char where[32];
    std::snprintf(where, sizeof where, " at %04X:%04X", r.cs, r.ip);
    fault_ = what + where;
}

void cpu::unsupported(int intno, std::uint16_t ax) {
    std::uint32_t key = std::uint32_t(intno & 0xFF) << 8 | high(ax);
    if (reported_[key]) return;
    reported_[key] = true;
    char msg[128];
    std::snprintf(msg, sizeof msg, "pcdos: %s: unsupported service INT %02Xh AH=%02Xh", name_.c_str(),
                  intno & 0xFF, high(ax));
    m_.report(msg);
}

} // namespace pc
