// The mode table against what its registers show, the mode set's memory
// work, and the BIOS's pixels and characters.
#include <algorithm>

#include "pc/devices/vga/vga_bios.h"
#include "vga_fixture.h"

namespace {

using namespace vgatest;

TEST_F(vga_test, EveryModeShowsItsSizeFromItsRegisters) {
    struct row {
        std::uint8_t mode;
        int width, height, colours; // pixels, or columns and rows in text
        std::uint32_t window;
    };
    const row rows[] = {
        {0x00, 40, 25, 16, 0xB8000},   {0x01, 40, 25, 16, 0xB8000},   {0x02, 80, 25, 16, 0xB8000},
        {0x03, 80, 25, 16, 0xB8000},   {0x04, 320, 200, 4, 0xB8000},  {0x05, 320, 200, 4, 0xB8000},
        {0x06, 640, 200, 2, 0xB8000},  {0x07, 80, 25, 4, 0xB0000},    {0x0D, 320, 200, 16, 0xA0000},
        {0x0E, 640, 200, 16, 0xA0000}, {0x0F, 640, 350, 3, 0xA0000},  {0x10, 640, 350, 16, 0xA0000},
        {0x11, 640, 480, 2, 0xA0000},  {0x12, 640, 480, 16, 0xA0000}, {0x13, 320, 200, 256, 0xA0000},
    };
    ASSERT_EQ(vga::mode_table().size(), std::size(rows));
    for (const row& r : rows) {
        mode(r.mode);
        const vga::mode_info* info = vga::find_mode(r.mode);
        ASSERT_NE(info, nullptr);
        const vga::display d = vga::geometry(s);
        EXPECT_EQ(d.kind == vga::display_kind::text, info->text) << "mode " << int(r.mode);
        EXPECT_EQ(d.width, r.width) << "mode " << int(r.mode);
        EXPECT_EQ(d.height, r.height) << "mode " << int(r.mode);
        EXPECT_EQ(vga::window(s).base, r.window) << "mode " << int(r.mode);
        EXPECT_EQ(info->segment * 16u, r.window) << "mode " << int(r.mode);
        EXPECT_EQ(info->colours, r.colours) << "mode " << int(r.mode);
        EXPECT_FALSE(d.blanked) << "mode " << int(r.mode);
        if (info->text) {
            EXPECT_EQ(info->columns, d.width);
            EXPECT_EQ(info->rows, d.height);
            EXPECT_EQ(info->char_height, d.char_height);
        } else {
            EXPECT_EQ(info->width, d.width);
            EXPECT_EQ(info->height, d.height);
            EXPECT_EQ(d.colours, r.colours) << "mode " << int(r.mode);
        }
    }
    EXPECT_EQ(vga::find_mode(0x93), vga::find_mode(0x13));
    EXPECT_EQ(vga::find_mode(0x08), nullptr);
    EXPECT_FALSE(vga::set_mode_registers(s, 0x6A));
}

TEST_F(vga_test, ModeSetClearsMemoryUnlessBitSevenIsSet) {
    mode(0x12);
    s.mem[12345] = 0x5A;
    s.mem[vga::memory_size - 1] = 0x5A;
    mode(0x92);
    EXPECT_EQ(s.mem[12345], 0x5A);
    mode(0x12);
    EXPECT_TRUE(std::all_of(std::begin(s.mem), std::end(s.mem), [](std::uint8_t b) { return b == 0; }));
    // Text: blanks with attribute 07h through the window, planes 0 and 1.
    mode(0x03);
    EXPECT_EQ(at(0), (planes{{0x20, 0x07, 0, 0}}));
    EXPECT_EQ(at(0x7FFE), (planes{{0x20, 0x07, 0, 0}}));
    EXPECT_EQ(at(0x8000), (planes{}));
    EXPECT_EQ(vga::read(s, 0), 0x20);
    EXPECT_EQ(vga::read(s, 1), 0x07);
    EXPECT_EQ(s.dac_mask, 0xFF);
    EXPECT_EQ(s.attr_index & 0x20, 0x20);
}

TEST_F(vga_test, PutPixelGetPixelInEveryGraphicsMode) {
    struct row {
        std::uint8_t mode;
        std::uint16_t x, y;
        std::uint8_t colour, read_back;
    };
    const row rows[] = {
        {0x04, 319, 199, 3, 3},       {0x05, 7, 1, 0x06, 2},  {0x06, 639, 199, 1, 1},
        {0x0D, 319, 199, 12, 12},     {0x0E, 639, 1, 9, 9},   {0x0F, 639, 349, 5, 5},
        {0x10, 17, 349, 15, 15},      {0x11, 638, 479, 1, 1}, {0x12, 639, 479, 10, 10},
        {0x13, 319, 199, 0xC8, 0xC8},
    };
    for (const row& r : rows) {
        mode(r.mode);
        ASSERT_TRUE(vga::put_pixel(s, r.mode, 0, r.x, r.y, r.colour));
        EXPECT_EQ(vga::get_pixel(s, r.mode, 0, r.x, r.y), r.read_back) << "mode " << int(r.mode);
        EXPECT_EQ(vga::get_pixel(s, r.mode, 0, std::uint16_t(r.x - 1), r.y), 0) << "mode " << int(r.mode);
        // What the BIOS wrote is what the display shows there.
        vga::display d;
        auto pic = picture(d);
        const std::uint8_t shown = pic[std::size_t(r.y) * d.width + r.x];
        EXPECT_NE(shown, 0) << "mode " << int(r.mode);
    }
    EXPECT_FALSE(vga::put_pixel(s, 0x03, 0, 0, 0, 1));
    EXPECT_EQ(vga::get_pixel(s, 0x03, 0, 0, 0), -1);
}

TEST_F(vga_test, PutPixelXorsWithBitSevenExceptIn13h) {
    struct row {
        std::uint8_t mode, first, second, expected;
    };
    const row rows[] = {
        {0x04, 0x03, 0x81, 2},  {0x06, 0x01, 0x81, 0}, {0x0D, 0x0C, 0x8A, 6},
        {0x12, 0x0F, 0x81, 14}, {0x10, 0x05, 0x85, 0},
    };
    for (const row& r : rows) {
        mode(r.mode);
        vga::put_pixel(s, r.mode, 0, 9, 3, r.first);
        vga::put_pixel(s, r.mode, 0, 9, 3, r.second);
        EXPECT_EQ(vga::get_pixel(s, r.mode, 0, 9, 3), r.expected) << "mode " << int(r.mode);
    }
    mode(0x13);
    vga::put_pixel(s, 0x13, 0, 9, 3, 0x40);
    vga::put_pixel(s, 0x13, 0, 9, 3, 0x81);
    EXPECT_EQ(vga::get_pixel(s, 0x13, 0, 9, 3), 0x81);
}

TEST_F(vga_test, Mode13hPixelsWrapInTheWindow) {
    mode(0x13);
    vga::put_pixel(s, 0x13, 0, 0, 205, 0x77); // 205 * 320 = 65600: offset 64
    EXPECT_EQ(s.mem[64], 0x77);
    EXPECT_EQ(vga::get_pixel(s, 0x13, 0, 64, 0), 0x77);
}

TEST_F(vga_test, PlanarPagesAreApart) {
    mode(0x10);
    vga::put_pixel(s, 0x10, 1, 0, 0, 0x0F);
    EXPECT_EQ(at(0x8000), (planes{{0x80, 0x80, 0x80, 0x80}}));
    EXPECT_EQ(vga::get_pixel(s, 0x10, 0, 0, 0), 0);
    EXPECT_EQ(vga::get_pixel(s, 0x10, 1, 0, 0), 15);
}

TEST_F(vga_test, DrawCharInPlanarCgaAnd256Colours) {
    const std::uint8_t glyph[8] = {0x18, 0x3C, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x00};
    for (std::uint8_t m : {0x04, 0x06, 0x0D, 0x12, 0x13}) {
        mode(m);
        const int colour = m == 0x06 ? 1 : 3;
        vga::put_pixel(s, m, 0, 16, 8, std::uint8_t(colour)); // under the cell: cleared to 0
        ASSERT_TRUE(vga::draw_char(s, m, 0, 2, 1, glyph, 8, std::uint8_t(colour)));
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int expected = (glyph[r] & (0x80 >> c)) ? colour : 0;
                ASSERT_EQ(vga::get_pixel(s, m, 0, std::uint16_t(16 + c), std::uint16_t(8 + r)), expected)
                    << "mode " << int(m) << " at " << c << "," << r;
            }
        EXPECT_EQ(vga::get_pixel(s, m, 0, 15, 8), 0);
        EXPECT_EQ(vga::get_pixel(s, m, 0, 24, 8), 0);
        if (m != 0x13) { // XORed twice: back to blank
            vga::draw_char(s, m, 0, 2, 1, glyph, 8, std::uint8_t(0x80 | colour));
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    ASSERT_EQ(vga::get_pixel(s, m, 0, std::uint16_t(16 + c), std::uint16_t(8 + r)), 0);
        }
    }
    // A 14-line font places rows 14 pixels apart.
    mode(0x10);
    const std::uint8_t tall[14] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81};
    vga::draw_char(s, 0x10, 0, 0, 2, tall, 14, 0x0E);
    EXPECT_EQ(vga::get_pixel(s, 0x10, 0, 0, 28), 14);
    EXPECT_EQ(vga::get_pixel(s, 0x10, 0, 7, 41), 14);
    EXPECT_EQ(vga::get_pixel(s, 0x10, 0, 1, 41), 0);
    EXPECT_FALSE(vga::draw_char(s, 0x03, 0, 0, 0, tall, 14, 7));
}

} // namespace
