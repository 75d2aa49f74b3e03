// The CPU's reads and writes through the VGA's window: the sequencer's map
// mask and memory mode, the graphics controller's write modes 0-3 with
// set/reset, rotate, logical function and bit mask, read modes 0 and 1 with
// colour compare, and the latches every read loads. All of it comes from
// s.path, which the register writes keep up to date.
#pragma once

#include <cstdint>
#include <cstring>

#include "pc/devices/vga/vga_lanes.h"
#include "pc/devices/vga/vga_state.h"

namespace pc::vga {

namespace detail {
inline std::uint32_t load_word(const state& s, std::uint32_t offset) {
    std::uint32_t w;
    std::memcpy(&w, s.mem + offset * 4, 4);
    return w;
}
inline void store_word(state& s, std::uint32_t offset, std::uint32_t w) {
    std::memcpy(s.mem + offset * 4, &w, 4);
}
// The planes' word after a write of value that is not simple (write_path::simple).
std::uint32_t combine(const state& s, std::uint8_t value);
} // namespace detail

// Reads the byte at offset within the window (0 to window().size - 1):
// loads the four latches and returns a plane's byte (read mode 0) or the
// colour compare (read mode 1).
std::uint8_t read(state& s, std::uint32_t offset);

// Writes value at offset within the window.
inline void write(state& s, std::uint32_t offset, std::uint8_t value) {
    const write_path& p = s.path;
    std::uint32_t planes = p.plane_mask;
    std::uint32_t at;
    switch (p.write_addressing) {
    case addr_chain4:
        if (p.simple) { // one byte of one plane: mem[offset]
            offset &= memory_size - 1;
            if (planes & lane(offset)) s.mem[offset] = value;
            return;
        }
        planes &= lane(offset);
        at = (offset >> 2) & (plane_size - 1);
        break;
    case addr_odd_even:
        planes &= (offset & 1) ? ~even_lanes : even_lanes;
        at = offset & (plane_size - 2);
        break;
    default:
        at = offset & (plane_size - 1);
        break;
    }
    const std::uint32_t data = p.simple ? value * 0x01010101u : detail::combine(s, value);
    const std::uint32_t old = detail::load_word(s, at);
    detail::store_word(s, at, (old & ~planes) | (data & planes));
}

// Fills count bytes from offset with value, as count writes would (what a
// REP STOSB into the window does).
void fill(state& s, std::uint32_t offset, std::uint8_t value, std::uint32_t count);

} // namespace pc::vga
