// What a person sees, as pure functions of the screen's picture
// (pc/screen.h): the screen as RGB dots, and as the monitor shows it at
// 4:3, for shot and the window. The screen is the picture's dots x scan
// lines: a text mode's cells drawn with a console font (40-column cells 16
// dots wide, each glyph column doubled), a graphics mode's pixels each
// dot_width x line_height dots (mode 13h's 320x200 doubled to 640x400).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileio/ratio.h"
#include "pc/machine/state.h"
#include "pc/screen/screen.h"

namespace pc {

// The 4:3 picture a monitor shows: every mode fills it.
constexpr int screen_width = 640;
constexpr int screen_height = 480;

// A console font as 256 glyphs in code page 437 order, one byte a glyph row,
// bit 7 the leftmost pixel.
struct font {
    int width = 8;
    int height = 0;
    std::vector<std::uint8_t> glyphs; // 256 * height
    const std::uint8_t* glyph(std::uint8_t c) const { return glyphs.data() + c * height; }
};

// Reads a PSF1 or PSF2 font, gzip-compressed or plain, and arranges its glyphs
// in code page 437 order through its Unicode table (a font without a table is
// taken as already in that order). Glyphs the font lacks are left blank.
// Returns false with a message on failure.
bool load_psf(const std::string& path, font& out, std::string& error);

// The 8x16, 8x14 and 8x8 console fonts: PC_FONT / PC_FONT14 / PC_FONT8 when
// set, else Debian's console fonts. Loaded once. Throws std::runtime_error
// naming the package to install when none can be read.
const font& console_font_16();
const font& console_font_14();
const font& console_font_8();
// The font of a character height: 8 and less the 8x8, up to 14 the 8x14,
// else the 8x16.
const font& console_font(int height);

// The screen as p.dots x p.scan_lines RGB dots, row by row: the text cells
// in f (the font of p.font_height; a shorter font leaves the rows below it
// blank), or the pixels through the DAC. Without the cursor.
std::vector<rgb> screen_image(const picture& p, const font& f);

// How the screen is shown. four_three: stretched to 640x480 (nearest
// neighbour, sampled at each dot's centre: 400 lines show every fifth one
// twice, 350 lines stretch, 480 stay), as a VGA monitor shows every mode;
// square: the screen as it is, square dots (640x400 in mode 13h).
enum class aspect { four_three, square };

// The aspect a PC_ASPECT value names: "square", or "4:3" (also unset or
// empty); nothing for any other.
std::optional<aspect> aspect_named(const char* value);

// PC_ASPECT=square, else four_three. The machine refuses other values when
// it boots.
aspect aspect_from_environment();

struct image_size {
    int width, height;
    bool operator==(const image_size&) const = default;
};
constexpr image_size shown_size(const picture& p, aspect a) {
    return a == aspect::four_three ? image_size{screen_width, screen_height}
                                   : image_size{p.dots, p.scan_lines};
}

// The dot of `n` shown at place i of `shown` (sampled at its centre).
constexpr int source_dot(int i, int n, int shown) {
    return int((2 * long(i) + 1) * n / (2 * long(shown)));
}

// What a person sees: screen_image with its dots placed by source_dot,
// shown_size(p, a). The cursor is drawn when cursor_on and the picture has
// one (its blink phase is the caller's).
std::vector<rgb> shown_image(const picture& p, const font& f, aspect a, bool cursor_on = false);

// The screen as DAC entries, resampled to w x h (nearest neighbour, as
// shown_image): the pixels of a graphics picture, a text picture's cells
// drawn in f in their attribute colours' entries.
std::vector<std::uint8_t> index_image(const picture& p, const font& f, int w, int h);

// The screen image scaled to the shown size (the cursor drawn in it already
// or not).
std::vector<rgb> scale_image(const std::vector<rgb>& image, const picture& p, aspect a);

} // namespace pc
