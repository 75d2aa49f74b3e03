// The screen as dots: RGB, or DAC entries.
#include "pc/screen/render.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "pc/screen/cursor.h"

namespace pc {
namespace {

// The dots are T: RGB, or DAC entries; colours[e] is the dot of DAC entry e.
template <typename T> using colour_table = std::array<T, 256>;

template <typename T>
void draw_text(const picture& p, const font& f, T* out, const colour_table<T>& colours) {
    // A font too short for the cell leaves the rows below it blank.
    const int glyph_rows =
        f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, p.font_height) : 0;
    const int widen = std::max(p.cell_width / 8, 1);
    const int lines_a_row = std::max(p.line_height, 1); // double-scanned text shows each glyph row twice
    for (int row = 0; row < p.rows; ++row) {
        for (int col = 0; col < p.cols; ++col) {
            const std::uint16_t cell = p.cells[std::size_t(row * p.cols + col)];
            const std::uint8_t* glyph = f.glyphs.data() + std::size_t(cell & 0xFF) * std::size_t(f.height);
            const T fg = colours[p.foreground_entry(cell)], bg = colours[p.background_entry(cell)];
            T* at = out + std::size_t(row) * std::size_t(p.cell_height) * std::size_t(p.dots) +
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

template <typename T> void draw_graphics(const picture& p, T* out, const colour_table<T>& colours) {
    const std::size_t dots = std::size_t(p.dots);
    const colour_table<T> colour = colours; // a copy the stores below cannot alias
    for (int y = 0; y < p.height; ++y) {
        const int first = y * p.line_height;
        if (first >= p.scan_lines) return;
        const std::uint8_t* src = p.pixels.data() + std::size_t(y) * std::size_t(p.width);
        T* line = out + std::size_t(first) * dots;
        switch (p.dot_width) {
        case 1:
            for (int x = 0; x < p.width; ++x)
                line[x] = colour[src[x]];
            break;
        case 2:
            for (int x = 0; x < p.width; ++x)
                line[2 * x] = line[2 * x + 1] = colour[src[x]];
            break;
        default:
            for (int x = 0; x < p.width; ++x)
                std::fill_n(line + std::ptrdiff_t(x) * p.dot_width, p.dot_width, colour[src[x]]);
            break;
        }
        for (int k = 1; k < p.line_height && first + k < p.scan_lines; ++k)
            std::memcpy(line + std::size_t(k) * dots, line, dots * sizeof(T));
    }
}

// The screen as p.dots x p.scan_lines dots of T, black (T{}) where nothing is drawn.
template <typename T>
std::vector<T> screen_dots(const picture& p, const font& f, const colour_table<T>& colours) {
    std::vector<T> out(std::size_t(p.dots) * std::size_t(p.scan_lines), T{});
    if (p.text)
        draw_text(p, f, out.data(), colours);
    else if (p.pixels.size() >= std::size_t(p.width) * std::size_t(p.height))
        draw_graphics(p, out.data(), colours);
    return out;
}

// Dots of a p.dots x p.scan_lines image at w x h, each sampled by source_dot.
template <typename T> std::vector<T> resample(const std::vector<T>& image, const picture& p, int w, int h) {
    std::vector<T> out(std::size_t(w) * std::size_t(h));
    std::vector<int> xs(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        xs[std::size_t(x)] = source_dot(x, p.dots, w);
    for (int y = 0; y < h; ++y) {
        const T* src = image.data() + std::size_t(source_dot(y, p.scan_lines, h)) * std::size_t(p.dots);
        T* dst = out.data() + std::size_t(y) * std::size_t(w);
        if (w == p.dots)
            std::copy_n(src, w, dst);
        else
            for (int x = 0; x < w; ++x)
                dst[x] = src[xs[std::size_t(x)]];
    }
    return out;
}

} // namespace

std::vector<rgb> screen_image(const picture& p, const font& f) {
    return screen_dots(p, f, p.dac);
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
    return resample(image, p, s.width, s.height);
}

std::vector<std::uint8_t> index_image(const picture& p, const font& f, int w, int h) {
    static const colour_table<std::uint8_t> entries = [] {
        colour_table<std::uint8_t> t;
        for (int e = 0; e < 256; ++e)
            t[std::size_t(e)] = std::uint8_t(e);
        return t;
    }();
    return resample(screen_dots(p, f, entries), p, w, h);
}

std::vector<rgb> shown_image(const picture& p, const font& f, aspect a, bool cursor_on) {
    std::vector<rgb> image = screen_image(p, f);
    if (cursor_on) draw_cursor(image, p, cursor_of(p));
    return scale_image(image, p, a);
}

} // namespace pc
