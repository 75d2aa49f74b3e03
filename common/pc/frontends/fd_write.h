// Writing the whole of a buffer to a file descriptor, from a signal handler
// too: the front ends' way to the terminal and to standard output.
#pragma once

#include <cstddef>

namespace pc {

// Async-signal-safe; waits out EINTR and a descriptor someone made
// non-blocking. False when the descriptor takes no more.
bool write_all(int fd, const char* p, std::size_t n);

} // namespace pc
