// Interrupt 10h, the video BIOS of a VGA with a colour monitor: mode set,
// cursor, pages, scrolls, characters and pixels in every mode, the CGA and
// VGA palettes, the fonts and text rows, alternate select, write string,
// display combination and state information.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "pc/devices/vga/vga_bios.h"
#include "pc/devices/vga/vga_ports.h"
#include "pc/devices/vga/vga_render.h"
#include "pc/devices/video.h"
#include "pc/devices/video_internal.h"
#include "pc/machine/vm.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace pc::video {

namespace {
using guard = std::lock_guard<machine_lock>;
namespace reg = vga::crtc_reg;
namespace attr = vga::attr_reg;

constexpr std::uint16_t rom_seg = 0xF000;

void set_vector(guest_context* g, int n, std::uint16_t seg, std::uint16_t off) {
    if (!g) return;
    if (std::uint8_t* p = g->at(0, std::uint16_t(n * 4), 4)) {
        p[0] = std::uint8_t(off);
        p[1] = std::uint8_t(off >> 8);
        p[2] = std::uint8_t(seg);
        p[3] = std::uint8_t(seg >> 8);
    }
}

void get_vector(guest_context* g, int n, std::uint16_t& seg, std::uint16_t& off) {
    seg = off = 0;
    if (!g) return;
    if (const std::uint8_t* p = g->at(0, std::uint16_t(n * 4), 4)) {
        off = std::uint16_t(p[0] | p[1] << 8);
        seg = std::uint16_t(p[2] | p[3] << 8);
    }
}

std::uint16_t rom_font(int height) {
    return height <= 8 ? rom_font_8 : height <= 14 ? rom_font_14 : rom_font_16;
}

// AH=00h: the mode, and INT 43h at the ROM font of its graphics characters.
bool mode_set(vm& m, REGS& r, guest_context* g) {
    if (!set_mode(m, r.h.al)) return false;
    const vga::mode_info* row = vga::find_mode(r.h.al);
    set_vector(g, 0x43, rom_seg, rom_font(row->text ? 8 : row->char_height));
    return true;
}

// AH=01h: the cursor's scan lines. A shape of the CGA's 8-line cell is
// moved into a taller cell as a VGA's cursor emulation does: lines in the
// lower half keep their distance to the cell's bottom, a cursor from the
// upper half into the lower one reaches the bottom. CH bit 5 hides it.
void cursor_shape(video_state& v, std::uint8_t start, std::uint8_t end) {
    std::uint8_t first = start & 0x1F, last = end & 0x1F;
    const int h = v.char_height ? v.char_height : 16;
    if (is_text_mode(v.mode) && h > 8 && first < 8 && last < 8 && first <= last) {
        if (first >= 4) {
            first = std::uint8_t(first + h - 9);
            last = std::uint8_t(last + h - 9);
        } else if (last >= 4) {
            last = std::uint8_t(h - 1);
        }
    }
    std::uint8_t* c = v.vga.crtc;
    c[reg::cursor_start] = std::uint8_t((c[reg::cursor_start] & 0xC0) | (start & 0x20) | first);
    c[reg::cursor_end] = std::uint8_t((c[reg::cursor_end] & 0xE0) | last);
}

// The display pages of a mode: its window (32 KB in text, 64 KB in
// graphics) in pages, at least one.
int page_count(const video_state& v, const vga::mode_info& row) {
    return std::max<int>(1, int((row.text ? 0x8000u : 0x10000u) / std::uint32_t(page_bytes(v))));
}

// AH=05h: the page shown, from the CRT controller's start address.
void select_page(video_state& v, std::uint8_t page) {
    const vga::mode_info* row = vga::find_mode(v.mode);
    if (!row || page >= page_count(v, *row)) return;
    // Each page keeps its cursor.
    v.page_cursor[v.page & 7][0] = v.cursor_x;
    v.page_cursor[v.page & 7][1] = v.cursor_y;
    v.page = page;
    v.cursor_x = v.page_cursor[page & 7][0];
    v.cursor_y = v.page_cursor[page & 7][1];
    // Text and the CGA modes count the start in words, the planar modes in bytes.
    const int start = row->text ? page_start(v) : page * page_bytes(v);
    v.vga.crtc[reg::start_high] = std::uint8_t(start >> 8);
    v.vga.crtc[reg::start_low] = std::uint8_t(start);
    place_cursor(v);
}

// AH=06h/07h: scroll the window CH,CL-DH,DL up or down AL rows (0: clear),
// new rows blank in BH (the colour in graphics modes).
void scroll_window(vm& m, REGS& r, bool up) {
    machine_state& s = m.st();
    video_state& v = s.video;
    const int cols = columns(v);
    int top = r.h.ch, left = r.h.cl, bottom = std::min<int>(r.h.dh, rows(v) - 1);
    int right = std::min(int(r.h.dl), cols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int n = r.h.al == 0 || r.h.al > height ? height : r.h.al;
    const bool text = is_text_mode(v.mode);
    auto move_row = [&](int to, int from) {
        if (text)
            std::copy_n(text_cell(v, left, from), right - left + 1, text_cell(v, left, to));
        else
            move_cell_rows(v, to, from, 1, left, right);
    };
    auto blank_row = [&](int row) {
        if (text)
            std::fill_n(text_cell(v, left, row), right - left + 1, std::uint16_t(' ' | r.h.bh << 8));
        else
            blank_cell_rows(v, row, 1, left, right, r.h.bh);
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

// AH=08h: the character at the cursor and its attribute; in a graphics mode
// the character whose glyph the cell's pixels show (the colour is not told).
void read_char(video_state& v, REGS& r) {
    if (is_text_mode(v.mode)) {
        if (const std::uint16_t* cell = text_cell(v, v.cursor_x, v.cursor_y)) r.x.ax = *cell;
        return;
    }
    const vga::mode_info* row = vga::find_mode(v.mode);
    const int h = std::min(row->char_height, 16);
    const std::uint8_t* glyphs = rom_glyphs(h);
    std::uint8_t bits[16] = {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 8; ++x)
            if (vga::get_pixel(v.vga, v.mode, v.page, std::uint16_t(v.cursor_x * 8 + x),
                               std::uint16_t(v.cursor_y * h + y)) > 0)
                bits[y] |= std::uint8_t(0x80 >> x);
    r.x.ax = 0;
    if (!glyphs) return;
    for (int c = 0; c < 256; ++c)
        if (std::memcmp(glyphs + c * h, bits, std::size_t(h)) == 0) {
            r.h.al = std::uint8_t(c);
            return;
        }
}

// AH=09h (with attribute BL) and 0Ah (keeping it): CX times AL from the
// cursor on; in graphics both draw in colour BL.
// One wake-up for the front ends, after the last.
void write_chars(vm& m, REGS& r, bool with_attr) {
    machine_state& s = m.st();
    video_state& v = s.video;
    const int cols = columns(v);
    int x = v.cursor_x, y = v.cursor_y;
    for (int i = 0; i < r.x.cx && y < rows(v); ++i) {
        {
            guard g(s.lock);
            std::uint8_t a = r.h.bl;
            if (!with_attr && is_text_mode(v.mode))
                if (const std::uint16_t* cell = text_cell(v, x, y)) a = std::uint8_t(*cell >> 8);
            store_char(v, x, y, r.h.al, a);
        }
        if (++x >= cols) {
            x = 0;
            ++y;
        }
    }
    bump(s.video_seq);
}

// AH=0Bh: the CGA's colour select register. BH=00h: the background (in
// 320x200 4 colours; intensity in bit 4) or border colour, BH=01h: the
// palette of colours 1-3 (0: green, red, brown; 1: cyan, magenta, white).
void cga_palette(video_state& v, REGS& r) {
    if (r.h.bh == 0)
        v.cga_colour = std::uint8_t((v.cga_colour & 0xE0) | (r.h.bl & 0x1F));
    else
        v.cga_colour = std::uint8_t((v.cga_colour & 0xDF) | (r.h.bl & 1) << 5);
    std::uint8_t* a = v.vga.attr;
    const std::uint8_t c = v.cga_colour;
    // CGA colours 0-15 in the 200-line DAC: the intensity is bit 4.
    const std::uint8_t background = std::uint8_t((c & 7) | (c & 8) << 1);
    if (v.mode == 0x04 || v.mode == 0x05) {
        const std::uint8_t bright = (c & 0x10) ? 0x10 : 0x00;
        a[0] = background;
        for (int i = 1; i < 4; ++i)
            a[i] = std::uint8_t(((c & 0x20) ? 2 * i + 1 : 2 * i) | bright);
    } else if (r.h.bh == 0 && !is_text_mode(v.mode) && v.mode != 0x06 && v.mode != 0x13) {
        a[0] = background; // the 16-colour modes: the background
    }
    if (r.h.bh == 0) a[attr::overscan] = is_text_mode(v.mode) || v.mode == 0x13 ? r.h.bl : background;
}

// AH=10h: the attribute controller's palette, the border, blinking and the
// DAC (one register, blocks, the mask, its pages, grey).
bool palette(vm& m, REGS& r, guest_context* g) {
    machine_state& s = m.st();
    video_state& v = s.video;
    std::uint8_t* a = v.vga.attr;
    auto block = [&](std::uint16_t off, std::uint32_t len) { return g ? g->at(g->es, off, len) : nullptr; };
    guard lock(s.lock);
    switch (r.h.al) {
    case 0x00:
        if (r.h.bl < 16) a[r.h.bl] = r.h.bh & 0x3F;
        break;
    case 0x01:
        a[attr::overscan] = r.h.bh;
        break;
    case 0x02:
        if (const std::uint8_t* p = block(r.x.dx, 17)) {
            for (int i = 0; i < 16; ++i)
                a[i] = p[i] & 0x3F;
            a[attr::overscan] = p[16];
        }
        break;
    case 0x03: // BL=0: bit 7 of an attribute is intensity, BL=1: blink
        a[attr::mode_control] = std::uint8_t((a[attr::mode_control] & ~0x08) | (r.h.bl & 1) << 3);
        break;
    case 0x07:
        r.h.bh = a[r.h.bl & 0x1F];
        break;
    case 0x08:
        r.h.bh = a[attr::overscan];
        break;
    case 0x09:
        if (std::uint8_t* p = block(r.x.dx, 17)) {
            std::copy_n(a, 16, p);
            p[16] = a[attr::overscan];
        }
        break;
    case 0x10: {
        std::uint8_t* d = v.dac[r.x.bx & 0xFF];
        d[0] = r.h.dh & 0x3F;
        d[1] = r.h.ch & 0x3F;
        d[2] = r.h.cl & 0x3F;
        break;
    }
    case 0x12:
    case 0x17: {
        std::uint32_t first = r.x.bx & 0xFF, count = std::min<std::uint32_t>(r.x.cx, 256 - first);
        std::uint8_t* buf = block(r.x.dx, count * 3);
        if (!buf) break;
        for (std::uint32_t i = 0; i < count * 3; ++i) {
            if (r.h.al == 0x12)
                v.dac[first + i / 3][i % 3] = buf[i] & 0x3F;
            else
                buf[i] = v.dac[first + i / 3][i % 3];
        }
        break;
    }
    case 0x13: // BL=0: BH=0 four pages of 64, 1: sixteen of 16; BL=1: the page BH
        if (r.h.bl == 0)
            a[attr::mode_control] = std::uint8_t((a[attr::mode_control] & 0x7F) | (r.h.bh & 1) << 7);
        else if (a[attr::mode_control] & 0x80)
            a[attr::colour_select] = r.h.bh & 0x0F;
        else
            a[attr::colour_select] = std::uint8_t((r.h.bh & 3) << 2);
        break;
    case 0x15: {
        const std::uint8_t* d = v.dac[r.x.bx & 0xFF];
        r.h.dh = d[0];
        r.h.ch = d[1];
        r.h.cl = d[2];
        break;
    }
    case 0x18:
        v.vga.dac_mask = r.h.bl;
        break;
    case 0x19:
        r.h.bl = v.vga.dac_mask;
        break;
    case 0x1A:
        r.h.bl = a[attr::mode_control] >> 7;
        r.h.bh = (a[attr::mode_control] & 0x80) ? a[attr::colour_select] & 0x0F
                                                : (a[attr::colour_select] >> 2) & 3;
        break;
    case 0x1B:
        sum_to_grey(v, r.x.bx & 0xFF, r.x.cx);
        break;
    default:
        return false;
    }
    s.video_seq.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// AH=11h: the character generator. AL=00h-04h and 10h-14h load a font
// into plane 2 (1xh also make it the cells' height and count the rows
// anew), 20h-24h set the graphics modes' font, 30h tells where the fonts
// are.
bool character_generator(vm& m, REGS& r, guest_context* g) {
    machine_state& s = m.st();
    video_state& v = s.video;
    const std::uint8_t fn = r.h.al;
    auto rom = [](std::uint8_t f) -> int { return f == 1 ? 14 : f == 2 ? 8 : f == 4 ? 16 : 0; };
    guard lock(s.lock);
    switch (fn) {
    case 0x00:
    case 0x10: { // a font of the program's: ES:BP, CX glyphs from DX, BH bytes each, block BL
        const int height = r.h.bh ? r.h.bh : 16;
        const std::uint8_t* p =
            g ? g->at(g->es, g->bp, std::uint32_t(r.x.cx) * std::uint32_t(height)) : nullptr;
        if (!is_text_mode(v.mode)) break;
        if (p) load_font(v, p, height, r.x.dx, r.x.cx, r.h.bl);
        if (fn == 0x10 && height <= 32) set_text_rows(v, height);
        break;
    }
    case 0x01:
    case 0x02:
    case 0x04:
    case 0x11:
    case 0x12:
    case 0x14: {
        if (!is_text_mode(v.mode)) break;
        const int height = rom(fn & 0x0F);
        if (const std::uint8_t* glyphs = rom_glyphs(height)) load_font(v, glyphs, height, 0, 256, r.h.bl);
        if (fn & 0x10)
            set_text_rows(v, height);
        else
            v.char_height = std::uint8_t(height);
        break;
    }
    case 0x03:
        v.vga.seq[vga::seq_reg::char_map] = r.h.bl;
        break;
    case 0x20:
        if (g) set_vector(g, 0x1F, g->es, g->bp);
        break;
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24: { // INT 43h and the graphics rows: BL=0 DL rows, 1: 14, 2: 25, 3: 43
        const int height = fn == 0x21 ? r.x.cx : fn == 0x22 ? 14 : fn == 0x23 ? 8 : 16;
        if (fn == 0x21)
            set_vector(g, 0x43, g ? g->es : 0, g ? g->bp : 0);
        else
            set_vector(g, 0x43, rom_seg, rom_font(height));
        static constexpr int row_choice[4] = {0, 14, 25, 43};
        const int n = r.h.bl == 0 ? r.h.dl : r.h.bl < 4 ? row_choice[r.h.bl] : 0;
        if (!is_text_mode(v.mode) && n > 0) v.rows = std::uint8_t(n);
        if (!is_text_mode(v.mode) && height > 0) v.char_height = std::uint8_t(height);
        break;
    }
    case 0x30: {
        std::uint16_t seg = rom_seg, off = 0;
        switch (r.h.bh) {
        case 0:
            get_vector(g, 0x1F, seg, off);
            break;
        case 1:
            get_vector(g, 0x43, seg, off);
            break;
        case 2:
        case 5: // the 9-dot alternates: the 8-dot font serves
            off = rom_font_14;
            break;
        case 3:
            off = rom_font_8;
            break;
        case 4:
            off = rom_font_8 + 128 * 8;
            break;
        case 6:
        case 7:
            off = rom_font_16;
            break;
        default:
            return false;
        }
        if (g) {
            g->es = seg;
            g->bp = off;
        }
        r.x.cx = v.char_height;
        r.h.dl = std::uint8_t(rows(v) - 1);
        return true;
    }
    default:
        return false;
    }
    bump(s.video_seq);
    return true;
}

// AH=12h: alternate select, by BL.
bool alternate_select(vm& m, REGS& r) {
    machine_state& s = m.st();
    video_state& v = s.video;
    guard lock(s.lock);
    switch (r.h.bl) {
    case 0x10: // EGA information: colour, 256 KB, no feature bits, switches 9
        r.x.bx = 0x0003;
        r.x.cx = 0x0009;
        return true;
    case 0x20: // the print screen routine: there is no printer
        break;
    case 0x30: // the scan lines of the next text mode set: AL 0 200, 1 350, 2 400
        if (r.h.al > 2) return false;
        v.scan_lines = r.h.al == 0 ? scan_200 : r.h.al == 1 ? scan_350 : scan_400;
        break;
    case 0x31: // AL 0: a mode set loads the DAC, 1: it does not
        v.no_palette_load = r.h.al & 1;
        break;
    case 0x32: // video addressing on or off: nothing here turns it off
    case 0x34: // cursor emulation on or off
    case 0x35: // display switch
        break;
    case 0x33: // AL 0: a mode set sums the DAC to grey, 1: it does not
        v.grey_on_mode_set = !(r.h.al & 1);
        break;
    case 0x36: { // AL 0: the screen on, 1: off (the sequencer's screen-off bit)
        std::uint8_t& clocking = v.vga.seq[vga::seq_reg::clocking];
        clocking = std::uint8_t((clocking & ~0x20) | (r.h.al & 1) << 5);
        break;
    }
    default:
        return false;
    }
    r.h.al = 0x12;
    s.video_seq.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// AH=13h: CX characters of ES:BP at DH,DL of page BH, in attribute BL or
// each with its own (AL bit 1); AL bit 0 leaves the cursor after them.
void write_string(vm& m, REGS& r, guest_context* g) {
    video_state& v = m.st().video;
    const bool attrs = r.h.al & 2, move = r.h.al & 1;
    const std::uint32_t len = std::uint32_t(r.x.cx) * (attrs ? 2 : 1);
    const std::uint8_t* p = g ? g->at(g->es, g->bp, len) : nullptr;
    if (!p) return;
    const std::uint8_t x0 = v.cursor_x, y0 = v.cursor_y;
    set_cursor(m, r.h.dl, r.h.dh);
    for (std::uint32_t i = 0; i < r.x.cx; ++i) {
        const std::uint8_t ch = p[attrs ? 2 * i : i];
        const std::uint8_t a = attrs ? p[2 * i + 1] : r.h.bl;
        put_at_cursor(m, ch, a);
    }
    if (!move) set_cursor(m, x0, y0);
}

// AH=1Bh: the state information block at ES:DI (64 bytes), its first
// dword the static functionality table in the ROM.
void state_information(vm& m, REGS& r, guest_context* g) {
    std::uint8_t* p = g ? g->at(g->es, r.x.di, 64) : nullptr;
    if (!p) return;
    video_state& v = m.st().video;
    guard lock(m.st().lock);
    const vga::mode_info* row = vga::find_mode(v.mode);
    std::uint8_t bda[256] = {};
    bios_data(v, bda);
    std::memset(p, 0, 64);
    auto put16 = [p](int at, unsigned w) {
        p[at] = std::uint8_t(w);
        p[at + 1] = std::uint8_t(w >> 8);
    };
    put16(0x00, rom_functionality);
    put16(0x02, rom_seg);
    p[0x04] = v.mode;
    std::memcpy(p + 0x05, bda + 0x4A, 2);  // columns
    std::memcpy(p + 0x07, bda + 0x4C, 4);  // page size and start
    std::memcpy(p + 0x0B, bda + 0x50, 16); // the cursors of the 8 pages
    std::memcpy(p + 0x1B, bda + 0x60, 2);  // the cursor's shape
    p[0x1D] = v.page;
    std::memcpy(p + 0x1E, bda + 0x63, 2); // the CRT controller's port
    p[0x20] = bda[0x65];
    p[0x21] = bda[0x66];
    p[0x22] = std::uint8_t(rows(v));
    put16(0x23, v.char_height);
    p[0x25] = 0x08; // the active display: VGA, colour
    put16(0x27, row ? unsigned(row->text ? 16 : row->colours) : 16u);
    p[0x29] = std::uint8_t(row ? page_count(v, *row) : 8);
    const int lines = vga::geometry(v.vga).scan_lines;
    p[0x2A] = lines <= 200 ? 0 : lines <= 350 ? 1 : lines <= 400 ? 2 : 3;
    p[0x2D] = std::uint8_t(0x01 | ((v.vga.attr[attr::mode_control] & 0x08) << 2)); // bit 5: blinking
    p[0x31] = 0x03;                                                                // 256 KB
    r.h.al = 0x1B;
}

} // namespace

void fill_rom(std::uint8_t* rom) {
    // A machine without console fonts still runs programs: its fonts are blank.
    auto put = [rom](std::uint16_t at, int height, int count) {
        const std::size_t n = std::size_t(count) * std::size_t(height);
        const std::uint8_t* glyphs = rom_glyphs(height);
        if (glyphs)
            std::memcpy(rom + at, glyphs, n);
        else
            std::memset(rom + at, 0, n);
    };
    put(rom_font_16, 16, 256);
    put(rom_font_14, 14, 256);
    put(rom_font_8, 8, 256);
    put(rom_font_8_low, 8, 128);
    // The static functionality table: modes 00h-07h, 0Dh-13h; 200, 350 and
    // 400 scan lines; 8 font blocks, 2 at once; the palette, cursor, font
    // and state functions.
    static constexpr std::uint8_t functionality[16] = {0xFF, 0xE0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x07,
                                                       0x08, 0x02, 0xFF, 0x0E, 0x00, 0x00, 0x3F, 0x00};
    std::memcpy(rom + rom_functionality, functionality, sizeof functionality);
}

void bios_data(const video_state& v, std::uint8_t* bda) {
    auto put16 = [bda](int at, unsigned w) {
        bda[at] = std::uint8_t(w);
        bda[at + 1] = std::uint8_t(w >> 8);
    };
    const vga::state& s = v.vga;
    bda[0x49] = v.mode;
    put16(0x4A, unsigned(columns(v)));
    put16(0x4C, unsigned(page_bytes(v)));
    put16(0x4E, unsigned(v.page * page_bytes(v)));
    for (int p = 0; p < 8; ++p) {
        bda[0x50 + 2 * p] = p == v.page ? v.cursor_x : v.page_cursor[p][0];
        bda[0x51 + 2 * p] = p == v.page ? v.cursor_y : v.page_cursor[p][1];
    }
    put16(0x60, v.cursor_type);
    bda[0x62] = v.page;
    put16(0x63, (s.misc & 1) ? 0x3D4 : 0x3B4);
    static constexpr std::uint8_t mode_select[8] = {0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29};
    bda[0x65] = v.mode < 8 ? mode_select[v.mode] : 0x29;
    bda[0x66] = v.cga_colour;
    bda[0x84] = std::uint8_t(rows(v) - 1);
    put16(0x85, v.char_height);
    bda[0x87] = 0x60; // 256 KB, the display active
    bda[0x88] = 0xF9; // the switches of a colour display
    bda[0x89] = std::uint8_t(0x11 | (v.scan_lines == scan_200 ? 0x80 : v.scan_lines == scan_350 ? 0 : 0x10));
    bda[0x8A] = 0x0B; // the display combination code's entry
}

void int10(vm& m, REGS& r) {
    guest_context none;
    int10(m, r, none);
}

bool int10(vm& m, REGS& r, guest_context& gc) {
    guest_context* g = gc.memory ? &gc : nullptr;
    machine_state& s = m.st();
    video_state& v = s.video;
    switch (r.h.ah) {
    case 0x00:
        return mode_set(m, r, g);
    case 0x01: {
        {
            guard lock(s.lock);
            cursor_shape(v, r.h.ch, r.h.cl);
            v.cursor_type = r.x.cx;
        }
        bump(s.video_seq);
        return true;
    }
    case 0x02:
        if (r.h.bh == v.page) {
            set_cursor(m, r.h.dl, r.h.dh);
        } else {
            guard lock(s.lock);
            v.page_cursor[r.h.bh & 7][0] = r.h.dl;
            v.page_cursor[r.h.bh & 7][1] = r.h.dh;
        }
        return true;
    case 0x03: {
        const bool active = r.h.bh == v.page;
        r.h.dh = active ? v.cursor_y : v.page_cursor[r.h.bh & 7][1];
        r.h.dl = active ? v.cursor_x : v.page_cursor[r.h.bh & 7][0];
        r.x.cx = v.cursor_type;
        return true;
    }
    case 0x04: // the light pen: never triggered
        r.h.ah = 0;
        return true;
    case 0x05: {
        {
            guard lock(s.lock);
            select_page(v, r.h.al);
        }
        bump(s.video_seq);
        return true;
    }
    case 0x06:
    case 0x07:
        scroll_window(m, r, r.h.ah == 0x06);
        return true;
    case 0x08:
        read_char(v, r);
        return true;
    case 0x09:
    case 0x0A:
        write_chars(m, r, r.h.ah == 0x09);
        return true;
    case 0x0B: {
        {
            guard lock(s.lock);
            cga_palette(v, r);
        }
        bump(s.video_seq);
        return true;
    }
    case 0x0C:
        vga::put_pixel(v.vga, v.mode, r.h.bh, r.x.cx, r.x.dx, r.h.al);
        return true;
    case 0x0D: {
        const int c = vga::get_pixel(v.vga, v.mode, r.h.bh, r.x.cx, r.x.dx);
        if (c >= 0) r.h.al = std::uint8_t(c);
        return true;
    }
    case 0x0E:
        teletype(m, r.h.al, r.h.bl);
        return true;
    case 0x0F:
        r.h.al = v.mode;
        r.h.ah = std::uint8_t(columns(v));
        r.h.bh = v.page;
        return true;
    case 0x10:
        return palette(m, r, g);
    case 0x11:
        return character_generator(m, r, g);
    case 0x12:
        return alternate_select(m, r);
    case 0x13:
        write_string(m, r, g);
        return true;
    case 0x1A: // display combination: a VGA with a colour monitor
        if (r.h.al > 1) return false;
        if (r.h.al == 0) r.x.bx = 0x0008;
        r.h.al = 0x1A;
        return true;
    case 0x1B:
        state_information(m, r, g);
        return true;
    default:
        return false;
    }
}

} // namespace pc::video
