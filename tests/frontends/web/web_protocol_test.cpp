// The messages to the page: a page's copy that applies them shows what the
// machine shows, and only changes are sent.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "pc/frontends/web/web_page.h"
#include "pc/frontends/web/web_protocol.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/screen/render.h"

namespace {

using pc::video_state;
using pc::web::client_screen;
using pc::web::encode_update;
using pc::web::kind;

std::unique_ptr<video_state> text_screen() {
    auto v = std::make_unique<video_state>();
    std::memset(v.get(), 0, sizeof *v);
    v->mode = 3;
    for (int i = 0; i < 64; ++i) { // the power-on DAC's first entries, roughly
        v->dac[i][0] = std::uint8_t((i & 4 ? 42 : 0) + (i & 32 ? 21 : 0));
        v->dac[i][1] = std::uint8_t((i & 2 ? 42 : 0) + (i & 16 ? 21 : 0));
        v->dac[i][2] = std::uint8_t((i & 1 ? 42 : 0) + (i & 8 ? 21 : 0));
    }
    for (int i = 0; i < pc::text_rows * pc::text_cols; ++i)
        v->text[i] = std::uint16_t(('A' + i % 26) | (0x07 + (i % 7)) << 8);
    v->cursor_x = 5;
    v->cursor_y = 3;
    return v;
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
    ASSERT_TRUE(c.has_mode);
    EXPECT_EQ(c.mode, v.mode);
    EXPECT_EQ(c.image(), pc::screen_image(v, pc::console_font_16()));
    const auto cur = pc::cursor_of(v);
    EXPECT_EQ(c.cursor_visible(), cur.shown);
    if (cur.shown) {
        EXPECT_EQ(c.cursor_col, cur.col);
        EXPECT_EQ(c.cursor_row, cur.row);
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
    ASSERT_TRUE(page.apply(pc::web::encode_font(pc::console_font_16())));
    auto a = text_screen();
    applied(page, encode_update(nullptr, *a));
    expect_shows(page, *a);

    // A few cells, far apart, and the cursor.
    auto b = std::make_unique<video_state>(*a);
    b->text[0] = 0x1F41;
    b->text[1000] = 0x4E42;
    b->text[1003] = 0x0243;
    b->text[1999] = 0x70DB;
    b->cursor_x = 79;
    b->cursor_y = 24;
    const auto to_b = encode_update(a.get(), *b);
    EXPECT_LT(bytes_of(to_b), 64u);
    applied(page, to_b);
    expect_shows(page, *b);

    // Mode 13h: all rows and the DAC, then one row and one DAC entry.
    auto c = std::make_unique<video_state>(*b);
    c->mode = 0x13;
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            c->dac[i][k] = std::uint8_t((i * (k + 1) * 7) & 63);
    for (int i = 0; i < 64000; ++i)
        c->vram[i] = std::uint8_t(i * 31 / 7);
    applied(page, encode_update(b.get(), *c));
    expect_shows(page, *c);

    auto d = std::make_unique<video_state>(*c);
    d->vram[150 * 320 + 7] ^= 0x55;
    d->dac[200][1] = 63;
    const auto to_d = encode_update(c.get(), *d);
    applied(page, to_d);
    expect_shows(page, *d);
    EXPECT_EQ(to_d.size(), 2u); // the palette and one run of rows
    std::size_t row_bytes = 0;
    for (const auto& m : to_d)
        if (m[0] == std::uint8_t(kind::rows)) row_bytes += m.size();
    EXPECT_EQ(row_bytes, 5u + 320u);

    // Back to text: the whole screen again, since the page drew graphics.
    auto e = std::make_unique<video_state>(*d);
    e->mode = 3;
    applied(page, encode_update(d.get(), *e));
    expect_shows(page, *e);

    // Cursor off the screen: hidden.
    auto f = std::make_unique<video_state>(*e);
    f->cursor_y = 25;
    applied(page, encode_update(e.get(), *f));
    expect_shows(page, *f);
    EXPECT_FALSE(page.cursor_visible());

    // A 40-column mode: 40 cells a row, each 16 pixels wide.
    auto g = std::make_unique<video_state>(*f);
    g->mode = 0x01;
    g->cursor_x = 39;
    g->cursor_y = 3;
    g->text[39] = 0x1E5A; // the last cell of row 0
    g->text[40] = 0x2F41; // the first of row 1
    applied(page, encode_update(f.get(), *g));
    expect_shows(page, *g);
}

TEST(WebProtocol, NothingWhenNothingChanged) {
    auto a = text_screen();
    EXPECT_TRUE(encode_update(a.get(), *a).empty());
    // The frame buffer does not count in a text mode, nor the DAC's ports.
    auto b = std::make_unique<video_state>(*a);
    b->vram[0] = 9;
    b->dac_write_index = 77;
    EXPECT_TRUE(encode_update(a.get(), *b).empty());
    b->mode = 0x13;
    a->mode = 0x13;
    a->vram[0] = 9;
    EXPECT_TRUE(encode_update(a.get(), *b).empty());
}

TEST(WebProtocol, MalformedMessagesChangeNothing) {
    client_screen page;
    const std::vector<pc::web::message> bad = {
        {},
        {0},
        {99},
        {std::uint8_t(kind::font), 1, 2},
        {std::uint8_t(kind::palette), 1},
        {std::uint8_t(kind::mode), 3},
        {std::uint8_t(kind::text), 0xD0, 0x07, 1, 0, 0x41, 0x07}, // cell 2000 is past the end
        {std::uint8_t(kind::text), 0, 0, 2, 0, 0x41, 0x07},       // two cells said, one given
        {std::uint8_t(kind::rows), 199, 0, 2, 0},
        {std::uint8_t(kind::cursor), 1, 2},
        {std::uint8_t(kind::role)},
        {std::uint8_t(kind::ended), 0},
    };
    for (const auto& m : bad) {
        const client_screen before = page;
        EXPECT_FALSE(page.apply(m)) << (m.empty() ? -1 : int(m[0]));
        EXPECT_EQ(page.text, before.text);
        EXPECT_EQ(page.frame, before.frame);
        EXPECT_EQ(page.has_mode, before.has_mode);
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
