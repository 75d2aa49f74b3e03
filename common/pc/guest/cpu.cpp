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
#include "pc/guest/cpu.h"

#include <algorithm>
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

// unicorn keeps a page descriptor for every page of a 4 MiB stretch of its
// RAM address space (1024 pages) once code was translated from one of them.
constexpr std::uint64_t stretch = 4u << 20;
constexpr std::uint64_t stretch_align = 256u << 10; // where unicorn starts the block after one
constexpr std::uint64_t filler_base = 0x40000000; // guest addresses of the fillers, out of real mode's reach
constexpr std::uint32_t ram_piece = 0x4000;       // 16 KiB: fewer pieces cost on every lookup of a region

// The video window's mapping: costs of an access in ns, measured on 2.0.1
// (RAM without page descriptors), and how long each mapping is kept before
// the next look.
constexpr std::uint64_t callback_access_ns = 36, ram_store_ns = 48, ram_load_ns = 2;
constexpr std::uint64_t window_look_ns = 50000000;   // callbacks, counting the program's accesses
constexpr std::uint64_t window_ram_ns = 4000000000;  // then RAM, if it mostly loads
constexpr std::uint64_t window_min_accesses = 10000; // fewer: the count says too little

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
std::uint64_t window_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    return static_cast<cpu*>(self)->window_load(std::uint32_t(offset), size);
}
void window_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    static_cast<cpu*>(self)->window_store(std::uint32_t(offset), size, value);
}

} // namespace

void cpu::uc_closer::operator()(uc_struct* uc) const {
    uc_close(uc);
}

cpu::cpu(vm& m, options o)
    : m_(m), opt_(o), ram_(std::make_unique<std::uint8_t[]>(ram_size)),
      rom_(std::make_unique<std::uint8_t[]>(0x10000)),
      upper_(std::make_unique<std::uint8_t[]>(upper_size + hma_size)),
      block_front_(std::make_unique<block_info[]>(block_slots)) {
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
    // The text screen and the rest of its page (4 KiB, as unicorn maps whole pages).
    static_assert(sizeof(s.video.text) + sizeof(s.video.text_page_rest) == 4096);
    check(uc_mem_map_ptr(uc, 0xB8000, 4096, UC_PROT_ALL, s.video.text), "cannot map the text screen");
    // The window as RAM first, to hold its stretch; the fillers on both sides
    // of it stay, so the gap it leaves when mapped through callbacks is the
    // smallest one there is, where unicorn puts it back as RAM.
    std::uint64_t kept = filler_at;
    own_stretch();
    map_window(false);
    own_stretch();
    check(uc_mem_map_ptr(uc, upper_base, 0x8000, UC_PROT_ALL, upper_.get()), "cannot map B000h");
    check(uc_mem_map_ptr(uc, 0xB9000, upper_size - 0x9000, UC_PROT_ALL, upper_.get() + 0x9000),
          "cannot map C000h");
    check(uc_mem_map_ptr(uc, 0xF0000, 0x10000, UC_PROT_READ | UC_PROT_EXEC, rom_.get()),
          "cannot map the ROM");
    check(uc_mem_map_ptr(uc, hma_base, hma_size, UC_PROT_ALL, upper_.get() + upper_size),
          "cannot map the HMA");
    // The other fillers go: every region more costs on each store's lookup.
    for (std::uint64_t a = filler_base; a < filler_at; a += stretch)
        if (a < kept || a > kept + stretch)
            check(uc_mem_unmap(uc, a, stretch - stretch_align), "cannot unmap a filler");
    map_window(true);
}

void cpu::map_window(bool callbacks) {
    uc_engine* uc = uc_.get();
    if (window_mapped_) check(uc_mem_unmap(uc, 0xA0000, vram_size), "cannot unmap the video window");
    std::uint8_t* vram = m_.st().video.vram;
    if (callbacks)
        check(uc_mmio_map(uc, 0xA0000, vram_size, window_read, this, window_write, this),
              "cannot map the video window");
    else
        check(uc_mem_map_ptr(uc, 0xA0000, vram_size, UC_PROT_ALL, vram), "cannot map the video window");
    window_mapped_ = true;
    window_callbacks_ = callbacks;
    window_loads_ = window_stores_ = 0;
    window_since_ns_ = m_.now_ns();
}

std::uint64_t cpu::window_load(std::uint32_t offset, unsigned size) {
    ++window_loads_;
    std::uint64_t v = 0;
    std::memcpy(&v, m_.st().video.vram + offset, std::min<unsigned>(size, 8));
    return v;
}

void cpu::window_store(std::uint32_t offset, unsigned size, std::uint64_t value) {
    ++window_stores_;
    std::memcpy(m_.st().video.vram + offset, &value, std::min<unsigned>(size, 8));
}

// Between slices: after a look through the callbacks, the mapping that costs
// less for the accesses counted; after a stretch as RAM, another look.
void cpu::review_window() {
    std::uint64_t now = m_.now_ns();
    if (!window_callbacks_) {
        if (now - window_since_ns_ >= window_ram_ns) map_window(true);
        return;
    }
    if (now - window_since_ns_ < window_look_ns) return;
    std::uint64_t loads = window_loads_, stores = window_stores_;
    if (loads + stores < window_min_accesses) return;
    bool ram = loads * ram_load_ns + stores * ram_store_ns < (loads + stores) * callback_access_ns;
    if (ram)
        map_window(false);
    else
        map_window(true); // counts anew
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
    check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(hook_block_made), this, 1, 0),
          "translation hook");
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
    // Counted a block at a time: a code hook would cost ten times as much
    // (and breaks IP).
    std::uint32_t count = block_count(address, size);
    executed_ += count;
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
    executed_ -= count; // the block runs after the stop, and is counted then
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
