// The keyboard controller's queue: a key's break waits until its make has
// been read on port 60h and a whole tick has passed, so a program that
// looks at port 60h only now and then still sees every key pressed; and a
// key typed on a terminal again before its break went is that key held.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pc.h"
#include "pc/devices/keyboard.h"
#include "pc/machine/clock.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace {

// Port 60h as a program that looks at it `looks` sees it: every value it
// read, with the virtual time it first read it.
struct seen {
    std::uint8_t code;
    std::uint64_t at_ns;
};

// A program that reads port 60h at each of its looks until it has read
// `stop`: every poll (every_ticks 0), or once every so many BIOS ticks (a
// game's once-a-frame look, at its slowest, or one busy elsewhere); the
// BIOS handler in place takes the keys meanwhile.
std::vector<seen> watch_port60(pc::testing::session& s, int every_ticks, std::uint8_t stop) {
    std::vector<seen> got;
    s.run([&] {
        std::uint32_t tick = s.state().bios_tick;
        bool first = true; // a first look at once, before any key
        for (;;) {
            if (pc::kbhit()) pc::getch();
            if (every_ticks > 0 && !std::exchange(first, false)) {
                if (s.state().bios_tick < tick + std::uint32_t(every_ticks)) continue;
                tick = s.state().bios_tick;
            }
            const std::uint8_t b = pc::inportb(0x60);
            if (got.empty() || got.back().code != b) got.push_back({b, s.now_ns()});
            if (b == stop) return;
        }
    });
    return got;
}

bool saw(const std::vector<seen>& got, std::uint8_t code) {
    for (const seen& g : got)
        if (g.code == code) return true;
    return false;
}

TEST(KeyboardQueue, AProgramThatLooksAtPort60hNowAndThenSeesEveryMake) {
    struct row {
        const char* keys;
        std::vector<std::uint8_t> makes;
        std::uint8_t last_break;
    } rows[] = {
        {"key Esc", {0x01}, 0x81},
        {"key Up", {0x48}, 0xC8},      // E0 48 ... E0 C8
        {"key Shift+a", {0x1E}, 0xAA}, // a make after a make is not held: Shift's own may pass unseen
        {"key a b c", {0x1E, 0x30, 0x2E}, 0xAE},
        {"type hi\\r", {0x23, 0x17, 0x1C}, 0x9C},
    };
    // A program that polls the port is waited for, however seldom it looks.
    for (int every : {0, 1, 4})
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.keys) + ", looked at every " + std::to_string(every) + " ticks");
            pc::testing::session s;
            s.script("wait 1\n" + std::string(r.keys));
            const std::vector<seen> got = watch_port60(s, every, r.last_break);
            for (std::uint8_t make : r.makes)
                EXPECT_TRUE(saw(got, make)) << "make " << int(make);
            EXPECT_TRUE(saw(got, r.last_break));
        }
}

// The break of a key comes a whole tick after its make at the least, two
// at the most, on the virtual clock's exact ticks.
TEST(KeyboardQueue, ABreakComesOneToTwoTicksAfterItsMake) {
    pc::testing::session s;
    s.script("wait 1\nkey Esc");
    const std::vector<seen> got = watch_port60(s, 0, 0x81);
    ASSERT_GE(got.size(), 2u);
    const seen& make = got[got.size() - 2];
    const seen& brk = got.back();
    ASSERT_EQ(make.code, 0x01);
    ASSERT_EQ(brk.code, 0x81);
    const std::uint64_t tick = pc::tick_time_ns(1);
    EXPECT_GE(brk.at_ns - make.at_ns, tick);
    EXPECT_LE(brk.at_ns - make.at_ns, 2 * tick + 1000000);
}

// A handler that takes the interrupt and never reads port 60h does not
// stop the keyboard for good: the break goes after half a second.
TEST(KeyboardQueue, AMakeNobodyReadsHoldsItsBreakHalfASecondAtMost) {
    pc::testing::session s;
    static std::vector<std::uint64_t> irq_at;
    irq_at.clear();
    s.script("wait 1\nkey a b");
    s.run([&] {
        pc::setvect(
            9, +[] {
                irq_at.push_back(pc::vm::current().now_ns());
                pc::outportb(0x20, 0x20);
            });
        while (irq_at.size() < 4)
            pc::kbhit();
    });
    ASSERT_EQ(irq_at.size(), 4u); // a, a's break, b, b's break
    const std::uint64_t held = irq_at[1] - irq_at[0];
    EXPECT_GE(held, pc::tick_time_ns(pc::keyboard::unread_hold_ticks - 1));
    EXPECT_LE(held, pc::tick_time_ns(pc::keyboard::unread_hold_ticks) + 1000000);
}

// What the queue holds after a terminal's keys: a key typed again while its
// break still waits is the key held, repeating; anything else stays as sent.
TEST(KeyboardQueue, AKeyTypedAgainBeforeItsBreakIsTheKeyHeld) {
    using bytes = std::vector<std::uint8_t>;
    struct row {
        const char* what;
        std::vector<bytes> keys;
        bool typed;
        bytes queued;
    } rows[] = {
        {"a a a", {{0x1E, 0x9E}, {0x1E, 0x9E}, {0x1E, 0x9E}}, true, {0x1E, 0x1E, 0x1E, 0x9E}},
        {"Up Up",
         {{0xE0, 0x48, 0xE0, 0xC8}, {0xE0, 0x48, 0xE0, 0xC8}},
         true,
         {0xE0, 0x48, 0xE0, 0x48, 0xE0, 0xC8}},
        {"a b", {{0x1E, 0x9E}, {0x30, 0xB0}}, true, {0x1E, 0x9E, 0x30, 0xB0}},
        {"Up, then keypad 8: another key",
         {{0xE0, 0x48, 0xE0, 0xC8}, {0x48, 0xC8}},
         true,
         {0xE0, 0x48, 0xE0, 0xC8, 0x48, 0xC8}},
        {"keypad 8, then Up: another key",
         {{0x48, 0xC8}, {0xE0, 0x48, 0xE0, 0xC8}},
         true,
         {0x48, 0xC8, 0xE0, 0x48, 0xE0, 0xC8}},
        {"a a from a script: each a press of its own",
         {{0x1E, 0x9E}, {0x1E, 0x9E}},
         false,
         {0x1E, 0x9E, 0x1E, 0x9E}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        pc::testing::session s;
        pc::vm& m = pc::vm::current();
        for (const bytes& k : r.keys)
            pc::keyboard::push_scancodes(m, k.data(), k.size(), r.typed);
        const pc::keyboard_state& k = s.state().kbd;
        bytes queued;
        for (int i = k.kbc_head; i != k.kbc_tail; i = (i + 1) % pc::kbc_queue_size)
            queued.push_back(k.kbc[i]);
        EXPECT_EQ(queued, r.queued);
        EXPECT_EQ(std::uint32_t(k.kbc_pushed - k.kbc_taken), std::uint32_t(r.queued.size()));
    }
}

} // namespace
