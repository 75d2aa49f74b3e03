// DOS services of the emulated CPU: files kept inside the start folder,
// programs refused with their reason.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

TEST(DosFiles, ProgramReadsAndWritesItsFolderAndNothingElse) {
    testsupport::folder dir;
    testsupport::put("in.txt", "12345678");
    std::filesystem::create_directory_symlink("/", "link");
    pc::testing::session s;
    auto r = run_probe(s, "FILES.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(testsupport::slurp("OUT.TXT"), "hello dos");
    struct row {
        const char* path;
        std::uint16_t error;
    };
    // C:\ETC does not exist: its path is not found (3), as DOS says.
    const row refused[] = {{"..\\OUT.TXT", 3}, {"C:\\..\\X", 3},   {"SUB\\..\\..\\X", 3},
                           {"D:\\X", 3},       {"/ETC/PASSWD", 3}, {"LINK\\ETC\\PASSWD", 5}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(word(r, i * 2), refused[i].error) << refused[i].path;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.result + 16), 5), "12345");
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "OUT.TXT"));
}

TEST(DosFiles, FindListsDosNamesInOrderAndRenameMovesAFile) {
    testsupport::folder dir;
    testsupport::put("in.txt", "1");
    testsupport::put("b.TXT", "2");
    testsupport::put("a long name.txt", "3"); // no DOS name: not listed
    testsupport::put("c.dat", "4");
    std::filesystem::create_directory("d.txt"); // a folder: not asked for
    pc::testing::session s;
    auto r = run_probe(s, "FIND.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    ASSERT_EQ(r.result[0], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.result + 1), "B.TXT");
    EXPECT_STREQ(reinterpret_cast<const char*>(r.result + 14), "IN.TXT");
    EXPECT_TRUE(std::filesystem::exists("NEW.TXT"));
    EXPECT_FALSE(std::filesystem::exists("in.txt"));
}

TEST(DosServices, UnsupportedServiceIsReportedOnceAndAnsweredAsAnInvalidFunction) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "UNSUP.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(word(r, i * 4), 1) << "call " << i; // invalid function
        EXPECT_EQ(r.result[i * 4 + 2], 0xFF) << "call " << i;
    }
    EXPECT_EQ(s.stderr_text(), "pcdos: UNSUP.COM: unsupported service INT 21h AH=EEh\n"
                               "pcdos: UNSUP.COM: unsupported service INT 21h AH=44h\n");
}

TEST(DosServices, ConsoleTabMovesToTheNextMultipleOfEightColumns) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "TAB.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* what;
        std::uint16_t cursor; // row << 8 | column
    };
    const row rows[] = {{"09h", 0x0109},
                        {"02h", 0x0209},
                        {"06h", 0x0309},
                        {"40h to handle 1", 0x0409},
                        {"40h to handle 2", 0x0509},
                        {"INT 10h 0Eh", 0x0604},
                        {"TAB at column 7", 0x0708},
                        {"TAB at column 8", 0x0710},
                        {"TAB at column 77", 0x0900},
                        {"TAB after backspaces", 0x0909}};
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(word(r, int(i) * 2), rows[i].cursor) << rows[i].what;
    EXPECT_EQ(s.text_row(1), "ab      c");
    EXPECT_EQ(s.state().video.text[6 * 80 + 2] & 0xFF, 9); // the glyph of 09h
}

TEST(DosServices, MemoryIsAllocatedFreedAndResizedOverTheMcbChain) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "MEM.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    const std::uint16_t first = pc::first_psp + 0x1000 + 1; // after the program's block and an MCB
    EXPECT_EQ(r.result[0], 0);                              // the shrink worked
    EXPECT_EQ(word(r, 2), first);
    EXPECT_EQ(word(r, 4), first + 0x101);
    EXPECT_EQ(word(r, 6), 8);                                    // not enough memory
    EXPECT_EQ(word(r, 8), pc::memory_top - (first + 0x201) - 1); // all behind the last MCB
    EXPECT_EQ(word(r, 10), first);                               // the freed block again
}

// A chain the program broke: every memory call says error 7 and returns,
// whatever the break (a block that is its own next, one in the hole above
// memory, a lost signature, two blocks leading to each other, a next block
// where no MCB is); mended, memory works again.
TEST(DosServices, ABrokenMcbChainIsErrorSevenForEveryMemoryCall) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "MCBBAD.COM");
    ASSERT_EQ(r.status, 7) << r.fault; // no answer other than error 7
    const char* breaks[] = {"own next", "hole above memory", "signature", "two-block loop", "no MCB"};
    const char* calls[] = {"48h", "4Ah", "49h"};
    for (int b = 0; b < 5; ++b)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(word(r, (b * 3 + c) * 2), 7) << breaks[b] << ", " << calls[c];
    EXPECT_EQ(word(r, 30), 0xFFFF);                     // 4Ah: the shrink worked
    EXPECT_EQ(word(r, 32), 0);                          // 48h worked
    EXPECT_EQ(word(r, 34), pc::first_psp + 0x1000 + 1); // and gave the block after it
}

TEST(DosServices, ConsoleReadsLinesAndKeysFromTheMachinesKeyboard) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("type hix\\bo\\r\nwait 1\ntype z\nkey F1\nwait 1\nkey Up\n");
    auto r = run_probe(s, "CONSOLE.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    EXPECT_EQ(r.result[1], 3); // "hio": the x taken back
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.result + 2), 4), "hio\r");
    EXPECT_EQ(r.result[0x20], 'z');
    EXPECT_EQ(r.result[0x21], 0);        // F1: an extended key
    EXPECT_EQ(r.result[0x22], 0x3B);     // its scan code next
    EXPECT_EQ(r.result[0x23], 0x00);     // nothing waiting
    EXPECT_EQ(word(r, 0x24) >> 8, 0x48); // Up
    // The echo: Enter ends 0Ah with a CR alone, so z lands over the h.
    EXPECT_EQ(s.text_row(0), "zio");
}

TEST(DosServices, BiosAndDosAnswerTheSmallQuestions) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "BIOS.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* what;
        int offset;
        std::uint16_t want;
    };
    const std::uint16_t ticks = std::uint16_t(s.state().bios_tick);
    const row rows[] = {{"INT 11h equipment", 0, 0x0026},
                        {"INT 12h memory", 2, 640},
                        {"INT 33h reset: a mouse", 4, 0xFFFF},
                        {"INT 1Ah ticks", 6, ticks},
                        {"0040:006Ch", 8, ticks},
                        {"DOS version 5.0", 10, 0x0005},
                        {"vector offset", 12, 0x1234},
                        {"vector segment", 14, pc::first_psp}};
    for (const auto& x : rows)
        EXPECT_EQ(word(r, x.offset), x.want) << x.what;
    EXPECT_GE(ticks, 1);
}

// What DOS answers the smaller questions old and compiled programs ask, and
// what the BIOS and the multiplex interrupt answer (the XMS driver and the
// DPMI host there).
TEST(DosServices, TheSmallerServicesAnswerAsDosDoes) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "MORE.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* what;
        int offset;
        int size; // 1 or 2 bytes
        std::uint16_t want;
    };
    const row rows[] = {
        {"38h AX: country 1", 0x00, 2, 1},
        {"38h BX", 0x02, 2, 1},
        {"58h: last fit read back", 0x06, 2, 2},
        {"48h, last fit: the top of memory", 0x08, 2, pc::memory_top - 0x10},
        {"59h: file not found", 0x0A, 2, 2},
        {"59h: class not found, retype", 0x0C, 2, 0x0803},
        {"59h: locus a disk", 0x0E, 2, 0x0200},
        {"59h after 5D0Ah: AX", 0x10, 2, 0x1234},
        {"59h after 5D0Ah: BX", 0x12, 2, 0x0506},
        {"67h's CF", 0x14, 1, 0},
        {"6Ch created", 0x16, 2, 2},
        {"6Ch opened", 0x18, 2, 1},
        {"6Ch replaced", 0x1A, 2, 3},
        {"6Ch: it is there", 0x1C, 2, 80},
        {"5Bh: it is there", 0x1E, 2, 80},
        {"5Ah's CF", 0x20, 1, 0},
        {"2Bh refused", 0x22, 1, 0xFF},
        {"2Dh refused", 0x23, 1, 0xFF},
        {"4406h: no key waiting", 0x24, 1, 0x00},
        {"4407h: ready", 0x25, 1, 0xFF},
        {"4408h: C: is fixed", 0x26, 2, 1},
        {"4409h: C: is local", 0x28, 2, 0x0802},
        {"440Eh: one letter", 0x2A, 1, 0},
        {"4408h: A: is not there", 0x2C, 2, 15},
        {"INT 15h 88h: 0 KB, the XMS driver holds it", 0x2E, 2, 0},
        {"and its CF", 0x30, 1, 0},
        {"INT 15h C0h's AH", 0x31, 1, 0},
        {"INT 2Fh 4300h: the XMS driver is there", 0x32, 1, 0x80},
        {"INT 2Fh 1687h: the DPMI host is there", 0x34, 2, 0},
    };
    for (const auto& x : rows)
        EXPECT_EQ(x.size == 1 ? r.result[x.offset] : word(r, x.offset), x.want) << x.what;
    const std::uint8_t* country = r.result + 0x40;
    EXPECT_EQ(country[2], '$');
    EXPECT_EQ(country[7], ',');
    EXPECT_EQ(country[9], '.');
    EXPECT_EQ(country[16], 2);
    EXPECT_EQ(country[20] | country[21] << 8, pc::rom_segment); // the case-map routine's segment
    std::string temp(reinterpret_cast<const char*>(r.result + 0x60));
    EXPECT_EQ(temp.size(), 8u) << temp; // a name of its own in the current folder
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.result + 0x70), 3), std::string("\x08\x00\xFC", 3));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())); // every file it made is gone
    EXPECT_EQ(s.stderr_text(), "");
}

// An MZ header of 1Ch bytes with these words at these offsets.
std::string mz_header(std::initializer_list<std::pair<int, std::uint16_t>> words) {
    std::string h(0x1C, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    for (auto [off, v] : words) {
        h[std::size_t(off)] = char(v & 0xFF);
        h[std::size_t(off) + 1] = char(v >> 8);
    }
    return h;
}

// The video BIOS as a DOS program asks it: the display combination, EGA
// information and fonts (as DOSBox's BIOS answers them, but for where the
// ROM keeps its fonts), the palette registers and the DAC, the cursor's
// shape, write string, pages, 80x50 and 350 lines; a function or mode it
// lacks is left as it was and reported.
TEST(DosServices, TheVideoBiosAnswersAsAVgaBios) {
    testsupport::folder dir;
    pc::testing::session s;
    auto r = run_probe(s, "VGABIOS.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct word_case {
        const char* what;
        int offset;
        std::uint16_t value;
    };
    const word_case words[] = {
        {"BX of 1A00h: a VGA with a colour monitor", 2, 0x0008},
        {"BX of 12h BL=10h: colour, 256 KB", 4, 0x0003},
        {"CX of 12h BL=10h: the switches", 6, 0x0009},
        {"ES of 1130h BH=6: the ROM", 8, 0xF000},
        {"BP of 1130h BH=6: the 8x16 font", 10, 0xC000},
        {"CX of 1130h: the font's height", 12, 16},
        {"CX of 1130h after 1112h", 16, 8},
        {"AX of 4F00h, which has no VESA", 38, 0x4F00},
        {"CX of AH=03h: the shape as set", 45, 0x0007},
        {"AX of AH=08h: what 1301h wrote", 52, 0x1E48},
        {"BX of 101Ah: sixteen pages, page 5", 30, 0x0501},
    };
    for (const word_case& w : words)
        EXPECT_EQ(word(r, w.offset), w.value) << w.what;
    struct byte_case {
        const char* what;
        int offset;
        std::uint8_t value;
    };
    const byte_case bytes[] = {
        {"AL of 1A00h", 0, 0x1A},
        {"DL of 1130h: the rows less one", 14, 24},
        {"DL of 1130h after 1112h: 50 rows", 18, 49},
        {"AL of 1B00h", 20, 0x1B},
        {"the rows of 1B00h", 21, 50},
        {"the font height of 1B00h", 22, 8},
        {"a palette register", 24, 0x20},
        {"the overscan", 25, 5},
        {"DAC 5 red", 26, 1},
        {"DAC 5 green", 27, 2},
        {"DAC 5 blue", 28, 3},
        {"the DAC mask", 29, 0x0F},
        {"1009h gives back 1002h's registers", 32, 0},
        {"1017h gives back 1012h's entries", 33, 0},
        {"DAC 6 summed to grey: red", 34, 36},
        {"green", 35, 36},
        {"blue", 36, 36},
        {"mode 6Ah is no mode: still 03h", 40, 0x03},
        {"cursor 0607h starts at 0Dh in a 16-line cell", 41, 0x0D},
        {"and ends at 0Eh", 42, 0x0E},
        {"cursor 0007h: from 0", 43, 0x00},
        {"to the cell's last line", 44, 0x0F},
        {"AL of 12h BL=30h", 47, 0x12},
        {"rows of mode 03h at 350 lines (14-line cells)", 48, 25},
        {"the page AH=0Fh tells", 49, 1},
        {"page 1's start address, high", 50, 0x08},
        {"and low", 51, 0x00},
    };
    for (const byte_case& b : bytes)
        EXPECT_EQ(r.result[b.offset], b.value) << b.what;
    const pc::video_state& v = s.state().video;
    EXPECT_EQ(v.text[2 * 80 + 4], 0x1E69); // "Hi" in attribute 1Eh
    EXPECT_EQ(v.text[4 * 80 + 0], 0x4F61); // "abc", each in its own
    EXPECT_EQ(v.text[4 * 80 + 1], 0x2F62);
    EXPECT_EQ(v.text[4 * 80 + 2], 0x1F63);
    EXPECT_EQ(v.text[0x800] & 0xFF, 'P'); // the teletype on page 1
    const std::string reports = s.stderr_text();
    EXPECT_NE(reports.find("unsupported service INT 10h AH=4Fh"), std::string::npos) << reports;
    EXPECT_NE(reports.find("unsupported service INT 10h AH=00h"), std::string::npos) << reports;
}

TEST(DosLoad, FilesThatAreNoDosProgramAreRefusedWithTheReason) {
    testsupport::folder dir;
    struct row {
        const char* name;
        std::string content;
        const char* reason;
    };
    const row rows[] = {
        {"notes.txt", "hello", "not a DOS program (.COM or .EXE)"},
        {"GAME.EXE", "hello", "not an MZ executable"},
        {"tool.com",
         std::string("\x7f"
                     "ELF\x02\x01",
                     6),
         "a host program, not a DOS program"},
        {"run.com", "#!/bin/sh\n", "a script, not a DOS program"},
        {"EMPTY.COM", "", "empty file"},
        {"BIG.COM", std::string(0xFF00, '\x90'), "too big for a .COM program"},
        // The largest .COM: 64 KB less the PSP and the stack's word, 65,278 bytes.
        {"EDGE.COM", std::string(pc::max_com_size + 1, '\x90'), "too big for a .COM program"},
        {"LARGEST.COM", std::string(pc::max_com_size, '\x90'), ""},
        {"SHORT.EXE", "MZ\x01\x00", "MZ header cut short"},
        {"WIDE.EXE", mz_header({{0x0A, 0xA000}}), "too big for the PC's memory"},
        {"DEEP.EXE", mz_header({{0x04, 1}, {0x08, 0x20}}), "MZ header larger than the file"},
        {"RELOCS.EXE", mz_header({{0x06, 4}, {0x18, 0x1C}}), "relocation table outside the file"},
        {"TINY.EXE", mz_header({{0x06, 1}, {0x18, 0x18}}), ""},
        {"OK.COM", "\xC3", ""},
    };
    for (const auto& x : rows) {
        testsupport::put(x.name, x.content);
        EXPECT_EQ(pc::dos_kernel::problem(x.name), x.reason) << x.name;
    }
}

} // namespace
