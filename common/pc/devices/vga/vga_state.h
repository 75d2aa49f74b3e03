// The VGA as plain data: its 256 KB of video memory in four planes and its
// registers, with no pointers, so it can live in the machine's shared block.
//
// The planes are stored interleaved: byte o of plane p is mem[o * 4 + p], so
// the four bytes one address holds in the four planes are one 32-bit word,
// and a chain-4 access at window address a is mem[a] (plane a & 3, offset
// a >> 2). Mode 13h's 64 KB window is thus the first 64 KB of mem, which the
// caller can map straight into the emulated CPU, and a mode 13h picture
// stays the same picture when a program unchains it.
//
// A zeroed state is no working VGA (its map mask and DAC mask are 0): a
// mode set (set_mode_registers in vga_modes.h) makes it one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pc::vga {

constexpr std::uint32_t plane_size = 65536;
constexpr std::uint32_t memory_size = 4 * plane_size;

constexpr int seq_count = 5;   // 3C4h/3C5h: reset, clocking mode, map mask, character map, memory mode
constexpr int gc_count = 9;    // 3CEh/3CFh
constexpr int crtc_count = 25; // 3D4h/3D5h (3B4h/3B5h when misc bit 0 is clear)
constexpr int attr_count = 21; // 3C0h/3C1h

// Register indices used by name.
namespace seq_reg {
constexpr int reset = 0, clocking = 1, map_mask = 2, char_map = 3, memory_mode = 4;
}
namespace gc_reg {
constexpr int set_reset = 0, enable_set_reset = 1, colour_compare = 2, data_rotate = 3, read_map = 4,
              mode = 5, misc = 6, colour_dont_care = 7, bit_mask = 8;
}
namespace crtc_reg {
constexpr int h_total = 0, h_display_end = 1, overflow = 7, preset_row_scan = 8, max_scan_line = 9,
              cursor_start = 0x0A, cursor_end = 0x0B, start_high = 0x0C, start_low = 0x0D, cursor_high = 0x0E,
              cursor_low = 0x0F, v_retrace_end = 0x11, v_display_end = 0x12, offset = 0x13, underline = 0x14,
              mode_control = 0x17, line_compare = 0x18;
}
namespace attr_reg {
constexpr int mode_control = 0x10, overscan = 0x11, plane_enable = 0x12, panning = 0x13, colour_select = 0x14;
}

// How a CPU address in the window reaches the planes.
enum addressing : std::uint8_t {
    addr_planar = 0,   // offset = address, every plane at once
    addr_chain4 = 1,   // plane = address & 3, offset = address >> 2
    addr_odd_even = 2, // plane = address & 1 (of 0/1 or 2/3), offset = address & ~1
};

// What the CPU side derives from the sequencer and graphics controller,
// recomputed whenever one of them is written (refresh() in vga_ports.h), so
// an access does no decoding of its own. Lanes are 32-bit words laid out as
// one memory word: byte p belongs to plane p.
struct write_path {
    std::uint32_t plane_mask; // FFh lanes of the planes the map mask enables
    std::uint32_t bit_mask;   // the bit mask in every lane
    std::uint32_t set_reset;  // FFh lanes where set/reset is 1
    std::uint32_t esr_mask;   // FFh lanes where set/reset is enabled (write mode 0)
    std::uint32_t compare;    // FFh lanes where colour compare is 1
    std::uint32_t dont_care;  // FFh lanes that colour compare looks at
    std::uint32_t window_base, window_size;
    std::uint8_t write_mode; // 0-3
    std::uint8_t rotate;     // 0-7
    std::uint8_t function;   // 0 replace, 1 AND, 2 OR, 3 XOR
    std::uint8_t write_addressing, read_addressing;
    std::uint8_t read_mode; // 0: a plane's byte, 1: colour compare
    std::uint8_t read_map;  // 0-3
    std::uint8_t simple;    // write mode 0, no rotate, function, set/reset or bit mask: the byte as it is
    std::uint8_t direct;    // the fast path: chain-4, simple, all planes, read mode 0 (see mapping())
};

struct alignas(4096) state {
    std::uint8_t mem[memory_size]; // first, so the chained 64 KB window starts on a page
    std::uint8_t seq[seq_count];
    std::uint8_t gc[gc_count];
    std::uint8_t crtc[crtc_count];
    std::uint8_t attr[attr_count];
    std::uint8_t seq_index, gc_index, crtc_index;
    std::uint8_t attr_index;    // bits 0-4 the register, bit 5 the palette address source
    std::uint8_t attr_flipflop; // 0: the next write to 3C0h is an index, 1: data
    std::uint8_t misc;          // miscellaneous output (3C2h write, 3CCh read)
    std::uint8_t dac_mask;      // 3C6h
    std::uint8_t latch[4];      // by plane, loaded on every CPU read
    write_path path;            // derived from seq and gc
};

static_assert(std::is_trivially_copyable_v<state> && std::is_standard_layout_v<state>,
              "the VGA's state is plain data, for the shared block");
static_assert(offsetof(state, mem) == 0);

} // namespace pc::vga
