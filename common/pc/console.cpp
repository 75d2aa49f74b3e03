// The console library: keyboard reads from the BIOS buffer, direct output
// to the text screen (cprintf), standard output through the teletype.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "pc.h"
#include "pc/video.h"
#include "pc/vm.h"

namespace pc {

namespace {
using guard = std::lock_guard<spinlock>;

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (std::size_t(n) < sizeof small) return std::string(small, std::size_t(n));
    std::string big(std::size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(std::size_t(n));
    return big;
}

int& attr_of(vm& m) {
    if (m.conio_attr < 0) {
        guard g(m.st().lock);
        const video_state& v = m.st().video;
        int x = v.cursor_x < text_cols ? v.cursor_x : 0, y = v.cursor_y < text_rows ? v.cursor_y : 0;
        m.conio_attr = video::is_text_mode(v.mode) ? v.text[y * text_cols + x] >> 8 : 0x07;
    }
    return m.conio_attr;
}

// One character of direct console output at the cursor, in the current colours.
void conio_put(vm& m, std::uint8_t ch) { video::put_at_cursor(m, ch, attr_of(m)); }

// Takes the next key code from the BIOS buffer, if there is one.
bool take_key(vm& m, std::uint16_t& code) {
    bool got = false;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        if (k.head != k.tail) {
            code = k.buffer[k.head];
            k.head = std::uint8_t((k.head + 1) % bios_buffer_size);
            got = true;
        }
    }
    if (got) m.key_consumed();
    return got;
}

bool key_waiting(vm& m) {
    guard g(m.st().lock);
    return m.st().kbd.head != m.st().kbd.tail;
}

// DOS's break check: a Ctrl-Break seen by the BIOS, or Ctrl-C next in the
// buffer, calls interrupt 23h, whose default handler ends the program.
void break_check(vm& m) {
    bool brk = false;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        if (k.break_flag) {
            k.break_flag = 0;
            brk = true;
            // The 0000h that the BIOS stored for Ctrl-Break goes with it.
            if (k.head != k.tail && k.buffer[k.head] == 0)
                k.head = std::uint8_t((k.head + 1) % bios_buffer_size);
        } else if (k.head != k.tail && (k.buffer[k.head] & 0xFF) == 3) {
            k.head = std::uint8_t((k.head + 1) % bios_buffer_size);
            brk = true;
        }
    }
    if (brk) {
        m.key_consumed();
        m.call_isr(m.get_vector(0x23));
    }
}
} // namespace

int getch() {
    vm& m = vm::current();
    if (m.pending_scan >= 0) {
        int c = m.pending_scan;
        m.pending_scan = -1;
        return c;
    }
    std::uint16_t code = 0;
    while (!take_key(m, code))
        m.wait_key();
    int ascii = code & 0xFF;
    if (ascii == 0) {
        m.pending_scan = code >> 8;
        return 0;
    }
    return ascii;
}

int getche() {
    vm& m = vm::current();
    int c = getch();
    if (c == '\r')
        conio_put(m, '\r');
    else if (c == '\b')
        conio_put(m, '\b');
    else
        conio_put(m, std::uint8_t(c));
    return c;
}

int kbhit() {
    vm& m = vm::current();
    if (m.pending_scan >= 0) return 1;
    break_check(m);
    if (key_waiting(m)) return 1;
    m.idle_poll();
    break_check(m);
    return key_waiting(m) ? 1 : 0;
}

void gotoxy(int x, int y) {
    vm& m = vm::current();
    int cols = video::columns(m.st().video);
    if (x < 1 || x > cols || y < 1 || y > text_rows) return;
    video::set_cursor(m, x - 1, y - 1);
}

void textcolor(int c) {
    vm& m = vm::current();
    int& a = attr_of(m);
    a = (a & 0x70) | (c & 0x8F);
}

void textbackground(int c) {
    vm& m = vm::current();
    int& a = attr_of(m);
    a = (a & 0x8F) | ((c & 7) << 4);
}

int cprintf(const char* fmt, ...) {
    vm& m = vm::current();
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    for (unsigned char ch : s)
        conio_put(m, ch);
    return int(s.size());
}

// Standard output: DOS turns LF into CR LF and expands tabs on the console.
static void stdout_put(vm& m, std::uint8_t ch) {
    if (ch == '\n') {
        video::teletype(m, '\r', 0x0F);
        video::teletype(m, '\n', 0x0F);
    } else if (ch == '\t') {
        do
            video::teletype(m, ' ', 0x0F);
        while (m.st().video.cursor_x % 8 != 0);
    } else {
        video::teletype(m, ch, 0x0F);
    }
}

int printf(const char* fmt, ...) {
    vm& m = vm::current();
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    for (unsigned char ch : s)
        stdout_put(m, ch);
    return int(s.size());
}

// ---- vectors, BIOS, ports --------------------------------------------------

isr::isr(handler_fn fn) {
    if (!fn) return;
    vm& m = vm::current();
    slot = m.own_slot();
    num = m.handler_number(fn);
}

void isr::operator()() const {
    vm::current().call_isr(*this);
}

isr getvect(int n) {
    return vm::current().get_vector(n);
}
void setvect(int n, isr handler) {
    vm::current().set_vector(n, handler);
}
void disable() {
    vm::current().cli();
}
void enable() {
    vm::current().sti();
}

int int86(int intno, const REGS* in, REGS* out) {
    vm& m = vm::current();
    REGS r = *in;
    if (intno == 0x10) {
        video_state& v = m.st().video;
        switch (r.h.ah) {
        case 0x00:
            video::set_mode(m, r.h.al);
            break;
        case 0x02:
            if (r.h.dl < video::columns(v) && r.h.dh < text_rows) video::set_cursor(m, r.h.dl, r.h.dh);
            break;
        case 0x03:
            r.h.dh = v.cursor_y;
            r.h.dl = v.cursor_x;
            r.x.cx = 0x0607;
            break;
        case 0x0E:
            video::teletype(m, r.h.al, r.h.bl);
            break;
        case 0x0F:
            r.h.al = v.mode;
            r.h.ah = std::uint8_t(video::columns(v));
            r.h.bh = 0;
            break;
        default:
            break;
        }
    } else {
        m.call_isr(m.get_vector(intno));
    }
    if (out) *out = r;
    return r.x.ax;
}

std::uint8_t inportb(int port) {
    return video::port_read(vm::current(), port);
}
void outportb(int port, std::uint8_t value) {
    video::port_write(vm::current(), port, value);
}

unsigned char* MK_FP(std::uint16_t seg, std::uint16_t off) {
    machine_state& s = vm::current().st();
    if (seg == 0xA000) return s.video.vram + off;
    if (seg == 0xB800 && off < sizeof s.video.text)
        return reinterpret_cast<unsigned char*>(s.video.text) + off;
    return nullptr;
}

} // namespace pc
