// The terminal front end: the PC screen in the terminal's alternate screen,
// the terminal's keys as scan codes. One thread polls the terminal and a
// self-pipe; a second sleeps on the machine's video_seq and pokes the pipe,
// so an idle text screen costs nothing. A graphics mode is compared with what
// is shown at the refresh rate, since programs write the frame buffer directly.
//
// The terminal's modes are put back on every way out: stop(), the exit of
// the process (atexit), the end signals, the crash signals, and while the
// process is stopped by job control.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "pc/frontends/host_actions.h"
#include "pc/frontends/screenshot.h"
#include "pc/frontends/terminal/term_frontend.h"
#include "pc/frontends/terminal/term_guard.h"
#include "pc/frontends/terminal/term_keys.h"
#include "pc/frontends/terminal/term_mouse.h"
#include "pc/frontends/terminal/term_render.h"
#include "pc/machine/futex.h"
#include "pc/screen/screen.h"
#include "pc/screen/text_left.h"

namespace pc {
namespace {

using term::enter_sequence;
using term::guard;
using term::install_handlers;
using term::leave_sequence;
using term::msg_stop;
using term::msg_video;
using term::remove_handlers;
using term::restore_now;

using steady = std::chrono::steady_clock;
constexpr auto escape_wait = std::chrono::milliseconds(term::escape_timeout_ms);
// After an end signal the machine ends the program within a few seconds; if
// it has not, the signal's own action ends the process.
constexpr auto signal_grace = std::chrono::seconds(5);
constexpr long long watch_timeout_ns = 250'000'000;

class terminal_frontend;
std::atomic<int> instances{0};
std::atomic<terminal_frontend*> running{nullptr};

class terminal_frontend final : public frontend {
  public:
    terminal_frontend(int in_fd, int out_fd, term::colour_depth depth, int frame_rate, int kbytes_per_s,
                      bool mouse)
        : in_fd_(in_fd), out_fd_(out_fd), depth_(depth), frame_rate_(frame_rate), kbytes_per_s_(kbytes_per_s),
          mouse_(mouse) {
        ++instances;
    }
    ~terminal_frontend() override {
        stop();
        ::close(in_fd_);
        ::close(out_fd_);
        --instances;
    }
    terminal_frontend(const terminal_frontend&) = delete;
    terminal_frontend& operator=(const terminal_frontend&) = delete;

    const char* name() const override { return "terminal"; }

    void start(frontend_host& host) override {
        std::lock_guard lk(life_mu_);
        if (started_) return;
        started_ = true;
        host_ = &host;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return; // no pipe, no thread: the machine runs without a screen
        wake_r_ = fds[0];
        wake_w_ = fds[1];
        ::tcgetattr(in_fd_, &guard.saved);
        guard.in_fd = in_fd_;
        guard.out_fd = out_fd_;
        guard.end_taken = false;
        guard.wake_fd = wake_w_;
        install_handlers();
        static std::once_flag at_exit;
        std::call_once(at_exit, [] {
            std::atexit([] {
                if (terminal_frontend* f = running.load()) f->process_exiting();
            });
            if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(restore_now);
        });
        query_size();
        {
            std::lock_guard out(out_mu_);
            enter();
        }
        running = this;
        // Read before the first drawing, so that every change after it is
        // noticed, however late the watcher starts.
        const std::uint32_t seen = video_seq().load();
        thread_ = std::thread([this] { run(); });
        watcher_ = std::jthread([this, seen](std::stop_token st) { watch(st, seen); });
    }

    void stop() override {
        std::lock_guard lk(life_mu_);
        if (!started_ || stopped_) return;
        stopped_ = true;
        stop_requested_ = true;
        const bool own_thread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
        if (wake_w_ >= 0) {
            const unsigned char m = msg_stop;
            (void)!::write(wake_w_, &m, 1);
        }
        if (watcher_.joinable()) {
            watcher_.request_stop();
            // Spurious for other sleepers on video_seq, who check and sleep on.
            futex_wake_all(video_seq());
            watcher_.join();
        }
        if (thread_.joinable()) {
            if (own_thread)
                thread_.detach(); // not meant to happen: stop() from the thread itself
            else
                thread_.join();
        }
        {
            std::lock_guard out(out_mu_);
            restore_now();
            leave_text_behind();
        }
        guard.wake_fd = -1;
        remove_handlers();
        running = nullptr;
        if (!own_thread) {
            ::close(wake_r_);
            ::close(wake_w_);
            wake_r_ = wake_w_ = -1;
        }
    }

  private:
    // The text screen's rows on the terminal, now in its own modes, as a
    // PC's screen stays when its program ends. Under out_mu_.
    void leave_text_behind() {
        if (hung_up_) return;
        std::string rows;
        {
            std::lock_guard g(host_->state_lock());
            rows = text_left_behind(picture_of(host_->state().video, false));
        }
        // A machine ended by a signal says so: its status alone shows nothing.
        if (const int sig = ended_by_.load(); sig > 0) {
            const char* name = sigabbrev_np(sig);
            rows += std::string("pc: ended by SIG") + (name ? name : "?") + "\n";
        }
        write_all(out_fd_, rows.data(), rows.size());
    }

    // exit() with the front end still running (a program that returns from
    // main without the machine's shutdown, or exits from elsewhere).
    void process_exiting() {
        if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
            restore_now();
            return;
        }
        stop();
    }

    std::atomic<std::uint32_t>& video_seq() {
        // futex_wait only reads the word; the state is const to front ends.
        return const_cast<std::atomic<std::uint32_t>&>(host_->state().video_seq);
    }

    // The terminal into raw mode and the alternate screen. Under out_mu_.
    void enter() {
        termios raw = guard.saved;
        // Ctrl-C, Ctrl-Z, Ctrl-S and the rest are PC keys. Output processing
        // stays as it was: only the machine's own messages on standard error
        // use it, and they stay readable.
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        guard.owned = true;
        ::tcsetattr(in_fd_, TCSANOW, &raw);
        write_all(out_fd_, enter_sequence.data(), enter_sequence.size());
        if (mouse_) write_all(out_fd_, term::mouse_on_sequence.data(), term::mouse_on_sequence.size());
    }

    // Leaves the terminal for good (end signal, hang-up): modes back, no
    // more drawing or reading.
    void detach() {
        {
            std::lock_guard out(out_mu_);
            restore_now();
        }
        detached_ = true;
    }

    void query_size() {
        winsize ws{};
        if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
            ::ioctl(in_fd_, TIOCGWINSZ, &ws);
        cols_ = ws.ws_col;
        rows_ = ws.ws_row;
        if (cols_ <= 0 || rows_ <= 0) { // a terminal that does not say: what the environment says
            const char* c = std::getenv("COLUMNS");
            const char* l = std::getenv("LINES");
            cols_ = c ? std::atoi(c) : 0;
            rows_ = l ? std::atoi(l) : 0;
            if (cols_ <= 0 || rows_ <= 0) {
                cols_ = 80;
                rows_ = 24;
            }
        }
        aspect_ = 0.5;
        if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && ws.ws_col > 0 && ws.ws_row > 0)
            aspect_ = (double(ws.ws_xpixel) / ws.ws_col) / (double(ws.ws_ypixel) / ws.ws_row);
    }

    // Returns false when the terminal is gone.
    bool write_out(const std::string& s) {
        std::lock_guard out(out_mu_);
        if (!guard.owned) return true;
        return write_all(out_fd_, s.data(), s.size());
    }

    // Draws what changed since the last drawing, or everything; false when
    // the terminal is gone.
    bool refresh(bool whole, const std::string& note) {
        const bool changed = view_.look(host_->state().video, host_->state_lock());
        sent_ = 0;
        if (!whole && !changed && note == drawn_note_) return true;
        drawn_note_ = note;
        term::frame f = term::compose(view_.latest(), cols_, rows_, aspect_, depth_, note);
        const int tolerance = term::colour_tolerance(depth_);
        if (!whole) term::keep_close_cells(frame_, f, tolerance);
        const std::string out = term::update(whole ? term::frame{} : frame_, f, depth_, tolerance);
        sent_ = out.size();
        const bool ok = write_out(out);
        frame_ = std::move(f);
        view_.show_latest();
        return ok;
    }

    void watch(const std::stop_token& st, std::uint32_t seen) {
        auto& seq = video_seq();
        while (!st.stop_requested()) {
            futex_wait(seq, seen, watch_timeout_ns);
            const std::uint32_t now = seq.load();
            if (now == seen) continue;
            seen = now;
            if (!video_note_.exchange(true)) {
                const unsigned char m = msg_video;
                (void)!::write(wake_w_, &m, 1);
            }
        }
    }

    // What the thread's loop keeps from one round to the next.
    struct loop_state {
        term::key_decoder decoder;
        term::mouse_translator mouse;
        std::vector<term::key_event> events;
        steady::time_point last_input{}, next_draw = steady::now(), signal_deadline{};
        notice note;            // what a host key did, for a few seconds
        int pending_signal = 0; // an end signal whose own action follows after the grace time
        bool dirty = true, whole = true, input_open = true;
    };

    // One round: wait for the self-pipe, a key or the next thing due; then
    // take the messages and keys, and draw when it is time.
    void run() {
        loop_state l;
        while (!stop_requested_) {
            const bool reading = l.input_open && !detached_;
            pollfd fds[2] = {{wake_r_, POLLIN, 0}, {in_fd_, POLLIN, 0}};
            if (::poll(fds, reading ? 2 : 1, poll_timeout(l)) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) read_messages(l);
            if (stop_requested_) break;
            if (reading && fds[1].revents) read_input(l, fds[1].revents);
            send_keys(l);
            if (l.pending_signal && steady::now() >= l.signal_deadline) resend_signal(l);
            draw_if_due(l);
        }
    }

    // A graphics mode is looked at every interval: programs write the frame
    // buffer without telling.
    bool wants_draw(const loop_state& l) const {
        return !detached_ && guard.owned && (l.dirty || !view_.shown().text);
    }

    // Milliseconds until something is due without input (the end of an
    // escape sequence's wait, the next drawing, the end of a signal's grace
    // time); -1 when nothing is.
    int poll_timeout(const loop_state& l) const {
        const auto now = steady::now();
        std::optional<steady::time_point> wake;
        auto at = [&](steady::time_point t) {
            if (!wake || t < *wake) wake = t;
        };
        if (l.decoder.pending()) at(l.last_input + escape_wait);
        if (wants_draw(l)) at(l.next_draw);
        if (l.note.changes(now) != steady::time_point::max()) at(l.note.changes(now));
        if (l.pending_signal) at(l.signal_deadline);
        if (!wake) return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
        return int(std::clamp<long long>(ms, 0, 60000));
    }

    void read_messages(loop_state& l) {
        unsigned char msgs[64];
        const ssize_t n = ::read(wake_r_, msgs, sizeof msgs);
        for (ssize_t i = 0; i < n; ++i)
            on_message(l, msgs[i]);
    }

    void on_message(loop_state& l, int m) {
        if (m == msg_video) {
            video_note_ = false;
            l.dirty = true;
        } else if (m == SIGWINCH) {
            query_size();
            l.dirty = l.whole = true;
        } else if (m == SIGCONT) {
            resume(l);
        } else if (m != msg_stop) {
            end_machine(l, m);
        }
    }

    // Back from a job-control stop: our modes again, and the screen whole.
    void resume(loop_state& l) {
        std::lock_guard out(out_mu_);
        if (detached_ || guard.owned) return;
        term::rearm_stop_handler();
        enter();
        query_size();
        l.dirty = l.whole = true;
    }

    // Bytes from the terminal into the key decoder; a terminal that hangs up
    // ends the machine.
    void read_input(loop_state& l, short revents) {
        if (revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::read(in_fd_, buf, sizeof buf);
            if (n > 0) {
                l.decoder.feed(std::string_view(buf, std::size_t(n)), l.events);
                l.last_input = steady::now();
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                l.input_open = false;
            }
        } else {
            l.input_open = false; // POLLHUP, POLLERR: the terminal hung up
        }
        if (!l.input_open) end_machine(l, SIGHUP);
    }

    // The keys decoded so far (a lone Esc once its wait is over) to the
    // machine as scan codes.
    void send_keys(loop_state& l) {
        if (l.decoder.pending() && steady::now() - l.last_input >= escape_wait) l.decoder.timeout(l.events);
        for (const term::key_event& e : l.events) {
            if (detached_ || host_->ending()) break;
            const term::host_key hk = term::host_key_of(e);
            if (hk == term::host_key::end) {
                host_->request_end(end_key_status); // the terminal stays ours until stop()
                break;
            }
            if (hk == term::host_key::screenshot || hk == term::host_key::slower ||
                hk == term::host_key::faster) {
                host_action_key(l, hk);
                continue;
            }
            const std::vector<std::uint8_t> bytes =
                term::scancodes(hk == term::host_key::pause ? term::key_event{"Pause", 0} : e);
            if (!bytes.empty()) host_->send_typed_key(bytes.data(), bytes.size());
        }
        l.events.clear();
        const std::vector<term::mouse_report> reports = l.decoder.take_mouse();
        if (reports.empty()) return;
        picture shape; // the one screen of the reports read together
        {
            std::lock_guard g(host_->state_lock());
            shape = picture_of(host_->state().video, false); // the screen may not be drawn yet
        }
        const term::picture_cells place = term::picture_on_terminal(shape, cols_, rows_, aspect_);
        for (const term::mouse_report& r : reports) {
            if (detached_ || host_->ending()) break;
            const auto e = l.mouse.report(r, place);
            if (e.place) host_->mouse_place(e.fx, e.fy);
            if (e.buttons) host_->mouse_buttons(e.held);
        }
    }

    // Ctrl-F5, Ctrl-F11, Ctrl-F12: done here, and said on the last row.
    void host_action_key(loop_state& l, term::host_key hk) {
        std::string said;
        if (hk == term::host_key::screenshot) {
            try {
                said = "Screenshot " + save_screenshot(host_->state(), host_->state_lock(), ".");
            } catch (const std::exception& e) {
                said = std::string("No screenshot: ") + e.what();
            }
        } else {
            said = speed_notice(host_->change_speed(hk == term::host_key::faster ? 1 : -1));
        }
        l.note.show(said, steady::now());
        l.dirty = true;
    }

    // The machine is asked to end; the signal's own action follows if it has
    // not ended within the grace time.
    void end_machine(loop_state& l, int sig) {
        if (detached_) return;
        if (sig == SIGHUP) hung_up_ = true;
        ended_by_ = sig;
        detach();
        host_->request_end(128 + sig);
        l.pending_signal = sig;
        l.signal_deadline = steady::now() + signal_grace;
    }

    void resend_signal(loop_state& l) {
        ::sigaction(l.pending_signal, &guard.old[l.pending_signal], nullptr);
        ::raise(l.pending_signal);
        l.pending_signal = 0;
    }

    void draw_if_due(loop_state& l) {
        const auto t = steady::now();
        if (l.note.at(t) != drawn_note_) l.dirty = true; // a notice came or went
        if (!wants_draw(l) || t < l.next_draw) return;
        if (!refresh(l.whole, l.note.at(t))) end_machine(l, SIGHUP);
        l.dirty = l.whole = false;
        l.next_draw = t + term::redraw_interval(sent_, frame_rate_, kbytes_per_s_);
        hint_if_small(l, t);
    }

    // A terminal that has become smaller than the text screen says so, and
    // how to end the machine, for a few seconds on its last row: afterwards
    // the hint covers nothing of the screen.
    void hint_if_small(loop_state& l, steady::time_point t) {
        const picture& p = view_.shown();
        const int screen_cols = p.cols, screen_rows = p.rows;
        const bool small = p.text && term::smaller_than_text_screen(cols_, rows_, screen_cols, screen_rows);
        const std::array<int, 4> size{cols_, rows_, screen_cols, screen_rows};
        if (!small) {
            hinted_for_ = {};
            return;
        }
        if (size == hinted_for_) return;
        hinted_for_ = size;
        l.note.show(term::small_terminal_hint(cols_, rows_, screen_cols, screen_rows), t);
        l.dirty = true;
    }

    const int in_fd_, out_fd_;
    const term::colour_depth depth_;
    const int frame_rate_;   // the redraws a second a terminal is given
    const int kbytes_per_s_; // and the bytes it is sent at most
    const bool mouse_;       // the terminal reports the mouse

    frontend_host* host_ = nullptr;
    std::mutex life_mu_; // start and stop
    std::mutex out_mu_;  // writes to the terminal and its modes
    bool started_ = false, stopped_ = false;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> detached_{false};
    std::atomic<bool> hung_up_{false}; // the terminal is gone: nothing more to write
    std::atomic<int> ended_by_{0};     // the end signal that ended the machine
    std::atomic<bool> video_note_{false};
    int wake_r_ = -1, wake_w_ = -1;
    int cols_ = 80, rows_ = 24;
    double aspect_ = 0.5;
    screen_view view_;                // what the terminal was drawn from, and the latest look
    term::frame frame_;               // what the terminal shows
    std::string drawn_note_;          // the notice it shows
    std::size_t sent_ = 0;            // the bytes the last redraw sent
    std::array<int, 4> hinted_for_{}; // the terminal's size and the screen's the hint was for
    std::thread thread_;
    std::jthread watcher_;
};

} // namespace

std::unique_ptr<frontend> term::make_frontend(int in_fd, int out_fd, std::string& error) {
    termios t{};
    if (!::isatty(in_fd) || ::tcgetattr(in_fd, &t) != 0) {
        error = "standard input is not a terminal";
        return nullptr;
    }
    if (!::isatty(out_fd)) {
        error = "standard output is not a terminal";
        return nullptr;
    }
    if (instances.load() > 0) {
        error = "another terminal front end is running in this process";
        return nullptr;
    }
    const int in = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
    const int out = in < 0 ? -1 : ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
    if (out < 0) {
        error = std::string("cannot duplicate the terminal: ") + std::strerror(errno);
        if (in >= 0) ::close(in);
        return nullptr;
    }
    const int rate = term::frame_rate_from_env(std::getenv("PC_TERMINAL_FPS"), error);
    const int kbps = rate == 0 ? 0 : term::byte_rate_from_env(std::getenv("PC_TERMINAL_KBPS"), error);
    if (kbps == 0) {
        ::close(in);
        ::close(out);
        return nullptr;
    }
    const char* colorterm = std::getenv("COLORTERM");
    const std::string tmux = colorterm && *colorterm ? std::string() : term::tmux_client_features();
    return std::make_unique<terminal_frontend>(
        in, out,
        term::colour_depth_from_env(colorterm, std::getenv("TERM"), tmux.empty() ? nullptr : tmux.c_str()),
        rate, kbps, term::offers_mouse(std::getenv("TERM")));
}

std::unique_ptr<frontend> make_terminal_frontend(std::string& error) {
    const char* t = std::getenv("TERM");
    if (!t || !*t || std::string_view(t) == "dumb") {
        error = "TERM is unset or dumb: the terminal cannot place the cursor";
        return nullptr;
    }
    return term::make_frontend(STDIN_FILENO, STDOUT_FILENO, error);
}

} // namespace pc
