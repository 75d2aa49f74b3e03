// The grabber as a person uses it: real processes on one machine, no
// display, driven by a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "graphics_text.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = BIN_DIR;
const std::string probe = PCPROBE;

using testsupport::slurp;
const auto spit = testsupport::put;

// A picture file: a w x h rectangle whose pixel (x, y) is (x + 2y) mod 256
// plus seed, with a palette of its own.
std::string picture(int w, int h, int flag, int seed) {
    std::string f;
    f += char((w - 1) & 0xFF);
    f += char((w - 1) >> 8);
    f += char(h - 1);
    f += char(flag);
    for (int i = 0; i < 768; ++i)
        f += char((i * 7 + seed) % 64);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            f += char((x + 2 * y + seed) & 0xFF);
    return f;
}

// Processes that carry this test's mark in their environment.
std::vector<int> tagged(const std::string& tag) {
    std::vector<int> out;
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string env = slurp("/proc/" + std::to_string(pid) + "/environ");
        if (env.find("PC_TEST_TAG=" + tag) != std::string::npos) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// The main thread of a PC program held by a capture waits in the machine's
// park handler, with the park signal (SIGRTMIN + 2) blocked meanwhile.
bool parked(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) {
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return mask >> (SIGRTMIN + 2 - 1) & 1;
        }
    return false;
}

char state_of(int pid) {
    std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto rp = st.rfind(')');
    return rp == std::string::npos || rp + 2 >= st.size() ? 0 : st[rp + 2];
}

// A folder on a tmpfs of its own of this size, for a disk that fills up.
// It is unmounted when it goes, lazily, so that even a program still in it
// cannot keep it.
class small_disk {
  public:
    small_disk(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0)
            mounted_ = true;
        else
            err_ = errno;
    }
    ~small_disk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool mounted() const { return mounted_; }
    int err() const { return err_; }

  private:
    fs::path at_;
    bool mounted_ = false;
    int err_ = 0;
};

// A saved 320x200 picture file's pixels as the frame buffer had them.
std::string frame_of(const std::string& picture) {
    std::string vram(64000, '\0');
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            vram[y * 320 + x] = picture[772 + x * 200 + y];
    return vram;
}

class SnaprE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        tag =
            std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = fs::temp_directory_path() / ("snapr-e2e-" + tag);
        fs::remove_all(dir);
        fs::create_directories(dir);
        spit(dir / "STILL.SCA", picture(320, 200, 0, 5));
        spit(dir / "WAVE.SCA", picture(320, 200, 1, 9));
        spit(dir / "WAVE.SCB", picture(320, 200, 0, 40));
        // A one-frame loop stays on the screen, unchanged, until Esc.
        spit(dir / "PIC.SCA", picture(320, 200, 1, 5));
        spit(dir / "picvu.lst", "STILL    A still\nWAVE     A loop\nPIC      A picture\n*\n");
        work = dir;
    }
    void TearDown() override {
        for (int pid : tagged(tag))
            kill(pid, SIGKILL);
        if (!HasFailure()) fs::remove_all(dir);
    }

    // Starts snapr in the folder work with this script; the script and
    // snapr's output stay in the fixture folder.
    int start(const std::string& script, const std::string& comspec = "/bin/sh") {
        spit(dir / "script", script);
        int pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(126);
            int out = open((dir / "snapr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            setenv("PC_DISPLAY", "none", 1);
            setenv("PC_SCRIPT", (dir / "script").c_str(), 1);
            setenv("PC_TEST_TAG", tag.c_str(), 1);
            setenv("PATH",
                   path.empty()
                       ? (bin + ":" + fs::path(probe).parent_path().string() + ":/usr/bin:/bin").c_str()
                       : path.c_str(),
                   1);
            unsetenv("PC_MACHINE");
            if (comspec == "unset")
                unsetenv("COMSPEC");
            else
                setenv("COMSPEC", comspec.c_str(), 1);
            execl((bin + "/snapr").c_str(), "snapr", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Waits for it to end (30 s at most) and gives its exit status.
    int finish(int pid) {
        for (int i = 0; i < 3000; ++i) {
            int st;
            if (waitpid(pid, &st, WNOHANG) == pid)
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "snapr did not end: " << slurp(dir / "snapr.out");
        return -1;
    }
    int run(const std::string& script, const std::string& comspec = "/bin/sh") {
        return finish(start(script, comspec));
    }
    // Waits until a program of the test other than snapr (pid) is held by a
    // capture's selection.
    bool wait_until_held(int pid) {
        for (int i = 0; i < 1000; ++i) {
            for (int p : tagged(tag))
                if (p != pid && parked(p)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Nothing of the test is left running afterwards.
    void expect_nothing_left() {
        std::vector<int> left;
        for (int i = 0; i < 500 && !(left = tagged(tag)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, first in state " << state_of(left[0]);
    }

    std::string tag;
    fs::path dir;
    fs::path work;    // snapr's current folder: the fixture folder unless a test says otherwise
    std::string path; // snapr's PATH, when a test sets one
};

TEST_F(SnaprE2E, CapturesPicvuAndPicvuShowsTheCaptures) {
    int status = run("waitfor text Command>\n"
                     "type picvu\\r\n"
                     "waitfor text A picture\n"
                     "key Down Down Enter\n"
                     "waitfor mode 13\n"
                     "wait 4\n"
                     "save before.SCA\n"
                     "key Grave\n"
                     // Num Lock off: the keypad moves the top left corner; on: the bottom right.
                     "key KP6 KP6 KP2\n"
                     "key NumLock\n"
                     "key KP4 KP8 KP8\n"
                     "key NumLock\n"
                     "key Esc\n"
                     "waitfor file PICTURES.SCA\n"
                     "wait 2\n"
                     "save after.SCA\n"
                     "key Grave Esc\n"
                     "waitfor file PICTURES.SCB\n"
                     "key Esc\n"
                     "waitfor text A picture\n"
                     "key Esc\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    std::string shown = picture(320, 200, 1, 5);
    std::string cap = slurp(dir / "PICTURES.SCA");
    int w = 318 - 2 + 1, h = 197 - 1 + 1;
    ASSERT_EQ(cap.size(), std::size_t(772 + w * h));
    EXPECT_EQ(cap.substr(0, 4), std::string("\x3C\x01\xC4\x00", 4)); // 316 and 196
    EXPECT_EQ(cap.substr(4, 768), shown.substr(4, 768));             // entry 255 put back
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(cap[772 + x * h + y], shown[772 + (x + 2) * 200 + y + 1]) << x << "," << y;
    // The screen is as it was before the capture.
    EXPECT_EQ(slurp(dir / "before.SCA"), slurp(dir / "after.SCA"));
    // The second capture starts from the first one's rectangle.
    EXPECT_EQ(slurp(dir / "PICTURES.SCB"), cap);
    expect_nothing_left();

    // picvu shows the captures as a sequence.
    spit(dir / "picvu.lst", "PICTURES the captures\n*\n");
    status =
        run("waitfor text Command>\ntype picvu\\r\nwaitfor text the captures\nkey Enter\nwaitfor mode 13\n"
            "wait 5\nsave shown.SCA\nwait 14\nkey Esc\nwaitfor text the captures\nkey Esc\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    std::string s = slurp(dir / "shown.SCA");
    ASSERT_EQ(s.size(), 64772u);
    EXPECT_EQ(s.substr(4, 768), cap.substr(4, 768));
    EXPECT_EQ(s[772 + 0 * 200 + 0], cap[772]);
    EXPECT_EQ(s[772 + 316 * 200 + 196], cap[772 + 316 * h + 196]);
    EXPECT_EQ(s[772 + 319 * 200 + 199], 0); // outside the rectangle: the cleared screen
}

TEST_F(SnaprE2E, TheAnimationGoesOnAfterACapture) {
    int status =
        run("waitfor text Command>\ntype picvu\\r\nwaitfor text A loop\nkey Down Enter\nwaitfor mode 13\n"
            "key Grave\nwait 12\nsave during1.SCA\nwait 6\nsave during2.SCA\nkey Esc\n"
            "waitfor file PICTURES.SCA\nwait 2\nsave a.SCA\nwait 5\nsave b.SCA\nwait 5\nsave c.SCA\n"
            "key Esc\nwaitfor text A loop\nkey Esc\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    // Frozen during the selection; running again afterwards (frames A, B
    // alternate). The waits leave a loaded machine time for the freeze and
    // for a frame or two.
    EXPECT_EQ(slurp(dir / "during1.SCA"), slurp(dir / "during2.SCA"));
    std::string a = slurp(dir / "a.SCA"), b = slurp(dir / "b.SCA"), c = slurp(dir / "c.SCA");
    EXPECT_TRUE(a != b || b != c);
    expect_nothing_left();
}

TEST_F(SnaprE2E, PromptStoresWhatIsTypedUpToTheLimit) {
    spit(dir / "args.sh", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$2\" > args.out\n");
    fs::permissions(dir / "args.sh", fs::perms::owner_all);
    std::string comspec = (dir / "args.sh").string();
    struct row {
        std::string keys;
        std::string args;
    } rows[] = {
        {"type ab\\bc\\r", std::string("2|ab\bc")}, // backspace kept as 08h
        {"type ab\nkey Up\ntype cd\\r", "2|ab"},    // an extended key's zero ends the line
        {"type \\e x\\r", "2|\x1b x"},              // Esc is a character like any other
        {"type " + std::string(100, 'x') + "\\r", "2|" + std::string(79, 'x')},
        {"key Enter", "0|"}, // an empty line: the interpreter alone
    };
    for (const auto& r : rows) {
        fs::remove(dir / "args.out");
        int status = run("waitfor text Command>\n" + r.keys + "\nwaitfor file args.out\n", comspec);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(slurp(dir / "args.out"), r.args) << r.keys;
    }
    // COMSPEC set empty: nothing runs, and the grabber ends normally.
    EXPECT_EQ(run("waitfor text Command>\ntype echo x > empty.txt\\r\nwait 5\n", ""), 0);
    EXPECT_FALSE(fs::exists(dir / "empty.txt"));
    // Without COMSPEC the machine sets the host's shell, as DOS sets it at boot.
    EXPECT_EQ(run("waitfor text Command>\ntype echo x > unset.txt\\r\nwaitfor file unset.txt\n", "unset"), 0);
    expect_nothing_left();
}

TEST_F(SnaprE2E, AnEmptyLineGivesAnInteractiveInterpreter) {
    int status =
        run("waitfor text Command>\nkey Enter\nwait 10\ntype echo made > made.txt\\r\n"
            "waitfor file made.txt\ntype echo on the screen\\r\nwaitfor text on the screen\ntype exit\\r\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    EXPECT_EQ(slurp(dir / "made.txt"), "made\n");
    expect_nothing_left();
}

TEST_F(SnaprE2E, FailedCreationShowsTheErrorAndTheNextCaptureGoesOn) {
    fs::create_directory(dir / "PICTURES.SCA"); // not creatable as a file, even by root
    // The hot key comes once the picture is drawn: a capture in the middle
    // of drawing would see the rest drawn over the error text afterwards.
    int status =
        run("waitfor text Command>\ntype picvu\\r\nwaitfor text A still\nkey Enter\nwaitfor mode 13\n"
            "wait 4\nkey Grave Esc\nwait 3\nsave error.SCA\nkey Grave Esc\nwaitfor file PICTURES.SCB\n"
            "key Esc\nwaitfor text A still\nkey Esc\n");
    const std::string out = slurp(dir / "snapr.out");
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(fs::is_directory(dir / "PICTURES.SCA"));
    EXPECT_EQ(fs::file_size(dir / "PICTURES.SCB"), 64772u);
    // The error on the screen was drawn over by the picture long since: the
    // end of the machine tells each capture again.
    EXPECT_NE(out.find("PICTURES.SCA: Is a directory\nPICTURES.SCB: 320x200 written\n"), std::string::npos)
        << out;
    // "Is a directory" in white over the top left of the picture.
    std::string e = slurp(dir / "error.SCA");
    int white = 0;
    for (int x = 0; x < 112; ++x)
        for (int y = 0; y < 8; ++y)
            white += e[772 + x * 200 + y] == 0x0F;
    EXPECT_GT(white, 100);
}

TEST_F(SnaprE2E, HelpNamesTheCaptureKeysAndFiles) {
    int pid = fork();
    if (pid == 0) {
        int out = open((dir / "help.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        execl((bin + "/snapr").c_str(), "snapr", "--help", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(finish(pid), 0);
    const std::string help = slurp(dir / "help.out");
    for (const char* part :
         {"Command> ", "left of 1", "arrow keys", "Num Lock off", "top left corner", "digits 1-9",
          "Num Lock on", "bottom right corner", "Esc", "PICTURES.SCA", "PICTURES.SCB", "standard error"})
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

TEST_F(SnaprE2E, WhenTheMachineEndsItsProgramsEndToo) {
    // No display: the machine ends 2 s after its script, with picvu still in its menu.
    int status = run("waitfor text Command>\ntype picvu\\r\nwaitfor text A picture\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    expect_nothing_left();
}

TEST_F(SnaprE2E, KilledDuringASelectionLeavesNothingStopped) {
    int pid =
        start("waitfor text Command>\ntype picvu\\r\nwaitfor text A loop\nkey Down Enter\nwaitfor mode 13\n"
              "key Grave\nwaitfor file never\n");
    ASSERT_TRUE(wait_until_held(pid)) << slurp(dir / "snapr.out");
    // The machine's memory, by its inode in snapr's mappings.
    std::string inode;
    {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("pc-machine") != std::string::npos) {
                std::istringstream f(line);
                std::string range, perms, offset, dev;
                f >> range >> perms >> offset >> dev >> inode;
            }
    }
    ASSERT_FALSE(inode.empty());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    expect_nothing_left();
    // No process has that memory mapped any more.
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        if (atoi(e->d_name) <= 0) continue;
        std::ifstream maps(std::string("/proc/") + e->d_name + "/maps");
        for (std::string line; std::getline(maps, line);)
            EXPECT_FALSE(line.find("pc-machine") != std::string::npos &&
                         line.find(" " + inode + " ") != std::string::npos)
                << "still mapped by " << e->d_name;
    }
    closedir(d);
}

TEST_F(SnaprE2E, ACaptureInTheMiddleOfADacSequenceDoesNotCorruptIt) {
    // Captures at moments that have nothing to do with where the probe is in
    // its DAC sequences.
    std::string script = "waitfor text Command>\ntype pcprobe dac\\r\nwaitfor mode 13\n";
    for (char letter = 'A'; letter < 'G'; ++letter)
        script += "wait 3\nkey Grave Esc\nwaitfor file PICTURES.SC" + std::string(1, letter) + "\n";
    script += "key x\nwaitfor text rounds failed\ntext result.txt\nkey x\n";
    int status = run(script);
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    std::string result = slurp(dir / "result.txt");
    EXPECT_EQ(result.substr(0, 2), "0 ") << result;
    expect_nothing_left();
}

TEST_F(SnaprE2E, ACrashingCommandIsUnhookedAndTheGrabberGoesOn) {
    int status =
        run("waitfor text Command>\ntype pcprobe crash; picvu\\r\nwaitfor text A still\nkey Enter\n"
            "waitfor mode 13\nkey Grave Esc\nwaitfor file PICTURES.SCA\nkey Esc\nwaitfor text A still\n"
            "key Esc\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    EXPECT_EQ(fs::file_size(dir / "PICTURES.SCA"), 64772u);
    expect_nothing_left();
}

TEST_F(SnaprE2E, ACommandsOwnKeyboardHandlerChainsToTheGrabberAndIsLostAfterACapture) {
    // In a session of its own the probe is still a program the command
    // started: it is stopped during the selection all the same.
    for (std::string command : {"pcprobe ownkb", "setsid pcprobe ownkb"}) {
        fs::remove(dir / "PICTURES.SCA");
        fs::remove(dir / "seen.txt");
        int status = run("waitfor text Command>\ntype " + command +
                         "\\r\nwaitfor mode 13\nwait 3\nkey a b\n"
                         "key Grave\nkey Esc\nwaitfor file PICTURES.SCA\nkey c d q\nwaitfor text presses\n"
                         "text seen.txt\nkey x\n");
        EXPECT_EQ(status, 0) << command << ": " << slurp(dir / "snapr.out");
        EXPECT_EQ(slurp(dir / "PICTURES.SCA").size(), 64772u) << command;
        // a, b and the hot key went through its handler; after the capture the
        // grabber's handler is on top again, so c, d and q no longer do.
        EXPECT_NE(slurp(dir / "seen.txt").find("seen 3 presses"), std::string::npos)
            << command << ": " << slurp(dir / "seen.txt");
        expect_nothing_left();
    }
}

TEST_F(SnaprE2E, AHandlerCalledFromAnotherProgramCanBeEnteredAgainByTheNextKey) {
    // inner's handler calls outer's; outer's, on "n", ends its interrupt and
    // waits: the break code of "n" comes through inner's handler into it again.
    int status = run("waitfor text Command>\ntype pcprobe outer & pcprobe inner\\r\n"
                     "waitfor text inner ready\nkey n\nwaitfor text times\ntext nested.txt\n"
                     "key q\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    EXPECT_NE(slurp(dir / "nested.txt").find("entered again 1 times"), std::string::npos)
        << slurp(dir / "nested.txt");
    expect_nothing_left();
}

TEST_F(SnaprE2E, OnAFullDiskNoCaptureIsLeftCutShortAndTheErrorIsShown) {
    struct row {
        const char* size;
        bool whole; // room for both captures
    } rows[] = {{"40k", false}, {"1m", true}};
    const std::string here = dir.string();
    // Two full-screen captures; after each, a key that the probe reads only
    // once the capture is over and the probe runs again.
    const std::string script = "waitfor text Command>\ntype pcprobe still\\r\nwaitfor file ready\n"
                               "save " +
                               here +
                               "/before.SCA\n"
                               "key Grave Esc\nkey m\nwaitfor file mark1\n"
                               "key Grave Esc\nkey m\nwaitfor file mark2\n"
                               "save " +
                               here + "/after.SCA\nkey q\n";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        small_disk disk(dir / "disk", r.size);
        if (!disk.mounted() && (disk.err() == EPERM || disk.err() == EACCES || disk.err() == ENODEV))
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.err());
        ASSERT_TRUE(disk.mounted()) << std::strerror(disk.err());
        work = dir / "disk";
        int status = run(script);
        work = dir;
        const std::string out = slurp(dir / "snapr.out");
        EXPECT_EQ(status, 0) << out;
        // What each capture did, told when the machine ends.
        const std::string full = std::strerror(ENOSPC);
        const std::string told = r.whole ? "PICTURES.SCA: 320x200 written\nPICTURES.SCB: 320x200 written\n"
                                         : "PICTURES.SCA: " + full + "\nPICTURES.SCB: " + full + "\n";
        EXPECT_NE(out.find(told), std::string::npos) << out;
        std::string before = slurp(dir / "before.SCA"), after = slurp(dir / "after.SCA");
        ASSERT_EQ(before.size(), 64772u);
        ASSERT_EQ(after.size(), 64772u);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "disk"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        if (r.whole) {
            EXPECT_EQ(names,
                      (std::vector<std::string>{"PICTURES.SCA", "PICTURES.SCB", "mark1", "mark2", "ready"}));
            // The whole screen with its palette, as the machine itself saves it.
            EXPECT_TRUE(slurp(dir / "disk" / "PICTURES.SCA") == before);
            EXPECT_TRUE(slurp(dir / "disk" / "PICTURES.SCB") == before);
            EXPECT_TRUE(after == before); // nothing printed
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"mark1", "mark2", "ready"}));
            // Each failure printed its error and a line end over the picture.
            std::string frame = frame_of(after);
            const std::string error = std::strerror(ENOSPC);
            for (int line = 0; line < 2; ++line)
                EXPECT_EQ(testsupport::graphics_row(reinterpret_cast<const std::uint8_t*>(frame.data()), line)
                              .substr(0, error.size()),
                          error)
                    << "line " << line;
            EXPECT_TRUE(frame.substr(2 * 8 * 320) ==
                        frame_of(before).substr(2 * 8 * 320)); // the rest as it was
        }
        expect_nothing_left();
    }
}

} // namespace

namespace {

TEST_F(SnaprE2E, AGrabberStartedByTheGrabberAttachesItsProgramsToTheOneMachine) {
    // "go" overwrites the outer prompt, so the only "Command>" is the inner grabber's.
    int status = run("waitfor text Command>\n"
                     "type printf go; echo; snapr\\r\n"
                     "waitfor text gommand>\n"
                     "waitfor text Command>\n"
                     "type pcprobe still\\r\n"
                     "waitfor file ready\n"
                     "waitfor mode 13\n"
                     "key Grave Esc\n"
                     "waitfor file PICTURES.SCA\n"
                     "type q\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    std::string pic = slurp(dir / "PICTURES.SCA");
    ASSERT_EQ(pic.size(), 64772u) << slurp(dir / "snapr.out");
    // The probe's pattern, column by column: it drew on the machine the grabbers share.
    for (int x : {0, 1, 160, 319})
        for (int y : {0, 7, 199})
            EXPECT_EQ(std::uint8_t(pic[772 + x * 200 + y]), (y * 320 + x) % 251) << x << "," << y;
    EXPECT_EQ(slurp(dir / "snapr.out").find('\x1b'), std::string::npos)
        << "no second machine drew in the terminal";
    expect_nothing_left();
}

TEST_F(SnaprE2E, AFailedScriptEndsTheGrabberAndItsProgramWithTheScriptsStatus) {
    int status = run("waitfor text Command>\ntype picvu\\r\nwaitfor text A picture\nwaitfor text NEVER\n");
    EXPECT_EQ(status, 1) << slurp(dir / "snapr.out");
    EXPECT_NE(slurp(dir / "snapr.out").find("timed out"), std::string::npos) << slurp(dir / "snapr.out");
    expect_nothing_left();
}

} // namespace

namespace {

TEST_F(SnaprE2E, CommandsFindTheMachinesProgramsAndAreToldTheConsoleIsDumb) {
    path = "/usr/bin:/bin"; // the machine's programs are not on the user's PATH
    int status = run("waitfor text Command>\n"
                     "type echo \"$TERM\" > term.txt; picvu\\r\n"
                     "waitfor text A picture\n"
                     "key Esc\n"
                     "waitfor file term.txt\n");
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    EXPECT_EQ(slurp(dir / "term.txt"), "dumb\n");
}

} // namespace

namespace {

TEST_F(SnaprE2E, ACaptureIsInvisibleToTheShellOfTheCommand) {
    // An interactive shell with job control (the default /bin/sh) runs
    // picvu. During the selection no process is in a stopped state that the
    // shell could see; afterwards it has no stopped job and one exit ends it.
    int pid = start("waitfor text Command>\n"
                    "key Enter\n"
                    "wait 10\n"
                    "type picvu\\r\n"
                    "waitfor text A loop\n"
                    "key Down Enter\n"
                    "waitfor mode 13\n"
                    "key Grave\n"
                    "waitfor file go-on\n"
                    "key Esc\n"
                    "waitfor file PICTURES.SCA\n"
                    "key Esc\n"
                    "waitfor text A loop\n"
                    "key Esc\n"
                    "waitfor mode 3\n"
                    "wait 5\n"
                    "type exit\\r\n"
                    "waitfor file never\n",
                    "/bin/sh");
    ASSERT_TRUE(wait_until_held(pid)) << slurp(dir / "snapr.out");
    for (int p : tagged(tag))
        EXPECT_NE(std::tolower(state_of(p)), 't') << "process " << p << " is stopped";
    spit(dir / "go-on", "");
    int status = finish(pid);
    EXPECT_EQ(fs::file_size(dir / "PICTURES.SCA"), 64772u);
    // The shell ended at the first exit: snapr returned before the script's
    // last line, which never ran (rather than timing out behind a shell
    // that would not end).
    EXPECT_EQ(status, 0) << slurp(dir / "snapr.out");
    EXPECT_NE(slurp(dir / "snapr.out").find("not run, the program ended first"), std::string::npos)
        << slurp(dir / "snapr.out");
}

} // namespace
