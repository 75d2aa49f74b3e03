// A program's machine as the environment sets it up: bad settings are
// refused before the program starts, a display that cannot be had falls back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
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
    std::string out;
};

using environment = std::vector<std::pair<const char*, const char*>>;

// Runs picvu in the current folder with these environment settings and
// arguments; standard input and output are /dev/null, or a terminal (a
// pseudo-terminal that nobody reads from) with on_terminal. A picvu that
// hangs is ended by an alarm after 20 s (status 128 + SIGALRM).
result run_picvu(const environment& env, const std::vector<const char*>& args = {},
                 bool on_terminal = false) {
    int master = -1, slave = -1;
    if (on_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, "openpty", ""};
    int pid = fork();
    if (pid == 0) {
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDWR);
        if (on_terminal) in = out = slave;
        dup2(in, 0);
        dup2(out, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("PC_MACHINE");
        unsetenv("PC_SCRIPT");
        unsetenv("PC_DISPLAY");
        for (auto [k, v] : env)
            setenv(k, v, 1);
        std::vector<const char*> argv = {"picvu"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        alarm(20);
        execv(BIN_DIR "/picvu", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (slave >= 0) close(slave);
    int st = 0;
    waitpid(pid, &st, 0);
    if (master >= 0) close(master);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), testsupport::slurp("stderr.txt"),
            on_terminal ? "" : testsupport::slurp("stdout.txt")};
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
        {{{"PC_DISPLAY", "hologram"}}, "PC_DISPLAY is 'hologram': use window, terminal, web or none"},
        {{{"PC_ASPECT", "wide"}}, "PC_ASPECT is 'wide': use square or 4:3"},
        {{{"PC_ASPECT", "Square"}}, "PC_ASPECT is 'Square': use square or 4:3"},
        {{{"PC_CYCLES", "fast"}}, "PC_CYCLES is 'fast': use a number of instructions a millisecond, or max"},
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

TEST(Boot, HelpAndVersionAreAnsweredBeforeTheProgramRuns) {
    testsupport::folder dir;
    // No picvu.lst, no display and no script: the answer comes before any of
    // that matters.
    result help = run_picvu({}, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    for (const char* part :
         {"Usage: picvu", "picvu.lst", "PC_DISPLAY", "PC_SCRIPT",       "PC_FONT",
          "PC_ASPECT",    "COMSPEC",   "Ctrl-]",     "status 130",      "Pause",
          "Ctrl-S",       "PC_CYCLES", "Ctrl-F5",    "pcshot-0001.png", "Ctrl-F11",
          "Ctrl-F12",     "Alt-Enter", "Ctrl-F10",   "PC_TERMINAL_FPS", "PC_HOST_COMMANDS=1"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " missing from:\n" << help.out;
    EXPECT_EQ(help.err, "");

    result version = run_picvu({}, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("picvu ", 0), 0u) << version.out;
}

TEST(Boot, OtherArgumentsAreRefusedWithTheUsage) {
    testsupport::folder dir;
    testsupport::put("picvu.lst", "*\n");
    testsupport::put("esc", "key Esc\n");
    const std::vector<std::vector<const char*>> cases = {{"-x"}, {"picture.sca"}, {"--help", "more"}};
    for (const auto& args : cases) {
        result res = run_picvu({{"PC_DISPLAY", "none"}, {"PC_SCRIPT", "esc"}}, args);
        EXPECT_EQ(res.status, 2) << args[0];
        EXPECT_NE(res.err.find(std::string("unknown argument '") + args[0] + "'"), std::string::npos)
            << res.err;
        EXPECT_NE(res.err.find("Usage: picvu"), std::string::npos) << res.err;
        EXPECT_EQ(res.out, "");
    }
}

TEST(Boot, AMachineThatNothingCanShowOrDriveIsRefused) {
    testsupport::folder dir;
    testsupport::put("picvu.lst", "*\n");
    struct row {
        environment env;
        bool on_terminal;
        std::string reason;
    } rows[] = {
        {{{"PC_DISPLAY", "none"}}, false, "PC_DISPLAY is none"},
        {{{"PC_DISPLAY", "none"}}, true, "PC_DISPLAY is none"},
        {{}, false, "no window and no terminal"},
        {{{"PC_DISPLAY", "window"}}, false, "no window and no terminal"},
        {{{"PC_DISPLAY", "terminal"}, {"TERM", "dumb"}}, true, "no window and no terminal"},
        {{{"TERM", "dumb"}}, true, "no window and no terminal"},
    };
    for (const auto& r : rows) {
        result res = run_picvu(r.env, {}, r.on_terminal);
        EXPECT_EQ(res.status, 2) << res.err;
        EXPECT_NE(res.err.find("nothing can show or drive the machine: " + r.reason), std::string::npos)
            << res.err;
        EXPECT_NE(res.err.find("PC_SCRIPT"), std::string::npos) << res.err;
    }
}

} // namespace
