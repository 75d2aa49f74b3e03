// Programs that start programs, in-process on the virtual clock: EXEC with
// its own PSP, environment and command tail, the child's return code, its
// memory given back.
#include <filesystem>
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

void copy_probe(const std::string& name) {
    std::filesystem::copy_file(dostest::probe(name), name);
}

TEST(DosExec, AChildRunsWithItsOwnPspAndGivesBackItsCodeAndMemory) {
    testsupport::folder dir;
    copy_probe("CHILD.COM");
    copy_probe("RELOC.EXE");
    pc::testing::session s;
    auto r = run_probe(s, "EXEC.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    // The parent keeps 100h paragraphs; the child's environment (20h
    // paragraphs at least) and then its PSP follow, in the memory left free.
    const std::uint16_t free_mcb = pc::first_psp + 0x100;
    const std::uint16_t env = free_mcb + 1, child_psp = env + 0x20 + 1;
    struct row {
        const char* what;
        int offset;
        std::uint16_t want;
    };
    const row rows[] = {
        {"the shrink's CF", 0, 0},
        {"free before", 2, pc::memory_top - env},
        {"EXEC's CF", 6, 0},
        {"4Dh: the child's code, ended normally", 8, 0x002A},
        {"4Dh again", 10, 0},
        {"free after, as before", 12, pc::memory_top - env},
        {"a missing program: file not found", 14, 2},
        {"and CF", 16, 0xFF},
        {"RELOC.EXE's CF", 18, 0},
        {"RELOC.EXE's code", 20, 3},
        {"the child's PSP", 0x20, child_psp},
        {"its memory top", 0x22, pc::memory_top},
        {"its environment", 0x24, env},
        {"its parent", 0x26, pc::first_psp},
    };
    for (const auto& x : rows)
        EXPECT_EQ(x.offset == 6 || x.offset == 16 || x.offset == 18 ? r.result[x.offset] : word(r, x.offset),
                  x.want)
            << x.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.result + 0x28), 14), "\x0C hello world\r");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.result + 0x38), "C:\\CHILD.COM");
    EXPECT_EQ(s.text_row(0), "exe"); // RELOC.EXE's message
    EXPECT_EQ(s.stderr_text(), "");
}

// What the loader and the memory refuse a child is EXEC's error, as DOS
// gives it: a .COM beyond its segment is no program it loads (11), an MZ
// program asking for more than is free is out of memory (8), and a chain
// the parent broke is error 7 until it is mended.
TEST(DosExec, AChildTheLoaderOrTheMemoryRefusesIsEXECsError) {
    testsupport::folder dir;
    copy_probe("CHILD.COM");
    testsupport::put("BIG.COM", std::string(pc::max_com_size + 1, '\x90'));
    // An MZ header of two paragraphs, a RET, and a minimum of 9D60h paragraphs
    // beyond it: less than the PC has, more than the parent left free.
    std::string wide(0x20, '\0');
    wide.replace(0, 2, "MZ");
    wide[2] = 0x21;                             // bytes in the last (only) page
    wide[4] = 1;                                // pages
    wide[8] = 2;                                // header paragraphs
    wide[0x0A] = 0x60, wide[0x0B] = char(0x9D); // minimum beyond the image
    wide[0x0C] = wide[0x0D] = char(0xFF);
    testsupport::put("WIDE.EXE", wide + "\xC3");
    pc::testing::session s;
    auto r = run_probe(s, "EXECBAD.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 11) << "BIG.COM";
    EXPECT_EQ(word(r, 2), 8) << "WIDE.EXE";
    EXPECT_EQ(word(r, 4), 7) << "CHILD.COM over a broken chain";
    EXPECT_EQ(word(r, 0x0A), 7) << "4Ah over the broken chain";
    EXPECT_EQ(word(r, 6), 0) << "CHILD.COM once the chain is mended";
    EXPECT_EQ(word(r, 8), 0x002A) << "its return code";
}

} // namespace
