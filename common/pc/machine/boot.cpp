// The machine of a program: made on the first call into pc.h, from the
// environment (PC_DISPLAY, PC_SCRIPT, COMSPEC), after the program's
// arguments are answered (--help, --version).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "pc/machine/help.h"
#include "pc/machine/speed.h"
#include "pc/machine/vm.h"
#include "pc/screen/render.h"
#include "pc/script/script.h"

namespace pc {

namespace {

// The machine lives until the process ends: it is never destroyed, so no
// device thread outlives it during static destruction.
vm* g_machine = nullptr;

// What the program said of itself (pc::about), if it takes no arguments.
const char* g_about = nullptr;

[[noreturn]] void boot_error(const std::string& msg) {
    std::string line = msg + "\n";
    (void)!::write(2, line.data(), line.size());
    _exit(2);
}

std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string a;
    while (std::getline(in, a, '\0'))
        args.push_back(a);
    return args;
}

std::string usage(const std::string& name) {
    std::string u = "Usage: " + name + "\n";
    u += std::string(g_about) + "\n\n";
    u += machine_help();
    u += "\nOptions: --help, --version\n";
    return u;
}

// A program that takes no arguments: --help and --version are answered
// here, before the machine shows anything; any other argument is refused.
void answer_arguments() {
    if (!g_about) return;
    const std::vector<std::string> args = command_line();
    if (args.size() <= 1) return;
    std::string name = args[0];
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    const std::string& a = args[1];
    if (args.size() == 2 && (a == "--help" || a == "-h")) {
        const std::string u = usage(name);
        std::fwrite(u.data(), 1, u.size(), stdout);
        std::fflush(stdout);
        _exit(0);
    }
    if (args.size() == 2 && a == "--version") {
        std::printf("%s %s (virtual PC)\n", name.c_str(), machine_version);
        std::fflush(stdout);
        _exit(0);
    }
    std::string u = usage(name);
    u.pop_back(); // boot_error ends the line
    boot_error(name + ": unknown argument '" + a + "': " + name + " takes no arguments\n\n" + u);
}

// The settings of a new machine beside PC_DISPLAY: a value the machine does
// not know is refused, not taken for the default.
void refuse_bad_settings() {
    if (const char* a = std::getenv("PC_ASPECT"); !aspect_named(a))
        boot_error(std::string("PC_ASPECT is '") + a + "': use square or 4:3");
    if (const char* c = std::getenv("PC_CYCLES"); !speed::parse(c))
        boot_error(std::string("PC_CYCLES is '") + c +
                   "': use a number of instructions a millisecond, or max (0) for no limit");
}

// without: what the machine does when it has no display ("running without
// a display", or why it will not run).
std::unique_ptr<frontend> choose_frontend(const char* without) {
    const char* want = std::getenv("PC_DISPLAY");
    std::string choice = want && *want ? want : "";
    if (!choice.empty() && choice != "window" && choice != "terminal" && choice != "none" && choice != "web")
        boot_error("PC_DISPLAY is '" + choice + "': use window, terminal, web or none");
    bool has_display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                       (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    bool has_tty = ::isatty(0) && ::isatty(1);
    std::string error;
    if (choice == "web") {
        // Asked for by name: no other front end would be what the person wants.
        if (auto fe = make_web_frontend(error)) return fe;
        boot_error("pc: cannot serve the machine's page: " + error);
    }
    if (choice == "window" || (choice.empty() && has_display)) {
        if (auto fe = make_window_frontend(error)) return fe;
        std::fprintf(stderr, "pc: cannot open a window: %s\n", error.c_str());
        if (!has_tty) {
            std::fprintf(stderr, "pc: no terminal either; %s\n", without);
            return make_none_frontend();
        }
        std::fprintf(stderr, "pc: using the terminal instead\n");
        choice = "terminal";
    }
    if (choice == "terminal" || (choice.empty() && has_tty)) {
        if (auto fe = make_terminal_frontend(error)) return fe;
        std::fprintf(stderr, "pc: cannot use the terminal: %s; %s\n", error.c_str(), without);
    }
    return make_none_frontend();
}

// With no display and no script, nothing would show the machine or drive
// it: a program for people (one that says what it does with pc::about)
// would wait for ever, unseen. Probes and loads of tests and benchmarks may.
void refuse_unseen(const frontend& fe, bool scripted, const char* why) {
    if (!g_about || scripted || std::strcmp(fe.name(), "none") != 0) return;
    boot_error(std::string("pc: nothing can show or drive the machine: ") + why +
               "; set PC_SCRIPT to drive it without a display");
}

// pccmd beside this program, where it is built; else the host's shell.
std::string default_comspec() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string p(exe, std::size_t(n));
        std::string interpreter = p.substr(0, p.rfind('/') + 1) + "pccmd";
        if (::access(interpreter.c_str(), X_OK) == 0) return interpreter;
    }
    return "/bin/sh";
}

const char* unseen_reason() {
    const char* want = std::getenv("PC_DISPLAY");
    if (want && std::string_view(want) == "none") return "PC_DISPLAY is none";
    return "no window and no terminal";
}

void boot() {
    answer_arguments();
    // DOS sets COMSPEC at boot; so does this machine, to its own interpreter
    // (DOS programs by name, everything else to the host's shell).
    if (!std::getenv("COMSPEC")) ::setenv("COMSPEC", default_comspec().c_str(), 1);

    vm::options o;
    o.clock = clock_kind::real;
    if (int fd = vm::machine_from_environment(); fd >= 0) {
        // Started by a program of a machine: join it. Its maker runs the
        // devices, the display and the script.
        o.attach_fd = fd;
    } else {
        refuse_bad_settings();
        o.shared = true;
        if (const char* path = std::getenv("PC_SCRIPT"); path && *path) {
            o.scr = std::make_unique<script>();
            try {
                o.scr->parse(script::read_file(path));
            } catch (const std::exception& e) {
                boot_error(std::string("PC_SCRIPT ") + path + ": " + e.what());
            }
        }
        const bool unseen_ok = o.scr || !g_about;
        o.fe = choose_frontend(unseen_ok ? "running without a display" : "nothing else can show the machine");
        refuse_unseen(*o.fe, o.scr != nullptr, unseen_reason());
        o.end_after_script = o.scr && std::strcmp(o.fe->name(), "none") == 0;
    }
    try {
        g_machine = std::make_unique<vm>(std::move(o)).release();
    } catch (const std::exception& e) {
        boot_error(std::string("pc: ") + e.what());
    }
    vm::set_current(g_machine);
    // A program that returns from main ends as one that calls exit.
    std::atexit([] { g_machine->at_exit(); });
}

} // namespace

vm* current_machine_or_null();

about::about(const char* what) noexcept {
    g_about = what;
}

vm& vm::current() {
    if (vm* m = current_machine_or_null()) return *m;
    static std::once_flag once;
    std::call_once(once, boot);
    return *current_machine_or_null();
}

} // namespace pc
