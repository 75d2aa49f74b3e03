// The 8254 programmable interval timer as programs see it through its
// ports: counts loaded and read back, latches, the modes' access order, and
// port 61h. The machine's IRQ 0 keeps its own 18.2 Hz clock.
#pragma once

#include <cstdint>

#include "pc/state.h"

namespace pc {
class vm;

namespace pit {

constexpr std::uint64_t input_hz = 1193182;

// The count channel ch shows at time t (ns since boot).
std::uint16_t count_at(const pit_state& p, int ch, std::uint64_t t);
void register_ports(vm& m);

} // namespace pit
} // namespace pc
