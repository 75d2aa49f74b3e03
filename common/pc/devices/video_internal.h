// What the VGA's device file (video.cpp) and its BIOS (video_bios.cpp)
// share: the text pages, the cursor, the mode's palette, the graphics
// modes' character cells. The callers hold the machine's lock.
#pragma once

#include <cstdint>

#include "pc/devices/vga/vga_modes.h"
#include "pc/devices/video.h"
#include "pc/machine/state.h"

namespace pc::video {

// video_state::scan_lines: the scan lines of the next text mode set.
constexpr std::uint8_t scan_400 = 0, scan_350 = 1, scan_200 = 2;

// Bytes a display page takes: the mode's page size in graphics, the cells
// of the text screen rounded to 256 bytes in text.
int page_bytes(const video_state& v);

// The DAC's standard palette of a mode.
void load_mode_palette(video_state& v, const vga::mode_info& row);
// count DAC entries from first as grey of the same brightness.
void sum_to_grey(video_state& v, int first, int count);
// A text mode's cells char_height scan lines high: the CRT controller's
// maximum scan line and cursor, the BIOS's rows and font height.
void set_text_rows(video_state& v, int char_height);
// The CRT controller's cursor location from the BIOS's cursor.
void place_cursor(video_state& v);

// Writes one character cell of the active page in a text mode, or draws it
// in a graphics mode; the cursor does not move, nothing outside the screen.
void store_char(video_state& v, int x, int y, std::uint8_t ch, std::uint8_t attr);

// Graphics modes: count character rows of columns first..last moved from
// row `from` to row `to`; rows blanked in colour; one character drawn in
// the mode's font (bit 7 of colour XORs it, but in mode 13h).
void move_cell_rows(video_state& v, int to, int from, int count, int first, int last);
void blank_cell_rows(video_state& v, int row, int count, int first, int last, std::uint8_t colour);
void draw_cell(video_state& v, int x, int y, std::uint8_t ch, std::uint8_t colour);

// The BIOS's font of a height (8, 14 or 16): the console font's 256 glyphs,
// or nullptr when it cannot be read.
const std::uint8_t* rom_glyphs(int height);
// Glyphs of `height` rows into plane 2, 32 bytes a character, from
// character `first` on, in font block `block` (0-7), as the BIOS loads them.
void load_font(video_state& v, const std::uint8_t* glyphs, int height, int first, int count, int block);

} // namespace pc::video
