// The terminal's mouse reports: SGR and the older form read from the byte
// stream among keys, which terminals are asked for them, where the picture
// stands, and reports to places and buttons.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/frontends/terminal/term_keys.h"
#include "pc/frontends/terminal/term_mouse.h"

namespace {

using pc::term::mouse_report;

TEST(TermMouse, SgrReportsAsATable) {
    struct row {
        std::string_view params;
        char final;
        std::optional<mouse_report> want;
    };
    const row rows[] = {
        {"<0;10;5", 'M', mouse_report{0, 10, 5, false}},
        {"<2;80;25", 'm', mouse_report{2, 80, 25, true}},
        {"<35;1;1", 'M', mouse_report{35, 1, 1, false}},       // motion, nothing held
        {"<64;3;4", 'M', mouse_report{64, 3, 4, false}},       // the wheel
        {"<16;300;90", 'M', mouse_report{16, 300, 90, false}}, // Ctrl, beyond 223 columns
        {"<0;10", 'M', std::nullopt},
        {"<0;10;5;1", 'M', std::nullopt},
        {"<a;1;1", 'M', std::nullopt},
        {"<0;-1;1", 'M', std::nullopt},
        {"0;10;5", 'M', std::nullopt}, // no '<': not SGR
        {"<0;10;5", 'u', std::nullopt},
    };
    for (const row& r : rows)
        EXPECT_EQ(pc::term::parse_sgr_mouse(r.params, r.final), r.want) << r.params << r.final;
}

// Reports come out of the key decoder apart from the keys, whole or split at
// any byte.
TEST(TermMouse, TheKeyDecoderKeepsReportsApartFromKeys) {
    struct row {
        std::string_view bytes;
        std::size_t keys;
        std::vector<mouse_report> reports;
    };
    const row rows[] = {
        {"a\x1b[<0;10;5Mb", 2, {{0, 10, 5, false}}},
        {"\x1b[<0;10;5M\x1b[<0;10;5m", 0, {{0, 10, 5, false}, {0, 10, 5, true}}},
        {"\x1b[M !\"", 0, {{0, 1, 2, false}}}, // the older form: 32 up
        {"\x1b[M#!!x", 1, {{3, 1, 1, true}}},  // its release names no button
        {"\x1b[M`!!", 0, {{64, 1, 1, false}}}, // its wheel
    };
    for (const row& r : rows) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(std::string(r.bytes)) + (bytewise ? " byte by byte" : ""));
            pc::term::key_decoder d;
            std::vector<pc::term::key_event> keys;
            if (bytewise)
                for (char c : r.bytes)
                    d.feed(std::string_view(&c, 1), keys);
            else
                d.feed(r.bytes, keys);
            d.timeout(keys);
            EXPECT_EQ(keys.size(), r.keys);
            EXPECT_EQ(d.take_mouse(), r.reports);
            EXPECT_TRUE(d.take_mouse().empty());
        }
    }
}

TEST(TermMouse, TerminalsThatReportTheMouseAreAsked) {
    struct row {
        const char* term;
        bool asked;
    };
    const row rows[] = {
        {"xterm-256color", true}, {"xterm", true},       {"screen", true}, {"tmux-256color", true},
        {"rxvt-unicode", true},   {"st-256color", true}, {"st", true},     {"alacritty", true},
        {"linux", false},         {"vt100", false},      {"dumb", false},  {"stterm", false},
        {nullptr, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(pc::term::offers_mouse(r.term), r.asked) << (r.term ? r.term : "unset");
}

TEST(TermMouse, ThePictureStandsWhereTheScreenIsDrawn) {
    using pc::term::picture_cells;
    EXPECT_EQ(pc::term::picture_on_terminal(0x03, 100, 40, 0.5), (picture_cells{0, 0, 80, 25}));
    EXPECT_EQ(pc::term::picture_on_terminal(0x01, 100, 40, 0.5), (picture_cells{0, 0, 40, 25}));
    // 24 rows at 4:3 in cells half as wide as high: 64 columns, centred.
    EXPECT_EQ(pc::term::picture_on_terminal(0x13, 80, 24, 0.5), (picture_cells{8, 0, 64, 24}));
}

TEST(TermMouse, ReportsArePlacesAndTheButtonsHeld) {
    using effect = pc::term::mouse_translator::effect;
    const pc::term::picture_cells text{0, 0, 80, 25}, graphics{8, 0, 64, 24};
    struct row {
        const char* what;
        mouse_report r;
        const pc::term::picture_cells& picture;
        effect want;
    };
    const row rows[] = {
        {"left pressed: the middle of its cell",
         {0, 11, 6, false},
         text,
         {true, 10.5 / 80, 5.5 / 25, true, 1}},
        {"dragged", {32, 12, 6, false}, text, {true, 11.5 / 80, 5.5 / 25, false, 0}},
        {"released", {0, 12, 6, true}, text, {true, 11.5 / 80, 5.5 / 25, true, 0}},
        {"moved with nothing held", {35, 1, 1, false}, text, {true, 0.5 / 80, 0.5 / 25, false, 0}},
        {"right pressed", {2, 1, 1, false}, text, {true, 0.5 / 80, 0.5 / 25, true, 2}},
        {"middle pressed too", {1, 1, 1, false}, text, {true, 0.5 / 80, 0.5 / 25, true, 6}},
        {"motion saying nothing held: a release was lost",
         {35, 1, 1, false},
         text,
         {true, 0.5 / 80, 0.5 / 25, true, 0}},
        {"the wheel: nothing", {64, 5, 5, false}, text, {}},
        {"beyond the text screen: its edge", {0, 90, 30, false}, text, {true, 1.0, 1.0, true, 1}},
        {"the older release: every button", {3, 90, 30, true}, text, {true, 1.0, 1.0, true, 0}},
        {"graphics: left of the picture", {35, 3, 12, false}, graphics, {true, 0.0, 11.5 / 24, false, 0}},
        {"graphics: its first column", {35, 9, 12, false}, graphics, {true, 0.5 / 64, 11.5 / 24, false, 0}},
    };
    pc::term::mouse_translator t;
    for (const row& r : rows)
        EXPECT_EQ(t.report(r.r, r.picture), r.want) << r.what;
}

} // namespace
