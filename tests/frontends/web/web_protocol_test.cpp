// The messages to the page: a page's copy that applies them shows what the
// machine shows, and only changes are sent.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "pc/frontends/web/web_page.h"
#include "pc/frontends/web/web_protocol.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/screen/cursor.h"
#include "pc/screen/render.h"
#include "screen/screens.h"

namespace {

using pc::video_state;
using pc::web::client_screen;
using pc::web::kind;

std::unique_ptr<video_state> text_screen() {
    auto v = screentest::in_mode(0x03);
    for (int i = 0; i < pc::text_rows * pc::text_cols; ++i)
        v->text[i] = std::uint16_t(('A' + i % 26) | (0x07 + (i % 7)) << 8);
    v->cursor_x = 5;
    v->cursor_y = 3;
    pc::video::place_cursor(*v);
    return v;
}

// The messages from one state to the next, as the front end makes them.
std::vector<pc::web::message> encode_update(const video_state* shown, const video_state& v) {
    const pc::picture now = pc::picture_of(v);
    const pc::font& f = pc::console_font(now.font_height);
    if (!shown) return pc::web::encode_update(nullptr, now, f);
    const pc::picture before = pc::picture_of(*shown);
    return pc::web::encode_update(&before, now, f);
}

int applied(client_screen& c, const std::vector<pc::web::message>& ms) {
    int n = 0;
    for (const auto& m : ms) {
        EXPECT_TRUE(c.apply(m)) << int(m[0]);
        ++n;
    }
    return n;
}

void expect_shows(const client_screen& c, const video_state& v) {
    const pc::picture p = pc::picture_of(v);
    ASSERT_TRUE(c.has_mode);
    EXPECT_EQ(c.mode, v.mode);
    EXPECT_EQ(c.dots, p.dots);
    EXPECT_EQ(c.scan_lines, p.scan_lines);
    EXPECT_TRUE(c.image() == pc::screen_image(p, pc::console_font(p.font_height)));
    const auto cur = pc::cursor_of(p);
    EXPECT_EQ(c.cursor_visible(), cur.shown);
    if (cur.shown) {
        EXPECT_EQ(c.cursor_col, cur.col);
        EXPECT_EQ(c.cursor_row, cur.row);
        EXPECT_EQ(c.cursor_first, p.cursor_first);
        EXPECT_EQ(c.cursor_lines, cur.lines);
    }
}

std::size_t bytes_of(const std::vector<pc::web::message>& ms) {
    std::size_t n = 0;
    for (const auto& m : ms)
        n += m.size();
    return n;
}

TEST(WebProtocol, ChangesTakeThePageToWhatTheMachineShows) {
    client_screen page;
    auto a = text_screen();
    applied(page, encode_update(nullptr, *a));
    expect_shows(page, *a);
    EXPECT_EQ(page.font_height, 16);

    // A few cells, far apart, and the cursor.
    auto b = std::make_unique<video_state>(*a);
    b->text[0] = 0x1F41;
    b->text[1000] = 0x4E42;
    b->text[1003] = 0x0243;
    b->text[1999] = 0x70DB;
    b->cursor_x = 79;
    b->cursor_y = 24;
    pc::video::place_cursor(*b);
    const auto to_b = encode_update(a.get(), *b);
    EXPECT_LT(bytes_of(to_b), 64u);
    applied(page, to_b);
    expect_shows(page, *b);

    // Mode 13h: all rows and the DAC, then one row and one DAC entry.
    auto c = std::make_unique<video_state>(*b);
    pc::video::apply_mode(*c, 0x13);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            c->dac[i][k] = std::uint8_t((i * (k + 1) * 7) & 63);
    for (int i = 0; i < 64000; ++i)
        c->vga.mem[i] = std::uint8_t(i * 31 / 7);
    applied(page, encode_update(b.get(), *c));
    expect_shows(page, *c);
    EXPECT_EQ(page.width, 320);

    auto d = std::make_unique<video_state>(*c);
    d->vga.mem[150 * 320 + 7] ^= 0x55;
    d->dac[200][1] = 63;
    const auto to_d = encode_update(c.get(), *d);
    applied(page, to_d);
    expect_shows(page, *d);
    EXPECT_EQ(to_d.size(), 2u); // the palette and one run of rows
    std::size_t row_bytes = 0;
    for (const auto& m : to_d)
        if (m[0] == std::uint8_t(kind::rows)) row_bytes += m.size();
    EXPECT_EQ(row_bytes, 5u + 320u);

    // Mode 12h at its own size: 640 pixels a row, 480 rows.
    auto h = std::make_unique<video_state>(*d);
    pc::video::apply_mode(*h, 0x12);
    for (int y = 0; y < 480; y += 3)
        pc::vga::put_pixel(h->vga, 0x12, 0, std::uint16_t(y + 100), std::uint16_t(y),
                           std::uint8_t(y % 15 + 1));
    applied(page, encode_update(d.get(), *h));
    expect_shows(page, *h);
    EXPECT_EQ(page.width, 640);
    EXPECT_EQ(page.height, 480);
    auto i = std::make_unique<video_state>(*h);
    pc::vga::put_pixel(i->vga, 0x12, 0, 639, 479, 14);
    const auto to_i = encode_update(h.get(), *i);
    ASSERT_EQ(to_i.size(), 1u);
    EXPECT_EQ(to_i[0].size(), 5u + 640u);
    applied(page, to_i);
    expect_shows(page, *i);

    // Back to text: the whole screen again, since the page drew graphics.
    auto e = std::make_unique<video_state>(*i);
    pc::video::apply_mode(*e, 0x83);
    applied(page, encode_update(i.get(), *e));
    expect_shows(page, *e);

    // Cursor off the screen: hidden.
    auto f = std::make_unique<video_state>(*e);
    f->cursor_y = 25;
    pc::video::place_cursor(*f);
    applied(page, encode_update(e.get(), *f));
    expect_shows(page, *f);
    EXPECT_FALSE(page.cursor_visible());

    // A 40-column mode: 40 cells a row, each 16 pixels wide.
    auto g = std::make_unique<video_state>(*f);
    pc::video::apply_mode(*g, 0x81);
    g->cursor_x = 39;
    g->cursor_y = 3;
    pc::video::place_cursor(*g);
    g->text[39] = 0x1E5A; // the last cell of row 0
    g->text[40] = 0x2F41; // the first of row 1
    applied(page, encode_update(f.get(), *g));
    expect_shows(page, *g);
    EXPECT_EQ(page.cols, 40);

    // 80x50: the 8x8 font comes, then 50 rows of 8-line cells.
    auto t = std::make_unique<video_state>(*g);
    pc::video::apply_mode(*t, 0x83);
    pc::video::set_text_rows(*t, 8);
    t->text[49 * 80 + 79] = 0x4F5A;
    const auto to_t = encode_update(g.get(), *t);
    EXPECT_EQ(to_t.front()[0], std::uint8_t(kind::font));
    applied(page, to_t);
    expect_shows(page, *t);
    EXPECT_EQ(page.rows, 50);
    EXPECT_EQ(page.font_height, 8);
}

TEST(WebProtocol, NothingWhenNothingChanged) {
    auto a = text_screen();
    EXPECT_TRUE(encode_update(a.get(), *a).empty());
    // The planes do not count in a text mode, nor the DAC's ports.
    auto b = std::make_unique<video_state>(*a);
    b->vga.mem[0] = 9;
    b->dac_write_index = 77;
    EXPECT_TRUE(encode_update(a.get(), *b).empty());
    pc::video::apply_mode(*a, 0x13);
    pc::video::apply_mode(*b, 0x13);
    a->vga.mem[64000] = 9; // past what the mode shows
    EXPECT_TRUE(encode_update(a.get(), *b).empty());
}

TEST(WebProtocol, MalformedMessagesChangeNothing) {
    client_screen page;
    ASSERT_TRUE(page.apply(encode_update(nullptr, *text_screen())[1])); // the mode: 80x25
    const std::vector<pc::web::message> bad = {
        {},
        {0},
        {99},
        {std::uint8_t(kind::font), 1, 2},
        {std::uint8_t(kind::font), 40, 0},
        {std::uint8_t(kind::palette), 1},
        {std::uint8_t(kind::mode), 3},
        {std::uint8_t(kind::mode), 3, 1, 0x80, 2, 0x90, 1, 81, 25, 8, 16, 1, 1}, // 81 cells of 8 dots on 640
        {std::uint8_t(kind::mode), 0x13, 0, 0x80, 2, 0x90, 1, 0x41, 1, 200, 0, 2, 2}, // 321 pixels of 2 dots
        {std::uint8_t(kind::text), 0xD0, 0x07, 1, 0, 0x41, 0x07}, // cell 2000 is past the end
        {std::uint8_t(kind::text), 0, 0, 2, 0, 0x41, 0x07},       // two cells said, one given
        {std::uint8_t(kind::rows), 0, 0, 1, 0},                   // rows in a text mode
        {std::uint8_t(kind::cursor), 1, 2},
        {std::uint8_t(kind::role)},
        {std::uint8_t(kind::ended), 0},
    };
    for (const auto& m : bad) {
        const client_screen before = page;
        EXPECT_FALSE(page.apply(m)) << (m.empty() ? -1 : int(m[0]));
        EXPECT_EQ(page.text, before.text);
        EXPECT_EQ(page.frame, before.frame);
        EXPECT_EQ(page.cols, before.cols);
        EXPECT_EQ(page.dots, before.dots);
    }
}

TEST(WebProtocol, RoleAndEnd) {
    client_screen page;
    ASSERT_TRUE(page.apply(pc::web::encode_role(true)));
    EXPECT_TRUE(page.drives);
    ASSERT_TRUE(page.apply(pc::web::encode_role(false)));
    EXPECT_FALSE(page.drives);
    EXPECT_FALSE(page.ended);
    ASSERT_TRUE(page.apply(pc::web::encode_ended()));
    EXPECT_TRUE(page.ended);
}

// A notice is its text as it came, UTF-8 and all; an empty one is empty.
TEST(WebProtocol, NoticesCarryTheirText) {
    pc::web::client_screen page;
    for (const std::string text : {"PC speed: 30000 instructions/ms", "Caf\xC3\xA9", ""}) {
        const auto m = pc::web::encode_notice(text);
        ASSERT_EQ(m.size(), 1 + text.size());
        ASSERT_TRUE(page.apply(m));
        EXPECT_EQ(page.notice, text);
    }
}

TEST(WebPage, LoadsNothingFromElsewhere) {
    const std::string_view p = pc::web::page_html();
    for (const char* outside : {"src=", "href=", "@import", "url(", "http://", "https://", "fetch("}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(p.find(outside), std::string_view::npos);
    }
    EXPECT_NE(p.find("image-rendering:pixelated"), std::string_view::npos);
    EXPECT_NE(p.find("aspect-ratio:4/3"), std::string_view::npos);
}

} // namespace
