// The screen model every viewer shares: which modes are text, the DAC's
// colours, a viewer's copy of what it shows and the test of whether the
// machine shows something else; and shot, the window and the terminal
// showing each mode alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pc/frontends/terminal/term_render.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace {

using pc::rgb;

struct mode_case {
    std::uint8_t mode;
    bool text;
    int columns;
};

// The modes, and the same with bit 7 (keep the video memory) set.
constexpr mode_case modes[] = {
    {0x00, true, 40},  {0x01, true, 40},  {0x02, true, 80},  {0x03, true, 80},  {0x04, false, 40},
    {0x06, false, 40}, {0x07, true, 80},  {0x0D, false, 40}, {0x12, false, 40}, {0x13, false, 40},
    {0x80, true, 40},  {0x81, true, 40},  {0x82, true, 80},  {0x83, true, 80},  {0x84, false, 40},
    {0x87, true, 80},  {0x8D, false, 40}, {0x92, false, 40}, {0x93, false, 40},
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
        EXPECT_EQ(pc::text_columns(c.mode), c.columns);
        EXPECT_EQ(pc::mode_number(c.mode), c.mode & 0x7F);
    }
}

// A screen whose text screen and frame buffer both hold something, whose DAC
// differs at every entry and whose cursor is inside the screen: which of them
// a viewer shows is plain to see.
std::unique_ptr<pc::video_state> busy_screen(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    v->mode = mode;
    v->cursor_x = 10;
    v->cursor_y = 5;
    for (int e = 0; e < 256; ++e) {
        v->dac[e][0] = std::uint8_t(e & 63);
        v->dac[e][1] = std::uint8_t((e >> 2) & 63);
        v->dac[e][2] = std::uint8_t(63 - (e & 63));
    }
    for (int i = 0; i < pc::text_cols * pc::text_rows; ++i)
        v->text[i] = std::uint16_t(('A' + i % 26) | (0x10 + i % 15 + 1) << 8);
    for (int i = 0; i < pc::vram_size; ++i)
        v->vram[i] = std::uint8_t(i * 7 + i / 320);
    return v;
}

// Every glyph a pattern of its own.
pc::font test_font() {
    pc::font f;
    f.height = 16;
    f.glyphs.resize(256 * 16);
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < 16; ++r)
            f.glyphs[std::size_t(c * 16 + r)] = std::uint8_t(c ^ (r * 37));
    return f;
}

// What the window shows of a state: shot's picture at 4:3 with the cursor.
std::vector<std::uint32_t> window_content(const pc::video_state& v, const pc::font& f) {
    using pc::window::aspect;
    std::vector<std::uint32_t> out(std::size_t(pc::window::content_width) *
                                   std::size_t(pc::window::content_height(aspect::four_three)));
    pc::window::compose(pc::screen_image(v, f), aspect::four_three, pc::cursor_of(v), out.data());
    return out;
}

class ScreenViewers : public ::testing::TestWithParam<mode_case> {};

// Each viewer shows the mode as it shows 01h (40-column text), 03h (80-column
// text) or 13h (graphics), and unlike the others.
TEST_P(ScreenViewers, ShowTheModeAsTextOrGraphicsAlike) {
    const mode_case c = GetParam();
    auto v = busy_screen(c.mode);
    const std::uint8_t kin = !c.text ? 0x13 : c.columns == 40 ? 0x01 : 0x03;
    auto like = std::make_unique<pc::video_state>(*v);
    like->mode = kin;
    std::vector<std::unique_ptr<pc::video_state>> unlike;
    for (std::uint8_t other : {0x01, 0x03, 0x13})
        if (other != kin) {
            unlike.push_back(std::make_unique<pc::video_state>(*v));
            unlike.back()->mode = other;
        }
    const pc::font f = test_font();

    // shot
    const std::vector<rgb> image = pc::screen_image(*v, f);
    EXPECT_TRUE(image == pc::screen_image(*like, f));
    for (const auto& u : unlike)
        EXPECT_FALSE(image == pc::screen_image(*u, f)) << int(u->mode);

    // the window: shot's picture, and the cursor in text modes only
    EXPECT_EQ(pc::cursor_of(*v).shown, c.text);
    const std::vector<std::uint32_t> content = window_content(*v, f);
    EXPECT_TRUE(content == window_content(*like, f));
    for (const auto& u : unlike)
        EXPECT_FALSE(content == window_content(*u, f)) << int(u->mode);

    // the terminal
    const pc::term::frame cells = pc::term::compose(*v, 100, 40, 0.5);
    EXPECT_TRUE(cells == pc::term::compose(*like, 100, 40, 0.5));
    for (const auto& u : unlike)
        EXPECT_FALSE(cells == pc::term::compose(*u, 100, 40, 0.5)) << int(u->mode);
    if (c.text) {
        EXPECT_EQ(cells.at(0, 0).ch, U'A');
        EXPECT_EQ(cells.at(1, 0).ch, U'B');
        // The second row starts a row stride (the mode's columns) on.
        EXPECT_EQ(cells.at(0, 1).ch, char32_t(U'A' + c.columns % 26));
        EXPECT_EQ(cells.at(c.columns, 0).ch, U' ');
        EXPECT_EQ(cells.cursor_x, 10);
        EXPECT_EQ(cells.cursor_y, 5);
    } else {
        EXPECT_EQ(cells.at(50, 20).ch, pc::term::upper_half_block);
        EXPECT_EQ(cells.cursor_x, -1);
    }
}

// What a viewer copies and compares: the text screen in text modes, the
// frame buffer in graphics modes.
TEST_P(ScreenViewers, CopyAndCompareWhatTheModeShows) {
    const mode_case c = GetParam();
    auto v = busy_screen(c.mode);
    pc::machine_lock lock;
    auto copy = std::make_unique<pc::video_state>();
    pc::copy_shown(*v, lock, *copy);
    EXPECT_TRUE(lock.try_lock()) << "the lock is given back";
    lock.unlock();
    EXPECT_EQ(copy->mode, v->mode);
    EXPECT_EQ(copy->cursor_x, v->cursor_x);
    EXPECT_EQ(copy->cursor_y, v->cursor_y);
    EXPECT_EQ(std::memcmp(copy->dac, v->dac, sizeof v->dac), 0);
    EXPECT_EQ(std::memcmp(copy->text, v->text, sizeof v->text), 0);
    EXPECT_EQ(std::memcmp(copy->vram, v->vram, sizeof v->vram) == 0, !c.text);
    EXPECT_FALSE(pc::shows_differently(*v, *copy));

    // The last cell of 40x25 shows in every text mode; a cell past it only
    // in the 80-column ones.
    auto text_changed = std::make_unique<pc::video_state>(*v);
    text_changed->text[999] ^= 1;
    auto past_forty = std::make_unique<pc::video_state>(*v);
    past_forty->text[1000] ^= 1;
    auto frame_changed = std::make_unique<pc::video_state>(*v);
    frame_changed->vram[1000] ^= 1;
    EXPECT_EQ(pc::shows_differently(*v, *text_changed), c.text);
    EXPECT_EQ(pc::shows_differently(*v, *past_forty), c.text && c.columns == 80);
    EXPECT_EQ(pc::shows_differently(*v, *frame_changed), !c.text);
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
}

TEST(ScreenDac, EntriesPalettesAndAttributeColours) {
    const std::uint8_t entry[3] = {63, 32, 1};
    EXPECT_EQ(pc::dac_rgb(entry), (rgb{255, 130, 4}));

    auto v = busy_screen(0x13);
    const std::array<rgb, 256> palette = pc::dac_palette(*v);
    for (int e = 0; e < 256; ++e) {
        const auto scaled = [](int six) { return std::uint8_t(std::lround(six * 255.0 / 63.0)); };
        ASSERT_EQ(palette[std::size_t(e)],
                  (rgb{scaled(v->dac[e][0]), scaled(v->dac[e][1]), scaled(v->dac[e][2])}))
            << e;
    }

    // Text colours go through the attribute controller's default palette.
    const struct {
        int colour, entry;
    } attributes[] = {{0, 0}, {1, 1}, {5, 5}, {6, 20}, {7, 7}, {8, 56}, {9, 57}, {14, 62}, {15, 63}};
    const std::array<rgb, 16> colours = pc::attribute_colours(*v);
    for (auto a : attributes)
        EXPECT_EQ(colours[std::size_t(a.colour)], palette[std::size_t(a.entry)]) << a.colour;
}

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
        {"mode", 0x03, [](pc::video_state& v) { v.mode = 0x13; }, true},
        {"one text mode to another", 0x03, [](pc::video_state& v) { v.mode = 0x07; }, true},
        {"DAC in text mode", 0x03, [](pc::video_state& v) { v.dac[7][2] ^= 1; }, true},
        {"DAC in 13h", 0x13, [](pc::video_state& v) { v.dac[200][1] ^= 1; }, true},
        {"last DAC entry in 13h", 0x13, [](pc::video_state& v) { v.dac[255][0] = 63; }, true},
        {"text in text mode", 0x03, [](pc::video_state& v) { v.text[1999] ^= 1; }, true},
        {"text in 01h", 0x01, [](pc::video_state& v) { v.text[0] = 0x0741; }, true},
        {"cursor x in text mode", 0x03, [](pc::video_state& v) { v.cursor_x = 5; }, true},
        {"cursor y in text mode", 0x03, [](pc::video_state& v) { v.cursor_y ^= 1; }, true},
        {"frame buffer in text mode", 0x03, [](pc::video_state& v) { v.vram[5] ^= 1; }, false},
        {"frame buffer in 07h", 0x07, [](pc::video_state& v) { v.vram[0] = 1; }, false},
        {"first pixel in 13h", 0x13, [](pc::video_state& v) { v.vram[0] ^= 1; }, true},
        {"last pixel in 13h", 0x13, [](pc::video_state& v) { v.vram[63999] ^= 1; }, true},
        {"pixel in 12h", 0x12, [](pc::video_state& v) { v.vram[32000] ^= 1; }, true},
        {"beyond the visible 64000", 0x13, [](pc::video_state& v) { v.vram[64000] ^= 1; }, false},
        {"cursor in 13h", 0x13, [](pc::video_state& v) { v.cursor_y = 3; }, false},
        {"text in 13h", 0x13, [](pc::video_state& v) { v.text[0] = 0x0741; }, false},
        {"text in 04h", 0x04, [](pc::video_state& v) { v.text[0] ^= 1; }, false},
        {"DAC port index", 0x13, [](pc::video_state& v) { v.dac_write_index = 9; }, false},
        {"DAC read mode", 0x03, [](pc::video_state& v) { v.dac_read_mode = 3; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = std::make_unique<pc::video_state>();
        a->mode = c.mode;
        auto b = std::make_unique<pc::video_state>(*a);
        c.apply(*b);
        EXPECT_EQ(pc::shows_differently(*a, *b), c.differs);
        EXPECT_EQ(pc::shows_differently(*b, *a), c.differs);
    }
}

TEST(ScreenView, EachLookIsComparedWithWhatIsShown) {
    pc::machine_lock lock;
    auto live = busy_screen(0x13);
    pc::screen_view view;
    EXPECT_TRUE(view.look(*live, lock)) << "nothing shown yet";
    EXPECT_TRUE(view.look(*live, lock)) << "still nothing shown";
    view.show_latest();
    EXPECT_FALSE(pc::shows_differently(view.shown(), *live));
    EXPECT_FALSE(view.look(*live, lock));

    live->vram[63999] ^= 1;
    EXPECT_TRUE(view.look(*live, lock));
    EXPECT_EQ(view.latest().vram[63999], live->vram[63999]);
    EXPECT_NE(view.shown().vram[63999], live->vram[63999]);
    EXPECT_TRUE(view.look(*live, lock)) << "not shown until show_latest";
    view.show_latest();
    EXPECT_EQ(view.shown().vram[63999], live->vram[63999]);
    EXPECT_FALSE(view.look(*live, lock));

    // In a text mode the frame buffer no longer counts, the text does.
    live->mode = 0x03;
    EXPECT_TRUE(view.look(*live, lock));
    view.show_latest();
    live->vram[0] ^= 1;
    EXPECT_FALSE(view.look(*live, lock));
    live->text[0] ^= 1;
    EXPECT_TRUE(view.look(*live, lock));
    EXPECT_TRUE(lock.try_lock()) << "the lock is given back";
    lock.unlock();
}

} // namespace
