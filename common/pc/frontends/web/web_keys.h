// The page's keys: KeyboardEvent.code names a physical key whatever the
// layout, as a USB HID usage does; the web front end turns it into the
// usage and hands it to the key translator it shares with the window
// which makes the PC scan codes.
#pragma once

#include <optional>
#include <string_view>

#include "pc/frontends/key_translator.h"

namespace pc::web {

// The USB HID keyboard usage (SDL scancode) of a KeyboardEvent.code; -1 for
// codes the PC has no key for.
int usage_of_code(std::string_view code);

// A key message from the page, four words:
//   <d|u> <repeat 0|1> <modifiers> <code>        for example "d 0 cN KeyA"
// modifiers: letters c a s m (Ctrl, Alt, Shift, Meta held), N and C (Num
// Lock and Caps Lock on), or "-" for none.
struct key_message {
    bool down = false, repeat = false;
    hostkeys::modifiers held;
    hostkeys::locks locks;
    int usage = -1;
};
std::optional<key_message> parse_key_message(std::string_view text);

} // namespace pc::web
