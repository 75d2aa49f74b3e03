// The window's mouse without SDL: the click that captures the pointer,
// motion as mickeys, the buttons held, Ctrl-F10 and the focus letting go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/frontends/mickeys.h"
#include "pc/frontends/window/window_mouse.h"

namespace {

using effect = pc::window::pointer::effect;

effect capture() {
    effect e;
    e.capture = true;
    return e;
}
effect moved(int dx, int dy) {
    effect e;
    e.dx = dx;
    e.dy = dy;
    return e;
}
effect held(std::uint8_t buttons, bool release = false) {
    effect e;
    e.buttons = true;
    e.held = buttons;
    e.release = release;
    return e;
}
effect released() {
    effect e;
    e.release = true;
    return e;
}

TEST(WindowMouse, ClicksCaptureMotionAndButtonsGoToThePcUntilLetGo) {
    enum kind { motion, down, up, let_go };
    struct row {
        const char* what;
        kind k;
        double a, b, width; // motion: xrel, yrel, the shown width; buttons: SDL's number in a
        effect want;
    };
    const row rows[] = {
        {"motion before a capture: the host's", motion, 10, 10, 640, {}},
        {"a click captures", down, 1, 0, 0, capture()},
        {"and its release is the capture's", up, 1, 0, 0, {}},
        {"a host pixel a mickey at 640 wide", motion, 10, -5, 640, moved(10, -5)},
        {"at 1280 wide, half a mickey kept", motion, 1, 1, 1280, {}},
        {"and made whole by the next", motion, 1, 1, 1280, moved(1, 1)},
        {"at 320 wide, two a pixel", motion, -3, 2, 320, moved(-6, 4)},
        {"SDL's 3 is the right button", down, 3, 0, 0, held(0x02)},
        {"1 the left", down, 1, 0, 0, held(0x03)},
        {"2 the middle", down, 2, 0, 0, held(0x07)},
        {"a side button is none of the PC's", down, 8, 0, 0, {}},
        {"right let go", up, 3, 0, 0, held(0x05)},
        {"let go: the buttons released", let_go, 0, 0, 0, held(0x00, true)},
        {"no motion once let go", motion, 10, 10, 640, {}},
        {"a click captures again", down, 1, 0, 0, capture()},
        {"let go with nothing held", let_go, 0, 0, 0, released()},
        {"let go again: nothing to do", let_go, 0, 0, 0, {}},
    };
    pc::window::pointer p;
    for (const row& r : rows) {
        effect got;
        switch (r.k) {
        case motion:
            got = p.motion(r.a, r.b, r.width);
            break;
        case down:
        case up:
            got = p.button(int(r.a), r.k == down);
            break;
        case let_go:
            got = p.let_go();
            break;
        }
        EXPECT_EQ(got, r.want) << r.what;
    }
}

TEST(WindowMouse, CtrlF10AloneLetsThePointerGo) {
    struct row {
        int usage;
        pc::hostkeys::modifiers held;
        bool releases;
    };
    const row rows[] = {
        {67, {true, false, false, false}, true},  {67, {false, false, false, false}, false},
        {67, {true, true, false, false}, false},  {67, {true, false, true, false}, false},
        {66, {true, false, false, false}, false}, {48, {true, false, false, false}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(pc::window::is_release_key(r.usage, r.held), r.releases) << r.usage;
}

TEST(Mickeys, PartsOfAMickeyAreKeptBothWays) {
    pc::mickey_scale s;
    using m = pc::mickey_scale::mickeys;
    EXPECT_EQ(s.take(0.75, -0.75, 640), (m{0, 0}));
    EXPECT_EQ(s.take(0.75, -0.75, 640), (m{1, -1}));
    EXPECT_EQ(s.take(0.5, -0.5, 640), (m{1, -1})); // 0.5 + 0.5 kept
    EXPECT_EQ(s.take(100, 100, 0), (m{0, 0}));     // no picture shown: nothing
}

} // namespace
