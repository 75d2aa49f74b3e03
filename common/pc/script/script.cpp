#include "pc/script/script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

#include "fileio/files.h"
#include "fileio/picture_file.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/keys.h"
#include "pc/frontends/screenshot.h"
#include "pc/devices/mouse.h"
#include "pc/machine/vm.h"
#include "pc/native/files.h"
#include "pc/screen/cp437.h"
#include "pc/screen/screen.h"
#include "picture.h"

namespace pc {

namespace {

using guard = std::lock_guard<machine_lock>;

// Bytes a terminal cannot show as they are (controls, NUL, anything not
// ASCII) written as \xHH, so that a message is whole and readable.
std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
            continue;
        }
        static constexpr char hex[] = "0123456789ABCDEF";
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

[[noreturn]] void bad(int line, const std::string& what) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + escaped(what));
}

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(escaped(why));
}

const keys::key& key_named(int line, std::string_view name) {
    const keys::key* k = keys::find(name);
    if (!k) bad(line, "unknown key name '" + std::string(name) + "'");
    return *k;
}

void add_press(std::vector<std::uint8_t>& out, const keys::key& k) {
    std::uint8_t b[6];
    int n = keys::make_bytes(k, b);
    out.insert(out.end(), b, b + n);
}

void add_release(std::vector<std::uint8_t>& out, const keys::key& k) {
    std::uint8_t b[6];
    int n = keys::break_bytes(k, b);
    out.insert(out.end(), b, b + n);
}

// "Shift+r", "Ctrl+Alt+Del", "KP+": modifiers held around one key.
void add_combination(std::vector<std::uint8_t>& out, int line, std::string_view name) {
    std::vector<const keys::key*> mods;
    static constexpr std::pair<std::string_view, std::string_view> modifier_names[] = {
        {"Shift+", "LShift"}, {"LShift+", "LShift"}, {"RShift+", "RShift"}, {"Ctrl+", "Ctrl"},
        {"RCtrl+", "RCtrl"},  {"Alt+", "Alt"},       {"RAlt+", "RAlt"},
    };
    for (bool more = true; more && !keys::find(name);) {
        more = false;
        for (auto [prefix, key] : modifier_names)
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) {
                mods.push_back(&key_named(line, key));
                name.remove_prefix(prefix.size());
                more = true;
                break;
            }
    }
    const keys::key& k = key_named(line, name);
    for (auto* m : mods)
        add_press(out, *m);
    add_press(out, k);
    add_release(out, k);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it)
        add_release(out, **it);
}

std::string unescape(int line, std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) bad(line, "'\\' at the end of the text");
        switch (s[i]) {
        case 'r':
            out += '\r';
            break;
        case 'e':
            out += '\x1b';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            bad(line, std::string("unknown escape '\\") + s[i] + "'");
        }
    }
    return out;
}

std::string resolve(const vm& m, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return m.start_dir() + "/" + path;
}

bool text_on_screen(const video_state& v, const std::string& needle) {
    for (int r = 0; r < text_rows; ++r)
        if (text_row_utf8(v, r).find(needle) != std::string::npos) return true;
    return false;
}

// Runs an output step, its errors named after the command.
template <class F> void output(const char* command, F&& write) {
    try {
        write();
    } catch (const fileio::error& e) {
        fail(std::string(command) + ": " + e.what());
    }
}

} // namespace

std::string text_row_utf8(const video_state& v, int row) {
    std::string out;
    const int cols = text_stride(v.mode);
    for (int c = 0; c < cols; ++c) {
        std::uint8_t ch = std::uint8_t(v.text[row * cols + c] & 0xFF);
        append_utf8(out, ch == 0 ? U' ' : cp437[ch]);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string text_screen_utf8(const video_state& v) {
    std::string out;
    for (int r = 0; r < text_rows; ++r) {
        out += text_row_utf8(v, r);
        out += '\n';
    }
    return out;
}

namespace {

// The scan codes of `key NAME...`.
std::vector<std::uint8_t> key_bytes(int line, std::string_view names) {
    std::vector<std::uint8_t> out;
    while (!names.empty()) {
        auto e = names.find(' ');
        std::string_view name = names.substr(0, e);
        if (!name.empty()) add_combination(out, line, name);
        names = e == std::string_view::npos ? std::string_view{} : names.substr(e + 1);
    }
    return out;
}

// The scan codes of `type TEXT`: each character with Shift held where it needs it.
std::vector<std::uint8_t> type_bytes(int line, std::string_view text) {
    std::vector<std::uint8_t> out;
    const keys::key& shift = key_named(line, "LShift");
    for (char c : unescape(line, text)) {
        auto t = keys::for_char(c);
        if (!t) bad(line, std::string("cannot type the character '") + c + "'");
        if (t->shift) add_press(out, shift);
        add_press(out, *t->k);
        add_release(out, *t->k);
        if (t->shift) add_release(out, shift);
    }
    return out;
}

long tick_count(int line, const std::string& rest) {
    long n = -1;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || p != rest.data() + rest.size() || n < 0)
        bad(line, "wait needs a number of ticks, not '" + rest + "'");
    return n;
}

long mode_number(int line, const std::string& arg) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v, 16);
    if (ec != std::errc() || p != arg.data() + arg.size() || v > 0xFF)
        bad(line, "waitfor mode needs a hex mode number, not '" + arg + "'");
    return long(v);
}

// The mouse buttons scripts name.
std::uint8_t button_named(int line, const std::string& name) {
    static constexpr std::pair<std::string_view, std::uint8_t> buttons[] = {
        {"left", mouse::left}, {"right", mouse::right}, {"middle", mouse::middle}};
    for (auto [n, bit] : buttons)
        if (name == n) return bit;
    bad(line, "unknown mouse button '" + name + "': use left, right or middle");
}

} // namespace

// `mouse X Y` (a pixel of the current mode), `press BUTTON`, `release BUTTON`.
script::step script::parse_mouse(int line, std::string_view cmd, const std::string& rest) {
    step s{op::mouse, line, {}, {}, 0, {}, 0};
    if (cmd != "mouse") {
        s.kind = cmd == "press" ? op::press : op::release;
        s.number = button_named(line, rest);
        return s;
    }
    long v[2] = {-1, -1};
    const char* p = rest.data();
    const char* end = rest.data() + rest.size();
    for (int i = 0; i < 2; ++i) {
        while (i == 1 && p < end && *p == ' ')
            ++p;
        auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc() || v[i] < 0 || v[i] > 0xFFFF) v[i] = -1;
        p = r.ptr;
    }
    if (v[0] < 0 || v[1] < 0 || p != end)
        bad(line, "mouse needs a pixel's column and row, not '" + rest + "'");
    s.number = v[0];
    s.row = v[1];
    return s;
}

script::step script::parse_waitfor(int line, const std::string& rest) {
    auto sp = rest.find(' ');
    std::string what = rest.substr(0, sp);
    std::string arg = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
    if (arg.empty()) bad(line, "waitfor needs 'mode HEX', 'text TEXT' or 'file NAME'");
    step s{op::waitfor_text, line, {}, arg, 0, {}, 0};
    if (what == "mode") {
        s.kind = op::waitfor_mode;
        s.number = mode_number(line, arg);
    } else if (what == "file") {
        s.kind = op::waitfor_file;
    } else if (what != "text") {
        bad(line, "unknown waitfor '" + what + "': use mode, text or file");
    }
    return s;
}

script::step script::parse_command(int line, std::string_view cmd, const std::string& rest) {
    if (rest.empty() && cmd != "waitfor") bad(line, "'" + std::string(cmd) + "' needs an argument");
    step s{op::bytes, line, {}, {}, 0, {}, 0};
    if (cmd == "key") {
        s.bytes = key_bytes(line, rest);
    } else if (cmd == "down" || cmd == "up") {
        const keys::key& k = key_named(line, rest);
        cmd == "down" ? add_press(s.bytes, k) : add_release(s.bytes, k);
    } else if (cmd == "type") {
        s.bytes = type_bytes(line, rest);
    } else if (cmd == "wait") {
        s.kind = op::wait;
        s.number = tick_count(line, rest);
    } else if (cmd == "waitfor") {
        return parse_waitfor(line, rest);
    } else if (cmd == "mouse" || cmd == "press" || cmd == "release") {
        return parse_mouse(line, cmd, rest);
    } else if (cmd == "text" || cmd == "save" || cmd == "shot") {
        s.kind = cmd == "text" ? op::text : cmd == "save" ? op::save : op::shot;
        s.arg = rest;
    } else {
        bad(line, "unknown command '" + std::string(cmd) + "'");
    }
    return s;
}

void script::parse(std::string_view text) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        int line = ++lines_;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::size_t lead = raw.find_first_not_of(" \t");
        if (lead == std::string_view::npos || raw[lead] == '#') continue;
        raw.remove_prefix(lead);
        auto sp = raw.find(' ');
        std::string rest = sp == std::string_view::npos ? std::string() : std::string(raw.substr(sp + 1));
        std::string_view cmd = raw.substr(0, sp);
        if (cmd == "click") {
            // A click holds the button for a tick, as a finger does: a
            // program that polls the buttons sees it held.
            if (rest.empty()) bad(line, "'click' needs an argument");
            steps_.push_back(parse_mouse(line, "press", rest));
            steps_.push_back(step{op::wait, line, {}, {}, 1, {}, 0});
            steps_.push_back(parse_mouse(line, "release", rest));
            continue;
        }
        steps_.push_back(parse_command(line, cmd, rest));
    }
}

std::string script::read_file(const std::string& path) {
    try {
        auto bytes = fileio::read_regular(path, max_script_size, "larger than 1 MiB, too large for a script");
        return std::string(bytes.begin(), bytes.end());
    } catch (const fileio::error& e) {
        // The caller names the file.
        std::string what = e.what();
        throw std::runtime_error(what.rfind(path + ": ", 0) == 0 ? what.substr(path.size() + 2) : what);
    }
}

void script::append_fn(std::function<void()> fn) {
    step s{op::fn, 0, {}, {}, 0, std::move(fn), 0};
    steps_.push_back(std::move(s));
}

script::status script::run(vm& m, std::uint64_t now_ns) {
    bool progressed = false;
    while (pc_ < steps_.size()) {
        step& s = steps_[pc_];
        bool ok;
        try {
            ok = run_step(m, s, now_ns);
        } catch (const std::exception& e) {
            m.report("script line " + std::to_string(s.line) + ": " + e.what());
            pc_ = steps_.size();
            return status::failed;
        }
        if (!ok) return progressed ? status::progressed : status::blocked;
        progressed = true;
        ++pc_;
        sent_ = 0;
        started_ = false;
    }
    return progressed ? status::progressed : status::done;
}

void script::begin_wait(std::uint64_t now_ns) {
    if (!started_) {
        started_ = true;
        deadline_ns_ = now_ns + waitfor_limit_ns;
    }
    wake_ns_ = deadline_ns_;
}

// The keys go into the keyboard's queue, and the step is over once they
// have all been pressed: every byte up to the last key's make gone to port
// 60h. Each key's break waits there a while (pc/devices/keyboard.h), so the
// keys of one step come one after another, and the next step's time counts
// from the last press. A program that takes no keys holds the step up to
// a waitfor's time limit, then the script goes on.
bool script::run_bytes(vm& m, const step& s, std::uint64_t now_ns) {
    if (!started_) {
        started_ = true;
        deadline_ns_ = now_ns + waitfor_limit_ns;
        std::size_t pressed = 0; // bytes up to the last make
        for (std::size_t i = 0; i < s.bytes.size(); ++i)
            if (!(s.bytes[i] & 0x80)) pressed = i + 1;
        typed_mark_ = keyboard::pushed_so_far(m) + std::uint32_t(pressed);
    }
    if (sent_ < s.bytes.size())
        sent_ += keyboard::push_scancodes(m, s.bytes.data() + sent_, s.bytes.size() - sent_);
    if (sent_ == s.bytes.size() && (keyboard::taken_through(m, typed_mark_) || now_ns >= deadline_ns_))
        return true;
    wake_ns_ = now_ns + 1000000; // look again in 1 ms
    return false;
}

script::wake script::waits_for() const {
    if (done()) return wake::time;
    switch (steps_[pc_].kind) {
    case op::waitfor_mode:
    case op::waitfor_text:
        return wake::screen;
    case op::waitfor_file:
        return wake::files;
    default:
        return wake::time;
    }
}

bool script::run_wait(vm& m, const step& s, std::uint64_t now_ns) {
    std::uint64_t fired;
    {
        guard g(m.st().lock);
        fired = m.st().ticks_fired;
    }
    if (!started_) {
        started_ = true;
        target_tick_ = fired + std::uint64_t(s.number);
    }
    if (fired >= target_tick_) return true;
    // Just after the tick is due; if the timer is late, look again shortly.
    std::uint64_t due = tick_time_ns(target_tick_) + 100000;
    wake_ns_ = due > now_ns ? due : now_ns + 1000000;
    return false;
}

bool script::run_waitfor_mode(vm& m, const step& s, std::uint64_t now_ns) {
    std::uint8_t mode;
    {
        guard g(m.st().lock);
        mode = m.st().video.mode;
    }
    if (mode == s.number) return true;
    begin_wait(now_ns);
    if (now_ns >= deadline_ns_) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "waitfor mode %02lX: timed out after 10 s, the mode is %02X", s.number,
                      mode);
        fail(buf);
    }
    return false;
}

bool script::run_waitfor_text(vm& m, const step& s, std::uint64_t now_ns) {
    bool found;
    {
        guard g(m.st().lock);
        found = text_on_screen(m.st().video, s.arg);
    }
    if (found) return true;
    begin_wait(now_ns);
    if (now_ns >= deadline_ns_) fail("waitfor text '" + s.arg + "': timed out after 10 s");
    return false;
}

bool script::run_waitfor_file(vm& m, const step& s, std::uint64_t now_ns) {
    // A regular file, found as the programs find their files (letter case
    // aside), and no program of the machine still writing it.
    struct stat sb;
    if (::stat(dos_name(resolve(m, s.arg)).c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
        !m.being_written(sb.st_dev, sb.st_ino))
        return true;
    begin_wait(now_ns);
    if (now_ns >= deadline_ns_) fail("waitfor file '" + s.arg + "': timed out after 10 s");
    return false;
}

void script::run_text(vm& m, const step& s) {
    std::string t;
    {
        guard g(m.st().lock);
        t = text_screen_utf8(m.st().video);
    }
    output("text", [&] { fileio::write_atomic(resolve(m, s.arg), t); });
}

void script::run_save(vm& m, const step& s) {
    machine_state& st = m.st();
    fileio::image img(picture::screen_width, picture::screen_height);
    {
        guard g(st.lock);
        std::memcpy(img.pal.data(), st.video.dac, picture::palette_size);
    }
    std::memcpy(img.pixels.data(), st.video.vram, img.pixels.size());
    output("save", [&] { fileio::write_atomic(resolve(m, s.arg), fileio::encode(img)); });
}

void script::run_shot(vm& m, const step& s) {
    // As the window shows it at scale 1: 4:3 unless PC_ASPECT=square; the
    // picture of the screenshot key.
    output("shot", [&] { fileio::write_atomic(resolve(m, s.arg), screenshot_png(m.st(), m.st().lock)); });
}

bool script::run_step(vm& m, step& s, std::uint64_t now_ns) {
    switch (s.kind) {
    case op::bytes:
        return run_bytes(m, s, now_ns);
    case op::wait:
        return run_wait(m, s, now_ns);
    case op::waitfor_mode:
        return run_waitfor_mode(m, s, now_ns);
    case op::waitfor_text:
        return run_waitfor_text(m, s, now_ns);
    case op::waitfor_file:
        return run_waitfor_file(m, s, now_ns);
    case op::text:
        run_text(m, s);
        return true;
    case op::save:
        run_save(m, s);
        return true;
    case op::shot:
        run_shot(m, s);
        return true;
    case op::fn:
        s.fn();
        return true;
    case op::mouse:
        mouse::move_to(m, int(s.number), int(s.row));
        return true;
    case op::press:
        mouse::press(m, std::uint8_t(s.number));
        return true;
    case op::release:
        mouse::release(m, std::uint8_t(s.number));
        return true;
    }
    return true;
}

} // namespace pc
