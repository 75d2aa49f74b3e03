// The VGA as the machine's device: its ports, the DAC, the retrace status,
// the mode set, the text screen, the teletype and the characters and scrolls
// of the graphics modes. Interrupt 10h's functions are in video_bios.cpp.
#include "pc/devices/video.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "fileio/palettes.h"
#include "pc/devices/mouse.h"
#include "pc/devices/vga/vga_bios.h"
#include "pc/devices/vga/vga_modes.h"
#include "pc/devices/vga/vga_ports.h"
#include "pc/devices/vga/vga_render.h"
#include "pc/devices/video_internal.h"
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

const vga::mode_info& mode_row(const video_state& v) {
    const vga::mode_info* row = vga::find_mode(v.mode);
    return row ? *row : *vga::find_mode(mode_text);
}

} // namespace

int columns(const video_state& v) {
    return mode_row(v).columns;
}

int rows(const video_state& v) {
    return v.rows ? v.rows : text_rows;
}

int page_cells(const video_state& v) {
    return page_bytes(v) / 2;
}

int page_start(const video_state& v) {
    return v.page * page_cells(v) % text_window_cells;
}

int page_bytes(const video_state& v) {
    const vga::mode_info& row = mode_row(v);
    if (!row.text) return int(row.page_size);
    // The BIOS's regen length: the cells of a page, to a whole 256 bytes.
    return (columns(v) * rows(v) * 2 + 0xFF) & ~0xFF;
}

void load_mode_palette(video_state& v, const vga::mode_info& row) {
    const std::uint8_t* dac = text_mode_dac;
    switch (row.palette) {
    case vga::dac_palette::mono:
        dac = mono_mode_dac.data();
        break;
    case vga::dac_palette::cga:
        dac = cga_mode_dac.data();
        break;
    case vga::dac_palette::ega:
        break;
    case vga::dac_palette::vga256:
        dac = vga_default_palette;
        break;
    }
    std::copy_n(dac, 768, &v.dac[0][0]);
}

void sum_to_grey(video_state& v, int first, int count) {
    for (int i = first; i < first + count && i < 256; ++i) {
        std::uint8_t* d = v.dac[i];
        // The BIOS's weights: 30% red, 59% green, 11% blue.
        const int grey = (d[0] * 77 + d[1] * 151 + d[2] * 28 + 0x80) >> 8;
        d[0] = d[1] = d[2] = std::uint8_t(std::min(grey, 63));
    }
}

void set_text_rows(video_state& v, int char_height) {
    vga::state& s = v.vga;
    // Each text row is char_height scan lines of the displayed ones.
    const int lines = vga::geometry(s).scan_lines / ((s.crtc[vga::crtc_reg::max_scan_line] & 0x80) ? 2 : 1);
    const std::uint8_t msl = s.crtc[vga::crtc_reg::max_scan_line];
    s.crtc[vga::crtc_reg::max_scan_line] = std::uint8_t((msl & 0xE0) | ((char_height - 1) & 0x1F));
    // The cursor takes the cell's last two scan lines but one, as the BIOS sets it.
    const int last = char_height <= 8 ? char_height - 1 : char_height - 2;
    s.crtc[vga::crtc_reg::cursor_start] =
        std::uint8_t((s.crtc[vga::crtc_reg::cursor_start] & 0x20) | (last - 1));
    s.crtc[vga::crtc_reg::cursor_end] = std::uint8_t(last);
    v.char_height = std::uint8_t(char_height);
    v.rows = std::uint8_t(std::clamp(lines / char_height, 1, max_text_rows));
}

namespace {

// The text modes' vertical timing for 350 and 200 scan lines (AX=1201h,
// 1200h BL=30h before the mode set): the EGA's 350 lines of 14-line cells;
// 200 lines double-scanned as CGA's, 8-line cells.
void text_scan_lines(video_state& v) {
    vga::state& s = v.vga;
    std::uint8_t* c = s.crtc;
    if (v.scan_lines == scan_350) {
        s.misc = std::uint8_t((s.misc & 0x3F) | 0x80); // the sync polarity of 350 lines
        c[0x06] = 0xBF;
        c[0x07] = 0x1F;
        c[0x10] = 0x83;
        c[0x11] = 0x85;
        c[0x12] = 0x5D;
        c[0x15] = 0x63;
        c[0x16] = 0xBA;
        c[vga::crtc_reg::max_scan_line] = 0x4D;
        set_text_rows(v, 14);
    } else if (v.scan_lines == scan_200) {
        c[vga::crtc_reg::max_scan_line] = 0xC7; // double scan, 8-line cells
        set_text_rows(v, 8);
    }
}

} // namespace

bool apply_mode(video_state& v, std::uint8_t mode) {
    const vga::mode_info* row = vga::find_mode(mode);
    if (!row) return false;
    const bool keep = mode & 0x80;
    vga::set_mode_registers(v.vga, mode);
    v.mode = row->mode;
    v.page = 0;
    v.char_height = std::uint8_t(row->char_height);
    v.rows = std::uint8_t(row->rows);
    if (row->text) text_scan_lines(v);
    v.cursor_x = v.cursor_y = 0;
    std::memset(v.page_cursor, 0, sizeof v.page_cursor);
    v.dac_read_index = v.dac_write_index = v.dac_read_comp = v.dac_write_comp = 0;
    v.cga_colour = row->mode == 0x06 ? 0x3F : 0x30;
    if (!v.no_palette_load) {
        load_mode_palette(v, *row);
        if (v.grey_on_mode_set) sum_to_grey(v, 0, 256);
    }
    if (row->text) {
        if (!keep) std::fill(std::begin(v.text), std::end(v.text), std::uint16_t(0x0720));
        if (const std::uint8_t* glyphs = rom_glyphs(v.char_height))
            load_font(v, glyphs, v.char_height, 0, 256, 0);
    }
    v.cursor_type = 0x0607;
    place_cursor(v);
    return true;
}

void power_on(video_state& v) {
    apply_mode(v, mode_text);
}

bool set_mode(vm& m, std::uint8_t mode) {
    machine_state& s = m.st();
    if (!vga::find_mode(mode)) return false;
    mouse::mode_set(m, mode_number(mode));
    {
        guard g(s.lock);
        apply_mode(s.video, mode);
    }
    s.window_seq.fetch_add(1, std::memory_order_release);
    bump(s.video_seq);
    return true;
}

// The CRT controller's cursor location: the cell of the cursor on the
// active page, as the BIOS keeps it.
void place_cursor(video_state& v) {
    const int at = page_start(v) + v.cursor_y * columns(v) + v.cursor_x;
    v.vga.crtc[vga::crtc_reg::cursor_high] = std::uint8_t(at >> 8);
    v.vga.crtc[vga::crtc_reg::cursor_low] = std::uint8_t(at);
}

void set_cursor(vm& m, int x, int y) {
    machine_state& s = m.st();
    {
        guard g(s.lock);
        s.video.cursor_x = std::uint8_t(x);
        s.video.cursor_y = std::uint8_t(y);
        place_cursor(s.video);
    }
    bump(s.video_seq);
}

std::uint16_t* text_cell(video_state& v, int x, int y) {
    if (x < 0 || y < 0 || x >= columns(v) || y >= rows(v)) return nullptr;
    return v.text + (page_start(v) + y * columns(v) + x) % text_window_cells;
}

// ---- the graphics modes' character cells --------------------------------

namespace {

// The bytes of the VGA's memory (state::mem) that one scan line of the
// character columns first..last covers, in the mode's layout (vga_bios.h):
// planar modes a byte of each plane a column, CGA's banks under odd/even
// (two bytes a column in 4 colours, one in 2), mode 13h eight bytes.
struct span {
    std::uint32_t at, len;
};

span line_span(const vga::mode_info& mi, int page, int line, int first, int last) {
    const std::uint32_t columns_n = std::uint32_t(last - first + 1);
    switch (mi.mode) {
    case 0x13:
        return {(std::uint32_t(line) * 320 + std::uint32_t(first) * 8) & 0xFFFF, columns_n * 8};
    case 0x04:
    case 0x05:
    case 0x06: {
        const int per = mi.mode == 0x06 ? 1 : 2;
        const std::uint32_t bank = (line & 1) * 0x2000u + (line >> 1) * 80u;
        return {(bank + std::uint32_t(first * per)) * 4, columns_n * std::uint32_t(per) * 4};
    }
    default: {
        const std::uint32_t offset =
            (page * mi.page_size + std::uint32_t(line) * std::uint32_t(mi.width / 8) + std::uint32_t(first)) &
            0xFFFF;
        return {offset * 4, columns_n * 4};
    }
    }
}

// Fills a span with colour, as the mode's layout keeps a pixel.
void fill_span(vga::state& s, const vga::mode_info& mi, span sp, std::uint8_t colour) {
    std::uint8_t* p = s.mem + sp.at;
    const std::uint32_t len = std::min<std::uint32_t>(sp.len, vga::memory_size - sp.at);
    switch (mi.mode) {
    case 0x13:
        std::memset(p, colour, len);
        return;
    case 0x04:
    case 0x05: // planes 0 and 1 of each even offset: four 2-bit pixels a byte
        for (std::uint32_t i = 0; i + 4 <= len; i += 8)
            p[i] = p[i + 1] = std::uint8_t((colour & 3) * 0x55);
        return;
    case 0x06:
        for (std::uint32_t i = 0; i + 4 <= len; i += 4)
            p[i] = (colour & 1) ? 0xFF : 0x00;
        return;
    default:
        for (std::uint32_t i = 0; i + 4 <= len; i += 4)
            for (int plane = 0; plane < 4; ++plane)
                p[i + std::uint32_t(plane)] = (colour >> plane) & 1 ? 0xFF : 0x00;
        return;
    }
}

void copy_span(vga::state& s, span to, span from) {
    if (to.at + to.len > vga::memory_size || from.at + from.len > vga::memory_size) return;
    std::memmove(s.mem + to.at, s.mem + from.at, to.len);
}

} // namespace

// Moves character rows of a graphics mode: count rows of columns
// first..last from row `from` to row `to`.
void move_cell_rows(video_state& v, int to, int from, int count, int first, int last) {
    const vga::mode_info& mi = mode_row(v);
    const int h = mi.char_height;
    auto one = [&](int r) {
        for (int line = 0; line < h; ++line)
            copy_span(v.vga, line_span(mi, v.page, (to + r) * h + line, first, last),
                      line_span(mi, v.page, (from + r) * h + line, first, last));
    };
    if (to < from)
        for (int r = 0; r < count; ++r)
            one(r);
    else
        for (int r = count - 1; r >= 0; --r)
            one(r);
}

void blank_cell_rows(video_state& v, int row, int count, int first, int last, std::uint8_t colour) {
    const vga::mode_info& mi = mode_row(v);
    const int h = mi.char_height;
    for (int line = row * h; line < (row + count) * h; ++line)
        fill_span(v.vga, mi, line_span(mi, v.page, line, first, last), colour);
}

void draw_cell(video_state& v, int x, int y, std::uint8_t ch, std::uint8_t colour) {
    const vga::mode_info& mi = mode_row(v);
    if (const std::uint8_t* glyphs = rom_glyphs(mi.char_height))
        vga::draw_char(v.vga, v.mode, v.page, x, y, glyphs + ch * mi.char_height, mi.char_height, colour);
}

const std::uint8_t* rom_glyphs(int height) {
    try {
        const font& f = console_font(height);
        if (f.height == height && f.glyphs.size() >= 256 * std::size_t(height)) return f.glyphs.data();
    } catch (const std::exception&) {
    }
    return nullptr;
}

void load_font(video_state& v, const std::uint8_t* glyphs, int height, int first, int count, int block) {
    const std::uint32_t base = std::uint32_t(block & 3) * 0x4000 + std::uint32_t(block & 4) * 0x800;
    for (int c = first; c < first + count && c < 256; ++c)
        for (int y = 0; y < 32; ++y) {
            const std::uint32_t offset = (base + std::uint32_t(c) * 32 + std::uint32_t(y)) & 0xFFFF;
            v.vga.mem[offset * 4 + 2] = y < height ? glyphs[(c - first) * height + y] : 0;
        }
}

void store_char(video_state& v, int x, int y, std::uint8_t ch, std::uint8_t attr) {
    if (x < 0 || x >= columns(v) || y < 0 || y >= rows(v)) return;
    if (is_text_mode(v.mode))
        *text_cell(v, x, y) = std::uint16_t(ch | attr << 8);
    else
        draw_cell(v, x, y, ch, attr);
}

namespace {

// The screen up one text row; the new row blank in attr.
void scroll_screen_up(video_state& v, std::uint8_t attr) {
    const int cols = columns(v), n = rows(v);
    if (is_text_mode(v.mode)) {
        std::uint16_t* page = v.text + page_start(v);
        std::memmove(page, page + cols, sizeof(page[0]) * std::size_t(cols * (n - 1)));
        std::fill_n(page + cols * (n - 1), cols, std::uint16_t(' ' | attr << 8));
    } else {
        move_cell_rows(v, 0, 1, n - 1, 0, cols - 1);
        blank_cell_rows(v, n - 1, 1, 0, cols - 1, attr);
    }
}

} // namespace

// The character, the scroll and the cursor's move under one hold of the
// lock, with one wake-up for the front ends.
void put_at_cursor(vm& m, std::uint8_t ch, int attr) {
    machine_state& s = m.st();
    video_state& v = s.video;
    {
        guard g(s.lock);
        const int cols = columns(v), n = rows(v);
        int x = v.cursor_x, y = v.cursor_y;
        auto cell_attr = [&](int cx, int cy) -> std::uint8_t {
            if (attr >= 0) return std::uint8_t(attr);
            const std::uint16_t* cell = is_text_mode(v.mode) ? text_cell(v, cx, cy) : nullptr;
            return cell ? std::uint8_t(*cell >> 8) : 0x07;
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
            store_char(v, x, y, ch, cell_attr(x, y));
            if (++x >= cols) {
                x = 0;
                ++y;
            }
            break;
        }
        if (y >= n) {
            // A text mode's new row takes the attribute at the cursor; a
            // graphics mode's is background, colour 0.
            scroll_screen_up(v, is_text_mode(v.mode) ? cell_attr(std::min(x, cols - 1), n - 1) : 0);
            y = n - 1;
        }
        v.cursor_x = std::uint8_t(x);
        v.cursor_y = std::uint8_t(y);
        place_cursor(v);
    }
    bump(s.video_seq);
}

void teletype(vm& m, std::uint8_t ch, std::uint8_t colour) {
    // In text mode the teletype keeps the cell's attribute.
    put_at_cursor(m, ch, is_text_mode(m.st().video.mode) ? -1 : colour);
}

// ---- ports -----------------------------------------------------------------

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
// next change of the retrace bit, so busy-waiting costs nothing. The read
// also sets the attribute controller to take an index next.
std::uint8_t read_status(vm& m, std::uint16_t port) {
    {
        guard g(m.st().lock);
        if (vga::port_read(m.st().video.vga, port) == 0xFF) return 0xFF; // the other adapter's port
    }
    std::uint8_t st = status_at(m.now_ns());
    if (st == tl_last_status) {
        m.wait_until_ns(next_transition(m.now_ns()));
        st = status_at(m.now_ns());
    }
    tl_last_status = st;
    return st;
}

// The VGA device's own ports: sequencer, graphics controller, CRT
// controller, attribute controller, misc output, DAC mask.
constexpr std::uint16_t vga_ports[] = {0x3B4, 0x3B5, 0x3C0, 0x3C1, 0x3C2, 0x3C4, 0x3C5,
                                       0x3C6, 0x3CC, 0x3CE, 0x3CF, 0x3D4, 0x3D5};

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
    p.on_read(0x3DA, [&m] { return read_status(m, 0x3DA); });
    p.on_read(0x3BA, [&m] { return read_status(m, 0x3BA); });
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
    for (std::uint16_t port : vga_ports) {
        p.on_read(port, [&s, port] {
            guard g(s.lock);
            return vga::port_read(s.video.vga, port);
        });
        p.on_write(port, [&s, port](std::uint8_t value) {
            bool moved;
            {
                guard g(s.lock);
                moved = vga::port_write(s.video.vga, port, value);
            }
            // What is shown may have changed (start address, palette...):
            // the front ends compare what they see, at their own pace.
            s.video_seq.fetch_add(1, std::memory_order_relaxed);
            if (moved) s.window_seq.fetch_add(1, std::memory_order_release);
        });
    }
}

// ---- native programs' view of the window -----------------------------------

std::uint8_t* window_view(video_state& v) {
    const vga::state& s = v.vga;
    if (s.seq[vga::seq_reg::memory_mode] & 0x08) return v.vga.mem; // chain-4: the window is mem itself
    const vga::display d = vga::geometry(s);
    // An unchained 256-colour page 320 pixels wide, rows 80 words apart:
    // in the interleaved planes it is 320 bytes a row from the start
    // address on, a linear picture the programs can read as mode 13h's.
    const std::uint32_t at = std::uint32_t(d.start) * 4;
    if (d.kind == vga::display_kind::graphics && d.format == vga::pixel_format::packed && d.width == 320 &&
        d.stride == 80 && at + window_size <= vga::memory_size)
        return v.vga.mem + at;
    return v.vga.mem;
}

} // namespace pc::video

namespace pc {

unsigned char* MK_FP(std::uint16_t seg, std::uint16_t off) {
    machine_state& s = vm::current().st();
    if (seg == 0xA000) {
        std::lock_guard g(s.lock);
        return video::window_view(s.video) + off;
    }
    if ((seg == 0xB800 || seg == 0xB000) && off < sizeof s.video.text)
        return reinterpret_cast<unsigned char*>(s.video.text) + off;
    return nullptr;
}

} // namespace pc
