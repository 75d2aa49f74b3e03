// The list reader: picvu.lst into the table, row by row.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "viewer.h"

using namespace picvu;

namespace {

using pvtest::line;

// A row as text: zeros of the name field shown as '_', the description up to
// its closing zero.
std::string row(int r) {
    std::string out;
    int i;
    for (i = 0; i < 9; ++i)
        out += pics[r][i] ? pics[r][i] : '_';
    for (; i < cols && pics[r][i]; ++i)
        out += pics[r][i];
    return out;
}

std::string lines(int n, int from = 0) {
    std::string out;
    for (int i = from; i < from + n; ++i)
        out += line("p" + std::to_string(i), "Entry " + std::to_string(i));
    return out;
}

struct list_case {
    const char* what;
    bool exists;
    std::string content;
    int max;
    std::vector<std::string> rows; // the entries, and the terminator row where it matters
};

const list_case cases[] = {
    {"ordinary lines",
     true,
     line("one", "First") + line("two", "Second") + "*\n",
     1,
     {"one______First\n", "two______Second\n"}},
    {"CR LF line ends", true, "one      First\r\n*\r\n", 0, {"one______First\r\n"}},
    {"an 8-character name", true, line("abcdefgh", "Desc") + "*\n", 0, {"abcdefgh_Desc\n"}},
    {"LF as the ninth character", true, "abcdefgh\nabcdefg\r\n*\n", 1, {"abcdefgh\n", "abcdefg\r\n"}},
    // The name field takes the LF and the bytes after it; the row then runs
    // to the next LF read after the ninth byte.
    {"LF inside the name field",
     true,
     "ab\ncd\n*\nxy zz\nnext     N\n*\n",
     1,
     {"ab\ncd\n*\nxy zz\n", "next_____N\n"}},
    {"LF ninth within a short line",
     true,
     "ab\ncdefg\n" + line("q", "Q") + "*\n",
     1,
     {"ab\ncdefg\n", "q________Q\n"}},
    // At the very end the rest of the terminator's name field is the LF again.
    {"short terminator at the very end",
     true,
     line("one", "First") + "*\n",
     0,
     {"one______First\n", "*\n\n\n\n\n\n\n\n"}},
    {"terminator without LF", true, line("one", "First") + "*", 0, {"one______First\n", "*********"}},
    {"spaces inside and before names",
     true,
     line("a b", "Inside") + line(" ab", "Before") + line("", "Blank") + "*\n",
     2,
     {"a_b______Inside\n", "_ab______Before\n", "_________Blank\n"}},
    {"an entry beginning with a dot", true, line(".hidden", "Hidden") + "*\n", 0, {".hidden__Hidden\n"}},
    {"nothing after the terminator is read",
     true,
     line("one", "First") + "*\n" + line("two", "Second"),
     0,
     {"one______First\n"}},
    // 27 description characters fit; the rest of the line is skipped.
    {"overlong line",
     true,
     line("one", std::string(40, 'x')) + line("two", "Second") + "*\n",
     1,
     {"one______" + std::string(27, 'x'), "two______Second\n"}},
    {"74 entries and the terminator", true, lines(74) + "*\n", 73, {}},
    {"overlong list", true, lines(80) + "*\n", 74, {}},
    {"no terminator",
     true,
     line("one", "First") + line("two", "Second"),
     1,
     {"one______First\n", "two______Second\n"}},
    {"last line without LF",
     true,
     line("one", "First") + "two      Second",
     1,
     {"one______First\n", "two______Second"}},
    {"terminator first", true, "*\n" + line("one", "First"), -1, {}},
    {"empty file", true, "", -1, {}},
    {"missing file", false, "", -1, {}},
};

class ListReading : public ::testing::TestWithParam<list_case> {};

TEST_P(ListReading, FillsTheTableWithinItsBounds) {
    const list_case& c = GetParam();
    pvtest::folder dir;
    if (c.exists) pvtest::put("picvu.lst", c.content);
    std::memset(pics, 0x55, sizeof pics);
    rd = 0;
    max = 0;
    file = pc::fopen("picvu.lst", "rb");
    readlist();
    EXPECT_EQ(max, c.max);
    for (std::size_t r = 0; r < c.rows.size(); ++r)
        EXPECT_EQ(row(int(r)), c.rows[r]) << "row " << r;
    // Every row read is closed inside its 37 characters; rows never read stay as they were.
    int read_rows = max + 1 + (max + 1 < rows && pics[max + 1][0] == '*');
    for (int r = 0; r < read_rows; ++r)
        EXPECT_NE(std::memchr(pics[r] + 9, 0, cols - 9), nullptr) << "row " << r;
    for (int r = read_rows; r < rows; ++r)
        EXPECT_EQ(pics[r][0], 0x55) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListReading, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string n;
    for (char ch : std::string(info.param.what))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(ListReading, LongListsKeepTheirEntriesInOrder) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", lines(80) + "*\n");
    rd = 0;
    file = pc::fopen("picvu.lst", "rb");
    readlist();
    ASSERT_EQ(max, 74);
    EXPECT_EQ(row(0), "p0_______Entry 0\n");
    EXPECT_EQ(row(74), "p74______Entry 74\n");
}

} // namespace
