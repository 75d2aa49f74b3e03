// Pause on the virtual clock: the program's main flow held at its next call
// into the machine while the timer and the program's own handlers go on; the
// key after Pause ends the pause and is swallowed; Ctrl-Break ends it and
// still breaks.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "pc.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace {

// What the program and its timer handler count.
int progress = 0;       // rounds of the program's loop
int handler_ticks = 0;  // ticks the program's timer handler saw
bool stop_loop = false; // set by the script's last step
pc::isr old_timer;

void counting_timer() {
    pc::inportb(0x3DA); // a handler's own call into the machine is never held
    ++handler_ticks;
    old_timer();
}

struct snapshot {
    int progress, handler_ticks;
    std::uint32_t bios_tick;
};

// A step of the session's script: the counts and the BIOS tick as they are
// when the script reaches it.
void take(pc::testing::session& s, snapshot& snap) {
    s.then([&] { snap = {progress, handler_ticks, s.state().bios_tick}; });
}

struct entry_point {
    const char* name;
    std::function<void()> call;
};

// The program: its timer handler in place, a loop that calls the entry point
// under test, counts, and lets time pass (a wait of the machine's own, which
// is not an entry point of the program); then the first key it reads.
int run_loop(const entry_point& e) {
    old_timer = pc::getvect(8);
    pc::setvect(8, counting_timer);
    while (!stop_loop) {
        e.call();
        ++progress;
        pc::vm::current().idle_poll();
    }
    pc::setvect(8, old_timer);
    return pc::kbhit() ? pc::getch() : -1;
}

TEST(Pause, HoldsTheProgramAtEachEntryPointWhileTheTimerGoesOn) {
    const entry_point entries[] = {
        {"kbhit", [] { pc::kbhit(); }},
        {"inportb", [] { pc::inportb(0x3DA); }},
        {"outportb", [] { pc::outportb(0x3C8, 0); }},
        {"printf", [] { pc::printf("%s", ""); }},
        {"cprintf", [] { pc::cprintf("%s", ""); }},
        {"int86",
         [] {
             pc::REGS r{};
             r.h.ah = 0x0F;
             pc::int86(0x10, &r, &r);
         }},
    };
    for (const entry_point& e : entries) {
        SCOPED_TRACE(e.name);
        progress = handler_ticks = 0;
        stop_loop = false;
        pc::testing::session s;
        snapshot before{}, during{}, after{};
        s.script("wait 5\nkey Pause\nwait 1");
        take(s, before);
        s.script("wait 20");
        take(s, during);
        s.script("key a\nwait 5");
        take(s, after);
        s.script("key b");
        s.then([] { stop_loop = true; });
        int first_key = -2;
        s.run([&] { first_key = run_loop(e); });

        EXPECT_GT(before.progress, 0);
        EXPECT_EQ(during.progress, before.progress) << "the program ran on during the pause";
        EXPECT_GE(during.bios_tick - before.bios_tick, 19u) << "the timer stopped during the pause";
        EXPECT_GE(during.handler_ticks - before.handler_ticks, 19) << "the program's handler was held";
        EXPECT_GT(after.progress, during.progress) << "the key after Pause did not end the pause";
        EXPECT_EQ(first_key, 'b') << "the key that ended the pause reached the program";
    }
}

// Ctrl-Break ends a pause and breaks; Pause during a pause holds on; the
// lock keys do not end it; a program waiting in getch waits on for a key
// after the pause.
TEST(Pause, WhatEndsAPauseAndWhatDoesNot) {
    progress = handler_ticks = 0;
    stop_loop = false;
    pc::testing::session s;
    snapshot a{}, b{}, c{};
    s.script("wait 3\nkey Pause\nwait 2");
    take(s, a);
    s.script("key Pause\nkey CapsLock\nkey LShift\nwait 10");
    take(s, b);
    s.script("key x\nwait 5");
    take(s, c);
    s.script("key y");
    s.then([] { stop_loop = true; });
    int first_key = -2;
    s.run([&] { first_key = run_loop({"kbhit", [] { pc::kbhit(); }}); });
    EXPECT_EQ(b.progress, a.progress) << "Pause, Caps Lock or Shift ended the pause";
    EXPECT_GT(c.progress, b.progress);
    EXPECT_EQ(first_key, 'Y') << "Caps Lock, pressed during the pause, still counts";
}

int breaks = 0;
void count_break() {
    ++breaks;
}

TEST(Pause, CtrlBreakEndsThePauseAndBreaks) {
    progress = handler_ticks = breaks = 0;
    stop_loop = false;
    pc::testing::session s;
    snapshot a{}, b{}, c{};
    s.script("wait 3\nkey Pause\nwait 2");
    take(s, a);
    s.script("wait 10");
    take(s, b);
    s.script("key Ctrl+Pause\nwait 5");
    take(s, c);
    s.then([] { stop_loop = true; });
    s.run([&] {
        pc::setvect(0x1B, count_break);
        run_loop({"kbhit", [] { pc::kbhit(); }});
    });
    EXPECT_EQ(b.progress, a.progress) << "the program ran on during the pause";
    EXPECT_GT(c.progress, b.progress) << "Ctrl-Break did not end the pause";
    EXPECT_EQ(breaks, 1);
}

TEST(Pause, AProgramWaitingForAKeyWaitsOnAfterThePause) {
    pc::testing::session s;
    s.script("wait 3\nkey Pause\nwait 5\nkey a\nwait 5\nkey b");
    int got = 0;
    s.run([&] { got = pc::getch(); });
    EXPECT_EQ(got, 'b');
    EXPECT_EQ(s.state().kbd.paused, 0);
}

} // namespace
