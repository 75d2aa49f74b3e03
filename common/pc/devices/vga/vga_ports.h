// The VGA's registers as the CPU reaches them: the index/data pairs of the
// sequencer, graphics controller and CRT controller, the attribute
// controller's flip-flop on 3C0h, the miscellaneous output and the DAC mask;
// and the window the graphics controller maps.
#pragma once

#include <cstdint>

#include "pc/devices/vga/vga_state.h"

namespace pc::vga {

// Where the VGA's memory shows in the CPU's address space.
struct mapping {
    std::uint32_t base; // A0000h, B0000h or B8000h
    std::uint32_t size; // 128 KB, 64 KB or 32 KB
    // The fast path: window offset a reads and writes mem[a] and nothing
    // else (chain-4, write mode 0 with rotate, function, set/reset and bit
    // mask at their defaults, all four planes enabled, read mode 0), so the
    // caller may map mem[0, size) straight at base. The latches are then not
    // loaded by the CPU's reads; a program that uses them leaves the fast
    // path when it sets the registers that do (write mode 1, the ALU...).
    bool direct;
    bool operator==(const mapping&) const = default;
};

mapping window(const state& s);

// Recomputes what the CPU side derives from the registers (s.path). The
// setters and port_write below call it; a caller that changes s.seq or s.gc
// itself calls it after.
void refresh(state& s);

// Register writes as the hardware takes them. Each returns true when the
// window or its fast path changed, so the caller maps the window anew.
bool set_seq(state& s, int index, std::uint8_t value);
bool set_gc(state& s, int index, std::uint8_t value);
// CRTC registers 0-7 are read-only while bit 7 of register 11h is set
// (except bit 4 of register 7, the line compare's bit 8).
void set_crtc(state& s, int index, std::uint8_t value);
// Sets an attribute register directly, whatever the palette address source
// (the BIOS's way; a program's writes through 3C0h to the 16 palette
// registers take effect only while the palette address source is 0).
void set_attr(state& s, int index, std::uint8_t value);

// Port I/O for 3C0h-3CFh and the CRTC pair (3D4h/3D5h in colour, 3B4h/3B5h
// in mono, by misc bit 0). port_read of 3DAh/3BAh resets the attribute
// flip-flop and returns 0: the retrace bits are the caller's clock's. Ports
// that are not the VGA's read FFh. port_write returns true when the window
// or its fast path changed.
bool port_write(state& s, std::uint16_t port, std::uint8_t value);
std::uint8_t port_read(state& s, std::uint16_t port);

// The attribute controller takes an index next (what a read of 3DAh does).
inline void reset_attribute_flipflop(state& s) {
    s.attr_flipflop = 0;
}

} // namespace pc::vga
