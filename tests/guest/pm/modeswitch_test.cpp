// What protected-mode programs need of the emulated CPU, proved on the
// library itself: interrupts the host delivers reach a guest that switches
// between real and protected mode by itself, through the vector table in
// real mode and through the guest's IDT in protected mode, and 32-bit code
// above 64 KB runs on. The engine is a 32-bit one (a 16-bit engine's start
// address keeps only 16 bits of EIP, and its segment writes are real-mode
// loads even in protected mode: see common/pc/guest/README.md).
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unicorn/unicorn.h>
#include <vector>

namespace {

struct probe {
    uc_engine* uc = nullptr;
    bool pending = false;  // an IRQ is due
    bool deferred = false; // it waits for IF
    int soft = -1;         // a software interrupt to deliver
    std::uint64_t blocks = 0, delivered_rm = 0, delivered_pm = 0;
    std::uint32_t max_pm_eip = 0;
};

std::uint32_t r32(uc_engine* uc, int reg) {
    std::uint32_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}
std::uint16_t r16(uc_engine* uc, int reg) {
    std::uint16_t v = 0;
    uc_reg_read(uc, reg, &v);
    return v;
}

// The interrupt as the CPU takes it at the same privilege: FLAGS, CS, IP
// through the vector table in real mode; EFLAGS, CS, EIP through an
// interrupt or trap gate of the IDT in protected mode.
::testing::AssertionResult deliver(uc_engine* uc, int vec) {
    std::uint32_t fl = r32(uc, UC_X86_REG_EFLAGS), eip = r32(uc, UC_X86_REG_EIP),
                  esp = r32(uc, UC_X86_REG_ESP);
    std::uint16_t cs = r16(uc, UC_X86_REG_CS), ss = r16(uc, UC_X86_REG_SS);
    if (!(r32(uc, UC_X86_REG_CR0) & 1)) {
        const std::uint16_t sp = std::uint16_t(esp - 6);
        const std::uint16_t frame[3] = {std::uint16_t(eip), cs, std::uint16_t(fl)};
        std::uint16_t ivt[2] = {};
        if (uc_mem_write(uc, std::uint32_t(ss) * 16 + sp, frame, 6) ||
            uc_mem_read(uc, std::uint32_t(vec) * 4, ivt, 4))
            return ::testing::AssertionFailure() << "real-mode frame";
        const std::uint32_t nesp = (esp & 0xFFFF0000u) | sp, neip = ivt[0];
        fl &= ~0x300u;
        if (uc_reg_write(uc, UC_X86_REG_ESP, &nesp) || uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl) ||
            uc_reg_write(uc, UC_X86_REG_CS, &ivt[1]) || uc_reg_write(uc, UC_X86_REG_EIP, &neip))
            return ::testing::AssertionFailure() << "real-mode registers";
        return ::testing::AssertionSuccess();
    }
    uc_x86_mmr idtr{}, gdtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    uc_reg_read(uc, UC_X86_REG_GDTR, &gdtr);
    std::uint64_t gate = 0, ssd = 0;
    uc_mem_read(uc, idtr.base + std::uint32_t(vec) * 8, &gate, 8);
    uc_mem_read(uc, gdtr.base + (ss & ~7u), &ssd, 8);
    const unsigned type = (gate >> 40) & 0x1F;
    if (!((gate >> 47) & 1) || (type != 0x0E && type != 0x0F))
        return ::testing::AssertionFailure() << "no gate for " << vec;
    std::uint16_t sel = std::uint16_t(gate >> 16);
    std::uint32_t off = std::uint32_t((gate & 0xFFFF) | ((gate >> 48) << 16));
    const bool big = (ssd >> 54) & 1;
    const std::uint32_t ss_base = std::uint32_t(((ssd >> 16) & 0xFFFFFF) | ((ssd >> 56) << 24));
    const std::uint32_t nesp = big ? esp - 12 : ((esp & 0xFFFF0000u) | std::uint16_t(esp - 12));
    const std::uint32_t frame[3] = {eip, cs, fl};
    uc_mem_write(uc, ss_base + (big ? nesp : (nesp & 0xFFFF)), frame, 12);
    if (type == 0x0E) fl &= ~0x200u;
    fl &= ~(0x100u | 0x4000u | 0x10000u);
    if (uc_reg_write(uc, UC_X86_REG_ESP, &nesp) || uc_reg_write(uc, UC_X86_REG_EFLAGS, &fl) ||
        uc_reg_write(uc, UC_X86_REG_CS, &sel) || uc_reg_write(uc, UC_X86_REG_EIP, &off))
        return ::testing::AssertionFailure() << "protected-mode registers";
    return ::testing::AssertionSuccess();
}

// Every 300th block an IRQ falls due, as the timer raises one; the block
// hook stops at a block start, where the loop delivers it (while IF is
// clear, it waits for IF).
void on_block(uc_engine* uc, std::uint64_t addr, std::uint32_t, void* user) {
    auto& p = *static_cast<probe*>(user);
    if (r32(uc, UC_X86_REG_CR0) & 1) p.max_pm_eip = std::max(p.max_pm_eip, std::uint32_t(addr));
    if (++p.blocks % 300 == 0) p.pending = true;
    if (!p.pending) return;
    if (p.deferred && !(r32(uc, UC_X86_REG_EFLAGS) & 0x200)) return;
    uc_emu_stop(uc);
}

void on_interrupt(uc_engine* uc, std::uint32_t intno, void* user) {
    static_cast<probe*>(user)->soft = int(intno);
    uc_emu_stop(uc);
}

TEST(ProtectedMode, InterruptsReachAGuestThatSwitchesModesByItself) {
    std::ifstream in(PM_GUEST, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(image.size(), 0x110000u);
    probe p;
    ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &p.uc), UC_ERR_OK);
    uc_engine* uc = p.uc;
    ASSERT_EQ(uc_mem_map(uc, 0, 2 << 20, UC_PROT_ALL), UC_ERR_OK);
    ASSERT_EQ(uc_mem_write(uc, 0, image.data(), image.size()), UC_ERR_OK);
    uc_hook hb, hi;
    ASSERT_EQ(uc_hook_add(uc, &hb, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &p, 1, 0), UC_ERR_OK);
    ASSERT_EQ(uc_hook_add(uc, &hi, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &p, 1, 0), UC_ERR_OK);
    std::uint32_t eip = 0x7000, phase = 0;
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    for (int round = 0; round < 1'000'000 && phase != 6; ++round) {
        const uc_err e = uc_emu_start(uc, r32(uc, UC_X86_REG_EIP), 0xFFFFFFFFull, 0, 0);
        uc_mem_read(uc, 0x900C, &phase, 4);
        if (phase == 6) break;
        ASSERT_EQ(e, UC_ERR_OK) << uc_strerror(e) << " at " << std::hex << r16(uc, UC_X86_REG_CS) << ":"
                                << r32(uc, UC_X86_REG_EIP);
        if (p.soft >= 0) {
            ASSERT_TRUE(deliver(uc, p.soft));
            p.soft = -1;
        }
        if (p.pending) {
            if (r32(uc, UC_X86_REG_EFLAGS) & 0x200) {
                const bool pm = r32(uc, UC_X86_REG_CR0) & 1;
                ASSERT_TRUE(deliver(uc, pm ? 0x20 : 8));
                (pm ? p.delivered_pm : p.delivered_rm)++;
                p.pending = p.deferred = false;
            } else {
                p.deferred = true;
            }
        }
    }
    std::uint32_t counters[3] = {};
    uc_mem_read(uc, 0x9000, counters, sizeof counters);
    uc_close(uc);
    EXPECT_EQ(phase, 6u);
    EXPECT_EQ(counters[0] & 0xFFFF, p.delivered_rm) << "real-mode handler calls";
    EXPECT_GE(p.delivered_rm, 9u);
    EXPECT_EQ(counters[1], p.delivered_pm) << "protected-mode handler calls";
    EXPECT_GE(p.delivered_pm, 6u);
    EXPECT_EQ(counters[2], 2u) << "INT 31h through the IDT, once a round";
    EXPECT_GE(p.max_pm_eip, 0x110000u) << "32-bit code above 1 MB ran";
}

} // namespace
