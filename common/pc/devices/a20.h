// The A20 gate: address line 20, on or held low so addresses wrap at 1 MB,
// through port 92h (the fast gate) and the keyboard controller (command D1h
// on port 64h and the output port's byte on port 60h; DDh and DFh turn it
// off and on at once). The emulated CPU follows it with its memory map.
#pragma once

namespace pc {
class vm;
struct machine_state;

namespace a20 {

void register_ports(vm& m);
bool enabled(const machine_state& s); // under the machine's lock
// As a driver sets it (XMS, INT 15h 24h): through the keyboard controller,
// and off through both controls.
void set(vm& m, bool on);

} // namespace a20
} // namespace pc
