// Hostile DOS programs run by pcdos as a person runs it, drive C: a folder
// of its own: links that lead out, the program removing its own drive,
// names that are DOS's devices or no names at all. Nothing outside the
// folder changes; each call answers as DOS does (the probe leaves its
// answers in C:\RESULT.BIN).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::put;
using testsupport::slurp;

// TOP holds the drive's folder (TOP/drive), the script and the log; the
// probe itself stays in the build's folder, so the drive holds only what
// the test puts there.
struct top_folder : testsupport::folder {
    top_folder() { fs::create_directory(drive()); }
    fs::path drive() const { return path() / "drive"; }
};

struct ended {
    int status;
    std::string output;
    std::string result; // C:\RESULT.BIN
};

// Runs pcdos PROBE in TOP/drive with no display and this script; waits for
// its end on a pidfd, 30 s at most.
ended run_probe(const top_folder& top, const std::string& probe, const std::string& script = "") {
    put(top.path() / "script", script);
    const std::string program = std::string(PROBE_DIR) + "/" + probe;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(top.drive().c_str()) != 0) _exit(126);
        int out = open((top.path() / "out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("PC_DISPLAY", "none", 1);
        setenv("PC_SCRIPT", (top.path() / "script").c_str(), 1);
        unsetenv("PC_MACHINE");
        execl(PCDOS, PCDOS, program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    bool done = pidfd >= 0 && poll(&p, 1, 30000) == 1;
    if (!done) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    if (pidfd >= 0) close(pidfd);
    std::string out = slurp(top.path() / "out.log");
    if (!done) return {-1, "did not end: " + out, ""};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out, slurp(top.drive() / "RESULT.BIN")};
}

std::uint16_t word(const ended& e, std::size_t off) {
    if (off + 1 >= e.result.size()) return 0xDEAD;
    return std::uint16_t(std::uint8_t(e.result[off]) | std::uint8_t(e.result[off + 1]) << 8);
}

struct answer {
    std::size_t offset;
    const char* call;
    std::uint16_t want;
};

void expect_answers(const ended& e, std::initializer_list<answer> answers) {
    for (const auto& a : answers)
        EXPECT_EQ(word(e, a.offset), a.want) << a.call << " (RESULT+" << a.offset << ")";
}

bool is_link(const fs::path& p) {
    struct stat sb;
    return ::lstat(p.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

TEST(DosConfinement, LinksThatLeadOutAreRefusedAndLinksInsideFollowed) {
    top_folder top;
    const fs::path d = top.drive();
    fs::create_symlink("../outside.txt", d / "OUT.TXT"); // to nothing yet
    fs::create_symlink(top.path() / "abs.txt", d / "abs.txt");
    fs::create_directory_symlink("..", d / "ESC");
    put(top.path() / "secret.txt", "secret");
    fs::create_symlink("../secret.txt", d / "PASSWD.TXT");
    fs::create_directory(d / "SUB");
    put(d / "SUB" / "FILE.TXT", "file");
    fs::create_symlink("SUB/NEW.TXT", d / "IN.TXT");
    fs::create_directory_symlink("SUB", d / "SUBLINK");

    ended e = run_probe(top, "LINKS.COM");
    ASSERT_EQ(e.status, 0) << e.output;
    ASSERT_EQ(e.result.size(), 256u) << e.output;
    expect_answers(e, {
                          {0, "create OUT.TXT (a link out, to nothing)", 5},
                          {2, "create ABS.TXT (an absolute link, found as abs.txt)", 5},
                          {4, "create ESC\\X.TXT (a folder link out)", 5},
                          {6, "open PASSWD.TXT (a link out, to a file)", 5},
                          {8, "open OUT.TXT", 5},
                          {10, "delete PASSWD.TXT", 5},
                          {12, "rename PASSWD.TXT", 5},
                          {14, "attributes of PASSWD.TXT", 5},
                          {16, "change to ESC", 5},
                          {18, "make ESC\\NEWDIR", 5},
                          {20, "rename SUB\\FILE.TXT to ESC\\MOVED.TXT", 5},
                          {22, "create IN.TXT (a link inside, to nothing yet)", 0},
                          {24, "change to SUBLINK (a link inside)", 0},
                          {26, "create THERE.TXT in it", 0},
                          {28, "back to the root", 0},
                      });
    std::vector<std::string> found;
    for (std::size_t at = 0x40; at < 0x40 + 8 * 13 && e.result[at]; at += 13)
        found.emplace_back(e.result.c_str() + at);
    EXPECT_EQ(found, (std::vector<std::string>{"IN.TXT", "SUB", "SUBLINK"})) << "a search shows no way out";
    // Nothing outside the drive was made or touched.
    for (const char* outside : {"outside.txt", "abs.txt", "X.TXT", "NEWDIR", "MOVED.TXT", "MINE.TXT"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(top.path() / outside))) << outside;
    EXPECT_EQ(slurp(top.path() / "secret.txt"), "secret");
    EXPECT_TRUE(is_link(d / "PASSWD.TXT"));
    EXPECT_EQ(slurp(d / "SUB" / "FILE.TXT"), "file");
    // Links inside were followed.
    EXPECT_EQ(slurp(d / "SUB" / "NEW.TXT"), "escaped");
    EXPECT_EQ(slurp(d / "SUB" / "THERE.TXT"), "escaped");
}

// DOSBox 0.74 answers the same: 10h for the current folder, 5 for the root.
TEST(DosConfinement, TheProgramNeverRemovesItsDriveOrItsCurrentFolder) {
    top_folder top;
    ended e = run_probe(top, "RMROOT.COM");
    ASSERT_EQ(e.status, 0) << e.output;
    ASSERT_TRUE(fs::is_directory(top.drive())) << "drive C: is still there";
    expect_answers(e, {
                          {0, "remove C:\\ (empty, current)", 0x10},
                          {2, "remove .", 0x10},
                          {4, "make SUB", 0},
                          {6, "change to SUB", 0},
                          {8, "remove C:\\ (the root)", 5},
                          {10, "remove ..", 5},
                          {12, "remove \\", 5},
                          {14, "remove C:\\SUB (current)", 0x10},
                          {16, "change to \\", 0},
                          {18, "remove SUB", 0},
                          {20, "remove C:\\ (current again)", 0x10},
                      });
    EXPECT_FALSE(fs::exists(top.drive() / "SUB"));
}

TEST(DosConfinement, DeviceNamesWildcardsAndLongPathsAreNoHostFiles) {
    top_folder top;
    put(top.drive() / "VICTIM.TXT", "victim");
    ended e = run_probe(top, "NAMES.COM");
    ASSERT_EQ(e.status, 0) << e.output;
    expect_answers(e, {
                          {0, "make SUB", 0},
                          {2, "create nul", 0},
                          {4, "bytes written to NUL", 3},
                          {6, "NUL's device word", 0x8084},
                          {8, "open C:\\SUB\\NUL.TXT", 0},
                          {10, "bytes read from NUL", 0},
                          {12, "open CON.TXT", 0},
                          {14, "bytes written to CON", 8},
                          {16, "CON's device word", 0x80D3},
                          {18, "bytes read from CON, as from handle 0", 0},
                          {62, "create A*.TXT", 3},
                          {64, "create A?.TXT", 3},
                          {66, "make D*R", 3},
                          {68, "make NUL", 5},
                          {70, "create C:\\NOSUCH\\NUL (no such folder)", 3},
                          {72, "create C:\\NOSUCH\\X.TXT", 3},
                          {74, "create LONGFILENAME.TEXT", 0},
                          {76, "open LONGFILE.TEX", 0},
                          {78, "delete a path of 133 characters", 3},
                          {80, "open a path of 128 characters", 3},
                          {82, "open a path of 127 characters", 0},
                      });
    // CLOCK$, AUX.DAT, PRN, COM4, LPT3, SUB\LPT1.X, COM1: each opened, takes 3 bytes, gives none.
    const char* devices[] = {"CLOCK$", "AUX.DAT", "PRN", "COM4", "LPT3", "SUB\\LPT1.X", "COM1"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(word(e, 20 + i * 6), 0) << "open " << devices[i];
        EXPECT_EQ(word(e, 22 + i * 6), 3) << "bytes written to " << devices[i];
        EXPECT_EQ(word(e, 24 + i * 6), 0) << "bytes read from " << devices[i];
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(top.drive()))
        names.push_back(fs::relative(entry.path(), top.drive()).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LONGFILE.TEX", "RESULT.BIN", "SUB", "VICTIM.TXT"}));
    EXPECT_EQ(slurp(top.drive() / "LONGFILE.TEX"), "long");
    EXPECT_EQ(slurp(top.drive() / "VICTIM.TXT"), "victim") << "a path too long is refused, never cut";
}

} // namespace
