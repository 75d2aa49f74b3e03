#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pc/frontends/terminal/term_frontend.h"

extern char** environ;

namespace pc::term {

using steady = std::chrono::steady_clock;

// Inside tmux the pane's TERM is tmux's own and COLORTERM is seldom passed
// on, but tmux knows what the terminal it runs in can do: the features of
// its client that shows this pane. Empty outside tmux, or when tmux does not
// answer within half a second.
std::string tmux_client_features() {
    if (!std::getenv("TMUX")) return {};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const char* pane = std::getenv("TMUX_PANE");
    std::vector<const char*> argv = {"tmux", "display-message", "-p"};
    if (pane && *pane) {
        argv.push_back("-t");
        argv.push_back(pane);
    }
    argv.push_back("#{client_termfeatures}");
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned =
        ::posix_spawnp(&pid, "tmux", &fa, nullptr, const_cast<char* const*>(argv.data()), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string answer;
    if (spawned) {
        const auto deadline = steady::now() + std::chrono::milliseconds(500);
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, std::size_t(n));
        }
        ::kill(pid, SIGKILL); // gone already, unless it did not answer in time
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return answer;
}

} // namespace pc::term
