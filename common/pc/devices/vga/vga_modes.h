// The register sets a VGA BIOS loads for its standard modes 00h-07h and
// 0Dh-13h, and the mode set that loads them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pc/devices/vga/vga_state.h"

namespace pc::vga {

// Which of the DAC's standard palettes the mode set loads (the DAC itself
// is the machine's).
enum class dac_palette : std::uint8_t {
    mono,   // black, grey and white in blocks (modes 07h, 0Fh)
    cga,    // the 16 CGA colours repeated (04h-06h, 0Dh, 0Eh)
    ega,    // the 64 EGA colours (00h-03h, 10h-12h)
    vga256, // the 256-colour default (13h)
};

struct mode_info {
    std::uint8_t mode;
    bool text;
    int width, height;       // pixels in graphics; the character cells' dots in text
    int columns, rows;       // the BIOS's character grid
    int char_height;         // the BIOS font's height
    int colours;             // the DAC entries a pixel can show (16 for text attributes)
    std::uint16_t segment;   // A000h, B000h or B800h
    std::uint32_t page_size; // bytes a display page takes in the window
    dac_palette palette;
    std::uint8_t misc;
    std::array<std::uint8_t, seq_count> seq;
    std::array<std::uint8_t, crtc_count> crtc;
    std::array<std::uint8_t, attr_count> attr;
    std::array<std::uint8_t, gc_count> gc;
};

// Every mode of the table, in mode order.
std::span<const mode_info> mode_table();

// The mode's row, or nullptr when the table has none (bit 7 is ignored).
const mode_info* find_mode(std::uint8_t mode);

// A mode set's register work: loads the mode's registers (the attribute
// controller with its palette address source set, its flip-flop reset, the
// DAC mask FFh) and, unless bit 7 of mode is set, clears the memory as a
// BIOS does (blanks with attribute 07h in the text modes' planes 0 and 1,
// zeros in graphics). The latches are cleared. Returns false, changing
// nothing, for a mode the table does not have.
bool set_mode_registers(state& s, std::uint8_t mode);

} // namespace pc::vga
