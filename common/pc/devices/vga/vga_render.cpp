// The VGA's display path, a scan line at a time: the CRT controller's
// address counter and row scan, the shift register and the attribute
// controller, as lookup tables built once a picture.
#include "pc/devices/vga/vga_render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/devices/vga/vga_lanes.h"

namespace pc::vga {

namespace {

struct timing {
    int clocks;     // character clocks a line (horizontal display end + 1)
    int scan_lines; // vertical display end + 1
    int line_compare;
    int max_scan;    // maximum scan line field: a character row is max_scan + 1 rows
    int double_scan; // 2 when every scan line shows twice
    int repeat;      // row-scan steps a picture row covers
    int pixels;      // pixels a character clock
};

timing timing_of(const state& s, pixel_format f) {
    const std::uint8_t* c = s.crtc;
    const int ov = c[crtc_reg::overflow], msl = c[crtc_reg::max_scan_line], mc = c[crtc_reg::mode_control];
    timing t;
    t.clocks = c[crtc_reg::h_display_end] + 1;
    t.scan_lines = (c[crtc_reg::v_display_end] | (ov & 0x02) << 7 | (ov & 0x40) << 3) + 1;
    t.line_compare = c[crtc_reg::line_compare] | (ov & 0x10) << 4 | (msl & 0x40) << 3;
    t.max_scan = msl & 0x1F;
    t.double_scan = (msl & 0x80) ? 2 : 1;
    // Row scan bits standing in for address bits 13 and 14 (CGA's banks)
    // make rows of one character row differ; the rest repeat them.
    const int banks = ((mc & 1) ? 1 : 2) * ((mc & 2) ? 1 : 2);
    const int rows = t.max_scan + 1;
    t.repeat = rows % banks == 0 ? rows / banks : 1;
    const bool nine = !(s.seq[seq_reg::clocking] & 1);
    switch (f) {
    case pixel_format::packed:
        t.pixels = 4;
        break;
    case pixel_format::planar:
        t.pixels = nine ? 9 : 8;
        break;
    default:
        t.pixels = 8;
        break;
    }
    return t;
}

pixel_format format_of(const state& s) {
    const std::uint8_t gm = s.gc[gc_reg::mode];
    if (s.attr[attr_reg::mode_control] & 0x40) return pixel_format::packed;
    if (gm & 0x40) return pixel_format::nibble;
    if (gm & 0x20) return pixel_format::interleave;
    return pixel_format::planar;
}

// The attribute controller for a 4-bit pixel: plane enable, palette,
// colour select; then the DAC mask.
std::array<std::uint8_t, 16> colour_table(const state& s, std::uint8_t dac_mask) {
    const std::uint8_t* a = s.attr;
    const std::uint8_t cs = a[attr_reg::colour_select];
    std::array<std::uint8_t, 16> t{};
    for (int v = 0; v < 16; ++v) {
        std::uint8_t p = a[v & a[attr_reg::plane_enable] & 0x0F] & 0x3F;
        if (a[attr_reg::mode_control] & 0x80) p = std::uint8_t((p & 0x0F) | (cs & 3) << 4);
        t[v] = std::uint8_t((p | (cs & 0x0C) << 4) & dac_mask);
    }
    return t;
}

// 256 colours: each nibble of a byte goes through the palette registers' low
// four bits (identity in mode 13h), then the DAC mask.
std::array<std::uint8_t, 256> byte_table(const state& s, std::uint8_t dac_mask) {
    const std::uint8_t* a = s.attr;
    const int pe = a[attr_reg::plane_enable] & 0x0F;
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = std::uint8_t(((a[(b >> 4) & pe] & 0x0F) << 4 | (a[b & pe] & 0x0F)) & dac_mask);
    return t;
}

// The eight bits of a byte spread one a byte, bit 7 first.
struct spread_table {
    std::uint64_t v[256];
    spread_table() {
        for (int b = 0; b < 256; ++b) {
            std::uint8_t bytes[8];
            for (int i = 0; i < 8; ++i)
                bytes[i] = (b >> (7 - i)) & 1;
            std::memcpy(&v[b], bytes, 8);
        }
    }
};
const spread_table spread;

int count_distinct(const std::uint8_t* t, int n) {
    bool seen[256] = {};
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (!seen[t[i]]) {
            seen[t[i]] = true;
            ++count;
        }
    return count;
}

// The pixels a line's panning shifts out to the left.
int pan_shift(const state& s, pixel_format f) {
    const int pan = s.attr[attr_reg::panning] & 0x0F;
    if (f == pixel_format::packed) return (pan & 7) >> 1;
    if (!(s.seq[seq_reg::clocking] & 1) && f == pixel_format::planar) return pan >= 8 ? 0 : pan + 1;
    return pan & 7;
}

struct line_drawer {
    const state& s;
    const std::uint8_t* mem; // the planes, interleaved as state::mem
    pixel_format format;
    timing t;
    std::array<std::uint8_t, 16> colours;
    std::array<std::uint8_t, 256> bytes;
    int mode_control, address_shift; // 0 byte, 1 word, 2 doubleword

    // The planes' word a character clock reads: the address counter as the
    // byte, word or doubleword mode makes it, with row scan bits 0 and 1 in
    // place of address bits 13 and 14 where the mode control asks (the
    // line's keep and put, from row_bits). In doubleword mode (chain-4's)
    // the counter is the plane offset itself: the interleaved memory keeps
    // chained bytes packed (mem[a] is address a's byte), so it needs no
    // shift.
    std::uint32_t fetch(std::uint32_t counter, std::uint32_t keep, std::uint32_t put) const {
        std::uint32_t m = counter & 0xFFFF;
        if (address_shift == 1) m = (m << 1) | ((m >> ((mode_control & 0x20) ? 15 : 13)) & 1);
        m = (m & keep) | put;
        std::uint32_t w;
        std::memcpy(&w, mem + (m & 0xFFFF) * 4, 4);
        return w;
    }

    // The address bits a scan line keeps, and the row scan bits it puts in
    // place of the others.
    void row_bits(int row_scan, std::uint32_t& keep, std::uint32_t& put) const {
        keep = ~0u;
        put = 0;
        if (!(mode_control & 1)) {
            keep &= ~0x2000u;
            put |= std::uint32_t(row_scan & 1) << 13;
        }
        if (!(mode_control & 2)) {
            keep &= ~0x4000u;
            put |= std::uint32_t(row_scan & 2) << 13;
        }
    }

    // Draws clocks character clocks from counter into out.
    void draw(std::uint32_t counter, int row_scan, int clocks, std::uint8_t* out) const {
        switch (format) {
        case pixel_format::packed:
            return draw_as<pixel_format::packed>(counter, row_scan, clocks, out);
        case pixel_format::planar:
            return draw_as<pixel_format::planar>(counter, row_scan, clocks, out);
        case pixel_format::interleave:
            return draw_as<pixel_format::interleave>(counter, row_scan, clocks, out);
        case pixel_format::nibble:
            return draw_as<pixel_format::nibble>(counter, row_scan, clocks, out);
        }
    }

    template <pixel_format F>
    void draw_as(std::uint32_t counter, int row_scan, int clocks, std::uint8_t* out) const {
        std::uint32_t keep, put;
        row_bits(row_scan, keep, put);
        for (int k = 0; k < clocks; ++k) {
            const std::uint32_t w = fetch(counter + k, keep, put);
            std::uint8_t b[4];
            std::memcpy(b, &w, 4);
            if constexpr (F == pixel_format::packed) {
                for (int p = 0; p < 4; ++p)
                    *out++ = bytes[b[p]];
            } else if constexpr (F == pixel_format::planar) {
                const std::uint64_t v =
                    spread.v[b[0]] | spread.v[b[1]] << 1 | spread.v[b[2]] << 2 | spread.v[b[3]] << 3;
                std::uint8_t px[8];
                std::memcpy(px, &v, 8);
                for (int i = 0; i < 8; ++i)
                    *out++ = colours[px[i]];
                if (t.pixels == 9) *out++ = colours[0];
            } else if constexpr (F == pixel_format::interleave) {
                for (int half = 0; half < 2; ++half)
                    for (int i = 0; i < 4; ++i) {
                        const int sh = 6 - 2 * i;
                        *out++ = colours[((b[half] >> sh) & 3) | ((b[half + 2] >> sh) & 3) << 2];
                    }
            } else {
                for (int p = 0; p < 4; ++p) {
                    *out++ = colours[b[p] >> 4];
                    *out++ = colours[b[p] & 0x0F];
                }
            }
        }
    }
};

} // namespace

display geometry(const state& s) {
    display d;
    const std::uint8_t* c = s.crtc;
    const pixel_format f = format_of(s);
    const timing t = timing_of(s, f);
    d.format = f;
    d.kind = (s.attr[attr_reg::mode_control] & 1) ? display_kind::graphics : display_kind::text;
    d.blanked = (s.seq[seq_reg::clocking] & 0x20) || !(s.attr_index & 0x20);
    d.scan_lines = t.scan_lines;
    d.char_width = (s.seq[seq_reg::clocking] & 1) ? 8 : 9;
    d.char_height = t.max_scan + 1;
    d.start = std::uint16_t(c[crtc_reg::start_high] << 8 | c[crtc_reg::start_low]);
    d.stride = std::uint16_t(c[crtc_reg::offset] * 2);
    const int half_clock = (s.seq[seq_reg::clocking] & 0x08) ? 2 : 1;
    if (d.kind == display_kind::text) {
        d.width = t.clocks;
        d.height = t.scan_lines / t.double_scan / d.char_height;
        d.dot_width = half_clock;
        d.line_height = t.double_scan;
        d.cursor = std::uint16_t(c[crtc_reg::cursor_high] << 8 | c[crtc_reg::cursor_low]);
        d.cursor_first = c[crtc_reg::cursor_start] & 0x1F;
        d.cursor_last = c[crtc_reg::cursor_end] & 0x1F;
        d.cursor_off = c[crtc_reg::cursor_start] & 0x20;
        return d;
    }
    d.width = t.clocks * t.pixels;
    d.line_height = t.double_scan * t.repeat;
    d.height = (t.scan_lines + d.line_height - 1) / d.line_height;
    d.dot_width = (f == pixel_format::packed ? 2 : 1) * half_clock;
    if (t.line_compare + 1 < t.scan_lines)
        d.split_row = (t.line_compare + 1 + d.line_height - 1) / d.line_height;
    if (f == pixel_format::packed) {
        const auto table = byte_table(s, 0xFF);
        d.colours = count_distinct(table.data(), 256);
    } else {
        const auto table = colour_table(s, 0xFF);
        d.colours = count_distinct(table.data(), 16);
    }
    return d;
}

display render(const state& s, std::uint8_t* out, std::size_t capacity) {
    return render(s, s.mem, out, capacity);
}

display render(const state& s, const std::uint8_t* mem, std::uint8_t* out, std::size_t capacity) {
    const display d = geometry(s);
    if (d.kind == display_kind::text || capacity < std::size_t(d.width) * std::size_t(d.height)) return d;
    if (d.blanked) {
        std::memset(out, s.attr[attr_reg::overscan] & s.dac_mask, std::size_t(d.width) * d.height);
        return d;
    }
    const std::uint8_t* c = s.crtc;
    line_drawer draw{s,
                     mem,
                     d.format,
                     timing_of(s, d.format),
                     colour_table(s, s.dac_mask),
                     byte_table(s, s.dac_mask),
                     c[crtc_reg::mode_control],
                     0};
    if (c[crtc_reg::underline] & 0x40)
        draw.address_shift = 2;
    else if (!(c[crtc_reg::mode_control] & 0x40))
        draw.address_shift = 1;
    const timing& t = draw.t;
    const int pan = pan_shift(s, d.format);
    const bool split_pans = !(s.attr[attr_reg::mode_control] & 0x20);
    // One character clock more than shown, for the pixels panning brings in.
    std::uint8_t line[(256 + 1) * 9];
    std::uint32_t row_address = d.start + ((c[crtc_reg::preset_row_scan] >> 5) & 3);
    int row_scan = c[crtc_reg::preset_row_scan] & 0x1F, phase = 0, shift = pan, y = 0;
    for (int sl = 0; sl < t.scan_lines && y < d.height; ++sl) {
        if (sl > 0 && sl - 1 == t.line_compare) { // the split: address 0, row scan 0
            row_address = 0;
            row_scan = phase = 0;
            if (!split_pans) shift = 0;
        }
        if (sl % d.line_height == 0) {
            draw.draw(row_address, row_scan, t.clocks + 1, line);
            std::memcpy(out + std::size_t(y) * d.width, line + shift, std::size_t(d.width));
            ++y;
        }
        if (++phase == t.double_scan) {
            phase = 0;
            if (row_scan >= t.max_scan) {
                row_scan = 0;
                row_address += d.stride;
            } else {
                ++row_scan;
            }
        }
    }
    return d;
}

std::array<std::uint8_t, 16> attribute_colours(const state& s) {
    return colour_table(s, s.dac_mask);
}

std::vector<std::uint8_t> render(const state& s, display& info) {
    info = geometry(s);
    if (info.kind == display_kind::text) return {};
    std::vector<std::uint8_t> out(std::size_t(info.width) * std::size_t(info.height));
    info = render(s, out.data(), out.size());
    return out;
}

} // namespace pc::vga
