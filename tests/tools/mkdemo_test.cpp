// The demo set: every listed sequence is there, parses whole, and opens as
// the kind it is meant to be; the list fits the viewer's table.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tool_run.h"

using namespace tooltest;
using picture::kind;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(pos, end - pos + 1));
        pos = end + 1;
    }
    return lines;
}

class MkdemoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto r = run("mkdemo", {dir.path().string()}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        list = slurp(dir / "picvu.lst");
    }
    temp_dir dir;
    std::string list;
};

TEST_F(MkdemoTest, ListFitsTheViewersTable) {
    auto lines = lines_of(list);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().substr(0, 1), "*");
    EXPECT_LE(lines.size() - 1, pictools::max_entries);
    bool heading = false;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_LE(line.size(), pictools::max_line);
        EXPECT_EQ(line.find('\r'), std::string::npos);
        if (line[0] == '*') continue;
        ASSERT_GT(line.size(), pictools::name_field);
        std::string field = line.substr(0, pictools::name_field);
        std::size_t name_len = field.find(' ');
        ASSERT_NE(name_len, std::string::npos) << "name field has no space";
        ASSERT_GE(name_len, 1u);
        EXPECT_EQ(field.find_first_not_of(' ', name_len), std::string::npos) << "space inside the name";
        if (field[0] == '.') heading = true;
    }
    EXPECT_TRUE(heading) << "a heading entry starting with '.'";
}

TEST_F(MkdemoTest, EverySequenceParsesAndHasItsKind) {
    auto entries = pictools::parse_list(list);
    std::map<kind, int> kinds;
    std::set<std::string> sizes_of_stills;
    std::set<pictools::palette> palettes;
    for (const auto& e : entries) {
        if (e.name[0] == '.') continue;
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(pictools::valid_base_name(e.name));
        int frames = 0;
        kind k = kind::still;
        for (; frames < 62; ++frames) {
            fs::path p = dir / picture::frame_name(e.name, frames);
            if (!fs::exists(p)) break;
            auto bytes = bytes_of(p);
            auto info = pictools::inspect(bytes);
            EXPECT_TRUE(info.problems.empty()) << p << ": " << info.problems.front();
            EXPECT_TRUE(info.notes.empty()) << p;
            EXPECT_EQ(long(bytes.size()), picture::file_size(info.word0, info.word1 & 0xFF));
            EXPECT_LE(info.columns, 320u);
            EXPECT_LE(info.rows, 200u);
            EXPECT_LE(info.palette_max, 63);
            auto img = pictools::decode(bytes);
            if (frames == 0) k = info.kind;
            // Only the first frame of an animation opens it; every frame of
            // a still sequence is read as the first, so it must stay still.
            if (frames > 0) {
                EXPECT_EQ(img.flag, 0);
            }
            if (k == kind::still) {
                sizes_of_stills.insert(std::to_string(img.width) + "x" + std::to_string(img.height));
            }
            palettes.insert(img.pal);
            std::set<std::array<std::uint8_t, 3>> colours;
            for (int i = 0; i < 256; ++i)
                colours.insert({img.pal[i * 3], img.pal[i * 3 + 1], img.pal[i * 3 + 2]});
            EXPECT_GE(colours.size(), 128u) << "a rich palette";
        }
        EXPECT_GE(frames, k == kind::still ? 3 : 6);
        ++kinds[k];
    }
    EXPECT_GE(kinds[kind::still], 1);
    EXPECT_GE(kinds[kind::loop], 1);
    EXPECT_GE(kinds[kind::pingpong], 1);
    EXPECT_GE(sizes_of_stills.size(), 3u) << "stills of different sizes";
    EXPECT_GE(palettes.size(), 5u) << "different palettes";
}

TEST_F(MkdemoTest, SameBytesEveryRun) {
    temp_dir again;
    auto r = run("mkdemo", {again.path().string()}, again.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t files = 0;
    for (const auto& f : fs::directory_iterator(dir.path())) {
        if (f.path().filename().string()[0] == '.') continue;
        ++files;
        EXPECT_EQ(bytes_of(f.path()), bytes_of(again / f.path().filename().string())) << f.path();
    }
    EXPECT_GT(files, 10u);
    // A second run over its own output is no change and succeeds.
    EXPECT_EQ(run("mkdemo", {dir.path().string()}, dir.path()).status, 0);
}

TEST_F(MkdemoTest, KeepsForeignFilesUnlessForced) {
    write_bytes(dir / "picvu.lst", {'m', 'i', 'n', 'e', '\n'});
    auto r = run("mkdemo", {dir.path().string()}, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("picvu.lst"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir / "picvu.lst"), "mine\n");

    // A stray frame after a sequence's last would join it.
    write_bytes(dir / "picvu.lst", std::vector<std::uint8_t>(list.begin(), list.end()));
    auto entries = pictools::parse_list(list);
    std::string name = entries.back().name;
    int n = 0;
    while (fs::exists(dir / picture::frame_name(name, n)))
        ++n;
    write_bytes(dir / picture::frame_name(name, n), {1, 2, 3});
    r = run("mkdemo", {dir.path().string()}, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(fs::exists(dir / picture::frame_name(name, n)));

    r = run("mkdemo", {"--force", dir.path().string()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / picture::frame_name(name, n)));
    EXPECT_EQ(slurp(dir / "picvu.lst"), list);
}

TEST(MkdemoUsage, NeedsAFolder) {
    temp_dir dir;
    EXPECT_EQ(run("mkdemo", {}, dir.path()).status, 2);
    auto r = run("mkdemo", {"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage"), std::string::npos);
    write_bytes(dir / "file", {0});
    r = run("mkdemo", {(dir / "file").string()}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());
}

} // namespace
