// The text of batch files as COMMAND.COM reads it: lines, %-expansion,
// words, redirection, IF, FOR, labels and names in FCB form.
#include <gtest/gtest.h>

#include "pc/guest/dos_batch.h"

namespace {

namespace batch = pc::batch;

TEST(Batch, LinesEndAtCrLfOrLfAndTheFileAtCtrlZ) {
    using v = std::vector<std::string>;
    EXPECT_EQ(batch::lines_of("a\r\nb\nc"), (v{"a", "b", "c"}));
    EXPECT_EQ(batch::lines_of("a\r\n\r\nb\r\n\x1A"
                              "after\r\n"),
              (v{"a", "", "b"}));
    EXPECT_EQ(batch::lines_of(""), v{});
}

TEST(Batch, PercentsExpandArgumentsAfterShiftAndVariables) {
    const std::vector<std::string> args = {"GO", "one", "two"};
    auto env = [](const std::string& n) -> std::optional<std::string> {
        if (n == "PATH") return std::string("C:\\");
        return std::nullopt;
    };
    struct row {
        const char* line;
        std::size_t shift;
        const char* want;
    };
    const row rows[] = {
        {"%0 %1 %2 %3", 0, "GO one two "},
        {"%0 %1", 1, "one two"},
        {"x%%y", 0, "x%y"},
        {"FOR %%V IN (a) DO %%V", 0, "FOR %V IN (a) DO %V"},
        {"%path%;%NONE%!", 0, "C:\\;!"},
        {"100%", 0, "100%"},
        {"a%1b", 0, "aoneb"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(batch::expand(r.line, args, r.shift, env), r.want) << r.line;
}

TEST(Batch, WordsRedirectionAndTheCommandsName) {
    using v = std::vector<std::string>;
    EXPECT_EQ(batch::split(" a,b;c=d  \"e f\"\t"), (v{"a", "b", "c", "d", "\"e f\""}));
    auto c = batch::first_word("  game/level 3");
    EXPECT_EQ(c.name, "game");
    EXPECT_EQ(c.rest, "/level 3");
    struct row {
        const char* line;
        const char* command;
        const char* in;
        const char* out;
        bool append;
    };
    const row rows[] = {
        {"tool > out.txt", "tool", "", "out.txt", false},
        {"tool>>LOG<in.txt x", "tool x", "in.txt", "LOG", true},
        {"echo \"a > b\"", "echo \"a > b\"", "", "", false},
        {"cwsdpmi -p >nul", "cwsdpmi -p", "", "nul", false},
    };
    for (const auto& r : rows) {
        auto d = batch::take_redirection(r.line);
        EXPECT_EQ(d.command, r.command) << r.line;
        EXPECT_EQ(d.in, r.in) << r.line;
        EXPECT_EQ(d.out, r.out) << r.line;
        EXPECT_EQ(d.append, r.append) << r.line;
    }
}

TEST(Batch, IfConditionsAreReadOrRefused) {
    using kind = batch::if_test::kind;
    auto t = batch::parse_if("NOT errorlevel 3 goto x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->what, kind::errorlevel);
    EXPECT_TRUE(t->negate);
    EXPECT_EQ(t->level, 3);
    EXPECT_EQ(t->command, "goto x");
    t = batch::parse_if("exist SAVE\\*.DAT echo saved");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->what, kind::exist);
    EXPECT_EQ(t->name, "SAVE\\*.DAT");
    t = batch::parse_if("\"%1\"==\"\" goto none");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->what, kind::equal);
    EXPECT_EQ(t->left, "\"%1\"");
    EXPECT_EQ(t->right, "\"\"");
    EXPECT_EQ(t->command, "goto none");
    for (const char* bad : {"errorlevel x echo", "errorlevel 2", "exist", "a== echo", "==b echo", "a=b echo"})
        EXPECT_FALSE(batch::parse_if(bad)) << bad;
}

TEST(Batch, ForLoopsAndTheirSubstitution) {
    auto f = batch::parse_for("%f in (a.txt, *.DAT) do type %F");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->var, 'f');
    EXPECT_EQ(f->items, (std::vector<std::string>{"a.txt", "*.DAT"}));
    EXPECT_EQ(f->command, "type %F");
    EXPECT_EQ(batch::substitute(f->command, f->var, "A.TXT"), "type A.TXT");
    for (const char* bad : {"f in (a) do x", "%f (a) do x", "%f in a do x", "%f in (a) x", "%f in (a) do"})
        EXPECT_FALSE(batch::parse_for(bad)) << bad;
}

TEST(Batch, LabelsMatchOnTheirFirstEightCharacters) {
    struct row {
        const char* line;
        const char* label;
        bool match;
    };
    const row rows[] = {{":start", "START", true},           {"  :Start here", "start", true},
                        {":longlabel1", "longlabel2", true}, {":end", "ending", false},
                        {"start", "start", false},           {":a", ":a", true}};
    for (const auto& r : rows)
        EXPECT_EQ(batch::is_label(r.line, r.label), r.match) << r.line << " / " << r.label;
}

TEST(Batch, NamesInFcbForm) {
    struct row {
        const char* word;
        std::uint8_t drive;
        const char* name;
    };
    const row rows[] = {{"game.exe", 0, "GAME    EXE"},
                        {"c:save*.d?t", 3, "SAVE????D?T"},
                        {"verylongname.text", 0, "VERYLONGTEX"},
                        {"/level", 0, "           "},
                        {"a:x", 1, "X          "}};
    for (const auto& r : rows) {
        auto f = batch::to_fcb(r.word);
        EXPECT_EQ(f.drive, r.drive) << r.word;
        EXPECT_EQ(f.name, r.name) << r.word;
    }
}

} // namespace
