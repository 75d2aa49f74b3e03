// The real picvu program on a headless machine with a script: a picture
// chosen in the menu is on the screen exactly as its file holds it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "viewer.h"

using namespace picvu;

extern char** environ;

namespace {

using pvtest::line;

struct ended {
    bool in_time = false;
    int status = -1;
};

// Runs BIN_DIR/picvu in the current folder with PC_DISPLAY=none and the
// script, its standard error in stderr.txt, killing it if it has not ended within the time limit.
ended run_picvu_process(const std::string& script, int limit_ms) {
    pvtest::put("script.txt", script);
    std::vector<std::string> env = {"PC_DISPLAY=none", "PC_SCRIPT=script.txt"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = std::string(BIN_DIR) + "/picvu";
    char* argv[] = {bin.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    ended r;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    r.in_time = pidfd >= 0 && poll(&p, 1, limit_ms) == 1;
    if (!r.in_time) kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) close(pidfd);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(EndToEnd, TheChosenPictureIsOnTheScreen) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("first", "First") + line("second", "Second") + "*\n");
    pvtest::bytes px;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            px += char((x / 10 + y / 10 * 32) % 256);
    pvtest::bytes pic = pvtest::picture_file(319, 199, pvtest::palette(7), px);
    pvtest::put("SECOND.SCA", pic);
    auto r = run_picvu_process("waitfor text Second\n"
                               "key Down Enter\n"
                               "waitfor mode 13\n"
                               "wait 4\n"
                               "save screen.sca\n"
                               "key Esc\n"
                               "waitfor mode 3\n"
                               "waitfor text Second\n" // the menu's last entry: all of it is drawn
                               "text menu.txt\n"
                               "key Esc\n",
                               20000);
    ASSERT_TRUE(r.in_time);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(pvtest::slurp("screen.sca") == pic) << "the saved screen differs from SECOND.SCA";
    EXPECT_EQ(pvtest::slurp("menu.txt").substr(0, 13), "First\nSecond\n");
}

TEST(EndToEnd, ScriptLinesThatNeverRanAreReported) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("first", "First") + "*\n");
    // Esc in the menu ends picvu: the lines after it never run.
    auto r = run_picvu_process("waitfor text First\nkey Esc\nwait 5\ntype x\n", 20000);
    ASSERT_TRUE(r.in_time);
    EXPECT_EQ(r.status, 0) << "the program's own status";
    EXPECT_NE(pvtest::slurp("stderr.txt").find("script line 3 and after: not run"), std::string::npos)
        << pvtest::slurp("stderr.txt");
}

TEST(EndToEnd, FifosInPlaceOfFilesHoldNothing) {
    // A FIFO as a picture of the list and a FIFO as the list: neither can be
    // opened, as if missing, and Esc still ends picvu.
    {
        pvtest::folder dir;
        pvtest::put("picvu.lst", line("block", "Blocked") + "*\n");
        ASSERT_EQ(mkfifo("BLOCK.SCA", 0600), 0);
        auto r = run_picvu_process("waitfor text Blocked\nkey Enter\nwait 5\nkey Esc\n", 20000);
        ASSERT_TRUE(r.in_time) << "picvu hung on the FIFO picture";
        EXPECT_EQ(r.status, 0);
    }
    {
        pvtest::folder dir;
        ASSERT_EQ(mkfifo("picvu.lst", 0600), 0);
        auto r = run_picvu_process("wait 5\nkey Esc\n", 20000);
        ASSERT_TRUE(r.in_time) << "picvu hung on the FIFO list";
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
