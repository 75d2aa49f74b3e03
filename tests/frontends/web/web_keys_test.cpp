// KeyboardEvent.code to the PC's scan codes, through the window's key
// translator as the web front end uses it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/frontends/web/web_keys.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct press_case {
    const char* code;
    bytes make, brk;
};

// Host locks off, so that the translator sends no lock toggles first.
bytes press(const char* code, bool down) {
    pc::hostkeys::key_translator t;
    bytes out;
    const int usage = pc::web::usage_of_code(code);
    if (!down) t.key(usage, true, false, {}, out), out.clear();
    t.key(usage, down, false, {}, out);
    return out;
}

TEST(WebKeys, CodesGiveTheirScanCodes) {
    const press_case cases[] = {
        {"KeyA", {0x1E}, {0x9E}},
        {"KeyZ", {0x2C}, {0xAC}},
        {"Digit1", {0x02}, {0x82}},
        {"Digit0", {0x0B}, {0x8B}},
        {"Backquote", {0x29}, {0xA9}},
        {"Escape", {0x01}, {0x81}},
        {"Enter", {0x1C}, {0x9C}},
        {"NumpadEnter", {0xE0, 0x1C}, {0xE0, 0x9C}},
        {"Numpad7", {0x47}, {0xC7}},
        {"Numpad0", {0x52}, {0xD2}},
        {"NumpadDecimal", {0x53}, {0xD3}},
        {"NumpadDivide", {0xE0, 0x35}, {0xE0, 0xB5}},
        {"NumpadMultiply", {0x37}, {0xB7}},
        {"ArrowUp", {0xE0, 0x48}, {0xE0, 0xC8}},
        {"ArrowDown", {0xE0, 0x50}, {0xE0, 0xD0}},
        {"Home", {0xE0, 0x47}, {0xE0, 0xC7}},
        {"ControlLeft", {0x1D}, {0x9D}},
        {"ControlRight", {0xE0, 0x1D}, {0xE0, 0x9D}},
        {"AltRight", {0xE0, 0x38}, {0xE0, 0xB8}},
        {"ShiftRight", {0x36}, {0xB6}},
        {"F1", {0x3B}, {0xBB}},
        {"F10", {0x44}, {0xC4}},
        {"F11", {0x57}, {0xD7}},
        {"F12", {0x58}, {0xD8}},
        {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"IntlHash", {0x2B}, {0xAB}},
        {"Quote", {0x28}, {0xA8}},
        {"Equal", {0x0D}, {0x8D}},
    };
    for (const press_case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(press(c.code, true), c.make);
        EXPECT_EQ(press(c.code, false), c.brk);
    }
}

TEST(WebKeys, CodesWithoutAPcKeySendNothing) {
    for (const char* code : {"MetaLeft", "MetaRight", "ContextMenu", "F13", "AudioVolumeUp", "KeyAB", "Key",
                             "Digit", "keya", ""}) {
        SCOPED_TRACE(code);
        const int usage = pc::web::usage_of_code(code);
        EXPECT_TRUE(usage < 0 || pc::hostkeys::pc_key(usage) == nullptr) << usage;
    }
}

TEST(WebKeys, KeypadFollowsTheHostsNumLock) {
    // The page says Num Lock is on: the machine's is toggled first, then 7.
    pc::hostkeys::key_translator t;
    bytes out;
    const auto k = pc::web::parse_key_message("d 0 N Numpad7");
    ASSERT_TRUE(k);
    t.key(k->usage, k->down, k->repeat, k->locks, out);
    EXPECT_EQ(out, (bytes{0x45, 0xC5, 0x47}));
}

TEST(WebKeys, KeyMessages) {
    struct ok_case {
        const char* text;
        bool down, repeat, ctrl, alt, shift, gui, num, caps;
        const char* code;
    };
    const ok_case good[] = {
        {"d 0 - KeyA", true, false, false, false, false, false, false, false, "KeyA"},
        {"u 0 - KeyA", false, false, false, false, false, false, false, false, "KeyA"},
        {"d 1 s KeyB", true, true, false, false, true, false, false, false, "KeyB"},
        {"d 0 casmNC Escape", true, false, true, true, true, true, true, true, "Escape"},
        {"d 0 c BracketRight", true, false, true, false, false, false, false, false, "BracketRight"},
    };
    for (const ok_case& c : good) {
        SCOPED_TRACE(c.text);
        const auto k = pc::web::parse_key_message(c.text);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->down, c.down);
        EXPECT_EQ(k->repeat, c.repeat);
        EXPECT_EQ(k->held.ctrl, c.ctrl);
        EXPECT_EQ(k->held.alt, c.alt);
        EXPECT_EQ(k->held.shift, c.shift);
        EXPECT_EQ(k->held.gui, c.gui);
        EXPECT_EQ(k->locks.num, c.num);
        EXPECT_EQ(k->locks.caps, c.caps);
        EXPECT_EQ(k->usage, pc::web::usage_of_code(c.code));
        EXPECT_GE(k->usage, 0);
    }
    for (const char* bad : {"", "d", "d 0", "d 0 -", "x 0 - KeyA", "d 2 - KeyA", "d 0 q KeyA",
                            "d 0 - KeyA extra", "d  0 - KeyA", "d 0  KeyA"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pc::web::parse_key_message(bad));
    }
    // An unknown code is a well-formed message for no key.
    const auto k = pc::web::parse_key_message("d 0 - MetaLeft");
    ASSERT_TRUE(k);
    EXPECT_LT(k->usage, 0);
}

TEST(WebKeys, CtrlRightBracketEndsTheMachine) {
    const auto k = pc::web::parse_key_message("d 0 c BracketRight");
    ASSERT_TRUE(k);
    EXPECT_TRUE(pc::hostkeys::is_end_key(k->usage, k->held));
    const auto plain = pc::web::parse_key_message("d 0 - BracketRight");
    EXPECT_FALSE(pc::hostkeys::is_end_key(plain->usage, plain->held));
    const auto shifted = pc::web::parse_key_message("d 0 cs BracketRight");
    EXPECT_FALSE(pc::hostkeys::is_end_key(shifted->usage, shifted->held));
}

} // namespace
