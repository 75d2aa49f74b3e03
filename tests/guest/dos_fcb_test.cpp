// File control blocks and names parsed into them, in-process on the
// virtual clock, on the same files of drive C: as the handles.
#include <filesystem>
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

std::string bytes(const dostest::run_result& r, int off, int n) {
    return std::string(reinterpret_cast<const char*>(r.result + off), std::size_t(n));
}

TEST(DosFcb, AFileIsMadeWrittenReadRenamedFoundAndDeletedThroughFcbs) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "FCB.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* call;
        std::uint8_t al;
    };
    const row calls[] = {
        {"16h create", 0}, {"15h write", 0},        {"15h write", 0},       {"10h close", 0},
        {"0Fh open", 0},   {"14h read", 0},         {"21h random read", 0}, {"27h block read: the end", 1},
        {"10h close", 0},  {"23h size", 0},         {"17h rename", 0},      {"11h find", 0},
        {"13h delete", 0}, {"0Fh open: gone", 0xFF}};
    for (std::size_t i = 0; i < std::size(calls); ++i)
        EXPECT_EQ(r.result[i], calls[i].al) << calls[i].call;
    EXPECT_EQ(r.result[0x10], 12);                    // 29h: SI past "  c:game.exe"
    EXPECT_EQ(r.result[0x11], 0);                     // no wildcards
    EXPECT_EQ(bytes(r, 0x12, 12), "\x03GAME    EXE"); // drive C:
    EXPECT_EQ(r.result[0x20], 1);                     // wildcards
    EXPECT_EQ(bytes(r, 0x21, 11), "????????T?T");
    EXPECT_EQ(bytes(r, 0x30, 10), "0123456789");        // the first record in turn
    EXPECT_EQ(bytes(r, 0x3A, 10), "abcdefghij");        // the second at random
    EXPECT_EQ(word(r, 0x44) | word(r, 0x46) << 16, 20); // the size 0Fh gave
    EXPECT_EQ(word(r, 0x48), 2);                        // 23h: two 10-byte records
    EXPECT_EQ(word(r, 0x4A), 2);                        // 27h read the two there were
    EXPECT_EQ(bytes(r, 0x50, 11), "FCBDONE DAT");       // 11h found the renamed file
    EXPECT_FALSE(std::filesystem::exists("FCBTEST.DAT"));
    EXPECT_FALSE(std::filesystem::exists("FCBDONE.DAT"));
    EXPECT_EQ(s.stderr_text(), "");
}

// Names deleted while the search goes on skip none of the others: find
// next gives the next of what find first found.
TEST(DosFcb, ASearchThatDeletesWhatItFindsFindsEveryName) {
    testsupport::folder dir;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
        testsupport::put(name, "x");
    testsupport::put("KEEP.DAT", "x");
    pc::testing::session s;
    auto r = run_probe(s, "FCBDEL.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(word(r, 0), 4);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"})
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    EXPECT_TRUE(std::filesystem::exists("KEEP.DAT"));
}

} // namespace
