// The emulated CPU follows the machine's speed, which the host keys change
// while the program runs.
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "pc/machine/clock.h"
#include "support.h"

namespace {

// BUSY.COM works for 9 ticks; a third of the way in, the speed goes up
// fourfold: the instructions run are the old speed's before, the new one's after.
TEST(DosSpeed, ABusyProgramRunsAtTheSpeedTheMachineIsSetTo) {
    testsupport::folder dir;
    pc::testing::session s;
    s.state().speed.cycles.store(5000);
    std::uint64_t changed_ns = 0;
    s.script("wait 3");
    s.then([&] {
        changed_ns = s.now_ns();
        s.state().speed.cycles.store(20000);
    });
    const auto r = dostest::run_probe_with(s, "BUSY.COM", pc::cpu::options{5000, true, true});
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(changed_ns, 0u);
    const double before_ms = double(changed_ns) / 1e6, after_ms = double(s.now_ns() - changed_ns) / 1e6;
    const double expected = 5000 * before_ms + 20000 * after_ms;
    EXPECT_NEAR(double(r.instructions), expected, expected * 0.05);
    // Had it kept its first speed, it would have run far fewer.
    EXPECT_GT(double(r.instructions), 5000 * (before_ms + after_ms) * 2);
}

// A CPU that is not told to follow keeps the budget it was given.
TEST(DosSpeed, ACpuWithABudgetOfItsOwnKeepsIt) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("wait 3");
    s.then([&] { s.state().speed.cycles.store(20000); });
    auto r = dostest::run_probe(s, "BUSY.COM", 5000);
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_NEAR(double(r.instructions) / (double(s.now_ns()) / 1e9), 5000e3, 5000e3 * 0.1);
}

} // namespace
