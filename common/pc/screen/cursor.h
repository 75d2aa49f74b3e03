// The text cursor's place, shape and colour: the same for every front end.
#pragma once

#include <cstdint>

#include "pc/machine/state.h"
#include "pc/screen/render.h"

namespace pc {

// The text cursor as the VGA draws it in the text modes: scan lines 13 and 14 of
// its cell in the cell's foreground colour, blinking every 8 frames. The
// cell is width pixels wide: 16 in the 40-column modes, else 8.
struct cursor_mark {
    bool shown = false;
    int col = 0, row = 0;
    rgb colour{};
    int width = 8;
};
constexpr int cursor_first_line = 13;
constexpr int cursor_lines = 2;
constexpr std::uint64_t cursor_phase_ns = 8'000'000'000ull / 70; // 8 frames of 70 Hz
constexpr bool cursor_blink_on(std::uint64_t ns) {
    return (ns / cursor_phase_ns) % 2 == 0;
}

// The cursor for a state: shown in a text mode when inside the screen (the
// blink phase is the caller's).
cursor_mark cursor_of(const video_state& v);

} // namespace pc
