// VGA: mode sets, the DAC's port protocol, retrace, the teletype.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "pc.h"
#include "pc/testing.h"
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
        EXPECT_EQ(v.vram[1234], 0);
        EXPECT_EQ(v.vram[65535], 0);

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
                ASSERT_EQ(v.vram[y * 320 + x], ref[y * 16 + x]) << x << "," << y;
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

} // namespace
