// The VGA's registers: what each write changes, and the CPU side's cached
// decoding of the sequencer and graphics controller (write_path).
#include "pc/devices/vga/vga_ports.h"

#include <cstring>

#include "pc/devices/vga/vga_lanes.h"

namespace pc::vga {

mapping window(const state& s) {
    static constexpr mapping maps[4] = {{0xA0000, 0x20000, false},
                                        {0xA0000, 0x10000, false},
                                        {0xB0000, 0x8000, false},
                                        {0xB8000, 0x8000, false}};
    mapping m = maps[(s.gc[gc_reg::misc] >> 2) & 3];
    m.direct = s.path.direct != 0;
    return m;
}

void refresh(state& s) {
    write_path& p = s.path;
    const std::uint8_t mem_mode = s.seq[seq_reg::memory_mode];
    const std::uint8_t gc_mode = s.gc[gc_reg::mode];
    p.plane_mask = lanes_of(s.seq[seq_reg::map_mask]);
    p.bit_mask = s.gc[gc_reg::bit_mask] * 0x01010101u;
    p.set_reset = lanes_of(s.gc[gc_reg::set_reset]);
    p.esr_mask = lanes_of(s.gc[gc_reg::enable_set_reset]);
    p.compare = lanes_of(s.gc[gc_reg::colour_compare]);
    p.dont_care = lanes_of(s.gc[gc_reg::colour_dont_care]);
    p.write_mode = gc_mode & 3;
    p.rotate = s.gc[gc_reg::data_rotate] & 7;
    p.function = (s.gc[gc_reg::data_rotate] >> 3) & 3;
    p.read_mode = (gc_mode >> 3) & 1;
    p.read_map = s.gc[gc_reg::read_map] & 3;
    // Chain-4 rules both ways; otherwise writes go odd/even by the
    // sequencer's bit 2 (clear: odd/even) and reads by the graphics
    // controller's mode bit 4.
    if (mem_mode & 0x08) {
        p.write_addressing = p.read_addressing = addr_chain4;
    } else {
        p.write_addressing = (mem_mode & 0x04) ? addr_planar : addr_odd_even;
        p.read_addressing = (gc_mode & 0x10) ? addr_odd_even : addr_planar;
    }
    const bool esr_used = (s.gc[gc_reg::enable_set_reset] & 0x0F) != 0;
    p.simple =
        p.write_mode == 0 && p.rotate == 0 && p.function == 0 && !esr_used && s.gc[gc_reg::bit_mask] == 0xFF;
    p.direct = p.simple && p.write_addressing == addr_chain4 && (s.seq[seq_reg::map_mask] & 0x0F) == 0x0F &&
               p.read_mode == 0;
    const mapping m = window(s);
    p.window_base = m.base;
    p.window_size = m.size;
}

namespace {
// Whether a register write moved the window or changed its fast path.
template <typename F> bool changes_mapping(state& s, F&& apply) {
    const std::uint32_t base = s.path.window_base, size = s.path.window_size;
    const std::uint8_t direct = s.path.direct;
    apply();
    refresh(s);
    return base != s.path.window_base || size != s.path.window_size || direct != s.path.direct;
}

bool crtc_at_3d(const state& s) {
    return s.misc & 1;
}
} // namespace

bool set_seq(state& s, int index, std::uint8_t value) {
    if (index < 0 || index >= seq_count) return false;
    return changes_mapping(s, [&] { s.seq[index] = value; });
}

bool set_gc(state& s, int index, std::uint8_t value) {
    if (index < 0 || index >= gc_count) return false;
    return changes_mapping(s, [&] { s.gc[index] = value; });
}

void set_crtc(state& s, int index, std::uint8_t value) {
    if (index < 0 || index >= crtc_count) return;
    if ((s.crtc[crtc_reg::v_retrace_end] & 0x80) && index <= 7) {
        if (index < 7) return;
        value = std::uint8_t((s.crtc[7] & ~0x10) | (value & 0x10));
    }
    s.crtc[index] = value;
}

void set_attr(state& s, int index, std::uint8_t value) {
    if (index < 0 || index >= attr_count) return;
    s.attr[index] = value;
}

bool port_write(state& s, std::uint16_t port, std::uint8_t value) {
    switch (port) {
    case 0x3C0:
        if (s.attr_flipflop == 0) {
            s.attr_index = value & 0x3F;
        } else {
            const int index = s.attr_index & 0x1F;
            // The palette registers take writes only while the palette
            // address source is 0 (the screen blanked).
            if (index >= 16 || !(s.attr_index & 0x20)) set_attr(s, index, value);
        }
        s.attr_flipflop ^= 1;
        return false;
    case 0x3C2:
        s.misc = value;
        return false;
    case 0x3C4:
        s.seq_index = value & 0x07;
        return false;
    case 0x3C5:
        return set_seq(s, s.seq_index, value);
    case 0x3C6:
        s.dac_mask = value;
        return false;
    case 0x3CE:
        s.gc_index = value & 0x0F;
        return false;
    case 0x3CF:
        return set_gc(s, s.gc_index, value);
    case 0x3B4:
    case 0x3D4:
        if (crtc_at_3d(s) == (port == 0x3D4)) s.crtc_index = value & 0x1F;
        return false;
    case 0x3B5:
    case 0x3D5:
        if (crtc_at_3d(s) == (port == 0x3D5)) set_crtc(s, s.crtc_index, value);
        return false;
    default:
        return false;
    }
}

std::uint8_t port_read(state& s, std::uint16_t port) {
    auto reg = [](const std::uint8_t* regs, int count, int index) -> std::uint8_t {
        return index < count ? regs[index] : 0;
    };
    switch (port) {
    case 0x3C0:
        return s.attr_index;
    case 0x3C1:
        return reg(s.attr, attr_count, s.attr_index & 0x1F);
    case 0x3C4:
        return s.seq_index;
    case 0x3C5:
        return reg(s.seq, seq_count, s.seq_index);
    case 0x3C6:
        return s.dac_mask;
    case 0x3CC:
        return s.misc;
    case 0x3CE:
        return s.gc_index;
    case 0x3CF:
        return reg(s.gc, gc_count, s.gc_index);
    case 0x3B4:
    case 0x3D4:
        return crtc_at_3d(s) == (port == 0x3D4) ? s.crtc_index : 0xFF;
    case 0x3B5:
    case 0x3D5:
        return crtc_at_3d(s) == (port == 0x3D5) ? reg(s.crtc, crtc_count, s.crtc_index) : 0xFF;
    case 0x3BA:
    case 0x3DA:
        if (crtc_at_3d(s) != (port == 0x3DA)) return 0xFF;
        reset_attribute_flipflop(s);
        return 0;
    default:
        return 0xFF;
    }
}

} // namespace pc::vga
