#include "command.h"

#include <cctype>
#include <strings.h>

#include "fileio/dos_names.h"

namespace command {

namespace {

bool has_program_extension(const std::string& name) {
    if (name.size() < 5 || name[name.size() - 4] != '.') return false;
    std::string ext = name.substr(name.size() - 3);
    return ::strcasecmp(ext.c_str(), "com") == 0 || ::strcasecmp(ext.c_str(), "exe") == 0;
}

// The regular file of dir that name names, as DOS finds it (fileio::dos).
std::optional<std::string> entry_ignoring_case(const std::string& dir, const std::string& name) {
    return fileio::dos::host_name((dir == "." ? std::string() : dir + "/") + name,
                                  fileio::dos::kind::regular);
}

std::optional<std::string> find_in(const std::string& dir, const std::string& base) {
    if (has_program_extension(base)) return entry_ignoring_case(dir, base);
    for (const char* ext : {".COM", ".EXE"})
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
