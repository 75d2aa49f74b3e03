// DOS files for the emulated CPU: drive C: is the folder the program
// started in. DOS names match host names ignoring letter case, and a path
// that leaves the folder is refused (error 3, or 5 through a link).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/devices/video.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t err_function = 1, err_not_found = 2, err_path = 3, err_handles = 4, err_denied = 5,
                        err_handle = 6, err_no_more = 18;

std::uint16_t dos_error(int e) {
    switch (e) {
    case ENOENT:
        return err_not_found;
    case ENOTDIR:
        return err_path;
    case EMFILE:
    case ENFILE:
        return err_handles;
    default:
        return err_denied;
    }
}

// One component looked up in a host folder ignoring letter case.
std::string match_name(const std::string& dir, const std::string& name) {
    struct stat sb;
    if (::stat((dir + "/" + name).c_str(), &sb) == 0) return name;
    std::string found = name;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (::strcasecmp(e->d_name, name.c_str()) == 0) {
                found = e->d_name;
                break;
            }
        ::closedir(d);
    }
    return found;
}

bool inside(const std::string& root, const std::string& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    fs::path top = fs::weakly_canonical(root, ec);
    auto r = real.native(), t = top.native();
    return r == t || (r.size() > t.size() && r.compare(0, t.size(), t) == 0 && r[t.size()] == '/');
}

// A host name as DOS shows it (8.3, upper case), or "" when it has none.
std::string short_name(const std::string& n) {
    if (n == "." || n == "..") return n;
    auto dot = n.find('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return "";
    std::string out;
    for (char ch : n) {
        if (ch == ' ' || static_cast<unsigned char>(ch) < 0x20) return "";
        out += char(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
}

// "NAME.EXT" as the 11 characters of an FCB, '*' filled with '?'.
std::string fcb_form(const std::string& n) {
    auto dot = n.find('.');
    std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
    auto field = [](const std::string& part, std::size_t len) {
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
    return field(base, 8) + field(ext, 3);
}

bool fcb_match(const std::string& pattern, const std::string& name) {
    std::string n = fcb_form(name);
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != n[i]) return false;
    return true;
}

// DOS time and date words of a host time.
std::uint32_t dos_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::uint16_t time = std::uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    std::uint16_t date = std::uint16_t(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return std::uint32_t(date) << 16 | time;
}

} // namespace

namespace {
service_result ok(x86_regs& r) {
    r.flags &= ~flag_cf;
    return service_result::done;
}
service_result fail(x86_regs& r, std::uint16_t err) {
    r.ax = err;
    r.flags |= flag_cf;
    return service_result::done;
}
} // namespace

// 4Eh: a search starts in the DTA. Its reserved bytes keep the pattern
// (1-11), the attributes (12), the entry reached (13-14) and the search's
// folder (15-16, an index into search_dirs_); 4Fh goes on from there.
service_result dos_kernel::find_first(x86_regs& r) {
    std::uint8_t* dta = c_.at(dta_, 43);
    if (!dta) return fail(r, err_denied);
    std::string filespec = string_at(r.ds, r.dx);
    for (char& ch : filespec)
        if (ch == '/') ch = '\\';
    auto slash = filespec.rfind('\\');
    std::string folder = slash == std::string::npos
                             ? (filespec.size() >= 2 && filespec[1] == ':' ? filespec.substr(0, 2) : "")
                             : filespec.substr(0, slash + 1);
    std::string pattern = filespec.substr(folder.size());
    int err = 0;
    std::string host = host_path(folder.empty() ? "." : folder, err);
    if (host.empty()) return fail(r, std::uint16_t(err));
    std::size_t index = search_dirs_.size();
    for (std::size_t i = 0; i < search_dirs_.size(); ++i)
        if (search_dirs_[i] == host) index = i;
    if (index == search_dirs_.size()) search_dirs_.push_back(host);
    std::memset(dta, 0, 21);
    dta[0] = 3; // drive C:
    std::memcpy(dta + 1, fcb_form(pattern).data(), 11);
    dta[12] = low(r.cx);
    dta[15] = std::uint8_t(index);
    dta[16] = std::uint8_t(index >> 8);
    service_result res = find_next(r);
    if (r.flags & flag_cf) r.ax = err_not_found;
    return res;
}

service_result dos_kernel::find_next(x86_regs& r) {
    std::uint8_t* dta = c_.at(dta_, 43);
    if (!dta) return fail(r, err_denied);
    std::size_t index = std::size_t(dta[15] | dta[16] << 8);
    if (index >= search_dirs_.size()) return fail(r, err_no_more);
    const std::string& folder = search_dirs_[index];
    std::string pattern(reinterpret_cast<const char*>(dta + 1), 11);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (std::size_t at = std::size_t(dta[13] | dta[14] << 8); at < names.size(); ++at) {
        std::string shown = short_name(names[at]);
        struct stat sb;
        if (shown.empty() || shown == "." || shown == ".." || !fcb_match(pattern, shown) ||
            ::stat((folder + "/" + names[at]).c_str(), &sb) != 0)
            continue;
        bool dir = S_ISDIR(sb.st_mode);
        if (dir && !(dta[12] & 0x10)) continue;
        dta[13] = std::uint8_t(at + 1);
        dta[14] = std::uint8_t((at + 1) >> 8);
        dta[21] = dir ? 0x10 : 0x20;
        std::uint32_t stamp = dos_stamp(sb.st_mtime);
        std::memcpy(dta + 22, &stamp, 4);
        std::uint32_t size = std::uint32_t(std::min<off_t>(sb.st_size, 0xFFFFFFFF));
        std::memcpy(dta + 26, &size, 4);
        std::memset(dta + 30, 0, 13);
        std::memcpy(dta + 30, shown.data(), std::min<std::size_t>(shown.size(), 12));
        return ok(r);
    }
    dta[13] = std::uint8_t(names.size());
    dta[14] = std::uint8_t(names.size() >> 8);
    return fail(r, err_no_more);
}

std::string dos_kernel::host_path(const std::string& dos_path, int& error) const {
    std::string p = dos_path;
    for (char& ch : p)
        if (ch == '\\') ch = '/';
    if (p.size() >= 2 && p[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(p[0])) != 'C') {
            error = err_path;
            return {};
        }
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    if (p.empty() || p[0] != '/') {
        std::string c = cwd_;
        for (char& ch : c)
            if (ch == '\\') ch = '/';
        p = c + "/" + p;
    }
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) { // climbing out of drive C:
                error = err_path;
                return {};
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string host = root_;
    for (const auto& part : parts)
        host += "/" + match_name(host, part);
    if (!inside(root_, host)) { // a link that leads out
        error = err_denied;
        return {};
    }
    error = 0;
    return host;
}

bool dos_kernel::console_write(int handle, std::uint32_t linear, std::uint16_t n, std::uint16_t& written) {
    if (handle < 1 || handle > 4 || host_fd(std::uint16_t(handle)) >= 0)
        return false; // a device, not redirected
    std::uint8_t* p = c_.at(linear, n);
    if (!p) return false;
    if (handle <= 2)
        for (std::uint16_t i = 0; i < n; ++i)
            console_char(p[i]);
    written = n;
    return true;
}

int dos_kernel::host_fd(std::uint16_t handle) const {
    return handle < handles_.size() ? handles_[handle] : -1;
}

std::uint16_t dos_kernel::new_handle(int fd) {
    for (std::size_t i = 5; i < handles_.size(); ++i)
        if (handles_[i] < 0) {
            handles_[i] = fd;
            return std::uint16_t(i);
        }
    handles_.push_back(fd);
    return std::uint16_t(handles_.size() - 1);
}

// 0Eh select drive, 19h current drive (only C:), 1Ah/2Fh the DTA, 47h the folder.
service_result dos_kernel::drive_and_dta(x86_regs& r) {
    switch (high(r.ax)) {
    case 0x0E:
        set_low(r.ax, 1);
        return service_result::done;
    case 0x19:
        set_low(r.ax, 2);
        return service_result::done;
    case 0x1A:
        dta_ = std::uint32_t(r.ds) * 16 + r.dx;
        return service_result::done;
    case 0x2F:
        r.es = std::uint16_t(dta_ >> 4);
        r.bx = std::uint16_t(dta_ & 0xF);
        return service_result::done;
    default: { // 47h
        std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.si, 64);
        if (!p) return fail(r, err_denied);
        std::string c = cwd_.substr(0, 63);
        std::memcpy(p, c.c_str(), c.size() + 1);
        return ok(r);
    }
    }
}

// 39h mkdir, 3Ah rmdir, 3Bh chdir, 41h delete, 43h attributes, 56h rename.
service_result dos_kernel::path_service(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    int err = 0;
    std::string h = host_path(string_at(r.ds, r.dx), err);
    if (h.empty()) return fail(r, std::uint16_t(err));
    struct stat sb;
    switch (fn) {
    case 0x3B:
        if (::stat(h.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return fail(r, err_path);
        cwd_ = h.size() > root_.size() ? h.substr(root_.size() + 1) : std::string();
        for (char& ch : cwd_)
            if (ch == '/') ch = '\\';
        return ok(r);
    case 0x43:
        if (::stat(h.c_str(), &sb) != 0) return fail(r, dos_error(errno));
        if (low(r.ax) == 0) r.cx = S_ISDIR(sb.st_mode) ? 0x10 : 0x20;
        return ok(r);
    case 0x56: {
        std::string to = host_path(string_at(r.es, r.di), err);
        if (to.empty()) return fail(r, std::uint16_t(err));
        if (::stat(to.c_str(), &sb) == 0) return fail(r, err_denied); // DOS does not replace
        return ::rename(h.c_str(), to.c_str()) == 0 ? ok(r) : fail(r, dos_error(errno));
    }
    default: {
        int rc = fn == 0x39   ? ::mkdir(h.c_str(), 0777)
                 : fn == 0x3A ? ::rmdir(h.c_str())
                              : ::unlink(h.c_str());
        return rc == 0 ? ok(r) : fail(r, dos_error(errno));
    }
    }
}

// 3Ch create, 3Dh open: regular files only, never blocking on a FIFO.
service_result dos_kernel::open_file(x86_regs& r) {
    int err = 0;
    std::string h = host_path(string_at(r.ds, r.dx), err);
    if (h.empty()) return fail(r, std::uint16_t(err));
    int access = low(r.ax) & 3;
    int mode = high(r.ax) == 0x3C ? O_RDWR | O_CREAT | O_TRUNC
               : access == 0      ? O_RDONLY
               : access == 1      ? O_WRONLY
                                  : O_RDWR;
    int fd = ::open(h.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return fail(r, dos_error(errno));
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return fail(r, err_denied);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    r.ax = new_handle(fd);
    return ok(r);
}

// 3Eh close, 3Fh read, 40h write, 42h seek.
service_result dos_kernel::handle_io(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    int fd = host_fd(r.bx);
    if (fn == 0x3E) {
        if (r.bx < 5) return ok(r);
        if (fd < 0) return fail(r, err_handle);
        ::close(fd);
        handles_[r.bx] = -1;
        return ok(r);
    }
    if (fn == 0x42) {
        if (fd < 0) return fail(r, r.bx < 5 ? err_denied : err_handle);
        if (low(r.ax) > 2) return fail(r, err_function);
        int whence = low(r.ax) == 0 ? SEEK_SET : low(r.ax) == 1 ? SEEK_CUR : SEEK_END;
        off_t at = ::lseek(fd, off_t(std::int32_t(std::uint32_t(r.cx) << 16 | r.dx)), whence);
        if (at < 0) return fail(r, 25); // seek error
        r.dx = std::uint16_t(at >> 16);
        r.ax = std::uint16_t(at);
        return ok(r);
    }
    std::uint32_t buf = std::uint32_t(r.ds) * 16 + r.dx;
    std::uint16_t done = 0;
    if (fn == 0x40 && console_write(r.bx, buf, r.cx, done)) {
        r.ax = done;
        return ok(r);
    }
    if (fn == 0x3F && r.bx == 0 && fd < 0) { // standard input: the keyboard is not a file here
        r.ax = 0;
        return ok(r);
    }
    if (fd < 0) return fail(r, err_handle);
    std::uint8_t* p = c_.at(buf, r.cx);
    if (!p) return fail(r, err_denied);
    ssize_t n = fn == 0x3F ? ::read(fd, p, r.cx) : ::write(fd, p, r.cx);
    if (n < 0) return fail(r, dos_error(errno));
    if (fn == 0x3F) c_.code_written(buf, std::uint32_t(n)); // it may be code over code that ran
    r.ax = std::uint16_t(n);
    return ok(r);
}

// 44h 00h device information, 45h/46h duplicate a handle.
service_result dos_kernel::handle_control(x86_regs& r) {
    int fd = host_fd(r.bx);
    if (high(r.ax) == 0x44) {
        if (low(r.ax) != 0) return ioctl(r);
        if (r.bx < 5 && fd < 0) {
            r.dx = r.bx <= 2 ? 0x80D3 : 0x80C0; // the console, or another character device
            return ok(r);
        }
        if (fd < 0) return fail(r, err_handle);
        r.dx = 0x0002; // a file on drive C:
        return ok(r);
    }
    if (fd < 0) return fail(r, err_handle); // the devices are not duplicated
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(r, err_handles);
    if (high(r.ax) == 0x45) {
        r.ax = new_handle(copy);
        return ok(r);
    }
    if (r.cx < 5) {
        ::close(copy);
        return fail(r, err_handle);
    }
    if (r.cx >= handles_.size()) handles_.resize(r.cx + 1u, -1);
    if (handles_[r.cx] >= 0) ::close(handles_[r.cx]);
    handles_[r.cx] = copy;
    return ok(r);
}

// 57h: a file's date and time, read (AL=0) or set (AL=1).
service_result dos_kernel::file_time(x86_regs& r) {
    int fd = host_fd(r.bx);
    if (fd < 0) return fail(r, err_handle);
    if (low(r.ax) == 0) {
        struct stat sb;
        if (::fstat(fd, &sb) != 0) return fail(r, dos_error(errno));
        std::uint32_t stamp = dos_stamp(sb.st_mtime);
        r.cx = std::uint16_t(stamp);
        r.dx = std::uint16_t(stamp >> 16);
        return ok(r);
    }
    std::tm tm{};
    tm.tm_year = (r.dx >> 9) + 80;
    tm.tm_mon = ((r.dx >> 5) & 15) - 1;
    tm.tm_mday = r.dx & 31;
    tm.tm_hour = r.cx >> 11;
    tm.tm_min = (r.cx >> 5) & 63;
    tm.tm_sec = (r.cx & 31) * 2;
    tm.tm_isdst = -1;
    timespec ts[2] = {{0, UTIME_OMIT}, {std::mktime(&tm), 0}};
    return ::futimens(fd, ts) == 0 ? ok(r) : fail(r, dos_error(errno));
}

service_result dos_kernel::files(x86_regs& r) {
    using serve_fn = service_result (dos_kernel::*)(x86_regs&);
    struct row {
        std::uint8_t fn;
        serve_fn serve;
    };
    static constexpr row table[] = {
        {0x0E, &dos_kernel::drive_and_dta},  {0x19, &dos_kernel::drive_and_dta},
        {0x1A, &dos_kernel::drive_and_dta},  {0x2F, &dos_kernel::drive_and_dta},
        {0x47, &dos_kernel::drive_and_dta},  {0x39, &dos_kernel::path_service},
        {0x3A, &dos_kernel::path_service},   {0x3B, &dos_kernel::path_service},
        {0x41, &dos_kernel::path_service},   {0x43, &dos_kernel::path_service},
        {0x56, &dos_kernel::path_service},   {0x3C, &dos_kernel::open_file},
        {0x3D, &dos_kernel::open_file},      {0x3E, &dos_kernel::handle_io},
        {0x3F, &dos_kernel::handle_io},      {0x40, &dos_kernel::handle_io},
        {0x42, &dos_kernel::handle_io},      {0x44, &dos_kernel::handle_control},
        {0x45, &dos_kernel::handle_control}, {0x46, &dos_kernel::handle_control},
        {0x57, &dos_kernel::file_time},      {0x4E, &dos_kernel::find_first},
        {0x4F, &dos_kernel::find_next},
    };
    for (const auto& t : table)
        if (t.fn == high(r.ax)) return (this->*t.serve)(r);
    c_.unsupported(0x21, r.ax);
    return fail(r, err_function);
}

} // namespace pc
