#include "pc/screen/text_left.h"

#include "pc/screen/cp437.h"

namespace pc {

std::string text_left_behind(const picture& p) {
    if (!p.text) return {};
    auto blank = [](std::uint16_t cell) {
        const char32_t c = cp437[cell & 0xFF];
        return c == U' ' || c == U'\u00A0';
    };
    int last_row = -1;
    for (std::size_t i = 0; i < p.cells.size(); ++i)
        if (!blank(p.cells[i])) last_row = int(i) / p.cols;
    std::string out;
    for (int y = 0; y <= last_row; ++y) {
        const std::uint16_t* row = p.cells.data() + std::size_t(y) * std::size_t(p.cols);
        int end = p.cols;
        while (end > 0 && blank(row[end - 1]))
            --end;
        for (int x = 0; x < end; ++x)
            append_utf8(out, blank(row[x]) ? U' ' : cp437[row[x] & 0xFF]);
        out += '\n';
    }
    return out;
}

} // namespace pc
