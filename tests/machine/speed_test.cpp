// The emulated CPU's speed: PC_CYCLES's values, the host keys' steps, and
// the machine's one value that every CPU follows.
#include <gtest/gtest.h>

#include <optional>

#include "pc/frontends/host_actions.h"
#include "pc/machine/speed.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace {

TEST(Speed, PcCyclesValues) {
    struct row {
        const char* value;
        std::optional<int> cycles;
    } rows[] = {
        {nullptr, 20000},
        {"", 20000},
        {"max", 0},
        {"0", 0},
        {"3000", 3000},
        {"100000000", 100000000},
        {"100000001", std::nullopt},
        {"-5", std::nullopt},
        {"MAX", std::nullopt},
        {"12k", std::nullopt},
        {" 100", std::nullopt},
        {"fast", std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pc::speed::parse(r.value), r.cycles) << (r.value ? r.value : "(unset)");
}

TEST(Speed, HostKeysStepThroughRoundNumbersToNoLimit) {
    struct row {
        int from, direction, to;
    } rows[] = {
        {20000, 1, 30000}, {20000, -1, 12000}, {25000, 1, 30000}, {25000, -1, 20000}, // between steps
        {1000000, 1, 0},   {0, 1, 0},          {0, -1, 1000000},  {500, -1, 500},     // the ends
        {100, -1, 100},    {100, 1, 500},      {5000000, 1, 0},   {5000000, -1, 1000000}, {3000, 0, 3000},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pc::speed::step(r.from, r.direction), r.to) << r.from << " " << r.direction;
    // Every step up comes back down to where it started from a step.
    for (int c = 500; c != 0; c = pc::speed::step(c, 1))
        EXPECT_EQ(pc::speed::step(pc::speed::step(c, 1), -1), c) << c;
}

TEST(Speed, NoticesNameTheSpeed) {
    EXPECT_EQ(pc::speed_notice(30000), "PC speed: 30000 instructions/ms");
    EXPECT_EQ(pc::speed_notice(0), "PC speed: no limit (max)");
}

// A machine's speed starts as PC_CYCLES says and steps with the host keys.
TEST(Speed, TheMachineStartsAtPcCyclesAndTheKeysChangeIt) {
    struct row {
        const char* env;
        int booted, up, down;
    } rows[] = {{nullptr, 20000, 30000, 20000}, {"max", 0, 0, 1000000}, {"4000", 4000, 5000, 3000}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.env ? r.env : "(unset)");
        if (r.env)
            setenv("PC_CYCLES", r.env, 1);
        else
            unsetenv("PC_CYCLES");
        pc::testing::session s;
        EXPECT_EQ(s.state().speed.booted, r.booted);
        EXPECT_EQ(s.state().speed.cycles.load(), r.booted);
        pc::vm& m = pc::vm::current();
        EXPECT_EQ(m.change_speed(1), r.up);
        EXPECT_EQ(s.state().speed.cycles.load(), r.up);
        EXPECT_EQ(m.change_speed(-1), r.down);
        EXPECT_EQ(s.state().speed.cycles.load(), r.down);
    }
    unsetenv("PC_CYCLES");
}

} // namespace
