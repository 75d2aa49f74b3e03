// The window front end's logic: host keys to scan codes, the locks following
// the host, when to redraw, and where the picture goes in the window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pc/frontends/key_translator.h"
#include "pc/frontends/window/window_layout.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using pc::hostkeys::key_translator;
using pc::hostkeys::locks;

// SDL scancodes (USB HID keyboard usages) of the keys the cases use.
enum usage : int {
    u_a = 4,
    u_m = 16,
    u_q = 20,
    u_r = 21,
    u_z = 29,
    u_1 = 30,
    u_0 = 39,
    u_enter = 40,
    u_esc = 41,
    u_backspace = 42,
    u_tab = 43,
    u_space = 44,
    u_minus = 45,
    u_equals = 46,
    u_lbracket = 47,
    u_backslash = 49,
    u_nonus_hash = 50,
    u_semicolon = 51,
    u_apostrophe = 52,
    u_grave = 53,
    u_comma = 54,
    u_slash = 56,
    u_capslock = 57,
    u_f1 = 58,
    u_f10 = 67,
    u_f11 = 68,
    u_f12 = 69,
    u_printscreen = 70,
    u_scrolllock = 71,
    u_pause = 72,
    u_insert = 73,
    u_home = 74,
    u_pageup = 75,
    u_delete = 76,
    u_end = 77,
    u_pagedown = 78,
    u_right = 79,
    u_left = 80,
    u_down = 81,
    u_up = 82,
    u_numlock = 83,
    u_kp_divide = 84,
    u_kp_multiply = 85,
    u_kp_minus = 86,
    u_kp_plus = 87,
    u_kp_enter = 88,
    u_kp_1 = 89,
    u_kp_2 = 90,
    u_kp_7 = 95,
    u_kp_8 = 96,
    u_kp_0 = 98,
    u_kp_period = 99,
    u_nonus_backslash = 100,
    u_application = 101,
    u_f13 = 104,
    u_mute = 127,
    u_lctrl = 224,
    u_lshift = 225,
    u_lalt = 226,
    u_lgui = 227,
    u_rctrl = 228,
    u_rshift = 229,
    u_ralt = 230,
    u_rgui = 231,
};

constexpr locks off{false, false};

struct key_case {
    const char* what;
    int scancode;
    bytes make, brk; // both empty: the PC has no such key
};

TEST(WindowKeys, HostKeysSendTheirScanCodes) {
    const key_case cases[] = {
        {"a", u_a, {0x1E}, {0x9E}},
        {"m", u_m, {0x32}, {0xB2}},
        {"q", u_q, {0x10}, {0x90}},
        {"z", u_z, {0x2C}, {0xAC}},
        {"1", u_1, {0x02}, {0x82}},
        {"0", u_0, {0x0B}, {0x8B}},
        {"grave", u_grave, {0x29}, {0xA9}},
        {"minus", u_minus, {0x0C}, {0x8C}},
        {"equals", u_equals, {0x0D}, {0x8D}},
        {"[", u_lbracket, {0x1A}, {0x9A}},
        {"backslash", u_backslash, {0x2B}, {0xAB}},
        {"ISO # key", u_nonus_hash, {0x2B}, {0xAB}},
        {";", u_semicolon, {0x27}, {0xA7}},
        {"'", u_apostrophe, {0x28}, {0xA8}},
        {",", u_comma, {0x33}, {0xB3}},
        {"/", u_slash, {0x35}, {0xB5}},
        {"Esc", u_esc, {0x01}, {0x81}},
        {"Enter", u_enter, {0x1C}, {0x9C}},
        {"Backspace", u_backspace, {0x0E}, {0x8E}},
        {"Tab", u_tab, {0x0F}, {0x8F}},
        {"Space", u_space, {0x39}, {0xB9}},
        {"F1", u_f1, {0x3B}, {0xBB}},
        {"F10", u_f10, {0x44}, {0xC4}},
        {"F11", u_f11, {0x57}, {0xD7}},
        {"F12", u_f12, {0x58}, {0xD8}},
        {"Up", u_up, {0xE0, 0x48}, {0xE0, 0xC8}},
        {"Down", u_down, {0xE0, 0x50}, {0xE0, 0xD0}},
        {"Left", u_left, {0xE0, 0x4B}, {0xE0, 0xCB}},
        {"Right", u_right, {0xE0, 0x4D}, {0xE0, 0xCD}},
        {"Home", u_home, {0xE0, 0x47}, {0xE0, 0xC7}},
        {"End", u_end, {0xE0, 0x4F}, {0xE0, 0xCF}},
        {"PgUp", u_pageup, {0xE0, 0x49}, {0xE0, 0xC9}},
        {"PgDn", u_pagedown, {0xE0, 0x51}, {0xE0, 0xD1}},
        {"Ins", u_insert, {0xE0, 0x52}, {0xE0, 0xD2}},
        {"Del", u_delete, {0xE0, 0x53}, {0xE0, 0xD3}},
        {"KP/", u_kp_divide, {0xE0, 0x35}, {0xE0, 0xB5}},
        {"KPEnter", u_kp_enter, {0xE0, 0x1C}, {0xE0, 0x9C}},
        {"KP*", u_kp_multiply, {0x37}, {0xB7}},
        {"KP-", u_kp_minus, {0x4A}, {0xCA}},
        {"KP+", u_kp_plus, {0x4E}, {0xCE}},
        {"KP7", u_kp_7, {0x47}, {0xC7}},
        {"KP8", u_kp_8, {0x48}, {0xC8}},
        {"KP1", u_kp_1, {0x4F}, {0xCF}},
        {"KP0", u_kp_0, {0x52}, {0xD2}},
        {"KP.", u_kp_period, {0x53}, {0xD3}},
        {"LShift", u_lshift, {0x2A}, {0xAA}},
        {"RShift", u_rshift, {0x36}, {0xB6}},
        {"LCtrl", u_lctrl, {0x1D}, {0x9D}},
        {"RCtrl", u_rctrl, {0xE0, 0x1D}, {0xE0, 0x9D}},
        {"LAlt", u_lalt, {0x38}, {0xB8}},
        {"RAlt", u_ralt, {0xE0, 0x38}, {0xE0, 0xB8}},
        {"CapsLock", u_capslock, {0x3A}, {0xBA}},
        {"NumLock", u_numlock, {0x45}, {0xC5}},
        {"ScrollLock", u_scrolllock, {0x46}, {0xC6}},
        {"PrtSc", u_printscreen, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {"Pause (no break code)", u_pause, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"102nd key", u_nonus_backslash, {}, {}},
        {"Menu", u_application, {}, {}},
        {"left GUI", u_lgui, {}, {}},
        {"right GUI", u_rgui, {}, {}},
        {"F13", u_f13, {}, {}},
        {"Mute", u_mute, {}, {}},
        {"scancode 0", 0, {}, {}},
        {"negative", -1, {}, {}},
        {"beyond the table", 100000, {}, {}},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        key_translator t;
        bytes down, up;
        t.key(c.scancode, true, false, off, down);
        t.key(c.scancode, false, false, off, up);
        EXPECT_EQ(down, c.make);
        EXPECT_EQ(up, c.brk);
        EXPECT_EQ(pc::hostkeys::pc_key(c.scancode) != nullptr, !c.make.empty());
    }
}

TEST(WindowKeys, EveryScriptKeyHasAHostKey) {
    std::vector<std::string> names = {"Esc",  "Enter",   "Backspace", "Tab",    "Space",  "Up",      "Down",
                                      "Left", "Right",   "Home",      "End",    "PgUp",   "PgDn",    "Ins",
                                      "Del",  "NumLock", "CapsLock",  "LShift", "RShift", "Ctrl",    "Alt",
                                      "KP.",  "KP+",     "KP-",       "KP*",    "KP/",    "KPEnter", "Grave"};
    for (int i = 1; i <= 12; ++i)
        names.push_back("F" + std::to_string(i));
    for (int i = 0; i <= 9; ++i)
        names.push_back("KP" + std::to_string(i));
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c)
        names.push_back(std::string(1, c));
    for (const std::string& name : names) {
        const pc::keys::key* k = pc::keys::find(name);
        ASSERT_NE(k, nullptr) << name;
        bool found = false;
        for (int s = 0; s < 512 && !found; ++s)
            found = pc::hostkeys::pc_key(s) == k;
        EXPECT_TRUE(found) << name << " cannot be typed in the window";
    }
}

// What the machine's BIOS makes of bytes, starting from these flags: the
// last key code it stores.
std::uint16_t bios_code(const bytes& b, std::uint8_t flags) {
    pc::keys::shift_state s{flags, 0, 0};
    std::uint16_t code = 0;
    for (std::uint8_t byte : b) {
        const auto t = pc::keys::translate(s, byte);
        if (t.act == pc::keys::translation::action::store) code = t.code;
    }
    return code;
}

struct lock_case {
    const char* what;
    locks host;
    std::uint8_t machine_flags;
    int scancode;
    bytes make;              // bytes sent on the press
    std::uint16_t bios_code; // what the program then reads (0: nothing)
};

TEST(WindowKeys, KeypadFollowsTheHostNumLock) {
    const lock_case cases[] = {
        {"both off: KP8 is Up", {false, false}, 0, u_kp_8, {0x48}, 0x4800},
        {"both on: KP8 is 8", {true, false}, pc::kf_num, u_kp_8, {0x48}, 0x4838},
        {"host on, machine off: toggled first", {true, false}, 0, u_kp_8, {0x45, 0xC5, 0x48}, 0x4838},
        {"host off, machine on: toggled first",
         {false, false},
         pc::kf_num,
         u_kp_8,
         {0x45, 0xC5, 0x48},
         0x4800},
        {"host on: KP2 is 2", {true, false}, 0, u_kp_2, {0x45, 0xC5, 0x50}, 0x5032},
        {"host off: KP0 is Ins", {false, false}, 0, u_kp_0, {0x52}, 0x5200},
        {"gray Up is Up whatever the lock", {true, false}, pc::kf_num, u_up, {0xE0, 0x48}, 0x4800},
        {"host Caps Lock: a is A", {false, true}, 0, u_a, {0x3A, 0xBA, 0x1E}, 0x1E41},
        {"both locks differ", {true, true}, 0, u_a, {0x45, 0xC5, 0x3A, 0xBA, 0x1E}, 0x1E41},
        {"machine Caps Lock, host none", {false, false}, pc::kf_caps, u_a, {0x3A, 0xBA, 0x1E}, 0x1E61},
    };
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.what);
        key_translator t;
        t.observe_machine(c.machine_flags, true);
        bytes out;
        t.key(c.scancode, true, false, c.host, out);
        EXPECT_EQ(out, c.make);
        EXPECT_EQ(bios_code(out, c.machine_flags), c.bios_code);
        EXPECT_EQ(t.machine(), c.host);
    }
}

TEST(WindowKeys, TheLockKeyItselfTogglesBothSides) {
    key_translator t;
    bytes out;
    // The host reports its new state with the press of Num Lock.
    t.key(u_numlock, true, false, {true, false}, out);
    t.key(u_numlock, true, true, {true, false}, out); // held: a lock key does not repeat
    t.key(u_numlock, false, false, {true, false}, out);
    EXPECT_EQ(out, (bytes{0x45, 0xC5}));
    out.clear();
    // The machine has not yet taken the toggle: its old flags do not count.
    t.observe_machine(0, false);
    t.key(u_kp_8, true, false, {true, false}, out);
    EXPECT_EQ(out, (bytes{0x48}));
}

TEST(WindowKeys, SettledMachineFlagsAreFollowed) {
    // A script turned Num Lock on in the machine; the host's is off.
    key_translator t;
    t.observe_machine(pc::kf_num, true);
    bytes out;
    t.sync({false, false}, out);
    EXPECT_EQ(out, (bytes{0x45, 0xC5}));
    out.clear();
    t.sync({false, false}, out);
    EXPECT_TRUE(out.empty()) << "toggled twice";
}

TEST(WindowKeys, RepeatSendsTheMakeCodeAgain) {
    key_translator t;
    bytes out;
    t.key(u_a, true, false, off, out);
    t.key(u_a, true, true, off, out);
    t.key(u_a, true, true, off, out);
    t.key(u_a, false, false, off, out);
    EXPECT_EQ(out, (bytes{0x1E, 0x1E, 0x1E, 0x9E}));
    out.clear();
    t.key(u_left, true, false, off, out);
    t.key(u_left, true, true, off, out);
    t.key(u_left, false, false, off, out);
    EXPECT_EQ(out, (bytes{0xE0, 0x4B, 0xE0, 0x4B, 0xE0, 0xCB}));
    out.clear();
    t.key(u_pause, true, false, off, out);
    t.key(u_pause, true, true, off, out);
    EXPECT_EQ(out.size(), 6u) << "Pause does not repeat";
}

TEST(WindowKeys, FocusLostReleasesHeldKeys) {
    key_translator t;
    bytes out;
    t.key(u_lshift, true, false, off, out);
    t.key(u_up, true, false, off, out);
    t.key(u_a, true, false, off, out);
    t.key(u_a, false, false, off, out);
    out.clear();
    t.release_all(out);
    EXPECT_EQ(out, (bytes{0xE0, 0xC8, 0xAA})) << "in scancode order: Up, then LShift";
    out.clear();
    // Their releases, when the host reports them later, are not sent twice;
    // nor is a release whose press the window never saw.
    t.key(u_lshift, false, false, off, out);
    t.key(u_z, false, false, off, out);
    t.release_all(out);
    EXPECT_TRUE(out.empty());
}

TEST(WindowKeys, ControlCombinationReachesTheBios) {
    key_translator t;
    bytes out;
    t.key(u_lctrl, true, false, off, out);
    t.key(u_r, true, false, off, out);
    t.key(u_r, false, false, off, out);
    t.key(u_lctrl, false, false, off, out);
    EXPECT_EQ(out, (bytes{0x1D, 0x13, 0x93, 0x9D}));
    EXPECT_EQ(bios_code(out, 0), 0x1312);
}

// ---- layout ----

// Whole-number scales where one fills most of the room (7/8 of the width the
// shape could take), else the whole room at the content's shape; centred.
TEST(WindowLayout, WholeNumberScalesWhereTheyFitElseFilled) {
    using pc::window::aspect;
    using pc::window::rect;
    struct place_case {
        aspect a;
        int w, h;
        rect expected;
        int scale; // 0: filled, sharp bilinear
    };
    const place_case cases[] = {
        {aspect::four_three, 640, 480, {0, 0, 640, 480}, 1},
        {aspect::four_three, 1280, 960, {0, 0, 1280, 960}, 2},
        {aspect::four_three, 700, 500, {30, 10, 640, 480}, 1},     // near enough a whole scale
        {aspect::four_three, 1920, 1080, {320, 60, 1280, 960}, 2}, // a full HD screen: 1280 of 1440
        {aspect::four_three, 1279, 960, {0, 0, 1279, 959}, 0},     // one short of 2: filled
        {aspect::four_three, 1000, 750, {0, 0, 1000, 750}, 0},
        {aspect::four_three, 2560, 1440, {320, 0, 1920, 1440}, 3},
        {aspect::four_three, 1366, 768, {171, 0, 1024, 768}, 0},
        {aspect::four_three, 320, 240, {0, 0, 320, 240}, 0}, // smaller: fitted, same shape
        {aspect::four_three, 1000, 300, {300, 0, 400, 300}, 0},
        {aspect::four_three, 300, 1000, {0, 387, 300, 225}, 0},
        {aspect::four_three, 0, 0, {0, 0, 1, 1}, 0},
        {aspect::square, 640, 400, {0, 0, 640, 400}, 1},
        {aspect::square, 1280, 960, {0, 80, 1280, 800}, 2},
        {aspect::square, 1920, 1200, {0, 0, 1920, 1200}, 3},
        {aspect::square, 1000, 700, {0, 37, 1000, 625}, 0},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const rect r = pc::window::place(c.a, c.w, c.h);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(pc::window::scale_of(c.a, r), c.scale);
    }
}

// Sharp bilinear along one axis: an output pixel is its source pixel
// unblended but within about one output pixel of a boundary; every source
// pixel is shown, in order, none left out.
TEST(WindowLayout, SharpTapsKeepPixelsWholeButAtTheirEdges) {
    struct row {
        int from, to;
    } rows[] = {{640, 1000}, {640, 1440}, {480, 750}, {480, 1080}, {640, 640}, {640, 1279}, {480, 300}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        const auto t = pc::window::sharp_taps(r.from, r.to);
        ASSERT_EQ(t.first.size(), std::size_t(r.to));
        int blended = 0;
        std::vector<int> shown(std::size_t(r.from), 0);
        for (int o = 0; o < r.to; ++o) {
            const int i = t.first[std::size_t(o)];
            ASSERT_GE(i, 0);
            ASSERT_LT(i, r.from);
            if (o > 0) {
                ASSERT_GE(i, t.first[std::size_t(o - 1)]) << o;
            }
            const int w = t.weight[std::size_t(o)];
            ASSERT_LE(w, 256);
            if (w != 0 && w != 256) ++blended;
            ++shown[std::size_t(w > 128 ? std::min(i + 1, r.from - 1) : i)];
        }
        if (r.to >= r.from) {
            // At most one blended pixel a boundary, so most pixels are pure.
            EXPECT_LE(blended, r.from) << "blends";
            for (int i = 0; i < r.from; ++i)
                ASSERT_GE(shown[std::size_t(i)], 1) << "source pixel " << i << " lost";
        }
        if (r.to == r.from) {
            EXPECT_EQ(blended, 0) << "same size: every pixel as it is";
        }
    }
}

// The scaler draws the content at any size: at 2.25 times (a full HD
// screen filled), the output pixel at a source pixel's middle is its own
// colour; and a change of some content rows redraws only the output rows
// they touch.
TEST(WindowLayout, SharpScalerDrawsWholeThenOnlyTheRowsThatChanged) {
    const int rows = 480, w = 1440, h = 1080;
    std::vector<std::uint32_t> content(std::size_t(pc::window::content_width) * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < pc::window::content_width; ++x)
            content[std::size_t(y) * pc::window::content_width + std::size_t(x)] =
                std::uint32_t((x * 7) & 255) << 16 | std::uint32_t((y * 3) & 255) << 8 |
                std::uint32_t((x ^ y) & 255);
    const std::size_t pitch = w + 5;
    std::vector<std::uint32_t> out(pitch * h, 0xDEADBEEF);
    pc::window::sharp_scaler sc;
    sc.resize(rows, w, h);
    const auto all = sc.draw(content.data(), {0, rows}, out.data(), pitch);
    EXPECT_EQ(all.first, 0);
    EXPECT_EQ(all.end, h);
    for (int sy = 0; sy < rows; sy += 13)
        for (int sx = 0; sx < pc::window::content_width; sx += 11) {
            const int ox = int((sx + 0.5) * w / pc::window::content_width);
            const int oy = int((sy + 0.5) * h / rows);
            ASSERT_EQ(out[std::size_t(oy) * pitch + std::size_t(ox)],
                      content[std::size_t(sy) * pc::window::content_width + std::size_t(sx)])
                << sx << "," << sy;
        }
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(out[std::size_t(y) * pitch + std::size_t(w)], 0xDEADBEEFu) << "past the right edge";
    // Rows 100-109 change: only the output rows around 156-171 are drawn.
    for (int y = 100; y < 110; ++y)
        for (int x = 0; x < pc::window::content_width; ++x)
            content[std::size_t(y) * pc::window::content_width + std::size_t(x)] = 0x00FFFFFF;
    std::fill(out.begin(), out.end(), 0u);
    const auto some = sc.draw(content.data(), {100, 110}, out.data(), pitch);
    EXPECT_GE(some.first, 100 * h / rows - 1);
    EXPECT_LE(some.end, 110 * h / rows + 2);
    for (int y = 0; y < h; ++y) {
        const bool drawn = out[std::size_t(y) * pitch + 3] != 0;
        EXPECT_EQ(drawn, y >= some.first && y < some.end) << y;
    }
    EXPECT_EQ(out[std::size_t(105 * h / rows) * pitch + 500], 0x00FFFFFFu);
}

TEST(WindowLayout, DefaultWindowTakesScaleTwoWhereItFits) {
    using pc::window::aspect;
    EXPECT_EQ(pc::window::default_scale(aspect::four_three, 1920, 1050), 2);
    EXPECT_EQ(pc::window::default_scale(aspect::four_three, 1600, 1200), 2);
    EXPECT_EQ(pc::window::default_scale(aspect::four_three, 1280, 1024), 1);
    EXPECT_EQ(pc::window::default_scale(aspect::four_three, 1024, 768), 1);
    EXPECT_EQ(pc::window::default_scale(aspect::square, 1366, 864), 2);
    EXPECT_EQ(pc::window::default_scale(aspect::square, 1366, 768), 1);
}

TEST(WindowLayout, FourThreeShowsEveryRowOnceOrTwiceInOrder) {
    using pc::window::aspect;
    std::vector<int> times(pc::image_height, 0);
    int last = -1;
    for (int y = 0; y < pc::window::content_height(aspect::four_three); ++y) {
        const int r = pc::window::source_row(aspect::four_three, y);
        ASSERT_GE(r, last);
        ASSERT_LE(r, last + 1) << "row skipped at " << y;
        last = r;
        ++times[std::size_t(r)];
    }
    EXPECT_EQ(last, pc::image_height - 1);
    // The same pattern every 6 rows: one row of each five shown twice.
    for (int r = 0; r < pc::image_height; ++r)
        EXPECT_EQ(times[std::size_t(r)], r % 5 == 2 ? 2 : 1) << r;
    for (int y = 0; y < pc::image_height; ++y)
        EXPECT_EQ(pc::window::source_row(aspect::square, y), y);
}

// A picture whose every pixel tells where it came from.
std::vector<pc::rgb> coded_image() {
    std::vector<pc::rgb> img(std::size_t(pc::image_width) * pc::image_height);
    for (int y = 0; y < pc::image_height; ++y)
        for (int x = 0; x < pc::image_width; ++x)
            img[std::size_t(y) * pc::image_width + std::size_t(x)] = {
                std::uint8_t(y), std::uint8_t(y >> 8 | 0x10), std::uint8_t(x)};
    return img;
}

std::uint32_t xrgb(pc::rgb c) {
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

TEST(WindowCompose, ContentIsThePictureRowsWithTheCursorOver) {
    using pc::window::aspect;
    const auto img = coded_image();
    const pc::cursor_mark cursor{true, 3, 24, {255, 85, 0}};
    for (aspect a : {aspect::four_three, aspect::square}) {
        const int h = pc::window::content_height(a);
        std::vector<std::uint32_t> out(std::size_t(pc::window::content_width) * std::size_t(h), 0xDEADBEEF);
        pc::window::compose(img, a, cursor, out.data());
        int cursor_pixels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < pc::window::content_width; ++x) {
                const int sy = pc::window::source_row(a, y);
                const bool in_cursor = x >= 24 && x < 32 && (sy == 24 * 16 + 13 || sy == 24 * 16 + 14);
                const std::uint32_t want =
                    in_cursor ? xrgb(cursor.colour)
                              : xrgb(img[std::size_t(sy) * pc::image_width + std::size_t(x)]);
                cursor_pixels += in_cursor;
                ASSERT_EQ(out[std::size_t(y) * pc::window::content_width + std::size_t(x)], want)
                    << "x " << x << " y " << y;
            }
        // Lines 397 and 398 of the picture; at 4:3 line 397 is one shown twice.
        EXPECT_EQ(cursor_pixels, a == aspect::square ? 16 : 24);
    }
}

std::unique_ptr<pc::video_state> blank(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    std::memset(v.get(), 0, sizeof *v);
    v->mode = mode;
    return v;
}

TEST(WindowCompose, CursorTakesTheCellForegroundThroughTheDac) {
    auto v = blank(pc::mode_text);
    v->cursor_x = 79;
    v->cursor_y = 24;
    v->text[24 * 80 + 79] = 0x1E00 | 'x'; // yellow on blue
    v->dac[62][0] = 63;                   // colour 14 is DAC entry 62
    v->dac[62][1] = 62;
    v->dac[62][2] = 1;
    pc::cursor_mark c = pc::cursor_of(*v);
    EXPECT_TRUE(c.shown);
    EXPECT_EQ(c.col, 79);
    EXPECT_EQ(c.row, 24);
    EXPECT_EQ(c.colour, (pc::rgb{255, 251, 4}));

    v->cursor_y = 25; // off the screen: hidden
    EXPECT_FALSE(pc::cursor_of(*v).shown);
    v->cursor_y = 0;
    v->mode = pc::mode_vga;
    EXPECT_FALSE(pc::cursor_of(*v).shown);
}

// In modes 00h and 01h the cursor takes a 40-column cell: 16 pixels wide at
// column x * 16, its colour from the cell a row stride of 40 on per row.
TEST(WindowCompose, CursorTakesTheWidthOfTheModesCells) {
    const struct {
        std::uint8_t mode;
        int cols, width;
    } modes[] = {{0x00, 40, 16}, {0x01, 40, 16}, {0x02, 80, 8}, {0x03, 80, 8}};
    for (const auto m : modes) {
        SCOPED_TRACE(int(m.mode));
        auto v = blank(m.mode);
        v->cursor_x = std::uint8_t(m.cols - 1);
        v->cursor_y = 2;
        v->text[2 * m.cols + m.cols - 1] = 0x0C00 | 'x'; // light red
        v->dac[60][0] = 63;                              // colour 12 is DAC entry 60
        const pc::cursor_mark c = pc::cursor_of(*v);
        ASSERT_TRUE(c.shown);
        EXPECT_EQ(c.col, m.cols - 1);
        EXPECT_EQ(c.row, 2);
        EXPECT_EQ(c.width, m.width);
        EXPECT_EQ(c.colour, (pc::rgb{255, 0, 0}));

        const auto img = coded_image();
        std::vector<std::uint32_t> out(std::size_t(pc::window::content_width) * 400);
        pc::window::compose(img, pc::window::aspect::square, c, out.data());
        int cursor_pixels = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < pc::window::content_width; ++x) {
                const bool in_cursor = x >= 640 - m.width && (y == 2 * 16 + 13 || y == 2 * 16 + 14);
                const std::uint32_t want =
                    in_cursor ? 0xFF0000 : xrgb(img[std::size_t(y) * pc::image_width + std::size_t(x)]);
                cursor_pixels += in_cursor;
                ASSERT_EQ(out[std::size_t(y) * pc::window::content_width + std::size_t(x)], want)
                    << "x " << x << " y " << y;
            }
        EXPECT_EQ(cursor_pixels, 2 * m.width);

        v->cursor_x = std::uint8_t(m.cols); // past the last column: hidden
        EXPECT_FALSE(pc::cursor_of(*v).shown);
    }
}

TEST(WindowCompose, CursorBlinksEveryEightFrames) {
    using pc::cursor_blink_on;
    const std::uint64_t frame = 1'000'000'000ull / 70;
    EXPECT_TRUE(cursor_blink_on(0));
    EXPECT_TRUE(cursor_blink_on(8 * frame - 1000));
    EXPECT_FALSE(cursor_blink_on(8 * frame + 1000));
    EXPECT_FALSE(cursor_blink_on(16 * frame - 1000));
    EXPECT_TRUE(cursor_blink_on(16 * frame + 1000));
}

// ---- drawing only what changed ----

TEST(WindowDraw, ChangedRowsSpanFirstToLastDifference) {
    constexpr int w = pc::window::content_width, h = 480;
    const std::vector<std::uint32_t> a(std::size_t(w) * h, 0x112233);
    struct span_case {
        const char* what;
        std::vector<std::pair<int, int>> changes; // x, y
        int first, end;
    };
    const span_case cases[] = {
        {"none", {}, 0, 0},
        {"one pixel", {{5, 100}}, 100, 101},
        {"first and last rows", {{0, 0}, {w - 1, h - 1}}, 0, h},
        {"two rows apart", {{639, 13}, {0, 20}}, 13, 21},
    };
    for (const span_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> b = a;
        for (auto [x, y] : c.changes)
            b[std::size_t(y) * w + std::size_t(x)] = 0;
        const pc::window::row_span r = pc::window::changed_rows(a.data(), b.data(), h);
        EXPECT_EQ(r.empty(), c.changes.empty());
        if (!c.changes.empty()) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.end, c.end);
        }
    }
    pc::window::row_span acc;
    acc.add({});
    EXPECT_TRUE(acc.empty());
    acc.add({10, 12});
    acc.add({});
    acc.add({3, 5});
    EXPECT_EQ(acc.first, 3);
    EXPECT_EQ(acc.end, 12);
}

TEST(WindowDraw, ScaleRowsMakesBlocksAndTouchesNothingElse) {
    constexpr int w = pc::window::content_width, h = 6;
    std::vector<std::uint32_t> content(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            content[std::size_t(y) * w + std::size_t(x)] = std::uint32_t(y << 16 | x);
    for (int s : {1, 2, 3}) {
        SCOPED_TRACE(s);
        // The content at (7, 1) of a larger surface; rows 2-3 drawn.
        const std::size_t pitch = std::size_t(w * s + 20);
        std::vector<std::uint32_t> surface(pitch * std::size_t(h * s + 4), 0xFFFFFFFF);
        pc::window::scale_rows(content.data(), {2, 4}, s, surface.data() + pitch + 7, pitch);
        for (std::size_t i = 0; i < surface.size(); ++i) {
            const int sx = int(i % pitch) - 7, sy = int(i / pitch) - 1;
            const bool drawn = sx >= 0 && sx < w * s && sy >= 2 * s && sy < 4 * s;
            const std::uint32_t want =
                drawn ? content[std::size_t(sy / s) * w + std::size_t(sx / s)] : 0xFFFFFFFF;
            ASSERT_EQ(surface[i], want) << "surface x " << i % pitch << " y " << i / pitch;
        }
    }
}

} // namespace

namespace {

// Ctrl with the key right of P ends the machine; with any other modifier,
// or without Ctrl, it is a PC key.
TEST(WindowHostKeys, CtrlRightBracketEnds) {
    constexpr int rbracket = 48, lbracket = 47, c = 6;
    using pc::hostkeys::modifiers;
    const struct {
        int scancode;
        modifiers held;
        bool ends;
    } cases[] = {
        {rbracket, {true, false, false, false}, true}, {rbracket, {false, false, false, false}, false},
        {rbracket, {true, true, false, false}, false}, {rbracket, {true, false, true, false}, false},
        {rbracket, {true, false, false, true}, false}, {lbracket, {true, false, false, false}, false},
        {c, {true, false, false, false}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(pc::hostkeys::is_end_key(k.scancode, k.held), k.ends)
            << k.scancode << " ctrl " << k.held.ctrl << " alt " << k.held.alt << " shift " << k.held.shift;
}

} // namespace

namespace {

// The other host keys, by their usage and what is held with them: Ctrl-F5
// a screenshot, Ctrl-F11 and Ctrl-F12 the speed, Alt-Enter and F11 alone
// full screen; any other combination is a PC key.
TEST(WindowHostKeys, ScreenshotSpeedAndFullScreen) {
    constexpr int f5 = 62, f11 = 68, f12 = 69, enter = 40, kp_enter = 88, a = 4;
    using pc::host_action;
    using pc::hostkeys::modifiers;
    const modifiers none{}, ctrl{true, false, false, false}, alt{false, true, false, false},
        shift{false, false, true, false}, ctrl_alt{true, true, false, false}, gui{false, false, false, true};
    const struct {
        int usage;
        modifiers held;
        host_action action;
    } cases[] = {
        {f5, ctrl, host_action::screenshot},
        {f5, none, host_action::none},
        {f5, ctrl_alt, host_action::none},
        {f11, ctrl, host_action::slower},
        {f12, ctrl, host_action::faster},
        {f12, none, host_action::none},
        {f11, none, host_action::fullscreen},
        {f11, shift, host_action::none},
        {f11, gui, host_action::none},
        {enter, alt, host_action::fullscreen},
        {kp_enter, alt, host_action::fullscreen},
        {enter, none, host_action::none},
        {enter, ctrl_alt, host_action::none},
        {a, ctrl, host_action::none},
    };
    for (const auto& k : cases)
        EXPECT_EQ(pc::hostkeys::action_of(k.usage, k.held), k.action)
            << k.usage << " ctrl " << k.held.ctrl << " alt " << k.held.alt << " shift " << k.held.shift;
}

} // namespace
