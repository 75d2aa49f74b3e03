// Helpers for the tool tests: a private temporary folder and running a tool
// program with its output captured.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "picfile.h"

extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with everything in it.
class temp_dir {
  public:
    temp_dir() {
        std::string t = (fs::temp_directory_path() / "pictool-test-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct result {
    int status = -1;        // exit status, or -1 if the program did not exit normally
    bool timed_out = false; // killed after the time limit
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for `pid` at most `limit_ms`, then kills it. Returns its wait status.
inline int wait_limited(pid_t pid, int limit_ms, bool& timed_out) {
    int pfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        pollfd p{pfd, POLLIN, 0};
        int n;
        while ((n = poll(&p, 1, limit_ms)) < 0 && errno == EINTR) {
        }
        if (n == 0) {
            timed_out = true;
            kill(pid, SIGKILL);
        }
        close(pfd);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

// Runs BIN_DIR/program with `args`, standard input from /dev/null; a
// program still running after `limit_ms` is killed.
inline result run(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
                  int limit_ms = 60000) {
    std::string bin = std::string(BIN_DIR) + "/" + program;
    std::vector<char*> argv;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    result r;
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int st = wait_limited(pid, limit_ms, r.timed_out);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::string s = slurp(p);
    return {s.begin(), s.end()};
}

inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream o(p, std::ios::binary);
    o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

} // namespace tooltest
