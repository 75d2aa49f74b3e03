// pccmd [-c LINE]: the machine's command interpreter when COMSPEC is unset.
// A line whose first word names a DOS program (in the current folder, then
// on PATH; the extension optional, letter case ignored, as DOS finds it)
// runs through pcdos; every other line goes to /bin/sh. With no line, an
// interactive session where both work, until `exit` or the end of input.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <limits.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool regular(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// NAME in the folder dir, ignoring letter case; "" when not there.
std::string in_folder(const std::string& dir, const std::string& name) {
    std::string found;
    if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                std::string p = (dir.empty() ? "" : dir + "/") + e->d_name;
                if (regular(p)) {
                    found = p;
                    break;
                }
            }
        ::closedir(d);
    }
    return found;
}

bool dos_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    return ::strcasecmp(ext.c_str(), ".com") == 0 || ::strcasecmp(ext.c_str(), ".exe") == 0;
}

// The DOS program a command's first word names, or "".
std::string find_dos_program(const std::string& word) {
    if (word.empty() || word.find('/') != std::string::npos) return {};
    std::vector<std::string> names;
    if (dos_extension(word))
        names.push_back(word);
    else if (word.find('.') == std::string::npos)
        names = {word + ".COM", word + ".EXE"};
    std::vector<std::string> dirs{""};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        for (std::string d; std::getline(ss, d, ':');)
            if (!d.empty()) dirs.push_back(d);
    }
    for (const auto& d : dirs)
        for (const auto& n : names)
            if (std::string p = in_folder(d, n); !p.empty()) return p;
    return {};
}

// The folder of this program: pcdos is its neighbour.
std::string own_folder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string p(buf, std::size_t(n));
    return p.substr(0, p.rfind('/'));
}

// Replaces this process with what runs the line.
[[noreturn]] void exec_line(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> argv;
    for (std::string w; words >> w;)
        argv.push_back(w);
    // A line the shell would change (redirection, pipes, quotes, variables) is the shell's.
    bool plain = line.find_first_of("<>|&;$`'\"(){}") == std::string::npos;
    std::string program = plain && !argv.empty() ? find_dos_program(argv[0]) : "";
    if (!program.empty()) {
        std::string pcdos = own_folder() + "/pcdos";
        if (!regular(pcdos)) pcdos = "pcdos";
        std::vector<char*> args{const_cast<char*>(pcdos.c_str()), const_cast<char*>(program.c_str())};
        for (std::size_t i = 1; i < argv.size(); ++i)
            args.push_back(const_cast<char*>(argv[i].c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror("pccmd: pcdos");
        ::_exit(127);
    }
    ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    std::perror("pccmd: /bin/sh");
    ::_exit(127);
}

int run_line(const std::string& line) {
    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) exec_line(line);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int interactive() {
    int status = 0;
    for (;;) {
        std::fputs("C:\\> ", stdout);
        std::fflush(stdout);
        std::string line;
        if (!std::getline(std::cin, line)) break;
        while (!line.empty() &&
               (line.back() == '\r' || std::isspace(static_cast<unsigned char>(line.back()))))
            line.pop_back();
        if (line == "exit") break;
        if (!line.empty()) status = run_line(line);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) return interactive();
    if (argc == 3 && std::string(argv[1]) == "-c") {
        std::string line = argv[2];
        if (line.find_first_not_of(" \t") == std::string::npos) return interactive();
        exec_line(line);
    }
    std::fprintf(stderr, "usage: pccmd [-c LINE]\n");
    return 2;
}
