// DOS's devices opened by name, on the virtual clock: CON is the console
// (what is written lands on the PC's screen), NUL takes everything and
// gives nothing; no host file comes of either. And program files that are
// no files.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dos_probe.h"
#include "support.h"

namespace {

TEST(DosDevices, ConWritesOnTheScreenAndNulSwallows) {
    testsupport::folder dir;
    testsupport::put("VICTIM.TXT", "victim");
    pc::testing::session s;
    auto r = dostest::run_probe(s, "NAMES.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(dostest::word(r, 4), 3) << "bytes written to NUL";
    EXPECT_EQ(dostest::word(r, 10), 0) << "bytes read from NUL";
    EXPECT_EQ(dostest::word(r, 14), 8) << "bytes written to CON";
    EXPECT_EQ(s.text_row(0).substr(0, 8), "CONSOLE!");
    for (const char* name : {"NUL", "nul", "CON.TXT", "SUB/NUL.TXT", "CLOCK$", "AUX.DAT", "PRN"})
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

// A program file is read like any file of DOS's: a FIFO (nobody writing to
// it) or a folder is refused at once, never waited on.
TEST(DosLoad, AProgramThatIsNoRegularFileIsRefusedWithoutWaiting) {
    testsupport::folder dir;
    ASSERT_EQ(mkfifo("GAME.COM", 0600), 0);
    std::filesystem::create_directory("TOOL.EXE");
    EXPECT_EQ(pc::dos_kernel::problem("GAME.COM"), "is a FIFO, not a regular file");
    EXPECT_EQ(pc::dos_kernel::problem("TOOL.EXE"), "is a folder, not a regular file");
    EXPECT_EQ(pc::dos_kernel::problem("NONE.COM"), "cannot open: No such file or directory");
}

} // namespace
