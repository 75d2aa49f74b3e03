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
