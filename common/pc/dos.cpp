// DOS services: files, the command interpreter, the random generator, exit.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "pc.h"
#include "pc/files.h"
#include "pc/video.h"
#include "pc/vm.h"

namespace pc {

std::string dos_name(const std::string& name) {
    std::string n(name);
    struct stat sb;
    if (n.empty() || ::stat(n.c_str(), &sb) == 0) return n;
    auto slash = n.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : n.substr(0, slash));
    std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return n;
    std::string found = n;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            found = slash == std::string::npos ? std::string(e->d_name) : n.substr(0, slash + 1) + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

FILE* fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    std::string path = dos_name(name);
    return std::fopen(path.c_str(), mode);
}

std::size_t fread(void* dst, std::size_t size, std::size_t n, FILE* f) {
    if (!f || !dst || size == 0) return 0;
    std::size_t done = 0;
    if (size == 1) { // byte by byte, as the programs read pixels: getc is far cheaper
        auto* bytes = static_cast<unsigned char*>(dst);
        for (int c; done < n && (c = std::getc(f)) != EOF; ++done)
            bytes[done] = static_cast<unsigned char>(c);
        return done;
    }
    // Items of a few bytes, as the programs read them, need no heap buffer.
    unsigned char small[16];
    std::vector<unsigned char> large(size > sizeof small ? size : 0);
    unsigned char* item = size > sizeof small ? large.data() : small;
    auto* out = static_cast<unsigned char*>(dst);
    for (; done < n; ++done) {
        std::size_t got = std::fread(item, 1, size, f);
        if (got < size) break; // a short item leaves its destination as it was
        std::memcpy(out + done * size, item, size);
    }
    return done;
}

int fseek(FILE* f, long offset, int whence) {
    return f ? std::fseek(f, offset, whence) : -1;
}
int fclose(FILE* f) {
    return f ? std::fclose(f) : -1;
}

int _creat(const char* name, int /*attrib*/) {
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    std::string path = dos_name(name);
    vm& m = vm::current();
    m.file_creating();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    m.file_created(fd);
    return fd;
}

int _write(int handle, const void* buf, unsigned len) {
    ssize_t r;
    do
        r = ::write(handle, buf, len);
    while (r < 0 && errno == EINTR);
    return int(r);
}

int _close(int handle) {
    vm::current().file_closing(handle);
    return ::close(handle);
}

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
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = text_rows;
    ws.ws_col = std::uint16_t(video::columns(m.st().video));
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    // Programs of this machine that attach from now on were started by the command.
    std::uint32_t started_at;
    {
        std::lock_guard<spinlock> g(m.st().lock);
        started_at = m.st().attach_counter;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(master);
        ::close(slave);
        return -1;
    }
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        ::signal(SIGPIPE, SIG_DFL);
        if (*line)
            ::execl(comspec, comspec, "-c", line, static_cast<char*>(nullptr));
        else
            ::execl(comspec, comspec, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    m.child_pgid = pid;
    m.child_started_at = started_at;
    // A guardian continues the command's processes should this program die
    // while they are stopped (a capture in progress): nothing stays stopped.
    int guard_pipe[2];
    pid_t guardian = -1;
    if (::pipe2(guard_pipe, O_CLOEXEC) == 0) {
        guardian = ::fork();
        if (guardian == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != guard_pipe[0]) ::close(fd);
            char c;
            while (::read(guard_pipe[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::kill(-pid, SIGCONT);
            for (const auto& ps : m.st().procs)
                if (ps.pid != 0 && ps.frozen) ::kill(ps.pid, SIGCONT);
            ::_exit(0);
        }
        ::close(guard_pipe[0]);
    }
    // Keys go to the command only while no program of this machine that it
    // started reads the keyboard itself.
    auto pc_program_running = [&] {
        for (auto& ps : m.st().procs)
            if (ps.pid != 0 && ps.attach_seq > started_at) return true;
        return false;
    };
    int status = 0;
    bool exited = false;
    char buf[4096];
    for (;;) {
        // Keys waiting in the BIOS buffer go to the command as characters.
        std::string typed;
        if (!pc_program_running()) {
            std::lock_guard<spinlock> g(m.st().lock);
            keyboard_state& k = m.st().kbd;
            while (k.head != k.tail) {
                std::uint16_t code = k.buffer[k.head];
                k.head = std::uint8_t((k.head + 1) % bios_buffer_size);
                std::uint8_t ascii = code & 0xFF, scan = code >> 8;
                if (ascii == '\b')
                    typed += '\x7f';
                else if (ascii)
                    typed += char(ascii);
                else if (scan == 0x48)
                    typed += "\x1b[A";
                else if (scan == 0x50)
                    typed += "\x1b[B";
                else if (scan == 0x4D)
                    typed += "\x1b[C";
                else if (scan == 0x4B)
                    typed += "\x1b[D";
            }
        }
        if (!typed.empty()) {
            m.key_consumed();
            (void)!::write(master, typed.data(), typed.size());
        }
        pollfd p{master, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                video::teletype(m, std::uint8_t(buf[i]), 0x0F);
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (exited && (ready <= 0 || (p.revents & (POLLHUP | POLLERR)))) break;
        if (m.ending()) {
            ::kill(-pid, SIGHUP);
            ::kill(-pid, SIGCONT);
            if (!exited) ::waitpid(pid, &status, 0);
            ::close(master);
            m.child_pgid = 0;
            m.check_ending();
        }
    }
    ::close(master);
    m.child_pgid = 0;
    if (guardian > 0) {
        ::close(guard_pipe[1]);
        ::waitpid(guardian, nullptr, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace pc
