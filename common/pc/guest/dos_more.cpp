// The smaller services old and compiled programs call at start and on the
// way: country information (38h), the allocation strategy (58h), the
// extended error (59h, 5D0Ah), temporary and new files (5Ah, 5Bh), the
// handle count (67h), the extended open (6Ch), IOCTL beyond 00h, setting
// the date and time (refused: the host's clock stays), and the BIOS's INT
// 15h beyond extended memory (xms.cpp has its functions, the DPMI host and
// the XMS driver the multiplex interrupt's).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/devices/keyboard.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint16_t err_function = 1, err_not_found = 2, err_drive = 15, err_exists = 80;
// In the ROM, where the IBM BIOS keeps it: the configuration table of INT
// 15h C0h, and a far return for the case-map routine of 38h.
constexpr std::uint16_t config_table = 0xE6F5, case_map = 0xE700;

service_result ok(x86_regs& r) {
    r.flags &= ~flag_cf;
    return service_result::done;
}
service_result fail(x86_regs& r, std::uint16_t err) {
    r.ax = err;
    r.flags |= flag_cf;
    return service_result::done;
}

// Class, suggested action and locus of an error, as 59h gives them.
struct error_kind {
    std::uint16_t code;
    std::uint8_t error_class, action, locus;
};
constexpr error_kind error_kinds[] = {
    {1, 7, 4, 1}, {2, 8, 3, 2}, {3, 8, 3, 2},  {4, 1, 4, 1},  {5, 3, 3, 2},  {6, 7, 4, 1},   {7, 7, 5, 5},
    {8, 1, 4, 5}, {9, 7, 4, 5}, {11, 9, 3, 1}, {15, 8, 3, 2}, {18, 8, 3, 2}, {80, 12, 3, 2},
};

} // namespace

void dos_kernel::install_more() {
    static const std::uint8_t table[] = {8, 0, 0xFC, 0x00, 0x01, 0x60, 0, 0, 0, 0};
    std::memcpy(c_.at(std::uint32_t(rom_segment) * 16 + config_table, sizeof table), table, sizeof table);
    *c_.at(std::uint32_t(rom_segment) * 16 + case_map) = 0xCB; // RETF
    c_.on_service(0x15, [this](x86_regs& r) { return int15(r); });
}

// What a DOS call that failed leaves for 59h.
void dos_kernel::note_error(const x86_regs& before, const x86_regs& after) {
    std::uint8_t fn = high(before.ax);
    if (!(after.flags & flag_cf) || fn == 0x59 || fn == 0x5D) return;
    if ((before.flags & flag_cf) && after.ax == before.ax) return; // a CF the call did not set
    error_kind k{after.ax, 13, 4, 1};
    for (const auto& e : error_kinds)
        if (e.code == after.ax) k = e;
    std::memset(extended_error_, 0, sizeof extended_error_);
    extended_error_[0] = after.ax;
    extended_error_[1] = std::uint16_t(k.error_class << 8 | k.action);
    extended_error_[2] = std::uint16_t(k.locus << 8);
}

// 3Ch or 3Dh (ax) of the name at DS:dx for another service: its handle
// or error in AX, its CF.
service_result dos_kernel::open_as(x86_regs& r, std::uint16_t ax, std::uint16_t dx) {
    x86_regs q = r;
    q.ax = ax;
    q.dx = dx;
    open_file(q);
    r.ax = q.ax;
    r.flags = q.flags;
    return service_result::done;
}

service_result dos_kernel::more(x86_regs& r) {
    switch (high(r.ax)) {
    case 0x2B: // set the date, the time: the host's clock stays
    case 0x2D:
        set_low(r.ax, 0xFF);
        return service_result::done;
    case 0x38: { // country information: the United States, as DOS comes
        if (r.dx == 0xFFFF) return fail(r, err_not_found); // set: there is only this one
        std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.dx, 34);
        if (!p) return fail(r, err_function);
        std::memset(p, 0, 34);
        p[0] = 0;   // date: month, day, year
        p[2] = '$'; // currency, thousands, decimal, date and time separators
        p[7] = ',';
        p[9] = '.';
        p[11] = '-';
        p[13] = ':';
        p[15] = 0; // currency symbol before the amount
        p[16] = 2; // digits after the decimal point
        p[17] = 0; // 12-hour clock
        p[18] = std::uint8_t(case_map);
        p[19] = std::uint8_t(case_map >> 8);
        p[20] = std::uint8_t(rom_segment);
        p[21] = std::uint8_t(rom_segment >> 8);
        p[22] = ','; // data list separator
        r.ax = r.bx = 1;
        return ok(r);
    }
    case 0x58: // allocation strategy; UMBs: there are none to link
        switch (low(r.ax)) {
        case 0x00:
            r.ax = strategy_;
            return ok(r);
        case 0x01:
            if ((r.bx & 0xFF) > 2 || (r.bx & ~0xC3) != 0 || (r.bx & 0xC0) == 0xC0)
                return fail(r, err_function);
            strategy_ = r.bx;
            return ok(r);
        case 0x02:
            set_low(r.ax, 0);
            return ok(r);
        case 0x03:
            return r.bx == 0 ? ok(r) : fail(r, err_function);
        default:
            return invalid_function(r);
        }
    case 0x59: // the last error, its class, action and locus
        r.ax = extended_error_[0];
        r.bx = extended_error_[1];
        r.cx = extended_error_[2];
        return ok(r);
    case 0x5D:
        if (low(r.ax) != 0x0A) return invalid_function(r);
        if (std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.si, sizeof extended_error_))
            std::memcpy(extended_error_, p, sizeof extended_error_);
        return ok(r);
    case 0x5A: { // a new file of a name of its own in the folder DS:DX names
        std::string folder = string_at(r.ds, r.dx);
        if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':')
            folder += '\\';
        std::uint32_t seed = std::uint32_t(std::time(nullptr)) ^ std::uint32_t(::getpid()) << 8;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[9];
            std::snprintf(name, sizeof name, "%08X", seed + std::uint32_t(attempt) * 0x9E3779B1u);
            std::uint16_t attributes = 0;
            const std::uint16_t e = drive_.attributes(folder + name, cwd_, attributes);
            if (e == 0) continue; // taken
            if (e != fileio::dos::err::file_not_found) return fail(r, e);
            std::uint8_t* p = c_.at(std::uint32_t(r.ds) * 16 + r.dx, std::uint32_t(folder.size() + 9));
            if (!p) return fail(r, err_function);
            std::memcpy(p, (folder + name).c_str(), folder.size() + 9);
            return open_as(r, 0x3C00, r.dx);
        }
        return fail(r, 5);
    }
    case 0x5B: { // create, but not over a file that is there
        std::uint16_t attributes = 0;
        const std::uint16_t e = drive_.attributes(string_at(r.ds, r.dx), cwd_, attributes);
        if (e == 0) return fail(r, err_exists);
        if (e != fileio::dos::err::file_not_found) return fail(r, e);
        return open_as(r, 0x3C00, r.dx);
    }
    case 0x67: // handle count: the table grows as it needs
        return ok(r);
    case 0x6C: { // extended open: DL says what to do when the file is there (low) or not (high)
        if (low(r.ax) != 0) return invalid_function(r);
        std::uint16_t attributes = 0;
        const std::uint16_t e = drive_.attributes(string_at(r.ds, r.si), cwd_, attributes);
        if (e != 0 && e != fileio::dos::err::file_not_found) return fail(r, e);
        bool there = e == 0;
        std::uint8_t action = there ? (low(r.dx) & 0x0F) : (low(r.dx) >> 4);
        if (action == 0) return fail(r, there ? err_exists : err_not_found);
        if (action > (there ? 2 : 1)) return fail(r, 12); // invalid access code
        open_as(r, there && action == 1 ? std::uint16_t(0x3D00 | (r.bx & 3)) : std::uint16_t(0x3C00), r.si);
        if (!(r.flags & flag_cf)) r.cx = !there ? 2 : action == 1 ? 1 : 3; // created, opened, replaced
        return service_result::done;
    }
    default:
        return invalid_function(r);
    }
}

// 44h beyond 00h: the devices' and files' status, drive C: as a fixed local
// disk, one letter for it.
service_result dos_kernel::ioctl(x86_regs& r) {
    int fd = host_fd(r.bx);
    const fileio::dos::device dev = device_of(r.bx);
    bool device = dev != fileio::dos::device::none;
    auto drive_ok = [&r] { return low(r.bx) == 0 || low(r.bx) == 3; };
    switch (low(r.ax)) {
    case 0x01: // set device information: for devices only
        if (device) return ok(r);
        return fd < 0 ? fail(r, 6) : fail(r, err_function);
    case 0x06: { // input status: FFh ready, 00h not (no key waiting, the end of a file)
        if (device) {
            // CON's is the keyboard's; the others are always ready
            bool ready = dev != fileio::dos::device::con || keyboard::key_waiting(c_.machine());
            set_low(r.ax, ready ? 0xFF : 0x00);
            ok(r);
            return !ready && c_.repeated_poll() ? service_result::idle : service_result::done;
        }
        if (fd < 0) return fail(r, 6);
        struct stat sb;
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        set_low(r.ax, ::fstat(fd, &sb) == 0 && at >= sb.st_size ? 0x00 : 0xFF);
        return ok(r);
    }
    case 0x07: // output status: always ready
        if (!device && fd < 0) return fail(r, 6);
        set_low(r.ax, 0xFF);
        return ok(r);
    case 0x08: // removable: no, drive C: is fixed
        if (!drive_ok()) return fail(r, err_drive);
        r.ax = 1;
        return ok(r);
    case 0x09: // remote: no, a local drive
        if (!drive_ok()) return fail(r, err_drive);
        r.dx = 0x0802;
        return ok(r);
    case 0x0A: // a handle's device: local
        if (!device && fd < 0) return fail(r, 6);
        r.dx = 0;
        return ok(r);
    case 0x0B: // sharing retries: nothing to retry
        return ok(r);
    case 0x0E: // the drive's other letters: none
        if (!drive_ok()) return fail(r, err_drive);
        set_low(r.ax, 0);
        return ok(r);
    default:
        return invalid_function(r);
    }
}

// INT 15h beyond extended memory: C0h the configuration table; what it
// lacks answers AH=86h with CF set, as a BIOS does.
service_result dos_kernel::int15(x86_regs& r) {
    switch (high(r.ax)) {
    case 0xC0:
        r.es = rom_segment;
        r.bx = config_table;
        set_high(r.ax, 0);
        return ok(r);
    case 0x90: // device busy, interrupt complete: nothing waits on them
    case 0x91:
        set_high(r.ax, 0);
        return ok(r);
    default:
        c_.unsupported(0x15, r.ax);
        set_high(r.ax, 0x86);
        r.flags |= flag_cf;
        return service_result::done;
    }
}

} // namespace pc
