// The machine of a program: made on the first call into pc.h, from the
// environment (PC_DISPLAY, PC_SCRIPT, COMSPEC).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "pc/script.h"
#include "pc/vm.h"

namespace pc {

namespace {

// The machine lives until the process ends: it is never destroyed, so no
// device thread outlives it during static destruction.
vm* g_machine = nullptr;

[[noreturn]] void boot_error(const std::string& msg) {
    std::string line = msg + "\n";
    (void)!::write(2, line.data(), line.size());
    _exit(2);
}

std::unique_ptr<frontend> choose_frontend() {
    const char* want = std::getenv("PC_DISPLAY");
    std::string choice = want && *want ? want : "";
    if (!choice.empty() && choice != "window" && choice != "terminal" && choice != "none")
        boot_error("PC_DISPLAY is '" + choice + "': use window, terminal or none");
    bool has_display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                       (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    bool has_tty = ::isatty(0) && ::isatty(1);
    std::string error;
    if (choice == "window" || (choice.empty() && has_display)) {
        if (auto fe = make_window_frontend(error)) return fe;
        std::fprintf(stderr, "pc: cannot open a window: %s\n", error.c_str());
        if (!has_tty) {
            std::fprintf(stderr, "pc: no terminal either; running without a display\n");
            return make_none_frontend();
        }
        std::fprintf(stderr, "pc: using the terminal instead\n");
        choice = "terminal";
    }
    if (choice == "terminal" || (choice.empty() && has_tty)) {
        if (auto fe = make_terminal_frontend(error)) return fe;
        std::fprintf(stderr, "pc: cannot use the terminal: %s; running without a display\n", error.c_str());
    }
    return make_none_frontend();
}

std::string default_comspec() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string p(buf, std::size_t(n));
        std::string cmd = p.substr(0, p.rfind('/')) + "/pccmd";
        if (::access(cmd.c_str(), X_OK) == 0) return cmd;
    }
    return "/bin/sh";
}

void boot() {
    // DOS sets COMSPEC at boot; so does this machine: to its interpreter
    // (pccmd, beside the programs: DOS programs through pcdos, the rest
    // through the host's shell), else to the host's shell.
    if (!std::getenv("COMSPEC")) ::setenv("COMSPEC", default_comspec().c_str(), 1);

    vm::options o;
    o.clock = clock_kind::real;
    if (int fd = vm::machine_from_environment(); fd >= 0) {
        // Started by a program of a machine: join it. Its maker runs the
        // devices, the display and the script.
        o.attach_fd = fd;
    } else {
        o.shared = true;
        if (const char* path = std::getenv("PC_SCRIPT"); path && *path) {
            std::ifstream in(path, std::ios::binary);
            if (!in) boot_error(std::string("PC_SCRIPT ") + path + ": " + std::strerror(errno));
            std::stringstream text;
            text << in.rdbuf();
            o.scr = std::make_unique<script>();
            try {
                o.scr->parse(text.str());
            } catch (const std::exception& e) {
                boot_error(std::string("PC_SCRIPT ") + path + ": " + e.what());
            }
        }
        o.fe = choose_frontend();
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

vm& vm::current() {
    if (vm* m = current_machine_or_null()) return *m;
    static std::once_flag once;
    std::call_once(once, boot);
    return *current_machine_or_null();
}

} // namespace pc
