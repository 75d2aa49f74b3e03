// The terminal front end on a pseudo-terminal with a stand-in machine: the
// terminal's modes taken and given back (stop, exit, crash, end signals,
// hang-up), keys reaching the machine as scan codes, and the screen drawn
// and redrawn as it changes. What the front end writes is run through the
// small terminal of vt_screen.h and checked as a person would see it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "fileio/palettes.h"
#include "pc/frontends/terminal/term_frontend.h"
#include "pc/frontends/terminal/term_mouse.h"
#include "pc/machine/futex.h"
#include "vt_screen.h"

namespace {

using namespace std::chrono_literals;
constexpr auto patience = 10s; // for what the front end's thread does

constexpr std::string_view enter_alternate = "\x1b[?1049h";
constexpr std::string_view leave_alternate = "\x1b[?1049l";

class fake_machine : public pc::frontend_host {
  public:
    fake_machine() : st_(std::make_unique<pc::machine_state>()) {
        pc::video_state& v = st_->video;
        v.mode = pc::mode_text;
        std::copy_n(pc::text_mode_dac, 768, &v.dac[0][0]);
        std::fill(std::begin(v.text), std::end(v.text), std::uint16_t(0x0720));
    }
    const pc::machine_state& state() const override { return *st_; }
    pc::machine_lock& state_lock() const override { return st_->lock; }
    void send_scancodes(const std::uint8_t* bytes, std::size_t n) override {
        std::lock_guard g(mu_);
        received_.insert(received_.end(), bytes, bytes + n);
        cv_.notify_all();
    }
    void request_end(int status) override {
        std::lock_guard g(mu_);
        end_status_ = status;
        cv_.notify_all();
    }
    bool ending() const override { return end_status_ != 0; }
    void mouse_place(double fx, double fy) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "at %.3f %.3f", fx, fy);
        note(buf);
    }
    void mouse_buttons(std::uint8_t held) override { note("held " + std::to_string(held)); }

    // Changes the screen as the machine does: under the lock, then a bump.
    void change(const std::function<void(pc::video_state&)>& f) {
        {
            std::lock_guard g(st_->lock);
            f(st_->video);
        }
        pc::bump(st_->video_seq);
    }
    pc::video_state& video() { return st_->video; }

    bool wait_received(const std::vector<std::uint8_t>& want) {
        std::unique_lock lk(mu_);
        const bool ok = cv_.wait_for(lk, patience, [&] { return received_ == want; });
        received_.clear();
        return ok;
    }
    // Waits for the mouse to have been told these, in order; what it was
    // told, when it was not.
    std::string wait_mouse(const std::vector<std::string>& want) {
        std::unique_lock lk(mu_);
        const bool ok = cv_.wait_for(lk, patience, [&] { return mouse_ == want; });
        std::string told;
        for (const std::string& m : mouse_)
            told += "[" + m + "]";
        mouse_.clear();
        return ok ? "" : told;
    }
    int wait_end() {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, patience, [&] { return end_status_ != 0; });
        return end_status_;
    }

  private:
    void note(const std::string& what) {
        std::lock_guard g(mu_);
        mouse_.push_back(what);
        cv_.notify_all();
    }
    std::unique_ptr<pc::machine_state> st_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> received_;
    std::vector<std::string> mouse_;
    std::atomic<int> end_status_{0};
};

// A pseudo-terminal whose master side is read all the time (so the front
// end never blocks on a full buffer) into a record of everything written.
class pty {
  public:
    pty(int cols, int rows) {
        winsize ws{};
        ws.ws_col = std::uint16_t(cols);
        ws.ws_row = std::uint16_t(rows);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
            throw std::runtime_error("openpty failed");
        ::tcgetattr(slave_, &cooked_);
    }
    ~pty() {
        stop_reading();
        if (master_ >= 0) ::close(master_);
        ::close(slave_);
    }
    void start_reading() {
        reader_ = std::thread([this] {
            char buf[4096];
            while (!quit_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard g(mu_);
                out_.append(buf, std::size_t(n));
                cv_.notify_all();
            }
        });
    }
    void stop_reading() {
        quit_ = true;
        if (reader_.joinable()) reader_.join();
    }
    void hang_up() {
        stop_reading();
        ::close(master_);
        master_ = -1;
    }
    int slave() const { return slave_; }
    void type(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size())); }
    void resize(int cols, int rows) {
        winsize ws{};
        ws.ws_col = std::uint16_t(cols);
        ws.ws_row = std::uint16_t(rows);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }
    std::string output() {
        std::lock_guard g(mu_);
        return out_;
    }
    bool wait_output(const std::function<bool(const std::string&)>& pred) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, patience, [&] { return pred(out_); });
    }
    // Waits until the screen the output draws satisfies pred.
    bool wait_screen(int cols, int rows, const std::function<bool(const vt::screen&)>& pred) {
        return wait_output([&](const std::string& out) {
            vt::screen s(cols, rows);
            s.run(out);
            return pred(s);
        });
    }
    bool modes_are_cooked() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return now.c_lflag == cooked_.c_lflag && now.c_iflag == cooked_.c_iflag &&
               now.c_oflag == cooked_.c_oflag && now.c_cflag == cooked_.c_cflag;
    }
    bool modes_are_raw() const {
        termios now{};
        ::tcgetattr(slave_, &now);
        return (now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (now.c_iflag & (ICRNL | IXON)) == 0;
    }

  private:
    int master_ = -1, slave_ = -1;
    termios cooked_{};
    std::thread reader_;
    std::atomic<bool> quit_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;
};

// The alternate screen was left after it was last entered.
bool left_alternate_screen(const std::string& out) {
    const auto enter = out.rfind(enter_alternate);
    const auto leave = out.rfind(leave_alternate);
    return enter != std::string::npos && leave != std::string::npos && leave > enter;
}

class TermFrontend : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("COLORTERM", "truecolor", 1);
        ::setenv("TERM", "xterm-256color", 1);
    }
    std::unique_ptr<pc::frontend> make(pty& p) {
        std::string error;
        auto fe = pc::term::make_frontend(p.slave(), p.slave(), error);
        EXPECT_TRUE(fe) << error;
        return fe;
    }
};

TEST_F(TermFrontend, RefusesWhatIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string error;
    EXPECT_EQ(pc::term::make_frontend(fds[0], fds[1], error), nullptr);
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(TermFrontend, TakesTheTerminalAndGivesItBack) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    EXPECT_STREQ(fe->name(), "terminal");
    {
        std::string error;
        EXPECT_EQ(pc::term::make_frontend(p.slave(), p.slave(), error), nullptr) << "one at a time";
    }
    fe->start(m);
    EXPECT_TRUE(p.modes_are_raw());
    EXPECT_TRUE(p.wait_output([](const std::string& o) { return o.find(enter_alternate) != o.npos; }));
    fe->stop();
    EXPECT_TRUE(p.modes_are_cooked());
    EXPECT_TRUE(p.wait_output(left_alternate_screen));
    fe->stop(); // again: nothing more happens
    EXPECT_TRUE(p.modes_are_cooked());
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal actions put back";
}

TEST_F(TermFrontend, TypedKeysReachTheMachineAsScanCodes) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    const struct {
        std::string_view bytes;
        std::vector<std::uint8_t> scancodes;
    } cases[] = {
        {"a", {0x1E, 0x9E}},
        {"\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
        {"\x03", {0x1D, 0x2E, 0xAE, 0x9D}}, // Ctrl-C is a PC key, not a signal
        {"`", {0x29, 0xA9}},
        {"\x1b", {0x01, 0x81}}, // after the escape timeout
        {"\r", {0x1C, 0x9C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        p.type(c.bytes);
        EXPECT_TRUE(m.wait_received(c.scancodes));
    }
    fe->stop();
}

// Where the terminal reports the mouse, its reports are asked for on the way
// in and turned off on the way out; a report is a place on the PC's screen
// and the buttons held. A terminal that has none is not asked.
TEST_F(TermFrontend, MouseReportsAreAskedForAndReachTheMachine) {
    const std::string_view on = pc::term::mouse_on_sequence, off = "\x1b[?1003l";
    {
        pty p(80, 25);
        p.start_reading();
        fake_machine m;
        auto fe = make(p);
        ASSERT_TRUE(fe);
        fe->start(m);
        EXPECT_TRUE(p.wait_output([&](const std::string& o) { return o.find(on) != o.npos; }));
        p.type("\x1b[<0;41;13M");
        EXPECT_EQ(m.wait_mouse({"at 0.506 0.500", "held 1"}), "");
        p.type("a\x1b[<32;1;1M\x1b[<0;1;1mb"); // a drag to the top left corner and the release, keys around
        EXPECT_EQ(m.wait_mouse({"at 0.006 0.020", "at 0.006 0.020", "held 0"}), "");
        EXPECT_TRUE(m.wait_received({0x1E, 0x9E, 0x30, 0xB0}));
        fe->stop();
        const std::string o = p.output();
        EXPECT_GT(o.rfind(off), o.rfind(on));
    }
    ::setenv("TERM", "linux", 1);
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    EXPECT_TRUE(p.wait_output([](const std::string& o) { return o.find(enter_alternate) != o.npos; }));
    fe->stop();
    EXPECT_EQ(p.output().find(on), std::string::npos);
}

TEST_F(TermFrontend, DrawsTheScreenAndItsChanges) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    m.change([](pc::video_state& v) {
        const char* s = "Hello";
        for (int i = 0; s[i]; ++i)
            v.text[i] = std::uint16_t(0x0700 | s[i]);
        v.text[79] = 0x07DB; // a full block in the last column
        v.cursor_x = 5;
        v.cursor_y = 0;
    });
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) {
        return s.alternate && s.row_text(0).starts_with("Hello ") && s.at(79, 0).ch == U'\u2588' &&
               s.at(0, 0).fg == pc::rgb{170, 170, 170} && s.cursor_visible && s.x == 5 && s.y == 0;
    }));

    m.change([](pc::video_state& v) {
        v.text[5 * 80 + 10] = 0x1F00 | 'Z';
        v.cursor_x = 11;
        v.cursor_y = 5;
    });
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) {
        return s.at(10, 5).ch == U'Z' && s.at(10, 5).bg == pc::rgb{0, 0, 170} &&
               s.at(10, 5).fg == pc::rgb{255, 255, 255} && s.x == 11 && s.y == 5 &&
               s.row_text(0).starts_with("Hello ");
    }));
    fe->stop();
}

// A change to mode 01h shows its 40 columns a row at the left, and nothing
// of the 80-column screen before stays right of them.
TEST_F(TermFrontend, FortyColumnModeShowsFortyCellsARow) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    m.change([](pc::video_state& v) {
        for (int i = 0; i < 80; ++i)
            v.text[i] = std::uint16_t(0x0700 | 'x');
    });
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) { return s.at(79, 0).ch == U'x'; }));
    m.change([](pc::video_state& v) {
        v.mode = 0x01;
        std::fill(std::begin(v.text), std::end(v.text), std::uint16_t(0x0720));
        const char* text = "Forty";
        for (int i = 0; text[i]; ++i)
            v.text[40 + i] = std::uint16_t(0x1F00 | text[i]); // row 1: a row is 40 cells
        v.text[40 + 39] = 0x07DB;
        v.cursor_x = 39;
        v.cursor_y = 1;
    });
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) {
        return s.row_text(1).starts_with("Forty ") && s.at(39, 1).ch == U'\u2588' && s.at(40, 1).ch == U' ' &&
               s.at(0, 0).ch == U' ' && s.at(79, 0).ch == U' ' && s.at(0, 1).bg == pc::rgb{0, 0, 170} &&
               s.cursor_visible && s.x == 39 && s.y == 1;
    }));
    fe->stop();
}

TEST_F(TermFrontend, PicturesAreWatchedWithoutNotice) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    m.change([](pc::video_state& v) {
        v.mode = pc::mode_vga;
        std::copy_n(pc::vga_default_palette, 768, &v.dac[0][0]);
        std::fill(std::begin(v.vram), std::end(v.vram), 1); // blue
    });
    // 80x25 holds a 67x25 grid, 6 columns of margin.
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) {
        return s.at(6, 0).ch == U'\u2580' && s.at(6, 0).fg == pc::rgb{0, 0, 170} && !s.cursor_visible &&
               s.at(5, 0).ch == U' ';
    }));
    // A program writes the frame buffer directly; nothing tells the front end.
    for (int i = 0; i < 64000; ++i)
        m.video().vram[i] = 4; // red
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) {
        return s.at(40, 12).fg == pc::rgb{170, 0, 0} && s.at(40, 12).bg == pc::rgb{170, 0, 0};
    }));
    fe->stop();
}

TEST_F(TermFrontend, ResizedTerminalIsRedrawn) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    m.change([](pc::video_state& v) { v.text[0] = 0x0700 | 'M'; });
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    EXPECT_TRUE(p.wait_screen(80, 25, [](const vt::screen& s) { return s.at(0, 0).ch == U'M'; }));
    p.resize(60, 20);
    ::raise(SIGWINCH); // the kernel sends it to the terminal's own processes only
    EXPECT_TRUE(p.wait_screen(60, 20, [](const vt::screen& s) {
        return s.at(0, 0).ch == U'M' && s.row_text(19).find("60x20") != std::string::npos;
    }));
    fe->stop();
}

TEST_F(TermFrontend, EndSignalEndsTheMachineWithTheTerminalBack) {
    pty p(80, 25);
    p.start_reading();
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    ::raise(SIGTERM);
    EXPECT_EQ(m.wait_end(), 128 + SIGTERM);
    EXPECT_TRUE(p.modes_are_cooked());
    EXPECT_TRUE(p.wait_output(left_alternate_screen));
    fe->stop();
}

TEST_F(TermFrontend, HangUpEndsTheMachine) {
    pty p(80, 25);
    fake_machine m;
    auto fe = make(p);
    ASSERT_TRUE(fe);
    fe->start(m);
    p.hang_up();
    EXPECT_EQ(m.wait_end(), 128 + SIGHUP);
    fe->stop();
}

// The process ends in a way that passes by stop(): the terminal must still
// be put back. Each way runs in a child process.
TEST_F(TermFrontend, EveryWayOutOfTheProcessPutsTheTerminalBack) {
    const struct {
        const char* what;
        void (*end)();
        bool (*as_expected)(int status);
    } cases[] = {
        {"exit without stop", [] { std::exit(3); },
         [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) == 3; }},
        {"segmentation fault",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(page) = 1;
         },
         [](int st) { return !(WIFEXITED(st) && WEXITSTATUS(st) == 0); }},
        {"abort", [] { std::abort(); }, [](int st) { return WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT; }},
        {"SIGTERM twice, the machine not ending",
         [] {
             ::raise(SIGTERM);
             ::raise(SIGTERM);
             ::pause();
         },
         [](int st) { return WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pty p(80, 25);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            // Kept reachable, so that a leak check at exit does not change the status.
            // Raw pointers: no destructor at exit may stop the front end.
            static fake_machine* m = new fake_machine;
            std::string error;
            static pc::frontend* fe = pc::term::make_frontend(p.slave(), p.slave(), error).release();
            if (!fe) ::_exit(99);
            fe->start(*m); // and left running
            c.end();
            ::_exit(98);
        }
        p.start_reading();
        const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(pidfd, 0);
        pollfd pfd{pidfd, POLLIN, 0};
        const bool ended = ::poll(&pfd, 1, int(std::chrono::milliseconds(patience).count())) == 1;
        ::close(pidfd);
        if (!ended) ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(c.as_expected(status)) << "status " << std::hex << status;
        EXPECT_TRUE(p.modes_are_cooked());
        EXPECT_TRUE(p.wait_output(left_alternate_screen));
    }
}

} // namespace
