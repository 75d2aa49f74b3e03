#include "fileio/dos_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio::dos {

namespace {

using component_verdict = component::verdict;

// What the last name of a path is on the host.
enum class what : std::uint8_t {
    none,     // no entry of that DOS name
    file,     // a regular file, or a link inside to one
    folder,   // a folder, or a link inside to one
    special,  // a FIFO, socket or device node: no file of DOS's
    dangling, // a link inside to nothing (yet)
    outside,  // a link that leads out of the root
};

std::string join(const std::vector<std::string>& parts, std::size_t n, char sep) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += parts[i];
    }
    return s;
}

// The names of a DOS path, '\' between them, without the empty ones (from
// "\\"), as DOS leaves them out.
std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::uint16_t dos_attributes(what w) {
    return w == what::folder ? 0x10 : 0x20;
}

} // namespace

std::uint16_t from_errno(int e, bool last) {
    switch (e) {
    case ENOENT:
        return last ? err::file_not_found : err::path_not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
        return err::path_not_found;
    case EMFILE:
    case ENFILE:
        return err::too_many_files;
    default: // EXDEV, ELOOP (a way out), EACCES, EEXIST, ENOTEMPTY, EISDIR...
        return err::access_denied;
    }
}

struct drive::resolved {
    std::uint16_t error = err::none;
    device dev = device::none;
    bool root = false;            // the path is the root folder itself
    unique_fd folder;             // the folder that holds the last name (O_PATH)
    std::string folder_path;      // its host path below the root
    std::vector<std::string> dos; // the DOS names of the whole path
    std::string name;             // the last name's host entry, or its DOS name when there is none
    what is = what::none;
    bool link = false; // the last name is a link (inside)
    struct stat target {};

    std::string path() const { return folder_path.empty() ? name : folder_path + "/" + name; }
};

drive::drive(const std::filesystem::path& root, beneath::method how) : root_(root, how) {}

// DOS's reading of a path, then the host's entries that it names, each
// folder opened beneath the root before the next name is looked for in it.
drive::resolved drive::resolve(std::string_view path, std::string_view cwd, use u) const {
    resolved r;
    auto fail = [&r](std::uint16_t e) -> resolved {
        r.error = e;
        return std::move(r);
    };
    if (path.size() > max_path) return fail(err::path_not_found);
    std::string p(path);
    std::replace(p.begin(), p.end(), '/', '\\');
    bool drive_given = false;
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c') return fail(err::path_not_found);
        p.erase(0, 2);
        drive_given = true;
    }
    if (p.empty()) {
        if (!drive_given) return fail(u == use::folder ? err::path_not_found : err::file_not_found);
        p = "."; // "C:" alone is C:'s current folder
    }
    std::vector<std::string> parts;
    if (p[0] != '\\') parts = names_of(cwd);
    const std::vector<std::string> given = names_of(p);
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string_view g = given[i];
        if (g == ".") continue;
        if (g == "..") {
            if (parts.empty()) return fail(err::path_not_found); // out of drive C:
            parts.pop_back();
            continue;
        }
        component c = parse_component(g);
        const bool last = i + 1 == given.size();
        switch (c.what) {
        case component_verdict::name:
            break;
        case component_verdict::bad_char:
            return fail(err::path_not_found);
        case component_verdict::bad_name:
            return fail(last && u != use::folder ? err::file_not_found : err::path_not_found);
        case component_verdict::wildcard:
            return fail(last && u == use::open ? err::file_not_found : err::path_not_found);
        }
        parts.push_back(std::move(c.text));
    }
    r.dos = parts;
    r.root = parts.empty();
    const std::size_t folders = r.root ? 0 : parts.size() - 1;
    if (join(parts, folders, '\\').size() > max_folder) return fail(err::path_not_found);

    // The folders, each looked up in the one before and opened beneath the root.
    r.folder.reset(::fcntl(root_.fd(), F_DUPFD_CLOEXEC, 0));
    if (!r.folder) return fail(from_errno(errno, false));
    for (std::size_t i = 0; i < folders; ++i) {
        auto entry = find_entry(r.folder.get(), parts[i]);
        if (!entry) return fail(err::path_not_found);
        r.folder_path += (r.folder_path.empty() ? "" : "/") + *entry;
        unique_fd next(root_.open(r.folder_path, O_PATH | O_DIRECTORY));
        if (!next) return fail(from_errno(errno, false));
        r.folder = std::move(next);
    }
    if (r.root) {
        r.is = what::folder;
        ::fstat(r.folder.get(), &r.target);
        return r;
    }
    const std::string& last = parts.back();
    if (u != use::folder) {
        r.dev = device_named(last);
        if (r.dev != device::none) return r;
    }
    auto entry = find_entry(r.folder.get(), last);
    r.name = entry ? *entry : last;
    if (!entry) return r;

    struct stat sb;
    if (::fstatat(r.folder.get(), r.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return r; // gone meanwhile
    if (S_ISLNK(sb.st_mode)) {
        r.link = true;
        unique_fd to(root_.open(r.path(), O_PATH));
        if (!to) {
            r.is = errno == ENOENT || errno == ENOTDIR ? what::dangling : what::outside;
            return r;
        }
        if (::fstat(to.get(), &sb) != 0) {
            r.is = what::outside;
            return r;
        }
    }
    r.target = sb;
    r.is = S_ISREG(sb.st_mode) ? what::file : S_ISDIR(sb.st_mode) ? what::folder : what::special;
    return r;
}

opened drive::open(std::string_view path, std::string_view cwd, int access) const {
    opened o;
    resolved r = resolve(path, cwd, use::open);
    if (r.error || r.dev != device::none) {
        o.error = r.error;
        o.dev = r.dev;
        return o;
    }
    switch (r.is) {
    case what::none:
    case what::dangling:
        o.error = err::file_not_found;
        return o;
    case what::file:
        o.fd.reset(root_.open_regular(r.path(), access & O_ACCMODE));
        if (!o.fd) o.error = from_errno(errno, true);
        return o;
    default: // a folder, a special file, a way out
        o.error = err::access_denied;
        return o;
    }
}

opened drive::create(std::string_view path, std::string_view cwd) const {
    opened o;
    resolved r = resolve(path, cwd, use::create);
    if (r.error || r.dev != device::none) {
        o.error = r.error;
        o.dev = r.dev;
        return o;
    }
    if (r.root || r.is == what::folder || r.is == what::special || r.is == what::outside) {
        o.error = err::access_denied;
        return o;
    }
    // A new name, a file, or a link inside to nothing yet, which the
    // confined open follows to make its target inside.
    o.fd.reset(root_.open_regular(r.path(), O_RDWR | O_CREAT | O_TRUNC, 0666));
    if (!o.fd) o.error = errno == ENOENT ? err::path_not_found : from_errno(errno, true);
    return o;
}

std::uint16_t drive::remove(std::string_view path, std::string_view cwd) const {
    resolved r = resolve(path, cwd, use::open);
    if (r.error) return r.error;
    if (r.dev != device::none) return err::file_not_found;
    switch (r.is) {
    case what::none:
    case what::dangling:
        return err::file_not_found;
    case what::file: // a link to a file: the link goes, as the name does for DOS
        return ::unlinkat(r.folder.get(), r.name.c_str(), 0) == 0 ? err::none : from_errno(errno, true);
    default:
        return err::access_denied;
    }
}

std::uint16_t drive::rename(std::string_view from, std::string_view to, std::string_view cwd) const {
    resolved a = resolve(from, cwd, use::open);
    if (a.error) return a.error;
    if (a.dev != device::none || a.is == what::none || a.is == what::dangling) return err::file_not_found;
    if (a.root || a.is == what::special || a.is == what::outside) return err::access_denied;
    resolved b = resolve(to, cwd, use::create);
    if (b.error) return b.error;
    if (b.dev != device::none) return err::file_not_found;
    if (b.root || b.is != what::none) return err::access_denied; // DOS replaces nothing
    if (::renameat2(a.folder.get(), a.name.c_str(), b.folder.get(), b.name.c_str(), RENAME_NOREPLACE) == 0)
        return err::none;
    if (errno != EINVAL && errno != ENOSYS) return from_errno(errno, true);
    // A file system without RENAME_NOREPLACE: the name was free a moment ago.
    return ::renameat(a.folder.get(), a.name.c_str(), b.folder.get(), b.name.c_str()) == 0
               ? err::none
               : from_errno(errno, true);
}

std::uint16_t drive::make_folder(std::string_view path, std::string_view cwd) const {
    resolved r = resolve(path, cwd, use::create);
    if (r.error) return r.error;
    if (r.dev != device::none || r.root || r.is != what::none) return err::access_denied;
    if (join(r.dos, r.dos.size(), '\\').size() > max_folder) return err::path_not_found;
    return ::mkdirat(r.folder.get(), r.name.c_str(), 0777) == 0 ? err::none : from_errno(errno, false);
}

std::uint16_t drive::remove_folder(std::string_view path, std::string_view cwd) const {
    resolved r = resolve(path, cwd, use::folder);
    if (r.error) return r.error;
    // The current folder, also under another name; then the root, as DOS
    // refuses them (error 10h before 5, as DOSBox answers C:\ at C:\).
    if (r.is == what::folder) {
        resolved here = resolve(std::string("\\") + std::string(cwd), "", use::folder);
        if (!here.error && here.is == what::folder && here.target.st_dev == r.target.st_dev &&
            here.target.st_ino == r.target.st_ino)
            return err::current_folder;
    }
    if (r.root) return err::access_denied;
    switch (r.is) {
    case what::folder:
        if (r.link) return err::access_denied;
        return ::unlinkat(r.folder.get(), r.name.c_str(), AT_REMOVEDIR) == 0 ? err::none
                                                                             : from_errno(errno, false);
    case what::outside:
        return err::access_denied;
    default:
        return err::path_not_found;
    }
}

std::uint16_t drive::change_folder(std::string_view path, std::string& cwd) const {
    resolved r = resolve(path, cwd, use::folder);
    if (r.error) return r.error;
    if (r.is == what::outside) return err::access_denied;
    if (r.is != what::folder) return err::path_not_found;
    std::string to = join(r.dos, r.dos.size(), '\\');
    if (to.size() > max_folder) return err::path_not_found;
    cwd = std::move(to);
    return err::none;
}

std::uint16_t drive::attributes(std::string_view path, std::string_view cwd, std::uint16_t& attr) const {
    resolved r = resolve(path, cwd, use::open);
    if (r.error) return r.error;
    if (r.dev != device::none) return err::file_not_found;
    switch (r.is) {
    case what::file:
    case what::folder:
        attr = dos_attributes(r.is);
        return err::none;
    case what::none:
    case what::dangling:
        return err::file_not_found;
    default:
        return err::access_denied;
    }
}

std::uint16_t drive::search_folder(std::string_view path, std::string_view cwd, std::string& folder) const {
    resolved r = resolve(path.empty() ? "." : path, cwd, use::folder);
    if (r.error) return r.error;
    if (r.is == what::outside) return err::access_denied;
    if (r.is != what::folder) return err::path_not_found;
    folder = r.root ? std::string() : r.path();
    return err::none;
}

std::uint16_t drive::full_name(std::string_view path, std::string_view cwd, std::string& name) const {
    resolved r = resolve(path, cwd, use::open);
    if (r.error) return r.error;
    name = "C:\\" + join(r.dos, r.dos.size(), '\\');
    return err::none;
}

std::vector<listed> drive::list(const std::string& folder) const {
    std::vector<listed> out;
    unique_fd dir(root_.open(folder, O_RDONLY | O_DIRECTORY));
    if (!dir) return out;
    std::vector<std::string> names;
    {
        unique_fd reading(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        DIR* d = reading ? ::fdopendir(reading.get()) : nullptr;
        if (!d) return out;
        reading.release(); // closedir closes it
        while (dirent* e = ::readdir(d))
            names.push_back(e->d_name);
        ::closedir(d);
    }
    // In byte order a DOS name's own spelling (upper case) comes first, as
    // the lookup takes it; other spellings of a name shown are not shown again.
    std::sort(names.begin(), names.end());
    std::vector<std::string> shown_names;
    for (const auto& host : names) {
        std::string shown = short_name(host);
        if (shown.empty() || device_named(shown) != device::none) continue;
        if (std::find(shown_names.begin(), shown_names.end(), shown) != shown_names.end()) continue;
        struct stat sb;
        if (::fstatat(dir.get(), host.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(sb.st_mode)) { // shown as what it leads to, when that is inside
            unique_fd to(root_.open(folder.empty() ? host : folder + "/" + host, O_PATH));
            if (!to || ::fstat(to.get(), &sb) != 0) continue;
        }
        if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) continue;
        shown_names.push_back(shown);
        out.push_back({shown, S_ISDIR(sb.st_mode), std::uint64_t(sb.st_size), sb.st_mtime});
    }
    return out;
}

} // namespace fileio::dos
