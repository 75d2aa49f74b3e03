// What the video BIOS does to the planes in its graphics modes, by mode
// number (INT 10h AH=0Ch/0Dh, and AH=09h/0Eh's characters), straight on the
// memory as the mode lays it out: the program's graphics controller and
// sequencer settings are neither used nor changed.
//
// Layouts: 0Dh-12h one bit a pixel in each plane, width / 8 bytes a row,
// pages page_size apart; 04h/05h two bits a pixel and 06h one, the even rows
// from B800:0000h and the odd ones from B800:2000h, 80 bytes a row (under
// odd/even, CPU byte a is plane a & 1 at offset a & ~1); 13h one byte a
// pixel at y * 320 + x, wrapping in the 64 KB window.
#pragma once

#include <cstdint>

#include "pc/devices/vga/vga_state.h"

namespace pc::vga {

// Sets the pixel at (x, y) of page to colour; in the 16-colour, 2-colour and
// CGA modes bit 7 of colour XORs it onto the pixel instead. Coordinates are
// taken as the BIOS takes CX and DX: past the picture they wrap in the
// window. Returns false, changing nothing, when mode is not a graphics mode
// of the table.
bool put_pixel(state& s, std::uint8_t mode, std::uint8_t page, std::uint16_t x, std::uint16_t y,
               std::uint8_t colour);

// The pixel's colour, or -1 when mode is not a graphics mode of the table.
int get_pixel(const state& s, std::uint8_t mode, std::uint8_t page, std::uint16_t x, std::uint16_t y);

// Draws one character of an 8-pixel-wide font (glyph: height rows, bit 7
// the leftmost pixel) into the cell at column, row (cells 8 x height
// pixels): the glyph's pixels in colour on colour 0, or with bit 7 of
// colour set (not in 13h) XORed onto what is there. Returns false when mode
// is not a graphics mode of the table.
bool draw_char(state& s, std::uint8_t mode, std::uint8_t page, int column, int row, const std::uint8_t* glyph,
               int height, std::uint8_t colour);

} // namespace pc::vga
