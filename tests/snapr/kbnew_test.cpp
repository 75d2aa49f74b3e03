// The hot key, the selection and the capture file, on an in-process machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath> // beside snapr.h: the program's names (y1) are its own, <cmath>'s y1() is another
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pc.h"
#include "pc/testing/testing.h"
#include "snapr.h"
#include "support.h"

pc::isr snapr::kbold; // snapr.cpp saves it before main; here each test does

namespace fs = std::filesystem;

namespace {

using snapr::capname;
using snapr::capture;
using snapr::kbnew;
using snapr::kbold;
using snapr::x1;
using snapr::x2;
using snapr::xorbox;
using snapr::y1;
using snapr::y2;

using testsupport::set_mode;
using testsupport::slurp;

class Grabber : public ::testing::Test {
  protected:
    void SetUp() override {
        x1 = 0, y1 = 0, x2 = 319, y2 = 199;
        std::strcpy(capname, "PICTURES.SCA");
    }
    // A program with the hot key hooked, in mode 13h over a known pattern
    // (with the mouse pointer shown over it when asked), that reads keys
    // until Enter and keeps them.
    std::string run_program(pc::testing::session& s, std::uint8_t mode = 0x13, bool pointer = false) {
        std::string keys;
        s.run([&] {
            kbold = pc::getvect(9);
            pc::setvect(9, kbnew);
            set_mode(mode);
            unsigned char* screen = pc::MK_FP(0xA000, 0);
            for (int i = 0; i < 64000; ++i)
                screen[i] = std::uint8_t(i % 251);
            screen[0] = 0; // black under the top left corner
            if (pointer) {
                pc::REGS r{};
                pc::int86(0x33, &r, &r); // reset: in the middle
                r.x.ax = 1;
                pc::int86(0x33, &r, &r);
            }
            for (;;) {
                int c = pc::getch();
                if (c == 13) break;
                keys += char(c);
            }
            pc::setvect(9, kbold);
        });
        return keys;
    }
    testsupport::folder dir;
};

TEST(Xorbox, OutlineCasesAsATable) {
    struct row {
        std::int16_t l, t, r, b;
        std::vector<std::pair<int, int>> shown; // pixels left inverted
    } rows[] = {
        {10, 10, 12, 11, {{11, 10}, {11, 11}}},                         // corners cancel out
        {5, 3, 5, 6, {{5, 3}, {5, 6}}},                                 // x1 = x2: the two end pixels
        {3, 7, 6, 7, {{3, 7}, {6, 7}}},                                 // y1 = y2: the two end pixels
        {4, 4, 4, 4, {}},                                               // one pixel inverted four times
        {9, 2, 5, 4, {{9, 2}, {9, 3}, {9, 4}, {5, 2}, {5, 3}, {5, 4}}}, // x1 > x2: only the upright sides
        {2, 9, 4, 5, {{2, 9}, {3, 9}, {4, 9}, {2, 5}, {3, 5}, {4, 5}}}, // y1 > y2: only the flat sides
        {0, 0, 319, 199, {}},                                           // the whole screen (checked below)
    };
    for (const auto& r : rows) {
        std::vector<unsigned char> frame(65536, 0);
        xorbox(r.l, r.t, r.r, r.b, frame.data());
        if (r.r == 319) {
            EXPECT_EQ(frame[0], 0);
            EXPECT_EQ(frame[1], 255);
            EXPECT_EQ(frame[199 * 320 + 200], 255);
            EXPECT_EQ(frame[100 * 320 + 319], 255);
            EXPECT_EQ(frame[100 * 320 + 100], 0);
            continue;
        }
        std::vector<unsigned char> want(65536, 0);
        for (auto [x, y] : r.shown)
            want[y * 320 + x] = 255;
        EXPECT_EQ(frame, want) << r.l << "," << r.t << "," << r.r << "," << r.b;
        xorbox(r.l, r.t, r.r, r.b, frame.data());
        EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](unsigned char c) { return c == 0; }));
    }
}

TEST_F(Grabber, HotKeyInTextModeIsSwallowedAndOtherKeysPassOn) {
    pc::testing::session s;
    s.script("key a Grave b\ndown Grave\nup Grave\nkey Enter");
    EXPECT_EQ(run_program(s, 0x03), "ab");
    EXPECT_FALSE(fs::exists("PICTURES.SCA"));
    EXPECT_EQ(s.state().kbd.flags, 0); // every break code got through
}

TEST_F(Grabber, SelectionMovesCornersAndWritesTheRectangle) {
    pc::testing::session s;
    std::string pixels_during;
    std::uint8_t dac255_during[3] = {};
    // Top left: Right x3, Down x2 (Num Lock off: the keypad moves it too).
    // Bottom right: Num Lock on, keypad 7 x5 (left and up), then Home on the
    // gray keys once more for the top left corner.
    s.script(
        "key Grave\nkey Right Right KP6 Down KP2\nkey NumLock\nkey KP7 KP7 KP7 KP7 KP7\nkey Home\nwait 1");
    s.then([&] {
        auto& v = s.state().video;
        std::copy_n(v.dac[255], 3, dac255_during);
        pixels_during.assign(reinterpret_cast<const char*>(v.vram), 64000);
    });
    s.script("key Esc\nwait 1\nkey x Enter");
    const std::uint8_t dac255_before = 0; // entry 255 of the default palette is black
    std::string keys = run_program(s);
    EXPECT_EQ(keys, "x"); // the selection keys went to the selection only

    EXPECT_EQ(x1, 2);
    EXPECT_EQ(y1, 1);
    EXPECT_EQ(x2, 314);
    EXPECT_EQ(y2, 194);
    // During the selection entry 255 is white and the outline is drawn.
    EXPECT_EQ(dac255_during[0], 63);
    EXPECT_EQ(std::uint8_t(pixels_during[1 * 320 + 100]), std::uint8_t((1 * 320 + 100) % 251) ^ 0xFF);

    std::string f = slurp("PICTURES.SCA");
    int w = 314 - 2 + 1, h = 194 - 1 + 1;
    ASSERT_EQ(f.size(), std::size_t(772 + w * h));
    EXPECT_EQ(std::uint8_t(f[0]) | std::uint8_t(f[1]) << 8, 312);
    EXPECT_EQ(std::uint8_t(f[2]) | std::uint8_t(f[3]) << 8, 193);
    EXPECT_EQ(std::uint8_t(f[4 + 255 * 3]), dac255_before); // entry 255 restored first
    EXPECT_EQ(std::uint8_t(f[4 + 1 * 3 + 2]), 0x2A);        // the default palette's blue
    // Pixels column by column, from the screen without the outline.
    bool same = true;
    for (int x = 0; x < w && same; ++x)
        for (int y = 0; y < h && same; ++y)
            same = std::uint8_t(f[772 + x * h + y]) == std::uint8_t(((y + 1) * 320 + x + 2) % 251);
    EXPECT_TRUE(same);
    // The screen and entry 255 are as they were.
    auto& v = s.state().video;
    EXPECT_EQ(v.vram[1 * 320 + 100], (1 * 320 + 100) % 251);
    EXPECT_EQ(v.dac[255][0], 0);
    EXPECT_EQ(capname[11], 'B');
}

// The mouse pointer is off the screen while the program is frozen, so the
// capture holds the program's own pixels; it is back afterwards.
TEST_F(Grabber, CaptureHoldsTheScreenWithoutTheMousePointer) {
    pc::testing::session s;
    const int tip = 100 * 320 + 160, inside = 102 * 320 + 161; // the arrow's tip and a white pixel
    std::uint8_t before = 0, during = 0, after = 0;
    auto& v = s.state().video;
    s.script("wait 1");
    s.then([&] { before = v.vram[inside]; });
    s.script("key Grave\nwait 1");
    s.then([&] { during = v.vram[inside]; });
    s.script("key Esc\nwait 1");
    s.then([&] { after = v.vram[inside]; });
    s.script("key Enter");
    run_program(s, 0x13, true);
    const std::uint8_t pattern = inside % 251;
    EXPECT_EQ(before, 0x0F);
    EXPECT_EQ(during, pattern);
    EXPECT_EQ(after, 0x0F);
    std::string f = slurp("PICTURES.SCA");
    ASSERT_EQ(f.size(), std::size_t(772 + 320 * 200));
    for (int at : {tip, inside}) {
        const int x = at % 320, y = at / 320;
        EXPECT_EQ(std::uint8_t(f[772 + x * 200 + y]), at % 251) << x << "," << y;
    }
}

TEST_F(Grabber, KeyAliasesAndBoundsAsATable) {
    struct row {
        const char* keys;
        std::int16_t x1, y1, x2, y2;
    } rows[] = {
        {"key Shift+g Shift+h Shift+k", 0, 0, 319, 199},         // Home, Up, Left at 0: nothing
        {"key Shift+m Shift+p Shift+q Shift+o", 1, 3, 319, 199}, // Right, Down, PgDn, End
        {"key Shift+i", 1, 0, 319, 199},                         // PgUp: up and right
        {"key 7 7 9 3 3", 0, 0, 319, 198},                       // main-keyboard digits, bounded
        {"key 1 4 7 8 2 5", 0, 0, 316, 198},                     // "5" does nothing
        {"key KP5 Space F1", 0, 0, 319, 199},
    };
    for (const auto& r : rows) {
        x1 = 0, y1 = 0, x2 = 319, y2 = 199;
        std::strcpy(capname, "PICTURES.SCA");
        pc::testing::session s;
        s.script("key Grave");
        s.script(r.keys);
        s.script("key Esc Enter");
        run_program(s);
        EXPECT_EQ(x1, r.x1) << r.keys;
        EXPECT_EQ(y1, r.y1) << r.keys;
        EXPECT_EQ(x2, r.x2) << r.keys;
        EXPECT_EQ(y2, r.y2) << r.keys;
    }
}

TEST_F(Grabber, InvertedRectangleGivesNegativeHeaderAndNoPixels) {
    x1 = 10, x2 = 5, y1 = 0, y2 = 0;
    pc::testing::session s;
    s.script("key Grave Esc Enter");
    run_program(s);
    std::string f = slurp("PICTURES.SCA");
    ASSERT_EQ(f.size(), 772u);
    EXPECT_EQ(std::int16_t(std::uint8_t(f[0]) | std::uint8_t(f[1]) << 8), -5);
}

TEST_F(Grabber, FailedCreationPrintsTheErrorAndMovesToTheNextName) {
    fs::create_directory("PICTURES.SCA"); // cannot be created as a file, even by root
    pc::testing::session s;
    std::string row0;
    s.script("key Grave Esc\nwait 1\nkey Grave Esc Enter");
    run_program(s);
    EXPECT_TRUE(fs::is_directory("PICTURES.SCA"));
    EXPECT_TRUE(fs::exists("PICTURES.SCB"));
    EXPECT_EQ(capname[11], 'C');
    // The error text and its line end went to the screen at the cursor, over the picture.
    auto& v = s.state().video;
    EXPECT_EQ(v.cursor_x, 0);
    EXPECT_EQ(v.cursor_y, 1);
    int white = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 14 * 8; ++x)
            white += v.vram[y * 320 + x] == 0x0F;
    EXPECT_GT(white, 100); // "Is a directory" in the 8x8 font
}

} // namespace
