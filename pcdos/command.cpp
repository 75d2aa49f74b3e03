#include "command.h"

#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace command {

namespace {

bool regular_file(const std::string& p) {
    struct stat sb;
    return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

bool has_program_extension(const std::string& name) {
    if (name.size() < 5 || name[name.size() - 4] != '.') return false;
    std::string ext = name.substr(name.size() - 3);
    return ::strcasecmp(ext.c_str(), "com") == 0 || ::strcasecmp(ext.c_str(), "exe") == 0 ||
           ::strcasecmp(ext.c_str(), "bat") == 0;
}

// The entry of dir whose name is name ignoring letter case.
std::optional<std::string> entry_ignoring_case(const std::string& dir, const std::string& name) {
    std::string exact = (dir == "." ? std::string() : dir + "/") + name;
    if (regular_file(exact)) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d))
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            std::string p = (dir == "." ? std::string() : dir + "/") + e->d_name;
            if (regular_file(p)) {
                found = p;
                break;
            }
        }
    ::closedir(d);
    return found;
}

std::optional<std::string> find_in(const std::string& dir, const std::string& base) {
    if (has_program_extension(base)) return entry_ignoring_case(dir, base);
    for (const char* ext : {".COM", ".EXE", ".BAT"})
        if (auto p = entry_ignoring_case(dir, base + ext)) return p;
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
    if (word.empty()) return std::nullopt;
    auto slash = word.rfind('/');
    if (slash != std::string::npos)
        return find_in(slash == 0 ? "/" : word.substr(0, slash), word.substr(slash + 1));
    if (auto p = find_in(".", word)) return p;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty())
            if (auto p = find_in(dir, word)) return p;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> plan(const std::string& line, const std::string& path, const std::string& pcdos,
                              const std::string& shell) {
    std::vector<std::string> w = words(line);
    // A line the shell would change (redirection, pipes, quotes, variables) is the shell's.
    const bool plain = line.find_first_of("<>|&;$`'\"(){}") == std::string::npos;
    if (plain && !w.empty())
        if (auto program = find_dos_program(w[0], path)) {
            std::vector<std::string> argv{pcdos, *program};
            argv.insert(argv.end(), w.begin() + 1, w.end());
            return argv;
        }
    return {shell, "-c", line};
}

} // namespace command
