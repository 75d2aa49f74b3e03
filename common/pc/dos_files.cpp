// DOS files for the emulated CPU: drive C: is the folder the program
// started in. DOS names match host names ignoring letter case, and a path
// that leaves the folder is refused (error 3, or 5 through a link).
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/dos_kernel.h"
#include "pc/video.h"
#include "pc/vm.h"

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

} // namespace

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
    if (handle < 1 || handle > 4) return false;
    vm& m = c_.machine();
    std::uint8_t* p = c_.at(linear, n);
    if (!p) return false;
    if (handle <= 2)
        for (std::uint16_t i = 0; i < n; ++i)
            video::teletype(m, p[i], 0x0F);
    written = n;
    return true;
}

service_result dos_kernel::files(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    auto ok = [&r] {
        r.flags &= ~flag_cf;
        return service_result::done;
    };
    auto fail = [&r](std::uint16_t err) {
        r.ax = err;
        r.flags |= flag_cf;
        return service_result::done;
    };
    auto path_arg = [&](int& err) { return host_path(string_at(r.ds, r.dx), err); };
    auto host_fd = [&](std::uint16_t h) { return h < handles_.size() ? handles_[h] : -1; };
    auto new_handle = [&](int fd) {
        for (std::size_t i = 5; i < handles_.size(); ++i)
            if (handles_[i] < 0) {
                handles_[i] = fd;
                return std::uint16_t(i);
            }
        handles_.push_back(fd);
        return std::uint16_t(handles_.size() - 1);
    };
    int err = 0;
    switch (fn) {
    case 0x0E: // select drive: only C:, of one drive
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
    case 0x39:
    case 0x3A:
    case 0x3B:
    case 0x41: {
        std::string h = path_arg(err);
        if (h.empty()) return fail(std::uint16_t(err));
        if (fn == 0x3B) {
            struct stat sb;
            if (::stat(h.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return fail(err_path);
            cwd_ = h.size() > root_.size() ? h.substr(root_.size() + 1) : std::string();
            for (char& ch : cwd_)
                if (ch == '/') ch = '\\';
            return ok();
        }
        int rc = fn == 0x39   ? ::mkdir(h.c_str(), 0777)
                 : fn == 0x3A ? ::rmdir(h.c_str())
                              : ::unlink(h.c_str());
        return rc == 0 ? ok() : fail(dos_error(errno));
    }
    case 0x3C:
    case 0x3D: {
        std::string h = path_arg(err);
        if (h.empty()) return fail(std::uint16_t(err));
        int mode = fn == 0x3C             ? O_RDWR | O_CREAT | O_TRUNC
                   : (low(r.ax) & 3) == 0 ? O_RDONLY
                   : (low(r.ax) & 3) == 1 ? O_WRONLY
                                          : O_RDWR;
        int fd = ::open(h.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) return fail(dos_error(errno));
        struct stat sb;
        if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
            ::close(fd);
            return fail(err_denied);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        r.ax = new_handle(fd);
        return ok();
    }
    case 0x3E: {
        int fd = host_fd(r.bx);
        if (r.bx < 5) return ok();
        if (fd < 0) return fail(err_handle);
        ::close(fd);
        handles_[r.bx] = -1;
        return ok();
    }
    case 0x3F:
    case 0x40: {
        std::uint32_t buf = std::uint32_t(r.ds) * 16 + r.dx;
        std::uint16_t done = 0;
        if (fn == 0x40 && console_write(r.bx, buf, r.cx, done)) {
            r.ax = done;
            return ok();
        }
        if (fn == 0x3F && r.bx == 0) { // standard input: the keyboard is not a file here
            r.ax = 0;
            return ok();
        }
        int fd = host_fd(r.bx);
        if (fd < 0) return fail(err_handle);
        std::uint8_t* p = c_.at(buf, r.cx);
        if (!p) return fail(err_denied);
        ssize_t n = fn == 0x3F ? ::read(fd, p, r.cx) : ::write(fd, p, r.cx);
        if (n < 0) return fail(dos_error(errno));
        if (fn == 0x3F) c_.code_written(buf, std::uint32_t(n));
        r.ax = std::uint16_t(n);
        return ok();
    }
    case 0x42: {
        int fd = host_fd(r.bx);
        if (fd < 0) return fail(r.bx < 5 ? err_denied : err_handle);
        int whence = low(r.ax) == 0 ? SEEK_SET : low(r.ax) == 1 ? SEEK_CUR : SEEK_END;
        if (low(r.ax) > 2) return fail(err_function);
        off_t off = off_t(std::int32_t(std::uint32_t(r.cx) << 16 | r.dx));
        off_t at = ::lseek(fd, off, whence);
        if (at < 0) return fail(25); // seek error
        r.dx = std::uint16_t(at >> 16);
        r.ax = std::uint16_t(at);
        return ok();
    }
    case 0x43: {
        std::string h = path_arg(err);
        if (h.empty()) return fail(std::uint16_t(err));
        struct stat sb;
        if (::stat(h.c_str(), &sb) != 0) return fail(dos_error(errno));
        if (low(r.ax) == 0) r.cx = S_ISDIR(sb.st_mode) ? 0x10 : 0x20;
        return ok();
    }
    case 0x44: { // IOCTL 00h: device information
        if (low(r.ax) != 0) {
            c_.unsupported(0x21, r.ax);
            return fail(err_function);
        }
        if (r.bx < 5) {
            r.dx = r.bx == 0 ? 0x80D3 : 0x80D3; // a console device
            if (r.bx > 2) r.dx = 0x80C0;
            return ok();
        }
        if (host_fd(r.bx) < 0) return fail(err_handle);
        r.dx = 0x0002; // a file on drive C:
        return ok();
    }
    case 0x45:
    case 0x46: {
        int fd = host_fd(r.bx);
        if (r.bx < 5 && fd < 0) return fail(err_handle); // the devices are not duplicated
        if (fd < 0) return fail(err_handle);
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return fail(err_handles);
        if (fn == 0x45) {
            r.ax = new_handle(copy);
            return ok();
        }
        if (r.cx < 5) {
            ::close(copy);
            return fail(err_handle);
        }
        if (r.cx >= handles_.size()) handles_.resize(r.cx + 1u, -1);
        if (handles_[r.cx] >= 0) ::close(handles_[r.cx]);
        handles_[r.cx] = copy;
        return ok();
    }
    case 0x47: {
        std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.si, 64);
        if (!p) return fail(err_denied);
        std::string c = cwd_.substr(0, 63);
        std::memcpy(p, c.c_str(), c.size() + 1);
        return ok();
    }
    default:
        c_.unsupported(0x21, r.ax);
        return fail(err_function);
    }
    (void)err_no_more;
}

} // namespace pc
