// A small terminal for the tests: it runs the escape output the terminal
// front end writes (cursor position, SGR colours in the three depths, clear,
// the alternate screen and cursor modes) into a grid of cells, so tests can
// check what a person would see rather than the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/frontends/terminal/term_render.h"

namespace vt {

struct screen {
    int cols, rows;
    std::vector<pc::term::cell> cells;
    int x = 0, y = 0;
    bool cursor_visible = true;
    bool alternate = false;
    pc::rgb fg{170, 170, 170}, bg{0, 0, 0};
    int glyphs_written = 0;
    std::vector<std::string> unknown; // sequences this terminal does not know

    screen(int c, int r) : cols(c), rows(r), cells(std::size_t(c * r)) {}
    pc::term::cell& at(int cx, int cy) { return cells[std::size_t(cy * cols + cx)]; }
    const pc::term::cell& at(int cx, int cy) const { return cells[std::size_t(cy * cols + cx)]; }

    // The characters of a row as UTF-8.
    std::string row_text(int r) const {
        std::string s;
        for (int cx = 0; cx < cols; ++cx) {
            const char32_t ch = at(cx, r).ch;
            if (ch < 0x80) {
                s += char(ch);
            } else if (ch < 0x800) {
                s += char(0xC0 | (ch >> 6));
                s += char(0x80 | (ch & 0x3F));
            } else {
                s += char(0xE0 | (ch >> 12));
                s += char(0x80 | ((ch >> 6) & 0x3F));
                s += char(0x80 | (ch & 0x3F));
            }
        }
        return s;
    }

    void run(std::string_view s) {
        pending_ += s;
        std::size_t i = 0;
        while (i < pending_.size()) {
            const std::size_t n = step(std::string_view(pending_).substr(i));
            if (n == 0) break;
            i += n;
        }
        pending_.erase(0, i);
    }

  private:
    static pc::rgb basic_colour(int n) {
        static constexpr pc::rgb ansi[16] = {
            {0, 0, 0},     {170, 0, 0},     {0, 170, 0},    {170, 85, 0},    {0, 0, 170},   {170, 0, 170},
            {0, 170, 170}, {170, 170, 170}, {85, 85, 85},   {255, 85, 85},   {85, 255, 85}, {255, 255, 85},
            {85, 85, 255}, {255, 85, 255},  {85, 255, 255}, {255, 255, 255},
        };
        return ansi[n & 15];
    }
    static pc::rgb indexed_colour(int n) {
        if (n < 16) return basic_colour(n);
        if (n >= 232) {
            const auto v = std::uint8_t(8 + 10 * (n - 232));
            return {v, v, v};
        }
        static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return {std::uint8_t(levels[n / 36]), std::uint8_t(levels[(n / 6) % 6]), std::uint8_t(levels[n % 6])};
    }

    void sgr(const std::vector<int>& p) {
        if (p.empty()) {
            fg = {170, 170, 170};
            bg = {0, 0, 0};
        }
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int v = p[i];
            if (v == 0) {
                fg = {170, 170, 170};
                bg = {0, 0, 0};
            } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
                const pc::rgb c{std::uint8_t(p[i + 2]), std::uint8_t(p[i + 3]), std::uint8_t(p[i + 4])};
                (v == 38 ? fg : bg) = c;
                i += 4;
            } else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
                (v == 38 ? fg : bg) = indexed_colour(p[i + 2]);
                i += 2;
            } else if (v >= 30 && v <= 37) {
                fg = basic_colour(v - 30);
            } else if (v >= 90 && v <= 97) {
                fg = basic_colour(v - 90 + 8);
            } else if (v >= 40 && v <= 47) {
                bg = basic_colour(v - 40);
            } else if (v >= 100 && v <= 107) {
                bg = basic_colour(v - 100 + 8);
            } else {
                unknown.push_back("SGR " + std::to_string(v));
            }
        }
    }

    void put(char32_t ch) {
        if (x < cols && y < rows) at(x, y) = {ch, fg, bg};
        ++glyphs_written;
        if (x < cols - 1) ++x; // autowrap is off: the last column is overwritten in place
    }

    std::size_t step(std::string_view s) {
        const auto c = static_cast<unsigned char>(s[0]);
        if (c == 0x1b) {
            if (s.size() < 2) return 0;
            if (s[1] != '[') {
                unknown.push_back(std::string(s.substr(0, 2)));
                return 2;
            }
            std::size_t i = 2;
            while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
                   static_cast<unsigned char>(s[i]) < 0x40)
                ++i;
            if (i == s.size()) return 0;
            const char final = s[i];
            const std::string_view params = s.substr(2, i - 2);
            const bool priv = !params.empty() && params[0] == '?';
            std::vector<int> p;
            int cur = -1;
            for (char pc : params.substr(priv ? 1 : 0)) {
                if (pc == ';') {
                    p.push_back(cur < 0 ? 0 : cur);
                    cur = -1;
                } else if (pc >= '0' && pc <= '9') {
                    cur = (cur < 0 ? 0 : cur * 10) + (pc - '0');
                }
            }
            if (cur >= 0 || !p.empty()) p.push_back(cur < 0 ? 0 : cur);
            if (priv && (final == 'h' || final == 'l')) {
                for (int mode : p) {
                    if (mode == 25)
                        cursor_visible = final == 'h';
                    else if (mode == 1049)
                        alternate = final == 'h';
                }
            } else if (final == 'H') {
                y = std::min(rows - 1, std::max(0, (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1));
                x = std::min(cols - 1, std::max(0, (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1));
            } else if (final == 'J' && p.size() == 1 && p[0] == 2) {
                for (auto& cell : cells)
                    cell = {U' ', fg, bg};
            } else if (final == 'm') {
                sgr(p);
            } else {
                unknown.push_back(std::string(s.substr(0, i + 1)));
            }
            return i + 1;
        }
        if (c < 0x20) {
            if (c == '\r')
                x = 0;
            else if (c == '\n' && y < rows - 1)
                ++y;
            return 1;
        }
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (s.size() < n) return 0;
        char32_t ch = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k)
            ch = (ch << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
        put(ch);
        return n;
    }

    std::string pending_;
};

} // namespace vt
