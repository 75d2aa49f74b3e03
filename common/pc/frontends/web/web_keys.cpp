#include "pc/frontends/web/web_keys.h"

#include <array>
#include <utility>

namespace pc::web {

namespace {

// KeyboardEvent.code to HID usage, for the keys of a 101/102-key keyboard
// (letters and digits are handled apart).
constexpr std::pair<std::string_view, int> codes[] = {
    {"Enter", 40},
    {"Escape", 41},
    {"Backspace", 42},
    {"Tab", 43},
    {"Space", 44},
    {"Minus", 45},
    {"Equal", 46},
    {"BracketLeft", 47},
    {"BracketRight", 48},
    {"Backslash", 49},
    {"IntlHash", 50},
    {"Semicolon", 51},
    {"Quote", 52},
    {"Backquote", 53},
    {"Comma", 54},
    {"Period", 55},
    {"Slash", 56},
    {"CapsLock", 57},
    {"F1", 58},
    {"F2", 59},
    {"F3", 60},
    {"F4", 61},
    {"F5", 62},
    {"F6", 63},
    {"F7", 64},
    {"F8", 65},
    {"F9", 66},
    {"F10", 67},
    {"F11", 68},
    {"F12", 69},
    {"PrintScreen", 70},
    {"ScrollLock", 71},
    {"Pause", 72},
    {"Insert", 73},
    {"Home", 74},
    {"PageUp", 75},
    {"Delete", 76},
    {"End", 77},
    {"PageDown", 78},
    {"ArrowRight", 79},
    {"ArrowLeft", 80},
    {"ArrowDown", 81},
    {"ArrowUp", 82},
    {"NumLock", 83},
    {"NumpadDivide", 84},
    {"NumpadMultiply", 85},
    {"NumpadSubtract", 86},
    {"NumpadAdd", 87},
    {"NumpadEnter", 88},
    {"Numpad1", 89},
    {"Numpad2", 90},
    {"Numpad3", 91},
    {"Numpad4", 92},
    {"Numpad5", 93},
    {"Numpad6", 94},
    {"Numpad7", 95},
    {"Numpad8", 96},
    {"Numpad9", 97},
    {"Numpad0", 98},
    {"NumpadDecimal", 99},
    {"IntlBackslash", 100},
    {"ControlLeft", 224},
    {"ShiftLeft", 225},
    {"AltLeft", 226},
    {"ControlRight", 228},
    {"ShiftRight", 229},
    {"AltRight", 230},
};

} // namespace

int usage_of_code(std::string_view code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return 4 + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return code[5] == '0' ? 39 : 30 + (code[5] - '1');
    for (const auto& [name, usage] : codes)
        if (name == code) return usage;
    return -1;
}

std::optional<key_message> parse_key_message(std::string_view text) {
    // <d|u> <0|1> <modifiers> <code>
    auto word = [&text]() -> std::optional<std::string_view> {
        if (text.empty()) return std::nullopt;
        const std::size_t sp = text.find(' ');
        std::string_view w = text.substr(0, sp);
        text = sp == std::string_view::npos ? std::string_view{} : text.substr(sp + 1);
        if (w.empty()) return std::nullopt;
        return w;
    };
    const auto dir = word(), rep = word(), mods = word(), code = word();
    if (!dir || !rep || !mods || !code || !text.empty()) return std::nullopt;
    key_message k;
    if (*dir == "d")
        k.down = true;
    else if (*dir != "u")
        return std::nullopt;
    if (*rep != "0" && *rep != "1") return std::nullopt;
    k.repeat = *rep == "1";
    if (*mods != "-") {
        for (char c : *mods) {
            switch (c) {
            case 'c':
                k.held.ctrl = true;
                break;
            case 'a':
                k.held.alt = true;
                break;
            case 's':
                k.held.shift = true;
                break;
            case 'm':
                k.held.gui = true;
                break;
            case 'N':
                k.locks.num = true;
                break;
            case 'C':
                k.locks.caps = true;
                break;
            default:
                return std::nullopt;
            }
        }
    }
    k.usage = usage_of_code(*code);
    return k;
}

} // namespace pc::web
