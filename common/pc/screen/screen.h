// The screen as every viewer sees it (shot, save, the window, the terminal,
// the page): the picture the monitor shows, made once from the VGA's
// registers and memory (pc/devices/vga) and the text screen, with the DAC's
// colours; and a viewer's copy of what it shows with the one test of whether
// the machine now shows something else.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/dac.h"
#include "pc/machine/futex.h"
#include "pc/machine/state.h"

namespace pc {

struct rgb {
    std::uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};

// The mode a mode set asks for, without bit 7 (keep the video memory).
constexpr std::uint8_t mode_number(std::uint8_t mode) {
    return std::uint8_t(mode & 0x7F);
}

// Modes 00h-03h and 07h are the BIOS's text modes (its teletype and cursor
// keep to the text screen there); every other mode draws into the planes.
constexpr bool is_text_mode(std::uint8_t mode) {
    const std::uint8_t m = mode_number(mode);
    return m <= 0x03 || m == 0x07;
}

// Character columns of a text mode: 40 in 00h and 01h, 80 in 02h, 03h and 07h.
constexpr int text_columns(std::uint8_t mode) {
    const std::uint8_t m = mode_number(mode);
    return is_text_mode(m) && m >= 0x02 ? 80 : 40;
}

// A six-bit DAC value scaled to eight bits exactly: v * 255 / 63, rounded.
// Bits 6 and 7 are not part of the value.
constexpr std::uint8_t dac8(std::uint8_t v) {
    return fileio::dac_to_8(v);
}

// One DAC entry (red, green, blue) as RGB.
constexpr rgb dac_rgb(const std::uint8_t dac[3]) {
    return {dac8(dac[0]), dac8(dac[1]), dac8(dac[2])};
}

// What the monitor shows. A graphics picture is its pixels as DAC entries
// (the attribute controller and the DAC mask applied), each pixel dot_width
// dots across and line_height scan lines down; a text picture is its cells
// (character | attribute << 8), each cell_width dots across and
// cell_height scan lines down, with the DAC entry of each of the 16
// attribute colours. Either way the screen is dots x scan_lines: 640x400 in
// mode 13h, 640x480 in 12h, 640x350 in 10h and 80x43 text.
struct picture {
    std::uint8_t mode = 0x03;   // the BIOS's mode number
    bool text = true;           // the attribute controller's graphics bit is clear
    std::array<rgb, 256> dac{}; // the DAC's entries as RGB
    int dots = 640, scan_lines = 400;

    // Graphics.
    bool packed = false; // a byte a pixel (256 colours)
    int width = 0, height = 0;
    int dot_width = 1, line_height = 1;
    std::vector<std::uint8_t> pixels; // width * height

    // Text.
    int cols = 0, rows = 0;
    int cell_width = 8, cell_height = 16;
    int font_height = 16;                     // the BIOS's font: rows of a glyph drawn in the cell
    std::vector<std::uint16_t> cells;         // cols * rows
    std::array<std::uint8_t, 16> attribute{}; // attribute colour -> DAC entry
    bool blink = true;                     // attribute bit 7 blinks (shown steady); else a bright background
    int cursor_col = -1, cursor_row = -1;  // -1: no cursor shows
    int cursor_first = 0, cursor_last = 0; // its scan lines in the cell

    bool operator==(const picture&) const = default;

    // A cell's colours as DAC entries and as RGB (bit 7 shown steady when it blinks).
    std::uint8_t foreground_entry(std::uint16_t cell) const { return attribute[(cell >> 8) & 15]; }
    std::uint8_t background_entry(std::uint16_t cell) const {
        return attribute[(cell >> 12) & (blink ? 7 : 15)];
    }
    rgb foreground(std::uint16_t cell) const { return dac[foreground_entry(cell)]; }
    rgb background(std::uint16_t cell) const { return dac[background_entry(cell)]; }
};

// The picture the live state shows: the registers, DAC, mode and text
// cells are copied under `lock` (the devices change them together), the
// planes read as they are, since programs write them without the lock.
// scratch holds the copy of the VGA's registers the picture is made from. Without
// pixels, a graphics picture is made without them (for the text only).
picture picture_of(const video_state& live, machine_lock& lock, vga::state& scratch, bool pixels = true);
// The same without taking the lock: the caller holds it, or nobody else
// changes the state.
picture picture_of(const video_state& v, bool pixels = true);

// The text screen as scripts read it (`text FILE`, `waitfor text`): the
// text picture shown; in a graphics mode, the text screen's memory as the
// text modes left it, 80 x 25 cells from its start.
picture text_screen_of(const video_state& v);

// A row of a text picture as UTF-8 (code page 437), trailing blanks cut:
// the text `text FILE` writes and `waitfor text` looks for. Empty for a row
// the picture does not have.
std::string text_row_utf8(const picture& p, int row);

// A viewer's account of the screen: the picture it shows and its latest look
// at the machine.
class screen_view {
  public:
    screen_view();

    // Makes the picture the machine shows now and tells whether it differs
    // from what the viewer shows; before the viewer has shown anything, it
    // does.
    bool look(const video_state& live, machine_lock& lock);

    // The latest look is what the viewer shows from now on.
    void show_latest();

    const picture& shown() const { return shown_; }
    const picture& latest() const { return latest_; }

  private:
    std::unique_ptr<vga::state> scratch_;    // the registers of this look
    std::unique_ptr<vga::state> drawn_;      // the planes and registers the pixels were drawn from
    std::vector<std::uint8_t> drawn_pixels_; // and those pixels
    // Which drawing's pixels each picture holds (0: none): pictures of the
    // same drawing need no copy nor comparison of their pixels.
    std::uint64_t drawn_gen_ = 0, latest_gen_ = 0, shown_gen_ = 0;
    picture shown_, latest_;
    bool showing_ = false;
};

} // namespace pc
