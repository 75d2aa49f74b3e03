// The BIOS and DOS services of the emulated CPU (the files are in
// dos_files.cpp): video through the machine's own INT 10h, the keyboard from
// its BIOS buffer, the clock from its tick count, console output through
// its teletype.
#include <ctime>
#include <mutex>

#include "pc/devices/keyboard.h"
#include "pc/devices/video.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

constexpr std::uint32_t ticks_per_day = 0x1800B0; // the BIOS tick count wraps at midnight

REGS to_regs(const x86_regs& r) {
    REGS b{};
    b.x.ax = r.ax;
    b.x.bx = r.bx;
    b.x.cx = r.cx;
    b.x.dx = r.dx;
    b.x.si = r.si;
    b.x.di = r.di;
    b.x.cflag = r.flags & flag_cf;
    b.x.flags = r.flags;
    return b;
}

void from_regs(const REGS& b, x86_regs& r) {
    r.ax = b.x.ax;
    r.bx = b.x.bx;
    r.cx = b.x.cx;
    r.dx = b.x.dx;
    r.si = b.x.si;
    r.di = b.x.di;
}

service_result done_with(x86_regs& r, bool ok) {
    if (ok)
        r.flags &= ~flag_cf;
    else
        r.flags |= flag_cf;
    return service_result::done;
}

} // namespace

void dos_kernel::install() {
    vm& m = c_.machine();
    // INT 10h: the machine's video BIOS, with ES:DX for the palette blocks.
    c_.on_service(0x10, [this, &m](x86_regs& r) {
        REGS b = to_regs(r);
        video::int10(m, b, [this, &r](std::uint16_t off, std::uint32_t len) {
            return c_.at(std::uint32_t(r.es) * 16 + off, len);
        });
        from_regs(b, r);
        return service_result::done;
    });
    c_.on_service(0x11, [](x86_regs& r) {
        r.ax = 0x0026; // a coprocessor, 80x25 colour, no floppy count
        return service_result::done;
    });
    c_.on_service(0x12, [](x86_regs& r) {
        r.ax = 640;
        return service_result::done;
    });
    c_.on_service(0x16, [this](x86_regs& r) { return int16(r); });
    c_.on_service(0x1A, [this](x86_regs& r) { return int1a(r); });
    c_.on_service(0x20, [this](x86_regs& r) { return end_program(r, 0, 0); });
    c_.on_service(0x27, [this](x86_regs& r) { // stay resident: DX bytes of the program's block
        return end_program(r, 0, 3, (r.dx + 15) / 16);
    });
    c_.on_service(0x21, [this](x86_regs& r) {
        x86_regs before = r;
        service_result res = int21(r);
        note_error(before, r);
        return res;
    });
    install_shell();
    c_.on_service(0x28, [this](x86_regs&) { // DOS idle: a program with nothing to do
        return c_.repeated_poll() ? service_result::idle : service_result::done;
    });
    c_.on_service(0x29, [&m](x86_regs& r) {
        video::teletype(m, low(r.ax), 0x0F);
        return service_result::done;
    });
    // Vectors of DOS that a program calls or chains to: nothing to do.
    for (int n : {0x1B, 0x1C, 0x22, 0x23, 0x24, 0x2A})
        c_.on_service(n, [](x86_regs&) { return service_result::done; });
    install_more();
}

// INT 16h from the machine's BIOS key buffer. Waiting for a key sleeps with
// interrupts enabled, so the keyboard's IRQ gets in.
service_result dos_kernel::int16(x86_regs& r) {
    vm& m = c_.machine();
    std::uint8_t fn = high(r.ax);
    bool extended = fn >= 0x10;
    auto fold = [extended](std::uint16_t code) {
        // The old functions know no extended keys: E0h becomes 0.
        if (!extended && low(code) == 0xE0 && high(code)) return std::uint16_t(code & 0xFF00);
        return code;
    };
    switch (fn & 0x0F) {
    case 0x00: {
        std::uint16_t code;
        if (!keyboard::take_key(m, code)) return service_result::wait_key;
        r.ax = fold(code);
        return service_result::done;
    }
    case 0x01: {
        std::uint16_t code = 0;
        bool any;
        {
            std::lock_guard g(m.st().lock);
            any = !keyboard::buffer_empty(m.st().kbd);
            if (any) code = keyboard::buffer_front(m.st().kbd);
        }
        if (!any) {
            r.flags |= flag_zf;
            return c_.repeated_poll() ? service_result::idle : service_result::done;
        }
        r.ax = fold(code);
        r.flags &= ~flag_zf;
        return service_result::done;
    }
    case 0x02:
        set_low(r.ax, m.st().kbd.flags);
        return service_result::done;
    default:
        c_.unsupported(0x16, r.ax);
        return done_with(r, false);
    }
}

// INT 1Ah: the tick count since midnight and the clock of the host.
service_result dos_kernel::int1a(x86_regs& r) {
    vm& m = c_.machine();
    auto bcd = [](int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); };
    std::time_t now = std::time_t(m.time_of_day_seconds());
    std::tm t{};
    localtime_r(&now, &t);
    switch (high(r.ax)) {
    case 0x00: {
        std::uint32_t ticks = m.st().bios_tick % ticks_per_day;
        r.cx = std::uint16_t(ticks >> 16);
        r.dx = std::uint16_t(ticks);
        set_low(r.ax, 0); // midnight not passed since the last read
        return done_with(r, true);
    }
    case 0x02:
        r.cx = std::uint16_t(bcd(t.tm_hour) << 8 | bcd(t.tm_min));
        r.dx = std::uint16_t(bcd(t.tm_sec) << 8);
        return done_with(r, true);
    case 0x04:
        r.cx = std::uint16_t(bcd((t.tm_year + 1900) / 100) << 8 | bcd(t.tm_year % 100));
        r.dx = std::uint16_t(bcd(t.tm_mon + 1) << 8 | bcd(t.tm_mday));
        return done_with(r, true);
    case 0x01:
    case 0x03:
    case 0x05:
        return done_with(r, true); // setting the clock: the host's stays
    default:
        c_.unsupported(0x1A, r.ax);
        return done_with(r, false);
    }
}

service_result dos_kernel::int21(x86_regs& r) {
    std::uint8_t fn = high(r.ax);
    vm& m = c_.machine();
    if (fn <= 0x0C) return console(r);
    if (fn >= 0x39 && fn <= 0x47 && fn != 0x44) return files(r);
    if (fn == 0x4E || fn == 0x4F || fn == 0x56 || fn == 0x57 || fn == 0x0E || fn == 0x19 || fn == 0x1A ||
        fn == 0x2F || fn == 0x44)
        return files(r);
    if (fn >= 0x48 && fn <= 0x4A) return memory(r);
    if ((fn >= 0x0F && fn <= 0x17) || (fn >= 0x21 && fn <= 0x24) || (fn >= 0x27 && fn <= 0x29)) return fcb(r);
    std::time_t now = std::time_t(m.time_of_day_seconds());
    std::tm t{};
    localtime_r(&now, &t);
    switch (fn) {
    case 0x25: // set vector AL to DS:DX
        c_.poke16(std::uint32_t(low(r.ax)) * 4, r.dx);
        c_.poke16(std::uint32_t(low(r.ax)) * 4 + 2, r.ds);
        return service_result::done;
    case 0x35: // get vector AL into ES:BX
        r.bx = c_.peek16(std::uint32_t(low(r.ax)) * 4);
        r.es = c_.peek16(std::uint32_t(low(r.ax)) * 4 + 2);
        return service_result::done;
    case 0x2A:
        r.cx = std::uint16_t(t.tm_year + 1900);
        r.dx = std::uint16_t((t.tm_mon + 1) << 8 | t.tm_mday);
        set_low(r.ax, std::uint8_t(t.tm_wday));
        return service_result::done;
    case 0x2C:
        r.cx = std::uint16_t(t.tm_hour << 8 | t.tm_min);
        r.dx = std::uint16_t(t.tm_sec << 8 | (m.st().bios_tick % 18) * 100 / 18);
        return service_result::done;
    case 0x2B:
    case 0x2D:
    case 0x38:
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5D:
    case 0x67:
    case 0x6C:
        return more(r);
    case 0x30:
        r.ax = 0x0005; // DOS 5.0
        r.bx = 0xFF00;
        r.cx = 0;
        return service_result::done;
    case 0x33: // Ctrl-Break checking: off
        if (low(r.ax) == 0) set_low(r.dx, 0);
        return service_result::done;
    case 0x4C:
        return end_program(r, low(r.ax), 0);
    case 0x31: // stay resident: DX paragraphs of the program's block
        return end_program(r, low(r.ax), 3, r.dx);
    case 0x4B:
        return exec(r);
    case 0x4D: // the last child's return code, once
        r.ax = return_code_;
        return_code_ = 0;
        return done_with(r, true);
    case 0x51:
    case 0x62:
        r.bx = psp_;
        return service_result::done;
    default:
        return invalid_function(r);
    }
}

// A DOS function this machine lacks: said once on standard error, answered
// as DOS answers a function it does not know, and the program goes on.
service_result dos_kernel::invalid_function(x86_regs& r) {
    c_.unsupported(0x21, r.ax);
    r.ax = 1; // invalid function
    return done_with(r, false);
}

// DOS's console output: the teletype, with TAB moved on to the next column
// that is a multiple of 8 in spaces (the BIOS teletype shows its glyph).
void dos_kernel::console_char(std::uint8_t ch) {
    vm& m = c_.machine();
    if (ch != '\t') return video::teletype(m, ch, 0x0F);
    do
        video::teletype(m, ' ', 0x0F);
    while (m.st().video.cursor_x % 8 != 0);
}

// 02h, 06h and 09h write to standard output: the console, or the file a
// batch line sent it to.
void dos_kernel::standard_output(const std::string& text) {
    write_handle(1, text);
}

// INT 21h 01h-0Ch: the console, on the machine's keyboard and screen.
service_result dos_kernel::console(x86_regs& r) {
    vm& m = c_.machine();
    std::uint8_t fn = high(r.ax);
    auto out = [this](std::uint8_t ch) { console_char(ch); };
    auto read_key = [&](bool echo) {
        if (last_key_scan_ >= 0) {
            set_low(r.ax, std::uint8_t(last_key_scan_));
            last_key_scan_ = -1;
            return service_result::done;
        }
        std::uint16_t code;
        if (!keyboard::take_key(m, code)) return service_result::wait_key;
        std::uint8_t ascii = low(code) == 0xE0 ? 0 : low(code);
        if (!ascii) last_key_scan_ = high(code);
        if (echo && ascii) out(ascii);
        set_low(r.ax, ascii);
        return service_result::done;
    };
    switch (fn) {
    case 0x01:
        return read_key(true);
    case 0x02:
        standard_output(std::string(1, char(low(r.dx))));
        return service_result::done;
    case 0x06:
        if (low(r.dx) != 0xFF) {
            standard_output(std::string(1, char(low(r.dx))));
            return service_result::done;
        }
        if (last_key_scan_ < 0 && !keyboard::key_waiting(m)) {
            r.flags |= flag_zf;
            set_low(r.ax, 0);
            return c_.repeated_poll() ? service_result::idle : service_result::done;
        }
        r.flags &= ~flag_zf;
        return read_key(false);
    case 0x07:
    case 0x08:
        return read_key(false);
    case 0x09: {
        standard_output(string_at(r.ds, r.dx, '$', 65535));
        set_low(r.ax, '$');
        return service_result::done;
    }
    case 0x0A:
        return line_input(r);
    case 0x0B:
        set_low(r.ax, keyboard::key_waiting(m) || last_key_scan_ >= 0 ? 0xFF : 0x00);
        return !low(r.ax) && c_.repeated_poll() ? service_result::idle : service_result::done;
    case 0x0C:
        return flush_then_input(r);
    case 0x00: // terminate, as INT 20h
        return end_program(r, 0, 0);
    case 0x03: // AUX input: nothing is attached
        set_low(r.ax, 0);
        return service_result::done;
    case 0x04: // AUX and printer output: nothing is attached
    case 0x05:
        return service_result::done;
    default:
        return invalid_function(r);
    }
}

// 0Ah: buffered input into DS:DX, a key a time (the INT runs again for each),
// with Backspace, ended by Enter.
service_result dos_kernel::line_input(x86_regs& r) {
    vm& m = c_.machine();
    auto out = [this](std::uint8_t ch) { console_char(ch); };
    std::uint32_t buf = std::uint32_t(r.ds) * 16 + r.dx;
    std::uint8_t* b = c_.at(buf, 2);
    if (!b || b[0] == 0 || !c_.at(buf + 2, b[0])) return service_result::done;
    std::uint8_t max = b[0];
    if (!line_input_) b[1] = 0; // a new line
    line_input_ = true;
    std::uint16_t code;
    if (!keyboard::take_key(m, code)) return service_result::wait_key;
    std::uint8_t ch = low(code);
    std::uint8_t& len = b[1];
    std::uint8_t* text = c_.at(buf + 2, max);
    if (ch == '\r') {
        text[len] = '\r';
        out('\r');
        line_input_ = false;
        return service_result::done;
    }
    if (ch == '\b' && len > 0) {
        --len;
        out('\b');
        out(' ');
        out('\b');
    } else if (ch >= ' ' && len + 1 < max) {
        text[len++] = ch;
        out(ch);
    }
    return service_result::wait_key; // the INT runs again for the next key
}

// 0Ch: flush the key buffer, then the input function in AL.
service_result dos_kernel::flush_then_input(x86_regs& r) {
    vm& m = c_.machine();
    if (!flushed_) { // once, though the INT runs again while it waits
        std::uint16_t code;
        while (keyboard::take_key(m, code)) {
        }
        last_key_scan_ = -1;
        flushed_ = true;
    }
    std::uint8_t sub = low(r.ax);
    x86_regs sr = r;
    set_high(sr.ax, sub);
    service_result res = service_result::done;
    if (sub == 0x01 || sub == 0x06 || sub == 0x07 || sub == 0x08 || sub == 0x0A) res = console(sr);
    if (res == service_result::wait_key) return res;
    flushed_ = false;
    set_low(r.ax, low(sr.ax));
    r.flags = sr.flags;
    return res;
}

} // namespace pc
