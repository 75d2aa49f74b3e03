#include "pc/frontends/fd_write.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace pc {

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) { // someone made the terminal non-blocking
            pollfd pfd{fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 1000) > 0) continue;
        }
        return false;
    }
    return true;
}

} // namespace pc
