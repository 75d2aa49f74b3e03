// The machine's command interpreter: which lines name DOS programs, found as
// DOS finds them, and what runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"
#include "dos_names.h"

namespace {

namespace fs = std::filesystem;

struct folder {
    fs::path path, back;
    folder() {
        std::string t = (fs::temp_directory_path() / "pccmd-XXXXXX").string();
        path = mkdtemp(t.data());
        back = fs::current_path();
        fs::current_path(path);
    }
    ~folder() {
        fs::current_path(back);
        fs::remove_all(path);
    }
};

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path().empty() ? "." : p.parent_path());
    std::ofstream(p) << "x";
}

TEST(Command, DosProgramsAreFoundAsDosFindsThem) {
    folder f;
    touch("GAME.EXE");
    touch("game.com"); // .COM comes before .EXE
    touch("Paint.Exe");
    touch("bin/TOOL.COM");
    touch("sub/DEMO.EXE");
    touch("notes.txt");
    touch("GO.BAT");
    touch("GAME.BAT");               // after the .COM and the .EXE of its name
    fs::create_directory("DIR.COM"); // a folder is no program
    const std::string path = (f.path / "bin").string() + ":/nonexistent";
    const std::string tool = (f.path / "bin/TOOL.COM").string();
    struct row {
        const char* word;
        const char* found; // nullptr: not a DOS program
    };
    for (row r : {row{"game", "game.com"}, row{"GAME", "game.com"}, row{"game.exe", "GAME.EXE"},
                  row{"PAINT", "Paint.Exe"}, row{"paint.EXE", "Paint.Exe"}, row{"tool", tool.c_str()},
                  row{"sub/demo", "sub/DEMO.EXE"}, row{"go", "GO.BAT"}, row{"Go.Bat", "GO.BAT"},
                  row{"game.bat", "GAME.BAT"}, row{"notes", nullptr}, row{"notes.txt", nullptr},
                  row{"dir", nullptr}, row{"ls", nullptr}, row{"", nullptr}}) {
        auto got = command::find_dos_program(r.word, path);
        if (r.found) {
            ASSERT_TRUE(got.has_value()) << r.word;
            EXPECT_EQ(*got, r.found) << r.word;
        } else {
            EXPECT_FALSE(got.has_value()) << r.word << " -> " << got.value_or("");
        }
    }
}

TEST(Command, NamesBeyondEightDotThreeAreNoDosNames) {
    struct row {
        const char* name;
        bool dos;
    };
    const row rows[] = {
        {"GAME.EXE", true},     {"game.com", true},         {"ABCDEFGH.COM", true}, {"A.B", true},
        {"NOEXT", true},        {"ABCDEFGHI.COM", false},   {"GAME.EXEC", false},   {"longprogram", false},
        {"A.B.COM", false},     {"MY GAME.EXE", false},     {"A+B.COM", false},     {".COM", false},
        {"GAME[1].EXE", false}, {"ABCDEFGH.COM.TXT", false}};
    for (const auto& r : rows) {
        std::string why = command::dos_name_problem(r.name);
        EXPECT_EQ(why.empty(), r.dos) << r.name << ": " << why;
        if (!r.dos) {
            EXPECT_NE(why.find("8.3"), std::string::npos) << r.name << ": " << why;
        }
    }
}

// A file that a word names but for a name beyond 8.3 is no DOS program (DOS
// never sees it); it is found apart, so that pcdos refuses it naming the rule
// rather than the line going to the shell.
TEST(Command, ProgramsNamedBeyondEightDotThreeAreFoundApartForPcdosToRefuse) {
    folder f;
    touch("longprogram.exe");
    touch("bin/ALONGTOOL.COM");
    touch("GAME.EXE");
    const std::string path = (f.path / "bin").string();
    EXPECT_FALSE(command::find_dos_program("longprogram", path).has_value());
    EXPECT_EQ(command::find_program_beyond_dos_names("LONGPROGRAM", path),
              std::optional<std::string>("longprogram.exe"));
    EXPECT_EQ(command::find_program_beyond_dos_names("alongtool", path),
              std::optional<std::string>((f.path / "bin/ALONGTOOL.COM").string()));
    EXPECT_FALSE(command::find_program_beyond_dos_names("game", path).has_value()); // a DOS name
    EXPECT_FALSE(command::find_program_beyond_dos_names("missing", path).has_value());
    using v = std::vector<std::string>;
    EXPECT_EQ(command::plan("longprogram 1", path, "/x/pcdos", "/bin/sh"),
              (v{"/x/pcdos", "longprogram.exe", "1"}));
    EXPECT_EQ(command::plan("nosuchlongname", path, "/x/pcdos", "/bin/sh"),
              (v{"/bin/sh", "-c", "nosuchlongname"}));
}

TEST(Command, ALineRunsThroughPcdosOrTheShell) {
    folder f;
    touch("GAME.EXE");
    using v = std::vector<std::string>;
    EXPECT_EQ(command::plan("  game  /level 3 ", "", "/x/pcdos", "/bin/sh"),
              (v{"/x/pcdos", "GAME.EXE", "/level", "3"}));
    EXPECT_EQ(command::plan("ls -l | wc", "", "/x/pcdos", "/bin/sh"), (v{"/bin/sh", "-c", "ls -l | wc"}));
    EXPECT_EQ(command::plan("echo game", "", "/x/pcdos", "/bin/sh"), (v{"/bin/sh", "-c", "echo game"}));
    EXPECT_EQ(command::words(" a\tb  c "), (v{"a", "b", "c"}));
}

// The interpreter itself: other lines go to the shell, interactively too,
// where cd and exit are its own.
TEST(Command, TheInterpreterHandsOtherLinesToTheShell) {
    folder f;
    const std::string bin = std::string(BIN_DIR) + "/pccmd";
    EXPECT_EQ(std::system((bin + " -c 'echo one > one.txt; exit 3'").c_str()) >> 8, 3);
    std::ifstream one("one.txt");
    std::string s;
    std::getline(one, s);
    EXPECT_EQ(s, "one");
    fs::create_directory("sub");
    EXPECT_EQ(
        std::system(("printf 'cd sub\\necho two > two.txt\\nexit\\n' | " + bin + " > /dev/null").c_str()), 0);
    EXPECT_TRUE(fs::exists("sub/two.txt"));
    EXPECT_EQ(std::system((bin + " -x 2>/dev/null").c_str()) >> 8, 2);
}

} // namespace
