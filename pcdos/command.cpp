#include "command.h"

#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "fileio/dos_names.h"

namespace command {

namespace {

bool has_program_extension(const std::string& name) {
    if (name.size() < 5 || name[name.size() - 4] != '.') return false;
    std::string ext = name.substr(name.size() - 3);
    return ::strcasecmp(ext.c_str(), "com") == 0 || ::strcasecmp(ext.c_str(), "exe") == 0 ||
           ::strcasecmp(ext.c_str(), "bat") == 0;
}

// The regular file of dir that name names, as DOS finds it (fileio::dos).
std::optional<std::string> entry_ignoring_case(const std::string& dir, const std::string& name) {
    return fileio::dos::host_name((dir == "." ? std::string() : dir + "/") + name,
                                  fileio::dos::kind::regular);
}

// The regular file of dir that name names ignoring letter case but that
// has no DOS name at all (longprogram.exe): DOS never finds it.
std::optional<std::string> entry_beyond_dos_names(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) != 0 || !fileio::dos::short_name(e->d_name).empty())
            continue;
        std::string p = (dir == "." ? std::string() : dir + "/") + e->d_name;
        struct stat sb;
        if (::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
            found = p;
            break;
        }
    }
    ::closedir(d);
    return found;
}

using lookup = std::optional<std::string> (*)(const std::string& dir, const std::string& name);

std::optional<std::string> find_in(lookup entry, const std::string& dir, const std::string& base) {
    if (has_program_extension(base)) return entry(dir, base);
    for (const char* ext : {".COM", ".EXE", ".BAT"})
        if (auto p = entry(dir, base + ext)) return p;
    return std::nullopt;
}

// The program a word names through `entry`, in the word's folder, or in the
// current folder and then on path.
std::optional<std::string> find_with(lookup entry, const std::string& word, const std::string& path) {
    if (word.empty()) return std::nullopt;
    auto slash = word.rfind('/');
    if (slash != std::string::npos)
        return find_in(entry, slash == 0 ? "/" : word.substr(0, slash), word.substr(slash + 1));
    if (auto p = find_in(entry, ".", word)) return p;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty())
            if (auto p = find_in(entry, dir, word)) return p;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string w;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!w.empty()) out.push_back(std::move(w));
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(std::move(w));
    return out;
}

std::optional<std::string> find_dos_program(const std::string& word, const std::string& path) {
    return find_with(entry_ignoring_case, word, path);
}

std::optional<std::string> find_program_beyond_dos_names(const std::string& word, const std::string& path) {
    return find_with(entry_beyond_dos_names, word, path);
}

std::vector<std::string> plan(const std::string& line, const std::string& path, const std::string& pcdos,
                              const std::string& shell) {
    std::vector<std::string> w = words(line);
    // A line the shell would change (redirection, pipes, quotes, variables) is the shell's.
    const bool plain = line.find_first_of("<>|&;$`'\"(){}") == std::string::npos;
    if (plain && !w.empty()) {
        std::optional<std::string> program = find_dos_program(w[0], path);
        if (!program) program = find_program_beyond_dos_names(w[0], path);
        if (program) {
            std::vector<std::string> argv{pcdos, *program};
            argv.insert(argv.end(), w.begin() + 1, w.end());
            return argv;
        }
    }
    return {shell, "-c", line};
}

} // namespace command
