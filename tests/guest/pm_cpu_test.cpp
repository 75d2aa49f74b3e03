// Protected mode through the emulated CPU: a program that switches modes by
// itself gets its IRQs and INT n through its own IDT, at ring 0 and ring 3,
// with the PIC moved where it put it, and real mode back in between.
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

TEST(ProtectedMode, ProgramSwitchingModesByItselfGetsItsInterruptsInBoth) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("wait 5\ntype ab\n");
    auto r = run_probe(s, "PMSWITCH.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 12), 2) << "rounds through protected mode and back";
    EXPECT_GE(word(r, 0), 9) << "real-mode ticks through the program's INT 8 hook";
    EXPECT_GE(word(r, 20), 3) << "ticks in real mode after the second round";
    EXPECT_GE(word(r, 2), 20) << "IRQ 0 at the PIC's new vector 20h";
    EXPECT_GE(word(r, 10), 6) << "IRQ 0 taken from ring 3 through the TSS's stack";
    EXPECT_EQ(word(r, 4), 4) << "IRQ 1: make and break of two keys";
    EXPECT_EQ(r.result[16], 0xB0) << "the last scan code, the break of b";
    EXPECT_EQ(word(r, 6), 4) << "INT 31h through the IDT, from ring 0 and ring 3";
    EXPECT_EQ(word(r, 8), 2) << "general protection faults caught";
    EXPECT_EQ(word(r, 18), 0x1234) << "the fault's error code: the selector";
    EXPECT_EQ(r.result[14], 0xFC) << "the mask register read back";
    // Its waits (HLT, and loops that only read memory, in 32-bit code at
    // ring 0 and ring 3) sleep instead of spending the budget.
    EXPECT_LT(r.instructions, 1000000u);
}

} // namespace
