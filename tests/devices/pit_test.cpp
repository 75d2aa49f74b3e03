// The 8254 timer: its counts as programs read them, and channel 0 setting
// the rate of IRQ 0.
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>

#include "pc.h"
#include "pc/devices/pit.h"
#include "pc/testing/testing.h"

namespace {

TEST(Pit, CountRunsDownFromTheReloadAndWraps) {
    pc::pit_state p{};
    p.reload[0] = 1000;
    p.loaded_ns[0] = 0;
    struct row {
        std::uint64_t t_ns;
        std::uint16_t count;
    };
    // 1 193 182 Hz: 1000 counts last 838 096 ns.
    const row rows[] = {{0, 1000}, {838, 1000}, {839, 999}, {419048, 500}, {838096, 1000}, {838935, 999}};
    for (const auto& x : rows)
        EXPECT_EQ(pc::pit::count_at(p, 0, x.t_ns), x.count) << x.t_ns;
}

// Channel 0 of the PIT sets the rate of IRQ 0 for the whole machine; the
// BIOS tick and INT 1Ch stay at 18.2 a second.
TEST(VirtualClock, ThePitsChannel0SetsTheRateOfIrq0AndTheBiosTickStays) {
    pc::testing::session s;
    static std::atomic<int> irqs{0}, user_ticks{0};
    static pc::isr old8, old1c;
    irqs = user_ticks = 0;
    std::uint32_t bios_before = 0, bios_after = 0;
    int irqs_in_a_second = 0, user_ticks_in_a_second = 0;
    s.run([&] {
        old8 = pc::getvect(8);
        old1c = pc::getvect(0x1C);
        pc::setvect(
            8, +[] {
                ++irqs;
                old8();
            });
        pc::setvect(
            0x1C, +[] {
                ++user_ticks;
                old1c();
            });
        // Mode 2, low then high byte: 11932 counts, 100 Hz.
        pc::outportb(0x43, 0x34);
        pc::outportb(0x40, 11932 & 0xFF);
        pc::outportb(0x40, 11932 >> 8);
        const std::uint64_t start = s.now_ns();
        irqs = user_ticks = 0;
        bios_before = s.state().bios_tick;
        while (s.now_ns() - start < 1000000000ull)
            pc::kbhit();
        irqs_in_a_second = irqs;
        user_ticks_in_a_second = user_ticks;
        bios_after = s.state().bios_tick;
        // Back to the default count (0 counts 65536): 18.2 Hz again.
        pc::outportb(0x43, 0x34);
        pc::outportb(0x40, 0);
        pc::outportb(0x40, 0);
        const std::uint64_t again = s.now_ns();
        irqs = 0;
        while (s.now_ns() - again < 1000000000ull)
            pc::kbhit();
        pc::setvect(8, old8);
        pc::setvect(0x1C, old1c);
    });
    EXPECT_NEAR(irqs_in_a_second, 100, 1);
    EXPECT_NEAR(int(bios_after - bios_before), 18, 1);
    EXPECT_NEAR(user_ticks_in_a_second, 18, 1);
    EXPECT_NEAR(irqs.load(), 18, 1);
}

} // namespace
