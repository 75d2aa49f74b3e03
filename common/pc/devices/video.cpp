#include "pc/devices/video.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "fileio/palettes.h"
#include "pc/devices/mouse.h"
#include "pc/machine/vm.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace pc::video {

namespace {
using guard = std::lock_guard<machine_lock>;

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

int columns(const video_state& v) {
    return text_columns(v.mode);
}

void set_mode(vm& m, std::uint8_t mode) {
    machine_state& s = m.st();
    bool keep = mode & 0x80;
    std::uint8_t base = mode & 0x7F;
    mouse::mode_set(m, base);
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
        const int stride = text_stride(v.mode);
        if (x < 0 || x >= stride || y < 0 || y >= text_rows) return;
        {
            guard g(s.lock);
            v.text[y * stride + x] = std::uint16_t(ch | attr << 8);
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
        const int stride = text_stride(v.mode);
        {
            guard g(s.lock);
            std::memmove(v.text, v.text + stride, sizeof(v.text[0]) * std::size_t(stride * (text_rows - 1)));
            std::fill_n(v.text + stride * (text_rows - 1), stride, std::uint16_t(' ' | attr << 8));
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
        const int stride = text_stride(v.mode);
        if (cx >= stride || cy >= text_rows) return 0x07;
        return std::uint8_t(v.text[cy * stride + cx] >> 8);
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

namespace {

std::uint8_t read_dac_data(video_state& v) {
    std::uint8_t val = v.dac[v.dac_read_index][v.dac_read_comp];
    if (++v.dac_read_comp == 3) { // the index advances after the third component
        v.dac_read_comp = 0;
        ++v.dac_read_index;
    }
    return val;
}

void write_dac_data(video_state& v, std::uint8_t value) {
    v.dac[v.dac_write_index][v.dac_write_comp] = value & 0x3F;
    if (++v.dac_write_comp == 3) {
        v.dac_write_comp = 0;
        ++v.dac_write_index;
    }
}

// Port 3DAh: a poll that would read the same value again waits for the
// next change of the retrace bit, so busy-waiting costs nothing.
std::uint8_t read_status(vm& m) {
    {
        guard g(m.st().lock);
        m.st().vga.attr_data_next = 0; // the attribute controller takes an index next
    }
    std::uint8_t st = status_at(m.now_ns());
    if (st == tl_last_status) {
        m.wait_until_ns(next_transition(m.now_ns()));
        st = status_at(m.now_ns());
    }
    tl_last_status = st;
    return st;
}

} // namespace

void register_ports(vm& m) {
    machine_state& s = m.st();
    port_map& p = m.ports();
    // Each handler takes the lock for what it touches.
    auto locked = [&s](auto fn) {
        return [&s, fn](auto... v) {
            guard g(s.lock);
            return fn(s.video, v...);
        };
    };
    p.on_read(0x3C7, locked([](video_state& v) { return v.dac_read_mode; }));
    p.on_read(0x3C8, locked([](video_state& v) { return v.dac_write_index; }));
    p.on_read(0x3C9, locked([](video_state& v) { return read_dac_data(v); }));
    p.on_read(0x3DA, [&m] { return read_status(m); });
    p.on_write(0x3C7, locked([](video_state& v, std::uint8_t value) {
                   v.dac_read_index = value;
                   v.dac_read_comp = 0;
                   v.dac_read_mode = 3;
               }));
    p.on_write(0x3C8, locked([](video_state& v, std::uint8_t value) {
                   v.dac_write_index = value;
                   v.dac_write_comp = 0;
                   v.dac_read_mode = 0;
               }));
    p.on_write(0x3C9, [&s](std::uint8_t value) {
        {
            guard g(s.lock);
            write_dac_data(s.video, value);
        }
        s.video_seq.fetch_add(1, std::memory_order_relaxed);
    });
}

namespace {

// AH=06h/07h: scroll the window CH,CL-DH,DL up or down AL rows (0: clear),
// new rows blank in BH (the colour in graphics modes).
void scroll_window(vm& m, REGS& r, bool up) {
    machine_state& s = m.st();
    video_state& v = s.video;
    int cols = columns(v);
    int top = r.h.ch, left = r.h.cl, bottom = std::min<int>(r.h.dh, text_rows - 1);
    int right = std::min(int(r.h.dl), cols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int n = r.h.al == 0 || r.h.al > height ? height : r.h.al;
    bool text = is_text_mode(v.mode);
    const int stride = text_stride(v.mode);
    auto move_row = [&](int to, int from) {
        if (text)
            std::copy_n(v.text + from * stride + left, right - left + 1, v.text + to * stride + left);
        else
            for (int line = 0; line < 8; ++line)
                std::memmove(v.vram + (to * 8 + line) * 320 + left * 8,
                             v.vram + (from * 8 + line) * 320 + left * 8, std::size_t(right - left + 1) * 8);
    };
    auto blank_row = [&](int row) {
        if (text)
            std::fill_n(v.text + row * stride + left, right - left + 1, std::uint16_t(' ' | r.h.bh << 8));
        else
            for (int line = 0; line < 8; ++line)
                std::memset(v.vram + (row * 8 + line) * 320 + left * 8, r.h.bh,
                            std::size_t(right - left + 1) * 8);
    };
    {
        guard g(s.lock);
        if (up) {
            for (int row = top; row + n <= bottom; ++row)
                move_row(row, row + n);
            for (int row = bottom - n + 1; row <= bottom; ++row)
                blank_row(row);
        } else {
            for (int row = bottom; row - n >= top; --row)
                move_row(row, row - n);
            for (int row = top; row < top + n; ++row)
                blank_row(row);
        }
    }
    bump(s.video_seq);
}

// AH=09h (with attribute BL) and 0Ah (keeping it): CX times AL at the cursor.
void write_chars(vm& m, REGS& r, bool with_attr) {
    video_state& v = m.st().video;
    int cols = columns(v);
    int x = v.cursor_x, y = v.cursor_y;
    for (int i = 0; i < r.x.cx && y < text_rows; ++i) {
        std::uint8_t attr = r.h.bl;
        if (!with_attr && is_text_mode(v.mode) && x < text_stride(v.mode))
            attr = std::uint8_t(v.text[y * text_stride(v.mode) + x] >> 8);
        put_char(m, x, y, r.h.al, attr);
        if (++x >= cols) {
            x = 0;
            ++y;
        }
    }
    if (!is_text_mode(v.mode)) bump(m.st().video_seq);
}

// AH=10h: the DAC (10h one register, 12h a block, 15h/17h reading back);
// the attribute controller's palette registers are accepted and kept as 0-15.
void palette(vm& m, REGS& r, const buffer_fn& es_buffer) {
    machine_state& s = m.st();
    video_state& v = s.video;
    switch (r.h.al) {
    case 0x10: {
        guard g(s.lock);
        std::uint8_t* d = v.dac[r.x.bx & 0xFF];
        d[0] = r.h.dh & 0x3F;
        d[1] = r.h.ch & 0x3F;
        d[2] = r.h.cl & 0x3F;
        break;
    }
    case 0x12:
    case 0x17: {
        std::uint32_t first = r.x.bx & 0xFF, count = std::min<std::uint32_t>(r.x.cx, 256 - first);
        std::uint8_t* buf = es_buffer ? es_buffer(r.x.dx, count * 3) : nullptr;
        if (!buf) return;
        guard g(s.lock);
        for (std::uint32_t i = 0; i < count * 3; ++i) {
            if (r.h.al == 0x12)
                v.dac[first + i / 3][i % 3] = buf[i] & 0x3F;
            else
                buf[i] = v.dac[first + i / 3][i % 3];
        }
        break;
    }
    case 0x15: {
        guard g(s.lock);
        const std::uint8_t* d = v.dac[r.x.bx & 0xFF];
        r.h.dh = d[0];
        r.h.ch = d[1];
        r.h.cl = d[2];
        return;
    }
    case 0x07: // read one palette register: the identity mapping
        r.h.bh = r.h.bl & 0x0F;
        return;
    default: // the palette registers, border, blinking: accepted
        return;
    }
    bump(s.video_seq);
}

// AH=0Ch/0Dh: one pixel of mode 13h at CX,DX.
void pixel(vm& m, REGS& r, bool write) {
    video_state& v = m.st().video;
    if (v.mode != mode_vga || r.x.cx >= 320 || r.x.dx >= 200) return;
    std::uint8_t& p = v.vram[r.x.dx * 320 + r.x.cx];
    if (!write) {
        r.h.al = p;
        return;
    }
    p = r.h.al; // in 256 colours bit 7 is a colour bit, not the XOR of the 16-colour modes
}

} // namespace

void int10(vm& m, REGS& r) {
    int10(m, r, nullptr);
}

void int10(vm& m, REGS& r, const buffer_fn& es_buffer) {
    video_state& v = m.st().video;
    switch (r.h.ah) {
    case 0x00:
        set_mode(m, r.h.al);
        break;
    case 0x02:
        if (r.h.dl < columns(v) && r.h.dh < text_rows) set_cursor(m, r.h.dl, r.h.dh);
        break;
    case 0x03:
        r.h.dh = v.cursor_y;
        r.h.dl = v.cursor_x;
        r.x.cx = 0x0607;
        break;
    case 0x06:
    case 0x07:
        scroll_window(m, r, r.h.ah == 0x06);
        break;
    case 0x08:
        if (is_text_mode(v.mode) && v.cursor_x < text_stride(v.mode) && v.cursor_y < text_rows)
            r.x.ax = v.text[v.cursor_y * text_stride(v.mode) + v.cursor_x];
        break;
    case 0x09:
    case 0x0A:
        write_chars(m, r, r.h.ah == 0x09);
        break;
    case 0x0C:
    case 0x0D:
        pixel(m, r, r.h.ah == 0x0C);
        break;
    case 0x0E:
        teletype(m, r.h.al, r.h.bl);
        break;
    case 0x0F:
        r.h.al = v.mode;
        r.h.ah = std::uint8_t(columns(v));
        r.h.bh = 0;
        break;
    case 0x10:
        palette(m, r, es_buffer);
        break;
    case 0x1A: // display combination: a VGA with a colour monitor
        if (r.h.al == 0) {
            r.h.al = 0x1A;
            r.x.bx = 0x0008;
        }
        break;
    default: // 01h cursor shape, 05h page, 0Bh border: accepted
        break;
    }
}

} // namespace pc::video

namespace pc {

unsigned char* MK_FP(std::uint16_t seg, std::uint16_t off) {
    machine_state& s = vm::current().st();
    if (seg == 0xA000) return s.video.vram + off;
    if (seg == 0xB800 && off < sizeof s.video.text)
        return reinterpret_cast<unsigned char*>(s.video.text) + off;
    return nullptr;
}

} // namespace pc
