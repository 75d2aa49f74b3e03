// The text cursor's place, shape and colour: the same for every front end.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/screen/screen.h"

namespace pc {

// The text cursor as the VGA draws it: the scan lines of its cell the CRT
// controller gives (13 and 14 of a 16-line cell in mode 03h), in the cell's
// foreground colour, blinking every 8 frames. Its place and size are in the
// dots and scan lines of the screen image (pc/render.h).
struct cursor_mark {
    bool shown = false;
    int col = 0, row = 0; // its cell
    int x = 0, y = 0;     // its first dot and scan line
    int width = 8, lines = 2;
    rgb colour{};
};
constexpr std::uint64_t cursor_phase_ns = 8'000'000'000ull / 70; // 8 frames of 70 Hz
constexpr bool cursor_blink_on(std::uint64_t ns) {
    return (ns / cursor_phase_ns) % 2 == 0;
}

// The cursor of a picture: shown in a text picture whose cursor is on the
// screen (the blink phase is the caller's).
cursor_mark cursor_of(const picture& p);

// Draws it into a screen image of the picture (p.dots x p.scan_lines).
void draw_cursor(std::vector<rgb>& image, const picture& p, const cursor_mark& c);

} // namespace pc
