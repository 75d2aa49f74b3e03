#include "pc/screen/text_left.h"

#include "pc/screen/cp437.h"
#include "pc/screen/screen.h"

namespace pc {

std::string text_left_behind(const video_state& v) {
    if (!is_text_mode(v.mode)) return {};
    auto blank = [](std::uint16_t cell) {
        const char32_t c = cp437[cell & 0xFF];
        return c == U' ' || c == U'\u00A0';
    };
    const int cols = text_stride(v.mode);
    int last_row = -1;
    for (int i = 0; i < cols * text_rows; ++i)
        if (!blank(v.text[i])) last_row = i / cols;
    std::string out;
    for (int y = 0; y <= last_row; ++y) {
        const std::uint16_t* row = v.text + y * cols;
        int end = cols;
        while (end > 0 && blank(row[end - 1]))
            --end;
        for (int x = 0; x < end; ++x)
            append_utf8(out, blank(row[x]) ? U' ' : cp437[row[x] & 0xFF]);
        out += '\n';
    }
    return out;
}

} // namespace pc
