// What the VGA shows, from its registers: planar, chained and unchained
// 256-colour, CGA and 2-colour pictures, start address, offset, line
// compare, panning, the attribute controller and the DAC mask.
#include <algorithm>

#include "pc/devices/vga/vga_bios.h"
#include "vga_fixture.h"

namespace {

using namespace vgatest;

std::uint8_t pixel(const std::vector<std::uint8_t>& pic, const vga::display& d, int x, int y) {
    return pic.at(std::size_t(y) * d.width + x);
}

TEST_F(vga_test, Mode12hPlanarPattern) {
    mode(0x12);
    put(0, planes{{0x80, 0x40, 0x20, 0x10}});             // pixels 0-3: colours 1, 2, 4, 8
    put(479 * 80 + 79, planes{{0xFF, 0x00, 0xFF, 0x00}}); // the last 8 pixels: colour 5
    put(80, planes{{0xFF, 0xFF, 0xFF, 0xFF}});            // row 1 starts with 8 pixels of colour 15
    vga::display d;
    auto pic = picture(d);
    ASSERT_EQ(d.kind, vga::display_kind::graphics);
    EXPECT_EQ(d.format, vga::pixel_format::planar);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.line_height, 1);
    // Through the palette registers: 1, 2, 4 as they are, 8 is 38h, 15 is 3Fh.
    const std::uint8_t row0[] = {0x01, 0x02, 0x04, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(pixel(pic, d, x, 0), row0[x]) << "x " << x;
    for (int x = 632; x < 640; ++x)
        EXPECT_EQ(pixel(pic, d, x, 479), 0x05);
    EXPECT_EQ(pixel(pic, d, 7, 1), 0x3F);
    EXPECT_EQ(pixel(pic, d, 8, 1), 0x00);
    EXPECT_EQ(std::count(pic.begin(), pic.end(), 0), 640 * 480 - 4 - 8 - 8);

    // The DAC mask is applied to the indices.
    vga::port_write(s, 0x3C6, 0x0F);
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 3, 0), 0x08);
    EXPECT_EQ(pixel(pic, d, 7, 1), 0x0F);
}

TEST_F(vga_test, AttributeControllerPlaneEnableColourSelectAndP54S) {
    struct row {
        std::uint8_t plane_enable, colour_select, mode_control;
        std::uint8_t expected; // of colour 15 (palette 3Fh)
    };
    const row rows[] = {
        {0x0F, 0x00, 0x01, 0x3F}, {0x0F, 0x0C, 0x01, 0xFF}, {0x0F, 0x04, 0x81, 0x4F},
        {0x0F, 0x07, 0x81, 0x7F}, {0x03, 0x00, 0x01, 0x03}, // colour 15 masked to 3
        {0x08, 0x00, 0x01, 0x38},                           // to 8
    };
    mode(0x12);
    put(0, planes{{0xFF, 0xFF, 0xFF, 0xFF}});
    for (const row& r : rows) {
        attr(0x12, r.plane_enable);
        attr(0x14, r.colour_select);
        attr(0x10, r.mode_control);
        vga::display d;
        auto pic = picture(d);
        EXPECT_EQ(pixel(pic, d, 0, 0), r.expected)
            << "plane enable " << int(r.plane_enable) << " colour select " << int(r.colour_select);
    }
}

TEST_F(vga_test, Mode0DhDoubleScanned320Wide) {
    mode(0x0D);
    ASSERT_TRUE(vga::put_pixel(s, 0x0D, 0, 0, 0, 9));
    ASSERT_TRUE(vga::put_pixel(s, 0x0D, 0, 319, 199, 14));
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.line_height, 2);
    EXPECT_EQ(d.dot_width, 2);
    EXPECT_EQ(d.colours, 16);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0x11);
    EXPECT_EQ(pixel(pic, d, 319, 199), 0x16);
    EXPECT_EQ(pixel(pic, d, 318, 199), 0x00);
    // Page 1 (2000h) shows once the start address moves there.
    ASSERT_TRUE(vga::put_pixel(s, 0x0D, 1, 5, 0, 2));
    crtc(0x0C, 0x20);
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 5, 0), 0x02);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0x00);
}

TEST_F(vga_test, Mode13hShowsTheSamePictureUnchained) {
    mode(0x13);
    for (std::uint32_t a = 0; a < 64000; ++a)
        vga::write(s, a, std::uint8_t(a * 13 + a / 320));
    vga::display d;
    const auto chained = picture(d);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 200);
    EXPECT_EQ(d.format, vga::pixel_format::packed);
    EXPECT_EQ(d.colours, 256);
    for (int y : {0, 1, 199})
        for (int x : {0, 1, 2, 3, 4, 319})
            ASSERT_EQ(pixel(chained, d, x, y), std::uint8_t((y * 320 + x) * 13 + y)) << x << "," << y;
    seq(4, 0x06);
    crtc(0x14, 0x00);
    crtc(0x17, 0xE3);
    const auto unchained = picture(d);
    EXPECT_EQ(chained, unchained);
}

TEST_F(vga_test, ModeX320x240PageFlip) {
    mode_x();
    const std::uint32_t page1 = 80 * 240;
    xpixel(0, 0, 0, 1);
    xpixel(0, 319, 239, 3);
    xpixel(page1, 0, 0, 2);
    xpixel(page1, 5, 7, 4);
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    EXPECT_EQ(pixel(pic, d, 0, 0), 1);
    EXPECT_EQ(pixel(pic, d, 319, 239), 3);
    crtc(0x0C, std::uint8_t(page1 >> 8));
    crtc(0x0D, std::uint8_t(page1));
    pic = picture(d);
    EXPECT_EQ(d.start, page1);
    EXPECT_EQ(pixel(pic, d, 0, 0), 2);
    EXPECT_EQ(pixel(pic, d, 5, 7), 4);
    EXPECT_EQ(pixel(pic, d, 319, 239), 0);
}

TEST_F(vga_test, UnchainedSizesFromTheTimingRegisters) {
    struct row {
        const char* name;
        std::uint8_t h_display_end, max_scan, v_display_end, overflow;
        int width, height;
    };
    const row rows[] = {
        {"320x200", 0x4F, 0x41, 0x8F, 0x1F, 320, 200}, {"320x240", 0x4F, 0x41, 0xDF, 0x3E, 320, 240},
        {"360x240", 0x59, 0x41, 0xDF, 0x3E, 360, 240}, {"320x400", 0x4F, 0x40, 0x8F, 0x1F, 320, 400},
        {"360x480", 0x59, 0x40, 0xDF, 0x3E, 360, 480}, {"320x480", 0x4F, 0x40, 0xDF, 0x3E, 320, 480},
    };
    for (const row& r : rows) {
        mode_x();
        crtc(0x11, 0x2C); // unprotects 0-7
        crtc(0x01, r.h_display_end);
        crtc(0x09, r.max_scan);
        crtc(0x12, r.v_display_end);
        crtc(0x07, r.overflow);
        const vga::display d = vga::geometry(s);
        EXPECT_EQ(d.width, r.width) << r.name;
        EXPECT_EQ(d.height, r.height) << r.name;
    }
}

TEST_F(vga_test, SplitScreenRestartsAtAddressZero) {
    mode_x();
    const std::uint32_t page1 = 80 * 240;
    for (int y = 0; y < 240; ++y) {
        xpixel(0, 0, y, std::uint8_t(y));      // page 0: row number
        xpixel(page1, 0, y, std::uint8_t(~y)); // page 1: its complement
        xpixel(0, 1, y, 0x80);
        xpixel(page1, 1, y, 0x81);
    }
    crtc(0x0C, std::uint8_t(page1 >> 8));
    crtc(0x0D, std::uint8_t(page1));
    // Line compare 199: scan line 200 (picture row 100) on shows address 0.
    crtc(0x18, 199);
    crtc(0x07, 0x2E); // its bit 8 clear
    crtc(0x09, 0x01); // its bit 9 clear
    attr(0x13, 2);    // one pixel of panning in 256 colours
    attr(0x10, 0x61); // the lower part is not panned
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.split_row, 100);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0x81) << "panned by one";
    EXPECT_EQ(pixel(pic, d, 0, 99), 0x81);
    EXPECT_EQ(pixel(pic, d, 0, 100), 0);
    EXPECT_EQ(pixel(pic, d, 1, 100), 0x80);
    EXPECT_EQ(pixel(pic, d, 0, 139), 39);
    // With the attribute mode bit clear, the lower part pans too.
    attr(0x10, 0x41);
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 0, 100), 0x80);
    // Row 99 of the top shows page 1's row 99 (unpanned).
    attr(0x13, 0);
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 0, 99), std::uint8_t(~99));
}

TEST_F(vga_test, OffsetRegisterMakesAVirtualWidth) {
    mode_x();
    crtc(0x13, 80); // 640 pixels a row in memory
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 640; ++x)
            s.mem[(y * 160 + x / 4) * 4 + (x & 3)] = std::uint8_t(x / 8 + y * 100);
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.stride, 160);
    EXPECT_EQ(pixel(pic, d, 0, 1), 100);
    EXPECT_EQ(pixel(pic, d, 319, 2), 39 + 200);
    crtc(0x0D, 40); // start 160 pixels across
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 0, 0), 20);
    EXPECT_EQ(pixel(pic, d, 0, 3), 20 + 300 - 256);
}

TEST_F(vga_test, PixelPanningShiftsPlanarLines) {
    mode(0x12);
    for (int x = 0; x < 16; ++x)
        vga::put_pixel(s, 0x12, 0, std::uint16_t(x), 0, std::uint8_t(x & 7));
    vga::put_pixel(s, 0x12, 0, 0, 1, 7); // row 1's first pixel comes in at the right of row 0
    attr(0x13, 3);
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 0, 0), 3);
    EXPECT_EQ(pixel(pic, d, 4, 0), 7);
    EXPECT_EQ(pixel(pic, d, 5, 0), 0);
    EXPECT_EQ(pixel(pic, d, 637, 0), 7);
    // Byte panning (preset row scan bits 5-6) moves whole character clocks.
    attr(0x13, 0);
    crtc(0x08, 0x20);
    pic = picture(d);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0);
    EXPECT_EQ(pixel(pic, d, 1, 0), 1);
}

TEST_F(vga_test, CgaMode04hBanksAndPalette) {
    mode(0x04);
    vga::put_pixel(s, 0x04, 0, 0, 0, 1);
    vga::put_pixel(s, 0x04, 0, 2, 0, 3);
    vga::put_pixel(s, 0x04, 0, 1, 1, 2);
    vga::put_pixel(s, 0x04, 0, 4, 0, 2);
    // CGA's bytes: B800:0000h holds pixels 0-3 of row 0, B800:2000h row 1;
    // under odd/even, byte 1 is plane 1.
    EXPECT_EQ(s.mem[0 * 4 + 0], 0x4C);
    EXPECT_EQ(s.mem[0 * 4 + 1], 0x80);
    EXPECT_EQ(s.mem[0x2000 * 4 + 0], 0x20);
    // The CPU's writes land in the same places.
    vga::write(s, 0x2000 + 80, 0xFF); // row 3, pixels 0-3
    vga::write(s, 81, 0xC0);          // row 2, pixel 4
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.format, vga::pixel_format::interleave);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.colours, 4);
    const struct {
        int x, y;
        std::uint8_t expected;
    } points[] = {{0, 0, 0x13}, {1, 0, 0x00}, {2, 0, 0x17}, {4, 0, 0x15}, {1, 1, 0x15},
                  {0, 3, 0x17}, {3, 3, 0x17}, {4, 3, 0x00}, {4, 2, 0x17}, {5, 2, 0x00}};
    for (const auto& p : points)
        EXPECT_EQ(pixel(pic, d, p.x, p.y), p.expected) << p.x << "," << p.y;
    EXPECT_EQ(vga::get_pixel(s, 0x04, 0, 4, 2), 3);
    EXPECT_EQ(vga::get_pixel(s, 0x04, 0, 3, 3), 3);
}

TEST_F(vga_test, Mode06hTwoColours) {
    mode(0x06);
    vga::put_pixel(s, 0x06, 0, 639, 199, 1);
    vga::put_pixel(s, 0x06, 0, 0, 0, 1);
    EXPECT_EQ(s.mem[(0x2000 + 99 * 80 + 79) * 4], 0x01);
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.colours, 2);
    EXPECT_EQ(pixel(pic, d, 639, 199), 0x17);
    EXPECT_EQ(pixel(pic, d, 638, 199), 0x00);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0x17);
    EXPECT_EQ(pixel(pic, d, 0, 1), 0x00);
}

TEST_F(vga_test, Modes0Fh10h640x350) {
    mode(0x10);
    vga::put_pixel(s, 0x10, 0, 100, 349, 6);
    vga::display d;
    auto pic = picture(d);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 350);
    EXPECT_EQ(pixel(pic, d, 100, 349), 0x14);
    // 0Fh: planes 0 and 2 only, black, normal (1) and bright (5).
    mode(0x0F);
    vga::put_pixel(s, 0x0F, 0, 0, 0, 1);
    vga::put_pixel(s, 0x0F, 0, 1, 0, 5);
    vga::put_pixel(s, 0x0F, 0, 2, 0, 2); // plane 1: not shown
    pic = picture(d);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 350);
    EXPECT_EQ(pixel(pic, d, 0, 0), 0x08);
    EXPECT_EQ(pixel(pic, d, 1, 0), 0x18);
    EXPECT_EQ(pixel(pic, d, 2, 0), 0x00);
}

TEST_F(vga_test, TextModesReportTheirGeometry) {
    struct row {
        const char* name;
        std::uint8_t mode, max_scan, v_display_end, overflow;
        int columns, rows, char_height;
    };
    const row rows[] = {
        {"80x25", 0x03, 0x4F, 0x8F, 0x1F, 80, 25, 16}, {"80x50", 0x03, 0x47, 0x8F, 0x1F, 80, 50, 8},
        {"80x43", 0x03, 0x47, 0x5D, 0x1F, 80, 43, 8},  {"40x25", 0x01, 0x4F, 0x8F, 0x1F, 40, 25, 16},
        {"80x28", 0x03, 0x4D, 0x8F, 0x1F, 80, 28, 14},
    };
    for (const row& r : rows) {
        mode(r.mode);
        crtc(0x11, 0x0E);
        crtc(0x09, r.max_scan);
        crtc(0x12, r.v_display_end);
        crtc(0x07, r.overflow);
        const vga::display d = vga::geometry(s);
        EXPECT_EQ(d.kind, vga::display_kind::text) << r.name;
        EXPECT_EQ(d.width, r.columns) << r.name;
        EXPECT_EQ(d.height, r.rows) << r.name;
        EXPECT_EQ(d.char_height, r.char_height) << r.name;
        EXPECT_EQ(d.char_width, 9) << r.name;
        vga::display none;
        EXPECT_TRUE(picture(none).empty());
    }
    mode(0x03);
    crtc(0x0E, 0x01);
    crtc(0x0F, 0x42);
    crtc(0x0A, 0x20);
    const vga::display d = vga::geometry(s);
    EXPECT_EQ(d.cursor, 0x142);
    EXPECT_TRUE(d.cursor_off);
    EXPECT_EQ(d.stride, 80);
}

TEST_F(vga_test, BlankedScreenShowsTheOverscanColour) {
    mode(0x13);
    vga::write(s, 0, 7);
    attr(0x11, 0x2A);
    seq(1, 0x21); // screen off
    vga::display d;
    auto pic = picture(d);
    EXPECT_TRUE(d.blanked);
    EXPECT_EQ(std::count(pic.begin(), pic.end(), 0x2A), 320 * 200);
    seq(1, 0x01);
    pic = picture(d);
    EXPECT_FALSE(d.blanked);
    EXPECT_EQ(pixel(pic, d, 0, 0), 7);
    // A buffer too small is left alone.
    std::vector<std::uint8_t> small(100, 0xEE);
    vga::render(s, small.data(), small.size());
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xEE), 100);
}

} // namespace
