#include "pc/screen/cursor.h"

#include <algorithm>

namespace pc {

cursor_mark cursor_of(const picture& p) {
    cursor_mark c;
    if (!p.text || p.cursor_col < 0 || p.cursor_row < 0) return c;
    c.shown = true;
    c.col = p.cursor_col;
    c.row = p.cursor_row;
    c.x = c.col * p.cell_width;
    c.y = c.row * p.cell_height + p.cursor_first;
    c.width = p.cell_width;
    c.lines = p.cursor_last - p.cursor_first + 1;
    c.colour = p.foreground(p.cells[std::size_t(c.row * p.cols + c.col)]);
    return c;
}

void draw_cursor(std::vector<rgb>& image, const picture& p, const cursor_mark& c) {
    if (!c.shown) return;
    for (int y = c.y; y < c.y + c.lines && y < p.scan_lines; ++y)
        std::fill_n(image.begin() + std::ptrdiff_t(y) * p.dots + c.x, std::min(c.width, p.dots - c.x),
                    c.colour);
}

} // namespace pc
