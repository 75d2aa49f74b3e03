// The Pause key, as a PC BIOS has it: Pause holds the program until the
// next key, which only ends the pause; the timer and every other interrupt
// go on meanwhile, so the program's handlers still run.
//
// The keyboard handler sets and clears the pause; the program's main flow
// waits at its next call into the machine (console, ports, int86) while the
// pause lasts. Handlers are never held: they are what keeps a PC alive
// during a pause.
#pragma once

#include "pc/devices/keys.h"
#include "pc/machine/state.h"

namespace pc {
class vm;
}

namespace pc::pause {

// In the machine's keyboard handler, under the state lock, with what the
// BIOS translation made of the byte from port 60h: Pause starts the pause;
// while it lasts, the next key that gives a code ends it and is swallowed
// (t then gives nothing), and Ctrl-Break ends it and goes on as a break.
// True when the pause started or ended.
bool on_key(keyboard_state& k, keys::translation& t);

bool paused(const keyboard_state& k);

// At the program's calls into the machine: returns at once unless the
// machine is paused; else waits, as an idle program does, until the pause
// is over or the machine ends. Never holds an interrupt handler.
void hold(vm& m);

} // namespace pc::pause
