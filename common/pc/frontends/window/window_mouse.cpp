#include "pc/frontends/window/window_mouse.h"

#include "pc/devices/mouse.h"

namespace pc::window {

namespace {
constexpr int f10 = 67; // its USB usage

std::uint8_t pc_button(int sdl_button) {
    switch (sdl_button) {
    case 1:
        return mouse::left;
    case 2:
        return mouse::middle;
    case 3:
        return mouse::right;
    default:
        return 0; // the side buttons: the PC mouse has none
    }
}
} // namespace

bool is_release_key(int usage, hostkeys::modifiers held) {
    return usage == f10 && held.ctrl && !held.alt && !held.shift && !held.gui;
}

pointer::effect pointer::motion(double xrel, double yrel, double shown_width) {
    if (!captured_) return {};
    const mickey_scale::mickeys m = scale_.take(xrel, yrel, shown_width);
    effect e;
    e.dx = m.dx;
    e.dy = m.dy;
    return e;
}

pointer::effect pointer::button(int sdl_button, bool down) {
    const std::uint8_t bit = pc_button(sdl_button);
    effect e;
    if (!bit) return e;
    if (!captured_) {
        if (down) {
            captured_ = true;
            swallow_ |= bit;
            e.capture = true;
        }
        return e;
    }
    if (!down && (swallow_ & bit)) {
        swallow_ = std::uint8_t(swallow_ & ~bit);
        return e;
    }
    const std::uint8_t held = down ? std::uint8_t(held_ | bit) : std::uint8_t(held_ & ~bit);
    if (held == held_) return e;
    held_ = held;
    e.buttons = true;
    e.held = held_;
    return e;
}

pointer::effect pointer::let_go() {
    effect e;
    if (!captured_) return e;
    captured_ = false;
    swallow_ = 0;
    e.release = true;
    if (held_) {
        held_ = 0;
        e.buttons = true;
    }
    return e;
}

} // namespace pc::window
