#include "fileio/dos_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fileio/regular_file.h"

namespace fileio::dos {

namespace {

// Characters DOS refuses in a name (besides control characters and the
// ones above 7Eh, which are no host-safe name either).
bool refused(unsigned char ch) {
    return ch < 0x20 || ch >= 0x7F || std::strchr("\"+,/:;<=>[\\]|", ch) != nullptr;
}

char upper(char ch) {
    return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
}

constexpr std::array<std::pair<device, const char*>, 12> device_names{{
    {device::nul, "NUL"},
    {device::con, "CON"},
    {device::aux, "AUX"},
    {device::prn, "PRN"},
    {device::clock, "CLOCK$"},
    {device::com1, "COM1"},
    {device::com2, "COM2"},
    {device::com3, "COM3"},
    {device::com4, "COM4"},
    {device::lpt1, "LPT1"},
    {device::lpt2, "LPT2"},
    {device::lpt3, "LPT3"},
}};

bool is_kind(int dir, const std::string& name, kind k) {
    struct stat sb;
    if (k == kind::regular) return ::fstatat(dir, name.c_str(), &sb, 0) == 0 && S_ISREG(sb.st_mode);
    return ::fstatat(dir, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

component parse_component(std::string_view part) {
    using v = component::verdict;
    if (part.empty() || part[0] == ' ') return {v::bad_name, {}};
    std::string base, ext;
    bool dot = false, wild = false;
    for (char ch : part) {
        auto u = static_cast<unsigned char>(ch);
        if (refused(u)) return {v::bad_char, {}};
        if (ch == ' ') continue; // DOS drops blanks inside a name
        if (ch == '.') {
            if (dot) return {v::bad_name, {}};
            dot = true;
            continue;
        }
        if (ch == '*' || ch == '?') wild = true;
        (dot ? ext : base) += upper(ch);
    }
    if (base.empty()) return {v::bad_name, {}};
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return {wild ? v::wildcard : v::name, ext.empty() ? base : base + "." + ext};
}

std::string short_name(std::string_view host_name) {
    component c = parse_component(host_name);
    if (c.what != component::verdict::name || c.text.size() != host_name.size()) return {};
    for (std::size_t i = 0; i < host_name.size(); ++i)
        if (upper(host_name[i]) != c.text[i]) return {};
    return c.text;
}

std::string fcb_form(std::string_view name) {
    auto field = [](std::string_view part, std::size_t len) {
        std::string f;
        for (char ch : part) {
            if (f.size() == len) break;
            if (ch == '*') {
                f.resize(len, '?');
                break;
            }
            f += char(std::toupper(static_cast<unsigned char>(ch)));
        }
        f.resize(len, ' ');
        return f;
    };
    const auto dot = name.find('.');
    return field(name.substr(0, dot), 8) +
           field(dot == std::string_view::npos ? "" : name.substr(dot + 1), 3);
}

device device_named(std::string_view dos_name) {
    std::string_view base = dos_name.substr(0, dos_name.find('.'));
    for (const auto& [d, name] : device_names)
        if (base == name) return d;
    return device::none;
}

const char* device_name(device d) {
    for (const auto& [dev, name] : device_names)
        if (dev == d) return name;
    return "";
}

std::optional<std::string> find_entry(int dir, const std::string& dos_name, kind k) {
    if (dos_name.empty()) return std::nullopt;
    if (is_kind(dir, dos_name, k)) return dos_name;
    unique_fd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list) return std::nullopt;
    DIR* d = ::fdopendir(list.get());
    if (!d) return std::nullopt;
    list.release(); // closedir closes it
    std::vector<std::string> same;
    while (dirent* e = ::readdir(d))
        if (short_name(e->d_name) == dos_name) same.push_back(e->d_name);
    ::closedir(d);
    std::sort(same.begin(), same.end());
    for (const auto& name : same)
        if (is_kind(dir, name, k)) return name;
    return std::nullopt;
}

std::optional<std::string> host_name(const std::string& path, kind k) {
    if (path.empty()) return std::nullopt;
    if (is_kind(AT_FDCWD, path, k)) return path;
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    component c = parse_component(slash == std::string::npos ? path : path.substr(slash + 1));
    if (c.what != component::verdict::name) return std::nullopt;
    unique_fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    auto entry = find_entry(dir.get(), c.text, k);
    if (!entry) return std::nullopt;
    return prefix + *entry;
}

} // namespace fileio::dos
