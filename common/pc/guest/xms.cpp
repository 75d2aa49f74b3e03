// Extended memory: its blocks, INT 15h's sizes and block move, and the XMS
// 3.0 driver. As with HIMEM, the driver owns extended memory, so INT 15h
// 88h answers none left over; E801h tells the memory the BIOS found.
#include "pc/guest/xms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pc/devices/a20.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t page = 4096;
constexpr int xms_handles = 128;
constexpr std::uint32_t sixteen_mb = 16u << 20;

std::uint32_t pages_for(std::uint32_t bytes) {
    return (bytes + page - 1) / page * page;
}

void set16(std::uint32_t& r, std::uint32_t v) {
    r = (r & 0xFFFF0000u) | (v & 0xFFFF);
}
void set_bl(std::uint32_t& r, std::uint8_t v) {
    r = (r & 0xFFFFFF00u) | v;
}
void set_bh(std::uint32_t& r, std::uint8_t v) {
    r = (r & 0xFFFF00FFu) | std::uint32_t(v) << 8;
}

// XMS errors, in BL with AX=0.
enum xms_error : std::uint8_t {
    not_implemented = 0x80,
    no_hma = 0x90,
    hma_in_use = 0x91,
    hma_not_allocated = 0x93,
    a20_still_on = 0x94,
    all_allocated = 0xA0,
    no_handles = 0xA1,
    bad_handle = 0xA2,
    bad_source_handle = 0xA3,
    bad_source_offset = 0xA4,
    bad_dest_handle = 0xA5,
    bad_dest_offset = 0xA6,
    bad_length = 0xA7,
    not_locked = 0xAA,
    locked = 0xAB,
    no_umb = 0xB1,
    bad_umb = 0xB2,
};

} // namespace

// ---- the blocks -----------------------------------------------------------

extended_blocks::extended_blocks(cpu& c, std::uint32_t base, std::uint32_t end)
    : c_(c), base_(pages_for(base)), end_(std::max(pages_for(base), end)) {}

bool extended_blocks::find_room(std::uint32_t bytes, int skip, std::uint32_t& at) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used;
    for (const auto& [id, b] : blocks_)
        if (id != skip && b.pages) used.emplace_back(b.address, b.pages);
    std::sort(used.begin(), used.end());
    std::uint32_t from = base_;
    for (const auto& [address, pages] : used) {
        if (address - from >= bytes) break;
        from = address + pages;
    }
    if (end_ - from < bytes) return false;
    at = from;
    return true;
}

int extended_blocks::allocate(std::uint32_t bytes) {
    std::uint32_t pages = pages_for(bytes), at = base_;
    if (pages && !find_room(pages, 0, at)) return 0;
    int id = next_id_++;
    blocks_[id] = block{at, bytes, pages};
    return id;
}

bool extended_blocks::resize(int id, std::uint32_t bytes, bool may_move) {
    auto it = blocks_.find(id);
    if (it == blocks_.end()) return false;
    block& b = it->second;
    std::uint32_t pages = pages_for(bytes);
    if (pages <= b.pages) {
        b.size = bytes;
        b.pages = pages;
        return true;
    }
    std::uint32_t at;
    // Room where it is: the block grows in place.
    std::uint32_t room_end = end_;
    for (const auto& [other, o] : blocks_)
        if (other != id && o.pages && o.address >= b.address + b.pages)
            room_end = std::min(room_end, o.address);
    if (b.pages && room_end - b.address >= pages) {
        b.size = bytes;
        b.pages = pages;
        return true;
    }
    if (!may_move || !find_room(pages, id, at)) return false;
    if (b.pages) {
        std::uint8_t* from = c_.physical_at(b.address, b.pages);
        std::uint8_t* to = c_.physical_at(at, pages);
        if (from && to) std::memmove(to, from, b.pages);
    }
    b = block{at, bytes, pages, b.locks};
    return true;
}

bool extended_blocks::release(int id) {
    return blocks_.erase(id) != 0;
}

std::uint32_t extended_blocks::largest_free() const {
    std::uint32_t best = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> used;
    for (const auto& [id, b] : blocks_)
        if (b.pages) used.emplace_back(b.address, b.pages);
    std::sort(used.begin(), used.end());
    std::uint32_t from = base_;
    for (const auto& [address, pages] : used) {
        best = std::max(best, address - from);
        from = address + pages;
    }
    return std::max(best, end_ - from);
}

std::uint32_t extended_blocks::total_free() const {
    std::uint32_t used = 0;
    for (const auto& [id, b] : blocks_)
        used += b.pages;
    return end_ - base_ - used;
}

// ---- INT 15h and INT 2Fh ----------------------------------------------------

xms_driver::xms_driver(cpu& c, extended_blocks& blocks) : c_(c), blocks_(blocks) {
    next15_ = c.service(0x15);
    next2f_ = c.service(0x2F);
    entry_ = c.add_entry([this](x86_regs32& r) { return entry(r); });
    c.on_service(0x15, [this](x86_regs& r) { return int15(r); });
    c.on_service(0x2F, [this](x86_regs& r) { return int2f(r); });
}

service_result xms_driver::int15(x86_regs& r) {
    auto done = [&r](bool ok, std::uint8_t ah) {
        set_high(r.ax, ah);
        if (ok)
            r.flags &= ~flag_cf;
        else
            r.flags |= flag_cf;
        return service_result::done;
    };
    switch (high(r.ax)) {
    case 0x87: { // copy CX words between the GDT's source and destination at ES:SI
        std::uint32_t table = std::uint32_t(r.es) * 16 + r.si;
        auto base = [&](std::uint32_t at) -> std::int64_t {
            std::uint8_t* d = c_.physical_at(table + at, 8);
            if (!d) return -1;
            return std::uint32_t(d[2] | d[3] << 8 | d[4] << 16 | std::uint32_t(d[7]) << 24);
        };
        std::int64_t from = base(0x10), to = base(0x18);
        std::uint32_t len = std::uint32_t(r.cx) * 2;
        std::uint8_t* s = from >= 0 ? c_.physical_at(std::uint32_t(from), len) : nullptr;
        std::uint8_t* d = to >= 0 ? c_.physical_at(std::uint32_t(to), len) : nullptr;
        if (r.cx > 0x8000 || !s || !d) return done(false, 0x02);
        std::memmove(d, s, len);
        c_.code_written(std::uint32_t(to), len);
        r.flags |= flag_zf;
        return done(true, 0x00);
    }
    case 0x88: // all of it is the XMS driver's
        r.ax = 0;
        return done(true, 0x00);
    case 0x24: // the A20 gate
        switch (low(r.ax)) {
        case 0x00:
        case 0x01:
            gate(low(r.ax) == 1);
            return done(true, 0x00);
        case 0x02:
            set_low(r.ax, c_.a20_open() ? 1 : 0);
            return done(true, 0x00);
        case 0x03:
            r.bx = 3; // the keyboard controller and port 92h
            return done(true, 0x00);
        default:
            return done(false, 0x86);
        }
    default:
        if (r.ax == 0xE801) { // memory between 1 and 16 MB in KB, above 16 MB in 64 KB blocks
            std::uint32_t top = c_.memory_end();
            std::uint32_t low_kb = (std::min(top, sixteen_mb) - hma_base) / 1024;
            std::uint32_t high_blocks = top > sixteen_mb ? (top - sixteen_mb) >> 16 : 0;
            r.ax = r.cx = std::uint16_t(low_kb);
            r.bx = r.dx = std::uint16_t(high_blocks);
            r.flags &= ~flag_cf;
            return service_result::done;
        }
        break;
    }
    if (next15_) return next15_(r);
    c_.unsupported(0x15, r.ax);
    return done(false, 0x86);
}

service_result xms_driver::int2f(x86_regs& r) {
    if (r.ax == 0x4300) {
        set_low(r.ax, 0x80);
        return service_result::done;
    }
    if (r.ax == 0x4310) {
        r.es = rom_segment;
        r.bx = entry_;
        return service_result::done;
    }
    return next2f_ ? next2f_(r) : service_result::done;
}

void xms_driver::gate(bool on) {
    c_.set_a20(on);
}

// 0Bh: the move structure at DS:SI: length, source handle and offset,
// destination handle and offset; handle 0 takes a real-mode segment:offset.
bool xms_driver::block_move(x86_regs32& r) {
    std::uint32_t at = std::uint32_t(r.ds) * 16 + (r.esi & 0xFFFF);
    std::uint8_t* m = c_.physical_at(at, 16);
    if (!m) return false;
    std::uint32_t len, src_off, dst_off;
    std::uint16_t src_h, dst_h;
    std::memcpy(&len, m, 4);
    std::memcpy(&src_h, m + 4, 2);
    std::memcpy(&src_off, m + 6, 4);
    std::memcpy(&dst_h, m + 10, 2);
    std::memcpy(&dst_off, m + 12, 4);
    auto fail = [&r](std::uint8_t e) {
        set16(r.eax, 0);
        set_bl(r.ebx, e);
        return true;
    };
    if (len & 1) return fail(bad_length);
    auto where = [&](std::uint16_t h, std::uint32_t off, std::uint8_t bad_h, std::uint8_t bad_o,
                     std::uint32_t& out) {
        if (h == 0) {
            out = (off >> 16) * 16 + (off & 0xFFFF);
            return std::uint8_t(out + std::uint64_t(len) > hma_base + hma_size ? bad_o : 0);
        }
        if (!blocks_.valid(h)) return bad_h;
        if (std::uint64_t(off) + len > blocks_.size(h))
            return off > blocks_.size(h) ? bad_o : std::uint8_t(bad_length);
        out = blocks_.address(h) + off;
        return std::uint8_t(0);
    };
    std::uint32_t from = 0, to = 0;
    if (std::uint8_t e = where(src_h, src_off, bad_source_handle, bad_source_offset, from)) return fail(e);
    if (std::uint8_t e = where(dst_h, dst_off, bad_dest_handle, bad_dest_offset, to)) return fail(e);
    std::uint8_t* s = c_.physical_at(from, len);
    std::uint8_t* d = c_.physical_at(to, len);
    if (len && (!s || !d)) return fail(bad_length);
    if (len) std::memmove(d, s, len);
    c_.code_written(to, len);
    set16(r.eax, 1);
    set_bl(r.ebx, 0);
    return true;
}

service_result xms_driver::entry(x86_regs32& r) {
    const std::uint8_t fn = std::uint8_t(r.eax >> 8);
    auto ok = [&r] {
        set16(r.eax, 1);
        set_bl(r.ebx, 0);
        return service_result::done;
    };
    auto fail = [&r](std::uint8_t e) {
        set16(r.eax, 0);
        set_bl(r.ebx, e);
        return service_result::done;
    };
    auto kb = [](std::uint32_t bytes) { return bytes / 1024; };
    const std::uint16_t handle = std::uint16_t(r.edx);
    switch (fn) {
    case 0x00: // version 3.00, driver revision 3.01, an HMA
        set16(r.eax, 0x0300);
        set16(r.ebx, 0x0301);
        set16(r.edx, c_.memory_end() > hma_base + hma_size ? 1 : 0);
        return service_result::done;
    case 0x01:
        if (c_.memory_end() < hma_base + hma_size) return fail(no_hma);
        if (hma_taken_) return fail(hma_in_use);
        hma_taken_ = true;
        return ok();
    case 0x02:
        if (!hma_taken_) return fail(hma_not_allocated);
        hma_taken_ = false;
        return ok();
    case 0x03:
        global_a20_ = true;
        gate(true);
        return ok();
    case 0x05:
        ++local_a20_;
        gate(true);
        return ok();
    case 0x04:
    case 0x06:
        if (fn == 0x04)
            global_a20_ = false;
        else if (local_a20_ > 0)
            --local_a20_;
        if (!gate_wanted()) gate(false);
        return gate_wanted() ? fail(a20_still_on) : ok();
    case 0x07: {
        bool open;
        {
            std::lock_guard g(c_.machine().st().lock);
            open = a20::enabled(c_.machine().st());
        }
        set16(r.eax, open ? 1 : 0);
        set_bl(r.ebx, 0);
        return service_result::done;
    }
    case 0x08:
    case 0x88: {
        std::uint32_t largest = kb(blocks_.largest_free()), total = kb(blocks_.total_free());
        if (fn == 0x88) {
            r.eax = largest;
            r.edx = total;
            r.ecx = c_.memory_end() - 1;
        } else {
            set16(r.eax, std::min<std::uint32_t>(largest, 0xFFFF));
            set16(r.edx, std::min<std::uint32_t>(total, 0xFFFF));
        }
        set_bl(r.ebx, total ? 0 : all_allocated);
        return service_result::done;
    }
    case 0x09:
    case 0x89: {
        std::uint32_t want = fn == 0x89 ? r.edx : (r.edx & 0xFFFF);
        if (blocks_.count() >= xms_handles) return fail(no_handles);
        if (want > 0x3FFFFF) return fail(all_allocated);
        int id = blocks_.allocate(want * 1024);
        if (!id) return fail(all_allocated);
        set16(r.edx, std::uint32_t(id));
        set16(r.eax, 1);
        return service_result::done;
    }
    case 0x0A:
        if (!blocks_.valid(handle)) return fail(bad_handle);
        if (blocks_.locks(handle)) return fail(locked);
        blocks_.release(handle);
        return ok();
    case 0x0B:
        block_move(r);
        return service_result::done;
    case 0x0C:
        if (!blocks_.valid(handle)) return fail(bad_handle);
        if (blocks_.locks(handle) == 255) return fail(0xAC);
        ++blocks_.locks(handle);
        set16(r.edx, blocks_.address(handle) >> 16);
        set16(r.ebx, blocks_.address(handle));
        set16(r.eax, 1);
        return service_result::done;
    case 0x0D:
        if (!blocks_.valid(handle)) return fail(bad_handle);
        if (!blocks_.locks(handle)) return fail(not_locked);
        --blocks_.locks(handle);
        return ok();
    case 0x0E:
    case 0x8E: {
        if (!blocks_.valid(handle)) return fail(bad_handle);
        // DPMI blocks share the table: free handles never below none.
        std::uint32_t free = std::uint32_t(std::max(0, xms_handles - int(blocks_.count())));
        set_bh(r.ebx, std::uint8_t(blocks_.locks(handle)));
        if (fn == 0x0E) {
            set_bl(r.ebx, std::uint8_t(free));
            set16(r.edx, std::min<std::uint32_t>(kb(blocks_.size(handle)), 0xFFFF));
        } else {
            set16(r.ecx, free);
            r.edx = kb(blocks_.size(handle));
        }
        set16(r.eax, 1);
        return service_result::done;
    }
    case 0x0F:
    case 0x8F: {
        std::uint32_t want = fn == 0x8F ? r.ebx : (r.ebx & 0xFFFF);
        if (!blocks_.valid(handle)) return fail(bad_handle);
        if (want > 0x3FFFFF) return fail(all_allocated);
        if (!blocks_.resize(handle, want * 1024, blocks_.locks(handle) == 0))
            return fail(blocks_.locks(handle) ? locked : all_allocated);
        return ok();
    }
    case 0x10: // no upper memory blocks
        set16(r.edx, 0);
        return fail(no_umb);
    case 0x11:
    case 0x12:
        return fail(bad_umb);
    default:
        return fail(not_implemented);
    }
}

} // namespace pc
