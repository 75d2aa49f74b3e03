// What the web front end costs and how fast it answers, with picvu's page in
// headless chromium: bytes sent a second for the menu waiting (a still
// screen) and for a loop animation, the host CPU of picvu with the page and
// without a display, and the time from a key on the page to the screen
// message that follows it (median over Down/Up in the menu), seen by the
// page in chromium and by a WebSocket client of our own (Boost.Beast, no
// browser in between).
//
// usage: web_measure [SECONDS]       (needs chromium; run from anywhere)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "devtools.h"

namespace {

using namespace webtest;

long cpu_ticks(pid_t pid, const fs::path& dir = {}) {
    std::ifstream in((dir.empty() ? fs::path("/proc/" + std::to_string(pid)) : dir) / "stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    std::size_t at = close + 2;
    while (at < s.size()) {
        const std::size_t sp = s.find(' ', at);
        f.push_back(s.substr(at, sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    // utime and stime are fields 14 and 15, the 12th and 13th after the name.
    return f.size() > 12 ? std::atol(f[11].c_str()) + std::atol(f[12].c_str()) : 0;
}

// The CPU ticks of the process's threads whose names start with `prefix`.
long thread_ticks(pid_t pid, const std::string& prefix) {
    long sum = 0;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0)
            sum += cpu_ticks(pid_t(std::stol(t.path().filename().string())), t.path());
    }
    return sum;
}

double percent(long ticks, int seconds) {
    return 100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds;
}

const char* menu_script = "waitfor text Loop: colour wheel\ntext ready.txt\nwait 100000\n";
// The stills: a picture in mode 13h that stays until a key.
const char* still_script =
    "waitfor text Loop: colour wheel\nkey Down Enter\nwaitfor mode 13\ntext ready.txt\nwait 100000\n";
const char* loop_script =
    "waitfor text Loop: colour wheel\nkey Down Down Enter\nwaitfor mode 13\ntext ready.txt\nwait 100000\n";

struct session {
    picvu_run picvu;
    bool start(const fs::path& demo, const fs::path& script, const char* text, const char* display) {
        std::ofstream(script) << text;
        fs::remove(demo / "ready.txt");
        if (!picvu.start(demo, script, display)) return false;
        for (int i = 0; i < 400 && !fs::exists(demo / "ready.txt"); ++i)
            std::this_thread::sleep_for(25ms);
        std::this_thread::sleep_for(1s); // past the first frames
        return fs::exists(demo / "ready.txt");
    }
    ~session() {
        if (picvu.proc.pid > 0 && !picvu.proc.status) {
            ::kill(picvu.proc.pid, SIGTERM);
            picvu.proc.wait_for(5s);
        }
    }
};

// The page's received bytes, counted from now.
const char* count_bytes =
    "window.__bytes = 0; if (!window.__counting) { window.__counting = true;"
    " ws.addEventListener('message', (e) => { window.__bytes += e.data.byteLength; }); }"
    " 'ok'";

struct figures {
    double cpu = 0, server_cpu = 0, bytes_per_s = 0;
};

figures measure(session& s, page* p, int seconds) {
    if (p) p->eval(count_bytes);
    const long a = cpu_ticks(s.picvu.proc.pid), w = thread_ticks(s.picvu.proc.pid, "pc-web");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    figures f;
    f.cpu = percent(cpu_ticks(s.picvu.proc.pid) - a, seconds);
    f.server_cpu = percent(thread_ticks(s.picvu.proc.pid, "pc-web") - w, seconds);
    if (p) f.bytes_per_s = std::atof(p->eval("String(window.__bytes)").value_or("0").c_str()) / seconds;
    return f;
}

void latency(page& p, int n) {
    p.eval("window.__lat = []; window.__t0 = 0;"
           "document.addEventListener('keydown', () => { window.__t0 = performance.now(); }, true);"
           "ws.addEventListener('message', () => { if (window.__t0) {"
           " window.__lat.push(performance.now() - window.__t0); window.__t0 = 0; } }); 'ok'");
    for (int i = 0; i < n; ++i) {
        const bool down = i % 2 == 0;
        p.key_event("keyDown", down ? "ArrowDown" : "ArrowUp", down ? "ArrowDown" : "ArrowUp",
                    down ? 40 : 38);
        for (int t = 0; t < 200; ++t) {
            if (std::atoi(p.eval("String(window.__lat.length)").value_or("0").c_str()) > i) break;
            std::this_thread::sleep_for(5ms);
        }
        p.key_event("keyUp", down ? "ArrowDown" : "ArrowUp", down ? "ArrowDown" : "ArrowUp", down ? 40 : 38);
        // A key's release waits up to two ticks for its press to be seen
        // (pc/devices/keyboard.h): the next press comes after it, as a person's.
        std::this_thread::sleep_for(120ms);
    }
    const std::string all = p.eval("window.__lat.join(' ')").value_or("");
    std::vector<double> v;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find(' ', at);
        if (end == std::string::npos) end = all.size();
        v.push_back(std::atof(all.substr(at, end - at).c_str()));
        at = end + 1;
    }
    if (v.empty()) {
        std::printf("latency: no key brought a screen message\n");
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("key on the page to the screen message back: median %.2f ms, 90th percentile %.2f ms, max "
                "%.2f ms over %zu keys (of %d)\n",
                v[v.size() / 2], v[v.size() * 9 / 10], v.back(), v.size(), n);
}

// The same keys from a WebSocket client of our own: the time from sending
// a key to the next screen message, the browser left out.
void latency_without_browser(const std::string& url, int n) {
    namespace beast = boost::beast;
    using tcp = boost::asio::ip::tcp;
    const std::string rest = url.substr(std::strlen("http://"));
    const std::string host = rest.substr(0, rest.find(':'));
    const std::string port = rest.substr(rest.find(':') + 1, rest.find('/') - rest.find(':') - 1);
    const std::string token = url.substr(url.find("?t=") + 3);
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    beast::websocket::stream<tcp::socket> ws(io);
    boost::asio::connect(ws.next_layer(), resolver.resolve(host, port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake(host, "/ws?t=" + token);
    // A read loop notes when each screen message comes; the keys go 130 ms
    // apart (a release waits up to two ticks for its press to be seen,
    // pc/devices/keyboard.h), each timed to the first text message after
    // it. One thread: the reads run while the loop waits between keys.
    std::vector<clock_type::time_point> texts;
    beast::flat_buffer buf;
    std::function<void()> read_next = [&] {
        ws.async_read(buf, [&](beast::error_code ec, std::size_t) {
            if (ec) return;
            const auto* first = static_cast<const unsigned char*>(buf.data().data());
            if (buf.size() > 0 && first[0] == 4) texts.push_back(clock_type::now());
            buf.clear();
            read_next();
        });
    };
    read_next();
    io.run_for(500ms);
    std::vector<clock_type::time_point> sent;
    ws.text(true);
    for (int i = 0; i < n; ++i) {
        const char* code = i % 2 == 0 ? "ArrowDown" : "ArrowUp";
        sent.push_back(clock_type::now());
        ws.write(boost::asio::buffer(std::string("d 0 - ") + code));
        io.run_for(10ms);
        ws.write(boost::asio::buffer(std::string("u 0 - ") + code));
        io.run_for(120ms);
    }
    beast::error_code ec;
    ws.next_layer().close(ec);
    io.run_for(100ms);
    std::vector<double> v;
    for (const auto& t : sent) {
        const auto it = std::upper_bound(texts.begin(), texts.end(), t);
        if (it != texts.end() && *it - t < 90ms)
            v.push_back(std::chrono::duration<double, std::milli>(*it - t).count());
    }
    if (v.empty()) {
        std::printf("latency without browser: no key brought a screen message (%zu text messages)\n",
                    texts.size());
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("key from our own WebSocket client to the screen message back: median %.2f ms, 90th "
                "percentile %.2f ms, max %.2f ms over %zu keys (of %d)\n",
                v[v.size() / 2], v[v.size() * 9 / 10], v.back(), v.size(), n);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const auto chromium = find_chromium();
    if (!chromium) {
        std::fprintf(stderr, "web_measure: needs chromium (scripts/setup --test)\n");
        return 1;
    }
    temp_dir work;
    const fs::path demo = work.path / "demo", script = work.path / "script";
    if (std::system((std::string(BIN_DIR) + "/mkdemo " + demo.string() + " >/dev/null").c_str()) != 0)
        return 1;
    std::printf("web front end, %d s each, headless chromium on loopback\n", seconds);

    for (const auto& [what, text] : {std::pair{"menu waiting  ", menu_script},
                                     {"still picture ", still_script},
                                     {"loop animation", loop_script}}) {
        figures none, web;
        {
            session s;
            if (!s.start(demo, script, text, "none")) {
                std::fprintf(stderr, "web_measure: %s: picvu did not get ready: %s\n", what,
                             s.picvu.stderr_text().c_str());
                return 1;
            }
            none = measure(s, nullptr, seconds);
        }
        {
            session s;
            if (!s.start(demo, script, text, "web")) {
                std::fprintf(stderr, "web_measure: %s: picvu did not get ready: %s\n", what,
                             s.picvu.stderr_text().c_str());
                return 1;
            }
            temp_dir profile;
            browser b;
            if (!b.start(*chromium, profile.path)) return 1;
            page p(b, s.picvu.url);
            if (!p.ok() || !p.says("drives")) {
                std::fprintf(stderr, "web_measure: %s: the page did not connect\n", what);
                return 1;
            }
            std::this_thread::sleep_for(1s);
            web = measure(s, &p, seconds);
            std::printf("%s: %.0f bytes/s to the page; the web front end's threads %.2f%% of a core; picvu "
                        "%.2f%% with the page, %.2f%% without display\n",
                        what, web.bytes_per_s, web.server_cpu, web.cpu, none.cpu);
            if (text == menu_script) {
                latency(p, 60);
                p.eval("location.href = 'about:blank'"); // this client drives now
                std::this_thread::sleep_for(500ms);
                latency_without_browser(s.picvu.url, 60);
            }
        }
    }
    return 0;
}
