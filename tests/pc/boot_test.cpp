// A program's machine as the environment sets it up: bad settings are
// refused before the program starts, a display that cannot be had falls back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support.h"

namespace {

struct result {
    int status;
    std::string err;
};

// Runs picvu in the current folder with these environment settings.
result run_picvu(const std::vector<std::pair<const char*, const char*>>& env) {
    int pid = fork();
    if (pid == 0) {
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("PC_MACHINE");
        for (auto [k, v] : env) setenv(k, v, 1);
        execl(BIN_DIR "/picvu", "picvu", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), testsupport::slurp("stderr.txt")};
}

TEST(Boot, BadSettingsAreRefusedWithTheReason) {
    testsupport::folder dir;
    testsupport::put("bad", "key Esc\nfly away\n");
    struct row {
        std::vector<std::pair<const char*, const char*>> env;
        std::string message;
    } rows[] = {
        {{{"PC_SCRIPT", "bad"}}, "PC_SCRIPT bad: line 2: unknown command 'fly'"},
        {{{"PC_SCRIPT", "missing"}}, "PC_SCRIPT missing: No such file or directory"},
        {{{"PC_DISPLAY", "hologram"}}, "PC_DISPLAY is 'hologram': use window, terminal or none"},
    };
    for (const auto& r : rows) {
        result res = run_picvu(r.env);
        EXPECT_EQ(res.status, 2);
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
}

TEST(Boot, AWindowThatCannotOpenFallsBackWithAMessage) {
    testsupport::folder dir;
    testsupport::put("picvu.lst", "*\n");
    testsupport::put("esc", "key Esc\n");
    result res = run_picvu({{"PC_DISPLAY", "window"}, {"PC_SCRIPT", "esc"}});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.err.find("pc: cannot open a window: "), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("running without a display"), std::string::npos) << res.err;
}

} // namespace
