// DOS services: the command interpreter, the random generator, exit, error texts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "pc.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/video.h"
#include "pc/machine/vm.h"

namespace pc {

const char* strerror(int err) {
    static thread_local std::string text;
    text = std::strerror(err);
    text += '\n';
    return text.c_str();
}

void randomize() {
    vm& m = vm::current();
    m.rand_seed = std::uint32_t(m.time_of_day_seconds());
}

int random(int n) {
    vm& m = vm::current();
    m.rand_seed = m.rand_seed * 0x015A4E35u + 1u;
    int r = int((m.rand_seed >> 16) & 0x7FFF);
    return n > 0 ? int(long(r) * n / 0x8000) : 0;
}

void exit(int status) {
    vm::current().exit_program(status);
}

namespace {

// The PC console's terminal for a command: the master end, and the slave
// end that becomes the command's standard input, output and error.
struct console_pty {
    int master = -1;
    int slave = -1;
};

bool open_console_pty(vm& m, console_pty& p) {
    winsize ws{};
    ws.ws_row = std::uint16_t(video::rows(m.st().video));
    ws.ws_col = std::uint16_t(video::columns(m.st().video));
    if (::openpty(&p.master, &p.slave, nullptr, nullptr, &ws) != 0) return false;
    ::fcntl(p.master, F_SETFD, FD_CLOEXEC);
    return true;
}

// The folder of this program: the machine's own programs are beside it.
std::string programs_folder() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    std::string path(exe, std::size_t(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The command's environment: the machine's programs found by name first,
// and a terminal type that promises no escape sequences, since the PC
// console shows every byte as a character.
std::vector<std::string> command_environment() {
    std::vector<std::string> env;
    std::string folder = programs_folder();
    const char* path = std::getenv("PATH");
    std::string new_path = folder.empty() ? std::string(path ? path : "/usr/bin:/bin")
                                          : folder + ":" + (path ? path : "/usr/bin:/bin");
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + new_path);
    env.push_back("TERM=dumb");
    return env;
}

// The command in a new session with the pty as its controlling terminal.
// Everything exec needs is made before fork: between fork and exec only
// async-signal-safe calls are safe in a program with threads.
pid_t start_command(const char* comspec, const char* line, const console_pty& p) {
    std::vector<std::string> env = command_environment();
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char dash_c[] = "-c";
    std::vector<char*> argv{const_cast<char*>(comspec)};
    if (*line) {
        argv.push_back(dash_c);
        argv.push_back(const_cast<char*>(line));
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setsid();
    ::ioctl(p.slave, TIOCSCTTY, 0);
    ::dup2(p.slave, 0);
    ::dup2(p.slave, 1);
    ::dup2(p.slave, 2);
    if (p.slave > 2) ::close(p.slave);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(comspec, argv.data(), envp.data());
    ::_exit(127);
}

// A guardian lets the command's programs go should this program die while
// a capture holds them: nothing stays held.
// It holds the read end of a pipe whose write end this program closes when
// the command is over, or the kernel closes when this program dies.
struct guardian {
    pid_t pid = -1;
    int pipe_write = -1;

    void start(vm& m) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != fds[0]) ::close(fd);
            char c;
            while (::read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            freezer::release_all(m.st());
            ::_exit(0);
        }
        ::close(fds[0]);
        pipe_write = fds[1];
    }
    void finish() {
        if (pid <= 0) return;
        ::close(pipe_write);
        ::waitpid(pid, nullptr, 0);
    }
};

// Keys go to the command only while no program of this machine that it
// started reads the keyboard itself.
bool pc_program_started_since(vm& m, std::uint32_t started_at) {
    for (auto& ps : m.st().procs)
        if (ps.pid != 0 && ps.attach_seq > started_at) return true;
    return false;
}

// Moves keys to the command and its output to the screen until it has
// exited and said everything; at the machine's end it is hung up.
int pump_command(vm& m, pid_t pid, int master, std::uint32_t started_at) {
    int status = 0;
    bool exited = false;
    char buf[4096];
    for (;;) {
        // While a capture holds the command's programs, its other output
        // waits in the terminal.
        if (m.command_frozen() && !m.ending()) {
            ::poll(nullptr, 0, 20);
            continue;
        }
        if (!pc_program_started_since(m, started_at)) {
            std::string typed = keyboard::take_keys_as_terminal_input(m);
            if (!typed.empty()) (void)!::write(master, typed.data(), typed.size());
        }
        pollfd p{master, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                video::teletype(m, std::uint8_t(buf[i]), 0x0F);
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (exited && (ready <= 0 || (p.revents & (POLLHUP | POLLERR)))) return status;
        if (m.ending()) {
            ::kill(-pid, SIGHUP);
            ::kill(-pid, SIGCONT);
            if (!exited) ::waitpid(pid, &status, 0);
            ::close(master);
            m.child_pgid = 0;
            m.check_ending();
        }
    }
}

} // namespace

// The command runs on a terminal of the PC console: its output appears on
// the PC screen at the cursor, and keys typed on the PC while the program
// waits here go to it.
int system(const char* line) {
    vm& m = vm::current();
    const char* comspec = std::getenv("COMSPEC");
    if (!comspec || !*comspec || !line) {
        errno = ENOENT;
        return -1;
    }
    console_pty p;
    if (!open_console_pty(m, p)) return -1;
    // Programs of this machine that attach from now on were started by the command.
    std::uint32_t started_at;
    {
        std::lock_guard g(m.st().lock);
        started_at = m.st().attach_counter;
    }
    pid_t pid = start_command(comspec, line, p);
    ::close(p.slave);
    if (pid < 0) {
        ::close(p.master);
        return -1;
    }
    m.child_pgid = pid;
    m.child_started_at = started_at;
    guardian guard;
    guard.start(m);
    int status = pump_command(m, pid, p.master, started_at);
    ::close(p.master);
    m.child_pgid = 0;
    guard.finish();
    // The command may have ended because the machine did: so does the caller.
    m.check_ending();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace pc
