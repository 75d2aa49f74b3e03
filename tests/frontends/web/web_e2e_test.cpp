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
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devtools.h"
#include "png_rgb.h"
#include "support.h"

namespace {

using namespace webtest;
using testsupport::read_png_rgb;
using testsupport::slurp;

// A socket connected to the port on 127.0.0.1, or -1. receive_buffer: the
// socket's, made small for a client that takes little (0: the system's).
int connect_here(int port, int receive_buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// One raw HTTP request; the whole answer (the server closes after it), or
// with status_only, the answer until its status line is in.
std::string http_answer(int port, const std::string& request, bool status_only = false) {
    const int s = connect_here(port);
    std::string got;
    if (s >= 0 && ::write(s, request.data(), request.size()) == ssize_t(request.size())) {
        char buf[65536];
        pollfd p{s, POLLIN, 0};
        while (!(status_only && got.find("\r\n") != std::string::npos) && ::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
    }
    if (s >= 0) ::close(s);
    return got;
}

// One raw HTTP request; the status line of the answer.
std::string http_status(int port, const std::string& request) {
    const std::string got = http_answer(port, request, true);
    return got.substr(0, got.find("\r\n"));
}

// A GET as a browser writes it for the printed address: Host with the port.
std::string get(int port, const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

void expect_refused_without_token(int port, const std::string& token) {
    const std::string wrong = std::string(token.size(), token[0] == '0' ? '1' : '0');
    const std::vector<std::string> targets = {
        "/", "/?t=", "/?t=" + wrong, "/?t=" + token.substr(1), "/ws", "/ws?t=" + wrong, "/index.html"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_EQ(http_status(port, get(port, target)), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(http_status(port, get(port, target, upgrade)), "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(http_status(port, get(port, "/?t=" + token)), "HTTP/1.1 200 OK");
}

std::string token_of(const std::string& url) {
    return url.substr(url.find("?t=") + 3);
}

// A WebSocket client on a raw socket, enough to watch a machine and send
// keys: what the server sends is counted, not parsed.
struct ws_client {
    int fd = -1;
    ~ws_client() {
        if (fd >= 0) ::close(fd);
    }

    // receive_buffer: as connect_here's.
    bool open(int port, const std::string& token, int receive_buffer = 0) {
        fd = connect_here(port, receive_buffer);
        if (fd < 0) return false;
        const std::string req = "GET /ws?t=" + token +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + upgrade +
                                "\r\n";
        if (::write(fd, req.data(), req.size()) != ssize_t(req.size())) return false;
        // The answer's header, a byte at a time so nothing after it is taken.
        std::string head;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (head.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0 &&
               ::read(fd, &c, 1) == 1)
            head += c;
        return head.rfind("HTTP/1.1 101 ", 0) == 0;
    }

    // Reads for this long; the bytes read, or -1 once the server has closed.
    long long read_for(std::chrono::milliseconds d) {
        const auto end = clock_type::now() + d;
        long long got = 0;
        char buf[65536];
        for (auto now = clock_type::now(); now < end; now = clock_type::now()) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            if (::poll(&p, 1, int(std::max<long long>(left, 1))) <= 0) continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            got += n;
        }
        return got;
    }

    // A text message, masked as a client's must be.
    bool send_text(const std::string& text) {
        const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
        std::string f;
        f += char(0x81);
        f += char(0x80 | text.size()); // short messages only
        f.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            f += char(text[i] ^ mask[i % 4]);
        return ::write(fd, f.data(), f.size()) == ssize_t(f.size());
    }
};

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
    const auto shot = read_png_rgb(shot_path);
    if (shot.rgb.empty() || shot.width != 640 || shot.height != 400)
        return "no 640x400 shot " + shot_path.string();
    std::string diff = "no canvas";
    const auto until = clock_type::now() + 5s;
    while (clock_type::now() < until) {
        diff = difference(p.canvas(), shot.rgb);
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

// Requests with the token from elsewhere than the page: a Host that is not
// where the page is served (a name of another site made to lead here) or
// an Origin that is not the page's own (a page of another site) is refused.
TEST(WebE2E, RequestsFromAnotherSiteAreRefusedThoughTheyHaveTheToken) {
    fixture f;
    ASSERT_TRUE(f.make(""));
    picvu_run picvu;
    ASSERT_TRUE(picvu.start(f.pics, "")) << picvu.stderr_text();
    const std::string token = token_of(picvu.url), port = std::to_string(picvu.port);
    const std::string here = "127.0.0.1:" + port, local = "localhost:" + port;
    struct row {
        std::string host;   // "-": no Host line
        std::string origin; // "": no Origin line
        bool accepted;
    };
    const row rows[] = {
        {here, "", true},
        {local, "", true},
        {"LocalHost:" + port, "", true},
        {here, "http://" + here, true},
        {local, "http://" + local, true},
        {"-", "", false},
        {"127.0.0.1", "", false}, // port 80 meant
        {"127.0.0.1:" + std::to_string(picvu.port + 1), "", false},
        {"evil.example:" + port, "", false},
        {"evil.example:" + port, "http://evil.example:" + port, false},
        {"127.0.0.2:" + port, "", false},
        {"user@" + here, "", false},
        {here + "/x", "", false},
        {here, "http://evil.example", false},
        {here, "http://evil.example:" + port, false},
        {here, "https://" + here, false},
        {here, "http://" + local, false}, // a page loaded from the other name
        {here, "http://" + here + "/", false},
        {here, "null", false},
        {here, " ", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("Host " + r.host + ", Origin " + r.origin);
        std::string head = r.host == "-" ? "" : "Host: " + r.host + "\r\n";
        if (!r.origin.empty()) head += "Origin: " + r.origin + "\r\n";
        const std::string page = "GET /?t=" + token + " HTTP/1.1\r\n" + head + "\r\n";
        const std::string ws = "GET /ws?t=" + token + " HTTP/1.1\r\n" + head + upgrade + "\r\n";
        EXPECT_EQ(http_status(picvu.port, page), r.accepted ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(http_status(picvu.port, ws),
                  r.accepted ? "HTTP/1.1 101 Switching Protocols" : "HTTP/1.1 403 Forbidden");
    }
    // Two Host lines, or two Origin lines: refused.
    EXPECT_EQ(http_status(picvu.port, "GET /?t=" + token + " HTTP/1.1\r\nHost: " + here +
                                          "\r\nHost: " + here + "\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(http_status(picvu.port, "GET /?t=" + token + " HTTP/1.1\r\nHost: " + here +
                                          "\r\nOrigin: http://" + here + "\r\nOrigin: http://" + here +
                                          "\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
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
    EXPECT_NE(read_png_rgb(f.pics / "menu1.png").rgb, read_png_rgb(f.pics / "menu2.png").rgb)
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
    EXPECT_EQ(read_png_rgb(f.pics / "menu1.png").rgb, read_png_rgb(f.pics / "menu3.png").rgb)
        << "the menu came back with another selection";

    driver.press("Escape", "Escape", 27);
    EXPECT_EQ(picvu.proc.wait_for(10s), std::optional<int>(0)) << picvu.stderr_text();
    EXPECT_TRUE(driver.says("The machine has ended.")) << driver.status();
    EXPECT_TRUE(watcher.says("The machine has ended.")) << watcher.status();
}

// The host key Ctrl-] on the page ends the machine with its status.
TEST(WebE2E, CtrlRightBracketEndsTheMachine) {
    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup --test installs it)";
    fixture f;
    ASSERT_TRUE(f.make(""));
    picvu_run picvu;
    ASSERT_TRUE(picvu.start(f.pics, "")) << picvu.stderr_text();
    temp_dir profile;
    browser b;
    ASSERT_TRUE(b.start(*chromium, profile.path));
    page driver(b, picvu.url);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(driver.says("drives")) << driver.status();
    // ] alone is a PC key: picvu's menu stays.
    driver.press("BracketRight", "]", 221);
    EXPECT_FALSE(picvu.proc.wait_for(300ms));
    driver.key_event("keyDown", "ControlLeft", "Control", 17, 2);
    driver.press("BracketRight", "]", 221, 2);
    driver.key_event("keyUp", "ControlLeft", "Control", 17);
    EXPECT_EQ(picvu.proc.wait_for(10s), std::optional<int>(130)) << picvu.stderr_text();
    EXPECT_TRUE(driver.says("The machine has ended.")) << driver.status();
}

// snapr with picvu, all from the page: the command typed at the prompt, a
// picture shown, the hot key (the grave accent) and Esc writing a capture.
TEST(WebE2E, SnaprCapturesPicvuFromThePage) {
    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup --test installs it)";
    fixture f;
    // The script only tells the test where the machine is.
    ASSERT_TRUE(f.make("waitfor text Command>\ntext prompt.txt\nwaitfor text Test bars\ntext menu.txt\n"
                       "waitfor mode 13\nwait 6\ntext picture.txt\n"));
    picvu_run snapr;
    ASSERT_TRUE(snapr.start(f.pics, f.script, "web", "snapr")) << snapr.stderr_text();
    temp_dir profile;
    browser b;
    ASSERT_TRUE(b.start(*chromium, profile.path));
    page driver(b, snapr.url);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(driver.says("drives")) << driver.status();
    auto arrives = [&](const char* name) {
        const auto end = clock_type::now() + 10s;
        while (!fs::exists(f.pics / name) && clock_type::now() < end)
            std::this_thread::sleep_for(20ms);
        return fs::exists(f.pics / name);
    };
    ASSERT_TRUE(arrives("prompt.txt")) << snapr.stderr_text();
    for (const char* k : {"p", "i", "c", "v", "u"})
        driver.press(std::string("Key") + char(k[0] - 'a' + 'A'), k, k[0] - 'a' + 'A');
    driver.press("Enter", "Enter", 13);
    ASSERT_TRUE(arrives("menu.txt")) << snapr.stderr_text();
    driver.press("Enter", "Enter", 13);
    ASSERT_TRUE(arrives("picture.txt")) << snapr.stderr_text();
    driver.press("Backquote", "`", 192);
    std::this_thread::sleep_for(200ms); // the selection is shown
    driver.press("Escape", "Escape", 27);
    const auto end = clock_type::now() + 10s;
    std::error_code ec;
    while (!(fs::exists(f.pics / "PICTURES.SCA") && fs::file_size(f.pics / "PICTURES.SCA", ec) > 0) &&
           clock_type::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(f.pics / "PICTURES.SCA")) << snapr.stderr_text();
    driver.key_event("keyDown", "ControlLeft", "Control", 17, 2);
    driver.press("BracketRight", "]", 221, 2);
    EXPECT_EQ(snapr.proc.wait_for(10s), std::optional<int>(130)) << snapr.stderr_text();
    EXPECT_TRUE(driver.says("The machine has ended.")) << driver.status();
}

// A viewer that never reads (a slow link, a hostile client) falls behind
// while the screen changes whole at every frame: it is dropped, and the
// machine, its program and the viewer that reads go on, the reader driving
// once the other has gone. Either may have come first.
TEST(WebE2E, AViewerThatNeverReadsIsDroppedAndTheOthersGoOn) {
    // More than the server keeps queued for a page (16 MB) and what the
    // socket buffers between hold (4 MB at most here, the stalled side's
    // receive buffer made small).
    constexpr long long past_the_limit = 24ll << 20;
    for (const bool stalled_first : {true, false}) {
        SCOPED_TRACE(stalled_first ? "the stalled viewer came first" : "the reader came first");
        temp_dir work;
        fs::copy_file(FLOOD_COM, work.path / "FLOOD.COM");
        picvu_run pcdos;
        ASSERT_TRUE(pcdos.start(work.path, "", "web", "pcdos", "FLOOD.COM")) << pcdos.stderr_text();
        const std::string token = token_of(pcdos.url);
        ws_client reader, stalled;
        if (stalled_first) {
            ASSERT_TRUE(stalled.open(pcdos.port, token, 4096));
        }
        ASSERT_TRUE(reader.open(pcdos.port, token));
        if (!stalled_first) {
            ASSERT_TRUE(stalled.open(pcdos.port, token, 4096));
        }
        long long got = 0;
        const auto end = clock_type::now() + 60s;
        while (got < past_the_limit && clock_type::now() < end) {
            const long long n = reader.read_for(100ms);
            ASSERT_GE(n, 0) << "the reader was closed: " << pcdos.stderr_text();
            got += n;
        }
        ASSERT_GE(got, past_the_limit) << "the screen did not change fast enough";
        // The stalled viewer was closed: what was on its way, then the end.
        long long drained = 0, n = 0;
        for (int i = 0; i < 100 && (n = stalled.read_for(100ms)) >= 0; ++i)
            drained += n;
        EXPECT_LT(n, 0) << "the stalled viewer is still served, " << drained << " bytes read";
        // The machine goes on: the reader is sent the screen, and drives.
        EXPECT_GT(reader.read_for(300ms), 0) << pcdos.stderr_text();
        ASSERT_TRUE(reader.send_text("d 0 - Escape"));
        reader.read_for(200ms); // the program looks for Esc down once a frame
        ASSERT_TRUE(reader.send_text("u 0 - Escape"));
        EXPECT_EQ(pcdos.proc.wait_for(10s), std::optional<int>(0)) << pcdos.stderr_text();
    }
}

// The page's Screenshot button (and Ctrl-F5 on the page) downloads the PNG
// the window's Ctrl-F5 writes: byte for byte the script's shot of the same
// screen. The speed keys change the machine's speed and the page says so.
TEST(WebE2E, TheScreenshotButtonDownloadsTheShotAndTheSpeedKeysAreSaid) {
    fixture f;
    ASSERT_TRUE(f.make("waitfor text Test bars\nwait 2\nshot menu.png\n"));
    picvu_run picvu;
    ASSERT_TRUE(picvu.start(f.pics, f.script)) << picvu.stderr_text();
    const auto end = clock_type::now() + 15s;
    while (!fs::exists(f.pics / "menu.png") && clock_type::now() < end)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    const std::string shot = slurp(f.pics / "menu.png");
    ASSERT_GT(shot.size(), 1000u);

    // Without the token, nothing; with it, the PNG as a download.
    EXPECT_EQ(http_status(picvu.port, get(picvu.port, "/shot.png")), "HTTP/1.1 403 Forbidden");
    const std::string answer = http_answer(picvu.port, get(picvu.port, "/shot.png?t=" + token_of(picvu.url)));
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
    const std::string head = answer.substr(0, body);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("Content-Type: image/png"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"pcshot-0001.png\""), std::string::npos)
        << head;
    EXPECT_TRUE(answer.substr(body + 4) == shot) << "the PNG differs from the shot";

    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup --test installs it)";
    temp_dir profile, downloads;
    browser b;
    ASSERT_TRUE(b.start(*chromium, profile.path));
    b.command("Browser.setDownloadBehavior",
              "{\"behavior\":\"allow\",\"downloadPath\":" + json_string(downloads.path.string()) + "}");
    page driver(b, picvu.url);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(driver.says("drives")) << driver.status();
    auto downloaded = [&](const char* name) {
        const auto until = clock_type::now() + 10s;
        while (clock_type::now() < until) {
            if (fs::exists(downloads.path / name) && slurp(downloads.path / name) == shot) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    driver.eval("document.getElementById('shot').click(), 'clicked'");
    EXPECT_TRUE(downloaded("pcshot-0002.png")) << "the button";
    driver.eval("window.kept = 'the same page'");
    driver.key_event("keyDown", "ControlLeft", "Control", 17, 2);
    driver.press("F5", "F5", 116, 2);
    EXPECT_TRUE(downloaded("pcshot-0003.png")) << "Ctrl-F5";
    EXPECT_EQ(driver.eval("window.kept"), std::optional<std::string>("the same page")) << "Ctrl-F5 reloaded";

    driver.press("F12", "F12", 123, 2);
    EXPECT_TRUE(driver.says("PC speed: 30000 instructions/ms")) << driver.status();
    driver.press("F11", "F11", 122, 2);
    driver.press("F11", "F11", 122, 2);
    EXPECT_TRUE(driver.says("PC speed: 12000 instructions/ms")) << driver.status();
    driver.key_event("keyUp", "ControlLeft", "Control", 17);
    EXPECT_TRUE(driver.says("drives")) << "the notice goes after a few seconds: " << driver.status();
    ::kill(picvu.proc.pid, SIGTERM);
    EXPECT_TRUE(picvu.proc.wait_for(10s));
}

// A PC_WEB that cannot be served is refused at start with the reason.
TEST(WebE2E, AnAddressThatCannotBeServedIsRefused) {
    fixture f;
    ASSERT_TRUE(f.make(""));
    picvu_run first;
    ASSERT_TRUE(first.start(f.pics, "")) << first.stderr_text();
    const std::string taken = "127.0.0.1:" + std::to_string(first.port);
    struct bad_case {
        std::string value, says;
    };
    const bad_case cases[] = {
        {taken, "pc: cannot serve the machine's page: cannot listen on " + taken + ": "},
        {"127.0.0.1:99999", "PC_WEB '127.0.0.1:99999': the port must be a number from 0 to 65535"},
        {"[::1:8080", "PC_WEB '[::1:8080': no ] after the IPv6 address"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.value);
        temp_dir d;
        child p;
        p.pid = ::fork();
        if (p.pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int err = ::open((d.path / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::chdir(f.pics.c_str());
            ::setenv("PC_DISPLAY", "web", 1);
            ::setenv("PC_WEB", c.value.c_str(), 1);
            ::execl((std::string(BIN_DIR) + "/picvu").c_str(), "picvu", nullptr);
            _exit(127);
        }
        EXPECT_EQ(p.wait_for(10s), std::optional<int>(2));
        const std::string said = slurp(d.path / "err");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    ::kill(first.proc.pid, SIGTERM);
    EXPECT_TRUE(first.proc.wait_for(10s));
}

} // namespace
