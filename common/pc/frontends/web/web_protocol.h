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

#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace pc::web {

enum class kind : std::uint8_t {
    font = 1,    // u8 rows a glyph, then 256 glyphs of that many rows, one byte a row, bit 7 leftmost
    palette = 2, // 256 DAC entries as 8-bit RGB, then the 16 text attribute colours
    mode = 3,    // the screen's shape (below)
    text = 4,    // runs: u16 first cell, u16 cells, then each cell u16 (character | attribute << 8)
    rows = 5,    // u16 first row, u16 rows, then the picture's width in bytes a row of its pixels
    cursor = 6,  // u8 shown, u8 column, u8 row, u8 first scan line in the cell, u8 scan lines
    role = 7,    // u8 0: this page drives the keyboard, 1: it watches
    ended = 8,   // the machine has ended
    notice = 9,  // UTF-8 text: what a host key did, shown for a few seconds
};

// The mode message: u8 mode number, u8 1 for text and 0 for graphics, u16
// dots and u16 scan lines of the screen (the page's canvas); then for
// text u8 columns, u8 rows, u8 cell width, u8 cell height, u8 scan lines a
// glyph row takes, u8 1 when attribute bit 7 blinks; for graphics u16
// width, u16 height, u8 dot width, u8 line height.
constexpr int max_width = 1024, max_height = 1024, max_cells = 132 * 60;

using message = std::vector<std::uint8_t>;

// The font message for a font (up to 32 rows a glyph).
message encode_font(const font& f);
message encode_role(bool drives);
message encode_ended();
message encode_notice(std::string_view text);

// The messages that take a page showing `shown` to `latest`, whose text is
// drawn in f (the font of latest.font_height); with no `shown`, everything
// `latest` shows (a page that has just connected). Nothing when they show
// alike.
std::vector<message> encode_update(const picture* shown, const picture& latest, const font& f);

// A page's copy of the screen.
struct client_screen {
    bool has_mode = false;
    std::uint8_t mode = 0;
    bool text_mode = true;
    int dots = 640, scan_lines = 400;
    int cols = 80, rows = 25, cell_width = 8, cell_height = 16, glyph_lines = 1;
    bool blink = true;
    int width = 0, height = 0, dot_width = 1, line_height = 1;
    std::array<rgb, 256> dac{};
    std::array<rgb, 16> attribute{};
    std::vector<std::uint16_t> text;
    std::vector<std::uint8_t> frame;
    int font_height = 0;
    std::vector<std::uint8_t> glyphs; // 256 * font_height once a font has come
    bool cursor_shown = false;        // in a text mode; graphics modes show no cursor
    int cursor_col = 0, cursor_row = 0, cursor_first = 13, cursor_lines = 2;
    bool drives = false;
    bool ended = false;
    std::string notice; // the last one

    // Applies one message; false for one that is malformed (nothing is
    // changed then).
    bool apply(std::span<const std::uint8_t> m);
    bool apply_mode(const std::uint8_t* p, std::size_t n);
    bool apply_text(const std::uint8_t* p, std::size_t n);
    bool apply_rows(const std::uint8_t* p, std::size_t n);

    bool cursor_visible() const { return text_mode && cursor_shown; }

    // The dots x scan_lines picture the page draws (pc/render.h's
    // screen_image), without the cursor.
    std::vector<rgb> image() const;
};

} // namespace pc::web
