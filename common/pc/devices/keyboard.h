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
//
// A key's break code leaves the queue for port 60h only once the make code
// before it has been read there (by the program, where a program has
// polled the port outside the keyboard interrupt in the last second; else
// any read does, the BIOS keyboard handler's too)
// and a whole timer tick has passed since it came (two tick counts, 55 to
// 110 ms): a key pressed and released at once, as a terminal, a page
// or a script sends it, stays down long enough for a program that polls
// port 60h for the make. The Pause sequence (E1h ...) is never held.
//
// typed: the bytes are a key typed on a terminal, pressed and released
// together. A press of a key whose break still waits at the end of the
// queue is that key held down and repeating, as a terminal's auto-repeat
// sends it: the waiting break goes and the press follows as the keyboard's
// typematic repeat, so a held key does not pile up taps behind its holds.
std::size_t push_scancodes(vm& m, const std::uint8_t* bytes, std::size_t n, bool typed = false);
// A key left the BIOS buffer: the controller may send the next.
void key_consumed(vm& m);
// Where the queue's bytes stand, counting every byte ever pushed; and
// whether every byte up to such a mark has gone to port 60h.
std::uint32_t pushed_so_far(vm& m);
bool taken_through(vm& m, std::uint32_t mark);

// Under the machine's lock: a scan code waits, no break is held back (see
// push_scancodes; `ticks` is the machine's ticks_fired) and the BIOS buffer
// has room for what it may give (held while it is full, so scripted typing
// is not lost).
bool deliverable(const keyboard_state& k, std::uint64_t ticks);
// Under the machine's lock: the next scan code moves to port 60h.
void to_port60(keyboard_state& k, std::uint64_t ticks);
// Ticks that a break waits after its make came to port 60h; while nothing
// has read the make there, ticks it waits at most.
constexpr std::uint64_t break_hold_ticks = 2;
constexpr std::uint64_t unread_hold_ticks = 9;
// Ticks after a program's read of port 60h that it counts as reading it.
constexpr std::uint64_t polling_ticks = 18;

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
