// What the CPU is doing on this thread: the interrupt line being served
// (-1 for the program's own flow), the invocation, the interrupt flag of
// that context, and whether its handler froze the command of system().
#pragma once

#include <cstdint>

namespace pc {

struct cpu_context {
    int line = -1;
    std::uint64_t inv = 0;
    bool if_flag = true;
    bool froze = false;
};

inline thread_local cpu_context tl_ctx;

} // namespace pc
