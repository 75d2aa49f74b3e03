// The BIOS's pixels and characters in the graphics modes.
#include "pc/devices/vga/vga_bios.h"

#include "pc/devices/vga/vga_modes.h"

namespace pc::vga {

namespace {

enum class layout { planar, cga4, cga2, packed };

layout layout_of(const mode_info& m) {
    switch (m.mode) {
    case 0x04:
    case 0x05:
        return layout::cga4;
    case 0x06:
        return layout::cga2;
    case 0x13:
        return layout::packed;
    default:
        return layout::planar;
    }
}

// Where a pixel is: the byte of mem and the bits in it.
struct spot {
    std::uint32_t index; // into mem (plane 0's for planar)
    std::uint8_t shift;  // of the pixel's lowest bit
};

// CGA's banks: CPU byte a of the window under odd/even or in plane 0.
std::uint32_t cga_address(std::uint16_t x, std::uint16_t y, int pixels_a_byte) {
    return ((y & 1) * 0x2000u + (y >> 1) * 80u + x / pixels_a_byte) & 0x7FFF;
}

spot locate(const mode_info& m, layout l, std::uint8_t page, std::uint16_t x, std::uint16_t y) {
    switch (l) {
    case layout::packed:
        return {(y * 320u + x) & 0xFFFF, 0};
    case layout::cga4: {
        const std::uint32_t a = cga_address(x, y, 4);
        return {(a & ~1u) * 4 + (a & 1), std::uint8_t((3 - (x & 3)) * 2)};
    }
    case layout::cga2:
        return {cga_address(x, y, 8) * 4, std::uint8_t(7 - (x & 7))};
    default: {
        const std::uint32_t offset = (page * m.page_size + std::uint32_t(y) * (m.width / 8) + x / 8) & 0xFFFF;
        return {offset * 4, std::uint8_t(7 - (x & 7))};
    }
    }
}

const mode_info* graphics_mode(std::uint8_t mode) {
    const mode_info* m = find_mode(mode);
    return m && !m->text ? m : nullptr;
}

// put_pixel in a graphics mode of the table, its layout found.
void put_in(state& s, const mode_info& m, layout l, std::uint8_t page, std::uint16_t x, std::uint16_t y,
            std::uint8_t colour) {
    const spot at = locate(m, l, page, x, y);
    const bool xor_on = colour & 0x80;
    auto merge = [&](std::uint8_t& b, std::uint8_t bits, std::uint8_t field) {
        if (xor_on)
            b ^= std::uint8_t(bits << at.shift);
        else
            b = std::uint8_t((b & ~(field << at.shift)) | bits << at.shift);
    };
    switch (l) {
    case layout::packed:
        s.mem[at.index] = colour;
        break;
    case layout::cga4:
        merge(s.mem[at.index], colour & 3, 3);
        break;
    case layout::cga2:
        merge(s.mem[at.index], colour & 1, 1);
        break;
    case layout::planar:
        for (int p = 0; p < 4; ++p)
            merge(s.mem[at.index + p], (colour >> p) & 1, 1);
        break;
    }
}

} // namespace

bool put_pixel(state& s, std::uint8_t mode, std::uint8_t page, std::uint16_t x, std::uint16_t y,
               std::uint8_t colour) {
    const mode_info* m = graphics_mode(mode);
    if (!m) return false;
    put_in(s, *m, layout_of(*m), page, x, y, colour);
    return true;
}

int get_pixel(const state& s, std::uint8_t mode, std::uint8_t page, std::uint16_t x, std::uint16_t y) {
    const mode_info* m = graphics_mode(mode);
    if (!m) return -1;
    const layout l = layout_of(*m);
    const spot at = locate(*m, l, page, x, y);
    switch (l) {
    case layout::packed:
        return s.mem[at.index];
    case layout::cga4:
        return (s.mem[at.index] >> at.shift) & 3;
    case layout::cga2:
        return (s.mem[at.index] >> at.shift) & 1;
    default: {
        int v = 0;
        for (int p = 0; p < 4; ++p)
            v |= ((s.mem[at.index + p] >> at.shift) & 1) << p;
        return v;
    }
    }
}

bool draw_char(state& s, std::uint8_t mode, std::uint8_t page, int column, int row, const std::uint8_t* glyph,
               int height, std::uint8_t colour) {
    const mode_info* m = graphics_mode(mode);
    if (!m) return false;
    const layout l = layout_of(*m);
    const bool xor_on = (colour & 0x80) && m->mode != 0x13;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < 8; ++c) {
            const bool on = glyph[r] & (0x80 >> c);
            if (xor_on && !on) continue; // XOR with nothing leaves the pixel
            put_in(s, *m, l, page, std::uint16_t(column * 8 + c), std::uint16_t(row * height + r),
                   on ? colour : 0);
        }
    return true;
}

} // namespace pc::vga
