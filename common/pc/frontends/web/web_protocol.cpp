#include "pc/frontends/web/web_protocol.h"

#include <algorithm>
#include <cstring>

#include "pc/screen/cursor.h"

namespace pc::web {

namespace {

void put16(message& m, unsigned v) {
    m.push_back(std::uint8_t(v & 0xFF));
    m.push_back(std::uint8_t(v >> 8));
}

unsigned get16(const std::uint8_t* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

message with_kind(kind k) {
    return message{std::uint8_t(k)};
}

message encode_palette(const picture& p) {
    message m = with_kind(kind::palette);
    m.reserve(1 + 256 * 3 + 16 * 3);
    for (const rgb& c : p.dac)
        m.insert(m.end(), {c.r, c.g, c.b});
    for (std::uint8_t e : p.attribute) {
        const rgb& c = p.dac[e];
        m.insert(m.end(), {c.r, c.g, c.b});
    }
    return m;
}

// The shape of the screen, without its content.
message encode_mode(const picture& p) {
    message m = with_kind(kind::mode);
    m.insert(m.end(), {p.mode, std::uint8_t(p.text)});
    put16(m, unsigned(p.dots));
    put16(m, unsigned(p.scan_lines));
    if (p.text) {
        m.insert(m.end(), {std::uint8_t(p.cols), std::uint8_t(p.rows), std::uint8_t(p.cell_width),
                           std::uint8_t(p.cell_height), std::uint8_t(p.line_height), std::uint8_t(p.blink)});
    } else {
        put16(m, unsigned(p.width));
        put16(m, unsigned(p.height));
        m.insert(m.end(), {std::uint8_t(p.dot_width), std::uint8_t(p.line_height)});
    }
    return m;
}

// Cells that differ, as runs; cells alike for fewer than a few in between
// join the run, since a run's header costs as much as two cells.
message encode_text(const picture* shown, const picture& p) {
    message m = with_kind(kind::text);
    const int n = int(p.cells.size());
    constexpr int join_gap = 2;
    auto differs = [&](int i) { return !shown || shown->cells[std::size_t(i)] != p.cells[std::size_t(i)]; };
    for (int i = 0; i < n;) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        int end = i + 1, gap = 0;
        for (int j = end; j < n && gap <= join_gap; ++j) {
            if (differs(j)) {
                end = j + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        put16(m, unsigned(i));
        put16(m, unsigned(end - i));
        for (int j = i; j < end; ++j)
            put16(m, p.cells[std::size_t(j)]);
        i = end;
    }
    if (m.size() == 1) m.clear();
    return m;
}

// Rows of the pixels that differ, one message a run of rows.
void encode_rows(const picture* shown, const picture& p, std::vector<message>& out) {
    const std::size_t w = std::size_t(p.width);
    auto row = [&](const picture& q, int y) { return q.pixels.data() + std::size_t(y) * w; };
    auto differs = [&](int y) { return !shown || std::memcmp(row(*shown, y), row(p, y), w) != 0; };
    for (int y = 0; y < p.height;) {
        if (!differs(y)) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < p.height && differs(end))
            ++end;
        message m = with_kind(kind::rows);
        m.reserve(5 + std::size_t(end - y) * w);
        put16(m, unsigned(y));
        put16(m, unsigned(end - y));
        m.insert(m.end(), row(p, y), row(p, y) + std::size_t(end - y) * w);
        out.push_back(std::move(m));
        y = end;
    }
}

message encode_cursor(const picture& p) {
    const cursor_mark c = cursor_of(p);
    message m = with_kind(kind::cursor);
    m.insert(m.end(), {std::uint8_t(c.shown), std::uint8_t(c.col), std::uint8_t(c.row),
                       std::uint8_t(p.cursor_first), std::uint8_t(c.lines)});
    return m;
}

} // namespace

message encode_font(const font& f) {
    message m = with_kind(kind::font);
    const int h = std::clamp(f.height, 0, 32);
    m.push_back(std::uint8_t(h));
    m.resize(2 + 256 * std::size_t(h), 0);
    if (f.glyphs.size() >= 256 * std::size_t(f.height))
        for (int c = 0; c < 256; ++c)
            std::memcpy(&m[2 + std::size_t(c) * std::size_t(h)], f.glyph(std::uint8_t(c)), std::size_t(h));
    return m;
}

message encode_role(bool drives) {
    message m = with_kind(kind::role);
    m.push_back(drives ? 0 : 1);
    return m;
}

message encode_ended() {
    return with_kind(kind::ended);
}

message encode_notice(std::string_view text) {
    message m(1 + text.size());
    m[0] = std::uint8_t(kind::notice);
    if (!text.empty()) std::memcpy(m.data() + 1, text.data(), text.size());
    return m;
}

std::vector<message> encode_update(const picture* shown, const picture& p, const font& f) {
    std::vector<message> out;
    message mode = encode_mode(p);
    const bool new_shape = !shown || encode_mode(*shown) != mode;
    // A page that had another shape of screen is sent the whole new one.
    const picture* base = new_shape ? nullptr : shown;
    if (!shown || shown->font_height != p.font_height) out.push_back(encode_font(f));
    if (new_shape) out.push_back(std::move(mode));
    if (!shown || shown->dac != p.dac || shown->attribute != p.attribute) out.push_back(encode_palette(p));
    if (p.text) {
        if (message m = encode_text(base, p); !m.empty()) out.push_back(std::move(m));
        if (!base || base->cursor_col != p.cursor_col || base->cursor_row != p.cursor_row ||
            base->cursor_first != p.cursor_first || base->cursor_last != p.cursor_last)
            out.push_back(encode_cursor(p));
    } else {
        encode_rows(base, p, out);
    }
    return out;
}

bool client_screen::apply_mode(const std::uint8_t* p, std::size_t n) {
    if (n < 6) return false;
    const bool is_text = p[1] != 0;
    const int d = int(get16(p + 2)), sl = int(get16(p + 4));
    if (d < 1 || d > max_width || sl < 1 || sl > max_height) return false;
    if (is_text) {
        if (n != 12 || p[6] < 1 || p[7] < 1 || p[6] * p[7] > max_cells || p[8] < 1 || p[9] < 1 || p[10] < 1 ||
            p[6] * p[8] > d || p[7] * p[9] > sl)
            return false;
        cols = p[6];
        rows = p[7];
        cell_width = p[8];
        cell_height = p[9];
        glyph_lines = p[10];
        blink = p[11] != 0;
        text.assign(std::size_t(cols) * std::size_t(rows), 0x0720);
    } else {
        if (n != 12) return false;
        const int w = int(get16(p + 6)), h = int(get16(p + 8));
        if (w < 1 || h < 1 || p[10] < 1 || p[11] < 1 || w * p[10] > d || h > sl) return false;
        width = w;
        height = h;
        dot_width = p[10];
        line_height = p[11];
        frame.assign(std::size_t(w) * std::size_t(h), 0);
    }
    has_mode = true;
    mode = p[0];
    text_mode = is_text;
    dots = d;
    scan_lines = sl;
    return true;
}

// Runs of cells: checked whole before any cell is taken.
bool client_screen::apply_text(const std::uint8_t* p, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
        if (n - at < 4) return false;
        const unsigned first = get16(p + at), count = get16(p + at + 2);
        if (first + count > text.size() || n - at - 4 < 2 * std::size_t(count)) return false;
        at += 4 + 2 * std::size_t(count);
    }
    for (std::size_t at = 0; at < n;) {
        const unsigned first = get16(p + at), count = get16(p + at + 2);
        for (unsigned i = 0; i < count; ++i)
            text[first + i] = std::uint16_t(get16(p + at + 4 + 2 * i));
        at += 4 + 2 * std::size_t(count);
    }
    return true;
}

bool client_screen::apply_rows(const std::uint8_t* p, std::size_t n) {
    if (n < 4 || text_mode || width <= 0) return false;
    const unsigned first = get16(p), count = get16(p + 2);
    const std::size_t w = std::size_t(width);
    if (first + count > unsigned(height) || n != 4 + std::size_t(count) * w) return false;
    std::copy(p + 4, p + n, frame.begin() + std::ptrdiff_t(first * w));
    return true;
}

bool client_screen::apply(std::span<const std::uint8_t> m) {
    if (m.empty()) return false;
    const std::uint8_t* p = m.data() + 1;
    const std::size_t n = m.size() - 1;
    switch (kind(m[0])) {
    case kind::font:
        if (n < 1 || p[0] > 32 || n != 1 + 256 * std::size_t(p[0])) return false;
        font_height = p[0];
        glyphs.assign(p + 1, p + n);
        return true;
    case kind::palette:
        if (n != (256 + 16) * 3) return false;
        for (int i = 0; i < 256; ++i)
            dac[std::size_t(i)] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        for (int i = 0; i < 16; ++i)
            attribute[std::size_t(i)] = {p[768 + 3 * i], p[768 + 3 * i + 1], p[768 + 3 * i + 2]};
        return true;
    case kind::mode:
        return apply_mode(p, n);
    case kind::text:
        return apply_text(p, n);
    case kind::rows:
        return apply_rows(p, n);
    case kind::cursor:
        if (n != 5) return false;
        cursor_shown = p[0] != 0;
        cursor_col = p[1];
        cursor_row = p[2];
        cursor_first = p[3];
        cursor_lines = p[4];
        return true;
    case kind::role:
        if (n != 1) return false;
        drives = p[0] == 0;
        return true;
    case kind::ended:
        if (n != 0) return false;
        ended = true;
        return true;
    case kind::notice:
        notice.assign(p, p + n);
        return true;
    }
    return false;
}

std::vector<rgb> client_screen::image() const {
    std::vector<rgb> out(std::size_t(dots) * std::size_t(scan_lines), rgb{0, 0, 0});
    if (text_mode) {
        const int widen = std::max(cell_width / 8, 1);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const std::uint16_t cell = text[std::size_t(row * cols + col)];
                const rgb fg = attribute[(cell >> 8) & 15];
                const rgb bg = attribute[(cell >> 12) & (blink ? 7 : 15)]; // bit 7 blinks, shown steady
                for (int y = 0; y < cell_height; ++y) {
                    const int g = y / glyph_lines;
                    const unsigned bits =
                        g < font_height ? glyphs[std::size_t((cell & 0xFF) * font_height + g)] : 0;
                    rgb* line = out.data() + std::size_t(row * cell_height + y) * std::size_t(dots) +
                                std::size_t(col * cell_width);
                    for (int x = 0; x < cell_width; ++x)
                        line[x] = bits & (0x80u >> (x / widen)) ? fg : bg;
                }
            }
    } else {
        for (int y = 0; y < height; ++y)
            for (int k = 0; k < line_height && y * line_height + k < scan_lines; ++k)
                for (int x = 0; x < width * dot_width; ++x)
                    out[std::size_t(y * line_height + k) * std::size_t(dots) + std::size_t(x)] =
                        dac[frame[std::size_t(y) * std::size_t(width) + std::size_t(x / dot_width)]];
    }
    return out;
}

} // namespace pc::web
