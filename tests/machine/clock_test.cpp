// Timer, interrupt vectors and the two clocks.
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>

#include <atomic>
#include <thread>

#include "pc.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace {

std::atomic<std::uint32_t> counter{0};
pc::isr oldtimer;
void newtimer() {
    pc::enable();
    ++counter;
    oldtimer();
}

TEST(Clock, TicksComeAtExactVirtualTimes) {
    EXPECT_EQ(pc::tick_time_ns(0), 0u);
    EXPECT_EQ(pc::tick_time_ns(1), 54925401u); // 65536 / 1193182 s
    // Absolute deadlines, no drift: 1 193 182 ticks take exactly 65 536 s.
    EXPECT_EQ(pc::tick_time_ns(1193182), 65536ull * 1000000000ull);
    pc::testing::session s;
    s.run([&] {
        while (s.state().ticks_fired < 182)
            pc::kbhit();
        EXPECT_EQ(s.now_ns(), pc::tick_time_ns(182));
        EXPECT_EQ(s.state().bios_tick, 182u);
    });
}

TEST(Clock, ChainedTimerHandlerCountsEveryTickAndIsUnhookedAtExit) {
    pc::testing::session s;
    s.script("wait 40\nkey Esc");
    counter = 0;
    auto o = s.run([&] {
        oldtimer = pc::getvect(8);
        pc::disable();
        pc::setvect(8, newtimer);
        pc::enable();
        while (!pc::kbhit()) {
        }
        pc::exit(7);
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 7);
    EXPECT_EQ(counter.load(), 40u);
    EXPECT_EQ(s.state().bios_tick, 40u); // chained: the machine's handler ran too
    EXPECT_EQ(s.state().vectors[8].slot, 0u);
}

TEST(Clock, DisabledInterruptsHoldTheTickAndDropTheRest) {
    pc::testing::session s;
    s.run([&] {
        pc::disable();
        while (s.state().ticks_fired < 5)
            pc::kbhit();
        EXPECT_EQ(s.state().bios_tick, 0u);
        pc::enable();
        while (s.state().ticks_fired < 6)
            pc::kbhit();
        // One tick was held and delivered; the others were dropped, not queued.
        EXPECT_EQ(s.state().bios_tick, 2u);
        EXPECT_EQ(s.state().irq.dropped[0], 4u);
    });
}

TEST(Clock, AHandlerThatBlocksDoesNotStopTheOtherLine) {
    pc::testing::session s;
    static int keys_seen = 0;
    static pc::isr oldkb;
    s.script("key a b c\nwait 3\nkey Esc");
    auto o = s.run([&] {
        oldkb = pc::getvect(9);
        pc::setvect(
            9, +[] {
                // The first key: end the interrupt, put the old handler back and
                // read keys inside the handler, as a grabber's selection does.
                pc::outportb(0x20, 0x20);
                pc::enable();
                pc::setvect(9, oldkb);
                while (pc::getch() != 27)
                    ++keys_seen;
                pc::exit(0);
            });
        for (;;)
            pc::kbhit();
    });
    EXPECT_TRUE(o.exited);
    // The first make code went to the blocking handler; the rest of "a b c"
    // (a's break code and b, c) reached the BIOS through the old handler.
    EXPECT_EQ(keys_seen, 2);
    EXPECT_GE(s.state().bios_tick, 3u); // ticks kept coming meanwhile
}

TEST(Vectors, SetGetAndOutOfRange) {
    pc::testing::session s;
    s.run([&] {
        pc::isr before = pc::getvect(0x1C);
        pc::setvect(
            0x1C, +[] {});
        EXPECT_NE(pc::getvect(0x1C), before);
        pc::setvect(0x1C, before);
        EXPECT_EQ(pc::getvect(0x1C), before);
        pc::setvect(
            300, +[] {}); // ignored
        pc::setvect(
            -1, +[] {});
        EXPECT_EQ(pc::getvect(300), pc::isr{});
        pc::getvect(-5)(); // calling the null handler does nothing
    });
}

TEST(Vectors, HandlersOfAGoneProcessAreBypassedAndUnhooked) {
    pc::testing::session s;
    pc::vm& m = pc::vm::current();
    static int mine = 0;
    s.run([&] {
        // A handler of another process (slot 5) sits between ours and the BIOS.
        pc::isr theirs;
        theirs.slot = 5;
        theirs.num = 1;
        pc::setvect(0x1C, theirs);
        static pc::isr chained;
        chained = pc::getvect(0x1C);
        pc::setvect(
            0x1C, +[] {
                ++mine;
                chained();
            });
        pc::getvect(0x1C)(); // its handler is not here: the call goes on to what it replaced
        EXPECT_EQ(mine, 1);
        m.unhook_slot(5);
        EXPECT_EQ(pc::getvect(0x1C).slot, m.own_slot()); // ours stays on top
        m.unhook_slot(m.own_slot());
        EXPECT_EQ(s.state().vectors[0x1C].slot, 0u);
        EXPECT_EQ(s.state().vectors[0x1C].num, 0x1Cu);
    });
}

TEST(RealClock, TickRateIsTheTimerRate) {
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    pc::vm m(std::move(o));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Ticks come on absolute deadlines: never early, and late only by what
    // the host's scheduler costs (a loaded machine may hold the thread back).
    double before = double(m.now_ns()) * 1193182.0 / 65536.0 / 1e9;
    std::uint64_t fired = m.st().ticks_fired;
    double after = double(m.now_ns()) * 1193182.0 / 65536.0 / 1e9;
    EXPECT_LE(double(fired), after);
    EXPECT_GE(double(fired), before - 3);
    // Served on the interrupt threads; a tick caught up late may be dropped.
    EXPECT_LE(m.st().bios_tick, fired + 1);
    EXPECT_GE(m.st().bios_tick + 3, fired);
}

// A tick's chain runs on the timer thread itself; a handler there that ends
// its interrupt and goes on waiting hands the ticking to a new thread.
TEST(RealClock, ATickRunsOnTheTimerThreadAndAWaitingHandlerDoesNotStopTheTicks) {
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    pc::vm m(std::move(o));
    pc::vm::set_current(&m);
    static std::atomic<int> calls{0};
    static std::atomic<bool> release{false};
    static std::string first_thread;
    static pc::isr old;
    old = pc::getvect(8);
    pc::setvect(
        8, +[] {
            if (calls.fetch_add(1) == 0) {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                first_thread = name;
                pc::outportb(0x20, 0x20); // end of interrupt, then wait as a selection does
                pc::enable();
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return;
            }
            old();
        });
    // Ticks go on while the first handler waits: about 18 a second.
    for (int i = 0; i < 5000 && calls.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(calls.load(), 6) << "the ticks stopped behind the waiting handler";
    EXPECT_EQ(first_thread, "pc-timer");
    release = true;
    pc::setvect(8, old);
    pc::vm::set_current(nullptr);
}

} // namespace
