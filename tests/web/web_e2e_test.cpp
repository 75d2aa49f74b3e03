// The web front end as a person meets it: picvu with PC_DISPLAY=web, its
// page in Debian's chromium, headless, driven through the DevTools protocol
// on a pipe (fds 3 and 4, messages ended by NUL). The canvas's pixels are
// compared with what the machine itself shows (its script's `shot`): the
// menu, the selection moved by keys, a picture in mode 13h, the menu again;
// Esc ends picvu with status 0 and the page says so. A second page watches.
// Requests without the token are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<std::string> find_chromium() {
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

    bool start(const fs::path& dir, const fs::path& script) {
        err = dir / "picvu.err";
        proc.pid = ::fork();
        if (proc.pid == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(fd, 2);
            ::setenv("PC_DISPLAY", "web", 1);
            ::setenv("PC_WEB", "127.0.0.1:0", 1);
            ::setenv("PC_ASPECT", "square", 1);
            if (!script.empty())
                ::setenv("PC_SCRIPT", script.c_str(), 1);
            else
                ::unsetenv("PC_SCRIPT");
            const std::string picvu = std::string(BIN_DIR) + "/picvu";
            ::execl(picvu.c_str(), "picvu", nullptr);
            _exit(127);
        }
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

// One raw HTTP request; the status line of the answer.
std::string http_status(int port, const std::string& request) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::write(s, request.data(), request.size()) == ssize_t(request.size())) {
        char buf[4096];
        pollfd p{s, POLLIN, 0};
        while (got.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
    }
    ::close(s);
    return got.substr(0, got.find("\r\n"));
}

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

void expect_refused_without_token(int port, const std::string& token) {
    const std::string wrong = std::string(token.size(), token[0] == '0' ? '1' : '0');
    const std::vector<std::string> targets = {
        "/", "/?t=", "/?t=" + wrong, "/?t=" + token.substr(1), "/ws", "/ws?t=" + wrong, "/index.html"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(http_status(port, get(target)), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(http_status(port, get(target, upgrade)), "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(http_status(port, get("/?t=" + token)), "HTTP/1.1 200 OK");
}

std::string token_of(const std::string& url) {
    return url.substr(url.find("?t=") + 3);
}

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
std::optional<std::string> string_after(const std::string& json, const std::string& key) {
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

std::string json_string(const std::string& s) {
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

    // A key by its KeyboardEvent.code (and key, and Windows key code).
    void press(const std::string& code, const std::string& key, int vk) {
        for (const char* type : {"keyDown", "keyUp"})
            b_.command("Input.dispatchKeyEvent",
                       std::string("{\"type\":\"") + type + "\",\"code\":" + json_string(code) + ",\"key\":" +
                           json_string(key) + ",\"windowsVirtualKeyCode\":" + std::to_string(vk) + "}",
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

std::vector<std::uint8_t> read_png_rgb(const fs::path& path, int& w, int& h) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    img.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(img));
    w = int(img.width);
    h = int(img.height);
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
}

// What differs between the canvas and the machine's shot: "" when nothing
// but the text cursor's lines of one cell (the page draws the cursor over
// the canvas, blinking; the shot may have it).
std::string difference(const std::vector<std::uint8_t>& canvas, const std::vector<std::uint8_t>& shot) {
    if (canvas.size() != shot.size())
        return "sizes " + std::to_string(canvas.size()) + " and " + std::to_string(shot.size());
    int cell = -1;
    long other = 0;
    std::string first;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::size_t i = (std::size_t(y) * 640 + std::size_t(x)) * 3;
            if (std::memcmp(&canvas[i], &shot[i], 3) == 0) continue;
            const int c = (y / 16) * 80 + x / 8;
            const bool cursor_line = y % 16 == 13 || y % 16 == 14;
            if (cursor_line && (cell < 0 || cell == c)) {
                cell = c;
                continue;
            }
            if (other++ == 0) {
                char b[128];
                std::snprintf(b, sizeof b, "first at (%d,%d): canvas %02x%02x%02x, shot %02x%02x%02x", x, y,
                              canvas[i], canvas[i + 1], canvas[i + 2], shot[i], shot[i + 1], shot[i + 2]);
                first = b;
            }
        }
    return other ? std::to_string(other) + " pixels differ, " + first : "";
}

// Waits for the machine's shot, then for the canvas to show it.
std::string canvas_shows(page& p, const fs::path& shot_path) {
    const auto end = clock_type::now() + 15s;
    while (!fs::exists(shot_path) && clock_type::now() < end)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(50ms); // the shot is written whole before the next line runs
    int w = 0, h = 0;
    const auto shot = read_png_rgb(shot_path, w, h);
    if (shot.empty() || w != 640 || h != 400) return "no 640x400 shot " + shot_path.string();
    std::string diff = "no canvas";
    const auto until = clock_type::now() + 5s;
    while (clock_type::now() < until) {
        diff = difference(p.canvas(), shot);
        if (diff.empty()) return "";
        std::this_thread::sleep_for(50ms);
    }
    return diff;
}

void go(const fs::path& dir, const char* name) {
    std::ofstream(dir / name).put('\n');
}

struct fixture {
    temp_dir work;
    fs::path pics = work.path / "pics";
    fs::path script = work.path / "script";

    bool make(const std::string& script_text) {
        fs::create_directory(pics);
        const std::string cmd = std::string(PROBE) + " picture " + (pics / "BARS.SCA").string();
        if (std::system(cmd.c_str()) != 0) return false;
        std::ofstream(pics / "picvu.lst")
            << "BARS     Test bars\nNONE1    Second entry\nNONE2    Third entry\n*\n";
        std::ofstream(script) << script_text;
        return true;
    }
};

TEST(WebE2E, RequestsWithoutTheTokenAreRefused) {
    fixture f;
    ASSERT_TRUE(f.make(""));
    picvu_run picvu;
    ASSERT_TRUE(picvu.start(f.pics, "")) << picvu.stderr_text();
    expect_refused_without_token(picvu.port, token_of(picvu.url));
    ::kill(picvu.proc.pid, SIGTERM);
    EXPECT_TRUE(picvu.proc.wait_for(10s));
}

TEST(WebE2E, PicvuInTheBrowser) {
    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup --test installs it)";
    fixture f;
    ASSERT_TRUE(f.make(R"(waitfor text Test bars
wait 2
shot menu1.png
waitfor file go1
wait 4
shot menu2.png
waitfor file go2
waitfor mode 13
wait 6
shot picture.png
waitfor file go3
waitfor mode 3
waitfor text Test bars
wait 4
shot menu3.png
)"));
    picvu_run picvu;
    ASSERT_TRUE(picvu.start(f.pics, f.script)) << picvu.stderr_text();

    temp_dir profile;
    browser b;
    ASSERT_TRUE(b.start(*chromium, profile.path));
    page driver(b, picvu.url);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(driver.says("drives")) << driver.status();

    EXPECT_EQ(canvas_shows(driver, f.pics / "menu1.png"), "") << "the menu";

    driver.press("ArrowDown", "ArrowDown", 40);
    go(f.pics, "go1");
    EXPECT_EQ(canvas_shows(driver, f.pics / "menu2.png"), "") << "Down moved the selection";
    int w, h;
    EXPECT_NE(read_png_rgb(f.pics / "menu1.png", w, h), read_png_rgb(f.pics / "menu2.png", w, h))
        << "Down changed nothing on the machine's screen";

    // A second page watches while the first drives.
    page watcher(b, picvu.url);
    ASSERT_TRUE(watcher.ok());
    EXPECT_TRUE(watcher.says("watches")) << watcher.status();
    EXPECT_EQ(canvas_shows(watcher, f.pics / "menu2.png"), "") << "the watching page";
    watcher.press("ArrowDown", "ArrowDown", 40); // not sent: it watches

    driver.press("ArrowUp", "ArrowUp", 38);
    driver.press("Enter", "Enter", 13);
    go(f.pics, "go2");
    EXPECT_EQ(canvas_shows(driver, f.pics / "picture.png"), "") << "the picture in mode 13h";
    EXPECT_EQ(canvas_shows(watcher, f.pics / "picture.png"), "") << "the picture on the watching page";

    driver.press("Escape", "Escape", 27);
    go(f.pics, "go3");
    EXPECT_EQ(canvas_shows(driver, f.pics / "menu3.png"), "") << "Esc back to the menu";
    EXPECT_EQ(read_png_rgb(f.pics / "menu1.png", w, h), read_png_rgb(f.pics / "menu3.png", w, h))
        << "the menu came back with another selection";

    driver.press("Escape", "Escape", 27);
    EXPECT_EQ(picvu.proc.wait_for(10s), std::optional<int>(0)) << picvu.stderr_text();
    EXPECT_TRUE(driver.says("The machine has ended.")) << driver.status();
    EXPECT_TRUE(watcher.says("The machine has ended.")) << watcher.status();
}

} // namespace
