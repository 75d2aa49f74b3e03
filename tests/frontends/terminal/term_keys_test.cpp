// The terminal's bytes to PC keys and scan codes: one table of what common
// terminals send, checked whole and split at every byte; then the scan codes
// and what the BIOS makes of them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/keys.h"
#include "pc/frontends/terminal/term_keys.h"
#include "pc/machine/state.h"

namespace {

using pc::term::key_decoder;
using pc::term::key_event;

// Events as "Ctrl+Alt+Shift+key", space separated.
std::string describe(const std::vector<key_event>& events) {
    std::string s;
    for (const key_event& e : events) {
        if (!s.empty()) s += ' ';
        if (e.mods & pc::term::mod_ctrl) s += "Ctrl+";
        if (e.mods & pc::term::mod_alt) s += "Alt+";
        if (e.mods & pc::term::mod_shift) s += "Shift+";
        s += e.key;
    }
    return s;
}

std::string decode_whole(std::string_view bytes) {
    key_decoder d;
    std::vector<key_event> out;
    d.feed(bytes, out);
    d.timeout(out);
    EXPECT_FALSE(d.pending());
    return describe(out);
}

std::string decode_bytewise(std::string_view bytes) {
    key_decoder d;
    std::vector<key_event> out;
    for (char c : bytes)
        d.feed(std::string_view(&c, 1), out);
    d.timeout(out);
    return describe(out);
}

struct decode_case {
    std::string_view bytes;
    std::string_view keys;
};

// clang-format off
const decode_case decode_cases[] = {
    // characters, with Shift where the US layout needs it
    {"a", "a"}, {"A", "Shift+a"}, {"1", "1"}, {"!", "Shift+1"}, {" ", "Space"},
    {"`", "Grave"}, {"~", "Shift+Grave"}, {"[", "LBracket"}, {"|", "Shift+Backslash"},
    {"ab\x1b[Ac", "a b Up c"},
    // control codes
    {"\r", "Enter"}, {"\n", "Enter"}, {"\t", "Tab"}, {"\x7f", "Backspace"}, {"\b", "Backspace"},
    {"\x03", "Ctrl+c"}, {"\x01", "Ctrl+a"}, {"\x1a", "Ctrl+z"}, {std::string_view("\0", 1), "Ctrl+2"},
    {"\x1c", "Ctrl+Backslash"}, {"\x1d", "Ctrl+RBracket"}, {"\x1e", "Ctrl+6"}, {"\x1f", "Ctrl+Minus"},
    // Esc alone, twice, and as Alt
    {"\x1b", "Esc"}, {"\x1b\x1b", "Esc Esc"}, {"\x1bx", "Alt+x"}, {"\x1bX", "Alt+Shift+x"},
    {"\x1b\x03", "Ctrl+Alt+c"}, {"\x1b\x7f", "Alt+Backspace"}, {"\x1b\r", "Alt+Enter"},
    {"\x1b[", "Alt+LBracket"}, {"\x1bO", "Alt+Shift+o"}, {"\x1b[\r", "Alt+LBracket Enter"},
    {"\x1b\x1b[A", "Alt+Up"}, {"\x1b\x1bx", "Esc Alt+x"},
    // cursor keys, normal and application mode
    {"\x1b[A", "Up"}, {"\x1b[B", "Down"}, {"\x1b[C", "Right"}, {"\x1b[D", "Left"},
    {"\x1bOA", "Up"}, {"\x1bOB", "Down"}, {"\x1bOC", "Right"}, {"\x1bOD", "Left"},
    // Home and End in their forms
    {"\x1b[H", "Home"}, {"\x1b[F", "End"}, {"\x1bOH", "Home"}, {"\x1bOF", "End"},
    {"\x1b[1~", "Home"}, {"\x1b[4~", "End"}, {"\x1b[7~", "Home"}, {"\x1b[8~", "End"},
    {"\x1b[2~", "Ins"}, {"\x1b[3~", "Del"}, {"\x1b[5~", "PgUp"}, {"\x1b[6~", "PgDn"},
    // function keys: xterm, VT220/rxvt, the Linux console
    {"\x1bOP", "F1"}, {"\x1bOQ", "F2"}, {"\x1bOR", "F3"}, {"\x1bOS", "F4"},
    {"\x1b[11~", "F1"}, {"\x1b[12~", "F2"}, {"\x1b[13~", "F3"}, {"\x1b[14~", "F4"},
    {"\x1b[15~", "F5"}, {"\x1b[17~", "F6"}, {"\x1b[18~", "F7"}, {"\x1b[19~", "F8"},
    {"\x1b[20~", "F9"}, {"\x1b[21~", "F10"}, {"\x1b[23~", "F11"}, {"\x1b[24~", "F12"},
    {"\x1b[[A", "F1"}, {"\x1b[[E", "F5"},
    // xterm's modifier parameter, rxvt's modified forms
    {"\x1b[1;2A", "Shift+Up"}, {"\x1b[1;5C", "Ctrl+Right"}, {"\x1b[1;3D", "Alt+Left"},
    {"\x1b[1;8B", "Ctrl+Alt+Shift+Down"}, {"\x1b[1;9A", "Alt+Up"}, {"\x1b[3;5~", "Ctrl+Del"},
    {"\x1b[1;2P", "Shift+F1"}, {"\x1b[15;2~", "Shift+F5"}, {"\x1bO5P", "Ctrl+F1"}, {"\x1b[Z", "Shift+Tab"},
    {"\x1b[a", "Shift+Up"}, {"\x1b[2$", "Shift+Ins"}, {"\x1b[5^", "Ctrl+PgUp"}, {"\x1b[6@", "Ctrl+Shift+PgDn"},
    {"\x1bOa", "Ctrl+Up"},
    // the keypad in application mode
    {"\x1bOM", "KPEnter"}, {"\x1bOp", "KP0"}, {"\x1bOy", "KP9"}, {"\x1bOk", "KP+"},
    {"\x1bOm", "KP-"}, {"\x1bOj", "KP*"}, {"\x1bOo", "KP/"}, {"\x1bOn", "KP."}, {"\x1b[E", "KP5"},
    // what is no key: reports, unknown numbers, non-ASCII characters, a cut-off sequence
    {"\x1b[?1;2c", ""}, {"\x1b[<0;1;1M", ""}, {"\x1b[99~", ""}, {"\x1b[1;2X", ""}, {"\x1b[ q", ""},
    {"x\xc3\xa9y", "x y"}, {"\xe2\x96\x80", ""}, {"\xa9", ""}, {"\x1b[1;", ""}, {"\x1b[1;5", ""},
};
// clang-format on

TEST(TermKeys, DecodesWhatTerminalsSend) {
    for (const decode_case& c : decode_cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(decode_whole(c.bytes), c.keys);
        // Bytes may come in any pieces; the result is the same.
        EXPECT_EQ(decode_bytewise(c.bytes), c.keys);
    }
}

TEST(TermKeys, EscWaitsForTheTimeoutOnly) {
    key_decoder d;
    std::vector<key_event> out;
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    d.feed("[", out);
    EXPECT_TRUE(d.pending());
    d.feed("B", out);
    EXPECT_EQ(describe(out), "Down");
    EXPECT_FALSE(d.pending());

    out.clear();
    d.feed("\x1b", out);
    d.timeout(out);
    EXPECT_EQ(describe(out), "Esc");
    d.feed("[A", out); // after the timeout these are plain characters
    EXPECT_EQ(describe(out), "Esc LBracket Shift+a");
}

TEST(TermKeys, JunkDoesNotHoldTheKeyboard) {
    key_decoder d;
    std::vector<key_event> out;
    d.feed("\x1b[" + std::string(100, '1'), out);
    EXPECT_FALSE(d.pending());
    d.feed("q", out);
    EXPECT_EQ(describe(out), "q");
}

struct scancode_case {
    key_event event;
    std::vector<std::uint8_t> bytes;
};

TEST(TermKeys, ScanCodesPressModifiersAroundTheKey) {
    using namespace pc::term;
    const scancode_case cases[] = {
        {{"a", 0}, {0x1E, 0x9E}},
        {{"Grave", 0}, {0x29, 0xA9}},
        {{"Esc", 0}, {0x01, 0x81}},
        {{"a", mod_shift}, {0x2A, 0x1E, 0x9E, 0xAA}},
        {{"c", mod_ctrl}, {0x1D, 0x2E, 0xAE, 0x9D}},
        {{"x", mod_alt}, {0x38, 0x2D, 0xAD, 0xB8}},
        {{"Up", 0}, {0xE0, 0x48, 0xE0, 0xC8}},
        {{"KPEnter", 0}, {0xE0, 0x1C, 0xE0, 0x9C}},
        {{"Up", mod_ctrl | mod_alt | mod_shift},
         {0x1D, 0x38, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xAA, 0xB8, 0x9D}},
        {{"NoSuchKey", 0}, {}},
    };
    for (const scancode_case& c : cases) {
        SCOPED_TRACE(std::string(c.event.key));
        EXPECT_EQ(scancodes(c.event), c.bytes);
    }
}

// What a program reading the keyboard gets for the terminal's bytes, through
// the BIOS translation the machine runs on the scan codes.
std::vector<std::uint16_t> bios_codes(std::string_view bytes) {
    key_decoder d;
    std::vector<key_event> events;
    d.feed(bytes, events);
    d.timeout(events);
    pc::keys::shift_state s{};
    std::vector<std::uint16_t> codes;
    for (const key_event& e : events)
        for (std::uint8_t b : pc::term::scancodes(e)) {
            const auto t = pc::keys::translate(s, b);
            if (t.act == pc::keys::translation::action::store) codes.push_back(t.code);
        }
    EXPECT_EQ(s.flags & (pc::kf_lshift | pc::kf_ctrl | pc::kf_alt), 0) << "a modifier left held";
    return codes;
}

TEST(TermKeys, ProgramsGetTheBiosCodesOfTheKeys) {
    const struct {
        std::string_view bytes;
        std::vector<std::uint16_t> codes;
    } cases[] = {
        {"a", {0x1E61}},         {"A", {0x1E41}},
        {"`", {0x2960}},         {"~", {0x297E}},
        {"\r", {0x1C0D}},        {"\x1b", {0x011B}},
        {"\x7f", {0x0E08}},      {"\x03", {0x2E03}},
        {"\x1bx", {0x2D00}},     {"\x1b[A", {0x4800}},
        {"\x1b[15~", {0x3F00}},  {"\x1b[1;5D", {0x7300}},
        {"\x1b[1;2P", {0x5400}}, {"Hi!", {0x2348, 0x1769, 0x0221}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(bios_codes(c.bytes), c.codes);
    }
}

} // namespace

namespace {

// The keys the front end keeps for the host, from what the terminal sends:
// Ctrl-] ends the machine, Ctrl-S is Pause, Ctrl-F5, Ctrl-F11 and Ctrl-F12
// act for the host; Ctrl-C and the rest stay PC keys.
TEST(TermHostKeys, CtrlBracketEndsAndCtrlSPauses) {
    const struct {
        std::string_view bytes;
        pc::term::host_key expected;
    } cases[] = {
        {"\x1d", pc::term::host_key::end},
        {"\x13", pc::term::host_key::pause},
        {"\x03", pc::term::host_key::none},
        {"]", pc::term::host_key::none},
        {"s", pc::term::host_key::none},
        {"\x1b\x1d", pc::term::host_key::none}, // Alt+Ctrl-]
        {"\x1c", pc::term::host_key::none},
        {"\x11", pc::term::host_key::none}, // Ctrl-\, Ctrl-Q
        {"\x1b[A", pc::term::host_key::none},
        // Ctrl-F5 the screenshot, Ctrl-F11 and Ctrl-F12 the speed, as xterm and rxvt send them
        {"\x1b[15;5~", pc::term::host_key::screenshot},
        {"\x1b[15^", pc::term::host_key::screenshot},
        {"\x1b[23;5~", pc::term::host_key::slower},
        {"\x1b[24;5~", pc::term::host_key::faster},
        {"\x1b[24^", pc::term::host_key::faster},
        {"\x1b[15~", pc::term::host_key::none},
        {"\x1b[23~", pc::term::host_key::none}, // F5, F11
        {"\x1b[15;6~", pc::term::host_key::none},
        {"\x1b[24;7~", pc::term::host_key::none}, // with Shift, Alt
    };
    for (const auto& c : cases) {
        key_decoder d;
        std::vector<key_event> events;
        d.feed(c.bytes, events);
        d.timeout(events);
        ASSERT_EQ(events.size(), 1u) << describe(events);
        EXPECT_EQ(pc::term::host_key_of(events[0]), c.expected) << describe(events);
    }
}

} // namespace
