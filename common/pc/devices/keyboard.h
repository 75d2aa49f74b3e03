// The keyboard: the controller's queue of scan codes and its port 60h, the
// BIOS keyboard handler (interrupt 09h) that turns them into key codes, and
// the BIOS key buffer with its readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/machine/state.h"

namespace pc {
class vm;

namespace keyboard {

void register_ports(vm& m);

// Scan codes into the controller's queue; returns how many fitted.
std::size_t push_scancodes(vm& m, const std::uint8_t* bytes, std::size_t n);
// A key left the BIOS buffer: the controller may send the next.
void key_consumed(vm& m);

// Under the machine's lock: a scan code waits and the BIOS buffer has room
// for what it may give (held while it is full, so scripted typing is not lost).
bool deliverable(const keyboard_state& k);
// Under the machine's lock: the next scan code moves to port 60h.
void to_port60(keyboard_state& k);

// The machine's interrupt 09h handler: port 60h through the BIOS translation
// into the key buffer, then the end of interrupt.
void bios_handler(vm& m);

// The BIOS key buffer, under the machine's lock: a ring of 16 words, 15 usable.
inline bool buffer_empty(const keyboard_state& k) {
    return k.head == k.tail;
}
inline bool buffer_full(const keyboard_state& k) {
    return (k.tail + 1) % bios_buffer_size == k.head;
}
inline std::uint16_t buffer_front(const keyboard_state& k) {
    return k.buffer[k.head];
}
inline void buffer_drop(keyboard_state& k) {
    k.head = std::uint8_t((k.head + 1) % bios_buffer_size);
}
bool buffer_push(keyboard_state& k, std::uint16_t code); // false: full, the key is dropped

// Readers, taking the lock themselves.
bool take_key(vm& m, std::uint16_t& code); // the next key code, if there is one
bool key_waiting(vm& m);
// Every key waiting, as the bytes a terminal sends for them (characters,
// DEL for Backspace, cursor keys as ANSI sequences); other keys are dropped.
std::string take_keys_as_terminal_input(vm& m);

} // namespace keyboard
} // namespace pc
