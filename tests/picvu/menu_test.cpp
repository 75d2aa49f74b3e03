// The viewer's start-up and menu, on the virtual clock.
#include <gtest/gtest.h>

#include "viewer.h"

using namespace picvu;

// pc::exit is wrapped at link time (see CMakeLists.txt) to see the machine
// as the program leaves it, before the machine unhooks what is left.
namespace {
bool exit_seen = false;
pc::vector_entry vector8_at_exit;
std::uint8_t mode_at_exit;
} // namespace
extern "C" [[noreturn]] void __real__ZN2pc4exitEi(int status);
extern "C" [[noreturn]] void __wrap__ZN2pc4exitEi(int status) {
    pc::isr v = pc::getvect(8);
    vector8_at_exit = {v.slot, v.num};
    pc::REGS r;
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    mode_at_exit = r.h.al;
    exit_seen = true;
    __real__ZN2pc4exitEi(status);
}

namespace {

using pvtest::cell;
using pvtest::entry_col;
using pvtest::entry_row;
using pvtest::line;

// A list of n entries named p0, p1, ... described "E0", "E1", ...
std::string list_of(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line("p" + std::to_string(i), "E" + std::to_string(i) + "\r");
    return out + "*\n";
}

// Cells whose attribute is white on blue.
int highlighted(pc::testing::session& s) {
    int n = 0;
    for (auto c : s.state().video.text)
        n += (c >> 8) == 0x1F;
    return n;
}

std::string at(pc::testing::session& s, int col, int row, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += char(cell(s, col + i, row) & 0xFF);
    return out;
}

TEST(Menu, StartUpShowsTheEntriesInColumnsOf24) {
    pvtest::folder dir;
    std::string lst = list_of(72);
    lst.erase(lst.size() - 2); // the terminator goes after a long entry 72
    lst += line("p72", "Long72xyz") + "*\n";
    pvtest::put("picvu.lst", lst);
    pc::testing::session s;
    s.script("waitfor text E23");
    s.then([&] {
        EXPECT_EQ(s.state().video.mode, 0x03);
        EXPECT_EQ(at(s, entry_col(0), entry_row(0), 2), "E0");
        EXPECT_EQ(at(s, entry_col(23), entry_row(23), 3), "E23");
        EXPECT_EQ(at(s, entry_col(24), entry_row(24), 3), "E24");
        EXPECT_EQ(entry_col(72), 75);
        // Entry 72 starts at column 76 and goes on at column 1 of the next
        // row, over entry 1.
        EXPECT_EQ(at(s, 75, 0, 5), "Long7");
        EXPECT_EQ(at(s, 0, 1, 4), "2xyz");
        // The selection, entry 0, is white on blue; the rest light grey on black.
        EXPECT_EQ(cell(s, 0, 0) >> 8, 0x1F);
        EXPECT_EQ(cell(s, 1, 0) >> 8, 0x1F);
        EXPECT_EQ(highlighted(s), 2);
        EXPECT_EQ(cell(s, entry_col(24), 0) >> 8, 0x07);
    });
    s.script("key Esc");
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited);
}

struct key_case {
    const char* keys; // script lines
    int entries;
    int ly;
};

// With 50 entries: columns of 24, 24 and 2.
const key_case key_cases[] = {
    {"key Down", 50, 1},
    {"key Down Up", 50, 0},
    {"key Up", 50, 0},
    {"key End", 50, 49},
    {"key End Down", 50, 49},
    {"key End Home", 50, 0},
    {"key Right", 50, 24},
    {"key Right Right", 50, 48},
    {"key Right Right Right", 50, 49},
    {"key Down Down Right Right", 50, 49},
    {"key Right Down Left", 50, 1},
    {"key Down Down Down Left", 50, 0},
    {"key Left", 50, 0},
    // Capital letters equal the scan codes of the cursor keys.
    {"type P", 50, 1},
    {"type PPH", 50, 1},
    {"type M", 50, 24},
    {"type MK", 50, 0},
    {"type O", 50, 49},
    {"type OG", 50, 0},
    {"key Down\ntype R", 50, 1},
    {"key Down x 5 Space Tab F1", 50, 1},
    {"key Down Down End", 1, 0},
    {"key Right", 1, 0},
    // No entries: no key moves the selection out of the table.
    {"key End Right Down Up Left Home", 0, 0},
    {"key End\ntype O\nkey Right", 0, 0},
};

class MenuKeys : public ::testing::TestWithParam<key_case> {};

TEST_P(MenuKeys, MoveTheSelection) {
    const key_case& c = GetParam();
    pvtest::folder dir;
    pvtest::put("picvu.lst", list_of(c.entries));
    pc::testing::session s;
    s.script(c.keys);
    s.script("wait 1");
    s.then([&] {
        EXPECT_EQ(ly, c.ly);
        EXPECT_EQ(rdm, 0);
        EXPECT_EQ(s.state().video.mode, 0x03);
        if (c.entries > 0) {
            EXPECT_EQ(cell(s, entry_col(c.ly), entry_row(c.ly)) >> 8, 0x1F);
            EXPECT_EQ(highlighted(s), int(("E" + std::to_string(c.ly)).size()));
        } else {
            EXPECT_EQ(highlighted(s), 0);
            EXPECT_EQ(s.text_row(0), ""); // neither the terminator nor anything else shows
        }
    });
    s.script("key Esc");
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited) << c.keys;
}

INSTANTIATE_TEST_SUITE_P(Table, MenuKeys, ::testing::ValuesIn(key_cases));

TEST(Menu, EmptyListIgnoresEnterAndRandomShow) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", "*\nhidden   never\n");
    pvtest::put("*\nhidden.SCA", pvtest::solid(1, 1, 9)); // what the terminator row would name
    pc::testing::session s;
    s.script("key Enter r\nwait 20");
    s.then([&] {
        EXPECT_EQ(s.state().video.mode, 0x03);
        EXPECT_EQ(rdm, 0);
        EXPECT_EQ(ly, 0);
        EXPECT_EQ(s.text_row(0), "");
    });
    s.script("key Esc");
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
}

TEST(Menu, MissingListShowsAnEmptyMenuThatEscEnds) {
    pvtest::folder dir;
    pc::testing::session s;
    s.script("wait 2\nkey Enter r End\nwait 2");
    s.then([&] {
        EXPECT_EQ(max, -1);
        EXPECT_EQ(ly, 0);
        EXPECT_EQ(s.state().video.mode, 0x03);
    });
    s.script("key Esc");
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
}

TEST(Menu, EnterOnADotEntryRedrawsTheMenuAndShowsNothing) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("one", "One") + line(".dot", "Dot") + "*\n");
    pvtest::put(".dot.SCA", pvtest::solid(1, 1, 9));
    pc::testing::session s;
    s.script("key Down\nwait 1");
    s.then([&] { s.state().video.text[24 * pc::text_cols + 79] = 0x0700 | 'Z'; });
    s.script("key Enter\nwait 1");
    s.then([&] {
        EXPECT_EQ(s.state().video.mode, 0x03);
        EXPECT_EQ(cell(s, 79, 24), 0x0720); // the screen was cleared and drawn again
        EXPECT_EQ(s.text_row(1), "Dot");
        EXPECT_EQ(ly, 1);
    });
    s.script("wait 12");
    s.then([&] { EXPECT_EQ(s.state().video.mode, 0x03); });
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
}

TEST(Menu, EnterOnAMissingPictureComesBackToTheMenu) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line(" one", "Space first") + line("none", "No file") + "*\n");
    pvtest::put("one.SCA", pvtest::solid(1, 1, 9)); // not what a name beginning with a space names
    pc::testing::session s;
    s.script("key Enter\nwait 1");
    s.then([&] {
        EXPECT_EQ(s.state().video.mode, 0x03);
        EXPECT_EQ(s.text_row(0), "Space first");
    });
    s.script("key Down Enter\nwait 1");
    s.then([&] { EXPECT_EQ(s.state().video.mode, 0x03); });
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
}

TEST(Menu, EscRestoresTheTimerVectorTextModeAndEndsWithStatus0) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", list_of(3));
    pvtest::put("p0.SCA", pvtest::solid(4, 4, 9));
    pc::testing::session s;
    pc::vector_entry before = s.state().vectors[8];
    std::uint32_t counted = 0;
    s.script("wait 1");
    s.then([&] {
        EXPECT_NE(s.state().vectors[8], before); // newtimer is hooked
        counted = counter.load();
    });
    s.script("wait 30");
    s.then([&] { EXPECT_EQ(counter.load() - counted, 30u); }); // one count a tick
    // A picture in mode 13h first, so that the mode set at Esc is seen.
    s.script("key Enter\nwaitfor mode 13\nkey Esc\nwaitfor mode 3\nwait 1\nkey Esc");
    exit_seen = false;
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited);
    EXPECT_FALSE(o.ended_by_machine);
    EXPECT_EQ(o.status, 0);
    ASSERT_TRUE(exit_seen);
    EXPECT_EQ(vector8_at_exit, before);
    EXPECT_EQ(mode_at_exit, 0x03);
    EXPECT_EQ(s.state().bios_tick, s.state().ticks_fired); // newtimer chained every tick
}

TEST(Menu, SmallRStartsTheRandomShow) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", list_of(1));
    pvtest::put("p0.SCA", pvtest::solid(2, 2, 9));
    pc::testing::session s;
    s.script("key r\nwait 1");
    s.then([&] {
        EXPECT_EQ(rdm, 1);
        EXPECT_EQ(s.state().video.mode, 0x13);
        EXPECT_EQ(s.state().video.vga.mem[0], 9);
    });
    s.script("key Esc\nwait 1");
    s.then([&] {
        EXPECT_EQ(rdm, 0);
        EXPECT_EQ(s.state().video.mode, 0x03);
    });
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
}

} // namespace
