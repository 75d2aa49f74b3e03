// The screen as RGB pixels.
#include "pc/screen/render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pc {
namespace {

void draw_text(const video_state& v, const font& f, rgb* out) {
    const std::array<rgb, 16> colours = attribute_colours(v);
    // A font too short for the cell leaves the rows below it blank.
    const int rows = f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, 16) : 0;
    // 40-column modes show each glyph column twice: 16-pixel cells.
    const int cols = text_stride(v.mode), widen = image_width / 8 / cols;
    for (int row = 0; row < text_rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::uint16_t cell = v.text[row * cols + col];
            const std::uint8_t* glyph = f.glyphs.data() + (cell & 0xFF) * f.height;
            const rgb fg = colours[(cell >> 8) & 15];
            const rgb bg = colours[(cell >> 12) & 7]; // bit 7 is blink, shown steady
            rgb* p = out + row * 16 * image_width + col * 8 * widen;
            for (int y = 0; y < 16; ++y, p += image_width) {
                const unsigned bits = y < rows ? glyph[y] : 0;
                for (int x = 0; x < 8 * widen; ++x)
                    p[x] = bits & (0x80u >> (x / widen)) ? fg : bg;
            }
        }
    }
}

void draw_graphics(const video_state& v, rgb* out) {
    const std::array<rgb, 256> colours = dac_palette(v);
    for (int y = 0; y < 200; ++y) {
        rgb* line = out + 2 * y * image_width;
        const std::uint8_t* src = v.vram + y * 320;
        for (int x = 0; x < 320; ++x)
            line[2 * x] = line[2 * x + 1] = colours[src[x]];
        std::memcpy(line + image_width, line, image_width * sizeof(rgb));
    }
}

} // namespace

std::vector<rgb> screen_image(const video_state& v, const font& f16) {
    std::vector<rgb> out(std::size_t(image_width) * image_height);
    if (is_text_mode(v.mode))
        draw_text(v, f16, out.data());
    else
        draw_graphics(v, out.data());
    return out;
}

std::optional<aspect> aspect_named(const char* value) {
    const std::string_view v = value ? value : "";
    if (v.empty() || v == "4:3") return aspect::four_three;
    if (v == "square") return aspect::square;
    return std::nullopt;
}

aspect aspect_from_environment() {
    return aspect_named(std::getenv("PC_ASPECT")).value_or(aspect::four_three);
}

std::vector<rgb> shown_image(const video_state& v, const font& f16, aspect a) {
    std::vector<rgb> image = screen_image(v, f16);
    if (a == aspect::square) return image;
    std::vector<rgb> out(std::size_t(image_width) * std::size_t(shown_height(a)));
    for (int y = 0; y < shown_height(a); ++y)
        std::copy_n(image.begin() + std::ptrdiff_t(source_row(a, y)) * image_width, image_width,
                    out.begin() + std::ptrdiff_t(y) * image_width);
    return out;
}

} // namespace pc
