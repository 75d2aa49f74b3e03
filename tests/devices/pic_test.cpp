// The interrupt controller: an end of interrupt frees the line in service.
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>

#include "pc.h"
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
