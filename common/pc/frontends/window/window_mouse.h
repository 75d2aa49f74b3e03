// The window's mouse, apart from SDL: a click into the window captures the
// pointer (that click is the capture's own, the PC does not get it); while
// it is captured, its motion goes to the PC as mickeys and its buttons as
// they are held; the host key Ctrl-F10 or the loss of the focus lets it go,
// with the PC's buttons released. SDL numbers the buttons 1 left, 2 middle,
// 3 right.
#pragma once

#include <cstdint>

#include "pc/frontends/key_translator.h"
#include "pc/frontends/mickeys.h"

namespace pc::window {

// Ctrl-F10 and no other modifier (pc/frontend.h's release_mouse_key_name).
bool is_release_key(int usage, hostkeys::modifiers held);

class pointer {
  public:
    // What the window does for an event: take or let go the host pointer,
    // send motion, send the buttons held.
    struct effect {
        bool capture = false, release = false;
        int dx = 0, dy = 0;
        bool buttons = false;
        std::uint8_t held = 0;
        bool operator==(const effect&) const = default;
    };
    // Relative motion of the host pointer over a picture shown_width wide.
    effect motion(double xrel, double yrel, double shown_width);
    effect button(int sdl_button, bool down);
    // Ctrl-F10, or the focus lost.
    effect let_go();
    bool captured() const { return captured_; }

  private:
    bool captured_ = false;
    std::uint8_t held_ = 0;    // as the PC has them
    std::uint8_t swallow_ = 0; // the capturing click's button: its release is not the PC's
    mickey_scale scale_;
};

} // namespace pc::window
