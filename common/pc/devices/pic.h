// The interrupt controllers: the end of interrupt that frees the line in
// service, from a handler or the program's own flow, their initialisation
// (the vector base of each chip), the mask and the registers a program
// reads back, on ports 20h/21h (master) and A0h/A1h (slave).
#pragma once

#include <cstdint>

namespace pc {
class vm;
struct pic_state;

namespace pic {

void register_ports(vm& m);
// What an EOI command does: a handler ends its own interrupt; the program's
// own flow, the highest-priority line in service.
void end_of_interrupt(vm& m);
// The vector of line 0 of a chip (0 master, 1 slave): 08h and 70h until a
// program initialises the chip with another ICW2.
std::uint8_t vector_base(const pic_state& p, int chip);
// Whether the master's mask register holds a line off.
bool masked(const pic_state& p, int line);

} // namespace pic
} // namespace pc
