#include "pc/video.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pc/palettes.h"
#include "pc/render.h"
#include "pc/vm.h"

namespace pc::video {

namespace {
using guard = std::lock_guard<spinlock>;

// The last value each thread read from port 3DAh: a poll that sees the same
// value again waits for the next change of the retrace bit.
thread_local int tl_last_status = -1;

std::uint8_t status_at(std::uint64_t t) {
    bool retrace = t % frame_ns < retrace_ns;
    return retrace ? 0x09 : 0x00; // bit 3 retrace, bit 0 display disabled
}

std::uint64_t next_transition(std::uint64_t t) {
    std::uint64_t start = t - t % frame_ns;
    return t % frame_ns < retrace_ns ? start + retrace_ns : start + frame_ns;
}
} // namespace

bool is_text_mode(std::uint8_t mode) {
    std::uint8_t m = mode & 0x7F;
    return m <= 3 || m == 7;
}

int columns(const video_state& v) {
    return is_text_mode(v.mode) ? text_cols : 40;
}

void set_mode(vm& m, std::uint8_t mode) {
    machine_state& s = m.st();
    bool keep = mode & 0x80;
    std::uint8_t base = mode & 0x7F;
    {
        guard g(s.lock);
        video_state& v = s.video;
        v.mode = base;
        v.cursor_x = v.cursor_y = 0;
        v.dac_read_index = v.dac_write_index = v.dac_read_comp = v.dac_write_comp = 0;
        if (is_text_mode(base)) {
            std::copy_n(text_mode_dac, 768, &v.dac[0][0]);
            if (!keep) std::fill(std::begin(v.text), std::end(v.text), std::uint16_t(0x0720));
        } else {
            std::copy_n(vga_default_palette, 768, &v.dac[0][0]);
            if (!keep) std::memset(v.vram, 0, sizeof v.vram);
        }
    }
    bump(s.video_seq);
}

void set_cursor(vm& m, int x, int y) {
    machine_state& s = m.st();
    {
        guard g(s.lock);
        s.video.cursor_x = std::uint8_t(x);
        s.video.cursor_y = std::uint8_t(y);
    }
    bump(s.video_seq);
}

void put_char(vm& m, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    machine_state& s = m.st();
    video_state& v = s.video;
    if (is_text_mode(v.mode)) {
        if (x < 0 || x >= text_cols || y < 0 || y >= text_rows) return;
        {
            guard g(s.lock);
            v.text[y * text_cols + x] = std::uint16_t(ch | attr << 8);
        }
        bump(s.video_seq);
        return;
    }
    if (x < 0 || x >= 40 || y < 0 || y >= text_rows) return;
    const font& f = console_font_8();
    const std::uint8_t* rows = f.glyph(ch);
    std::uint8_t fg = attr & 0x0F;
    for (int r = 0; r < 8 && r < f.height; ++r)
        for (int c = 0; c < 8; ++c)
            v.vram[(y * 8 + r) * 320 + x * 8 + c] = (rows[r] & (0x80 >> c)) ? fg : 0;
}

void scroll_up(vm& m, std::uint8_t attr) {
    machine_state& s = m.st();
    video_state& v = s.video;
    if (is_text_mode(v.mode)) {
        {
            guard g(s.lock);
            std::memmove(v.text, v.text + text_cols, sizeof(v.text[0]) * text_cols * (text_rows - 1));
            std::fill_n(v.text + text_cols * (text_rows - 1), text_cols, std::uint16_t(' ' | attr << 8));
        }
        bump(s.video_seq);
        return;
    }
    std::memmove(v.vram, v.vram + 320 * 8, 320 * 192);
    std::memset(v.vram + 320 * 192, 0, 320 * 8);
}

void put_at_cursor(vm& m, std::uint8_t ch, int attr) {
    video_state& v = m.st().video;
    int cols = columns(v);
    int x = v.cursor_x, y = v.cursor_y;
    auto cell_attr = [&](int cx, int cy) -> std::uint8_t {
        if (attr >= 0) return std::uint8_t(attr);
        if (cx >= text_cols || cy >= text_rows) return 0x07;
        return std::uint8_t(v.text[cy * text_cols + cx] >> 8);
    };
    switch (ch) {
    case '\r':
        x = 0;
        break;
    case '\n':
        ++y;
        break;
    case '\b':
        if (x > 0) --x;
        break;
    case 7: // bell
        break;
    default:
        put_char(m, x, y, ch, cell_attr(x, y));
        if (++x >= cols) {
            x = 0;
            ++y;
        }
        break;
    }
    if (y >= text_rows) {
        scroll_up(m, cell_attr(std::min(x, cols - 1), text_rows - 1));
        y = text_rows - 1;
    }
    set_cursor(m, x, y);
}

void teletype(vm& m, std::uint8_t ch, std::uint8_t colour) {
    // In text mode the teletype keeps the cell's attribute.
    put_at_cursor(m, ch, is_text_mode(m.st().video.mode) ? -1 : colour);
}

std::uint8_t port_read(vm& m, int port) {
    machine_state& s = m.st();
    switch (port) {
    case 0x60: {
        guard g(s.lock);
        return s.kbd.port60;
    }
    case 0x3C7: {
        guard g(s.lock);
        return s.video.dac_read_mode;
    }
    case 0x3C8: {
        guard g(s.lock);
        return s.video.dac_write_index;
    }
    case 0x3C9: {
        guard g(s.lock);
        video_state& v = s.video;
        std::uint8_t val = v.dac[v.dac_read_index][v.dac_read_comp];
        if (++v.dac_read_comp == 3) { // the index advances after the third component
            v.dac_read_comp = 0;
            ++v.dac_read_index;
        }
        return val;
    }
    case 0x3DA: {
        std::uint8_t st = status_at(m.now_ns());
        if (st == tl_last_status) {
            m.wait_until_ns(next_transition(m.now_ns()));
            st = status_at(m.now_ns());
        }
        tl_last_status = st;
        return st;
    }
    default:
        return 0xFF;
    }
}

void port_write(vm& m, int port, std::uint8_t value) {
    machine_state& s = m.st();
    switch (port) {
    case 0x20:
        if (value == 0x20) {
            m.eoi();
            // A handler that ends its interrupt and goes on running keeps
            // the interrupted command stopped until it returns.
            m.freeze_child();
        }
        return;
    case 0x3C7: {
        guard g(s.lock);
        s.video.dac_read_index = value;
        s.video.dac_read_comp = 0;
        s.video.dac_read_mode = 3;
        return;
    }
    case 0x3C8: {
        guard g(s.lock);
        s.video.dac_write_index = value;
        s.video.dac_write_comp = 0;
        s.video.dac_read_mode = 0;
        return;
    }
    case 0x3C9: {
        {
            guard g(s.lock);
            video_state& v = s.video;
            v.dac[v.dac_write_index][v.dac_write_comp] = value & 0x3F;
            if (++v.dac_write_comp == 3) {
                v.dac_write_comp = 0;
                ++v.dac_write_index;
            }
        }
        s.video_seq.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    default:
        return;
    }
}

} // namespace pc::video
