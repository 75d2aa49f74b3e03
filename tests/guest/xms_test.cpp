// Extended memory as real-mode programs find it: the A20 gate, INT 15h's
// sizes and block move, and the XMS driver's blocks, moves, locks and HMA,
// for the PC's memory sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "dos_probe.h"
#include "pc/guest/xms.h"
#include "support.h"

namespace {

using dostest::word;

struct expected {
    int memory_mb;
    std::uint16_t e801_low_kb, e801_high_blocks;
    std::uint16_t hma, largest_kb, allocated;
};

// The same probe in DOSBox 0.74 (memsize=16) answers the same but for: no
// E801h (CF set, AH=86h), no HMA for programs (DX=0, error 90h), 15168 KB
// free, the first block at 130000h, and no INT 15h 24h (the gate stays
// closed, AL unchanged).
TEST(ExtendedMemory, RealModeProgramSizesAllocatesMovesAndLocksIt) {
    const expected rows[] = {
        {16, 15360, 0, 1, 15296, 1},
        {64, 15360, 768, 1, 64448, 1},
        {2, 1024, 0, 1, 960, 1},
        {1, 0, 0, 0, 0, 0},
    };
    for (const expected& x : rows) {
        SCOPED_TRACE(std::to_string(x.memory_mb) + " MB");
        testsupport::folder dir;
        pc::testing::session s;
        pc::cpu::options o;
        o.memory_mb = x.memory_mb;
        auto r = dostest::run_probe_with(s, "XMEM.COM", o);
        ASSERT_EQ(r.status, 0) << r.fault;
        EXPECT_EQ(word(r, 0), 0) << "addresses wrap at 1 MB at start";
        EXPECT_EQ(word(r, 2), 0) << "INT 15h 88h: the XMS driver has it all";
        EXPECT_EQ(word(r, 4), x.e801_low_kb) << "E801h AX";
        EXPECT_EQ(word(r, 8), x.e801_low_kb) << "E801h CX";
        EXPECT_EQ(word(r, 6), x.e801_high_blocks) << "E801h BX";
        EXPECT_EQ(word(r, 10), x.e801_high_blocks) << "E801h DX";
        EXPECT_EQ(word(r, 12), 0) << "E801h CF";
        EXPECT_EQ(r.result[14], 0x80) << "an XMS driver on INT 2Fh 4300h";
        EXPECT_EQ(word(r, 16), 0x0300) << "XMS 3.0";
        EXPECT_EQ(word(r, 20), x.hma) << "the HMA there";
        EXPECT_EQ(word(r, 22), x.largest_kb) << "largest free block";
        EXPECT_EQ(word(r, 24), x.largest_kb) << "all free";
        EXPECT_EQ(word(r, 26), x.allocated) << "64 KB allocated";
        if (x.allocated) {
            EXPECT_EQ(word(r, 56), 1) << "moved to the block";
            EXPECT_EQ(word(r, 30), 1) << "read back as written";
            EXPECT_EQ(word(r, 32), 1) << "locked";
            EXPECT_EQ(word(r, 36) << 16 | word(r, 34), 0x110000) << "the first block, above the HMA";
            EXPECT_EQ(word(r, 44), 1) << "freed";
        }
        EXPECT_EQ(word(r, 38), 1) << "the gate open for XMS after a local enable";
        EXPECT_EQ(word(r, 40), 1) << "and FFFF:0010 no longer 0000:0000";
        EXPECT_EQ(word(r, 46), x.hma) << "the HMA given";
        EXPECT_EQ(r.result[48], x.hma ? 0 : 0x90) << "or why not";
        std::uint16_t copied = x.memory_mb >= 3 ? 1 : 0;
        EXPECT_EQ(r.result[58], copied ? 0 : 2) << "INT 15h 87h to 2 MB";
        EXPECT_EQ(word(r, 42), copied) << "and back";
        EXPECT_EQ(r.result[50], 0) << "port 92h at first";
        EXPECT_EQ(word(r, 52), 1) << "open with port 92h's bit 1";
        EXPECT_EQ(word(r, 54), 0) << "wrapping again without it";
        EXPECT_EQ(r.result[60], 1) << "open after INT 15h 2401h";
        EXPECT_EQ(r.result[61], 1) << "which 2402h tells";
        EXPECT_EQ(r.result[62], 0) << "wrapping after 2400h";
        EXPECT_EQ(r.result[63], 1) << "open through the keyboard controller's output port";
    }
}

} // namespace

namespace {

// The blocks XMS and DPMI hand out: whole pages from above the HMA, a gap
// reused, a block that grows in place where it can and moves (its bytes
// with it) where it cannot, unless it may not; what is free after each step.
TEST(ExtendedBlocks, AllocateResizeMoveAndFree) {
    testsupport::folder dir;
    pc::testing::session s;
    s.run([&] {
        pc::cpu c(pc::vm::current(), pc::cpu::options{pc::default_cycles, true, false, 2});
        const std::uint32_t base = 0x110000, end = 0x200000;
        pc::extended_blocks b(c, base, end);
        EXPECT_EQ(b.total_free(), end - base);
        int a = b.allocate(1);      // one page
        int m = b.allocate(0x3000); // three
        int z = b.allocate(0);      // no page at all
        ASSERT_TRUE(a && m && z);
        EXPECT_EQ(b.address(a), base);
        EXPECT_EQ(b.address(m), base + 0x1000);
        EXPECT_EQ(b.size(a), 1u);
        EXPECT_EQ(b.total_free(), end - base - 0x4000);
        EXPECT_TRUE(b.release(a));
        EXPECT_FALSE(b.valid(a));
        EXPECT_EQ(b.largest_free(), end - base - 0x4000) << "the gap of one page is not the largest";
        int g = b.allocate(0x800);
        EXPECT_EQ(b.address(g), base) << "the first gap that fits";
        // m grows in place: nothing after it.
        EXPECT_TRUE(b.resize(m, 0x5000, false));
        EXPECT_EQ(b.address(m), base + 0x1000);
        // g cannot grow in place (m follows it): it moves, with its bytes, only where allowed.
        std::memcpy(c.physical_at(b.address(g), 4), "XMS!", 4);
        EXPECT_FALSE(b.resize(g, 0x2000, false));
        EXPECT_EQ(b.address(g), base);
        EXPECT_TRUE(b.resize(g, 0x2000, true));
        EXPECT_EQ(b.address(g), base + 0x6000);
        EXPECT_EQ(std::memcmp(c.physical_at(b.address(g), 4), "XMS!", 4), 0);
        EXPECT_FALSE(b.resize(m, end - base, true)) << "more than there is";
        EXPECT_EQ(b.allocate(end - base), 0);
        EXPECT_TRUE(b.resize(m, 0x1000, false)) << "shrinking always fits";
        EXPECT_EQ(b.total_free(), end - base - 0x3000);
        EXPECT_TRUE(b.release(m) && b.release(g) && b.release(z));
        EXPECT_EQ(b.total_free(), end - base);
        EXPECT_EQ(b.largest_free(), end - base);
    });
}

} // namespace
