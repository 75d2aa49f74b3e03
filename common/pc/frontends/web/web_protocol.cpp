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

message encode_palette(const video_state& v) {
    message m = with_kind(kind::palette);
    m.reserve(1 + 256 * 3 + 16 * 3);
    for (const rgb& c : dac_palette(v))
        m.insert(m.end(), {c.r, c.g, c.b});
    for (const rgb& c : attribute_colours(v))
        m.insert(m.end(), {c.r, c.g, c.b});
    return m;
}

// Cells that differ, as runs; cells alike for fewer than a few in between
// join the run, since a run's header costs as much as two cells.
message encode_text(const video_state* shown, const video_state& v) {
    message m = with_kind(kind::text);
    constexpr int n = text_rows * text_cols;
    constexpr int join_gap = 2;
    auto differs = [&](int i) { return !shown || shown->text[i] != v.text[i]; };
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
            put16(m, v.text[j]);
        i = end;
    }
    if (m.size() == 1) m.clear();
    return m;
}

// Rows of the frame buffer that differ, one message a run of rows.
void encode_rows(const video_state* shown, const video_state& v, std::vector<message>& out) {
    auto differs = [&](int y) {
        return !shown ||
               std::memcmp(shown->vram + y * frame_width, v.vram + y * frame_width, frame_width) != 0;
    };
    for (int y = 0; y < frame_height;) {
        if (!differs(y)) {
            ++y;
            continue;
        }
        int end = y + 1;
        while (end < frame_height && differs(end))
            ++end;
        message m = with_kind(kind::rows);
        m.reserve(5 + std::size_t(end - y) * frame_width);
        put16(m, unsigned(y));
        put16(m, unsigned(end - y));
        m.insert(m.end(), v.vram + y * frame_width, v.vram + end * frame_width);
        out.push_back(std::move(m));
        y = end;
    }
}

message encode_cursor(const cursor_mark& c) {
    message m = with_kind(kind::cursor);
    m.insert(m.end(), {std::uint8_t(c.shown), std::uint8_t(c.col), std::uint8_t(c.row)});
    return m;
}

} // namespace

message encode_font(const font& f) {
    message m = with_kind(kind::font);
    m.resize(1 + 256 * 16, 0);
    const int rows = f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, 16) : 0;
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < rows; ++y)
            m[1 + std::size_t(c) * 16 + std::size_t(y)] = f.glyph(std::uint8_t(c))[y];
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

std::vector<message> encode_update(const video_state* shown, const video_state& v) {
    std::vector<message> out;
    const bool text = is_text_mode(v.mode);
    const bool new_mode = !shown || shown->mode != v.mode;
    // A page that had another kind of screen is sent the whole new one.
    const video_state* base = new_mode && (!shown || is_text_mode(shown->mode) != text) ? nullptr : shown;
    if (new_mode) {
        message m = with_kind(kind::mode);
        m.insert(m.end(), {v.mode, std::uint8_t(text)});
        out.push_back(std::move(m));
    }
    if (!shown || std::memcmp(shown->dac, v.dac, sizeof v.dac) != 0) out.push_back(encode_palette(v));
    if (text) {
        if (message m = encode_text(base, v); !m.empty()) out.push_back(std::move(m));
        const cursor_mark c = cursor_of(v);
        if (!base || !is_text_mode(shown->mode) || c.shown != cursor_of(*shown).shown ||
            shown->cursor_x != v.cursor_x || shown->cursor_y != v.cursor_y)
            out.push_back(encode_cursor(c));
    } else {
        encode_rows(base, v, out);
    }
    return out;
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
    if (n < 4) return false;
    const unsigned first = get16(p), count = get16(p + 2);
    if (first + count > unsigned(frame_height) || n != 4 + std::size_t(count) * frame_width) return false;
    std::copy(p + 4, p + n, frame.begin() + std::ptrdiff_t(first) * frame_width);
    return true;
}

bool client_screen::apply(std::span<const std::uint8_t> m) {
    if (m.empty()) return false;
    const std::uint8_t* p = m.data() + 1;
    const std::size_t n = m.size() - 1;
    switch (kind(m[0])) {
    case kind::font:
        if (n != 256 * 16) return false;
        glyphs.assign(p, p + n);
        return true;
    case kind::palette:
        if (n != (256 + 16) * 3) return false;
        for (int i = 0; i < 256; ++i)
            dac[std::size_t(i)] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
        for (int i = 0; i < 16; ++i)
            attribute[std::size_t(i)] = {p[768 + 3 * i], p[768 + 3 * i + 1], p[768 + 3 * i + 2]};
        return true;
    case kind::mode:
        if (n != 2) return false;
        has_mode = true;
        mode = p[0];
        text_mode = p[1] != 0;
        return true;
    case kind::text:
        return apply_text(p, n);
    case kind::rows:
        return apply_rows(p, n);
    case kind::cursor:
        if (n != 3) return false;
        cursor_shown = p[0] != 0;
        cursor_col = p[1];
        cursor_row = p[2];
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
    std::vector<rgb> out(std::size_t(image_width) * image_height);
    if (text_mode) {
        // 40 or 80 cells a row, as the page draws them: 16 or 8 pixels wide.
        const int cols = text_columns(mode), w = image_width / cols / 8;
        for (int row = 0; row < text_rows; ++row)
            for (int col = 0; col < cols; ++col) {
                const std::uint16_t cell = text[std::size_t(row * cols + col)];
                const rgb fg = attribute[(cell >> 8) & 15];
                const rgb bg = attribute[(cell >> 12) & 7]; // bit 7 is blink, shown steady
                for (int y = 0; y < 16; ++y) {
                    const unsigned bits = glyphs.empty() ? 0 : glyphs[std::size_t((cell & 0xFF) * 16 + y)];
                    rgb* line = out.data() + (row * 16 + y) * image_width + col * 8 * w;
                    for (int x = 0; x < 8 * w; ++x)
                        line[x] = bits & (0x80u >> (x / w)) ? fg : bg;
                }
            }
    } else {
        for (int y = 0; y < image_height; ++y)
            for (int x = 0; x < image_width; ++x)
                out[std::size_t(y * image_width + x)] =
                    dac[frame[std::size_t((y / 2) * frame_width + x / 2)]];
    }
    return out;
}

} // namespace pc::web
