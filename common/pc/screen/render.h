// What a person sees, as pure functions of the machine state: the screen as
// RGB pixels, for shot and the window. The canonical image is 640x400: a text
// mode is 80x25 cells of an 8x16 font (40x25 cells 16 pixels wide in modes
// 00h and 01h, each glyph column doubled), a graphics mode the 320x200 frame
// buffer doubled (pc/screen.h tells which modes are which).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fileio/ratio.h"
#include "pc/machine/state.h"
#include "pc/screen/screen.h"

namespace pc {

constexpr int image_width = 640;
constexpr int image_height = 400;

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

// The 8x16 and 8x8 console fonts: PC_FONT / PC_FONT8 when set, else Debian's
// console fonts. Loaded once. Throws std::runtime_error naming the package to
// install when none can be read.
const font& console_font_16();
const font& console_font_8();

// The whole screen as 640x400 pixels, row by row: the text screen in a text
// mode, the frame buffer in a graphics mode.
std::vector<rgb> screen_image(const video_state& v, const font& f16);

// How the 640x400 picture is shown. four_three: stretched to 640x480 (each
// fifth row shown twice, nearest-neighbour), as a VGA monitor showed these
// modes; square: 640x400, square pixels.
enum class aspect { four_three, square };

// The aspect a PC_ASPECT value names: "square", or "4:3" (also unset or
// empty); nothing for any other.
std::optional<aspect> aspect_named(const char* value);

// PC_ASPECT=square, else four_three. The machine refuses other values when
// it boots.
aspect aspect_from_environment();

constexpr int shown_height(aspect a) {
    return a == aspect::four_three ? fileio::four_three_rows(image_height) : image_height;
}

// The picture row shown on row y of the shown picture (sampled at the row's
// centre).
constexpr int source_row(aspect a, int y) {
    return a == aspect::four_three ? fileio::four_three_source_row(y, image_height) : y;
}

// What a person sees: screen_image with its rows placed by source_row,
// image_width x shown_height(a) pixels.
std::vector<rgb> shown_image(const video_state& v, const font& f16, aspect a);

} // namespace pc
