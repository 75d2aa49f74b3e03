#include "pc/script.h"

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
#include "fileio/png.h"
#include "pc/cp437.h"
#include "pc/keys.h"
#include "pc/render.h"
#include "pc/vm.h"
#include "picture.h"

namespace pc {

namespace {

using guard = std::lock_guard<spinlock>;

[[noreturn]] void bad(int line, const std::string& what) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + what);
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
        throw std::runtime_error(std::string(command) + ": " + e.what());
    }
}

} // namespace

std::string text_row_utf8(const video_state& v, int row) {
    std::string out;
    for (int c = 0; c < text_cols; ++c) {
        std::uint8_t ch = std::uint8_t(v.text[row * text_cols + c] & 0xFF);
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
        std::string_view cmd = raw.substr(0, sp);
        std::string rest = sp == std::string_view::npos ? std::string() : std::string(raw.substr(sp + 1));
        step s{op::bytes, line, {}, {}, 0, {}};
        auto need_rest = [&] {
            if (rest.empty()) bad(line, "'" + std::string(cmd) + "' needs an argument");
        };
        if (cmd == "key") {
            need_rest();
            std::string_view names = rest;
            while (!names.empty()) {
                auto e = names.find(' ');
                std::string_view name = names.substr(0, e);
                if (!name.empty()) add_combination(s.bytes, line, name);
                names = e == std::string_view::npos ? std::string_view{} : names.substr(e + 1);
            }
        } else if (cmd == "down" || cmd == "up") {
            need_rest();
            const keys::key& k = key_named(line, rest);
            if (cmd == "down")
                add_press(s.bytes, k);
            else
                add_release(s.bytes, k);
        } else if (cmd == "type") {
            need_rest();
            const keys::key& shift = key_named(line, "LShift");
            for (char c : unescape(line, rest)) {
                auto t = keys::for_char(c);
                if (!t) bad(line, std::string("cannot type the character '") + c + "'");
                if (t->shift) add_press(s.bytes, shift);
                add_press(s.bytes, *t->k);
                add_release(s.bytes, *t->k);
                if (t->shift) add_release(s.bytes, shift);
            }
        } else if (cmd == "wait") {
            need_rest();
            long n = -1;
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
            if (ec != std::errc() || p != rest.data() + rest.size() || n < 0)
                bad(line, "wait needs a number of ticks, not '" + rest + "'");
            s.kind = op::wait;
            s.number = n;
        } else if (cmd == "waitfor") {
            auto sp2 = rest.find(' ');
            std::string what = rest.substr(0, sp2);
            std::string arg = sp2 == std::string::npos ? std::string() : rest.substr(sp2 + 1);
            if (arg.empty()) bad(line, "waitfor needs 'mode HEX', 'text TEXT' or 'file NAME'");
            s.arg = arg;
            if (what == "mode") {
                s.kind = op::waitfor_mode;
                unsigned v = 0;
                auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v, 16);
                if (ec != std::errc() || p != arg.data() + arg.size() || v > 0xFF)
                    bad(line, "waitfor mode needs a hex mode number, not '" + arg + "'");
                s.number = long(v);
            } else if (what == "text") {
                s.kind = op::waitfor_text;
            } else if (what == "file") {
                s.kind = op::waitfor_file;
            } else {
                bad(line, "unknown waitfor '" + what + "': use mode, text or file");
            }
        } else if (cmd == "text" || cmd == "save" || cmd == "shot") {
            need_rest();
            s.kind = cmd == "text" ? op::text : cmd == "save" ? op::save : op::shot;
            s.arg = rest;
        } else {
            bad(line, "unknown command '" + std::string(cmd) + "'");
        }
        steps_.push_back(std::move(s));
    }
}

void script::append_fn(std::function<void()> fn) {
    step s{op::fn, 0, {}, {}, 0, std::move(fn)};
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

bool script::run_step(vm& m, step& s, std::uint64_t now_ns) {
    machine_state& st = m.st();
    auto fail = [&](const std::string& why) -> bool { throw std::runtime_error(why); };
    auto begin_wait = [&] {
        if (!started_) {
            started_ = true;
            deadline_ns_ = now_ns + waitfor_limit_ns;
        }
        wake_ns_ = deadline_ns_;
    };
    switch (s.kind) {
    case op::bytes:
        sent_ += m.push_scancodes(s.bytes.data() + sent_, s.bytes.size() - sent_);
        if (sent_ < s.bytes.size()) {
            wake_ns_ = now_ns + 1000000; // the keyboard queue is full: look again in 1 ms
            return false;
        }
        return true;
    case op::wait: {
        std::uint64_t fired;
        {
            guard g(st.lock);
            fired = st.ticks_fired;
        }
        if (!started_) {
            started_ = true;
            target_tick_ = fired + std::uint64_t(s.number);
        }
        if (fired >= target_tick_) return true;
        wake_ns_ = std::max(tick_time_ns(target_tick_), now_ns + 1);
        return false;
    }
    case op::waitfor_mode: {
        std::uint8_t mode;
        {
            guard g(st.lock);
            mode = st.video.mode;
        }
        if (mode == s.number) return true;
        begin_wait();
        if (now_ns >= deadline_ns_) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "waitfor mode %02lX: timed out after 10 s, the mode is %02X",
                          s.number, mode);
            return fail(buf);
        }
        return false;
    }
    case op::waitfor_text: {
        bool found;
        {
            guard g(st.lock);
            found = text_on_screen(st.video, s.arg);
        }
        if (found) return true;
        begin_wait();
        if (now_ns >= deadline_ns_) return fail("waitfor text '" + s.arg + "': timed out after 10 s");
        return false;
    }
    case op::waitfor_file: {
        // There, and no program of the machine still writing it.
        struct stat sb;
        if (::stat(resolve(m, s.arg).c_str(), &sb) == 0 && !m.being_written(sb.st_dev, sb.st_ino))
            return true;
        begin_wait();
        if (now_ns >= deadline_ns_) return fail("waitfor file '" + s.arg + "': timed out after 10 s");
        return false;
    }
    case op::text: {
        std::string t;
        {
            guard g(st.lock);
            t = text_screen_utf8(st.video);
        }
        output("text", [&] { fileio::write_atomic(resolve(m, s.arg), t); });
        return true;
    }
    case op::save: {
        fileio::image img(picture::screen_width, picture::screen_height);
        {
            guard g(st.lock);
            std::memcpy(img.pal.data(), st.video.dac, picture::palette_size);
        }
        std::memcpy(img.pixels.data(), st.video.vram, img.pixels.size());
        output("save", [&] { fileio::write_atomic(resolve(m, s.arg), fileio::encode(img)); });
        return true;
    }
    case op::shot: {
        auto v = std::make_unique<video_state>();
        {
            guard g(st.lock);
            *v = st.video;
        }
        std::vector<rgb> px = screen_image(*v, console_font_16());
        static_assert(sizeof(rgb) == 3);
        output("shot", [&] {
            fileio::write_png_rgb(resolve(m, s.arg), image_width, image_height,
                                  reinterpret_cast<const std::uint8_t*>(px.data()));
        });
        return true;
    }
    case op::fn:
        s.fn();
        return true;
    }
    return true;
}

} // namespace pc
