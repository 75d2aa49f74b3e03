// The graphics controller's data path for writes that are not plain (write
// modes 1-3, rotate, the logical function, set/reset, the bit mask), the
// read path, and fills.
#include "pc/devices/vga/vga_memory.h"

#include "pc/devices/vga/vga_lanes.h"

namespace pc::vga {

namespace detail {

std::uint32_t combine(const state& s, std::uint8_t value) {
    const write_path& p = s.path;
    std::uint32_t latch;
    std::memcpy(&latch, s.latch, 4);
    if (p.write_mode == 1) return latch;
    const std::uint8_t rotated = std::uint8_t((value >> p.rotate) | (value << ((8 - p.rotate) & 7)));
    std::uint32_t data, mask = p.bit_mask;
    switch (p.write_mode) {
    case 0:
        data = (rotated * 0x01010101u & ~p.esr_mask) | (p.set_reset & p.esr_mask);
        break;
    case 2: // each plane takes bit p of the value, as 00h or FFh
        data = lane_table[value & 0x0F];
        break;
    default: // 3: set/reset in every plane, the rotated value ANDed into the bit mask
        data = p.set_reset;
        mask &= rotated * 0x01010101u;
        break;
    }
    switch (p.function) {
    case 1:
        data &= latch;
        break;
    case 2:
        data |= latch;
        break;
    case 3:
        data ^= latch;
        break;
    default:
        break;
    }
    return (data & mask) | (latch & ~mask);
}

} // namespace detail

std::uint8_t read(state& s, std::uint32_t offset) {
    const write_path& p = s.path;
    std::uint32_t at;
    int plane;
    switch (p.read_addressing) {
    case addr_chain4:
        plane = offset & 3;
        at = (offset >> 2) & (plane_size - 1);
        break;
    case addr_odd_even:
        plane = (p.read_map & 2) | (offset & 1);
        at = offset & (plane_size - 2);
        break;
    default:
        plane = p.read_map;
        at = offset & (plane_size - 1);
        break;
    }
    const std::uint32_t w = detail::load_word(s, at);
    std::memcpy(s.latch, &w, 4);
    if (p.read_mode == 0) return lane_byte(w, plane);
    // Colour compare: a bit is 1 where every plane it looks at matches.
    const std::uint32_t differ = (w ^ p.compare) & p.dont_care;
    std::uint8_t any = 0;
    for (int i = 0; i < 4; ++i)
        any |= lane_byte(differ, i);
    return std::uint8_t(~any);
}

void fill(state& s, std::uint32_t offset, std::uint8_t value, std::uint32_t count) {
    const write_path& p = s.path;
    if (p.simple && p.write_addressing == addr_planar) {
        // A word a byte: the planes' bytes at each offset, masked once.
        const std::uint32_t data = value * 0x01010101u & p.plane_mask;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t at = (offset + i) & (plane_size - 1);
            detail::store_word(s, at, (detail::load_word(s, at) & ~p.plane_mask) | data);
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        write(s, offset + i, value);
}

} // namespace pc::vga
