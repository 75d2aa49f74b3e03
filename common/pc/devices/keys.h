// The PC keyboard as data: keys by name with their scan codes, and the BIOS
// translation of scan codes into key codes (US layout).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pc::keys {

// A key of the 101/102-key keyboard: its set-1 make code, and whether it is
// sent with the E0h prefix (the gray keys). The break code is code | 80h.
struct key {
    std::string_view name; // as scripts write it: "Esc", "KP7", "a", "Grave", ...
    std::uint8_t code;
    bool e0;
};

// Key by script name (case-sensitive, as in the table). nullptr if unknown.
const key* find(std::string_view name);

// Bytes sent on press and on release; returns how many (at most 6: Pause).
// The break is the make code | 80h, after E0h for the gray keys; PrtSc is
// wrapped in fake shifts, and Pause sends its whole sequence on press and
// nothing on release.
int make_bytes(const key& k, std::uint8_t out[6]);
int break_bytes(const key& k, std::uint8_t out[6]);

// The same bytes, appended to out.
void append_make(const key& k, std::vector<std::uint8_t>& out);
void append_break(const key& k, std::vector<std::uint8_t>& out);

// The key and shift that type a printable ASCII character (20h-7Eh), plus
// '\r' (Enter), '\t' (Tab), '\b' (Backspace) and '\x1b' (Esc).
struct typed {
    const key* k;
    bool shift;
};
std::optional<typed> for_char(char c);

// What the machine's keyboard handler does with one byte from port 60h.
struct translation {
    enum class action : std::uint8_t {
        none,       // modifier, prefix, release, or a key that gives nothing
        store,      // put code in the BIOS buffer
        ctrl_break, // Ctrl-Break: the BIOS stores 0000h and calls interrupt 1Bh
        pause,      // Pause (E1 1D 45): the BIOS holds the program until the next key
    };
    action act = action::none;
    std::uint16_t code = 0; // scan code << 8 | ASCII, as interrupt 16h AH=00h returns it
};

// Keyboard state the translation keeps between bytes (the machine's copy);
// all zero is a keyboard at rest. e0 and e1 also hold what a PC BIOS keeps in
// 0040:0018 and 0040:0019, so that this state fits the machine's three bytes.
struct shift_state {
    std::uint8_t flags; // kbflag bits of pc/state.h
    std::uint8_t e0;    // bit 0: previous byte was E0h; bits 1-7: Alt+keypad code, bits 0-6
    std::uint8_t e1;    // bits 0-1: bytes of an E1h sequence still to skip; bit 3: Alt+keypad
                        // code, bit 7; bits 4-7 (kbflag positions): lock keys and Ins held down
};

translation translate(shift_state& s, std::uint8_t byte);

} // namespace pc::keys
