// The screen as terminal cells and the escape output that draws them: colour
// choice, text cells, the half-block picture and its box filter, the layout
// for terminals of every size, and updates run through a small terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "fileio/palettes.h"
#include "pc/devices/video.h"
#include "pc/devices/video_internal.h"
#include "pc/frontends/terminal/term_render.h"
#include "pc/screen/cp437.h"
#include "pc/screen/text_left.h"
#include "vt_screen.h"

namespace {

using pc::rgb;
using pc::term::cell;
using pc::term::colour_depth;
using pc::term::frame;

// A state as the BIOS's mode set leaves it, with its own DAC.
std::unique_ptr<pc::video_state> video(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    pc::video::power_on(*v);
    pc::video::apply_mode(*v, mode);
    return v;
}
std::unique_ptr<pc::video_state> text_video() {
    return video(pc::mode_text);
}
std::unique_ptr<pc::video_state> vga_video() {
    return video(pc::mode_vga);
}

// The picture the terminal draws, the BIOS's cursor in the CRT controller.
pc::picture pic(pc::video_state& v) {
    pc::video::place_cursor(v);
    return pc::picture_of(v);
}

void put_text(pc::video_state& v, int x, int y, std::string_view s, std::uint8_t attr) {
    for (char c : s)
        v.text[y * pc::text_cols + x++] = std::uint16_t(std::uint8_t(c) | attr << 8);
}

TEST(TermColours, DepthFromEnvironment) {
    const struct {
        const char* colorterm;
        const char* term;
        colour_depth depth;
    } cases[] = {
        {"truecolor", "xterm", colour_depth::truecolor},
        {"24bit", "screen", colour_depth::truecolor},
        {nullptr, "xterm-direct", colour_depth::truecolor},
        {nullptr, "xterm-256color", colour_depth::indexed},
        {"", "tmux-256color", colour_depth::indexed},
        {nullptr, "xterm", colour_depth::basic},
        {"yes", "linux", colour_depth::basic},
        {nullptr, nullptr, colour_depth::basic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::term::colour_depth_from_env(c.colorterm, c.term), c.depth)
            << (c.colorterm ? c.colorterm : "-") << " " << (c.term ? c.term : "-");
}

TEST(TermColours, ApproximationsPickTheNearest) {
    const struct {
        rgb c;
        int basic, indexed;
    } cases[] = {
        {{0, 0, 0}, 0, 16},        {{255, 255, 255}, 15, 231}, {{0, 0, 170}, 4, 19},
        {{170, 85, 0}, 3, 130},    {{170, 170, 170}, 7, 248},  {{85, 85, 85}, 8, 240},
        {{255, 255, 85}, 11, 227}, {{170, 0, 0}, 1, 124},      {{85, 255, 255}, 14, 87},
        {{128, 128, 128}, 7, 244}, {{255, 0, 0}, 9, 196},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b));
        EXPECT_EQ(pc::term::nearest_basic(c.c), c.basic);
        EXPECT_EQ(pc::term::nearest_indexed(c.c), c.indexed);
    }
}

TEST(TermText, CellsCarryCharacterAndAttributeColours) {
    auto v = text_video();
    const struct {
        std::uint16_t word;
        char32_t ch;
        rgb fg, bg;
    } cases[] = {
        {0x1F41, U'A', {255, 255, 255}, {0, 0, 170}},    // white on blue
        {0x0641, U'A', {170, 85, 0}, {0, 0, 0}},         // brown is DAC entry 20
        {0x8FDB, U'\u2588', {255, 255, 255}, {0, 0, 0}}, // bit 7 blinks, it is no background
        {0x7001, U'\u263A', {0, 0, 0}, {170, 170, 170}}, {0x4E00, U' ', {255, 255, 85}, {170, 0, 0}},
        {0x07B3, U'\u2502', {170, 170, 170}, {0, 0, 0}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        v->text[i] = cases[i].word;
    v->cursor_x = 5;
    v->cursor_y = 3;
    const frame f = pc::term::text_cells(pic(*v));
    ASSERT_EQ(f.cols, 80);
    ASSERT_EQ(f.rows, 25);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.cells[i], (cell{cases[i].ch, cases[i].fg, cases[i].bg}));
    }
    EXPECT_EQ(f.cursor_x, 5);
    EXPECT_EQ(f.cursor_y, 3);

    // The colours are the DAC's: a program that changes it changes them.
    v->dac[1][2] = 21;
    EXPECT_EQ(pc::term::text_cells(pic(*v)).cells[0].bg, (rgb{0, 0, 85}));

    v->cursor_y = 25; // off the screen: no cursor
    EXPECT_EQ(pc::term::text_cells(pic(*v)).cursor_x, -1);
}

// Modes 00h and 01h are 40 terminal cells a row, one for each PC cell, so the
// text reads and copies as it is; a terminal 40 wide shows them whole.
TEST(TermText, FortyColumnModesAreFortyCells) {
    const struct {
        std::uint8_t mode;
        int cols;
    } modes[] = {{0x00, 40}, {0x01, 40}, {0x03, 80}};
    for (const auto m : modes) {
        SCOPED_TRACE(int(m.mode));
        auto v = video(m.mode);
        // Row 1 starts a row stride (the mode's columns) into the text screen.
        const auto put = [&](int x, int y, std::string_view s) {
            for (char c : s)
                v->text[y * m.cols + x++] = std::uint16_t(std::uint8_t(c) | 0x1F << 8);
        };
        put(0, 0, "first");
        put(m.cols - 4, 0, "last");
        put(0, 1, "second");
        put(m.cols - 1, 24, "z");
        v->cursor_x = std::uint8_t(m.cols - 1);
        v->cursor_y = 1;

        const frame cells = pc::term::text_cells(pic(*v));
        ASSERT_EQ(cells.cols, m.cols);
        ASSERT_EQ(cells.rows, 25);
        EXPECT_EQ(cells.at(0, 1).ch, U's');
        EXPECT_EQ(cells.at(m.cols - 1, 0).ch, U't');
        EXPECT_EQ(cells.at(0, 1).bg, (rgb{0, 0, 170}));
        EXPECT_EQ(cells.cursor_x, m.cols - 1);
        EXPECT_EQ(cells.cursor_y, 1);

        // A terminal of the mode's width and 26 rows shows it whole; one
        // column less clips it, and covers none of it with a hint.
        const frame fits = pc::term::compose(pic(*v), m.cols, 26, 0.5);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < m.cols; ++x)
                ASSERT_EQ(fits.at(x, y), cells.at(x, y)) << x << "," << y;
        EXPECT_EQ(fits.at(0, 25), cell{});
        EXPECT_EQ(fits.cursor_x, m.cols - 1);
        const frame wide = pc::term::compose(pic(*v), 100, 30, 0.5);
        EXPECT_EQ(wide.at(m.cols, 0), cell{}) << "nothing right of the PC screen";
        EXPECT_EQ(wide.at(0, 1).ch, U's');
        const frame narrow = pc::term::compose(pic(*v), m.cols - 1, 26, 0.5);
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < m.cols - 1; ++x)
                ASSERT_EQ(narrow.at(x, y), cells.at(x, y)) << x << "," << y;
        EXPECT_EQ(narrow.at(0, 25), cell{});
        EXPECT_EQ(narrow.cursor_x, -1); // its column is cut off
        EXPECT_TRUE(pc::term::smaller_than_text_screen(m.cols - 1, 26, m.cols));
        EXPECT_FALSE(pc::term::smaller_than_text_screen(m.cols, 25, m.cols));

        EXPECT_EQ(pc::text_left_behind(pic(*v)), "first" + std::string(std::size_t(m.cols - 9), ' ') +
                                                     "last\nsecond\n" + std::string(22, '\n') +
                                                     std::string(std::size_t(m.cols - 1), ' ') + "z\n");
    }
    EXPECT_NE(pc::term::small_terminal_hint(39, 26, 40).find("(40x25)"), std::string::npos);
    EXPECT_NE(pc::term::small_terminal_hint(79, 26).find("(80x25)"), std::string::npos);
}

TEST(TermGraphics, GridKeepsFourToThreeAndFits) {
    const struct {
        int cols, rows;
        double aspect;
        pc::term::grid_size grid;
    } cases[] = {
        {80, 24, 0.5, {64, 24}},       {80, 25, 0.5, {67, 25}}, {300, 120, 0.5, {267, 100}},
        {400, 200, 0.5, {267, 100}},   {40, 50, 0.5, {40, 15}}, {80, 24, 1.0, {32, 24}},
        {1000, 1000, 0.25, {320, 60}}, {1, 1, 0.5, {1, 1}},     {0, 10, 0.5, {0, 0}},
        {10, 0, 0.5, {0, 0}},          {80, 24, 0.0, {64, 24}}, // no pixel size: usual cells
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::term::graphics_grid(c.cols, c.rows, c.aspect), c.grid)
            << c.cols << "x" << c.rows << " aspect " << c.aspect;
}

TEST(TermGraphics, FullSizeShowsEveryPixel) {
    auto v = vga_video();
    for (int i = 0; i < 256; ++i) {
        v->dac[i][0] = std::uint8_t(i & 63);
        v->dac[i][1] = std::uint8_t((i >> 2) & 63);
        v->dac[i][2] = std::uint8_t(63 - (i & 63));
    }
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            v->vga.mem[y * 320 + x] = std::uint8_t(x * 7 + y * 13);
    auto colour = [&](int x, int y) {
        const std::uint8_t* d = v->dac[v->vga.mem[y * 320 + x]];
        return rgb{pc::dac8(d[0]), pc::dac8(d[1]), pc::dac8(d[2])};
    };
    const frame f = pc::term::graphics_cells(pic(*v), 320, 100);
    EXPECT_EQ(f.cursor_x, -1);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 320; ++x) {
            const cell& c = f.at(x, y);
            ASSERT_EQ(c.ch, pc::term::upper_half_block);
            ASSERT_EQ(c.fg, colour(x, 2 * y)) << x << "," << y;
            ASSERT_EQ(c.bg, colour(x, 2 * y + 1)) << x << "," << y;
        }
}

TEST(TermGraphics, BoxFilterWeighsWhatEachCellCovers) {
    auto v = vga_video(); // entry 0 black, 15 white, 1 blue (0,0,170)
    const struct {
        const char* what;
        int cols, rows;
        void (*paint)(pc::video_state&);
        int x, y;
        rgb top, bottom;
    } cases[] = {
        {"alternate columns at half width",
         160,
         100,
         [](pc::video_state& s) {
             for (int i = 0; i < 64000; ++i)
                 s.vga.mem[i] = (i % 2) ? 15 : 0;
         },
         7,
         9,
         {128, 128, 128},
         {128, 128, 128}},
        {"left half white, 3 cells: the middle one half covered",
         3,
         1,
         [](pc::video_state& s) {
             for (int i = 0; i < 64000; ++i)
                 s.vga.mem[i] = (i % 320) < 160 ? 15 : 0;
         },
         1,
         0,
         {128, 128, 128},
         {128, 128, 128}},
        {"same, the first cell all white",
         3,
         1,
         [](pc::video_state& s) {
             for (int i = 0; i < 64000; ++i)
                 s.vga.mem[i] = (i % 320) < 160 ? 15 : 0;
         },
         0,
         0,
         {255, 255, 255},
         {255, 255, 255}},
        {"top half blue, bottom white: one cell shows both",
         1,
         1,
         [](pc::video_state& s) {
             for (int i = 0; i < 64000; ++i)
                 s.vga.mem[i] = i < 32000 ? 1 : 15;
         },
         0,
         0,
         {0, 0, 170},
         {255, 255, 255}},
        {"one white pixel in a 4x4 block of a 80x50 grid",
         80,
         25,
         [](pc::video_state& s) {
             std::fill_n(s.vga.mem, 64000, 0);
             s.vga.mem[2 * 320 + 1] = 15; // in the block of cell 0, upper half
         },
         0,
         0,
         {16, 16, 16},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.paint(*v);
        const frame f = pc::term::graphics_cells(pic(*v), c.cols, c.rows);
        ASSERT_EQ(f.cols, c.cols);
        ASSERT_EQ(f.rows, c.rows);
        EXPECT_EQ(f.at(c.x, c.y).fg, c.top);
        EXPECT_EQ(f.at(c.x, c.y).bg, c.bottom);
    }
}

TEST(TermCompose, TextAtTheTopLeftOfALargerTerminal) {
    auto v = text_video();
    put_text(*v, 0, 0, "Menu", 0x1F);
    put_text(*v, 76, 24, "end!", 0x07);
    v->cursor_x = 3;
    v->cursor_y = 2;
    const frame f = pc::term::compose(pic(*v), 100, 30, 0.5);
    ASSERT_EQ(f.cols, 100);
    ASSERT_EQ(f.rows, 30);
    const frame text = pc::term::text_cells(pic(*v));
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(f.at(x, y), text.at(x, y)) << x << "," << y;
    EXPECT_EQ(f.at(80, 0), cell{});
    EXPECT_EQ(f.at(0, 25), cell{});
    EXPECT_EQ(f.cursor_x, 3);
    EXPECT_EQ(f.cursor_y, 2);
}

// A terminal smaller than the text screen shows what fits: the columns
// from the left, and the rows around the cursor, the view scrolled just
// enough to hold it; no row is given to a hint.
TEST(TermCompose, SmallTerminalsShowTheRowsAroundTheCursor) {
    auto v = text_video();
    for (int y = 0; y < 25; ++y)
        put_text(*v, 0, y, std::string(80, char('A' + y)), 0x07);
    const struct {
        int cols, rows;
        int cursor_x, cursor_y;
        int top;              // the PC row on the terminal's first
        int shown_x, shown_y; // the cursor on the terminal, -1: hidden
    } cases[] = {
        {80, 24, 0, 22, 0, 0, 22},   {80, 24, 5, 23, 0, 5, 23},   // one row short: rows 0-23
        {80, 24, 5, 24, 1, 5, 23},                                // ... and 1-24 with the cursor on the last
        {80, 24, 5, 25, 0, -1, -1},                               // a cursor off the screen: from the top
        {79, 25, 0, 23, 0, 0, 23},   {70, 40, 1, 24, 0, 1, 24},   // every row fits
        {60, 20, 10, 5, 0, 10, 5},   {60, 20, 10, 19, 0, 10, 19}, //
        {60, 20, 10, 24, 5, 10, 19}, {60, 20, 70, 5, 0, -1, -1},  // its column cut off
        {1, 1, 0, 0, 0, 0, 0},       {12, 2, 3, 24, 23, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cols << "x" << c.rows << ", cursor at " << c.cursor_x << "," << c.cursor_y);
        v->cursor_x = std::uint8_t(c.cursor_x);
        v->cursor_y = std::uint8_t(c.cursor_y);
        const frame f = pc::term::compose(pic(*v), c.cols, c.rows, 0.5);
        ASSERT_EQ(f.cols, c.cols);
        ASSERT_EQ(f.rows, c.rows);
        for (int y = 0; y < std::min(c.rows, 25); ++y)
            for (int x = 0; x < std::min(c.cols, 80); x += 7)
                ASSERT_EQ(f.at(x, y).ch, char32_t('A' + c.top + y)) << x << "," << y;
        for (int y = 25; y < c.rows; ++y)
            EXPECT_EQ(f.at(0, y), cell{}) << y;
        EXPECT_EQ(f.cursor_x, c.shown_x);
        EXPECT_EQ(f.cursor_y, c.shown_y);
    }
    EXPECT_NE(pc::term::small_terminal_hint(60, 20).find("60x20"), std::string::npos);
    EXPECT_NE(pc::term::small_terminal_hint(80, 24).find("the rows around the cursor"), std::string::npos);
    EXPECT_EQ(pc::term::small_terminal_hint(79, 25).find("the rows around the cursor"), std::string::npos);
    EXPECT_TRUE(pc::term::compose(pic(*v), 0, 0, 0.5).cells.empty());
}

// A notice stands at the right of the last row, over what is there, and
// hides a cursor it covers.
TEST(TermCompose, ANoticeStandsAtTheRightOfTheLastRow) {
    auto v = text_video();
    for (int y = 0; y < 25; ++y)
        put_text(*v, 0, y, std::string(80, char('A' + y)), 0x07);
    const std::string note = "Screenshot pcshot-0001.png";
    struct row {
        int cols, rows, cursor_x, cursor_y;
        bool cursor_kept;
    } rows[] = {
        {80, 25, 0, 24, true}, {80, 25, 79, 24, false}, {100, 30, 79, 24, true}, {20, 10, 0, 0, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cols << "x" << r.rows);
        v->cursor_x = std::uint8_t(r.cursor_x);
        v->cursor_y = std::uint8_t(r.cursor_y);
        const frame plain = pc::term::compose(pic(*v), r.cols, r.rows, 0.5);
        const frame f =
            pc::term::compose(pic(*v), r.cols, r.rows, 0.5, pc::term::colour_depth::truecolor, note);
        const std::string shown = " " + note + " ";
        const int at = std::max(0, r.cols - int(shown.size()));
        std::string last;
        for (int x = at; x < r.cols; ++x) {
            last += char(f.at(x, r.rows - 1).ch);
            EXPECT_EQ(f.at(x, r.rows - 1).bg, (rgb{255, 255, 85}));
        }
        EXPECT_EQ(last, shown.substr(0, std::size_t(r.cols - at)));
        for (int x = 0; x < at; ++x)
            ASSERT_EQ(f.at(x, r.rows - 1), plain.at(x, r.rows - 1)) << x;
        for (int y = 0; y < r.rows - 1; ++y)
            ASSERT_EQ(f.at(0, y), plain.at(0, y)) << y;
        EXPECT_EQ(f.cursor_x >= 0, r.cursor_kept);
    }
}

TEST(TermCompose, PictureCentredInHalfBlocks) {
    auto v = vga_video();
    std::fill_n(v->vga.mem, 64000, 1);
    const frame f = pc::term::compose(pic(*v), 100, 30, 0.5); // grid 80x30, 10 columns of margin
    ASSERT_EQ(f.cols, 100);
    EXPECT_EQ(f.at(9, 0), cell{});
    EXPECT_EQ(f.at(10, 0), (cell{pc::term::upper_half_block, {0, 0, 170}, {0, 0, 170}}));
    EXPECT_EQ(f.at(89, 29).ch, pc::term::upper_half_block);
    EXPECT_EQ(f.at(90, 29), cell{});
    EXPECT_EQ(f.cursor_x, -1);
}

// Frames of random cells, some of them non-ASCII, for the update tests.
frame random_frame(std::mt19937& rng, int cols, int rows) {
    frame f(cols, rows);
    const char32_t chars[] = {U'a', U'Z', U' ', U'\u2580', U'\u263A', U'\u2502', U'\u00E9'};
    const rgb colours[] = {{0, 0, 0}, {0, 0, 170}, {255, 255, 85}, {12, 200, 99}, {170, 170, 170}};
    for (cell& c : f.cells)
        c = {chars[rng() % std::size(chars)], colours[rng() % std::size(colours)],
             colours[rng() % std::size(colours)]};
    if (rng() % 3) {
        f.cursor_x = int(rng() % unsigned(cols));
        f.cursor_y = int(rng() % unsigned(rows));
    }
    return f;
}

rgb as_shown(rgb c, colour_depth depth, vt::screen& probe) {
    // What the terminal makes of the colour: run the frame of one cell.
    frame one(1, 1);
    one.at(0, 0) = {U'x', c, c};
    probe.run(pc::term::update(frame{}, one, depth));
    return probe.at(0, 0).fg;
}

TEST(TermUpdate, TerminalEndsUpShowingTheFrame) {
    for (colour_depth depth : {colour_depth::truecolor, colour_depth::indexed, colour_depth::basic}) {
        SCOPED_TRACE(int(depth));
        std::mt19937 rng(7);
        vt::screen term(23, 7);
        vt::screen probe(1, 1);
        frame shown;
        for (int round = 0; round < 40; ++round) {
            frame next = random_frame(rng, 23, 7);
            if (round % 4 == 1) { // a few cells changed only
                next = shown;
                for (int k = 0; k < 5; ++k)
                    next.cells[rng() % next.cells.size()].ch = U'#';
            }
            const int before = term.glyphs_written;
            term.run(pc::term::update(shown, next, depth));
            ASSERT_TRUE(term.unknown.empty()) << term.unknown.front();
            for (int y = 0; y < next.rows; ++y)
                for (int x = 0; x < next.cols; ++x) {
                    const cell& want = next.at(x, y);
                    const cell& got = term.at(x, y);
                    ASSERT_EQ(got.ch, want.ch) << round << ": " << x << "," << y;
                    ASSERT_EQ(got.fg, as_shown(want.fg, depth, probe)) << round << ": " << x << "," << y;
                    ASSERT_EQ(got.bg, as_shown(want.bg, depth, probe)) << round << ": " << x << "," << y;
                }
            EXPECT_EQ(term.cursor_visible, next.cursor_x >= 0);
            if (next.cursor_x >= 0) {
                EXPECT_EQ(term.x, next.cursor_x);
                EXPECT_EQ(term.y, next.cursor_y);
            }
            // Only changed cells are sent once a frame of this size is up.
            if (!shown.cells.empty()) {
                int changed = 0;
                for (std::size_t i = 0; i < next.cells.size(); ++i)
                    changed += next.cells[i] != shown.cells[i];
                EXPECT_EQ(term.glyphs_written - before, changed) << round;
            }
            shown = next;
        }
    }
}

// An animation whose colours drift: with a tolerance, cells close to what the
// terminal shows (or to the colours just set) are not sent again. The terminal
// shows exactly the frame the front end records, each cell within the
// tolerance of the true picture, for far fewer bytes.
TEST(TermUpdate, ATolerantUpdateStaysWithinItsToleranceAndSendsLess) {
    constexpr int cols = 30, rows = 8, tolerance = 8;
    std::size_t bytes_exact = 0, bytes_tolerant = 0;
    for (int tol : {0, tolerance}) {
        SCOPED_TRACE(tol);
        std::mt19937 rng(3);
        vt::screen term(cols, rows);
        frame truth(cols, rows), shown;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                truth.at(x, y) = {pc::term::upper_half_block,
                                  rgb{std::uint8_t(x * 8), 100, std::uint8_t(y * 30)},
                                  rgb{std::uint8_t(x * 8 + 3), 100, std::uint8_t(y * 30 + 2)}};
        for (int round = 0; round < 60; ++round) {
            for (cell& c : truth.cells) { // each channel drifts by up to 3 a frame
                auto drift = [&](std::uint8_t& v) {
                    v = std::uint8_t(std::clamp(int(v) + int(rng() % 7) - 3, 0, 255));
                };
                drift(c.fg.r), drift(c.fg.b), drift(c.bg.g);
            }
            frame next = truth;
            pc::term::keep_close_cells(shown, next, tol);
            const std::string out = pc::term::update(shown, next, colour_depth::truecolor, tol);
            (tol ? bytes_tolerant : bytes_exact) += out.size();
            term.run(out);
            ASSERT_TRUE(term.unknown.empty());
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    const cell &got = term.at(x, y), &rec = next.at(x, y), &want = truth.at(x, y);
                    ASSERT_EQ(got.fg, rec.fg) << round << ": " << x << "," << y;
                    ASSERT_EQ(got.bg, rec.bg) << round << ": " << x << "," << y;
                    for (auto [a, b] : {std::pair{rec.fg, want.fg}, std::pair{rec.bg, want.bg}}) {
                        ASSERT_LE(std::abs(a.r - b.r), tol) << round << ": " << x << "," << y;
                        ASSERT_LE(std::abs(a.g - b.g), tol) << round << ": " << x << "," << y;
                        ASSERT_LE(std::abs(a.b - b.b), tol) << round << ": " << x << "," << y;
                    }
                }
            shown = next;
        }
    }
    EXPECT_LT(bytes_tolerant * 2, bytes_exact);
}

TEST(TermUpdate, KeepingCloseCellsNeedsTheSameCharacterAndSize) {
    frame shown(2, 1), next(2, 1);
    shown.at(0, 0) = {U'a', {100, 100, 100}, {0, 0, 0}};
    shown.at(1, 0) = {U'a', {100, 100, 100}, {0, 0, 0}};
    next.at(0, 0) = {U'a', {104, 96, 100}, {3, 0, 0}};  // close: takes the shown cell
    next.at(1, 0) = {U'b', {100, 100, 100}, {0, 0, 0}}; // another character: stays
    frame kept = next;
    pc::term::keep_close_cells(shown, kept, 4);
    EXPECT_EQ(kept.at(0, 0), shown.at(0, 0));
    EXPECT_EQ(kept.at(1, 0), next.at(1, 0));
    frame far = next;
    pc::term::keep_close_cells(shown, far, 3); // 104 is 4 away
    EXPECT_EQ(far.at(0, 0), next.at(0, 0));
    frame other_size(3, 1);
    frame same = next;
    pc::term::keep_close_cells(other_size, same, 255);
    EXPECT_EQ(same.cells, next.cells);
}

TEST(TermRate, FramesASecondFromTheEnvironment) {
    struct row {
        const char* value;
        int rate; // 0: refused
    };
    for (row r : {row{nullptr, 30}, row{"", 30}, row{"1", 1}, row{"25", 25}, row{"70", 70}, row{"0", 0},
                  row{"71", 0}, row{"-5", 0}, row{"30fps", 0}, row{"fast", 0}, row{" 30", 0}}) {
        std::string error;
        EXPECT_EQ(pc::term::frame_rate_from_env(r.value, error), r.rate) << (r.value ? r.value : "unset");
        EXPECT_EQ(error.empty(), r.rate != 0) << (r.value ? r.value : "unset");
        if (r.rate == 0) {
            EXPECT_NE(error.find("PC_TERMINAL_FPS"), std::string::npos) << error;
        }
    }
}

TEST(TermRate, KilobytesASecondFromTheEnvironment) {
    struct row {
        const char* value;
        int kbps; // 0: refused
    };
    for (row r : {row{nullptr, 300}, row{"", 300}, row{"16", 16}, row{"1000000", 1000000}, row{"15", 0},
                  row{"1000001", 0}, row{"-300", 0}, row{"300k", 0}, row{"lots", 0}}) {
        std::string error;
        EXPECT_EQ(pc::term::byte_rate_from_env(r.value, error), r.kbps) << (r.value ? r.value : "unset");
        EXPECT_EQ(error.empty(), r.kbps != 0) << (r.value ? r.value : "unset");
        if (r.kbps == 0) {
            EXPECT_NE(error.find("PC_TERMINAL_KBPS"), std::string::npos) << error;
        }
    }
}

// A small frame waits the frame rate's interval; a big one as long as its
// bytes take at the byte rate, so the bytes a second stay under the rate
// whatever the picture does.
TEST(TermRate, ABigFrameDelaysTheNextRedrawByItsBytes) {
    using std::chrono::milliseconds;
    EXPECT_EQ(pc::term::redraw_interval(0, 30, 300), std::chrono::nanoseconds(33'333'333));
    EXPECT_EQ(pc::term::redraw_interval(1024, 30, 300), std::chrono::nanoseconds(33'333'333));
    EXPECT_EQ(pc::term::redraw_interval(30 * 1024, 30, 300), milliseconds(100));
    EXPECT_EQ(pc::term::redraw_interval(30 * 1024, 30, 1000000), std::chrono::nanoseconds(33'333'333));
    // Frames of 60 KB back to back at 30 a second wanted: 300 KB/s sent.
    std::chrono::nanoseconds total{};
    for (int i = 0; i < 50; ++i)
        total += pc::term::redraw_interval(60 * 1024, 30, 300);
    EXPECT_NEAR(50 * 60.0 / (double(total.count()) / 1e9), 300.0, 1.0);
}

TEST(TermUpdate, NothingChangedSendsNothing) {
    auto v = text_video();
    put_text(*v, 2, 2, "hello", 0x1E);
    const frame f = pc::term::compose(pic(*v), 80, 25, 0.5);
    EXPECT_EQ(pc::term::update(f, f, colour_depth::truecolor), "");

    frame moved = f;
    moved.cursor_x = 9;
    moved.cursor_y = 9;
    const std::string out = pc::term::update(f, moved, colour_depth::truecolor);
    EXPECT_NE(out.find("\x1b[10;10H"), std::string::npos);
    EXPECT_LT(out.size(), 40u) << "a cursor move redraws no cells";
}

TEST(TermUpdate, ANewSizeRedrawsWhole) {
    auto v = text_video();
    const frame small = pc::term::compose(pic(*v), 60, 20, 0.5);
    const frame large = pc::term::compose(pic(*v), 90, 30, 0.5);
    vt::screen term(90, 30);
    for (cell& c : term.cells)
        c.ch = U'x';
    term.run(pc::term::update(small, large, colour_depth::truecolor));
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(term.row_text(y), std::string(90, ' ')) << y;
}

} // namespace

namespace {

// What stays on the host terminal when the machine ends: the text rows down
// to the last that is not blank, without trailing blanks; nothing from a
// graphics mode.
TEST(TermLeftBehind, TextRowsDownToTheLastThatIsNotBlank) {
    struct put {
        int x, y;
        std::string_view text;
        std::uint8_t attr;
    };
    const struct {
        const char* name;
        std::vector<put> puts;
        std::string expected;
    } cases[] = {
        {"blank screen", {}, ""},
        {"one row", {{0, 0, "C:\\>", 0x07}}, "C:\\>\n"},
        {"trailing blanks cut, inner kept", {{2, 0, "a  b", 0x07}}, "  a  b\n"},
        {"blank rows between kept", {{0, 0, "top", 0x07}, {0, 3, "fourth", 0x1F}}, "top\n\n\nfourth\n"},
        {"coloured blanks are blank", {{0, 0, "x", 0x07}, {0, 1, "     ", 0x70}}, "x\n"},
        {"last row, last column",
         {{79, 24, "z", 0x07}},
         std::string(24, '\n') + std::string(79, ' ') + "z\n"},
        {"code page 437", {{0, 0, "\x01\xC9\xCD\xBB\xFF", 0x07}}, "\u263A\u2554\u2550\u2557\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = text_video();
        for (const put& p : c.puts)
            put_text(*v, p.x, p.y, p.text, p.attr);
        // NUL cells are blank too, as after a clear with zeros.
        v->text[10 * pc::text_cols + 5] = 0x0000;
        EXPECT_EQ(pc::text_left_behind(pic(*v)), c.expected);
    }
    auto g = vga_video();
    std::fill(std::begin(g->text), std::end(g->text), std::uint16_t(0x0741));
    EXPECT_EQ(pc::text_left_behind(pic(*g)), "");
}

TEST(TermLayout, TheSmallTerminalHintNamesTheHostKeyFirst) {
    for (int cols : {20, 40, 60, 79}) {
        const std::string shown = pc::term::small_terminal_hint(cols, 20).substr(0, std::size_t(cols));
        EXPECT_NE(shown.find("Ctrl-] ends"), std::string::npos) << shown;
    }
    EXPECT_NE(pc::term::small_terminal_hint(60, 20).substr(0, 60).find("smaller than the PC screen"),
              std::string::npos);
}

} // namespace

namespace {

rgb indexed_rgb(int i) { // xterm's colours 16-255
    if (i >= 232) {
        const auto v = std::uint8_t(8 + 10 * (i - 232));
        return {v, v, v};
    }
    const int levels[6] = {0, 95, 135, 175, 215, 255};
    const int k = i - 16;
    return {std::uint8_t(levels[k / 36]), std::uint8_t(levels[k / 6 % 6]), std::uint8_t(levels[k % 6])};
}

constexpr rgb pc_colours_for_test[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

double linear_of(std::uint8_t v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A muted magenta stays magenta in 256 colours, where matching channel by
// channel in RGB made a grey of it.
TEST(TermColours, MutedColoursKeepTheirHueIn256Colours) {
    const struct {
        rgb c;
        const char* hue; // the channels that must stand above the third
    } cases[] = {
        {{100, 60, 100}, "rb"},
        {{120, 80, 120}, "rb"},
        {{110, 70, 110}, "rb"},
        {{150, 110, 150}, "rb"},
    };
    for (const auto& c : cases) {
        const rgb got = indexed_rgb(pc::term::nearest_indexed(c.c));
        SCOPED_TRACE(testing::Message() << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b) << " -> "
                                        << int(got.r) << "," << int(got.g) << "," << int(got.b));
        const int ch[3] = {got.r, got.g, got.b};
        const std::string names = "rgb", hue = c.hue;
        int low = 255; // the highest of the other channels must stay below the hue's
        int high = 0;
        for (int k = 0; k < 3; ++k)
            if (hue.find(names[std::size_t(k)]) == std::string::npos)
                high = std::max(high, ch[k]);
            else
                low = std::min(low, ch[k]);
        EXPECT_GT(low, high);
    }
}

// Ordered dithering: the colours of a 4x4 block mix (in linear light) to
// the colour asked for; a colour of the terminal's set stays itself.
TEST(TermDither, BlocksMixToTheColourAndSetColoursStayPure) {
    const rgb between[] = {{100, 60, 100}, {200, 120, 30}, {150, 150, 150}, {30, 30, 200}, {240, 240, 200}};
    // 256 colours: the block's mean, per channel in linear light, within
    // this of the colour. 16 colours mix two of them, which cannot meet
    // every colour: there the mean must be nearer than the nearest colour.
    const struct {
        colour_depth depth;
        double tolerance;
    } depths[] = {{colour_depth::indexed, 0.02}, {colour_depth::basic, 0}};
    for (const auto& d : depths) {
        for (const rgb c : between) {
            SCOPED_TRACE(testing::Message()
                         << int(d.depth) << ": " << int(c.r) << "," << int(c.g) << "," << int(c.b));
            double sum[3] = {};
            std::vector<rgb> seen;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const rgb p = pc::term::dithered(c, x + 8, y + 12, d.depth);
                    // Only colours of the set: what the terminal is told is exactly them.
                    if (d.depth == colour_depth::indexed) {
                        EXPECT_EQ(indexed_rgb(pc::term::nearest_indexed(p)), p);
                    }
                    sum[0] += linear_of(p.r);
                    sum[1] += linear_of(p.g);
                    sum[2] += linear_of(p.b);
                    if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
                }
            const double want[3] = {linear_of(c.r), linear_of(c.g), linear_of(c.b)};
            if (d.tolerance > 0) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(sum[k] / 16, want[k], d.tolerance) << "channel " << k;
            } else {
                double mean_err = 0, nearest_err = 1e9;
                for (int k = 0; k < 3; ++k)
                    mean_err += std::pow(sum[k] / 16 - want[k], 2);
                for (const rgb p : pc_colours_for_test) {
                    const double e = std::pow(linear_of(p.r) - want[0], 2) +
                                     std::pow(linear_of(p.g) - want[1], 2) +
                                     std::pow(linear_of(p.b) - want[2], 2);
                    nearest_err = std::min(nearest_err, e);
                }
                EXPECT_LT(mean_err, nearest_err) << "the mix is no nearer than one colour";
            }
            EXPECT_GE(seen.size(), 2u) << "not dithered";
        }
    }
    for (const rgb c : {rgb{0, 0, 0}, rgb{0, 0, 170}, rgb{170, 0, 170}, rgb{255, 255, 85}, rgb{85, 85, 85}})
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pc::term::dithered(c, x, y, colour_depth::basic), c);
    for (const rgb c :
         {rgb{0, 0, 0}, rgb{175, 0, 175}, rgb{95, 135, 255}, rgb{128, 128, 128}, rgb{255, 255, 255}})
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(pc::term::dithered(c, x, y, colour_depth::indexed), c);
    EXPECT_EQ(pc::term::dithered({100, 60, 100}, 1, 2, colour_depth::truecolor), (rgb{100, 60, 100}));
}

// A flat mode 13h screen in a colour between those of the set: dithered
// half blocks with 16 and 256 colours (TERM=screen, the default of tmux,
// gets the 16), one colour with 24-bit; text is never dithered.
TEST(TermDither, GraphicsModesAreDitheredTextIsNot) {
    auto v = vga_video();
    v->dac[5][0] = 25; // about 100, 60, 100
    v->dac[5][1] = 15;
    v->dac[5][2] = 25;
    std::fill(std::begin(v->vga.mem), std::begin(v->vga.mem) + 64000, std::uint8_t(5));
    const struct {
        colour_depth depth;
        bool mixed;
    } cases[] = {
        {colour_depth::basic, true}, {colour_depth::indexed, true}, {colour_depth::truecolor, false}};
    for (const auto& c : cases) {
        const frame f = pc::term::compose(pic(*v), 80, 30, 0.5, c.depth);
        std::vector<rgb> seen;
        for (const cell& k : f.cells)
            if (k.ch == pc::term::upper_half_block)
                for (const rgb p : {k.fg, k.bg})
                    if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
        EXPECT_EQ(seen.size() > 1, c.mixed) << int(c.depth) << ": " << seen.size() << " colours";
    }
    auto t = text_video();
    put_text(*t, 0, 0, "text", 0x5D);
    EXPECT_EQ(pc::term::compose(pic(*t), 80, 25, 0.5, colour_depth::basic),
              pc::term::compose(pic(*t), 80, 25, 0.5, colour_depth::truecolor));
}

} // namespace

namespace {

// Inside tmux: TERM=screen (tmux's default) or tmux-256color and no
// COLORTERM, but tmux says whether its terminal takes 24-bit colour.
TEST(TermColours, DepthFromTmuxFeatures) {
    const struct {
        const char* colorterm;
        const char* term;
        const char* features;
        colour_depth depth;
    } cases[] = {
        {nullptr, "screen", "bpaste,focus,RGB,title\n", colour_depth::truecolor},
        {nullptr, "tmux-256color", "256,RGB", colour_depth::truecolor},
        {nullptr, "screen", "Tc", colour_depth::truecolor},
        {nullptr, "screen", "bpaste,focus,title\n", colour_depth::basic},
        {nullptr, "tmux-256color", "256,title", colour_depth::indexed},
        {nullptr, "screen", "RGBX,xRGB", colour_depth::basic},
        {nullptr, "screen", "", colour_depth::basic},
        {nullptr, "screen", nullptr, colour_depth::basic},
        {"truecolor", "screen", "title", colour_depth::truecolor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pc::term::colour_depth_from_env(c.colorterm, c.term, c.features), c.depth)
            << c.term << " " << (c.features ? c.features : "-");
}

} // namespace
