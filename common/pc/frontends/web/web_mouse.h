// The page's mouse: its messages, text on the WebSocket as its keys are,
// and what they are to the PC's mouse.
//   "p FX FY"    the pointer over the picture, as fractions of its width
//                and height (0 to 1)
//   "r DX DY W"  motion of the pointer locked to the page (movementX,
//                movementY) over a picture W wide, in CSS pixels
//   "B N"        the buttons held: MouseEvent.buttons, whose 1 left, 2
//                right and 4 middle are the PC mouse's own bits
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/frontends/mickeys.h"

namespace pc::web {

struct mouse_message {
    enum class kind { place, motion, buttons } what = kind::place;
    double x = 0, y = 0, width = 0;
    std::uint8_t held = 0;
};
std::optional<mouse_message> parse_mouse_message(std::string_view text);

// Messages of the driving page to the PC's mouse.
class page_mouse {
  public:
    struct effect {
        bool place = false;
        double fx = 0, fy = 0;
        int dx = 0, dy = 0; // mickeys
        bool buttons = false;
        std::uint8_t held = 0;
        bool operator==(const effect&) const = default;
    };
    effect take(const mouse_message& m);
    // The page lost its focus or went: every button up.
    effect let_go();

  private:
    std::uint8_t held_ = 0;
    mickey_scale scale_;
};

} // namespace pc::web
