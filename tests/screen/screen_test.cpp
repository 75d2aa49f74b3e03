// The screen model every viewer shares: which modes are the BIOS's text
// modes, the DAC's colours, the picture made from the VGA's registers, a
// viewer's copy of what it shows and the test of whether the machine shows
// something else; and shot, the window, the terminal and the page showing
// each mode alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pc/devices/vga/vga_modes.h"
#include "pc/frontends/terminal/term_render.h"
#include "pc/frontends/web/web_protocol.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/screen/cursor.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"
#include "screen/screens.h"

namespace {

using pc::rgb;

struct mode_case {
    std::uint8_t mode;
    bool text;
    int columns;
};

// The modes, and some with bit 7 (keep the video memory) set.
constexpr mode_case modes[] = {
    {0x00, true, 40},  {0x01, true, 40},  {0x02, true, 80},  {0x03, true, 80},  {0x04, false, 40},
    {0x06, false, 80}, {0x07, true, 80},  {0x0D, false, 40}, {0x0E, false, 80}, {0x10, false, 80},
    {0x12, false, 80}, {0x13, false, 40}, {0x80, true, 40},  {0x83, true, 80},  {0x84, false, 40},
    {0x87, true, 80},  {0x92, false, 80}, {0x93, false, 40},
};

void PrintTo(const mode_case& c, std::ostream* os) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "mode %02Xh (%s, %d columns)", unsigned(c.mode),
                  c.text ? "text" : "graphics", c.columns);
    *os << buf;
}

std::string mode_name(const ::testing::TestParamInfo<mode_case>& info) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "mode%02Xh", unsigned(info.param.mode));
    return buf;
}

TEST(ScreenModes, TextOrGraphicsAndColumns) {
    for (const mode_case& c : modes) {
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(pc::is_text_mode(c.mode), c.text);
        if (c.text) {
            EXPECT_EQ(pc::text_columns(c.mode), c.columns);
        }
        EXPECT_EQ(pc::mode_number(c.mode), c.mode & 0x7F);
        auto v = screentest::in_mode(c.mode);
        EXPECT_EQ(pc::video::columns(*v), c.columns);
        EXPECT_EQ(pc::picture_of(*v).text, c.text);
    }
}

// What the window shows of a picture: the shown picture at 4:3 as XRGB.
std::vector<std::uint32_t> window_content(const pc::picture& p, const pc::font& f) {
    const auto shown = pc::shown_image(p, f, pc::aspect::four_three);
    std::vector<std::uint32_t> out(shown.size());
    pc::window::to_xrgb(shown, out.data());
    return out;
}

class ScreenViewers : public ::testing::TestWithParam<mode_case> {};

// Every viewer draws the one picture: the window's content is shot's
// picture, the page's copy the screen image, the terminal its cells or
// half blocks; and a mode differs from the others to each.
TEST_P(ScreenViewers, ShowThePictureAlike) {
    const mode_case c = GetParam();
    const pc::picture p = pc::picture_of(*screentest::busy(c.mode));
    const pc::font f = screentest::test_font(p.font_height);
    const std::vector<rgb> image = pc::screen_image(p, f);
    ASSERT_EQ(image.size(), std::size_t(p.dots) * std::size_t(p.scan_lines));

    // shot and the window
    const std::vector<rgb> shot = pc::shown_image(p, f, pc::aspect::four_three);
    const std::vector<std::uint32_t> content = window_content(p, f);
    ASSERT_EQ(shot.size(), content.size());
    for (std::size_t i = 0; i < shot.size(); i += 97)
        ASSERT_EQ(content[i], std::uint32_t(shot[i].r) << 16 | std::uint32_t(shot[i].g) << 8 | shot[i].b);
    EXPECT_EQ(pc::cursor_of(p).shown, c.text);

    // the page
    pc::web::client_screen page;
    for (const auto& m : pc::web::encode_update(nullptr, p, f))
        ASSERT_TRUE(page.apply(m)) << int(m[0]);
    EXPECT_TRUE(page.image() == image);
    EXPECT_EQ(page.cursor_visible(), c.text);

    // the terminal
    const pc::term::frame cells = pc::term::compose(p, 100, 60, 0.5);
    if (c.text) {
        EXPECT_EQ(cells.at(0, 0).ch, U'A');
        EXPECT_EQ(cells.at(1, 0).ch, U'B');
        // The second row starts a row (the mode's columns) on.
        EXPECT_EQ(cells.at(0, 1).ch, char32_t(U'A' + c.columns % 26));
        EXPECT_EQ(cells.at(c.columns, 0).ch, U' ');
        EXPECT_EQ(cells.at(3, 2).fg, p.foreground(p.cells[2 * std::size_t(c.columns) + 3]));
        EXPECT_EQ(cells.cursor_x, 10);
        EXPECT_EQ(cells.cursor_y, 5);
    } else {
        EXPECT_EQ(cells.at(50, 30).ch, pc::term::upper_half_block);
        EXPECT_EQ(cells.cursor_x, -1);
    }

    // Another mode shows otherwise.
    for (std::uint8_t other : {0x01, 0x03, 0x12, 0x13}) {
        if (other == pc::mode_number(c.mode)) continue;
        const pc::picture q = pc::picture_of(*screentest::busy(other));
        EXPECT_FALSE(q == p) << int(other);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenViewers, ::testing::ValuesIn(modes), mode_name);

TEST(ScreenDac, SixBitsScaleToEightExactly) {
    const struct {
        std::uint8_t in, out;
    } cases[] = {
        {0, 0},    {1, 4},    {2, 8},    {21, 85},       {31, 125},        {32, 130},
        {42, 170}, {62, 251}, {63, 255}, {64 + 63, 255}, {0x80 | 32, 130}, {0xC0, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(pc::dac8(c.in), c.out) << int(c.in);
    // Every value: v * 255 / 63 to the nearest whole number.
    for (int v = 0; v < 64; ++v)
        EXPECT_EQ(pc::dac8(std::uint8_t(v)), std::lround(v * 255.0 / 63.0)) << v;
    const std::uint8_t entry[3] = {63, 32, 1};
    EXPECT_EQ(pc::dac_rgb(entry), (rgb{255, 130, 4}));
}

// The picture's colours: the DAC as RGB, and the DAC mask applied to the
// pixels as the VGA applies it.
TEST(ScreenDac, ThePictureTakesTheDacAndItsMask) {
    auto v = screentest::in_mode(0x13);
    for (int x = 0; x < 256; ++x)
        v->vga.mem[x] = std::uint8_t(x);
    pc::picture p = pc::picture_of(*v);
    for (int e = 0; e < 256; ++e) {
        ASSERT_EQ(p.dac[std::size_t(e)], pc::dac_rgb(v->dac[e])) << e;
        ASSERT_EQ(p.pixels[std::size_t(e)], e);
    }
    v->vga.dac_mask = 0x0F;
    p = pc::picture_of(*v);
    EXPECT_EQ(p.pixels[0x35], 0x05);
}

// What changes the picture: what the monitor shows, from the registers and
// the memory they show, and nothing else.
TEST(ScreenChanges, OnlyWhatIsShownCounts) {
    using change = void (*)(pc::video_state&);
    const struct {
        const char* what;
        std::uint8_t mode;
        change apply;
        bool differs;
    } cases[] = {
        {"nothing", 0x03, [](pc::video_state&) {}, false},
        {"nothing in 13h", 0x13, [](pc::video_state&) {}, false},
        {"mode", 0x03, [](pc::video_state& v) { pc::video::apply_mode(v, 0x13); }, true},
        {"one text mode to another", 0x03, [](pc::video_state& v) { pc::video::apply_mode(v, 0x87); }, true},
        {"DAC in text mode", 0x03, [](pc::video_state& v) { v.dac[7][2] ^= 1; }, true},
        {"DAC in 13h", 0x13, [](pc::video_state& v) { v.dac[200][1] ^= 1; }, true},
        {"last DAC entry in 13h", 0x13, [](pc::video_state& v) { v.dac[255][0] ^= 1; }, true},
        {"last cell in text mode", 0x03, [](pc::video_state& v) { v.text[1999] ^= 1; }, true},
        {"a cell of page 1", 0x03, [](pc::video_state& v) { v.text[2048] ^= 1; }, false},
        {"page 1 shown", 0x03, [](pc::video_state& v) { v.vga.crtc[pc::vga::crtc_reg::start_high] = 0x08; },
         true},
        {"last cell of 40x25", 0x01, [](pc::video_state& v) { v.text[999] ^= 1; }, true},
        {"past 40x25", 0x01, [](pc::video_state& v) { v.text[1000] ^= 1; }, false},
        {"cursor in text mode", 0x03,
         [](pc::video_state& v) {
             v.cursor_x = 5;
             pc::video::place_cursor(v);
         },
         true},
        {"cursor hidden", 0x03,
         [](pc::video_state& v) { v.vga.crtc[pc::vga::crtc_reg::cursor_start] |= 0x20; }, true},
        {"blinking off", 0x03,
         [](pc::video_state& v) { v.vga.attr[pc::vga::attr_reg::mode_control] ^= 0x08; }, true},
        {"planes in text mode", 0x03, [](pc::video_state& v) { v.vga.mem[5] ^= 1; }, false},
        {"first pixel in 13h", 0x13, [](pc::video_state& v) { v.vga.mem[0] ^= 1; }, true},
        {"last pixel in 13h", 0x13, [](pc::video_state& v) { v.vga.mem[63999] ^= 1; }, true},
        {"beyond the visible 64000", 0x13, [](pc::video_state& v) { v.vga.mem[64000] ^= 1; }, false},
        {"start address in 13h", 0x13,
         [](pc::video_state& v) { v.vga.crtc[pc::vga::crtc_reg::start_low] = 4; }, true},
        {"plane 3 in 12h", 0x12, [](pc::video_state& v) { v.vga.mem[1000 * 4 + 3] ^= 1; }, true},
        {"past 640x480 in 12h", 0x12, [](pc::video_state& v) { v.vga.mem[40000 * 4] ^= 1; }, false},
        {"palette register in 12h", 0x12, [](pc::video_state& v) { v.vga.attr[0] = 9; }, true},
        {"cursor in 13h", 0x13, [](pc::video_state& v) { v.cursor_y = 3; }, false},
        {"text in 13h", 0x13, [](pc::video_state& v) { v.text[0] = 0x0741; }, false},
        {"DAC port index", 0x13, [](pc::video_state& v) { v.dac_write_index = 9; }, false},
        {"the map mask", 0x12, [](pc::video_state& v) { v.vga.seq[pc::vga::seq_reg::map_mask] = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = screentest::busy(c.mode);
        auto b = std::make_unique<pc::video_state>(*a);
        c.apply(*b);
        EXPECT_EQ(pc::picture_of(*a) == pc::picture_of(*b), !c.differs);
    }
}

TEST(ScreenView, EachLookIsComparedWithWhatIsShown) {
    pc::machine_lock lock;
    auto live = screentest::busy(0x13);
    pc::screen_view view;
    EXPECT_TRUE(view.look(*live, lock)) << "nothing shown yet";
    EXPECT_TRUE(view.look(*live, lock)) << "still nothing shown";
    view.show_latest();
    EXPECT_TRUE(view.shown() == pc::picture_of(*live));
    EXPECT_FALSE(view.look(*live, lock));

    live->vga.mem[63999] ^= 1;
    EXPECT_TRUE(view.look(*live, lock));
    EXPECT_EQ(view.latest().pixels[63999], live->vga.mem[63999]);
    EXPECT_NE(view.shown().pixels[63999], live->vga.mem[63999]);
    EXPECT_TRUE(view.look(*live, lock)) << "not shown until show_latest";
    view.show_latest();
    EXPECT_FALSE(view.look(*live, lock));

    // The registers alone: the pixels are drawn again from them.
    live->vga.crtc[pc::vga::crtc_reg::start_low] = 1;
    EXPECT_TRUE(view.look(*live, lock));
    EXPECT_TRUE(view.latest() == pc::picture_of(*live));
    view.show_latest();
    EXPECT_FALSE(view.look(*live, lock));

    // In a text mode the planes no longer count, the text does.
    pc::video::apply_mode(*live, 0x83);
    EXPECT_TRUE(view.look(*live, lock));
    view.show_latest();
    live->vga.mem[0] ^= 1;
    EXPECT_FALSE(view.look(*live, lock));
    live->text[0] ^= 1;
    EXPECT_TRUE(view.look(*live, lock));
    EXPECT_TRUE(lock.try_lock()) << "the lock is given back";
    lock.unlock();
}

// Scripts read the text screen; in a graphics mode, its memory as the text
// modes left it.
TEST(ScreenText, RowsAsUtf8AndTheTextScreenOfGraphicsModes) {
    auto v = screentest::in_mode(0x03);
    const char* hello = "Caf\x82 \x01";
    for (int i = 0; hello[i]; ++i)
        v->text[80 * 2 + 3 + i] = std::uint16_t(std::uint8_t(hello[i]) | 0x07 << 8);
    EXPECT_EQ(pc::text_row_utf8(pc::picture_of(*v), 2), "   Caf\xC3\xA9 \xE2\x98\xBA");
    EXPECT_EQ(pc::text_row_utf8(pc::picture_of(*v), 25), "");
    pc::video::apply_mode(*v, 0x13);
    const pc::picture t = pc::text_screen_of(*v);
    EXPECT_TRUE(t.text);
    EXPECT_EQ(t.rows, 25);
    EXPECT_EQ(pc::text_row_utf8(t, 2), "   Caf\xC3\xA9 \xE2\x98\xBA");
}

} // namespace
