// The VGA's ports on the machine: the registers behind index ports, the
// attribute controller's index/data flip-flop, the DAC mask and the
// miscellaneous output register.
#include <cstdint>
#include <gtest/gtest.h>

#include "pc.h"
#include "pc/testing/testing.h"

namespace {

// Each index port selects the register its data port reads and writes; the
// index wraps at the size of its register file.
TEST(VgaRegs, IndexPairsKeepEachRegisterApart) {
    pc::testing::session s;
    struct row {
        std::uint16_t index_port;
        std::uint8_t index, alias; // alias: the same register through a wrapped index
    };
    const row rows[] = {{0x3C4, 2, 2 + 8}, {0x3CE, 5, 5 + 16}, {0x3D4, 0x13, 0x13 + 32}};
    s.run([&] {
        for (const auto& r : rows) {
            const std::uint16_t data = std::uint16_t(r.index_port + 1);
            pc::outportb(r.index_port, r.index);
            pc::outportb(data, 0xA5);
            pc::outportb(r.index_port, std::uint8_t(r.index + 1));
            pc::outportb(data, 0x3C);
            EXPECT_EQ(pc::inportb(r.index_port), r.index + 1) << std::hex << r.index_port;
            pc::outportb(r.index_port, r.index);
            EXPECT_EQ(pc::inportb(data), 0xA5) << std::hex << r.index_port;
            pc::outportb(r.index_port, r.alias);
            EXPECT_EQ(pc::inportb(data), 0xA5) << std::hex << r.index_port;
            pc::outportb(r.index_port, std::uint8_t(r.index + 1));
            EXPECT_EQ(pc::inportb(data), 0x3C) << std::hex << r.index_port;
        }
    });
}

// Port 3C0h takes an index, then data, in turn; reading 3DAh puts it back
// to taking an index, as programs do before they touch it. 3C1h reads the
// register the index selects.
TEST(VgaRegs, AttributeControllerFlipFlopAlternatesAndStatusReadResetsIt) {
    pc::testing::session s;
    s.run([&] {
        pc::inportb(0x3DA);
        pc::outportb(0x3C0, 0x01); // index 1
        pc::outportb(0x3C0, 0x11); // its data
        pc::outportb(0x3C0, 0x02); // index 2
        pc::outportb(0x3C0, 0x22);
        pc::outportb(0x3C0, 0x01);
        EXPECT_EQ(pc::inportb(0x3C1), 0x11);
        EXPECT_EQ(pc::inportb(0x3C0), 0x01); // the index reads back
        // Now the flip-flop waits for data: a status read sets it to index.
        pc::inportb(0x3DA);
        pc::outportb(0x3C0, 0x02);
        EXPECT_EQ(pc::inportb(0x3C1), 0x22);
        pc::outportb(0x3C0, 0x33); // data for 2
        pc::outportb(0x3C0, 0x02);
        EXPECT_EQ(pc::inportb(0x3C1), 0x33);
        // Half-way through a pair, a status read drops the pending data.
        pc::outportb(0x3C0, 0x44); // data for 2, after the index above
        pc::inportb(0x3DA);
        pc::outportb(0x3C0, 0x01); // taken as an index again
        EXPECT_EQ(pc::inportb(0x3C1), 0x11);
    });
}

// The DAC mask reads FFh on a machine just started and keeps what is
// written; the miscellaneous output register is written at 3C2h and read
// at 3CCh.
TEST(VgaRegs, DacMaskAndMiscOutputReadBackWhatWasWritten) {
    pc::testing::session s;
    s.run([&] {
        EXPECT_EQ(pc::inportb(0x3C6), 0xFF);
        pc::outportb(0x3C6, 0x0F);
        EXPECT_EQ(pc::inportb(0x3C6), 0x0F);
        pc::outportb(0x3C6, 0x00);
        EXPECT_EQ(pc::inportb(0x3C6), 0x00);
        pc::outportb(0x3C2, 0x63);
        EXPECT_EQ(pc::inportb(0x3CC), 0x63);
        pc::outportb(0x3C2, 0xE3);
        EXPECT_EQ(pc::inportb(0x3CC), 0xE3);
    });
}

} // namespace
