// The terminal's mouse: xterm's mouse reports, turned on where the terminal
// offers them (any motion, mode 1003, else motion while a button is held,
// 1002, in the SGR form of 1006) and off again on every way out with the
// rest of the terminal's modes (term_guard.h). A report, "Esc [ < b ; col ;
// row M" for a press or motion and "m" for a release (the older "Esc [ M"
// and three bytes too), is a place on the PC's picture and the buttons held:
// the text screen's cell in a text mode, the half-block grid's in a
// graphics mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::term {

constexpr std::string_view mouse_on_sequence = "\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view mouse_off_sequence = "\x1b[?1006l\x1b[?1003l\x1b[?1002l";

// TERM names a terminal that reports the mouse: xterm and its kin, tmux,
// screen, rxvt and the like; not the Linux console (gpm's), not dumb.
bool offers_mouse(const char* term);

struct mouse_report {
    int code = 0;         // buttons (0 left, 1 middle, 2 right, 3 none), +4 Shift, +8 Meta,
                          // +16 Ctrl, +32 motion, +64 the wheel
    int col = 0, row = 0; // from 1
    bool release = false;
    bool operator==(const mouse_report&) const = default;
};

// An SGR report's parameters (from the '<') and final byte; nullopt when it
// is none.
std::optional<mouse_report> parse_sgr_mouse(std::string_view params, char final);
// The older report's three bytes after "Esc [ M", each 32 up.
mouse_report parse_x10_mouse(unsigned char b, unsigned char x, unsigned char y);

// Where the picture stands on the terminal, in cells (term_render.h's layout).
struct picture_cells {
    int left = 0, top = 0, cols = 0, rows = 0;
    bool operator==(const picture_cells&) const = default;
};
picture_cells picture_on_terminal(std::uint8_t mode, int term_cols, int term_rows, double cell_aspect);

// Reports to the PC's mouse.
class mouse_translator {
  public:
    struct effect {
        bool place = false;
        double fx = 0, fy = 0; // the middle of the cell, as fractions of the picture
        bool buttons = false;  // the buttons held changed
        std::uint8_t held = 0;
        bool operator==(const effect&) const = default;
    };
    effect report(const mouse_report& r, const picture_cells& picture);

  private:
    std::uint8_t held_ = 0;
};

} // namespace pc::term
