// The picture loader: palette and pixels from a file onto the screen.
#include <gtest/gtest.h>

#include <cstring>

#include "viewer.h"

using namespace picvu;

namespace {

using pvtest::bytes;
using pvtest::palette;
using pvtest::picture_file;

constexpr std::uint8_t before = 0xAA; // what the screen holds before
constexpr std::uint8_t dac_before = 0x2A;

struct loaded {
    std::vector<std::uint8_t> vram;
    std::uint8_t dac[256][3];
};

// Loads `content` with disp on a screen filled with `before`.
loaded load(const bytes& content, long seek_first = 0) {
    pvtest::folder dir;
    pvtest::put("PIC.SCA", content);
    pc::testing::session s;
    std::memset(s.state().video.vga.mem, before, pc::window_size);
    std::memset(s.state().video.dac, dac_before, sizeof s.state().video.dac);
    s.run([&] {
        screen = pc::MK_FP(0xA000, 0);
        pc::FILE* f = pc::fopen("PIC.SCA", "rb");
        ASSERT_NE(f, nullptr);
        pc::fseek(f, seek_first, SEEK_SET); // disp reads from the start whatever came before
        disp(f);
    });
    loaded l;
    l.vram.assign(s.state().video.vga.mem, s.state().video.vga.mem + pc::window_size);
    std::memcpy(l.dac, s.state().video.dac, sizeof l.dac);
    return l;
}

bytes seq(int n, int from = 1) {
    bytes b;
    for (int i = 0; i < n; ++i)
        b += char((from + i) & 0xFF);
    return b;
}

int changed(const loaded& l) {
    int n = 0;
    for (auto v : l.vram)
        n += v != before;
    return n;
}

TEST(Loader, PaletteThenPixelsColumnByColumn) {
    // 3 columns of 2 rows: pixels 1 2 | 3 4 | 5 6.
    loaded l = load(picture_file(2, 1, palette(5), seq(6)), 700);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(l.dac[i][k], (i * 3 + k + 5) % 64) << i << "," << k;
    const int offsets[] = {0, 320, 1, 321, 2, 322};
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ(l.vram[offsets[p]], p + 1) << "pixel " << p;
    EXPECT_EQ(changed(l), 6);
}

TEST(Loader, FullScreen) {
    bytes px;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            px += char((x * 7 + y) % 251);
    loaded l = load(picture_file(319, 199, palette(), px));
    bool all = true;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            all = all && l.vram[y * 320 + x] == (x * 7 + y) % 251;
    EXPECT_TRUE(all);
    EXPECT_EQ(l.vram[64000], before); // the invisible end stays
}

TEST(Loader, TheFlagByteDoesNotCountAsRows) {
    // Row byte 2, flag 1: three rows of one column; the bytes after them
    // would be rows 3 to 9 if the flag counted.
    loaded l = load(picture_file(0, 0x0102, palette(), seq(10)));
    EXPECT_EQ(l.vram[0], 1);
    EXPECT_EQ(l.vram[320], 2);
    EXPECT_EQ(l.vram[640], 3);
    EXPECT_EQ(changed(l), 3);
}

TEST(Loader, ColumnsPast319RunIntoTheNextRow) {
    // 322 columns of one row: columns 320 and 321 land at the start of row 1.
    loaded l = load(picture_file(321, 0, palette(), seq(322, 0)));
    for (int c = 0; c < 322; ++c)
        ASSERT_EQ(l.vram[c], c & 0xFF) << "column " << c;
    EXPECT_EQ(l.vram[322], before);
}

TEST(Loader, OffsetsWrapAtTheEndOfThe64KWindow) {
    // One column of 256 rows: rows 200-204 in the invisible end, row 205
    // (offset 65 600) wraps to offset 64.
    loaded l = load(picture_file(0, 255, palette(), seq(256, 0)));
    EXPECT_EQ(l.vram[199 * 320], 199);
    EXPECT_EQ(l.vram[204 * 320], 204);
    EXPECT_EQ(l.vram[205 * 320 - 65536], 205);
    EXPECT_EQ(l.vram[255 * 320 - 65536], 255);
}

TEST(Loader, FileEndingInsideThePalette) {
    // Ten palette bytes: entries 0-2 whole, then entry 3 red = 10, and every
    // component after it receives that last byte again.
    loaded l = load(pvtest::word(3) + pvtest::word(3) + seq(10));
    EXPECT_EQ(l.dac[0][0], 1);
    EXPECT_EQ(l.dac[2][2], 9);
    EXPECT_EQ(l.dac[3][0], 10);
    EXPECT_EQ(l.dac[3][1], 10);
    EXPECT_EQ(l.dac[255][2], 10);
    EXPECT_EQ(changed(l), 0);
}

TEST(Loader, FileEndingInsideThePixels) {
    // 3 x 2 with only four pixels: the last column keeps the screen.
    loaded l = load(picture_file(2, 1, palette(), seq(4)));
    EXPECT_EQ(l.vram[321], 4);
    EXPECT_EQ(l.vram[2], before);
    EXPECT_EQ(l.vram[322], before);
    EXPECT_EQ(changed(l), 4);
}

TEST(Loader, NegativeHeadersLoadThePaletteAndNoPixels) {
    const std::uint16_t headers[][2] = {
        {std::uint16_t(-5), 10}, {10, std::uint16_t(-5)}, {0xFFFF, 0xFFFF}, {0x8000, 0}};
    for (auto& h : headers) {
        loaded l = load(picture_file(h[0], h[1], palette(3), ""));
        EXPECT_EQ(l.dac[1][0], 6) << h[0] << " " << h[1];
        EXPECT_EQ(changed(l), 0);
    }
}

TEST(Loader, AHugeColumnCountEndsWithTheFile) {
    // FFFFh columns of one row never end by counting; the file ends them.
    loaded l = load(picture_file(0xFFFF, 0, palette(), seq(400)));
    EXPECT_EQ(l.vram[399], 400 & 0xFF);
    EXPECT_EQ(l.vram[400], before);
}

TEST(Loader, AFileShorterThanItsPaletteStartLeavesEverything) {
    for (const bytes& content :
         {bytes{}, bytes("\x03", 1), bytes("\x03\x00\x03", 3), pvtest::word(3) + pvtest::word(3)}) {
        loaded l = load(content);
        EXPECT_EQ(changed(l), 0) << content.size();
        EXPECT_EQ(l.dac[0][0], dac_before) << content.size();
        EXPECT_EQ(l.dac[255][2], dac_before) << content.size();
    }
}

} // namespace
