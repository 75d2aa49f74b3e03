// The screen as dots: text cells through the font and the attribute
// controller, graphics pixels through the DAC, each mode at its own size;
// and the screen shown at 4:3 or square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "pc/devices/vga/vga_modes.h"
#include "pc/devices/vga/vga_render.h"
#include "pc/screen/cursor.h"
#include "pc/screen/render.h"
#include "screen/screens.h"

namespace {

using screentest::in_mode;

// A text mode and its cells in the screen: 40 columns of 16 dots (each
// glyph column shown twice) or 80 of 8, 16 scan lines each.
struct text_mode_case {
    std::uint8_t mode;
    int cols, cell_width;
};

class ScreenImageText : public ::testing::TestWithParam<text_mode_case> {};

TEST_P(ScreenImageText, CellsShowGlyphsInTheirAttributeColours) {
    const text_mode_case m = GetParam();
    // Two glyphs whose rows differ: a diagonal with the rightmost pixel lit,
    // and one lit only in its top and bottom rows.
    pc::font f;
    f.height = 16;
    f.glyphs.assign(256 * 16, 0);
    for (int r = 0; r < 16; ++r) {
        f.glyphs['A' * 16 + r] = std::uint8_t(0x80 >> (r % 8) | 0x01);
        f.glyphs[0xDB * 16 + r] = r == 0 || r == 15 ? 0xFF : 0x00;
    }
    auto v = in_mode(m.mode);
    const std::uint8_t* palette = v->vga.attr; // the mode's attribute palette registers
    const struct {
        int row, col;
        std::uint8_t ch, attr;
    } cells[] = {
        {0, 0, 'A', 0x1E},           {0, 1, 0xDB, 0x06},  {12, 39, 'A', 0x74},
        {24, m.cols - 1, 'A', 0xF9}, {24, 7, 0xDB, 0x8F}, {5, 3, ' ', 0x2A},
    };
    for (const auto& c : cells)
        v->text[c.row * m.cols + c.col] = std::uint16_t(c.ch | c.attr << 8);
    const pc::picture p = pc::picture_of(*v);
    ASSERT_TRUE(p.text);
    EXPECT_EQ(p.cols, m.cols);
    EXPECT_EQ(p.rows, 25);
    EXPECT_EQ(p.cell_width, m.cell_width);
    EXPECT_EQ(p.dots, 640);
    EXPECT_EQ(p.scan_lines, 400);

    const auto image = pc::screen_image(p, f);
    ASSERT_EQ(image.size(), std::size_t(640 * 400));
    // Every dot: the listed cells as their glyph shows them, the rest blank
    // (07h); attribute bit 7 blinks, so the background takes bits 4-6.
    auto colour = [&](int attribute_colour) { return p.dac[palette[attribute_colour]]; };
    int checked_fg = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const int row = y / 16, col = x / m.cell_width;
            const int glyph_x = x % m.cell_width * 8 / m.cell_width;
            pc::rgb expect = colour(0);
            for (const auto& c : cells)
                if (c.row == row && c.col == col) {
                    const bool lit = f.glyphs[c.ch * 16 + y % 16] & (0x80 >> glyph_x);
                    expect = colour(lit ? c.attr & 15 : (c.attr >> 4) & 7);
                    checked_fg += lit;
                }
            ASSERT_EQ(image[std::size_t(y * 640 + x)], expect) << "x " << x << " y " << y;
        }
    EXPECT_GT(checked_fg, 100 * m.cell_width / 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenImageText,
                         ::testing::Values(text_mode_case{0x03, 80, 8}, text_mode_case{0x02, 80, 8},
                                           text_mode_case{0x07, 80, 8}, text_mode_case{0x01, 40, 16},
                                           text_mode_case{0x00, 40, 16}),
                         [](const auto& info) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "mode%02Xh", unsigned(info.param.mode));
                             return std::string(buf);
                         });

// The text colours come from the attribute controller: in mode 03h brown
// is DAC entry 20 and the bright colours 56-63; with blinking off (bit 3 of
// its mode control), attribute bit 7 is a bright background.
TEST(ScreenImage, AttributeColoursAndBlinkFollowTheAttributeController) {
    auto v = in_mode(0x03);
    pc::picture p = pc::picture_of(*v);
    const struct {
        int colour, entry;
    } attributes[] = {{0, 0}, {1, 1}, {5, 5}, {6, 20}, {7, 7}, {8, 56}, {9, 57}, {14, 62}, {15, 63}};
    for (auto a : attributes)
        EXPECT_EQ(p.attribute[std::size_t(a.colour)], a.entry) << a.colour;
    EXPECT_TRUE(p.blink);
    EXPECT_EQ(p.background(0x9F20), p.dac[1]); // blue, blinking
    v->vga.attr[pc::vga::attr_reg::mode_control] &= ~0x08;
    v->vga.attr[6] = 0x06; // a program's own palette register
    p = pc::picture_of(*v);
    EXPECT_FALSE(p.blink);
    EXPECT_EQ(p.background(0x9F20), p.dac[57]); // bright blue
    EXPECT_EQ(p.foreground(0x0620), p.dac[6]);
}

// 80x50 and 80x43: 8-line cells of the 8x8 font on 400 and 350 scan lines;
// a font shorter than the cell leaves the rows below it blank.
TEST(ScreenImage, TallTextHasItsRowsOfEightLines) {
    pc::font f;
    f.height = 8;
    f.glyphs.assign(256 * 8, 0xFF);
    const struct {
        std::uint8_t scan_lines;
        int rows, lines;
    } cases[] = {{pc::video::scan_400, 50, 400}, {pc::video::scan_350, 43, 350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        auto v = std::make_unique<pc::video_state>();
        pc::video::power_on(*v);
        v->scan_lines = c.scan_lines;
        pc::video::apply_mode(*v, 0x03);
        pc::video::set_text_rows(*v, 8);
        EXPECT_EQ(pc::video::rows(*v), c.rows);
        v->text[(c.rows - 1) * 80 + 79] = std::uint16_t('X' | 0x4F << 8);
        const pc::picture p = pc::picture_of(*v);
        EXPECT_EQ(p.rows, c.rows);
        EXPECT_EQ(p.cell_height, 8);
        EXPECT_EQ(p.scan_lines, c.lines);
        const auto image = pc::screen_image(p, f);
        const int y = (c.rows - 1) * 8;
        EXPECT_EQ(image[std::size_t(y * 640 + 639)], p.dac[63]);
        EXPECT_EQ(image[std::size_t((y + 7) * 640 + 639)], p.dac[63]);
        if (c.lines > c.rows * 8) {
            EXPECT_EQ(image[std::size_t((c.lines - 1) * 640)], (pc::rgb{0, 0, 0}));
        }
    }
    // The 8x16 cells with an 8-line font: rows 8-15 of each cell blank.
    auto v = in_mode(0x03);
    v->text[0] = std::uint16_t('X' | 0x0F << 8);
    const pc::picture p = pc::picture_of(*v);
    const auto image = pc::screen_image(p, f);
    EXPECT_EQ(image[7 * 640 + 7], p.dac[63]);
    EXPECT_EQ(image[8 * 640], p.dac[0]);
}

// Every graphics mode at its own size: its pixels (through the attribute
// controller and the DAC mask), each dot_width x line_height dots of the
// screen.
TEST(ScreenImage, GraphicsModesShowTheirPixelsAtTheirSize) {
    const struct {
        std::uint8_t mode;
        int width, height, dot_width, line_height, dots, lines;
    } cases[] = {
        {0x04, 320, 200, 2, 2, 640, 400}, {0x05, 320, 200, 2, 2, 640, 400}, {0x06, 640, 200, 1, 2, 640, 400},
        {0x0D, 320, 200, 2, 2, 640, 400}, {0x0E, 640, 200, 1, 2, 640, 400}, {0x0F, 640, 350, 1, 1, 640, 350},
        {0x10, 640, 350, 1, 1, 640, 350}, {0x11, 640, 480, 1, 1, 640, 480}, {0x12, 640, 480, 1, 1, 640, 480},
        {0x13, 320, 200, 2, 2, 640, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        auto v = screentest::busy(c.mode);
        const pc::picture p = pc::picture_of(*v);
        ASSERT_FALSE(p.text);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.dot_width, c.dot_width);
        EXPECT_EQ(p.line_height, c.line_height);
        EXPECT_EQ(p.dots, c.dots);
        EXPECT_EQ(p.scan_lines, c.lines);
        EXPECT_EQ(p.packed, c.mode == 0x13);
        const auto colours = pc::vga::attribute_colours(v->vga);
        for (int y = 0; y < c.height; y += 7)
            for (int x = 0; x < c.width; x += 3) {
                const int value = pc::vga::get_pixel(v->vga, c.mode, 0, std::uint16_t(x), std::uint16_t(y));
                const int entry = c.mode == 0x13 ? value : colours[std::size_t(value)];
                ASSERT_EQ(p.pixels[std::size_t(y * c.width + x)], entry) << x << "," << y;
            }
        const auto image = pc::screen_image(p, pc::font{});
        ASSERT_EQ(image.size(), std::size_t(c.dots * c.lines));
        for (int y = 0; y < c.lines; ++y)
            for (int x = 0; x < c.dots; x += 5)
                ASSERT_EQ(image[std::size_t(y * c.dots + x)],
                          p.dac[p.pixels[std::size_t(y / c.line_height * c.width + x / c.dot_width)]])
                    << x << "," << y;
    }
}

// Mode X as programs make it from mode 13h: the picture is the page at the
// start address (a page flip is a start address written), each pixel x of
// plane x & 3; the split screen shows offset 0 from the line compare on.
TEST(ScreenImage, UnchainedPagesFlipAndSplitFromTheRegisters) {
    auto v = in_mode(0x13);
    pc::vga::state& s = v->vga;
    s.seq[pc::vga::seq_reg::memory_mode] = 0x06; // chain-4 off
    s.crtc[pc::vga::crtc_reg::underline] = 0x00;
    s.crtc[pc::vga::crtc_reg::mode_control] = 0xE3;
    constexpr std::uint32_t page1 = 0x4000;
    for (std::uint32_t o = 0; o < 16000; ++o)
        for (std::uint32_t plane = 0; plane < 4; ++plane) {
            s.mem[o * 4 + plane] = std::uint8_t(10 + plane);                 // page 0
            s.mem[(page1 + o) * 4 + plane] = std::uint8_t(20 + o % 80 / 20); // page 1
        }
    auto shows = [&](int x, int y) { return pc::picture_of(*v).pixels[std::size_t(y * 320 + x)]; };
    EXPECT_EQ(shows(0, 0), 10);
    EXPECT_EQ(shows(3, 199), 13);
    s.crtc[pc::vga::crtc_reg::start_high] = page1 >> 8;
    EXPECT_EQ(shows(0, 0), 20);
    EXPECT_EQ(shows(3, 0), 20);     // one offset, four pixels of four planes
    EXPECT_EQ(shows(319, 199), 23); // offset 79 of the row
    // The split at line 299 of 400 (scan lines, doubled): rows 150 and on from offset 0.
    s.crtc[pc::vga::crtc_reg::line_compare] = 299 & 0xFF;
    s.crtc[pc::vga::crtc_reg::overflow] = std::uint8_t((s.crtc[pc::vga::crtc_reg::overflow] & ~0x10) | 0x10);
    s.crtc[pc::vga::crtc_reg::max_scan_line] &= ~0x40;
    EXPECT_EQ(shows(0, 149), 20);
    EXPECT_EQ(shows(1, 150), 11);
    EXPECT_EQ(shows(2, 199), 12);
}

// The shown picture: at 4:3, 400 scan lines show every fifth twice, 350
// stretch to 480, 480 stay as they are; square is the screen itself.
TEST(ShownImage, FourThreeStretchesEveryModeTo640x480) {
    struct row_case {
        std::uint8_t mode;
        int lines, repeats; // rows of the 480 shown twice
    };
    for (const row_case c : {row_case{0x13, 400, 80}, row_case{0x10, 350, 130}, row_case{0x12, 480, 0}}) {
        SCOPED_TRACE(int(c.mode));
        auto v = in_mode(c.mode);
        const pc::vga::mode_info* m = pc::vga::find_mode(c.mode);
        for (int y = 0; y < m->height; ++y) // a colour a row
            for (int x = 0; x < m->width; x += 8)
                pc::vga::put_pixel(v->vga, c.mode, 0, std::uint16_t(x), std::uint16_t(y),
                                   std::uint8_t(y % m->colours));
        const pc::picture p = pc::picture_of(*v);
        ASSERT_EQ(p.scan_lines, c.lines);
        const auto image = pc::screen_image(p, pc::font{});
        EXPECT_TRUE(pc::shown_image(p, pc::font{}, pc::aspect::square) == image);
        EXPECT_EQ(pc::shown_size(p, pc::aspect::square), (pc::image_size{640, c.lines}));
        const auto tall = pc::shown_image(p, pc::font{}, pc::aspect::four_three);
        ASSERT_EQ(tall.size(), std::size_t(640 * 480));
        int repeats = 0;
        for (int y = 0; y < 480; ++y) {
            const int sy = pc::source_dot(y, c.lines, 480);
            ASSERT_TRUE(
                std::equal(tall.begin() + y * 640, tall.begin() + (y + 1) * 640, image.begin() + sy * 640))
                << y;
            if (y > 0) {
                const int before = pc::source_dot(y - 1, c.lines, 480);
                repeats += sy == before;
                ASSERT_LE(sy - before, 1) << "no row is left out";
            }
        }
        EXPECT_EQ(repeats, c.repeats);
        EXPECT_EQ(pc::source_dot(479, c.lines, 480), c.lines - 1);
    }
    // Mode 13h's 400 lines as before: 0, 1, 2, 2, 3, 4, 5, ... (as
    // fileio's four_three_source_row).
    for (int y : {0, 1, 2, 3, 4, 5, 6, 9, 478, 479})
        EXPECT_EQ(pc::source_dot(y, 400, 480), fileio::four_three_source_row(y, 400)) << y;
    // 720 dots across (360-pixel modes) are sampled to 640.
    EXPECT_EQ(pc::source_dot(0, 720, 640), 0);
    EXPECT_EQ(pc::source_dot(639, 720, 640), 719);
}

// The cursor: the CRT controller's cell and scan lines, the cell's
// foreground colour; drawn only where asked.
TEST(ShownImage, TheCursorIsItsScanLinesOfTheCell) {
    auto v = in_mode(0x03);
    v->cursor_x = 4;
    v->cursor_y = 2;
    pc::video::place_cursor(*v);
    v->text[2 * 80 + 4] = 0x1E41;
    const pc::picture p = pc::picture_of(*v);
    const pc::cursor_mark c = pc::cursor_of(p);
    ASSERT_TRUE(c.shown);
    EXPECT_EQ(c.x, 32);
    EXPECT_EQ(c.y, 2 * 16 + 13);
    EXPECT_EQ(c.lines, 2);
    EXPECT_EQ(c.colour, p.dac[62]);
    const pc::font f = screentest::test_font();
    const auto off = pc::shown_image(p, f, pc::aspect::square, false);
    const auto on = pc::shown_image(p, f, pc::aspect::square, true);
    EXPECT_EQ(on[std::size_t((2 * 16 + 14) * 640 + 35)], p.dac[62]);
    int differ = 0;
    for (std::size_t i = 0; i < on.size(); ++i)
        differ += !(on[i] == off[i]);
    EXPECT_LE(differ, 16);
    EXPECT_GT(differ, 0);
}

// The cursor takes its mode's cells: 16 dots wide in the 40-column modes,
// its colour from the cell under it through the DAC; off the screen, in a
// graphics mode or with the CRT controller's cursor-off bit it is hidden.
TEST(ShownImage, TheCursorTakesTheModesCells) {
    const struct {
        std::uint8_t mode;
        int cols, width;
    } modes[] = {{0x00, 40, 16}, {0x01, 40, 16}, {0x02, 80, 8}, {0x03, 80, 8}, {0x07, 80, 8}};
    for (const auto m : modes) {
        SCOPED_TRACE(int(m.mode));
        auto v = in_mode(m.mode);
        v->cursor_x = std::uint8_t(m.cols - 1);
        v->cursor_y = 24;
        pc::video::place_cursor(*v);
        v->text[24 * m.cols + m.cols - 1] = 0x0F00 | 'x';
        pc::cursor_mark c = pc::cursor_of(pc::picture_of(*v));
        ASSERT_TRUE(c.shown);
        EXPECT_EQ(c.col, m.cols - 1);
        EXPECT_EQ(c.row, 24);
        EXPECT_EQ(c.x, 640 - m.width);
        EXPECT_EQ(c.width, m.width);
        EXPECT_EQ(c.colour, pc::dac_rgb(v->dac[v->vga.attr[15]]));
        v->cursor_x = std::uint8_t(m.cols); // past the last column: the next row, off the screen
        pc::video::place_cursor(*v);
        EXPECT_FALSE(pc::cursor_of(pc::picture_of(*v)).shown);
        v->cursor_x = 0;
        v->cursor_y = 0;
        pc::video::place_cursor(*v);
        EXPECT_TRUE(pc::cursor_of(pc::picture_of(*v)).shown);
        v->vga.crtc[pc::vga::crtc_reg::cursor_start] |= 0x20;
        EXPECT_FALSE(pc::cursor_of(pc::picture_of(*v)).shown);
    }
    auto g = in_mode(0x13);
    EXPECT_FALSE(pc::cursor_of(pc::picture_of(*g)).shown);
}

} // namespace

// PC_ASPECT's values; the machine refuses any other at boot.
TEST(ShownImage, AspectNames) {
    struct row {
        const char* value;
        std::optional<pc::aspect> named;
    } rows[] = {
        {nullptr, pc::aspect::four_three}, {"", pc::aspect::four_three}, {"4:3", pc::aspect::four_three},
        {"square", pc::aspect::square},    {"Square", std::nullopt},     {"wide", std::nullopt},
        {"square ", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pc::aspect_named(r.value), r.named) << (r.value ? r.value : "(unset)");
}
