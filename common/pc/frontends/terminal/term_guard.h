// The terminal's modes and the signal handlers that put them back: on
// every way out (the end signals, the crash signals, a sanitizer's report)
// and while the process is stopped by job control.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string_view>
#include <termios.h>

#include "pc/frontends/fd_write.h"

namespace pc::term {

// Alternate screen, autowrap off (the last column can be written without a
// scroll), cursor hidden, screen cleared; and back, mouse reports off too
// (term_mouse.h turns them on where the terminal has them).
constexpr std::string_view enter_sequence = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[H\x1b[2J";
constexpr std::string_view leave_sequence =
    "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

// Messages on the self-pipe: a signal number, or one of these.
constexpr unsigned char msg_stop = 0;
constexpr unsigned char msg_video = 200;

constexpr int end_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

// What the signal handlers need, as plain data set before they are
// installed: signal handlers cannot reach an object, so this is the one
// piece of global state of the front end.
struct terminal_guard {
    std::atomic<bool> owned{false}; // the terminal is in our modes
    int in_fd = -1, out_fd = -1;
    termios saved{};
    std::atomic<int> wake_fd{-1};       // the running front end's pipe
    std::atomic<bool> end_taken{false}; // an end signal went to the thread
    struct sigaction old[NSIG] {};
    bool installed[NSIG]{};
};
extern terminal_guard guard;

// Async-signal-safe: the terminal back in its own modes; a message to the
// running front end.
void restore_now();
bool notify(unsigned char message);

void install_handlers();
void remove_handlers();
// After a job-control stop: the stop handler, which put itself aside, again.
void rearm_stop_handler();

} // namespace pc::term

// A sanitizer that finds an error ends the process its own way, without a
// signal; its death callback puts the terminal back then.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));
