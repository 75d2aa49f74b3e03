// The 8254 programmable interval timer as programs see it through its
// ports: counts loaded and read back, latches, the modes' access order, and
// port 61h. Channel 0's count sets the rate of IRQ 0 for the whole machine,
// as one PIT does; the BIOS tick still moves at 18.2 Hz.
#pragma once

#include <cstdint>

#include "pc/machine/state.h"

namespace pc {
class vm;

namespace pit {

constexpr std::uint64_t input_hz = 1193182;

// Channel 0 drives IRQ 0: the first moment after `after` (ns since boot) at
// which it reaches zero, and its period in PIT counts.
std::uint64_t next_irq0_ns(const pit_state& p, std::uint64_t after);
std::uint32_t irq0_period(const pit_state& p);

// The count channel ch shows at time t (ns since boot).
std::uint16_t count_at(const pit_state& p, int ch, std::uint64_t t);
void register_ports(vm& m);

} // namespace pit
} // namespace pc
