// The interrupt context of the running thread, native or emulated: the
// interrupt line being served (-1 for the program's own flow), the
// invocation, the interrupt flag of that context, and whether its handler
// froze the command of system().
#pragma once

#include <cstdint>

namespace pc {

struct irq_context {
    int line = -1;
    std::uint64_t inv = 0;
    bool if_flag = true;
    bool froze = false;
};

inline thread_local irq_context tl_ctx;

} // namespace pc
