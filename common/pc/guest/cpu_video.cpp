// The video window in the emulated CPU: A000h-BFFFh mapped piece by piece as
// the VGA's registers place its memory. Mode 13h's window is the planes
// themselves (chain-4 keeps address a at mem[a]) and the text modes' is the
// text screen, both with no copy; every other mode's accesses go through
// the device (uc_mmio_map), which applies the map mask, the write and read
// modes and the latches.
//
// Mode 13h's window is plain RAM or callbacks, whichever costs less for
// what the program does there: a store to RAM costs about 48 ns on 2.0.1
// (no dirty tracking), a load 2 ns, an access through callbacks 36 ns. So
// it goes through callbacks that count the accesses while the program
// mostly stores (an intro drawing its frames), and is RAM while it also
// loads (an effect that reads the screen back), looked at again every few
// seconds.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unicorn/unicorn.h>

#include "pc/devices/vga/vga_memory.h"
#include "pc/devices/vga/vga_ports.h"
#include "pc/guest/cpu.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t piece_bases[3] = {0xA0000, 0xB0000, 0xB8000};
constexpr std::uint32_t piece_sizes[3] = {0x10000, 0x8000, 0x8000};

// Costs of an access in ns, measured on 2.0.1 (RAM without page
// descriptors), and how long each mapping of mode 13h's window is kept
// before the next look.
constexpr std::uint64_t callback_access_ns = 36, ram_store_ns = 48, ram_load_ns = 2;
constexpr std::uint64_t window_look_ns = 50000000;   // callbacks, counting the program's accesses
constexpr std::uint64_t window_ram_ns = 4000000000;  // then RAM, if it mostly loads
constexpr std::uint64_t window_min_accesses = 10000; // fewer: the count says too little

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

} // namespace

std::uint64_t cpu::video_read(uc_struct*, std::uint64_t offset, unsigned size, void* piece) {
    auto* p = static_cast<video_piece*>(piece);
    vga::state& s = p->owner->m_.st().video.vga;
    const std::uint32_t at = p->offset + std::uint32_t(offset);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size && i < 8; ++i)
        v |= std::uint64_t(vga::read(s, at + i)) << (8 * i);
    return v;
}

void cpu::video_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* piece) {
    auto* p = static_cast<video_piece*>(piece);
    vga::state& s = p->owner->m_.st().video.vga;
    const std::uint32_t at = p->offset + std::uint32_t(offset);
    for (unsigned i = 0; i < size && i < 8; ++i)
        vga::write(s, at + i, std::uint8_t(value >> (8 * i)));
}

// Mode 13h's window through callbacks: the planes' bytes as they are,
// counted.
std::uint64_t cpu::counted_read(uc_struct*, std::uint64_t offset, unsigned size, void* piece) {
    auto* p = static_cast<video_piece*>(piece);
    ++p->owner->window_loads_;
    std::uint64_t v = 0;
    std::memcpy(&v, p->owner->m_.st().video.vga.mem + p->offset + offset, std::min<unsigned>(size, 8));
    return v;
}

void cpu::counted_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value, void* piece) {
    auto* p = static_cast<video_piece*>(piece);
    ++p->owner->window_stores_;
    std::memcpy(p->owner->m_.st().video.vga.mem + p->offset + offset, &value, std::min<unsigned>(size, 8));
}

void cpu::map_video(const std::function<void()>& between) {
    machine_state& st = m_.st();
    video_piece want[3];
    {
        std::lock_guard g(st.lock);
        window_seen_ = st.window_seq.load(std::memory_order_acquire);
        const vga::state& s = st.video.vga;
        const vga::mapping w = vga::window(s);
        const bool text = !(s.gc[vga::gc_reg::misc] & 1);
        for (int i = 0; i < 3; ++i) {
            video_piece& p = want[i];
            p = {this, piece_bases[i], piece_sizes[i], piece_kind::filler, piece_bases[i] - video_base};
            if (p.base < w.base || p.base + p.size > w.base + w.size) continue;
            const std::uint32_t into = p.base - w.base;
            if (text && w.size <= 0x8000)
                p = {this, p.base, p.size, piece_kind::text, into};
            else if (w.direct)
                // Mode 13h's window starts counted, as it is after every mode set.
                p = {this, p.base, p.size, i == 0 ? piece_kind::counted : piece_kind::planes, into};
            else
                p = {this, p.base, p.size, piece_kind::device, into};
        }
    }
    for (int i = 0; i < 3; ++i) {
        video_piece& now = video_[i];
        const video_piece& next = want[i];
        const bool direct_now = now.kind == piece_kind::planes || now.kind == piece_kind::counted;
        const bool direct_next = next.kind == piece_kind::planes || next.kind == piece_kind::counted;
        // A window that stays mode 13h's keeps the mapping its accesses chose.
        if (now.kind != piece_kind::none && now.offset == next.offset &&
            (now.kind == next.kind || (direct_now && direct_next)))
            continue;
        map_piece(now, next);
        if (between) between();
    }
}

void cpu::map_piece(video_piece& now, const video_piece& next) {
    uc_engine* uc = uc_.get();
    machine_state& st = m_.st();
    if (now.kind != piece_kind::none)
        check(uc_mem_unmap(uc, now.base, now.size), "cannot unmap video memory");
    now = next;
    switch (now.kind) {
    case piece_kind::filler:
        check(uc_mem_map_ptr(uc, now.base, now.size, UC_PROT_ALL, upper_.get() + now.offset),
              "cannot map memory at A000h-BFFFh");
        break;
    case piece_kind::planes:
        check(uc_mem_map_ptr(uc, now.base, now.size, UC_PROT_ALL, st.video.vga.mem + now.offset),
              "cannot map the video window");
        break;
    case piece_kind::counted:
        check(uc_mmio_map(uc, now.base, now.size, counted_read, &now, counted_write, &now),
              "cannot map the video window");
        break;
    case piece_kind::text:
        check(uc_mem_map_ptr(uc, now.base, now.size, UC_PROT_ALL,
                             reinterpret_cast<std::uint8_t*>(st.video.text) + now.offset),
              "cannot map the text screen");
        break;
    case piece_kind::device:
        check(uc_mmio_map(uc, now.base, now.size, video_read, &now, video_write, &now),
              "cannot map the video window");
        break;
    case piece_kind::none:
        break;
    }
    if (&now == &video_[0]) {
        window_loads_ = window_stores_ = 0;
        window_since_ns_ = m_.now_ns();
    }
    device_pieces_ = 0;
    for (const video_piece& p : video_)
        device_pieces_ += p.kind == piece_kind::device;
}

namespace {

// Where a string instruction's bytes are: the device's window (at an
// offset), or memory with an address of its own.
struct string_end {
    bool device = false;
    std::uint32_t offset = 0;    // into the window
    std::uint8_t* ram = nullptr; // memory
    std::uint32_t linear = 0;
};

} // namespace

void cpu::video_string(std::uint64_t address) {
    const std::uint8_t* code = at(std::uint32_t(address), 4);
    if (!code) return;
    // Prefixes: REP (F3h, or F2h, the same for these), operand size (66h),
    // a segment for the source; an address size prefix is left to the CPU.
    bool rep = false, wide = false;
    int segment = UC_X86_REG_DS;
    int n = 0;
    for (; n < 4; ++n) {
        const std::uint8_t b = code[n];
        if (b == 0xF3 || b == 0xF2)
            rep = true;
        else if (b == 0x66)
            wide = true;
        else if (b == 0x26)
            segment = UC_X86_REG_ES;
        else if (b == 0x2E)
            segment = UC_X86_REG_CS;
        else if (b == 0x36)
            segment = UC_X86_REG_SS;
        else if (b == 0x3E)
            segment = UC_X86_REG_DS;
        else if (b == 0x64)
            segment = UC_X86_REG_FS;
        else if (b == 0x65)
            segment = UC_X86_REG_GS;
        else
            break;
    }
    if (!rep || n == 4) return;
    const std::uint8_t op = code[n];
    const bool stos = op == 0xAA || op == 0xAB, movs = op == 0xA4 || op == 0xA5;
    if (!stos && !movs) return;
    const std::uint32_t size = (op & 1) ? (wide ? 4 : 2) : 1;

    uc_engine* uc = uc_.get();
    std::uint32_t cr0 = 0, flags = 0, cx = 0, di = 0, si = 0, es = 0, src_seg = 0, eax = 0;
    uc_reg_read(uc, UC_X86_REG_CR0, &cr0);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    if ((cr0 & 1) || (flags & 0x400)) return; // protected mode, or the direction flag set: the CPU's
    uc_reg_read(uc, UC_X86_REG_CX, &cx);
    uc_reg_read(uc, UC_X86_REG_DI, &di);
    uc_reg_read(uc, UC_X86_REG_ES, &es);
    cx &= 0xFFFF;
    di &= 0xFFFF;
    const std::uint32_t bytes = cx * size;
    if (cx == 0 || di + bytes > 0x10000) return; // nothing, or a wrap in the segment: the CPU's
    auto locate = [&](std::uint32_t linear, string_end& e) {
        e.linear = linear;
        for (const video_piece& p : video_)
            if (linear >= p.base && linear + bytes <= p.base + p.size && p.kind == piece_kind::device) {
                e.device = true;
                e.offset = p.offset + (linear - p.base);
                return true;
            }
        e.ram = at(linear, bytes);
        return e.ram != nullptr;
    };
    string_end dst, src;
    if (!locate(es * 16 + di, dst)) return;
    if (movs) {
        uc_reg_read(uc, UC_X86_REG_SI, &si);
        uc_reg_read(uc, segment, &src_seg);
        si &= 0xFFFF;
        if (si + bytes > 0x10000 || !locate(src_seg * 16 + si, src)) return;
    } else {
        uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    }
    if (!dst.device && !(movs && src.device)) return; // no part of the VGA's: the CPU's

    vga::state& vga = m_.st().video.vga;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const std::uint8_t v = stos         ? std::uint8_t(eax >> (8 * (i & (size - 1))))
                               : src.device ? vga::read(vga, src.offset + i)
                                            : src.ram[i];
        if (dst.device)
            vga::write(vga, dst.offset + i, v);
        else
            dst.ram[i] = v;
    }
    if (!dst.device) code_written(dst.linear, bytes);
    // The instruction then runs with CX at 0 and leaves DI and SI past the string.
    const std::uint32_t zero = 0, new_di = di + bytes, new_si = si + bytes;
    uc_reg_write(uc, UC_X86_REG_CX, &zero);
    uc_reg_write(uc, UC_X86_REG_DI, &new_di);
    if (movs) uc_reg_write(uc, UC_X86_REG_SI, &new_si);
    executed_ += cx; // the iterations count as the instructions they are
}

void cpu::follow_window() {
    if (m_.st().window_seq.load(std::memory_order_acquire) != window_seen_) map_video();
}

// Between slices, for mode 13h's window: after a look through the
// callbacks, the mapping that costs less for the accesses counted; after a
// stretch as RAM, another look.
void cpu::review_window() {
    video_piece& w = video_[0];
    if (w.kind != piece_kind::planes && w.kind != piece_kind::counted) return;
    const std::uint64_t now = m_.now_ns();
    video_piece next = w;
    if (w.kind == piece_kind::planes) {
        if (now - window_since_ns_ < window_ram_ns) return;
        next.kind = piece_kind::counted;
    } else {
        if (now - window_since_ns_ < window_look_ns) return;
        const std::uint64_t loads = window_loads_, stores = window_stores_;
        if (loads + stores < window_min_accesses) return;
        const bool ram = loads * ram_load_ns + stores * ram_store_ns < (loads + stores) * callback_access_ns;
        next.kind = ram ? piece_kind::planes : piece_kind::counted; // counted: counts anew
    }
    map_piece(w, next);
}

std::uint8_t* cpu::video_at(std::uint32_t linear, std::uint32_t len) {
    for (const video_piece& p : video_) {
        if (linear < p.base || linear + len > p.base + p.size) continue;
        const std::uint32_t off = p.offset + (linear - p.base);
        machine_state& st = m_.st();
        switch (p.kind) {
        case piece_kind::filler:
            return upper_.get() + off;
        case piece_kind::planes:
        case piece_kind::counted:
            return off + len <= vga::memory_size ? st.video.vga.mem + off : nullptr;
        case piece_kind::text:
            return off + len <= sizeof st.video.text ? reinterpret_cast<std::uint8_t*>(st.video.text) + off
                                                     : nullptr;
        default:
            return nullptr; // the device's memory has no address of its own
        }
    }
    return nullptr;
}

} // namespace pc
