// PC_SCRIPT: a machine driven from a file, one command a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class vm;

class script {
  public:
    // Parses the script text. Throws std::invalid_argument with
    // "line N: ..." on an unknown command or key name.
    void parse(std::string_view text);
    // The text of a script file: only a regular file, opened without
    // blocking, at most max_script_size bytes. Throws std::runtime_error
    // with the reason, not naming the file.
    static std::string read_file(const std::string& path);
    static constexpr std::size_t max_script_size = 1 << 20;
    void append_fn(std::function<void()> fn);

    enum class status { progressed, blocked, done, failed };
    // Runs every step that can run at this moment. Blocked steps (wait,
    // waitfor, a full keyboard queue) say when to look again in wake_ns.
    status run(vm& m, std::uint64_t now_ns);
    std::uint64_t wake_ns() const { return wake_ns_; }
    // What a blocked step waits for: a moment, a change of the screen (mode
    // or text), or files (which nothing announces).
    enum class wake { time, screen, files };
    wake waits_for() const;
    bool done() const { return pc_ >= steps_.size(); }
    bool empty() const { return steps_.empty(); }
    // The script line of the first step not run yet; 0 when every step ran.
    int pending_line() const { return done() ? 0 : steps_[pc_].line; }

  private:
    enum class op {
        bytes,
        wait,
        waitfor_mode,
        waitfor_text,
        waitfor_file,
        text,
        save,
        shot,
        fn,
        mouse,
        press,
        release
    };
    struct step {
        op kind;
        int line;
        std::vector<std::uint8_t> bytes; // scan codes to send
        std::string arg;
        long number = 0; // ticks, a mode, a pixel's column, mouse buttons
        std::function<void()> fn;
        long row = 0; // a pixel's row
    };
    static step parse_command(int line, std::string_view cmd, const std::string& rest);
    static step parse_waitfor(int line, const std::string& rest);
    static step parse_mouse(int line, std::string_view cmd, const std::string& rest);
    // Each returns false while it is blocked; failures throw.
    bool run_step(vm& m, step& s, std::uint64_t now_ns);
    bool run_bytes(vm& m, const step& s, std::uint64_t now_ns);
    bool run_wait(vm& m, const step& s, std::uint64_t now_ns);
    bool run_waitfor_mode(vm& m, const step& s, std::uint64_t now_ns);
    bool run_waitfor_text(vm& m, const step& s, std::uint64_t now_ns);
    bool run_waitfor_file(vm& m, const step& s, std::uint64_t now_ns);
    void run_text(vm& m, const step& s);
    void run_save(vm& m, const step& s);
    void run_shot(vm& m, const step& s);
    void begin_wait(std::uint64_t now_ns); // a waitfor's time limit starts at its first look
    std::vector<step> steps_;
    std::size_t pc_ = 0;
    std::size_t sent_ = 0;          // bytes of the current step already queued
    bool started_ = false;          // the current blocking step has begun
    std::uint64_t deadline_ns_ = 0; // waitfor limit
    std::uint64_t target_tick_ = 0; // wait
    std::uint32_t typed_mark_ = 0;  // the keyboard queue's count after a key step's last make
    std::uint64_t wake_ns_ = 0;
    int lines_ = 0;
};

// The text screen as 25 lines of UTF-8, trailing spaces cut.
std::string text_screen_utf8(const struct video_state& v);
std::string text_row_utf8(const struct video_state& v, int row);

} // namespace pc
