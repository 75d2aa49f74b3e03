// Host keys to PC scan codes, shared by the front ends whose hosts name keys
// by their place on the keyboard (the window's SDL scancodes and the page's
// KeyboardEvent.code both come down to USB HID usage numbers, passed as
// plain ints): the key table, the host key that ends the machine, and the
// lock keys following the host.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "pc/devices/keys.h"
#include "pc/frontends/host_actions.h"
#include "pc/machine/state.h"

namespace pc::hostkeys {

// USB HID keyboard usages, the numbers hosts name keys by (fixed by the
// standard; SDL's scancodes are the same numbers).
namespace hid {
constexpr int a = 4, z = 29, d1 = 30, d0 = 39;
constexpr int enter = 40, esc = 41, backspace = 42, tab = 43, space = 44, minus = 45, equals = 46;
constexpr int lbracket = 47, rbracket = 48, backslash = 49, nonus_hash = 50, semicolon = 51;
constexpr int apostrophe = 52, grave = 53, comma = 54, period = 55, slash = 56, capslock = 57;
constexpr int f1 = 58, f5 = 62, f11 = 68, f12 = 69, printscreen = 70, scrolllock = 71, pause = 72;
constexpr int insert = 73, home = 74, pageup = 75, del = 76, end = 77, pagedown = 78;
constexpr int right = 79, left = 80, down = 81, up = 82, numlock = 83;
constexpr int kp_divide = 84, kp_multiply = 85, kp_minus = 86, kp_plus = 87, kp_enter = 88;
constexpr int kp_1 = 89, kp_0 = 98, kp_period = 99;
constexpr int lctrl = 224, lshift = 225, lalt = 226, rctrl = 228, rshift = 229, ralt = 230;
} // namespace hid

// The PC key an USB HID usage stands for; nullptr for keys the PC has no
// code for (GUI keys, media keys, F13 and up, ...).
const keys::key* pc_key(int usage);

// The host key that ends the machine (pc/frontend.h): Ctrl with the key
// right of P, ] on a US keyboard, and no other modifier.
struct modifiers {
    bool ctrl = false, alt = false, shift = false, gui = false;
};
bool is_end_key(int usage, modifiers held);

// The other keys the host keeps (pc/frontends/host_actions.h): Ctrl-F5,
// Ctrl-F11, Ctrl-F12, Alt-Enter and F11 alone; none for every other key.
host_action action_of(int usage, modifiers held);

// The Num Lock and Caps Lock of one side.
struct locks {
    bool num = false;
    bool caps = false;
    bool operator==(const locks&) const = default;
};

inline locks machine_locks(std::uint8_t kbflags) {
    return {(kbflags & kf_num) != 0, (kbflags & kf_caps) != 0};
}

// Turns host key events into scan code bytes and keeps the machine's lock
// state following the host's: before a key is sent, a lock that differs is
// toggled with its key's make and break, as if the person had pressed it.
class key_translator {
  public:
    // The machine's flags. Taken as the lock state only when settled (every
    // byte sent so far has gone through the machine's keyboard handler);
    // until then the translator keeps its own account of the toggles it sent.
    void observe_machine(std::uint8_t kbflags, bool settled);

    // A host key went down (repeat: held and auto-repeating) or up; appends
    // the bytes to send. Repeats send the make code again, as a PC keyboard's
    // typematic does; the lock keys themselves do not repeat; Pause has no
    // break code.
    void key(int usage, bool down, bool repeat, locks host, std::vector<std::uint8_t>& out);

    // Toggles the machine's locks to the host's (start, focus gained).
    void sync(locks host, std::vector<std::uint8_t>& out);

    // Breaks for every key still held (focus lost: the host will not tell
    // us when they come up).
    void release_all(std::vector<std::uint8_t>& out);

    locks machine() const { return machine_; }

  private:
    locks machine_{};
    std::bitset<512> held_;
};

} // namespace pc::hostkeys
