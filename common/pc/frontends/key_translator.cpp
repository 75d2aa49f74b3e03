#include "pc/frontends/key_translator.h"

#include <array>
#include <cstring>

namespace pc::hostkeys {

namespace {

// One row a host key: the PC key at the same place of the 101-key keyboard,
// by its name in the machine's key table. Letters, digits and F1-F10 follow
// in runs.
struct row {
    int scancode;
    std::string_view name;
};

constexpr row rows[] = {
    {hid::esc, "Esc"},
    {hid::minus, "Minus"},
    {hid::equals, "Equals"},
    {hid::backspace, "Backspace"},
    {hid::tab, "Tab"},
    {hid::lbracket, "LBracket"},
    {hid::rbracket, "RBracket"},
    {hid::enter, "Enter"},
    {hid::lctrl, "Ctrl"},
    {hid::semicolon, "Semicolon"},
    {hid::apostrophe, "Quote"},
    {hid::grave, "Grave"},
    {hid::lshift, "LShift"},
    {hid::backslash, "Backslash"},
    {hid::nonus_hash, "Backslash"}, // the ISO key beside Enter sits where \ does
    {hid::comma, "Comma"},
    {hid::period, "Period"},
    {hid::slash, "Slash"},
    {hid::rshift, "RShift"},
    {hid::kp_multiply, "KP*"},
    {hid::lalt, "Alt"},
    {hid::space, "Space"},
    {hid::capslock, "CapsLock"},
    {hid::numlock, "NumLock"},
    {hid::scrolllock, "ScrollLock"},
    {hid::kp_1 + 6, "KP7"},
    {hid::kp_1 + 7, "KP8"},
    {hid::kp_1 + 8, "KP9"},
    {hid::kp_minus, "KP-"},
    {hid::kp_1 + 3, "KP4"},
    {hid::kp_1 + 4, "KP5"},
    {hid::kp_1 + 5, "KP6"},
    {hid::kp_plus, "KP+"},
    {hid::kp_1, "KP1"},
    {hid::kp_1 + 1, "KP2"},
    {hid::kp_1 + 2, "KP3"},
    {hid::kp_0, "KP0"},
    {hid::kp_period, "KP."},
    {hid::f1 + 10, "F11"},
    {hid::f1 + 11, "F12"},
    {hid::kp_enter, "KPEnter"},
    {hid::rctrl, "RCtrl"},
    {hid::kp_divide, "KP/"},
    {hid::ralt, "RAlt"},
    {hid::printscreen, "PrtSc"},
    {hid::pause, "Pause"},
    {hid::home, "Home"},
    {hid::up, "Up"},
    {hid::pageup, "PgUp"},
    {hid::left, "Left"},
    {hid::right, "Right"},
    {hid::end, "End"},
    {hid::down, "Down"},
    {hid::pagedown, "PgDn"},
    {hid::insert, "Ins"},
    {hid::del, "Del"},
};

constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view digits = "1234567890"; // in keyboard order
constexpr std::string_view fkeys[10] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};

constexpr int table_size = 256;

struct table {
    std::array<const keys::key*, table_size> by_scancode{};

    table() {
        for (int i = 0; i < 26; ++i)
            by_scancode[hid::a + i] = keys::find(letters.substr(std::size_t(i), 1));
        for (int i = 0; i < 10; ++i)
            by_scancode[hid::d1 + i] = keys::find(digits.substr(std::size_t(i), 1));
        for (int i = 0; i < 10; ++i)
            by_scancode[hid::f1 + i] = keys::find(fkeys[i]);
        for (const row& r : rows)
            by_scancode[r.scancode] = keys::find(r.name);
    }
};

const table& key_table() {
    static const table t;
    return t;
}

// Keys a PC keyboard does not repeat: the locks (the BIOS would toggle them
// again) and Pause.
bool no_repeat(int scancode) {
    return scancode == hid::numlock || scancode == hid::capslock || scancode == hid::scrolllock ||
           scancode == hid::pause;
}

void append_toggle(int scancode, std::vector<std::uint8_t>& out) {
    const keys::key* k = pc_key(scancode);
    keys::append_make(*k, out);
    keys::append_break(*k, out);
}

} // namespace

bool is_end_key(int usage, modifiers held) {
    return usage == hid::rbracket && held.ctrl && !held.alt && !held.shift && !held.gui;
}

host_action action_of(int usage, modifiers held) {
    const bool only_ctrl = held.ctrl && !held.alt && !held.shift && !held.gui;
    const bool none = !held.ctrl && !held.alt && !held.shift && !held.gui;
    if (only_ctrl && usage == hid::f5) return host_action::screenshot;
    if (only_ctrl && usage == hid::f11) return host_action::slower;
    if (only_ctrl && usage == hid::f12) return host_action::faster;
    if (none && usage == hid::f11) return host_action::fullscreen;
    if (held.alt && !held.ctrl && !held.gui && (usage == hid::enter || usage == hid::kp_enter))
        return host_action::fullscreen;
    return host_action::none;
}

const keys::key* pc_key(int usage) {
    if (usage < 0 || usage >= table_size) return nullptr;
    return key_table().by_scancode[usage];
}

void key_translator::observe_machine(std::uint8_t kbflags, bool settled) {
    if (settled) machine_ = machine_locks(kbflags);
}

void key_translator::sync(locks host, std::vector<std::uint8_t>& out) {
    if (host.num != machine_.num) {
        append_toggle(hid::numlock, out);
        machine_.num = host.num;
    }
    if (host.caps != machine_.caps) {
        append_toggle(hid::capslock, out);
        machine_.caps = host.caps;
    }
}

void key_translator::key(int usage, bool down, bool repeat, locks host, std::vector<std::uint8_t>& out) {
    const keys::key* k = pc_key(usage);
    if (!k) return;
    const auto bit = std::size_t(usage);
    if (!down) {
        // Pause has no break code.
        if (held_[bit] && usage != hid::pause) keys::append_break(*k, out);
        held_[bit] = false;
        return;
    }
    const bool again = repeat && held_[bit];
    if (again && no_repeat(usage)) return;
    if (usage == hid::numlock || usage == hid::capslock) {
        // The host toggles its lock on this press, and the machine will too.
        if (usage == hid::numlock)
            machine_.num = !machine_.num;
        else
            machine_.caps = !machine_.caps;
    } else if (!again) {
        sync(host, out);
    }
    held_[bit] = true;
    keys::append_make(*k, out);
}

void key_translator::release_all(std::vector<std::uint8_t>& out) {
    for (int s = 0; s < table_size; ++s) {
        if (!held_[std::size_t(s)]) continue;
        held_[std::size_t(s)] = false;
        const keys::key* k = pc_key(s);
        if (k && s != hid::pause) keys::append_break(*k, out);
    }
}

} // namespace pc::hostkeys
