// The screen as pixels: text cells through the font and the attribute
// palette, mode 13h through the DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "pc/screen/render.h"

namespace {

namespace fs = std::filesystem;

// Every DAC entry a different colour, so a wrong entry shows.
std::unique_ptr<pc::video_state> machine_video(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    *v = {};
    v->mode = mode;
    for (int e = 0; e < 256; ++e) {
        v->dac[e][0] = std::uint8_t(e & 63);
        v->dac[e][1] = std::uint8_t((e >> 6) * 21);
        v->dac[e][2] = std::uint8_t(63 - (e & 63));
    }
    return v;
}

pc::rgb entry_colour(const pc::video_state& v, int e) {
    return {pc::dac8(v.dac[e][0]), pc::dac8(v.dac[e][1]), pc::dac8(v.dac[e][2])};
}

// A text mode and the width of its cells in the picture: 40 columns of 16
// pixels (each glyph column shown twice) or 80 of 8.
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

    auto v = machine_video(m.mode);
    // Columns are taken modulo the mode's: 40 is column 0 of 40, 79 its last.
    const struct {
        int row, col;
        std::uint8_t ch, attr;
        int fg_entry, bg_entry; // DAC entries of foreground and background
    } cells[] = {
        {0, 0, 'A', 0x1E, 62, 1},    // yellow on blue
        {0, 1, 0xDB, 0x06, 20, 0},   // brown is entry 20, not 6
        {12, 40, 'A', 0x74, 4, 7},   // red on light grey
        {24, 79, 'A', 0xF9, 57, 7},  // blink bit set: drawn steady, background 7
        {24, 78, 0xDB, 0x8F, 63, 0}, // bright white, blink on black
        {5, 3, ' ', 0x2A, 58, 2},    // blank glyph: background only
    };
    for (const auto& c : cells)
        v->text[c.row * m.cols + c.col % m.cols] = std::uint16_t(c.ch | c.attr << 8);

    auto image = pc::screen_image(*v, f);
    ASSERT_EQ(image.size(), std::size_t(pc::image_width * pc::image_height));

    // Every pixel: the listed cells as their glyph shows them, the rest
    // character 0 (blank here) on attribute 0.
    int checked_fg = 0;
    for (int y = 0; y < pc::image_height; ++y)
        for (int x = 0; x < pc::image_width; ++x) {
            int row = y / 16, col = x / m.cell_width;
            const int glyph_x = x % m.cell_width * 8 / m.cell_width;
            pc::rgb expect = entry_colour(*v, 0);
            for (const auto& c : cells)
                if (c.row == row && c.col % m.cols == col) {
                    bool lit = f.glyphs[c.ch * 16 + y % 16] & (0x80 >> glyph_x);
                    expect = entry_colour(*v, lit ? c.fg_entry : c.bg_entry);
                    checked_fg += lit;
                }
            ASSERT_EQ(image[y * pc::image_width + x], expect) << "x " << x << " y " << y;
        }
    EXPECT_GT(checked_fg, 100 * m.cell_width / 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenImageText,
                         ::testing::Values(text_mode_case{0x03, 80, 8}, text_mode_case{0x02, 80, 8},
                                           text_mode_case{0x07, 80, 8}, text_mode_case{0x01, 40, 16},
                                           text_mode_case{0x00, 40, 16}, text_mode_case{0x81, 40, 16}),
                         [](const auto& info) {
                             char buf[16];
                             std::snprintf(buf, sizeof buf, "mode%02Xh", unsigned(info.param.mode));
                             return std::string(buf);
                         });

TEST(ScreenImage, TextWithAShortFontLeavesTheRowsBelowBlank) {
    pc::font f;
    f.height = 8;
    f.glyphs.assign(256 * 8, 0xFF);
    auto v = machine_video(pc::mode_text);
    v->text[0] = std::uint16_t('X' | 0x0F << 8);
    auto image = pc::screen_image(*v, f);
    EXPECT_EQ(image[7 * pc::image_width + 7], entry_colour(*v, 63));
    EXPECT_EQ(image[8 * pc::image_width], entry_colour(*v, 0));
}

class ScreenImageGraphics : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ScreenImageGraphics, DoublesEveryPixelThroughTheDac) {
    auto v = machine_video(GetParam());
    for (int i = 0; i < pc::vram_size; ++i)
        v->vram[i] = std::uint8_t(i * 7 + i / 320);
    v->text[0] = 0x0F41; // text memory plays no part
    pc::font f;
    auto image = pc::screen_image(*v, f);
    ASSERT_EQ(image.size(), std::size_t(pc::image_width * pc::image_height));
    for (int y = 0; y < pc::image_height; ++y)
        for (int x = 0; x < pc::image_width; ++x)
            ASSERT_EQ(image[y * pc::image_width + x], entry_colour(*v, v->vram[(y / 2) * 320 + x / 2]))
                << "x " << x << " y " << y;
}

// Mode 13h, and any other graphics mode shown the same way.
INSTANTIATE_TEST_SUITE_P(Modes, ScreenImageGraphics, ::testing::Values(pc::mode_vga, 0x04, 0x12));

// The shown picture: at 4:3 each group of five picture rows is shown as six,
// the third of them twice; square is the picture itself.
TEST(ShownImage, FourThreeRepeatsEveryFifthRow) {
    auto v = machine_video(pc::mode_vga);
    for (int i = 0; i < pc::vram_size; ++i)
        v->vram[i] = std::uint8_t(i / 320); // a colour a row
    pc::font f;
    const auto image = pc::screen_image(*v, f);
    const auto square = pc::shown_image(*v, f, pc::aspect::square);
    EXPECT_TRUE(square == image);
    const auto tall = pc::shown_image(*v, f, pc::aspect::four_three);
    ASSERT_EQ(tall.size(), std::size_t(pc::image_width * 480));
    EXPECT_EQ(pc::shown_height(pc::aspect::four_three), 480);
    // Picture rows (of 400) shown on the first rows, and on the last.
    struct {
        int y, picture_row;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {9, 7}, {479, 399}, {478, 398}};
    for (const auto& r : rows) {
        EXPECT_EQ(pc::source_row(pc::aspect::four_three, r.y), r.picture_row) << r.y;
    }
    int repeats = 0;
    for (int y = 0; y < 480; ++y) {
        const int sy = pc::source_row(pc::aspect::four_three, y);
        ASSERT_TRUE(std::equal(tall.begin() + y * pc::image_width, tall.begin() + (y + 1) * pc::image_width,
                               image.begin() + sy * pc::image_width))
            << y;
        if (y > 0 && sy == pc::source_row(pc::aspect::four_three, y - 1)) ++repeats;
        if (y > 0) {
            ASSERT_LE(sy - pc::source_row(pc::aspect::four_three, y - 1), 1) << "no row is left out";
        }
    }
    EXPECT_EQ(repeats, 80);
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
