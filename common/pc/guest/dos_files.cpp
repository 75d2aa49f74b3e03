// DOS files for the emulated CPU: drive C: is the folder the program
// started in, its paths resolved by fileio::dos::drive (letter case ignored,
// 8.3, confined to the folder: error 3 for a path that climbs out, 5 for a
// link that leads out), DOS's devices answered here.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

using fileio::dos::device;

constexpr std::uint16_t err_function = 1, err_not_found = 2, err_path = 3, err_handles = 4, err_denied = 5,
                        err_handle = 6, err_no_more = 18;

bool fcb_match(const std::string& pattern, const std::string& name) {
    std::string n = fileio::dos::fcb_form(name);
    for (std::size_t i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != n[i]) return false;
    return true;
}

// Whether a search of the pattern (11 FCB characters) with these
// attributes finds the entry: folders only when the attributes ask for them.
bool found_by(const std::string& pattern, std::uint8_t attributes, const fileio::dos::listed& e) {
    return fcb_match(pattern, e.name) && (!e.folder || (attributes & 0x10));
}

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

std::uint32_t dos_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::uint16_t time = std::uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    std::uint16_t date = std::uint16_t(std::max(0, tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return std::uint32_t(date) << 16 | time;
}

std::uint16_t dos_kernel::search_spec(std::string filespec, std::string& folder, std::string& pattern) {
    for (char& ch : filespec)
        if (ch == '/') ch = '\\';
    auto slash = filespec.rfind('\\');
    std::string given = slash == std::string::npos
                            ? (filespec.size() >= 2 && filespec[1] == ':' ? filespec.substr(0, 2) : "")
                            : filespec.substr(0, slash + 1);
    pattern = fileio::dos::fcb_form(filespec.substr(given.size()));
    if (filespec.size() > fileio::dos::max_path) return err_path;
    return drive_.search_folder(given, cwd_, folder);
}

std::vector<fileio::dos::listed> dos_kernel::find_all(const std::string& filespec, std::uint8_t attributes) {
    std::string folder, pattern;
    if (search_spec(filespec, folder, pattern)) return {};
    std::vector<fileio::dos::listed> found = drive_.list(folder);
    std::erase_if(found, [&](const fileio::dos::listed& e) { return !found_by(pattern, attributes, e); });
    return found;
}

// 4Eh: a search starts in the DTA. Its reserved bytes keep the pattern
// (1-11), the attributes (12), the entry reached (13-14) and the search's
// folder (15-16, an index into searches_, which keeps what the folder held
// then); 4Fh goes on from there.
service_result dos_kernel::find_first(x86_regs& r) {
    std::uint8_t* dta = c_.at(dta_, 43);
    if (!dta) return fail(r, err_denied);
    std::string host, pattern;
    if (std::uint16_t e = search_spec(string_at(r.ds, r.dx), host, pattern)) return fail(r, e);
    std::size_t index = searches_.size();
    for (std::size_t i = 0; i < searches_.size(); ++i)
        if (searches_[i].folder == host) index = i;
    if (index == searches_.size()) searches_.push_back({host, {}});
    searches_[index].entries = drive_.list(host);
    std::memset(dta, 0, 21);
    dta[0] = 3; // drive C:
    std::memcpy(dta + 1, pattern.data(), 11);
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
    if (index >= searches_.size()) return fail(r, err_no_more);
    std::string pattern(reinterpret_cast<const char*>(dta + 1), 11);
    const std::vector<fileio::dos::listed>& entries = searches_[index].entries;
    for (std::size_t at = std::size_t(dta[13] | dta[14] << 8); at < entries.size(); ++at) {
        const auto& e = entries[at];
        if (!found_by(pattern, dta[12], e)) continue;
        dta[13] = std::uint8_t(at + 1);
        dta[14] = std::uint8_t((at + 1) >> 8);
        dta[21] = e.folder ? 0x10 : 0x20;
        std::uint32_t stamp = dos_stamp(e.modified);
        std::memcpy(dta + 22, &stamp, 4);
        std::uint32_t size = std::uint32_t(std::min<std::uint64_t>(e.size, 0xFFFFFFFF));
        std::memcpy(dta + 26, &size, 4);
        std::memset(dta + 30, 0, 13);
        std::memcpy(dta + 30, e.name.data(), std::min<std::size_t>(e.name.size(), 12));
        return ok(r);
    }
    dta[13] = std::uint8_t(entries.size());
    dta[14] = std::uint8_t(entries.size() >> 8);
    return fail(r, err_no_more);
}

// 3Fh/40h on a device: CON is the console (the screen, TABs expanded as
// DOS's console output does; its keyboard is not read as a file here, so
// standard input not redirected reads nothing); every other device takes
// what is written and gives nothing to read.
service_result dos_kernel::device_io(x86_regs& r, device dev) {
    std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.dx, r.cx);
    if (!p) return fail(r, err_denied);
    if (high(r.ax) == 0x3F) {
        r.ax = 0;
        return ok(r);
    }
    if (dev == device::con)
        for (std::uint16_t i = 0; i < r.cx; ++i)
            console_char(p[i]);
    r.ax = r.cx;
    return ok(r);
}

// Text to a DOS handle as 40h writes it: the console, a file (a batch line's
// redirection), or a device that takes it and shows nothing.
void dos_kernel::write_handle(std::uint16_t h, const std::string& text) {
    if (int fd = host_fd(h); fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        return;
    }
    if (device_of(h) == device::con)
        for (char ch : text)
            console_char(std::uint8_t(ch));
}

int dos_kernel::host_fd(std::uint16_t h) const {
    return h < handles_.size() ? handles_[h].fd : -1;
}

device dos_kernel::device_of(std::uint16_t h) const {
    return h < handles_.size() ? handles_[h].dev : device::none;
}

std::uint16_t dos_kernel::new_handle(handle h) {
    for (std::size_t i = 5; i < handles_.size(); ++i)
        if (!handles_[i].open()) {
            handles_[i] = h;
            return std::uint16_t(i);
        }
    handles_.push_back(h);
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
    std::string path = string_at(r.ds, r.dx);
    std::uint16_t e = 0;
    switch (high(r.ax)) {
    case 0x39:
        e = drive_.make_folder(path, cwd_);
        break;
    case 0x3A:
        e = drive_.remove_folder(path, cwd_);
        break;
    case 0x3B:
        e = drive_.change_folder(path, cwd_);
        break;
    case 0x41:
        e = drive_.remove(path, cwd_);
        break;
    case 0x43: { // setting them (AL=1) keeps the host's permissions
        std::uint16_t attributes = 0;
        e = drive_.attributes(path, cwd_, attributes);
        if (!e && low(r.ax) == 0) r.cx = attributes;
        break;
    }
    default: // 56h
        e = drive_.rename(path, string_at(r.es, r.di), cwd_);
        break;
    }
    return e ? fail(r, e) : ok(r);
}

// 3Ch create, 3Dh open: regular files only, never blocking on a FIFO; or a device.
service_result dos_kernel::open_file(x86_regs& r) {
    std::string path = string_at(r.ds, r.dx);
    int access = low(r.ax) & 3;
    fileio::dos::opened o = high(r.ax) == 0x3C ? drive_.create(path, cwd_)
                                               : drive_.open(path, cwd_,
                                                             access == 0   ? O_RDONLY
                                                             : access == 1 ? O_WRONLY
                                                                           : O_RDWR);
    if (o.error) return fail(r, o.error);
    r.ax = new_handle(handle{o.fd.release(), o.dev});
    return ok(r);
}

// 3Eh close, 3Fh read, 40h write, 42h seek.
service_result dos_kernel::handle_io(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    int fd = host_fd(r.bx);
    const device dev = device_of(r.bx);
    if (fn == 0x3E) {
        if (r.bx < 5) return ok(r);
        if (fd < 0 && dev == device::none) return fail(r, err_handle);
        if (fd >= 0) ::close(fd);
        handles_[r.bx] = handle{};
        return ok(r);
    }
    if (fn == 0x42) {
        if (fd < 0) return fail(r, dev != device::none ? err_denied : err_handle);
        if (low(r.ax) > 2) return fail(r, err_function);
        int whence = low(r.ax) == 0 ? SEEK_SET : low(r.ax) == 1 ? SEEK_CUR : SEEK_END;
        off_t at = ::lseek(fd, off_t(std::int32_t(std::uint32_t(r.cx) << 16 | r.dx)), whence);
        if (at < 0) return fail(r, 25); // seek error
        r.dx = std::uint16_t(at >> 16);
        r.ax = std::uint16_t(at);
        return ok(r);
    }
    if (dev != device::none) return device_io(r, dev);
    std::uint32_t buf = std::uint32_t(r.ds) * 16 + r.dx;
    if (fd < 0) return fail(r, err_handle);
    std::uint8_t* p = c_.at(buf, r.cx);
    if (!p) return fail(r, err_denied);
    ssize_t n = fn == 0x3F ? ::read(fd, p, r.cx) : ::write(fd, p, r.cx);
    if (n < 0) return fail(r, fileio::dos::from_errno(errno));
    if (fn == 0x3F) c_.code_written(buf, std::uint32_t(n)); // it may be code over code that ran
    r.ax = std::uint16_t(n);
    return ok(r);
}

// 44h 00h device information, 45h/46h duplicate a handle.
service_result dos_kernel::handle_control(x86_regs& r) {
    int fd = host_fd(r.bx);
    if (high(r.ax) == 0x44) {
        if (low(r.ax) != 0) return ioctl(r);
        switch (device_of(r.bx)) { // character devices: the console, NUL, the clock, the others
        case device::none:
            break;
        case device::con:
            r.dx = 0x80D3;
            return ok(r);
        case device::nul:
            r.dx = 0x8084;
            return ok(r);
        case device::clock:
            r.dx = 0x8088;
            return ok(r);
        default:
            r.dx = 0x80C0;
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
        r.ax = new_handle(handle{copy, device::none});
        return ok(r);
    }
    if (r.cx < 5) {
        ::close(copy);
        return fail(r, err_handle);
    }
    if (r.cx >= handles_.size()) handles_.resize(r.cx + 1u);
    if (handles_[r.cx].fd >= 0) ::close(handles_[r.cx].fd);
    handles_[r.cx] = handle{copy, device::none};
    return ok(r);
}

// 57h: a file's date and time, read (AL=0) or set (AL=1).
service_result dos_kernel::file_time(x86_regs& r) {
    int fd = host_fd(r.bx);
    if (fd < 0) return fail(r, err_handle);
    if (low(r.ax) == 0) {
        struct stat sb;
        if (::fstat(fd, &sb) != 0) return fail(r, fileio::dos::from_errno(errno));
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
    return ::futimens(fd, ts) == 0 ? ok(r) : fail(r, fileio::dos::from_errno(errno));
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
