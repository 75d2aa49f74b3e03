// The interrupt controller: the end of interrupt that frees the line in
// service, from a handler or the program's own flow, and its port 20h.
#pragma once

namespace pc {
class vm;

namespace pic {

void register_ports(vm& m);
// What an EOI command does: a handler ends its own interrupt; the program's
// own flow, the highest-priority line in service.
void end_of_interrupt(vm& m);

} // namespace pic
} // namespace pc
