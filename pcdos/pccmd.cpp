// pccmd: the machine's own command interpreter, its COMSPEC when none is
// set. A line whose first word names a DOS program or batch file (GAME,
// game.exe, GO, tools/PAINT) runs through pcdos; every other line goes to
// /bin/sh.
//   pccmd -c LINE   run one line (an empty one: the interactive session)
//   pccmd WORDS...  the same for the line of these words (pccmd GO.BAT 1)
//   pccmd           an interactive session (cd and exit are its own)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "command.h"
#include "pc/machine/help.h"

namespace {

const char* const shell = "/bin/sh";

std::string pcdos_path() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "pcdos";
    std::string p(exe, std::size_t(n));
    return p.substr(0, p.rfind('/') + 1) + "pcdos";
}

std::vector<std::string> plan_of(const std::string& line) {
    const char* path = std::getenv("PATH");
    return command::plan(line, path ? path : "", pcdos_path(), shell);
}

[[noreturn]] void exec_plan(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::fprintf(stderr, "pccmd: %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
}

int run(const std::string& line) {
    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        exec_plan(plan_of(line));
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// cd changes this interpreter's own folder, so later lines run there.
bool change_folder(const std::vector<std::string>& w) {
    const char* home = std::getenv("HOME");
    const std::string to = w.size() > 1 ? w[1] : (home ? home : "/");
    if (::chdir(to.c_str()) != 0) std::fprintf(stderr, "cd: %s: %s\n", to.c_str(), std::strerror(errno));
    return true;
}

int interactive() {
    // Ctrl-C ends the line's program, not the session.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::string line;
    int status = 0;
    for (;;) {
        char cwd[4096];
        std::printf("%s> ", ::getcwd(cwd, sizeof cwd) ? cwd : "?");
        std::fflush(stdout);
        if (!std::getline(std::cin, line)) break;
        std::vector<std::string> w = command::words(line);
        if (w.empty()) continue;
        if (w[0] == "exit") break;
        if (w[0] == "cd") {
            change_folder(w);
            continue;
        }
        status = run(line);
    }
    return status;
}

std::string usage() {
    std::string u = R"(Usage: pccmd [-c LINE | PROGRAM [ARGUMENTS]]
The command interpreter of the virtual PC, its COMSPEC when none is set. A
line whose first word names a DOS program or batch file (GAME, game.exe,
GO, tools/PAINT: found in the current folder, then on PATH, .COM before
.EXE before .BAT, letter case ignored) runs it through pcdos on the
machine, a batch file as COMMAND.COM runs it; any other line, and every
line with the shell's own syntax (redirection, pipes, quotes, variables),
goes to /bin/sh. These lines are yours and run as given; the lines of a
batch file, and those a DOS program hands COMMAND.COM, reach the host only
with PC_HOST_COMMANDS=1.
  -c LINE          runs one line; its status is the line's
  PROGRAM [ARGUMENTS]  the same for the line these words make (pccmd GO 1)
  (nothing)        an interactive session where both work, with cd and exit

)";
    u += pc::machine_help(R"(;
                   none shows nothing; a text screen's rows go to standard
                   output when the machine ends in a text mode
)");
    u += "\nOptions: --help, --version\n";
    return u;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pccmd %s (virtual PC)\n", pc::machine_version);
        return 0;
    }
    if (argc == 1) return interactive();
    if (argc == 3 && std::strcmp(argv[1], "-c") == 0) {
        if (command::words(argv[2]).empty()) return interactive();
        exec_plan(plan_of(argv[2]));
    }
    if (argv[1][0] != '-') {
        std::string line;
        for (int i = 1; i < argc; ++i)
            line += std::string(i > 1 ? " " : "") + argv[i];
        exec_plan(plan_of(line));
    }
    std::fprintf(stderr, "pccmd: unknown argument '%s'\n\n%s", argv[1], usage().c_str());
    return 2;
}
