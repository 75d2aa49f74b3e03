#include "pc/frontends/terminal/term_guard.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace pc::term {

terminal_guard guard;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Async-signal-safe from here to the handlers.
void restore_now() {
    if (!guard.owned.exchange(false)) return;
    const int saved_errno = errno;
    write_all(guard.out_fd, leave_sequence.data(), leave_sequence.size());
    ::tcsetattr(guard.in_fd, TCSANOW, &guard.saved);
    errno = saved_errno;
}

bool notify(unsigned char message) {
    const int fd = guard.wake_fd.load();
    if (fd < 0) return false;
    ssize_t w;
    do
        w = ::write(fd, &message, 1);
    while (w < 0 && errno == EINTR);
    return w == 1;
}

namespace {

void on_end_signal(int sig) {
    const int saved_errno = errno;
    // The first goes to the thread, which puts the terminal back and ends
    // the machine the normal way. A second one, or one that comes when no
    // thread listens, ends the process now.
    if (!guard.end_taken.exchange(true) && notify(static_cast<unsigned char>(sig))) {
        errno = saved_errno;
        return;
    }
    restore_now();
    ::sigaction(sig, &guard.old[sig], nullptr);
    ::raise(sig); // delivered under the old action once this handler returns
    errno = saved_errno;
}

void on_crash(int sig, siginfo_t* info, void*) {
    restore_now();
    ::sigaction(sig, &guard.old[sig], nullptr);
    // A fault happens again when the instruction is retried, now under the
    // old action (the default, or a sanitizer's report); a signal that was
    // sent must be sent again.
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void on_stop_signal(int) {
    const int saved_errno = errno;
    restore_now(); // the shell gets its terminal back while we are stopped
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, nullptr);
    ::raise(SIGTSTP);
    errno = saved_errno;
}

void on_notice_signal(int sig) {
    const int saved_errno = errno;
    notify(static_cast<unsigned char>(sig));
    errno = saved_errno;
}

// End of the async-signal-safe part.

void install(int sig, void (*handler)(int), bool respect_ignore) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    if (respect_ignore && old.sa_handler == SIG_IGN)
        return; // nohup and shells without job control ask for this
    if (!guard.installed[sig]) guard.old[sig] = old;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
    guard.installed[sig] = true;
}

} // namespace

void install_handlers() {
    for (int sig : end_signals)
        install(sig, on_end_signal, true);
    install(SIGTSTP, on_stop_signal, true);
    install(SIGCONT, on_notice_signal, false);
    install(SIGWINCH, on_notice_signal, false);
    for (int sig : crash_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) old.sa_handler = SIG_DFL; // an ignored fault would only repeat
        guard.old[sig] = old;
        struct sigaction sa {};
        sa.sa_sigaction = on_crash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
        guard.installed[sig] = true;
    }
}

void rearm_stop_handler() {
    install(SIGTSTP, on_stop_signal, true);
}

void remove_handlers() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (guard.installed[sig]) {
            ::sigaction(sig, &guard.old[sig], nullptr);
            guard.installed[sig] = false;
        }
}

} // namespace pc::term
