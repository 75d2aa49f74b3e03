#include "pc/frontends/terminal/term_render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/frontends/frontend.h"
#include "pc/screen/cp437.h"

namespace pc::term {
namespace {

// For each output position along an axis of src_n pixels scaled to out_n:
// the source pixels it covers and by how much (in units where a source pixel
// is out_n wide, so the weights of one output add up to src_n).
struct tap {
    int source;
    int weight;
};
std::vector<std::vector<tap>> box_taps(int src_n, int out_n) {
    std::vector<std::vector<tap>> taps(static_cast<std::size_t>(out_n));
    for (int j = 0; j < out_n; ++j) {
        const long begin = long(j) * src_n, end = long(j + 1) * src_n;
        for (long k = begin / out_n; k * out_n < end; ++k) {
            const long w = std::min(end, (k + 1) * out_n) - std::max(begin, k * out_n);
            if (w > 0) taps[std::size_t(j)].push_back({int(k), int(w)});
        }
    }
    return taps;
}

// The colour key a cell's pen is compared by: what the terminal gets told.
std::uint32_t pen_key(rgb c, colour_depth depth) {
    switch (depth) {
    case colour_depth::truecolor:
        return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    case colour_depth::indexed:
        return nearest_indexed(c);
    case colour_depth::basic:
        break;
    }
    return nearest_basic(c);
}

void append_colour(std::string& out, std::uint32_t key, colour_depth depth, bool background) {
    char buf[32];
    switch (depth) {
    case colour_depth::truecolor:
        std::snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", background ? 48 : 38, unsigned(key >> 16),
                      unsigned((key >> 8) & 255), unsigned(key & 255));
        break;
    case colour_depth::indexed:
        std::snprintf(buf, sizeof buf, "%d;5;%u", background ? 48 : 38, unsigned(key));
        break;
    case colour_depth::basic:
        std::snprintf(buf, sizeof buf, "%u",
                      unsigned((key < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + (key & 7)));
        break;
    }
    out += buf;
}

void append_move(std::string& out, int x, int y) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y + 1, x + 1);
    out += buf;
}

} // namespace

grid_size graphics_grid(int term_cols, int term_rows, double cell_aspect, int pixels_across,
                        int pixels_down) {
    if (term_cols <= 0 || term_rows <= 0 || pixels_across <= 0 || pixels_down <= 0) return {};
    if (!(cell_aspect > 0.05 && cell_aspect < 20)) cell_aspect = 0.5;
    const int max_cols = std::min(term_cols, pixels_across);
    const int max_rows = std::min(term_rows, std::max(pixels_down / 2, 1));
    // 4:3 on the terminal: cols * cell width = 4/3 * rows * cell height.
    int rows = max_rows;
    int cols = int(std::lround(rows * 4.0 / 3.0 / cell_aspect));
    if (cols > max_cols) {
        cols = max_cols;
        rows = std::clamp(int(std::lround(cols * cell_aspect * 3.0 / 4.0)), 1, max_rows);
    }
    return {std::max(cols, 1), rows};
}

frame graphics_cells(const picture& p, int cols, int rows) {
    frame f(std::max(cols, 0), std::max(rows, 0));
    const int pw = p.width, ph = p.height;
    if (f.cells.empty() || pw <= 0 || ph <= 0 || p.pixels.size() < std::size_t(pw) * std::size_t(ph))
        return f;
    const std::array<rgb, 256>& palette = p.dac;

    const auto xs = box_taps(pw, cols);
    const auto ys = box_taps(ph, 2 * rows);
    // Rows filtered across first: per source row, per output column, the
    // weighted channel sums.
    std::vector<std::array<std::uint32_t, 3>> across(std::size_t(ph) * std::size_t(cols));
    for (int y = 0; y < ph; ++y) {
        const std::uint8_t* line = p.pixels.data() + std::size_t(y) * std::size_t(pw);
        for (int i = 0; i < cols; ++i) {
            std::array<std::uint32_t, 3> s{};
            for (const tap& t : xs[std::size_t(i)]) {
                const rgb c = palette[line[t.source]];
                s[0] += std::uint32_t(c.r * t.weight);
                s[1] += std::uint32_t(c.g * t.weight);
                s[2] += std::uint32_t(c.b * t.weight);
            }
            across[std::size_t(y) * std::size_t(cols) + std::size_t(i)] = s;
        }
    }
    // Weights of a cell half add up to pw * ph: 640x480 gives 307200, and a
    // channel sum 255 times that, which fits 32 bits.
    const std::uint32_t total = std::uint32_t(pw) * std::uint32_t(ph);
    auto half = [&](int i, int j) {
        std::array<std::uint32_t, 3> s{};
        for (const tap& t : ys[std::size_t(j)]) {
            const auto& a = across[std::size_t(t.source) * std::size_t(cols) + std::size_t(i)];
            for (int ch = 0; ch < 3; ++ch)
                s[std::size_t(ch)] += a[std::size_t(ch)] * std::uint32_t(t.weight);
        }
        return rgb{std::uint8_t((s[0] + total / 2) / total), std::uint8_t((s[1] + total / 2) / total),
                   std::uint8_t((s[2] + total / 2) / total)};
    };
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            f.at(x, y) = {upper_half_block, half(x, 2 * y), half(x, 2 * y + 1)};
    return f;
}

frame text_cells(const picture& p) {
    frame f(p.cols, p.rows);
    for (std::size_t i = 0; i < f.cells.size() && i < p.cells.size(); ++i) {
        const std::uint16_t w = p.cells[i];
        f.cells[i] = {cp437[w & 0xFF], p.foreground(w), p.background(w)};
    }
    if (p.cursor_col >= 0 && p.cursor_row >= 0) {
        f.cursor_x = p.cursor_col;
        f.cursor_y = p.cursor_row;
    }
    return f;
}

std::string small_terminal_hint(int term_cols, int term_rows, int screen_cols, int screen_rows) {
    char buf[200];
    // The host key first: it is what a person stuck in a small terminal
    // needs, and the hint is cut at the terminal's width.
    std::snprintf(buf, sizeof buf,
                  "%s ends. Terminal %dx%d is smaller than the PC screen (%dx%d)%s: enlarge it to see all",
                  end_key_name, term_cols, term_rows, screen_cols, screen_rows,
                  term_rows < screen_rows ? ", the rows around the cursor are shown" : "");
    return buf;
}

bool smaller_than_text_screen(int term_cols, int term_rows, int screen_cols, int screen_rows) {
    return term_cols < screen_cols || term_rows < screen_rows;
}

int text_view_top(int cursor_y, int term_rows, int screen_rows) {
    if (term_rows >= screen_rows || cursor_y < 0) return 0;
    return std::clamp(cursor_y - (term_rows - 1), 0, screen_rows - term_rows);
}

namespace {

// Black on yellow, as a terminal's status line stands out from the PC's colours.
constexpr rgb note_fg{0, 0, 0}, note_bg{255, 255, 85};

// A line of ASCII text on row y from column x, cut at the frame's edge.
void put_line(frame& f, int x, int y, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && x + int(i) < f.cols; ++i)
        if (x + int(i) >= 0)
            f.at(x + int(i), y) = {char32_t(static_cast<unsigned char>(text[i])), note_fg, note_bg};
}

void put_notice(frame& f, std::string_view notice) {
    if (notice.empty() || f.cols <= 0) return;
    const std::string line = " " + std::string(notice) + " ";
    const int x = std::max(0, f.cols - int(line.size()));
    put_line(f, x, f.rows - 1, line);
    if (f.cursor_y == f.rows - 1 && f.cursor_x >= x) f.cursor_x = f.cursor_y = -1;
}

frame compose_screen(const picture& p, int term_cols, int term_rows, double cell_aspect, colour_depth depth);

} // namespace

frame compose(const picture& p, int term_cols, int term_rows, double cell_aspect, colour_depth depth,
              std::string_view notice) {
    frame f = compose_screen(p, term_cols, term_rows, cell_aspect, depth);
    put_notice(f, notice);
    return f;
}

namespace {

frame compose_screen(const picture& p, int term_cols, int term_rows, double cell_aspect, colour_depth depth) {
    if (term_cols <= 0 || term_rows <= 0) return {};
    frame f(term_cols, term_rows);
    if (!p.text) {
        const grid_size g = graphics_grid(term_cols, term_rows, cell_aspect, p.width, p.height);
        const frame pixels = graphics_cells(p, g.cols, g.rows);
        const int ox = (term_cols - g.cols) / 2, oy = (term_rows - g.rows) / 2;
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.cols; ++x) {
                cell c = pixels.at(x, y);
                c.fg = dithered(c.fg, x, 2 * y, depth);
                c.bg = dithered(c.bg, x, 2 * y + 1, depth);
                f.at(ox + x, oy + y) = c;
            }
        return f;
    }
    const frame text = text_cells(p);
    const int shown_cols = std::min(term_cols, text.cols);
    const int shown_rows = std::min(term_rows, text.rows);
    const int top = text_view_top(text.cursor_y, term_rows, text.rows);
    for (int y = 0; y < shown_rows; ++y)
        for (int x = 0; x < shown_cols; ++x)
            f.at(x, y) = text.at(x, top + y);
    if (text.cursor_x >= 0 && text.cursor_x < shown_cols && text.cursor_y >= top &&
        text.cursor_y < top + shown_rows) {
        f.cursor_x = text.cursor_x;
        f.cursor_y = text.cursor_y - top;
    }
    return f;
}

} // namespace

namespace {
bool close_to(rgb a, rgb b, int tolerance) {
    return std::abs(int(a.r) - int(b.r)) <= tolerance && std::abs(int(a.g) - int(b.g)) <= tolerance &&
           std::abs(int(a.b) - int(b.b)) <= tolerance;
}
} // namespace

std::string update(const frame& before, const frame& after, colour_depth depth) {
    frame shown = after;
    return update(before, shown, depth, 0);
}

std::string update(const frame& before, frame& after, colour_depth depth, int tolerance) {
    if (after.cells.empty()) return {};
    const bool whole = before.cols != after.cols || before.rows != after.rows || before.cells.empty();
    std::string body;
    if (whole) body += "\x1b[0m\x1b[H\x1b[2J";
    bool have_pen = false;
    std::uint32_t pen_fg = 0, pen_bg = 0;
    rgb pen_rgb_fg{}, pen_rgb_bg{};
    bool cursor_known = false;
    int cx = 0, cy = 0;
    for (int y = 0; y < after.rows; ++y) {
        for (int x = 0; x < after.cols; ++x) {
            cell& c = after.at(x, y);
            if (!whole && before.at(x, y) == c) continue;
            if (!cursor_known || cx != x || cy != y) append_move(body, x, y);
            // A colour within the tolerance of the pen is drawn in the pen,
            // and the cell records that it was.
            if (have_pen && tolerance > 0 && close_to(c.fg, pen_rgb_fg, tolerance) &&
                close_to(c.bg, pen_rgb_bg, tolerance)) {
                c.fg = pen_rgb_fg;
                c.bg = pen_rgb_bg;
            }
            const std::uint32_t fg = pen_key(c.fg, depth), bg = pen_key(c.bg, depth);
            if (!have_pen || fg != pen_fg || bg != pen_bg) {
                body += "\x1b[";
                if (!have_pen || fg != pen_fg) append_colour(body, fg, depth, false);
                if (!have_pen || bg != pen_bg) {
                    if (!have_pen || fg != pen_fg) body += ';';
                    append_colour(body, bg, depth, true);
                }
                body += 'm';
                have_pen = true;
                pen_fg = fg;
                pen_bg = bg;
                pen_rgb_fg = c.fg;
                pen_rgb_bg = c.bg;
            }
            append_utf8(body, c.ch);
            // Where a terminal puts the cursor after a character of
            // doubtful width, or after the last column, is not certain.
            cx = x + 1;
            cy = y;
            cursor_known = (c.ch < 0x80 || c.ch == upper_half_block) && cx < after.cols;
        }
    }
    const bool cursor_moved = whole || before.cursor_x != after.cursor_x || before.cursor_y != after.cursor_y;
    if (body.empty() && !cursor_moved) return {};
    std::string out = "\x1b[?2026h"; // synchronised update, where the terminal knows it
    if (!body.empty()) out += "\x1b[?25l";
    out += body;
    if (after.cursor_x >= 0 && after.cursor_y >= 0) {
        append_move(out, after.cursor_x, after.cursor_y);
        out += "\x1b[?25h";
    } else {
        out += "\x1b[?25l";
    }
    out += "\x1b[?2026l";
    return out;
}

void keep_close_cells(const frame& shown, frame& next, int tolerance) {
    if (tolerance <= 0 || shown.cols != next.cols || shown.rows != next.rows ||
        shown.cells.size() != next.cells.size())
        return;
    for (std::size_t i = 0; i < next.cells.size(); ++i) {
        const cell& old = shown.cells[i];
        cell& c = next.cells[i];
        if (c.ch == old.ch && close_to(c.fg, old.fg, tolerance) && close_to(c.bg, old.bg, tolerance)) c = old;
    }
}

int colour_tolerance(colour_depth depth) {
    return depth == colour_depth::truecolor ? 8 : 0;
}

namespace {
// A whole number from lo to hi, unset or empty giving `absent`; 0 with the
// reason for anything else.
int whole_from_env(const char* value, int absent, int lo, int hi, const char* name, const char* what,
                   std::string& error) {
    if (!value || !*value) return absent;
    int n = 0;
    const char* end = value + std::strlen(value);
    auto [p, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || p != end || n < lo || n > hi) {
        error = std::string(name) + "=" + value + ": " + what + " a whole number from " + std::to_string(lo) +
                " to " + std::to_string(hi);
        return 0;
    }
    return n;
}
} // namespace

int frame_rate_from_env(const char* value, std::string& error) {
    return whole_from_env(value, 30, 1, 70, "PC_TERMINAL_FPS", "the redraws a second are", error);
}

int byte_rate_from_env(const char* value, std::string& error) {
    return whole_from_env(value, 300, 16, 1000000, "PC_TERMINAL_KBPS", "the kilobytes a second are", error);
}

std::chrono::nanoseconds redraw_interval(std::size_t bytes, int frame_rate, int kbytes_per_s) {
    const std::chrono::nanoseconds frame{1'000'000'000 / frame_rate};
    const std::chrono::nanoseconds sending{std::int64_t(double(bytes) * 1e9 / (double(kbytes_per_s) * 1024))};
    return std::max(frame, sending);
}

} // namespace pc::term
