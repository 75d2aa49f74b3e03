// The screen as RGB dots.
#include "pc/screen/render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pc/screen/cursor.h"

namespace pc {
namespace {

void draw_text(const picture& p, const font& f, rgb* out) {
    // A font too short for the cell leaves the rows below it blank.
    const int glyph_rows =
        f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, p.font_height) : 0;
    const int widen = std::max(p.cell_width / 8, 1);
    const int lines_a_row = std::max(p.line_height, 1); // double-scanned text shows each glyph row twice
    for (int row = 0; row < p.rows; ++row) {
        for (int col = 0; col < p.cols; ++col) {
            const std::uint16_t cell = p.cells[std::size_t(row * p.cols + col)];
            const std::uint8_t* glyph = f.glyphs.data() + std::size_t(cell & 0xFF) * std::size_t(f.height);
            const rgb fg = p.foreground(cell), bg = p.background(cell);
            rgb* at = out + std::size_t(row) * std::size_t(p.cell_height) * std::size_t(p.dots) +
                      std::size_t(col * p.cell_width);
            for (int y = 0; y < p.cell_height; ++y, at += p.dots) {
                const int g = y / lines_a_row;
                const unsigned bits = g < glyph_rows ? glyph[g] : 0;
                if (widen == 1)
                    for (int x = 0; x < 8; ++x)
                        at[x] = bits & (0x80u >> x) ? fg : bg;
                else
                    for (int x = 0; x < p.cell_width; ++x)
                        at[x] = bits & (0x80u >> (x / widen)) ? fg : bg;
            }
        }
    }
}

void draw_graphics(const picture& p, rgb* out) {
    const std::size_t dots = std::size_t(p.dots);
    const std::array<rgb, 256> dac = p.dac; // a copy the stores below cannot alias
    for (int y = 0; y < p.height; ++y) {
        const int first = y * p.line_height;
        if (first >= p.scan_lines) return;
        const std::uint8_t* src = p.pixels.data() + std::size_t(y) * std::size_t(p.width);
        rgb* line = out + std::size_t(first) * dots;
        switch (p.dot_width) {
        case 1:
            for (int x = 0; x < p.width; ++x)
                line[x] = dac[src[x]];
            break;
        case 2:
            for (int x = 0; x < p.width; ++x)
                line[2 * x] = line[2 * x + 1] = dac[src[x]];
            break;
        default:
            for (int x = 0; x < p.width; ++x)
                std::fill_n(line + std::ptrdiff_t(x) * p.dot_width, p.dot_width, dac[src[x]]);
            break;
        }
        for (int k = 1; k < p.line_height && first + k < p.scan_lines; ++k)
            std::memcpy(line + std::size_t(k) * dots, line, dots * sizeof(rgb));
    }
}

} // namespace

std::vector<rgb> screen_image(const picture& p, const font& f) {
    std::vector<rgb> out(std::size_t(p.dots) * std::size_t(p.scan_lines), rgb{0, 0, 0});
    if (p.text)
        draw_text(p, f, out.data());
    else if (p.pixels.size() >= std::size_t(p.width) * std::size_t(p.height))
        draw_graphics(p, out.data());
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

std::vector<rgb> scale_image(const std::vector<rgb>& image, const picture& p, aspect a) {
    const image_size s = shown_size(p, a);
    if (s.width == p.dots && s.height == p.scan_lines) return image;
    std::vector<rgb> out(std::size_t(s.width) * std::size_t(s.height));
    std::vector<int> xs(std::size_t(s.width));
    for (int x = 0; x < s.width; ++x)
        xs[std::size_t(x)] = source_dot(x, p.dots, s.width);
    for (int y = 0; y < s.height; ++y) {
        const rgb* src =
            image.data() + std::size_t(source_dot(y, p.scan_lines, s.height)) * std::size_t(p.dots);
        rgb* dst = out.data() + std::size_t(y) * std::size_t(s.width);
        if (s.width == p.dots)
            std::copy_n(src, s.width, dst);
        else
            for (int x = 0; x < s.width; ++x)
                dst[x] = src[xs[std::size_t(x)]];
    }
    return out;
}

std::vector<std::uint8_t> index_image(const picture& p, const font& f, int w, int h) {
    std::vector<std::uint8_t> out(std::size_t(w) * std::size_t(h), 0);
    const int glyph_rows =
        f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, p.font_height) : 0;
    for (int y = 0; y < h; ++y) {
        const int line = source_dot(y, p.scan_lines, h);
        for (int x = 0; x < w; ++x) {
            const int dot = source_dot(x, p.dots, w);
            std::uint8_t& e = out[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (!p.text) {
                const int py = line / std::max(p.line_height, 1), px = dot / std::max(p.dot_width, 1);
                if (py < p.height && px < p.width)
                    e = p.pixels[std::size_t(py) * std::size_t(p.width) + std::size_t(px)];
                continue;
            }
            const int row = line / p.cell_height, col = dot / p.cell_width;
            if (row >= p.rows || col >= p.cols) continue;
            const std::uint16_t cell = p.cells[std::size_t(row * p.cols + col)];
            const int g = (line % p.cell_height) / std::max(p.line_height, 1);
            const unsigned bits = g < glyph_rows ? f.glyph(std::uint8_t(cell & 0xFF))[g] : 0;
            const bool on = bits & (0x80u >> ((dot % p.cell_width) / std::max(p.cell_width / 8, 1)));
            e = p.attribute[on ? (cell >> 8) & 15 : (cell >> 12) & (p.blink ? 7 : 15)];
        }
    }
    return out;
}

std::vector<rgb> shown_image(const picture& p, const font& f, aspect a, bool cursor_on) {
    std::vector<rgb> image = screen_image(p, f);
    if (cursor_on) draw_cursor(image, p, cursor_of(p));
    return scale_image(image, p, a);
}

} // namespace pc
