// Text that the BIOS teletype drew on a mode 13h screen, read back.
#pragma once

#include <cstdint>
#include <string>

#include "pc/screen/render.h"

namespace testsupport {

// One row of 8x8 cells of a mode 13h screen (320 bytes a line) as text: each
// cell that shows a printable glyph of the machine's 8x8 font in white on
// black gives its character, any other cell '?'.
inline std::string graphics_row(const std::uint8_t* vram, int row) {
    const pc::font& f = pc::console_font_8();
    std::string out;
    for (int cell = 0; cell < 40; ++cell) {
        char seen = '?';
        for (int ch = 32; ch < 127 && seen == '?'; ++ch) {
            bool same = true;
            for (int r = 0; r < 8 && same; ++r)
                for (int c = 0; c < 8 && same; ++c) {
                    std::uint8_t px = vram[(row * 8 + r) * 320 + cell * 8 + c];
                    same = px == ((f.glyph(std::uint8_t(ch))[r] & (0x80 >> c)) ? 0x0F : 0);
                }
            if (same) seen = char(ch);
        }
        out += seen;
    }
    return out;
}

} // namespace testsupport
