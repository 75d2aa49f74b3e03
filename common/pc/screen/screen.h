// The screen as every viewer sees it (shot, the window, the terminal): which
// modes show the text screen and which the frame buffer, the DAC's colours as
// RGB, and a viewer's copy of what it shows with the one test of whether the
// machine now shows something else.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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

// Modes 00h-03h and 07h show the text screen; every other mode is graphics,
// shown as the 320x200 frame buffer in 256 colours.
constexpr bool is_text_mode(std::uint8_t mode) {
    const std::uint8_t m = mode_number(mode);
    return m <= 0x03 || m == 0x07;
}

// Character columns of a mode: 40 in 00h and 01h, 80 in 02h, 03h and 07h; in
// graphics modes the 40 cells of 8x8 pixels across the 320-pixel frame
// buffer.
constexpr int text_columns(std::uint8_t mode) {
    const std::uint8_t m = mode_number(mode);
    return is_text_mode(m) && m >= 0x02 ? 80 : 40;
}

// The cells of one row of the text screen (its row stride), as the VGA lays
// out the memory at B800h: the mode's columns in a text mode, so 40 in modes
// 00h and 01h. Graphics modes do not use the text screen; it keeps the
// layout of 80 columns there.
constexpr int text_stride(std::uint8_t mode) {
    return is_text_mode(mode) ? text_columns(mode) : text_cols;
}

// The text screen's cells in use: text_stride x text_rows.
constexpr int text_cell_count(std::uint8_t mode) {
    return text_stride(mode) * text_rows;
}

// A six-bit DAC value scaled to eight bits exactly: v * 255 / 63, rounded.
// Bits 6 and 7 are not part of the value.
constexpr std::uint8_t dac8(std::uint8_t v) {
    return std::uint8_t(((v & 63) * 255 + 31) / 63);
}

// One DAC entry (red, green, blue) as RGB.
constexpr rgb dac_rgb(const std::uint8_t dac[3]) {
    return {dac8(dac[0]), dac8(dac[1]), dac8(dac[2])};
}

// Text attribute colour (0-15) to DAC entry, through the VGA attribute
// controller's default palette: brown is entry 20, colours 8-15 are 56-63.
constexpr std::uint8_t attribute_dac_entry(int colour) {
    constexpr std::uint8_t map[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    return map[colour & 15];
}

// The whole DAC as RGB, by entry.
std::array<rgb, 256> dac_palette(const video_state& v);

// The 16 colours of text attributes as the DAC shows them.
std::array<rgb, 16> attribute_colours(const video_state& v);

// Copies what a person sees of the live state into `shown`: mode, cursor,
// DAC and text screen while holding `lock` (the devices change them together
// under it), then in a graphics mode the frame buffer, read as it is, since
// programs write it without the lock. The rest of `shown` (the DAC ports'
// state, the frame buffer in text modes) is left as it was.
void copy_shown(const video_state& live, machine_lock& lock, video_state& shown);

// Whether two states show differently: mode and DAC, then the text screen's
// cells in use (text_cell_count) and the cursor in a text mode, or the 64000
// visible bytes of the frame buffer in a graphics mode. Nothing else counts.
bool shows_differently(const video_state& a, const video_state& b);

// A viewer's account of the screen: the state it shows and its latest look
// at the machine, two copies of the video state kept on the heap (each is
// some 70 KB).
class screen_view {
  public:
    screen_view();

    // Copies what the machine shows now (copy_shown) and tells whether it
    // shows differently from what the viewer shows; before the viewer has
    // shown anything, it does.
    bool look(const video_state& live, machine_lock& lock);

    // The latest look is what the viewer shows from now on.
    void show_latest();

    const video_state& shown() const { return *shown_; }
    const video_state& latest() const { return *latest_; }

  private:
    std::unique_ptr<video_state> shown_, latest_;
    bool showing_ = false;
};

} // namespace pc
