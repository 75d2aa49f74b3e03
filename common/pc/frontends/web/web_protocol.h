// What the web front end sends to its page: binary WebSocket messages, each
// one byte of kind and its payload, numbers little-endian. The page keeps a
// copy of the screen and applies them in order; client_screen is that copy
// in C++, the same rules the page's script follows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/state.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace pc::web {

enum class kind : std::uint8_t {
    font = 1,    // 256 glyphs of 16 rows, one byte a row, bit 7 leftmost
    palette = 2, // 256 DAC entries as 8-bit RGB, then the 16 text attribute colours
    mode = 3,    // the mode number, then 1 for a text mode, 0 for graphics
    text = 4,    // runs: u16 first cell, u16 cells, then each cell u16 (character | attribute << 8)
    rows = 5,    // u16 first row, u16 rows, then 320 bytes a row of the frame buffer
    cursor = 6,  // u8 shown, u8 column, u8 row
    role = 7,    // u8 0: this page drives the keyboard, 1: it watches
    ended = 8,   // the machine has ended
    notice = 9,  // UTF-8 text: what a host key did, shown for a few seconds
};

constexpr int frame_width = 320;
constexpr int frame_height = 200;

using message = std::vector<std::uint8_t>;

// The font message for the 8x16 font.
message encode_font(const font& f);
message encode_role(bool drives);
message encode_ended();
message encode_notice(std::string_view text);

// The messages that take a page showing `shown` to `latest`; with no
// `shown`, everything `latest` shows (a page that has just connected).
// Nothing when they show alike.
std::vector<message> encode_update(const video_state* shown, const video_state& latest);

// A page's copy of the screen.
struct client_screen {
    bool has_mode = false;
    std::uint8_t mode = 0;
    bool text_mode = true;
    std::array<rgb, 256> dac{};
    std::array<rgb, 16> attribute{};
    std::array<std::uint16_t, text_rows * text_cols> text{};
    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(frame_width * frame_height);
    std::vector<std::uint8_t> glyphs; // 256 * 16 once the font has come
    bool cursor_shown = false;        // in a text mode; graphics modes show no cursor
    int cursor_col = 0, cursor_row = 0;
    bool drives = false;
    bool ended = false;
    std::string notice; // the last one

    // Applies one message; false for one that is malformed (nothing is
    // changed then).
    bool apply(std::span<const std::uint8_t> m);
    bool apply_text(const std::uint8_t* p, std::size_t n);
    bool apply_rows(const std::uint8_t* p, std::size_t n);

    bool cursor_visible() const { return text_mode && cursor_shown; }

    // The 640x400 picture the page draws (pc/render.h's screen_image).
    std::vector<rgb> image() const;
};

} // namespace pc::web
