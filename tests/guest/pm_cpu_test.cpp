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

namespace {

// A 16-bit DPMI client through the host, start to end (what DPMI16.COM does
// is at its top); its results as words.
TEST(Dpmi, SixteenBitClientUsesTheHostAndEndsThroughDos) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "DPMI16.COM");
    ASSERT_EQ(r.status, 42) << r.fault << " " << s.stderr_text();
    EXPECT_EQ(word(r, 0), 0) << "a host on INT 2Fh 1687h";
    EXPECT_EQ(word(r, 2) & 1, 1) << "32-bit clients too";
    EXPECT_EQ(word(r, 4), 0x005A) << "DPMI 0.90";
    for (int at : {8, 10, 12, 14})
        EXPECT_EQ(word(r, at) & 7, 4) << "an LDT selector of ring 0 at +" << at;
    EXPECT_EQ(word(r, 16), 0x005A) << "0400h";
    EXPECT_EQ(word(r, 20) << 16 | word(r, 22), 0xB8000) << "the base set read back";
    EXPECT_EQ(s.text_row(5).substr(0, 2), "PM") << "written through the descriptor";
    std::uint32_t block = std::uint32_t(word(r, 24)) << 16 | word(r, 26);
    EXPECT_GE(block, 0x110000u) << "the memory block above the HMA";
    EXPECT_EQ(word(r, 28), 0x1234) << "and read back";
    EXPECT_EQ(word(r, 30), 0) << "0300h done";
    EXPECT_EQ(r.result[32], '$') << "INT 21h 09h's AL";
    EXPECT_NE(s.text_row(0).find("dpmi ok!"), std::string::npos) << s.text_row(0);
    EXPECT_EQ(word(r, 34), 2) << "INT 60h through the client's vector";
    EXPECT_EQ(word(r, 36), 1) << "the fault to its exception handler";
    EXPECT_EQ(word(r, 38), 0x1234 & ~3) << "with its error code";
    EXPECT_EQ(word(r, 40), 0) << "0301h done";
    EXPECT_EQ(word(r, 42), 1) << "the callback called from real mode";
    EXPECT_EQ(word(r, 44), 5) << "IRQ 0 to the client's INT 8";
    EXPECT_GE(word(r, 46), 4) << "chained on to the BIOS's tick";
    EXPECT_EQ(r.result[48], 1) << "0900h: the flag was on";
    EXPECT_EQ(r.result[49], 0) << "0902h: off after 0900h";
    EXPECT_NE(word(r, 50) & 0x200, 0) << "0901h: on again";
    EXPECT_EQ(word(r, 52), 0) << "0502h done";
}

} // namespace

namespace {

// The mouse driver calls a DPMI client's real-mode callback for each event
// while the client runs in protected mode: the host makes the call in real
// mode, and the client's procedure gets the driver's registers.
TEST(Dpmi, MouseEventsReachAClientThroughItsCallbackWhileItRunsInProtectedMode) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("wait 1\nmouse 100 50\nclick left\nkey a\n");
    auto r = run_probe(s, "DPMIMOU.COM");
    ASSERT_EQ(r.status, 0) << r.fault << " " << s.stderr_text();
    struct call {
        std::uint16_t ax, bx, cx, dx;
    };
    const call want[] = {
        {0x01, 0, 200, 50}, // moved to pixel 100, 50
        {0x02, 1, 200, 50}, // left pressed
        {0x04, 0, 200, 50}, // left released
    };
    ASSERT_EQ(word(r, 0), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const int at = 2 + int(i) * 8;
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(word(r, at), want[i].ax);
        EXPECT_EQ(word(r, at + 2), want[i].bx);
        EXPECT_EQ(word(r, at + 4), want[i].cx);
        EXPECT_EQ(word(r, at + 6), want[i].dx);
    }
}

// EXEC from protected mode: a real-mode child runs in real mode (its code
// and what it saw come back), and a child that is a DPMI program becomes a
// client of its own; after each the client goes on in protected mode, its
// own descriptors as they were.
TEST(Dpmi, AClientStartsProgramsAndAChildClientOfItsOwnAndGoesOn) {
    testsupport::folder dir;
    for (const char* f : {"CHILD.COM", "DPMIEXEC.COM"})
        std::filesystem::copy_file(dostest::probe(f), f);
    pc::testing::session s;
    auto r = run_probe(s, "DPMIEXEC.COM");
    ASSERT_EQ(r.status, 0) << r.fault << " " << s.stderr_text();
    EXPECT_EQ(r.result[0], 0) << "EXEC's CF";
    EXPECT_EQ(word(r, 2), 0x002A) << "the child's code, ended normally";
    EXPECT_EQ(word(r, 4) & 4, 4) << "back in protected mode: an LDT selector";
    EXPECT_EQ(word(r, 0x26), word(r, 6)) << "the child's parent: this program's PSP";
    EXPECT_EQ(r.result[8], 0) << "the second EXEC's CF";
    EXPECT_EQ(word(r, 0x0A), 0x0005) << "the child client's code";
    EXPECT_EQ(word(r, 0x0E), 0x5555) << "what the child client wrote through its descriptor";
    EXPECT_EQ(word(r, 0x0C), 0x1234) << "the parent's descriptor after its child's";
}

// A 32-bit client as an extender's program runs: 32-bit code and a flat
// segment of its own making, calls into real mode that switch the CPU's
// mode for the program's own real-mode handler, a 32-bit exception frame, a
// 32-bit IRQ handler chaining to the host's with a far call.
TEST(Dpmi, ThirtyTwoBitClientRunsItsOwnSegmentsAndReachesRealMode) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "DPMI32.COM");
    ASSERT_EQ(r.status, 7) << r.fault << " " << s.stderr_text();
    EXPECT_EQ(word(r, 0) & 7, 4) << "the 32-bit code segment, an LDT selector";
    std::uint32_t block = std::uint32_t(word(r, 4)) << 16 | word(r, 2);
    EXPECT_GE(block, 0x110000u) << "1 MB above the HMA";
    EXPECT_EQ(std::uint32_t(word(r, 8)) << 16 | word(r, 6), 0xCAFEBABEu) << "its last dword read back";
    EXPECT_EQ(s.text_row(6).substr(0, 2), "32") << "the screen through the flat segment";
    EXPECT_EQ(s.text_row(0).substr(0, 5), "32 ok") << "INT 21h 09h through 0300h";
    EXPECT_EQ(word(r, 10), 0);
    EXPECT_EQ(word(r, 12), 0) << "0300h to the program's real-mode INT 61h";
    EXPECT_EQ(word(r, 14), 101) << "which added one to the structure's AX";
    EXPECT_EQ(word(r, 16), 201) << "INT 61h from protected mode, reflected to it";
    EXPECT_EQ(word(r, 24), 2) << "the real-mode handler ran twice";
    EXPECT_EQ(word(r, 18), 1) << "the fault to the 32-bit exception handler";
    EXPECT_EQ(word(r, 20), 4) << "IRQ 0 to the 32-bit INT 8 handler";
    EXPECT_EQ(word(r, 22), 1) << "the callback";
}

} // namespace
