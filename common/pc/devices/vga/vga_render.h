// What the VGA shows, from its registers and planes alone (not the mode
// number): the CRT controller's start address, offset, line compare, scan
// doubling, display ends, byte/word/doubleword addressing and row-scan
// address substitution (CGA's banks), the sequencer's clocking, the
// graphics controller's shift-register modes and the attribute controller's
// palette, colour select, plane enable and panning.
//
// The picture is one byte a pixel, each an index into the DAC with the DAC
// mask (3C6h) already ANDed in: the caller looks the bytes up in its DAC and
// does nothing else. Pixels are logical (320 across in modes 0Dh and 13h);
// dot_width and line_height say how many dots and scan lines each covers.
// Text modes are not drawn here: the geometry says what the text path needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/devices/vga/vga_state.h"

namespace pc::vga {

enum class display_kind : std::uint8_t { graphics, text };

// How the shift register takes the planes.
enum class pixel_format : std::uint8_t {
    planar,     // one bit of each plane a pixel (16 colours and fewer)
    interleave, // two bits of planes 0 and 1 (and 2 and 3) a pixel: CGA's 4 colours
    packed,     // one byte a pixel, planes 0-3 in turn: 256 colours
    nibble,     // 256-colour shifting without the attribute controller's 8-bit mode: 4 bits a pixel
};

constexpr int max_width = 256 * 9;
constexpr int max_height = 1024;

struct display {
    display_kind kind = display_kind::graphics;
    pixel_format format = pixel_format::planar;
    // The screen shows nothing but the overscan colour: the sequencer's
    // screen-off bit, or the attribute controller's palette address source
    // at 0 (a program loading the palette).
    bool blanked = false;
    int width = 0, height = 0; // graphics: pixels; text: columns and rows
    int colours = 0;           // graphics: how many DAC entries its pixels can show
    int dot_width = 1;         // dots a pixel (or a character's column) covers across
    int line_height = 1;       // scan lines a picture row covers
    int scan_lines = 0;        // the vertical display end + 1
    int char_width = 8;        // dots a character clock: 8 or 9
    int char_height = 1;       // scan lines a character row (the maximum scan line + 1)
    int split_row = -1;        // the first picture row shown from address 0 (line compare), or -1
    std::uint16_t start = 0;   // the CRTC start address
    std::uint16_t stride = 0;  // text: cells a row; graphics: character clocks a row (offset * 2)
    std::uint16_t cursor = 0;  // text: the cursor's address
    std::uint8_t cursor_first = 0, cursor_last = 0; // text: its scan lines
    bool cursor_off = false;
};

// The picture's geometry and kind, without drawing it.
display geometry(const state& s);

// Draws a graphics picture into out (row after row, width * height bytes)
// and returns its geometry; out is left alone for text, or when capacity is
// short of width * height.
display render(const state& s, std::uint8_t* out, std::size_t capacity);

// The same into a vector sized to fit (empty for text).
std::vector<std::uint8_t> render(const state& s, display& info);

} // namespace pc::vga
