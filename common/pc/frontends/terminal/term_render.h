// What the terminal front end shows, as pure functions of the machine's video
// state: the screen as a grid of terminal cells the size of the terminal, and
// the escape output that turns one grid on the terminal into the next.
//
// A text picture is its cells (80x25, 40x25 in modes 00h and 01h, 80x43 or
// 80x50 with the 8x8 font: one terminal cell a PC cell, so the text reads
// and copies as it is) in their PC colours, code page 437 as Unicode, placed
// at the top left; a terminal too small for it shows what fits, around the
// cursor. A graphics picture is drawn with upper half blocks, each cell two
// pixels stacked (foreground above, background below), its pixels (320x200,
// 640x480, ...) box-filtered to the largest 4:3 grid that fits, centred: a
// 640-pixel-wide mode takes as many cells as the terminal has.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/state.h"
#include "pc/screen/screen.h"

namespace pc::term {

// The colours a terminal can show.
enum class colour_depth : std::uint8_t {
    basic,     // the 16 ANSI colours (SGR 30-37, 90-97)
    indexed,   // xterm's 256 (SGR 38;5)
    truecolor, // 24-bit (SGR 38;2)
};

// From the environment: COLORTERM=truecolor or 24bit gives 24-bit colour, a
// TERM that names 256 colours the 256-colour set, anything else 16 colours.
// Inside tmux, tmux_features is what tmux says its client (the terminal it
// runs in) can do, comma-separated: RGB there is 24-bit colour too. Null
// pointers stand for unset variables.
colour_depth colour_depth_from_env(const char* colorterm, const char* term,
                                   const char* tmux_features = nullptr);

// The nearest entry of xterm's colour cube and grey ramp (16-255), as a
// person sees colours (OKLab).
std::uint8_t nearest_indexed(rgb c);
// The nearest of the 16 PC colours (OKLab), as an ANSI number (0-7 normal,
// 8-15 bright): PC blue (1) is ANSI blue (4), PC brown (6) ANSI yellow (3), ...
std::uint8_t nearest_basic(rgb c);

constexpr char32_t upper_half_block = U'\u2580';

struct cell {
    char32_t ch = U' ';
    rgb fg{170, 170, 170};
    rgb bg{0, 0, 0};
    bool operator==(const cell&) const = default;
};

// What stands on the terminal: cols x rows cells row by row, and the cursor.
struct frame {
    int cols = 0, rows = 0;
    std::vector<cell> cells;
    int cursor_x = -1, cursor_y = -1; // -1: hidden

    frame() = default;
    frame(int c, int r) : cols(c), rows(r), cells(std::size_t(c) * std::size_t(r)) {}
    cell& at(int x, int y) { return cells[std::size_t(y) * std::size_t(cols) + std::size_t(x)]; }
    const cell& at(int x, int y) const { return cells[std::size_t(y) * std::size_t(cols) + std::size_t(x)]; }
    bool operator==(const frame&) const = default;
};

// The size of the half-block grid for a terminal of term_cols x term_rows
// whose cells are cell_aspect (width / height, 0.5 for the usual cells) in
// shape: the largest grid that shows a picture of pixels_across x
// pixels_down at 4:3 and fits, at most a cell a pixel across and a cell
// half a pixel down.
struct grid_size {
    int cols = 0, rows = 0;
    bool operator==(const grid_size&) const = default;
};
grid_size graphics_grid(int term_cols, int term_rows, double cell_aspect, int pixels_across = 320,
                        int pixels_down = 200);

// A graphics picture as cols x rows half-block cells (the cursor hidden):
// each half is the mean of the pixels it covers, weighted by how much of
// each pixel it covers, in the colours of the DAC.
frame graphics_cells(const picture& p, int cols, int rows);

// A text picture's cells, with the cursor where the PC has it. Attribute
// bit 7 (blink) is shown steady, as in shot and the window.
frame text_cells(const picture& p);

// A terminal smaller than the text screen (screen_cols x screen_rows) shows
// what fits of it: the columns from the left, and the rows around the
// cursor, the view scrolled just enough to hold it (a terminal one row short
// of 25 shows rows 0-23, and rows 1-24 while the cursor is on the last). It
// covers none of them with a hint: the front end shows this one as a notice
// for a few seconds, when the terminal becomes too small.
bool smaller_than_text_screen(int term_cols, int term_rows, int screen_cols = text_cols,
                              int screen_rows = text_rows);
std::string small_terminal_hint(int term_cols, int term_rows, int screen_cols = text_cols,
                                int screen_rows = text_rows);
// The text screen's row on the terminal's first row.
int text_view_top(int cursor_y, int term_rows, int screen_rows = text_rows);

// A pixel's colour as a terminal of this depth shows it in a graphics mode:
// with 16 or 256 colours, ordered dithering (a 4x4 Bayer pattern at pixel
// x, y) between the colours of the set, so that a colour between them
// shows as their mix; a colour of the set stays as it is. 24-bit: c.
rgb dithered(rgb c, int x, int y, colour_depth depth);

// The whole terminal for a picture: its text cells, or its pixels (dithered
// for the depth). A notice (what a host key did) stands at the right of the
// terminal's last row, over whatever is there, in the hint's colours.
frame compose(const picture& p, int term_cols, int term_rows, double cell_aspect,
              colour_depth depth = colour_depth::truecolor, std::string_view notice = {});

// Cells of `next` that differ from what `shown` has at the same place by at
// most `tolerance` in each colour channel, with the same character, take the
// shown cell: an animation whose colours drift slowly is sent when the
// difference grows past it, not every frame. `next` then stays what the
// terminal shows. Nothing changes when the sizes differ.
void keep_close_cells(const frame& shown, frame& next, int tolerance);

// The tolerance of keep_close_cells for a colour depth: only 24-bit colour
// has steps fine enough to skip; 256 and 16 colours are sent as they change.
int colour_tolerance(colour_depth depth);

// Redraws a second from PC_TERMINAL_FPS (unset or empty: 30, what a terminal
// shows smoothly); 0 with the reason for a value that is not a whole number
// from 1 to 70.
int frame_rate_from_env(const char* value, std::string& error);

// The kilobytes a second a terminal is sent at most, from PC_TERMINAL_KBPS
// (unset or empty: 300, which keeps a terminal and tmux at a few percent of
// a core); 0 with the reason for a value that is not a whole number from 16
// to 1000000.
int byte_rate_from_env(const char* value, std::string& error);

// The time from one redraw to the next: the frame rate's interval, or, after
// a frame of `bytes`, the time those bytes take at kbytes_per_s, when longer.
// A picture that changes whole every frame is drawn less often rather than
// flood the terminal.
std::chrono::nanoseconds redraw_interval(std::size_t bytes, int frame_rate, int kbytes_per_s);

// Escape output that turns `before` on the terminal into `after`: only the
// cells that differ, unless before has another size (or none), when the
// screen is cleared and drawn whole. Autowrap is expected off.
std::string update(const frame& before, const frame& after, colour_depth depth);
// The same, where a changed cell whose colours are within `tolerance` of the
// colours just set (its left neighbour's, mostly) is drawn in them without
// setting them again; `after` records the colours each cell was drawn in.
std::string update(const frame& before, frame& after, colour_depth depth, int tolerance);

} // namespace pc::term
