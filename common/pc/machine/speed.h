// The emulated CPU's speed: instructions a millisecond, 0 for no limit.
// PC_CYCLES sets it when the machine boots; the host keys (Ctrl-F11 slower,
// Ctrl-F12 faster) change it while it runs, and every DOS program's CPU on
// the machine follows (machine_state::speed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::speed {

constexpr int default_cycles = 20000; // about a 486DX2-66, the era of mode 13h games
constexpr int most_cycles = 100000000;

// A PC_CYCLES value: a number of instructions a millisecond up to
// most_cycles, 0 or "max" for no limit; nothing for anything else. Unset
// or empty is the default.
std::optional<int> parse(const char* value);

// The next speed up (direction > 0) or down (< 0) on a ladder of round
// numbers from 500 to 1 000 000, and max above it; from a speed between
// two steps, the nearer step that way. No limit is the top; the lowest
// step stays where it is going down (so does a speed below it).
int step(int cycles, int direction);

// "20000 instructions/ms", "no limit (max)".
std::string describe(int cycles);

} // namespace pc::speed
