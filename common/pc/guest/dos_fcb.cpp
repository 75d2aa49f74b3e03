// File control blocks, the files of DOS 1 that old and compiled programs
// still use: 0Fh-17h, 21h-24h, 27h/28h on the same files of drive C: as the
// handles (an open FCB keeps a DOS handle in its reserved bytes), and 29h,
// a name parsed into an FCB. Names are those of the current folder.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/guest/dos_kernel.h"

namespace pc {

namespace {

constexpr std::uint8_t fcb_ok = 0x00, fcb_failed = 0xFF, fcb_end = 0x01, fcb_partial = 0x03;
constexpr std::uint8_t handle_tag = 0xFC; // FCB+1Ah: FCB+18h holds a DOS handle of ours

std::uint16_t w16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
std::uint32_t w32(const std::uint8_t* p) {
    return std::uint32_t(w16(p)) | std::uint32_t(w16(p + 2)) << 16;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, std::uint16_t(v));
    put16(p + 2, std::uint16_t(v >> 16));
}

// "NAME    EXT" to "NAME.EXT" (a pattern keeps its '?').
std::string dotted(const std::uint8_t* field) {
    std::string base(reinterpret_cast<const char*>(field), 8),
        ext(reinterpret_cast<const char*>(field + 8), 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
}

bool terminator(std::uint8_t ch) {
    return ch < ' ' || std::strchr(" \t.\"/\\[]:|<>+=;,", ch);
}

} // namespace

// 29h: the name at DS:SI into the FCB at ES:DI. AL: bit 0 skips leading
// separators, bits 1-3 keep the FCB's drive, name, extension where the
// text has none. Answers AL=1 for a name with wildcards, FFh for a drive
// that is not there, and DS:SI past the name.
service_result dos_kernel::parse_name(x86_regs& r) {
    std::uint8_t how = low(r.ax);
    std::uint32_t base = std::uint32_t(r.ds) * 16;
    std::uint16_t si = r.si;
    auto ch = [&](int ahead = 0) {
        std::uint8_t* p = c_.at(base + std::uint16_t(si + ahead));
        return p ? *p : std::uint8_t(0);
    };
    std::uint8_t* f = c_.at(std::uint32_t(r.es) * 16 + r.di, 12);
    if (!f) return invalid_function(r);
    while (ch() == ' ' || ch() == '\t')
        ++si;
    if (how & 1) {
        if (std::strchr(":.;,=+", ch()) && ch()) ++si;
        while (ch() == ' ' || ch() == '\t')
            ++si;
    }
    std::uint8_t result = 0;
    std::uint8_t letter = std::uint8_t(std::toupper(ch()));
    if (ch(1) == ':' && letter >= 'A' && letter <= 'Z') {
        f[0] = std::uint8_t(letter - 'A' + 1);
        if (letter != 'C') result = 0xFF;
        si = std::uint16_t(si + 2);
    } else if (!(how & 2)) {
        f[0] = 0;
    }
    auto field = [&](std::uint8_t* out, std::size_t len, bool keep) {
        std::string got;
        while (!terminator(ch()) && ch() != '*') {
            if (got.size() < len) got += char(std::toupper(ch()));
            ++si;
        }
        if (ch() == '*') {
            got.resize(len, '?');
            while (!terminator(ch()))
                ++si;
        }
        if (got.empty() && keep) return;
        got.resize(len, ' ');
        std::memcpy(out, got.data(), len);
        if (got.find('?') != std::string::npos && result == 0) result = 1;
    };
    field(f + 1, 8, how & 4);
    if (ch() == '.') {
        ++si;
        field(f + 9, 3, how & 8);
    } else if (!(how & 8)) {
        std::memset(f + 9, ' ', 3);
    }
    for (int i = 1; i < 12; ++i)
        if (f[i] == '?' && result == 0) result = 1;
    r.si = si;
    set_low(r.ax, result);
    return service_result::done;
}

// The FCBs: DS:DX points at one (or at an extended one, FFh first).
service_result dos_kernel::fcb(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    if (fn == 0x29) return parse_name(r);
    std::uint32_t at = std::uint32_t(r.ds) * 16 + r.dx;
    std::uint8_t* f = c_.at(at, 44);
    if (!f) return invalid_function(r);
    bool extended = f[0] == 0xFF;
    std::uint8_t attributes = extended ? f[6] : 0;
    if (extended) f += 7;
    auto answer = [&r](std::uint8_t al) {
        set_low(r.ax, al);
        return service_result::done;
    };
    if (f[0] != 0 && f[0] != 3) return answer(fcb_failed); // only drive C:
    std::uint16_t record = w16(f + 0x0E) ? w16(f + 0x0E) : 128;
    int fd = f[0x1A] == handle_tag ? host_fd(w16(f + 0x18)) : -1;

    // The entries of the current folder that a pattern of 11 FCB characters
    // finds, as 4Eh/4Fh find its dotted name (as far as a NUL in it).
    auto matches = [&](const std::uint8_t* pattern, std::uint8_t attr) {
        return find_all(dotted(pattern).c_str(), attr);
    };
    // Current block and record <-> a record number.
    auto current = [&] { return std::uint32_t(w16(f + 0x0C)) * 128 + f[0x20]; };
    auto set_current = [&](std::uint32_t n) {
        put16(f + 0x0C, std::uint16_t(n / 128));
        f[0x20] = std::uint8_t(n % 128);
    };
    auto random_record = [&] { return record < 64 ? w32(f + 0x21) : (w32(f + 0x21) & 0xFFFFFF); };
    auto set_random = [&](std::uint32_t n) {
        if (record < 64)
            put32(f + 0x21, n);
        else {
            put16(f + 0x21, std::uint16_t(n));
            f[0x23] = std::uint8_t(n >> 16);
        }
    };
    auto read_records = [&](std::uint32_t first, std::uint32_t count, std::uint32_t& got) {
        got = 0;
        std::uint32_t room = std::min<std::uint32_t>(count * record, 0x10000 - (dta_ & 0xF));
        std::uint8_t* dta = c_.at(dta_, room);
        if (!dta) return fcb_failed;
        ssize_t n = ::pread(fd, dta, room, off_t(first) * record);
        if (n <= 0) return fcb_end;
        c_.code_written(dta_, std::uint32_t(n));
        got = (std::uint32_t(n) + record - 1) / record;
        if (std::uint32_t(n) % record) {
            std::memset(dta + n, 0, record - std::uint32_t(n) % record);
            return fcb_partial;
        }
        return std::uint32_t(n) < count * record ? fcb_end : fcb_ok;
    };
    auto write_records = [&](std::uint32_t first, std::uint32_t count) {
        std::uint8_t* dta = c_.at(dta_, count * record);
        if (!dta) return std::uint32_t(0);
        ssize_t n = ::pwrite(fd, dta, std::size_t(count) * record, off_t(first) * record);
        struct stat sb;
        if (::fstat(fd, &sb) == 0) put32(f + 0x10, std::uint32_t(sb.st_size));
        return n < 0 ? 0 : std::uint32_t(n) / record;
    };

    switch (fn) {
    case 0x0F:   // open (for reading only when it cannot be written)
    case 0x16: { // create, or empty
        const std::string name = dotted(f + 1);
        fileio::dos::opened o = fn == 0x16 ? drive_.create(name, cwd_) : drive_.open(name, cwd_, O_RDWR);
        if (fn == 0x0F && o.error == fileio::dos::err::access_denied) o = drive_.open(name, cwd_, O_RDONLY);
        struct stat sb;
        if (o.error || !o.fd || ::fstat(o.fd.get(), &sb) != 0) return answer(fcb_failed); // devices too
        const int nfd = o.fd.release();
        if (f[0] == 0) f[0] = 3;
        put16(f + 0x0C, 0);
        put16(f + 0x0E, 128);
        put32(f + 0x10, std::uint32_t(sb.st_size));
        const std::uint32_t stamp = dos_stamp(sb.st_mtime);
        put16(f + 0x14, std::uint16_t(stamp >> 16));
        put16(f + 0x16, std::uint16_t(stamp));
        put16(f + 0x18, new_handle(handle{nfd, fileio::dos::device::none}));
        f[0x1A] = handle_tag;
        return answer(fcb_ok);
    }
    case 0x10: // close
        if (fd < 0) return answer(fcb_failed);
        ::close(fd);
        handles_[w16(f + 0x18)] = handle{};
        f[0x1A] = 0;
        return answer(fcb_ok);
    case 0x14: { // sequential read
        if (fd < 0) return answer(fcb_failed);
        std::uint32_t got;
        std::uint8_t al = read_records(current(), 1, got);
        if (got) set_current(current() + 1);
        return answer(al);
    }
    case 0x15: // sequential write
        if (fd < 0) return answer(fcb_failed);
        if (write_records(current(), 1) != 1) return answer(fcb_end);
        set_current(current() + 1);
        return answer(fcb_ok);
    case 0x21: { // random read
        if (fd < 0) return answer(fcb_failed);
        set_current(random_record());
        std::uint32_t got;
        return answer(read_records(random_record(), 1, got));
    }
    case 0x22: // random write
        if (fd < 0) return answer(fcb_failed);
        set_current(random_record());
        return answer(write_records(random_record(), 1) == 1 ? fcb_ok : fcb_end);
    case 0x27: { // random block read of CX records
        if (fd < 0) return answer(fcb_failed);
        std::uint32_t got;
        std::uint8_t al = read_records(random_record(), r.cx, got);
        r.cx = std::uint16_t(got);
        set_random(random_record() + got);
        set_current(random_record());
        return answer(r.cx ? al : fcb_end);
    }
    case 0x28: { // random block write; none: the file's size set there
        if (fd < 0) return answer(fcb_failed);
        if (r.cx == 0) {
            if (::ftruncate(fd, off_t(random_record()) * record) != 0) return answer(fcb_end);
            put32(f + 0x10, random_record() * record);
            return answer(fcb_ok);
        }
        std::uint32_t n = write_records(random_record(), r.cx);
        bool whole = n == r.cx;
        r.cx = std::uint16_t(n);
        set_random(random_record() + n);
        set_current(random_record());
        return answer(whole ? fcb_ok : fcb_end);
    }
    case 0x23: { // size in records, into the random record
        fileio::dos::opened o = drive_.open(dotted(f + 1), cwd_, O_RDONLY);
        struct stat sb;
        if (o.error || !o.fd || ::fstat(o.fd.get(), &sb) != 0) return answer(fcb_failed);
        set_random(std::uint32_t((std::uint64_t(sb.st_size) + record - 1) / record));
        return answer(fcb_ok);
    }
    case 0x24: // the random record from the current block and record
        set_random(current());
        return service_result::done;
    case 0x11:   // find first
    case 0x12: { // find next: the next of what find first found (a name deleted meanwhile skips none)
        if (fn == 0x11) {
            fcb_found_ = matches(f + 1, attributes & 0x16);
            fcb_search_next_ = 0;
        }
        const std::vector<fileio::dos::listed>& names = fcb_found_;
        std::size_t at_name = fcb_search_next_;
        std::uint8_t* dta = c_.at(dta_, 40);
        if (at_name >= names.size() || !dta) return answer(fcb_failed);
        fcb_search_next_ = at_name + 1;
        std::uint8_t* out = dta;
        if (extended) {
            std::memset(out, 0, 7);
            out[0] = 0xFF;
            out[6] = attributes;
            out += 7;
        }
        std::memset(out, 0, 33);
        out[0] = 3;
        const fileio::dos::listed& e = names[at_name];
        const std::uint32_t stamp = dos_stamp(e.modified);
        std::memcpy(out + 1, fileio::dos::fcb_form(e.name).data(), 11);
        out[0x0C] = e.folder ? 0x10 : 0x20;
        put16(out + 0x17, std::uint16_t(stamp));
        put16(out + 0x19, std::uint16_t(stamp >> 16));
        put32(out + 0x1D, std::uint32_t(std::min<std::uint64_t>(e.size, 0xFFFFFFFF)));
        return answer(fcb_ok);
    }
    case 0x13: { // delete what the name matches
        int done = 0;
        for (const auto& e : matches(f + 1, 0))
            done += drive_.remove(e.name, cwd_) == 0;
        return answer(done ? fcb_ok : fcb_failed);
    }
    case 0x17: { // rename: the new name at FCB+11h, its '?' keeping the old name's characters
        int done = 0;
        for (const auto& e : matches(f + 1, 0)) {
            std::string old = fileio::dos::fcb_form(e.name), to(reinterpret_cast<const char*>(f + 0x11), 11);
            for (int i = 0; i < 11; ++i)
                if (to[std::size_t(i)] == '?') to[std::size_t(i)] = old[std::size_t(i)];
            // DOS replaces no file that is there.
            done +=
                drive_.rename(e.name, dotted(reinterpret_cast<const std::uint8_t*>(to.data())), cwd_) == 0;
        }
        return answer(done ? fcb_ok : fcb_failed);
    }
    default:
        return invalid_function(r);
    }
}

} // namespace pc
