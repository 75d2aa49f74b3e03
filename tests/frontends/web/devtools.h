// Helpers of the web front end's end-to-end test and its benchmark: a
// temporary folder, child processes, picvu serving its page, and Debian's
// chromium driven headless through the DevTools protocol on a pipe (fds 3
// and 4, messages ended by NUL).
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webtest {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::optional<std::string> find_chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"})
        if (::access(p, X_OK) == 0) return std::string(p);
    return std::nullopt;
}

struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string t = (fs::temp_directory_path() / "pc-web-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path = t;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A child process, ended and waited for when the test is done with it.
struct child {
    pid_t pid = -1;
    std::optional<int> status;
    ~child() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            int st;
            ::waitpid(pid, &st, 0);
        }
    }
    // The exit status within `limit`, or nothing.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto end = clock_type::now() + limit;
        while (!status) {
            int st;
            const pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (clock_type::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return status;
    }
};

// picvu in `dir`, serving its page; its standard error goes to `dir`/err.
struct picvu_run {
    child proc;
    std::string url;
    int port = 0;
    fs::path err;

    // display: web, or none for a machine without a front end to compare with.
    // arg: the program's one argument, if any.
    bool start(const fs::path& dir, const fs::path& script, const char* display = "web",
               const char* program = "picvu", const char* argument = nullptr) {
        err = dir / "picvu.err";
        proc.pid = ::fork();
        if (proc.pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(fd, 2);
            ::setenv("PC_DISPLAY", display, 1);
            ::setenv("PC_WEB", "127.0.0.1:0", 1);
            ::setenv("PC_ASPECT", "square", 1);
            if (!script.empty())
                ::setenv("PC_SCRIPT", script.c_str(), 1);
            else
                ::unsetenv("PC_SCRIPT");
            const std::string path = std::string(BIN_DIR) + "/" + program;
            ::execl(path.c_str(), program, argument, nullptr);
            _exit(127);
        }
        if (std::string_view(display) != "web") return proc.pid > 0;
        // The address line comes first.
        const auto end = clock_type::now() + 10s;
        while (clock_type::now() < end) {
            std::ifstream in(err);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("open http://127.0.0.1:", 0) == 0) {
                    url = line.substr(5);
                    port = std::atoi(url.c_str() + std::strlen("http://127.0.0.1:"));
                    return true;
                }
            if (proc.wait_for(0ms)) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string stderr_text() const {
        std::ifstream in(err);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The browser, and its DevTools connection on the pipe.
class browser {
  public:
    bool start(const std::string& chromium, const fs::path& profile) {
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return false;
        proc_.pid = ::fork();
        if (proc_.pid == 0) {
            // fd 3: the browser reads commands; fd 4: it writes answers.
            const int r = ::fcntl(to[0], F_DUPFD, 10), w = ::fcntl(from[1], F_DUPFD, 10);
            ::dup2(r, 3);
            ::dup2(w, 4);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<std::string> args = {chromium,
                                             "--headless",
                                             "--disable-gpu",
                                             "--no-first-run",
                                             "--disable-background-networking",
                                             "--disable-component-update",
                                             "--disable-sync",
                                             "--remote-debugging-pipe",
                                             "--user-data-dir=" + profile.string()};
            if (::geteuid() == 0) args.push_back("--no-sandbox");
            args.push_back("about:blank");
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        out_ = to[1];
        in_ = from[0];
        return proc_.pid > 0;
    }

    ~browser() {
        if (out_ >= 0) {
            command("Browser.close", "{}");
            proc_.wait_for(5s);
            ::close(out_);
            ::close(in_);
        }
    }

    // Sends a command (to a page's session when one is given) and returns
    // the answer's text, or "" when none comes in time.
    std::string command(const std::string& method, const std::string& params,
                        const std::string& session = "") {
        const int id = ++next_id_;
        std::string msg = "{\"id\":" + std::to_string(id) + ",";
        if (!session.empty()) msg += "\"sessionId\":\"" + session + "\",";
        msg += "\"method\":\"" + method + "\",\"params\":" + params + "}";
        msg.push_back('\0');
        if (::write(out_, msg.data(), msg.size()) != ssize_t(msg.size())) return "";
        const std::string want = "{\"id\":" + std::to_string(id) + ",";
        const auto end = clock_type::now() + 20s;
        while (clock_type::now() < end) {
            const std::size_t nul = buf_.find('\0');
            if (nul != std::string::npos) {
                std::string m = buf_.substr(0, nul);
                buf_.erase(0, nul + 1);
                if (m.rfind(want, 0) == 0) return m;
                continue;
            }
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buf_.append(chunk, std::size_t(n));
        }
        return "";
    }

  private:
    child proc_;
    int out_ = -1, in_ = -1;
    int next_id_ = 0;
    std::string buf_;
};

// The JSON string value after `key` in `json`, unescaped.
inline std::optional<std::string> string_after(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\":\"";
    std::size_t i = json.find(k);
    if (i == std::string::npos) return std::nullopt;
    std::string out;
    for (i += k.size(); i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        const char e = json[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 'u') {
            const unsigned cp = unsigned(std::stoul(json.substr(i + 1, 4), nullptr, 16));
            out += cp < 0x80 ? char(cp) : '?';
            i += 4;
        } else
            out += e;
    }
    return out;
}

inline std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

class page {
  public:
    page(browser& b, const std::string& url) : b_(b) {
        const std::string created = b.command("Target.createTarget", "{\"url\":" + json_string(url) + "}");
        const auto target = string_after(created, "targetId");
        if (!target) return;
        const std::string attached =
            b.command("Target.attachToTarget", "{\"targetId\":\"" + *target + "\",\"flatten\":true}");
        if (const auto s = string_after(attached, "sessionId")) session_ = *s;
    }
    bool ok() const { return !session_.empty(); }
    const std::string& session() const { return session_; }

    // A script expression's value as a string.
    std::optional<std::string> eval(const std::string& expr) {
        const std::string r =
            b_.command("Runtime.evaluate",
                       "{\"expression\":" + json_string(expr) + ",\"returnByValue\":true}", session_);
        return string_after(r, "value");
    }

    std::string status() { return eval("document.getElementById('status').textContent").value_or("?"); }

    // Waits until the status line says `what`.
    bool says(const std::string& what, std::chrono::seconds limit = 10s) {
        const auto end = clock_type::now() + limit;
        while (clock_type::now() < end) {
            if (status().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The canvas as 640x400 RGB.
    std::vector<std::uint8_t> canvas() {
        const auto b64 =
            eval("(() => { const d = document.getElementById('screen').getContext('2d')"
                 ".getImageData(0, 0, 640, 400).data; let s = '';"
                 "for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i+1], d[i+2]);"
                 "return btoa(s); })()");
        return b64 ? decode64(*b64) : std::vector<std::uint8_t>{};
    }

    // One key event (keyDown or keyUp) by its KeyboardEvent.code, key and
    // Windows key code; modifiers as the protocol counts them (Alt 1, Ctrl 2,
    // Meta 4, Shift 8).
    void key_event(const char* type, const std::string& code, const std::string& key, int vk,
                   int modifiers = 0) {
        b_.command("Input.dispatchKeyEvent",
                   std::string("{\"type\":\"") + type + "\",\"code\":" + json_string(code) +
                       ",\"key\":" + json_string(key) + ",\"windowsVirtualKeyCode\":" + std::to_string(vk) +
                       ",\"modifiers\":" + std::to_string(modifiers) + "}",
                   session_);
    }

    // A key pressed and released.
    void press(const std::string& code, const std::string& key, int vk, int modifiers = 0) {
        key_event("keyDown", code, key, vk, modifiers);
        key_event("keyUp", code, key, vk, modifiers);
    }

    // One mouse event (mouseMoved, mousePressed, mouseReleased) at CSS pixel
    // (x, y) of the page; button none, left, right or middle; buttons held
    // after it as MouseEvent.buttons counts them.
    void mouse_event(const char* type, double x, double y, const char* button = "none", int buttons = 0) {
        b_.command("Input.dispatchMouseEvent",
                   std::string("{\"type\":\"") + type + "\",\"x\":" + std::to_string(x) +
                       ",\"y\":" + std::to_string(y) + ",\"button\":\"" + button +
                       "\",\"buttons\":" + std::to_string(buttons) + ",\"clickCount\":1}",
                   session_);
    }

  private:
    static std::vector<std::uint8_t> decode64(const std::string& s) {
        std::vector<std::uint8_t> out;
        unsigned acc = 0;
        int bits = 0;
        for (char c : s) {
            int v;
            if (c >= 'A' && c <= 'Z')
                v = c - 'A';
            else if (c >= 'a' && c <= 'z')
                v = c - 'a' + 26;
            else if (c >= '0' && c <= '9')
                v = c - '0' + 52;
            else if (c == '+')
                v = 62;
            else if (c == '/')
                v = 63;
            else
                continue;
            acc = acc << 6 | unsigned(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out.push_back(std::uint8_t(acc >> bits));
            }
        }
        return out;
    }

    browser& b_;
    std::string session_;
};

} // namespace webtest
