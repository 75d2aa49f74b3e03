// The interrupt controller: an end of interrupt frees the line in service.
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "pc.h"
#include "pc/devices/pic.h"
#include "pc/testing/testing.h"

namespace {

// An EOI written from the program's own flow frees the highest-priority
// line in service (line 0 before line 1), one line a command, as a PC's
// interrupt controller does. While line 0 is held in service (here by a
// handler elsewhere that has not ended its interrupt: set in the state),
// the ticks are dropped; once freed, they are delivered again.
TEST(Pic, AnEndOfInterruptFromTheProgramsFlowFreesTheHighestLineInService) {
    pc::testing::session s;
    s.script("wait 100");
    auto& q = s.state().irq;
    std::uint64_t held_delivered = 0, held_dropped = 0, freed_delivered = 0;
    std::uint64_t line0_after_first = 1, line1_after_first = 0, line1_after_second = 1;
    s.run([&] {
        {
            std::lock_guard g(s.state().lock);
            q.in_service[0] = 1000001; // invocations no handler here serves
            q.in_service[1] = 1000002;
        }
        const std::uint64_t delivered0 = q.delivered[0], dropped0 = q.dropped[0];
        std::uint64_t t = s.now_ns();
        while (s.now_ns() - t < 500'000'000ull) // about 9 ticks
            pc::kbhit();
        held_delivered = q.delivered[0] - delivered0;
        held_dropped = q.dropped[0] - dropped0;

        pc::outportb(0x20, 0x20);
        line0_after_first = q.in_service[0];
        line1_after_first = q.in_service[1];
        const std::uint64_t delivered1 = q.delivered[0];
        t = s.now_ns();
        while (s.now_ns() - t < 500'000'000ull)
            pc::kbhit();
        freed_delivered = q.delivered[0] - delivered1;

        pc::outportb(0x20, 0x20);
        line1_after_second = q.in_service[1];
    });
    EXPECT_EQ(held_delivered, 0u);
    EXPECT_GE(held_dropped, 7u);
    EXPECT_EQ(line0_after_first, 0u);
    EXPECT_EQ(line1_after_first, 1000002u);
    EXPECT_GE(freed_delivered, 7u);
    EXPECT_EQ(line1_after_second, 0u);
}

} // namespace

namespace {

// The controllers as programs initialise them: ICW1 starts over (and clears
// the mask), ICW2 is the vector base, ICW3 comes only for a cascade, ICW4
// only when ICW1 asks for it; port 21h/A1h is the mask register otherwise.
TEST(Pic, InitialisationWordsSetTheVectorBaseAndTheMaskReadsBack) {
    struct write {
        std::uint16_t port;
        std::uint8_t value;
    };
    struct row {
        const char* what;
        std::vector<write> writes;
        std::uint8_t master_base, slave_base, master_mask;
    };
    const row rows[] = {
        {"power on", {}, 0x08, 0x70, 0x00},
        {"a mask", {{0x21, 0xFC}}, 0x08, 0x70, 0xFC},
        {"a cascade with ICW4",
         {{0x21, 0xFF}, {0x20, 0x11}, {0x21, 0x20}, {0x21, 0x04}, {0x21, 0x01}},
         0x20,
         0x70,
         0},
        {"then a mask",
         {{0x20, 0x11}, {0x21, 0x20}, {0x21, 0x04}, {0x21, 0x01}, {0x21, 0xFE}},
         0x20,
         0x70,
         0xFE},
        {"single, no ICW4: the next byte is the mask",
         {{0x20, 0x12}, {0x21, 0x68}, {0x21, 0xF0}},
         0x68,
         0x70,
         0xF0},
        {"the slave too", {{0xA0, 0x11}, {0xA1, 0x28}, {0xA1, 0x02}, {0xA1, 0x01}}, 0x08, 0x28, 0},
        {"low bits of ICW2 are the line's", {{0x20, 0x13}, {0x21, 0x57}, {0x21, 0x01}}, 0x50, 0x70, 0},
    };
    for (const row& r : rows) {
        pc::testing::session s;
        std::uint8_t mask = 0xAA;
        s.run([&] {
            for (const write& w : r.writes)
                pc::outportb(w.port, w.value);
            mask = pc::inportb(0x21);
        });
        EXPECT_EQ(pc::pic::vector_base(s.state().pic, 0), r.master_base) << r.what;
        EXPECT_EQ(pc::pic::vector_base(s.state().pic, 1), r.slave_base) << r.what;
        EXPECT_EQ(mask, r.master_mask) << r.what;
    }
}

// OCW3 chooses what port 20h reads: the request register (a tick raised,
// not yet delivered) or the in-service one (a line a handler serves).
TEST(Pic, Ocw3ReadsTheRequestOrTheInServiceRegister) {
    pc::testing::session s;
    std::uint8_t irr = 0, isr = 0, back = 0;
    s.run([&] {
        {
            std::lock_guard g(s.state().lock);
            s.state().irq.pending[0] = 1;
            s.state().irq.in_service[1] = 7;
            s.state().irq.cli_count++; // nothing is delivered meanwhile
        }
        pc::outportb(0x20, 0x0A);
        irr = pc::inportb(0x20);
        pc::outportb(0x20, 0x0B);
        isr = pc::inportb(0x20);
        pc::outportb(0x20, 0x0A);
        back = pc::inportb(0x20);
        std::lock_guard g(s.state().lock);
        s.state().irq.cli_count--;
        s.state().irq.pending[0] = 0;
        s.state().irq.in_service[1] = 0;
    });
    EXPECT_EQ(irr & 1, 1);
    EXPECT_EQ(isr, 0x02);
    EXPECT_EQ(back & 1, 1);
}

} // namespace
