// VGA: mode sets, the DAC's port protocol, retrace, the teletype, the text
// modes' columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc.h"
#include "pc/screen/screen.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

std::vector<std::uint8_t> reference(const char* name) {
    std::ifstream in(std::string(REFERENCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using testsupport::set_mode;

int get_mode() {
    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    return r.h.al;
}

TEST(Video, ModeSetClearsAndLoadsPalettes) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        set_mode(0x13);
        EXPECT_EQ(get_mode(), 0x13);
        auto pal = reference("vga-default-palette-13h.bin");
        ASSERT_EQ(pal.size(), 768u);
        EXPECT_TRUE(std::equal(pal.begin(), pal.end(), &v.dac[0][0]));
        pc::MK_FP(0xA000, 0)[1234] = 9;
        pc::MK_FP(0xA000, 0)[65535] = 9;
        set_mode(0x13);
        EXPECT_EQ(v.vga.mem[1234], 0);
        EXPECT_EQ(v.vga.mem[65535], 0);

        pc::gotoxy(10, 10);
        pc::cprintf("x");
        set_mode(0x03);
        EXPECT_EQ(get_mode(), 0x03);
        EXPECT_EQ(v.cursor_x, 0);
        EXPECT_EQ(v.cursor_y, 0);
        for (auto cell : v.text)
            ASSERT_EQ(cell, 0x0720);
        auto dac3 = reference("vga-dac-mode03h.bin");
        EXPECT_TRUE(std::equal(dac3.begin(), dac3.end(), &v.dac[0][0]));
    });
}

TEST(Video, DacIndexAdvancesAfterThirdComponent) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        pc::outportb(0x3C8, 254);
        for (std::uint8_t c : {1, 2, 3, 4, 5, 6, 7, 8, 9})
            pc::outportb(0x3C9, c);
        // 254, 255 and then the index wraps to entry 0.
        EXPECT_EQ(v.dac[254][0], 1);
        EXPECT_EQ(v.dac[254][2], 3);
        EXPECT_EQ(v.dac[255][0], 4);
        EXPECT_EQ(v.dac[0][0], 7);
        EXPECT_EQ(v.dac[0][2], 9);
        EXPECT_EQ(pc::inportb(0x3C8), 1);
        pc::outportb(0x3C9, 0xFF); // six bits only
        EXPECT_EQ(v.dac[1][0], 63);

        // The read index is separate from the write index.
        pc::outportb(0x3C7, 255);
        EXPECT_EQ(pc::inportb(0x3C7), 3);
        EXPECT_EQ(pc::inportb(0x3C9), 4);
        EXPECT_EQ(pc::inportb(0x3C9), 5);
        pc::outportb(0x3C8, 10); // a new write index restarts the component count
        EXPECT_EQ(pc::inportb(0x3C7), 0);
        EXPECT_EQ(pc::inportb(0x3C9), 6);
        EXPECT_EQ(pc::inportb(0x3C9), 7); // entry 0 now
        pc::outportb(0x3C7, 254);
        pc::outportb(0x3C9, 0);
        EXPECT_EQ(pc::inportb(0x3C9), 1); // a write in between does not disturb reading
    });
}

TEST(Video, UnmodelledPortsReadFFAndIgnoreWrites) {
    pc::testing::session s;
    s.run([&] {
        for (int port : {0x278, 0x3B4, 0x1234, -1, 70000}) {
            pc::outportb(port, 0x55);
            EXPECT_EQ(pc::inportb(port), 0xFF) << port;
        }
        EXPECT_EQ(pc::MK_FP(0xC000, 0), nullptr);
    });
}

TEST(Video, RetracePollWaitsForTheNextFrame) {
    pc::testing::session s;
    s.run([&] {
        std::uint64_t t0 = s.now_ns();
        for (int frame = 0; frame < 7; ++frame) {
            while (pc::inportb(0x3DA) & 8) {
            }
            while (!(pc::inportb(0x3DA) & 8)) {
            }
        }
        // Seven retrace starts after time 0: the 7th frame of a 70 Hz display.
        double ms = double(s.now_ns() - t0) / 1e6;
        EXPECT_NEAR(ms, 7 * 1000.0 / 70, 0.01);
    });
}

TEST(Video, TeletypeInGraphicsModeDrawsTheBiosFont) {
    pc::testing::session s;
    auto& v = s.state().video;
    auto ref = reference("teletype-13h.bin");
    ASSERT_EQ(ref.size(), 128u);
    s.run([&] {
        set_mode(0x13);
        pc::printf("AB");
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(v.vga.mem[y * 320 + x], ref[y * 16 + x]) << x << "," << y;
        EXPECT_EQ(v.cursor_x, 2);
        // 40 columns in mode 13h; the 41st character wraps to the next row.
        pc::printf("\r%40s", "");
        EXPECT_EQ(v.cursor_x, 0);
        EXPECT_EQ(v.cursor_y, 1);
    });
}

TEST(Video, TeletypeInTextModeKeepsAttributesAndScrolls) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        v.text[0] = 0x1E20; // yellow on blue under the cursor
        pc::printf("A\tB\n");
        EXPECT_EQ(v.text[0], 0x1E41);
        EXPECT_EQ(v.text[8] & 0xFF, 'B'); // the tab went to column 8
        EXPECT_EQ(v.cursor_x, 0);         // LF went out as CR LF
        EXPECT_EQ(v.cursor_y, 1);
        pc::printf("x\b");
        EXPECT_EQ(v.cursor_x, 0);
        for (int i = 0; i < 24; ++i)
            pc::printf("line %d\n", i);
        // 25 lines written from row 1: the screen scrolled once; "A" is gone.
        EXPECT_EQ(s.text_row(0), "line 0"); // "line 0" went over the x in row 2
        EXPECT_EQ(s.text_row(23), "line 23");
        EXPECT_EQ(s.text_row(24), "");
    });
}

// The 8x8 font (AX=1112h) makes mode 03h 80x50: the teletype, the console
// and what scripts read follow the 50 rows; 1114h goes back to 25.
TEST(Video, FiftyRowsOfTheEightLineFont) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        set_mode(0x03);
        pc::REGS r{};
        r.x.ax = 0x1112;
        pc::int86(0x10, &r, &r);
        EXPECT_EQ(pc::picture_of(v).rows, 50);
        for (int i = 0; i < 55; ++i)
            pc::printf("line %d\n", i);
        EXPECT_EQ(v.cursor_y, 49);
        EXPECT_EQ(s.text_row(0), "line 6"); // scrolled six times at the fiftieth row
        EXPECT_EQ(s.text_row(48), "line 54");
        EXPECT_EQ(s.text_row(49), "");
        pc::gotoxy(1, 50);
        pc::cprintf("bottom");
        EXPECT_EQ(s.text_row(49), "bottom");
        r.x.ax = 0x1114;
        pc::int86(0x10, &r, &r);
        EXPECT_EQ(pc::picture_of(v).rows, 25);
        EXPECT_EQ(pc::picture_of(v).cell_height, 16);
    });
}

// ---- the text modes' columns: 40 in 00h and 01h, 80 in 02h and 03h ----

struct columns_case {
    std::uint8_t mode;
    int cols;
};
constexpr columns_case column_cases[] = {{0x00, 40}, {0x01, 40}, {0x02, 80}, {0x03, 80}};

pc::REGS int10(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t bx = 0, std::uint16_t cx = 0,
               std::uint16_t dx = 0) {
    pc::REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    pc::int86(0x10, &r, &r);
    return r;
}

TEST(VideoColumns, ModeSetClearsAndTellsTheColumns) {
    for (const columns_case c : column_cases) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        auto& v = s.state().video;
        s.run([&] {
            std::fill(std::begin(v.text), std::end(v.text), std::uint16_t(0x4E58));
            set_mode(c.mode);
            for (auto cell : v.text)
                ASSERT_EQ(cell, 0x0720);
            const pc::REGS r = int10(0x0F);
            EXPECT_EQ(r.h.al, c.mode);
            EXPECT_EQ(r.h.ah, c.cols);
            EXPECT_EQ(r.h.bh, 0);
        });
    }
}

// The teletype wraps at the mode's last column; its rows lie a row stride
// (the columns) apart in the text screen, and the screen scrolls by them.
TEST(VideoColumns, TeletypeWrapsAndScrollsAtTheModesWidth) {
    for (const columns_case c : column_cases) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        auto& v = s.state().video;
        s.run([&] {
            set_mode(c.mode);
            for (int i = 0; i < c.cols; ++i)
                int10(0x0E, std::uint8_t('a' + i % 26));
            EXPECT_EQ(v.cursor_x, 0);
            EXPECT_EQ(v.cursor_y, 1);
            int10(0x0E, '!');
            EXPECT_EQ(v.text[c.cols] & 0xFF, '!');
            EXPECT_EQ(v.text[c.cols - 1] & 0xFF, 'a' + (c.cols - 1) % 26);
            EXPECT_EQ(s.text_row(1), "!");
            EXPECT_EQ(s.text_row(0).size(), std::size_t(c.cols));
            // A character in the last cell of the last row scrolls everything
            // up one row.
            int10(0x02, 0, 0, 0, std::uint16_t(24 << 8 | (c.cols - 1)));
            EXPECT_EQ(v.cursor_x, c.cols - 1);
            int10(0x0E, 'z');
            EXPECT_EQ(v.cursor_x, 0);
            EXPECT_EQ(v.cursor_y, 24);
            EXPECT_EQ(s.text_row(0), "!");
            EXPECT_EQ(s.text_row(23), std::string(std::size_t(c.cols - 1), ' ') + "z");
            EXPECT_EQ(s.text_row(24), "");
        });
    }
}

// Cursor, characters at the cursor and window scrolls, all within the mode's
// columns.
TEST(VideoColumns, CursorCharactersAndScrollsKeepToTheColumns) {
    for (const columns_case c : column_cases) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        auto& v = s.state().video;
        s.run([&] {
            set_mode(c.mode);
            const int last = c.cols - 1;
            // AH=02h takes any place, as the BIOS does: off the screen the
            // cursor is not shown (programs hide it so).
            int10(0x02, 0, 0, 0, std::uint16_t(25 << 8 | 0));
            EXPECT_EQ(v.cursor_y, 25);
            EXPECT_EQ(pc::picture_of(v).cursor_row, -1);
            int10(0x02, 0, 0, 0, std::uint16_t(3 << 8 | last));
            EXPECT_EQ(v.cursor_x, last);
            EXPECT_EQ(v.cursor_y, 3);
            EXPECT_EQ(pc::picture_of(v).cursor_col, last);
            const pc::REGS where = int10(0x03);
            EXPECT_EQ(where.h.dl, last);
            EXPECT_EQ(where.h.dh, 3);

            // AH=09h: three characters from the last column go on in the next row.
            int10(0x09, 'Q', 0x1E, 3);
            EXPECT_EQ(v.text[3 * c.cols + last], 0x1E51);
            EXPECT_EQ(v.text[4 * c.cols], 0x1E51);
            EXPECT_EQ(v.text[4 * c.cols + 1], 0x1E51);
            EXPECT_EQ(v.text[4 * c.cols + 2], 0x0720);
            EXPECT_EQ(v.cursor_x, last); // AH=09h does not move the cursor
            // AH=08h reads the cell at the cursor.
            EXPECT_EQ(int10(0x08).x.ax, 0x1E51);

            // AH=06h over the whole width (DL past the edge is taken as the
            // last column): row 4 moves up to row 3, row 4 comes in blank.
            int10(0x06, 1, 0x7000, std::uint16_t(3 << 8 | 0), std::uint16_t(4 << 8 | 0xFF));
            EXPECT_EQ(v.text[3 * c.cols], 0x1E51);
            EXPECT_EQ(v.text[3 * c.cols + 1], 0x1E51);
            EXPECT_EQ(v.text[3 * c.cols + last], 0x0720);
            for (int x = 0; x < c.cols; ++x)
                ASSERT_EQ(v.text[4 * c.cols + x], 0x7020) << x;
            EXPECT_EQ(v.text[5 * c.cols], 0x0720); // below the window: untouched
            // AH=07h down one row in the right half only.
            int10(0x07, 1, 0x0000, std::uint16_t(3 << 8 | c.cols / 2), std::uint16_t(4 << 8 | last));
            EXPECT_EQ(v.text[3 * c.cols], 0x1E51); // left half stays
            EXPECT_EQ(v.text[3 * c.cols + last], 0x0020);
            EXPECT_EQ(v.text[4 * c.cols + last], 0x0720); // row 3 moved down
        });
    }
}

// A program writing the memory at B800h sees the mode's layout: two bytes a
// cell, a row every 2 x columns bytes.
TEST(VideoColumns, TextMemoryHoldsRowsOfTheModesColumns) {
    for (const columns_case c : column_cases) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        s.run([&] {
            set_mode(c.mode);
            unsigned char* b800 = pc::MK_FP(0xB800, 0);
            ASSERT_NE(b800, nullptr);
            const auto poke = [&](int x, int y, char ch) {
                b800[(y * c.cols + x) * 2] = std::uint8_t(ch);
                b800[(y * c.cols + x) * 2 + 1] = 0x1F;
            };
            poke(0, 1, 'B');
            poke(c.cols - 1, 1, 'E');
            poke(2, 24, 'L');
            EXPECT_EQ(s.text_row(0), "");
            EXPECT_EQ(s.text_row(1), "B" + std::string(std::size_t(c.cols - 2), ' ') + "E");
            EXPECT_EQ(s.text_row(24), "  L");
            // The teletype reads the same cells: AH=08h at (cols-1, 1).
            int10(0x02, 0, 0, 0, std::uint16_t(1 << 8 | (c.cols - 1)));
            EXPECT_EQ(int10(0x08).x.ax, 0x1F45);
        });
    }
}

} // namespace
