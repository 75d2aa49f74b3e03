// The console library: keyboard reads from the BIOS buffer, direct output
// to the text screen (cprintf), standard output through the teletype.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "pc.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/video.h"
#include "pc/machine/pause.h"
#include "pc/machine/vm.h"
#include "pc/screen/screen.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;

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
        video_state& v = m.st().video;
        const std::uint16_t* cell =
            is_text_mode(v.mode) ? video::text_cell(v, v.cursor_x, v.cursor_y) : nullptr;
        if (!cell) cell = is_text_mode(v.mode) ? video::text_cell(v, 0, 0) : nullptr;
        m.conio_attr = cell ? *cell >> 8 : 0x07;
    }
    return m.conio_attr;
}

// One character of direct console output at the cursor, in the current colours.
void conio_put(vm& m, std::uint8_t ch) {
    video::put_at_cursor(m, ch, attr_of(m));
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
            if (!keyboard::buffer_empty(k) && keyboard::buffer_front(k) == 0) keyboard::buffer_drop(k);
        } else if (!keyboard::buffer_empty(k) && (keyboard::buffer_front(k) & 0xFF) == 3) {
            keyboard::buffer_drop(k);
            brk = true;
        }
    }
    if (brk) {
        keyboard::key_consumed(m);
        m.call_isr(m.get_vector(0x23));
    }
}
} // namespace

int getch() {
    vm& m = vm::current();
    pause::hold(m);
    if (m.pending_scan >= 0) {
        int c = m.pending_scan;
        m.pending_scan = -1;
        return c;
    }
    std::uint16_t code = 0;
    while (!keyboard::take_key(m, code))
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
    pause::hold(m);
    if (m.pending_scan >= 0) return 1;
    break_check(m);
    if (keyboard::key_waiting(m)) return 1;
    m.idle_poll();
    break_check(m);
    return keyboard::key_waiting(m) ? 1 : 0;
}

void gotoxy(int x, int y) {
    vm& m = vm::current();
    int cols = video::columns(m.st().video);
    if (x < 1 || x > cols || y < 1 || y > video::rows(m.st().video)) return;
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
    pause::hold(m);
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
    pause::hold(m);
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    for (unsigned char ch : s)
        stdout_put(m, ch);
    return int(s.size());
}

} // namespace pc
