// The terminal front end's keyboard: the bytes a terminal sends (characters,
// control codes, escape sequences of the common terminal types) decoded into
// PC keys, and those keys into set-1 scan codes. A terminal reports no key
// releases and no modifier presses, so each key is sent as pressed and
// released at once, with the modifiers it needs pressed around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/frontends/terminal/term_mouse.h"

namespace pc::term {

enum key_mod : std::uint8_t {
    mod_shift = 0x01,
    mod_alt = 0x02,
    mod_ctrl = 0x04,
};

// One key typed on the terminal: a key name of pc/keys.h and its modifiers.
struct key_event {
    std::string_view key;
    std::uint8_t mods = 0;
    bool operator==(const key_event&) const = default;
};

// How long a lone Esc waits for the rest of a sequence before it counts as
// the Esc key. Terminals send a sequence in one write, so a short wait does.
constexpr int escape_timeout_ms = 30;

// Byte-stream decoder. Bytes that may begin a longer sequence (Esc, "Esc [",
// part of a UTF-8 character, ...) are held until more bytes or a timeout
// settle them. Mouse reports among them are kept apart (take_mouse).
class key_decoder {
  public:
    // Decodes the bytes, appending every key that is complete.
    void feed(std::string_view bytes, std::vector<key_event>& out);
    // The mouse reports decoded since the last take.
    std::vector<mouse_report> take_mouse() { return std::exchange(mouse_, {}); }
    // No byte came within escape_timeout_ms of the last: what is held is
    // taken as it stands (Esc alone is the Esc key, "Esc [" is Alt+[).
    void timeout(std::vector<key_event>& out);
    // Bytes are held, waiting for more or the timeout.
    bool pending() const { return !held_.empty(); }

  private:
    void decode(bool final, std::vector<key_event>& out);
    std::string held_;
    std::vector<mouse_report> mouse_;
};

// Keys the front end keeps for the host (see pc/frontend.h): Ctrl-] ends
// the machine, Ctrl-S stands for Pause, which no terminal sends; Ctrl-F5
// takes a screenshot, Ctrl-F11 and Ctrl-F12 set the CPU slower and faster
// (pc/frontends/host_actions.h).
enum class host_key : std::uint8_t { none, end, pause, screenshot, slower, faster };
host_key host_key_of(const key_event& e);

// The scan codes of one key event: modifier makes (Ctrl, Alt, LShift), the
// key's make and break, the modifier breaks in reverse order. Empty when the
// key name is unknown.
std::vector<std::uint8_t> scancodes(const key_event& e);

} // namespace pc::term
