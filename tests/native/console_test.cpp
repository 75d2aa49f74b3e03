// The console library on the text screen, and keys through the machine.
#include <gtest/gtest.h>

#include "pc.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

TEST(Console, CprintfWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        pc::textcolor(15);
        pc::textbackground(1);
        pc::gotoxy(79, 1);
        pc::cprintf("abc");
        EXPECT_EQ(v.text[78], 0x1F61);
        EXPECT_EQ(v.text[79], 0x1F62);
        EXPECT_EQ(v.text[80], 0x1F63); // went on in column 1 of the next row
        // CR to column 1, LF one row down without going back.
        pc::gotoxy(5, 3);
        pc::cprintf("x\ny\rz");
        EXPECT_EQ(v.text[2 * 80 + 4] & 0xFF, 'x');
        EXPECT_EQ(v.text[3 * 80 + 5] & 0xFF, 'y');
        EXPECT_EQ(v.text[3 * 80 + 0] & 0xFF, 'z');
        pc::gotoxy(1, 25);
        pc::cprintf("bottom\n");
        EXPECT_EQ(s.text_row(23), "bottom");
        EXPECT_EQ(v.text[24 * 80] >> 8, 0x1F); // the new row is blank in the current colours
        EXPECT_EQ(v.cursor_y, 24);
        EXPECT_EQ(s.text_row(0).substr(0, 1), "c"); // row 2 moved up to row 1
    });
}

TEST(Console, GotoxyIgnoresPositionsOffTheScreen) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.run([&] {
        pc::gotoxy(7, 4);
        for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 26}, {-3, 5}}) {
            pc::gotoxy(x, y);
            EXPECT_EQ(v.cursor_x, 6);
            EXPECT_EQ(v.cursor_y, 3);
        }
        pc::gotoxy(80, 25);
        EXPECT_EQ(v.cursor_x, 79);
        EXPECT_EQ(v.cursor_y, 24);
    });
}

TEST(Console, StartUpColoursComeFromTheCellUnderTheCursor) {
    pc::testing::session s;
    auto& v = s.state().video;
    v.cursor_x = 3;
    v.text[3] = 0x4E00;
    s.run([&] {
        pc::cprintf("a");
        EXPECT_EQ(v.text[3], 0x4E61);
        pc::textcolor(1); // background kept
        pc::cprintf("b");
        EXPECT_EQ(v.text[4], 0x4162);
    });
}

TEST(Console, GetcheEchoesEnterAsReturnAndBackspaceAsStepLeft) {
    pc::testing::session s;
    auto& v = s.state().video;
    s.script("type ab\\b\\rc");
    s.run([&] {
        pc::gotoxy(1, 5);
        EXPECT_EQ(pc::getche(), 'a');
        EXPECT_EQ(pc::getche(), 'b');
        EXPECT_EQ(v.cursor_x, 2);
        EXPECT_EQ(pc::getche(), 8);
        EXPECT_EQ(v.cursor_x, 1);
        EXPECT_EQ(v.text[4 * 80 + 1] & 0xFF, 'b'); // not erased
        EXPECT_EQ(pc::getche(), 13);
        EXPECT_EQ(v.cursor_x, 0);
        EXPECT_EQ(v.cursor_y, 4); // same row
        EXPECT_EQ(pc::getche(), 'c');
        EXPECT_EQ(s.text_row(4), "cb");
    });
}

TEST(Console, ExtendedKeysGiveZeroThenTheScanCode) {
    pc::testing::session s;
    s.script("key Up KP8 F1 Alt+x\ndown NumLock\nup NumLock\nkey KP8 Shift+KP8 KPEnter");
    s.run([&] {
        std::vector<int> got;
        for (int i = 0; i < 11; ++i)
            got.push_back(pc::getch());
        EXPECT_EQ(got, (std::vector<int>{0, 0x48, 0, 0x48, 0, 0x3B, 0, 0x2D, '8', 0, 0x48}));
        EXPECT_EQ(pc::getch(), 13);
    });
}

TEST(Console, KbhitReportsWaitingKeysAndLetsTimePass) {
    pc::testing::session s;
    s.script("wait 5\nkey a");
    s.run([&] {
        int polls = 0;
        while (!pc::kbhit())
            ++polls;
        EXPECT_GE(s.state().ticks_fired, 5u);
        EXPECT_GT(polls, 4);
        EXPECT_EQ(pc::getch(), 'a');
        EXPECT_FALSE(pc::kbhit());
    });
}

TEST(Console, CtrlCInKbhitEndsTheProgramWithItsVectorsRestored) {
    pc::testing::session s;
    static int ticks = 0;
    s.script("wait 2\nkey Ctrl+c");
    auto o = s.run([&] {
        pc::setvect(
            8, +[] { ++ticks; });
        for (;;)
            pc::kbhit();
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(s.state().vectors[8].slot, 0u); // the machine's own handler again
}

TEST(Console, CtrlCIsAnOrdinaryKeyForGetch) {
    pc::testing::session s;
    s.script("key Ctrl+c");
    s.run([&] { EXPECT_EQ(pc::getch(), 3); });
}

TEST(Console, CtrlBreakIsABreakRequest) {
    pc::testing::session s;
    s.script("down Ctrl\nkey Pause\nup Ctrl");
    auto o = s.run([&] {
        for (;;)
            pc::kbhit();
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 130);
}

// In every text mode the console keeps to the mode's columns: gotoxy's
// bounds, where cprintf wraps, and which cell gives the start-up colours.
TEST(Console, KeepsToTheColumnsOfTheMode) {
    const struct {
        std::uint8_t mode;
        int cols;
    } cases[] = {{0x00, 40}, {0x01, 40}, {0x02, 80}, {0x03, 80}};
    for (const auto c : cases) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        auto& v = s.state().video;
        s.run([&] {
            testsupport::set_mode(c.mode);
            // The first cprintf takes its colours from the cell under the
            // cursor: (5, 2) is cell 2 * cols + 5.
            v.text[2 * c.cols + 5] = 0x4E20;
            pc::gotoxy(6, 3);
            pc::cprintf("a");
            EXPECT_EQ(v.text[2 * c.cols + 5], 0x4E61);

            pc::gotoxy(c.cols + 1, 1);
            EXPECT_EQ(v.cursor_x, 6) << "a column past the last is off the screen";
            pc::gotoxy(c.cols, 1);
            EXPECT_EQ(v.cursor_x, c.cols - 1);
            EXPECT_EQ(v.cursor_y, 0);
            pc::cprintf("xy");
            EXPECT_EQ(v.text[c.cols - 1], 0x4E78);
            EXPECT_EQ(v.text[c.cols], 0x4E79); // went on in column 1 of row 2
            EXPECT_EQ(v.cursor_x, 1);
            EXPECT_EQ(v.cursor_y, 1);
            EXPECT_EQ(s.text_row(1), "y");
        });
    }
}

} // namespace
