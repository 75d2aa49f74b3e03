// A program for the grabber's end-to-end tests:
//   pcprobe crash    hooks the timer and keyboard vectors, then crashes
//   pcprobe ownkb    mode 13h with a keyboard handler of its own that counts
//                    key presses and chains on; "q" ends it, showing the count
//   pcprobe dac      rewrites and checks DAC entries 0-254 through the ports
//                    without pause until a key comes, then shows how many checks failed
//   pcprobe outer    a keyboard handler that, on "n", ends its interrupt and
//                    waits (2 s at most) to be entered again by the next key
//   pcprobe inner    started once outer is in place: a handler that only
//                    chains to outer's, from this other process; "q" ends it
//   pcprobe still    mode 13h over a pattern, then the file "ready"; each "m"
//                    makes the file mark1, mark2, ... (so a script knows that
//                    what came before the key is over); "q" ends it
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "pc.h"

namespace {
pc::isr oldkb, oldtimer;
std::atomic<int> presses{0};

void countkb() {
    if (!(pc::inportb(0x60) & 0x80)) ++presses;
    oldkb();
}
void tick() {
    oldtimer();
}

// The bottom right cell of the text screen: outer's sign that it is in place.
volatile std::uint16_t& corner() {
    return reinterpret_cast<volatile std::uint16_t*>(pc::MK_FP(0xB800, 0))[24 * 80 + 79];
}

std::atomic<bool> inside{false}, done{false};
std::atomic<int> nested{0};
void outerkb() {
    int scan = pc::inportb(0x60);
    if (scan == 0x31 && !inside) { // "n"
        inside = true;
        pc::outportb(0x20, 0x20);
        pc::enable();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (nested == 0 && std::chrono::steady_clock::now() < until) {
        }
        inside = false;
        done = true;
        return;
    }
    if (inside) ++nested;
    oldkb();
}

// An empty file: a sign for the script, which waits for it.
void mark(const char* name) {
    int h = pc::_creat(name, 0);
    if (h != -1) pc::_close(h);
}

void set_mode(std::uint8_t mode) {
    pc::REGS r{};
    r.h.al = mode;
    pc::int86(0x10, &r, &r);
}
} // namespace

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    oldkb = pc::getvect(9);
    oldtimer = pc::getvect(8);
    if (!std::strcmp(what, "crash")) {
        pc::setvect(9, countkb);
        pc::setvect(8, tick);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (!std::strcmp(what, "ownkb")) {
        set_mode(0x13);
        unsigned char* screen = pc::MK_FP(0xA000, 0);
        for (int i = 0; i < 64000; ++i)
            screen[i] = std::uint8_t(i / 320);
        pc::setvect(9, countkb);
        while (pc::getch() != 'q') {
        }
        set_mode(0x03);
        pc::cprintf("seen %d presses", presses.load());
        pc::getch();
        pc::setvect(9, oldkb);
    }
    if (!std::strcmp(what, "outer")) {
        pc::setvect(9, outerkb);
        corner() = 0x0700 | 'A';
        while (!done)
            pc::kbhit();
        pc::setvect(9, oldkb);
        pc::cprintf("entered again %d times", nested.load());
    }
    if (!std::strcmp(what, "inner")) {
        for (int i = 0; i < 1000 && (corner() & 0xFF) != 'A'; ++i)
            pc::kbhit();
        oldkb = pc::getvect(9); // outer's
        pc::setvect(
            9, +[] { oldkb(); });
        pc::cprintf("inner ready ");
        while (pc::getch() != 'q') {
        }
        pc::setvect(9, oldkb);
    }
    if (!std::strcmp(what, "still")) {
        set_mode(0x13);
        unsigned char* screen = pc::MK_FP(0xA000, 0);
        for (int i = 0; i < 64000; ++i)
            screen[i] = std::uint8_t(i % 251);
        mark("ready");
        int marks = 0;
        for (int c; (c = pc::getch()) != 'q';)
            if (c == 'm') mark(("mark" + std::to_string(++marks)).c_str());
        set_mode(0x03);
    }
    if (!std::strcmp(what, "dac")) {
        set_mode(0x13);
        int failed = 0, rounds = 0;
        for (int k = 0; !pc::kbhit(); ++k) {
            for (int i = 0; i < 255; ++i) {
                pc::outportb(0x3C8, std::uint8_t(i));
                for (int c = 0; c < 3; ++c)
                    pc::outportb(0x3C9, std::uint8_t((i + k + c) & 63));
            }
            pc::outportb(0x3C7, 0);
            bool ok = true;
            for (int i = 0; i < 255; ++i)
                for (int c = 0; c < 3; ++c)
                    ok &= pc::inportb(0x3C9) == ((i + k + c) & 63);
            failed += !ok;
            ++rounds;
        }
        pc::getch();
        set_mode(0x03);
        pc::cprintf("%d of %d rounds failed", failed, rounds);
        pc::getch();
    }
    return 0;
}
