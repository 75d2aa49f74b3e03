// PC_SCRIPT: every command, and the errors a script can have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "pc.h"
#include "pc/machine/vm.h"
#include "pc/screen/render.h"
#include "pc/script/script.h"
#include "pc/testing/testing.h"
#include "picture.h"
#include "png_rgb.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::set_mode;
using testsupport::slurp;

// Each test works in a folder of its own, which the machine takes as its start folder.
// A script the machine refuses at parse time, with this in its message.
void expect_refused(const std::string& text, const std::string& message) {
    pc::testing::session s;
    try {
        s.script(text);
        ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

class Script : public ::testing::Test {
  protected:
    testsupport::folder dir;
};

TEST_F(Script, KeyDownUpAndTypeSendScanCodes) {
    pc::testing::session s;
    s.script("# comment\n\nkey a Shift+b Esc Enter\ndown LShift\nkey c\nup LShift\ntype x Y\\\\\\e\\r");
    s.run([&] {
        std::string got;
        for (int i = 0; i < 11; ++i)
            got += char(pc::getch());
        EXPECT_EQ(got, "aB\x1b\rCx Y\\\x1b\r");
        EXPECT_EQ(s.state().kbd.flags & 3, 0); // every shift released
    });
}

TEST_F(Script, WaitLetsTicksPass) {
    pc::testing::session s;
    s.script("wait 18\nkey a");
    s.run([&] {
        EXPECT_EQ(pc::getch(), 'a');
        EXPECT_EQ(s.state().ticks_fired, 18u);
    });
}

TEST_F(Script, WaitforModeTextAndFile) {
    pc::testing::session s;
    s.script("waitfor mode 13\nkey a\nwaitfor text hello world\nkey b\nwaitfor file made.txt\nkey c");
    s.run([&] {
        set_mode(0x13);
        EXPECT_EQ(pc::getch(), 'a');
        set_mode(0x03);
        pc::gotoxy(30, 12);
        pc::cprintf("say hello world!");
        EXPECT_EQ(pc::getch(), 'b');
        std::ofstream("made.txt") << "x";
        EXPECT_EQ(pc::getch(), 'c');
    });
}

// A file still being written does not count as there: neither while it is
// open, nor, when an interrupt handler wrote it, until the handler returns.
TEST_F(Script, WaitforFileWaitsUntilNoProgramWritesIt) {
    pc::testing::session s;
    s.script("waitfor file out.bin\nkey a\nwaitfor file irq.bin\nkey b");
    static bool key_in_handler;
    static std::uint64_t handler_end;
    static pc::isr oldtimer;
    static pc::testing::session* ses;
    ses = &s;
    key_in_handler = false;
    handler_end = 0;
    s.run([&] {
        int fd = pc::_creat("out.bin", 0);
        ASSERT_GE(fd, 0);
        pc::_write(fd, "x", 1);
        std::uint64_t until = s.now_ns() + 1000000000ull;
        while (s.now_ns() < until)
            ASSERT_FALSE(pc::kbhit()); // a second of ticks: the file is open
        pc::_close(fd);
        EXPECT_EQ(pc::getch(), 'a');

        oldtimer = pc::getvect(8);
        pc::setvect(
            8, +[] {
                pc::setvect(8, oldtimer);
                pc::outportb(0x20, 0x20);
                pc::enable();
                int h = pc::_creat("irq.bin", 0);
                pc::_write(h, "y", 1);
                pc::_close(h);
                std::uint64_t t = ses->now_ns() + 500000000ull;
                while (ses->now_ns() < t && !key_in_handler)
                    key_in_handler = pc::kbhit();
                handler_end = ses->now_ns();
            });
        EXPECT_EQ(pc::getch(), 'b');
        EXPECT_FALSE(key_in_handler);
        EXPECT_GT(handler_end, 0u);
        EXPECT_GE(s.now_ns(), handler_end);
    });
    EXPECT_EQ(s.stderr_text(), "");
}

TEST_F(Script, FailedWaitforEndsTheMachineWithTheReason) {
    pc::testing::session s;
    s.script("key a\nwaitfor mode 13\nkey b");
    std::uint64_t t = 0;
    auto o = s.run([&] {
        pc::getch();
        t = s.now_ns();
        for (;;)
            pc::getch();
    });
    EXPECT_TRUE(o.ended_by_machine);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(s.stderr_text().find("line 2: waitfor mode 13: timed out after 10 s, the mode is 03"),
              std::string::npos)
        << s.stderr_text();
    EXPECT_NEAR(double(s.now_ns() - t) / 1e9, 10.0, 0.1);
}

TEST_F(Script, TextSaveAndShotWriteTheScreen) {
    pc::testing::session s;
    s.script("wait 1\ntext screen.txt\nwait 1\nsave screen.SCA\nshot screen.png");
    s.run([&] {
        pc::gotoxy(3, 2);
        pc::cprintf("Hi \x01");
        while (s.state().ticks_fired < 1)
            pc::kbhit();
        set_mode(0x13);
        unsigned char* screen = pc::MK_FP(0xA000, 0);
        screen[0] = 1;
        screen[1] = 2;     // (1, 0)
        screen[320] = 3;   // (0, 1)
        screen[63999] = 4; // (319, 199)
        pc::outportb(0x3C8, 255);
        for (int c = 0; c < 3; ++c)
            pc::outportb(0x3C9, 40 + c);
        while (!fs::exists("screen.png"))
            pc::kbhit();
    });
    std::string text = slurp("screen.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    EXPECT_EQ(text.substr(0, 10), "\n  Hi \xE2\x98\xBA\n"); // code page 437 as UTF-8

    std::string pic = slurp("screen.SCA");
    ASSERT_EQ(pic.size(), std::size_t(picture::full_screen_size));
    EXPECT_EQ(pic.substr(0, 4), std::string("\x3F\x01\xC7\x00", 4));
    EXPECT_EQ(pic.substr(4 + 765, 3), std::string("\x28\x29\x2A"));
    auto px = [&](int x, int y) { return int(pic[picture::pixels_offset + x * 200 + y]); };
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(1, 0), 2); // column by column
    EXPECT_EQ(px(0, 1), 3);
    EXPECT_EQ(px(319, 199), 4);

    std::string png = slurp("screen.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// `save` in a mode that is no 320x200 of 256 colours writes what it shows,
// resampled to 320x200: 640x480's pixels (through the attribute controller)
// every other column, every 2.4th row.
TEST_F(Script, SaveResamplesOtherModesTo320x200) {
    pc::testing::session s;
    s.script("wait 1\nsave big.SCA");
    s.run([&] {
        set_mode(0x12);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                pc::REGS r{};
                r.h.ah = 0x0C;
                r.h.al = std::uint8_t((x / 8 + y / 16) % 16);
                r.x.cx = std::uint16_t(x);
                r.x.dx = std::uint16_t(y);
                pc::int86(0x10, &r, &r);
            }
        while (!fs::exists("big.SCA"))
            pc::kbhit();
    });
    const std::string pic = slurp("big.SCA");
    ASSERT_EQ(pic.size(), std::size_t(picture::full_screen_size));
    // Mode 12h's attribute palette: colour 6 is DAC entry 20, 8-15 are 56-63.
    static constexpr int entry[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const int sx = pc::source_dot(x, 640, 320), sy = pc::source_dot(y, 480, 200);
            wrong += std::uint8_t(pic[std::size_t(picture::pixels_offset + x * 200 + y)]) !=
                     entry[(sx / 8 + sy / 16) % 16];
        }
    EXPECT_EQ(wrong, 0);
}

// `text FILE` writes as many lines as the text screen has rows: 50 with the
// 8x8 font.
TEST_F(Script, TextWritesEveryRowOfATallTextScreen) {
    pc::testing::session s;
    s.script("wait 1\ntext tall.txt");
    s.run([&] {
        pc::REGS r{};
        r.x.ax = 0x1112;
        pc::int86(0x10, &r, &r);
        pc::gotoxy(1, 50);
        pc::cprintf("last row");
        while (!fs::exists("tall.txt"))
            pc::kbhit();
    });
    const std::string text = slurp("tall.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
    EXPECT_TRUE(text.ends_with("\nlast row\n")) << text;
}

// A PNG's width and height from its IHDR chunk, or {0, 0}.
std::pair<unsigned, unsigned> png_size(const std::string& png) {
    if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// shot writes what the window shows at scale 1: 4:3 unless PC_ASPECT=square.
TEST_F(Script, ShotIsThePictureAsShown) {
    struct row {
        const char* aspect; // nullptr: unset
        unsigned height;
    } rows[] = {{nullptr, 480}, {"square", 400}, {"4:3", 480}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.aspect ? r.aspect : "unset");
        if (r.aspect)
            setenv("PC_ASPECT", r.aspect, 1);
        else
            unsetenv("PC_ASPECT");
        {
            pc::testing::session s;
            s.script("wait 1\nshot shot.png");
            s.run([&] {
                set_mode(0x13);
                while (!fs::exists("shot.png"))
                    pc::kbhit();
            });
        }
        unsetenv("PC_ASPECT");
        EXPECT_EQ(png_size(slurp("shot.png")), std::make_pair(640u, r.height));
        fs::remove("shot.png");
    }
}

// The text modes' columns, as text, waitfor text and shot see them: row 0
// ends in "hel" at the last column, "lo world" starts row 1, and a full
// block stands white at column 1 of row 3.
struct columns_case {
    std::uint8_t mode;
    int cols;
};
constexpr columns_case column_cases[] = {{0x00, 40}, {0x01, 40}, {0x03, 80}};

void draw_rows(const columns_case& c) {
    set_mode(c.mode);
    pc::printf("%s", (std::string(std::size_t(c.cols - 3), '.') + "hel" + "lo world").c_str());
    unsigned char* cell = pc::MK_FP(0xB800, std::uint16_t((3 * c.cols + 1) * 2));
    cell[0] = 0xDB;
    cell[1] = 0x0F;
}

TEST_F(Script, TextAndShotShowTheModesColumns) {
    setenv("PC_ASPECT", "square", 1);
    for (const columns_case c : column_cases) {
        SCOPED_TRACE(int(c.mode));
        {
            pc::testing::session s;
            s.script("wait 1\ntext screen.txt\nshot shot.png");
            s.run([&] {
                draw_rows(c);
                while (!fs::exists("shot.png"))
                    pc::kbhit();
            });
        }
        const std::string text = slurp("screen.txt");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
        EXPECT_EQ(text.substr(0, text.find("\n\n\n")),
                  std::string(std::size_t(c.cols - 3), '.') + "hel\nlo world\n\n \xE2\x96\x88");

        const auto shot = testsupport::read_png_rgb("shot.png");
        ASSERT_FALSE(shot.rgb.empty());
        ASSERT_EQ(shot.width, 640);
        ASSERT_EQ(shot.height, 400);
        const std::vector<std::uint8_t>& px = shot.rgb;
        // The block fills its cell, 640 / cols pixels wide; its neighbours are black.
        const int width = 640 / c.cols;
        for (int y = 3 * 16; y < 4 * 16; ++y)
            for (int x = 0; x < 3 * width; ++x) {
                const std::uint8_t want = x >= width && x < 2 * width ? 255 : 0;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(px[(std::size_t(y) * 640 + std::size_t(x)) * 3 + std::size_t(ch)], want)
                        << "x " << x << " y " << y;
            }
        fs::remove("screen.txt");
        fs::remove("shot.png");
    }
    unsetenv("PC_ASPECT");
}

// waitfor text finds a text within one row of the mode, never one that runs
// on from the end of a row into the next.
TEST_F(Script, WaitforTextReadsTheModesRows) {
    const struct {
        const char* needle;
        bool found;
    } needles[] = {{"lo world", true}, {"hel", true}, {"hello", false}, {"hello world", false}};
    for (const columns_case c : column_cases)
        for (const auto n : needles) {
            SCOPED_TRACE(std::to_string(c.mode) + " " + n.needle);
            pc::testing::session s;
            s.script(std::string("waitfor text ") + n.needle + "\nkey a");
            auto o = s.run([&] {
                draw_rows(c);
                while (pc::getch() != 'a') {
                }
            });
            EXPECT_EQ(o.returned, n.found);
            EXPECT_EQ(o.ended_by_machine, !n.found);
            EXPECT_EQ(s.stderr_text().find("timed out") != std::string::npos, !n.found) << s.stderr_text();
        }
}

TEST_F(Script, BadLinesAreRefusedWithTheirNumber) {
    struct row {
        const char* text;
        const char* message;
    } rows[] = {
        {"key a\nfly away", "line 2: unknown command 'fly'"},
        {"key Banana", "line 1: unknown key name 'Banana'"},
        {"\n\nkey Shift+Nope", "line 3: unknown key name 'Nope'"},
        {"wait soon", "line 1: wait needs a number of ticks"},
        {"waitfor mode xyz", "line 1: waitfor mode needs a hex mode number"},
        {"waitfor colour red", "line 1: unknown waitfor 'colour'"},
        {"type \\q", "line 1: unknown escape"},
        {"save", "line 1: 'save' needs an argument"},
        {"mouse 10", "line 1: mouse needs a pixel's column and row, not '10'"},
        {"mouse 10 -2", "line 1: mouse needs a pixel's column and row, not '10 -2'"},
        {"mouse 1 2 3", "line 1: mouse needs a pixel's column and row, not '1 2 3'"},
        {"mouse x y", "line 1: mouse needs a pixel's column and row"},
        {"key a\nclick thumb", "line 2: unknown mouse button 'thumb': use left, right or middle"},
        {"press Left", "line 1: unknown mouse button 'Left'"},
        {"release", "line 1: 'release' needs an argument"},
        {"click", "line 1: 'click' needs an argument"},
    };
    for (const auto& r : rows)
        expect_refused(r.text, r.message);
}

TEST_F(Script, SaveIntoAMissingFolderFailsTheScript) {
    pc::testing::session s;
    s.script("save no/such/dir/x.SCA\nkey a");
    auto o = s.run([&] { pc::getch(); });
    EXPECT_TRUE(o.ended_by_machine);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(s.stderr_text().find("line 1: save: "), std::string::npos) << s.stderr_text();
}

TEST_F(Script, TheMachineEndsAProgramThatWaitsOnAfterTheScript) {
    pc::testing::session s;
    s.script("key a");
    auto o = s.run([&] {
        pc::getch();
        for (;;)
            pc::getch();
    });
    EXPECT_TRUE(o.ended_by_machine);
    EXPECT_EQ(o.status, 0);
    EXPECT_NEAR(double(s.now_ns()) / 1e9, 2.0, 0.06);
}

TEST_F(Script, ScriptFilesAreReadOnlyFromSmallRegularFiles) {
    testsupport::put("good", "key a\n");
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    testsupport::put("huge", std::string(pc::script::max_script_size + 1, '#'));
    EXPECT_EQ(pc::script::read_file("good"), "key a\n");
    struct row {
        const char* path;
        const char* message;
    } rows[] = {
        {"folder", "is a folder, not a regular file"},    {"fifo", "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"}, {"huge", "larger than 1 MiB"},
        {"missing", "No such file or directory"},
    };
    for (const auto& r : rows) {
        try {
            pc::script::read_file(r.path);
            ADD_FAILURE() << "read: " << r.path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).rfind(std::string(r.path) + ": ", 0), 0u)
                << "the caller names it";
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.path << ": " << e.what();
        }
    }
}

// A program started with PC_SCRIPT set: its exit status and what it said,
// or -1 if it still ran after 20 s.
std::pair<int, std::string> run_with_script(const char* script) {
    pid_t pid = fork();
    if (pid == 0) {
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("PC_MACHINE");
        setenv("PC_DISPLAY", "none", 1);
        setenv("PC_SCRIPT", script, 1);
        execl(BIN_DIR "/picvu", "picvu", static_cast<char*>(nullptr));
        _exit(127);
    }
    int pfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pfd, POLLIN, 0};
    bool ended = poll(&p, 1, 20000) == 1;
    if (!ended) kill(pid, SIGKILL);
    close(pfd);
    int st = 0;
    waitpid(pid, &st, 0);
    return {ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp("stderr.txt")};
}

TEST_F(Script, AScriptThatIsNotARegularFileIsRefusedAtOnce) {
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    struct row {
        const char* script;
        const char* message;
    } rows[] = {
        {"/dev/zero", "PC_SCRIPT /dev/zero: is a device, not a regular file"},
        {"folder", "PC_SCRIPT folder: is a folder, not a regular file"},
        {"fifo", "PC_SCRIPT fifo: is a FIFO, not a regular file"},
    };
    for (const auto& r : rows) {
        auto [status, err] = run_with_script(r.script);
        EXPECT_EQ(status, 2) << r.script << ": " << err;
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST_F(Script, WaitforFileCountsOnlyARegularFile) {
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    for (const char* name : {"folder", "fifo"}) {
        pc::testing::session s;
        s.script(std::string("waitfor file ") + name + "\nkey a");
        auto o = s.run([&] {
            for (;;)
                pc::getch();
        });
        EXPECT_TRUE(o.ended_by_machine);
        EXPECT_NE(o.status, 0);
        EXPECT_NE(s.stderr_text().find(std::string("waitfor file '") + name + "': timed out"),
                  std::string::npos)
            << s.stderr_text();
    }
}

TEST_F(Script, WaitforFileFindsANameAsTheProgramsDo) {
    pc::testing::session s;
    s.script("waitfor file PICTURES.SCA\nkey a");
    auto o = s.run([&] {
        int fd = pc::_creat("pictures.sca", 0);
        ASSERT_GE(fd, 0);
        pc::_write(fd, "x", 1);
        pc::_close(fd);
        EXPECT_EQ(pc::getch(), 'a');
    });
    EXPECT_FALSE(o.ended_by_machine) << s.stderr_text();
}

TEST_F(Script, MessagesShowUnprintableBytesEscaped) {
    struct row {
        std::string text;
        const char* message;
    } rows[] = {
        {std::string("key a\nfl\0y away", 16), "line 2: unknown command 'fl\\x00y'"},
        {"key \xC3\xA9t\xC3\xA9", "line 1: unknown key name '\\xC3\\xA9t\\xC3\\xA9'"},
        {"type \x01", "line 1: cannot type the character '\\x01'"},
    };
    for (const auto& r : rows)
        expect_refused(r.text, r.message);
    pc::testing::session s;
    s.script("waitfor text caf\xC3\xA9");
    s.run([&] {
        for (;;)
            pc::getch();
    });
    EXPECT_NE(s.stderr_text().find("waitfor text 'caf\\xC3\\xA9': timed out"), std::string::npos)
        << s.stderr_text();
}

TEST_F(Script, OutputsOverSpecialFilesFailTheScriptAndLeaveThem) {
    fs::create_directory("folder");
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    fs::create_symlink("folder", "link");
    struct row {
        const char* line;
        const char* message;
        const char* file;
        fs::file_type type;
    } rows[] = {
        {"text fifo", "/fifo: is a FIFO, not a regular file", "fifo", fs::file_type::fifo},
        {"save folder", "/folder: is a folder, not a regular file", "folder", fs::file_type::directory},
        {"shot link", "/link: a symbolic link to a folder", "link", fs::file_type::symlink},
    };
    for (const auto& r : rows) {
        pc::testing::session s;
        s.script(std::string(r.line) + "\nkey a");
        auto o = s.run([&] { pc::getch(); });
        EXPECT_TRUE(o.ended_by_machine);
        EXPECT_NE(o.status, 0);
        EXPECT_NE(s.stderr_text().find("line 1: " + std::string(r.line, 4) + ": "), std::string::npos)
            << s.stderr_text();
        EXPECT_NE(s.stderr_text().find(r.message), std::string::npos) << s.stderr_text();
        EXPECT_EQ(fs::symlink_status(r.file).type(), r.type) << r.file;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("."))
        ++files;
    EXPECT_EQ(files, 3u) << "no temporary file left";
}

} // namespace
