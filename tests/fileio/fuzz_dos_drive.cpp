// libFuzzer harness: DOS paths and services against a drive whose folder
// holds links inside, links out (to files, folders, nothing, absolute) and a
// loop (tests/fileio/dos_tree.h). An input is a list of calls: a byte that
// chooses the service, then its path (and rename's second path) up to a
// NUL. Each input runs on two fresh trees, one resolved by openat2 and one
// by the walk. It aborts when a file opened or made lies outside its drive,
// anything outside a drive changed, a host file got a device's name, a
// drive's folder went, or the two ways disagree on any answer or outcome.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dos_tree.h"
#include "fileio/dos_drive.h"

namespace fs = std::filesystem;
using fileio::beneath;
using fileio::dos::drive;

namespace {

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz_dos_drive: %s\n", what.c_str());
    std::abort();
}

// Everything below a folder, links not followed: names, kinds, contents;
// `top` in a link's target shows as TOP, so that two trees compare.
void snapshot(const fs::path& at, const std::string& prefix, const std::string& top,
              std::vector<std::string>& out, bool skip_drive) {
    for (const auto& e : fs::directory_iterator(at)) {
        std::string name = prefix + e.path().filename().string();
        if (skip_drive && name == "drive") continue;
        auto st = e.symlink_status();
        if (fs::is_symlink(st)) {
            std::string target = fs::read_symlink(e.path()).string();
            if (target.compare(0, top.size(), top) == 0) target = "TOP" + target.substr(top.size());
            out.push_back(name + " -> " + target);
        } else if (fs::is_directory(st)) {
            out.push_back(name + "/");
            snapshot(e.path(), name + "/", top, out, false);
        } else if (fs::is_regular_file(st)) {
            out.push_back(name + ": " + dostree::slurp(e.path()));
        } else {
            out.push_back(name + " (special)");
        }
    }
    std::sort(out.begin(), out.end());
}

std::vector<std::string> snapshot(const fs::path& at, const fs::path& top, bool skip_drive) {
    std::vector<std::string> out;
    snapshot(at, "", top.string(), out, skip_drive);
    return out;
}

struct side {
    bool fresh = false; // the tree is as made: no call has changed it
    fs::path top;
    std::string root; // the drive's real path, with a '/' after it
    std::unique_ptr<drive> d;
    std::string cwd;
    std::vector<std::string> around; // TOP without the drive, before the calls
};

void make_side(side& s, const fs::path& top, beneath::method how) {
    s.cwd.clear();
    if (s.fresh) return;
    std::error_code ec;
    fs::remove_all(top, ec);
    fs::create_directory(top);
    fs::path root = dostree::make(top);
    s.top = top;
    s.root = fs::canonical(root).string() + "/";
    s.d = std::make_unique<drive>(root, how);
    s.around = snapshot(top, top, true);
    s.fresh = true;
}

// Where an open descriptor's file is, below the drive; aborts when it is
// not below it, or not a regular file.
std::string where(const side& s, int fd) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) fault("a descriptor that is no regular file");
    char link[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n < 0) fault("readlink of " + proc);
    std::string at(link, std::size_t(n));
    if (at.compare(0, s.root.size(), s.root) != 0) fault("a file opened outside the drive: " + at);
    return at.substr(s.root.size());
}

// One call on one side: its answer and what it reached, as text to compare.
// A call that may have changed the tree (one that writes and did not fail)
// has it made again for the next input.
std::string call(side& s, unsigned op, const std::string& a, const std::string& b) {
    if (op >= 1 && op <= 6) s.fresh = false;
    using fileio::dos::opened;
    auto file = [&s](opened o, bool write) {
        std::string r = std::to_string(o.error) + " dev " + std::to_string(int(o.dev));
        if (o.fd) {
            r += " at " + where(s, o.fd.get());
            if (write && ::write(o.fd.get(), "w", 1) != 1) fault("a file made that takes no byte");
        }
        return r;
    };
    switch (op) {
    case 0:
        return file(s.d->open(a, s.cwd, O_RDONLY), false);
    case 1:
        return file(s.d->open(a, s.cwd, O_RDWR), true);
    case 2:
        return file(s.d->create(a, s.cwd), true);
    case 3:
        return std::to_string(s.d->remove(a, s.cwd));
    case 4:
        return std::to_string(s.d->rename(a, b, s.cwd));
    case 5:
        return std::to_string(s.d->make_folder(a, s.cwd));
    case 6:
        return std::to_string(s.d->remove_folder(a, s.cwd));
    case 7:
        return std::to_string(s.d->change_folder(a, s.cwd)) + " in " + s.cwd;
    case 8: {
        std::uint16_t attr = 0;
        std::uint16_t e = s.d->attributes(a, s.cwd, attr);
        return std::to_string(e) + " attr " + std::to_string(attr);
    }
    default: {
        std::string folder;
        std::uint16_t e = s.d->search_folder(a, s.cwd, folder);
        std::string r = std::to_string(e) + " in " + folder + ":";
        if (!e)
            for (const auto& entry : s.d->list(folder))
                r += " " + entry.name + (entry.folder ? "\\" : "");
        return r;
    }
    }
}

// No host name in a folder or below it is a device's.
void no_device_names(const fs::path& at) {
    for (const auto& e : fs::directory_iterator(at)) {
        std::string dos = fileio::dos::short_name(e.path().filename().string());
        if (!dos.empty() && fileio::dos::device_named(dos) != fileio::dos::device::none)
            fault("a host file named for a device: " + e.path().string());
        if (fs::is_directory(e.symlink_status())) no_device_names(e.path());
    }
}

void check_after(const side& s) {
    if (!fs::is_directory(fs::symlink_status(s.top / "drive"))) fault("the drive's folder is gone");
    if (snapshot(s.top, s.top, true) != s.around) fault("something outside the drive changed");
    no_device_names(s.top / "drive");
}

fs::path scratch; // the harness's own temporary folder, gone at exit

void remove_scratch() {
    std::error_code ec;
    fs::remove_all(scratch, ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path top = [] {
        std::string t = (fs::temp_directory_path() / "fuzz-dos-drive-XXXXXX").string();
        if (!mkdtemp(t.data())) fault("mkdtemp");
        scratch = t;
        std::atexit(remove_scratch);
        return scratch;
    }();
    static side kernel, walk;
    const bool differential = beneath::kernel_confines();
    make_side(kernel, top / "openat2", differential ? beneath::method::openat2 : beneath::method::walk);
    make_side(walk, top / "walk", beneath::method::walk);

    std::size_t at = 0;
    auto next_path = [&] {
        std::string p;
        while (at < size && data[at] != 0 && p.size() < 160)
            p += char(data[at++]);
        if (at < size) ++at; // the NUL
        return p;
    };
    for (int calls = 0; at < size && calls < 16; ++calls) {
        unsigned op = data[at++] % 10;
        std::string a = next_path();
        std::string b = op == 4 ? next_path() : std::string();
        std::string k = call(kernel, op, a, b);
        std::string w = call(walk, op, a, b);
        if (k != w)
            fault("openat2 and the walk disagree on op " + std::to_string(op) + " '" + a + "' '" + b +
                  "': " + k + " / " + w);
    }
    // Calls that write nothing change nothing: the checks are for the others.
    if (kernel.fresh && walk.fresh) return 0;
    check_after(kernel);
    check_after(walk);
    if (snapshot(kernel.top / "drive", kernel.top, false) != snapshot(walk.top / "drive", walk.top, false))
        fault("openat2 and the walk left different drives");
    return 0;
}
