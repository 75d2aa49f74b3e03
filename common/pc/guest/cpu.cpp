// The emulated CPU: unicorn set-up, the memory map, the ROM, the hooks and
// the run loop. unicorn 2.0.1 is driven around its defects: a stop is only
// ever asked for at a block start (a stop inside a block runs part of it
// twice), and no code hook is installed (it corrupts IP in 16-bit mode).
//
// Every store to RAM takes 2.0.1's slow path: it has no dirty tracking, so
// each store locks a "page collection" (allocating and freeing a tree) and
// looks for translated code to drop. That costs about 77 ns a store where
// the page's 4 MiB stretch of unicorn's RAM address space holds a page code
// was ever translated from (a page descriptor exists), 48 ns where it holds
// none; a load costs about 2 ns. An access through uc_mmio_map callbacks
// costs about 36 ns, load or store. So RAM is mapped in pieces, each in a
// stretch of its own (the rest of the stretch held by a filler block that
// is never used), so that stores to pieces without code take the cheaper
// path; and the video window, in a stretch of its own too, goes through
// callbacks while the program mostly stores there (an intro drawing its
// frames) and is plain RAM while it also loads (an effect that reads the
// screen back), looked at again every few seconds.
//
// The engine is a 32-bit one (a 16-bit engine keeps only 16 bits of EIP and
// makes every host segment write a real-mode load), booted into real mode
// by a stub in the ROM; see README.md beside this file.
#include "pc/guest/cpu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include "pc/devices/a20.h"
#include "pc/devices/video.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t upper_base = 0xA0000; // A000h-EFFFh: memory nobody answers, kept as RAM
constexpr std::uint32_t upper_size = 0x50000; // (the video window's pieces are the VGA's where it maps them)
constexpr std::uint32_t rom_base = std::uint32_t(rom_segment) * 16;
constexpr std::uint32_t idle_loop_runs = 64; // a block run this often in a row is looked at as an idle loop

// unicorn keeps a page descriptor for every page of a 4 MiB stretch of its
// RAM address space (1024 pages) once code was translated from one of them.
constexpr std::uint64_t stretch = 4u << 20;
constexpr std::uint64_t stretch_align = 256u << 10; // where unicorn starts the block after one
constexpr std::uint64_t filler_base = 0x40000000; // guest addresses of the fillers, out of real mode's reach
constexpr std::uint32_t ram_piece = 0x4000;       // 16 KiB: fewer pieces cost on every lookup of a region

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

void hook_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<cpu*>(self)->on_block(address, size);
}
// A block just translated (every one but the very first the engine makes).
void hook_block_made(uc_engine*, uc_tb* made, uc_tb*, void* self) {
    static_cast<cpu*>(self)->on_block_made(made->pc, made->size, made->icount);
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
// CPUID as a Pentium of the DOS era answers it: GenuineIntel, family 5, an
// FPU, TSC and CMPXCHG8B, nothing in ECX, no further leaves. The library's
// own model fills ECX with later features, and a program that keeps ECX's
// upper half from CPUID in a 32-bit loop count (DOS/32A's start does) counts
// tens of millions of times.
int hook_cpuid(uc_engine* uc, void*) {
    std::uint32_t leaf = 0, a = 0, b = 0, c = 0, d = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &leaf);
    if (leaf == 0) {
        a = 1;
        b = 0x756E6547; // "Genu"
        d = 0x49656E69; // "ineI"
        c = 0x6C65746E; // "ntel"
    } else if (leaf == 1) {
        a = 0x052C;                 // family 5, model 2, stepping C
        d = 1u | 1u << 4 | 1u << 8; // FPU, TSC, CX8
    }
    uc_reg_write(uc, UC_X86_REG_EAX, &a);
    uc_reg_write(uc, UC_X86_REG_EBX, &b);
    uc_reg_write(uc, UC_X86_REG_ECX, &c);
    uc_reg_write(uc, UC_X86_REG_EDX, &d);
    return 1;
}
} // namespace

void cpu::uc_closer::operator()(uc_struct* uc) const {
    uc_close(uc);
}

void cpu::context_closer::operator()(uc_context* c) const {
    uc_context_free(c);
}

cpu::cpu(vm& m, options o)
    : m_(m), opt_(o), ram_(std::make_unique<std::uint8_t[]>(ram_size)),
      rom_(std::make_unique<std::uint8_t[]>(0x10000)), upper_(std::make_unique<std::uint8_t[]>(upper_size)),
      ext_size_(std::uint32_t(std::clamp(o.memory_mb, 1, max_memory_mb) - 1) << 20), ext_(ext_size_),
      block_front_(std::make_unique<block_info[]>(block_slots)) {
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), "cannot start the CPU");
    uc_.reset(uc);
    std::memset(upper_.get(), 0xFF, upper_size); // an open bus reads FFh
    map_memory();
    build_rom();
    boot();
    find_fault_state();
    hook();
    // Every vector starts at its trap site in the ROM.
    for (int n = 0; n < 256; ++n) {
        poke16(std::uint32_t(n * 4), std::uint16_t(n * 8));
        poke16(std::uint32_t(n * 4 + 2), rom_segment);
    }
    // Vectors 1Fh and 43h are the graphics characters' fonts: the upper
    // half of the 8x8 one, and the whole of it.
    poke16(0x1F * 4, std::uint16_t(video::rom_font_8 + 128 * 8));
    poke16(0x43 * 4, video::rom_font_8);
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
    // unicorn places each block after the last one; a filler then takes the
    // rest of the stretch, so the next block starts a stretch of its own.
    filler_ = std::make_unique_for_overwrite<std::uint8_t[]>(stretch - stretch_align); // never touched
    std::uint64_t filler_at = filler_base;
    auto own_stretch = [&] {
        check(uc_mem_map_ptr(uc, filler_at, stretch - stretch_align, UC_PROT_READ, filler_.get()),
              "cannot map a filler");
        filler_at += stretch;
    };
    for (std::uint32_t a = 0; a < ram_size; a += ram_piece) {
        check(uc_mem_map_ptr(uc, a, ram_piece, UC_PROT_ALL, ram_.get() + a), "cannot map RAM");
        own_stretch();
    }
    // The video window's pieces, each in a stretch of its own, mapped as the
    // machine's VGA is now; the fillers on both sides of them stay, so the
    // gap a piece leaves when it is mapped anew is the smallest one there is
    // for it, where unicorn puts its next RAM block back.
    const std::uint64_t kept = filler_at;
    own_stretch();
    map_video([&] { own_stretch(); });
    const std::uint64_t kept_end = filler_at;
    check(uc_mem_map_ptr(uc, 0xC0000, upper_size - 0x20000, UC_PROT_ALL, upper_.get() + 0x20000),
          "cannot map C000h");
    check(uc_mem_map_ptr(uc, 0xF0000, 0x10000, UC_PROT_READ | UC_PROT_EXEC, rom_.get()),
          "cannot map the ROM");
    // Extended memory beyond the HMA, and the HMA's window as A20 has it.
    if (ext_size_ > hma_size)
        check(uc_mem_map_ptr(uc, hma_base + hma_size, ext_size_ - hma_size, UC_PROT_ALL, ext_.p + hma_size),
              "cannot map extended memory");
    bool open;
    {
        std::lock_guard g(s.lock);
        open = a20::enabled(s); // the gate as the machine's last program left it
    }
    map_hma(open);
    // The other fillers go: every region more costs on each store's lookup.
    for (std::uint64_t a = filler_base; a < filler_at; a += stretch)
        if (a < kept || a >= kept_end)
            check(uc_mem_unmap(uc, a, stretch - stretch_align), "cannot unmap a filler");
}

// FFFFh:0010h-FFFFh:FFFFh: the first 64 KB of extended memory with A20 on,
// the first 64 KB of RAM again while addresses wrap at 1 MB.
void cpu::map_hma(bool open) {
    uc_engine* uc = uc_.get();
    if (hma_mapped_) check(uc_mem_unmap(uc, hma_base, hma_size), "cannot unmap the HMA");
    hma_mapped_ = false;
    // A PC without extended memory has an open bus there.
    if (open && ext_size_ < hma_size && !no_hma_) {
        no_hma_ = std::make_unique<std::uint8_t[]>(hma_size);
        std::memset(no_hma_.get(), 0xFF, hma_size);
    }
    std::uint8_t* at = open ? (ext_size_ >= hma_size ? ext_.p : no_hma_.get()) : ram_.get();
    check(uc_mem_map_ptr(uc, hma_base, hma_size, UC_PROT_ALL, at), "cannot map the HMA");
    hma_mapped_ = true;
    a20_mapped_ = open;
}

void cpu::set_a20(bool open) {
    a20::set(m_, open);
    a20_moved();
}

void cpu::a20_moved() {
    bool open;
    {
        std::lock_guard g(m_.st().lock);
        open = a20::enabled(m_.st());
    }
    if (open == a20_mapped_) return;
    // Memory is mapped anew between runs: the next block start stops.
    a20_pending_ = true;
    if (stop_ == stop_reason::none) stop_ = stop_reason::remap;
}

void cpu::follow_a20() {
    a20_pending_ = false;
    bool open;
    {
        std::lock_guard g(m_.st().lock);
        open = a20::enabled(m_.st());
    }
    if (open == a20_mapped_) return;
    map_hma(open);
    code_written(hma_base, hma_size);
}

cpu::zeroed::zeroed(std::size_t n) : size(n) {
    if (!n) return;
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("cannot have the PC's extended memory");
    p = static_cast<std::uint8_t*>(m);
}

cpu::zeroed::~zeroed() {
    if (p) ::munmap(p, size);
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
    video::fill_rom(rom); // the fonts and the video BIOS's table
    std::uint8_t timer[] = {0xCD, 0x08, 0xCD, 0x1C, 0xCF};
    std::memcpy(rom + 8 * 8, timer, sizeof timer);
    std::uint8_t ret[] = {0xCD, 0xFE, 0xCF}; // a delivered IRQ's handler returns here
    std::memcpy(rom + irq_return_site, ret, sizeof ret);
    // The boot stub: the engine starts in 32-bit protected mode with flat
    // segments; through a 16-bit code segment (as on a 386) it loads 64 KB
    // data segments and clears PE, then halts in real mode at F000h.
    const std::uint32_t gdtr = rom_base + rom_boot + 0x40, gdt = gdtr + 8;
    constexpr std::uint16_t stub16_at = rom_boot + 0x10, halt_at = rom_boot + 0x2A;
    constexpr auto lo = [](std::uint32_t v) { return std::uint8_t(v); };
    constexpr auto hi = [](std::uint32_t v) { return std::uint8_t(v >> 8); };
    // clang-format off
    const std::uint8_t stub32[] = {
        0x0F, 0x01, 0x15, lo(gdtr), hi(gdtr), std::uint8_t(gdtr >> 16), 0x00, // lgdt [gdtr]
        0xEA, lo(stub16_at), hi(stub16_at), 0x00, 0x00, 0x08, 0x00,          // jmp 08h:stub16
    };
    const std::uint8_t stub16[] = {
        0xB8, 0x10, 0x00,                                     // mov ax, 10h
        0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xD0, 0x8E, 0xE0, 0x8E, 0xE8, // mov ds/es/ss/fs/gs, ax
        0x0F, 0x20, 0xC0,                                     // mov eax, cr0
        0x24, 0xFE,                                           // and al, FEh
        0x0F, 0x22, 0xC0,                                     // mov cr0, eax
        0xEA, lo(halt_at), hi(halt_at), 0x00, 0xF0,           // jmp F000h:halt
        0xF4,                                                 // halt: hlt
    };
    // Its GDT, with the accessed bits set (the ROM is not written): a 16-bit
    // code segment at F0000h and a 64 KB data segment at 0.
    const std::uint8_t table[] = {
        0x17, 0x00, lo(gdt), hi(gdt), std::uint8_t(gdt >> 16), 0x00, 0, 0, // GDTR
        0, 0, 0, 0, 0, 0, 0, 0,                         // null
        0xFF, 0xFF, 0x00, 0x00, 0x0F, 0x9B, 0x00, 0x00, // 08h code16
        0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0x00, 0x00, // 10h data16
    };
    // clang-format on
    static_assert(sizeof stub32 <= 0x10 && sizeof stub16 == 0x1B);
    std::memcpy(rom + rom_boot, stub32, sizeof stub32);
    std::memcpy(rom + rom_boot + 0x10, stub16, sizeof stub16);
    std::memcpy(rom + rom_boot + 0x40, table, sizeof table);
    // A divide error, then an INT: what the start-up check of the fault
    // state runs (cpu_pm.cpp).
    const std::uint8_t faults[] = {0x31, 0xC0, 0xF6, 0xF0, 0xCD, 0x77}; // xor ax, ax; div al; int 77h
    std::memcpy(rom + rom_fault_check, faults, sizeof faults);
    for (int i = 0; i < max_rom_entries; ++i) {
        const std::uint8_t entry[] = {0xCD, 0xF0, 0xCB, 0x90}; // int F0h; retf
        std::memcpy(rom + rom_entries + i * 4, entry, sizeof entry);
    }
    std::uint8_t device_ret[] = {0xCD, 0xFD, 0xCF}; // and a device's call into the program here
    std::memcpy(rom + device_return_site, device_ret, sizeof device_ret);
    // The BIOS date and the model byte (FFFFh:0005h, FFFFh:000Eh).
    std::memcpy(rom + 0xFFF5, "01/01/92", 8);
    rom[0xFFFE] = 0xFC;
}

// Runs the ROM's boot stub to real mode, before any hook is there; the
// vector table is then where real mode has it.
void cpu::boot() {
    uc_engine* uc = uc_.get();
    check(uc_emu_start(uc, rom_base + rom_boot, UINT64_MAX, 0, 0), "cannot boot the CPU");
    std::uint32_t cr0 = 0, cs = 0;
    uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
    uc_reg_read(uc, UC_X86_REG_CS, &cs);
    if ((cr0 & 1) || cs != rom_segment) throw std::runtime_error("cannot boot the CPU into real mode");
    uc_x86_mmr ivt{0, 0, 0x3FF, 0};
    uc_reg_write(uc, UC_X86_REG_IDTR, &ivt);
}

void cpu::hook() {
    uc_engine* uc = uc_.get();
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(hook_block_made), this, 1, 0),
          "translation hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), this, 1, 0),
          "interrupt hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), this, 1, 0, UC_X86_INS_IN),
          "IN hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), this, 1, 0, UC_X86_INS_OUT),
          "OUT hook");
    check(
        uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(hook_cpuid), this, 1, 0, UC_X86_INS_CPUID),
        "CPUID hook");
}

std::uint8_t* cpu::at(std::uint32_t linear, std::uint32_t len) {
    std::uint64_t end = std::uint64_t(linear) + len;
    if (end <= ram_size) return ram_.get() + linear;
    if (linear >= video_base && end <= video_end) return video_at(linear, len);
    if (linear >= 0xC0000 && end <= 0xF0000) return upper_.get() + (linear - upper_base);
    if (linear >= 0xF0000 && end <= 0x100000) return rom_.get() + (linear - 0xF0000);
    if (linear >= hma_base) {
        if (!a20_mapped_ && end <= hma_base + hma_size) return ram_.get() + (linear - hma_base);
        if ((a20_mapped_ || linear >= hma_base + hma_size) && end <= hma_base + ext_size_)
            return ext_.p + (linear - hma_base);
        if (a20_mapped_ && no_hma_ && end <= hma_base + hma_size) return no_hma_.get() + (linear - hma_base);
    }
    for (const region& g : regions_)
        if (linear >= g.base && end <= std::uint64_t(g.base) + g.size) return g.host + (linear - g.base);
    return nullptr;
}

void cpu::map_region(std::uint32_t base, std::uint32_t size, std::uint8_t* host) {
    check(uc_mem_map_ptr(uc_.get(), base, size, UC_PROT_ALL, host), "cannot map the host's memory");
    regions_.push_back(region{base, size, host});
}

std::uint8_t* cpu::physical_at(std::uint32_t address, std::uint32_t len) {
    std::uint64_t end = std::uint64_t(address) + len;
    if (address >= hma_base) return end <= hma_base + ext_size_ ? ext_.p + (address - hma_base) : nullptr;
    if (end > hma_base) return nullptr;
    return at(address, len);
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
    if (!len) return;
    uc_ctl_remove_cache(uc_.get(), linear, std::uint64_t(linear) + len);
    // The blocks over it are translated anew, and counted then.
    std::uint64_t end = std::uint64_t(linear) + len;
    std::erase_if(blocks_, [&](const auto& b) {
        bool over = b.first < end && std::uint64_t(b.first) + b.second.size > linear;
        if (over && block_front_[block_slot(b.first)].address == b.first)
            block_front_[block_slot(b.first)] = {};
        return over;
    });
}

void cpu::on_block_made(std::uint64_t address, std::uint32_t size, std::uint32_t count) {
    translated_ += count;
    block_info b{std::uint32_t(address), std::uint16_t(size), std::uint16_t(count)};
    blocks_[b.address] = b;
    block_front_[block_slot(b.address)] = b;
}

// The instructions of the block about to run: unicorn's count from when it
// was translated; for a block it made before any hook saw it, about three
// bytes an instruction.
std::uint32_t cpu::block_count(std::uint64_t address, std::uint32_t size) {
    std::uint32_t a = std::uint32_t(address);
    block_info& front = block_front_[block_slot(a)];
    if (front.address == a && front.size == size) return front.count;
    auto it = blocks_.find(a);
    if (it == blocks_.end() || it->second.size != size) return size / 3 + 1;
    front = it->second;
    return front.count;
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

// The registers and CR0 in one read (a read of its own costs as much as
// serving a call): false in protected mode.
bool cpu::real_mode_regs(x86_regs& r) {
    std::uint16_t* w = reg_words(r);
    std::uint32_t cr0 = 0;
    int ids[reg_count + 1];
    void* ptrs[reg_count + 1];
    for (int i = 0; i < reg_count; ++i) {
        ids[i] = reg_ids[i];
        ptrs[i] = &w[i];
    }
    ids[reg_count] = UC_X86_REG_CR0;
    ptrs[reg_count] = &cr0;
    uc_reg_read_batch(uc_.get(), ids, ptrs, reg_count + 1);
    return !(cr0 & 1);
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

void cpu::interrupt_to(x86_regs& r, std::uint16_t cs, std::uint16_t ip) {
    push16(r, r.flags);
    push16(r, r.cs);
    push16(r, r.ip);
    r.flags &= std::uint16_t(~(flag_if | flag_tf));
    r.cs = cs;
    r.ip = ip;
}

void cpu::interrupt_through(x86_regs& r, int vec) {
    interrupt_to(r, peek16(std::uint32_t(vec) * 4 + 2), peek16(std::uint32_t(vec) * 4));
}

// On a 32-bit engine a host write of EIP in a hook cancels a stop asked in
// the same hook (unicorn goes on from the new EIP), so the next block start
// stops too, as long as a reason is set; a stop that did take effect leaves
// nothing behind, as every run starts with none.
void cpu::request_stop(stop_reason why) {
    stop_ = why;
    uc_emu_stop(uc_.get());
}

void cpu::on_block(std::uint64_t address, std::uint32_t size) {
    if (stop_ != stop_reason::none) {
        uc_emu_stop(uc_.get());
        return;
    }
    // Counted a block at a time: a code hook would cost ten times as much
    // (and breaks IP).
    std::uint32_t count = block_count(address, size);
    executed_ += count;
    bool irq = (irq_request_.load(std::memory_order_relaxed) & ~irq_blocked()) != 0;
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
    if (!irq && !idle && executed_ < budget_end_) {
        if (device_pieces_) video_string(address); // a REP MOVS or STOS at the VGA: done at once
        return;
    }
    executed_ -= count; // the block runs after the stop, and is counted then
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
    // A write that moved the window or left mode 13h's fast path takes
    // effect at the next access, as on the VGA: the pieces are mapped anew
    // before the instruction after the OUT runs.
    follow_window();
    if (port == 0x92 || port == 0x60 || port == 0x64) a20_moved();
    if (port == 0x20 && pm_in_service_) {
        // An EOI ends the highest-priority line a protected-mode handler has.
        std::uint8_t v = std::uint8_t(value), op = v & 0xE0;
        int line = -1;
        if (op == 0x20 || op == 0xA0)
            line = (pm_in_service_ & 1) ? 0 : 1;
        else if (op == 0x60 || op == 0xE0)
            line = v & 7;
        if (line >= 0 && line < 2 && (pm_in_service_ & (1u << line))) pm_irq_ended(line);
    }
}

void cpu::set_fault(const std::string& what) {
    x86_regs32 r = regs32();
    char where[48];
    if (protected_mode())
        std::snprintf(where, sizeof where, " at %04X:%08X (protected mode)", r.cs, r.eip);
    else
        std::snprintf(where, sizeof where, " at %04X:%04X", r.cs, r.eip & 0xFFFF);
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
