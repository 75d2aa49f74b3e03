#include "pc/screen/cursor.h"

#include "pc/screen/screen.h"

namespace pc {

cursor_mark cursor_of(const video_state& v) {
    cursor_mark c;
    const int cols = text_stride(v.mode);
    if (!is_text_mode(v.mode) || v.cursor_x >= cols || v.cursor_y >= text_rows) return c;
    c.shown = true;
    c.col = v.cursor_x;
    c.row = v.cursor_y;
    c.width = image_width / cols;
    const std::uint8_t attr = std::uint8_t(v.text[c.row * cols + c.col] >> 8);
    c.colour = dac_rgb(v.dac[attribute_dac_entry(attr & 15)]);
    return c;
}

} // namespace pc
