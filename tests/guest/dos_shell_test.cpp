// Batch files and COMMAND.COM, in-process on the virtual clock: programs a
// batch file starts run one after another in this machine, and the lines
// branch on what they return.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_batch;

void copy_probe(const std::string& name) {
    std::filesystem::copy_file(dostest::probe(name), name);
}

std::vector<std::string> screen(pc::testing::session& s, int rows) {
    std::vector<std::string> out;
    for (int i = 0; i < rows; ++i)
        out.push_back(s.text_row(i));
    return out;
}

// A probe after another, IF ERRORLEVEL on each one's code, GOTO, the
// arguments and SHIFT, SET and %NAME%, FOR, CALL of another batch file.
TEST(DosShell, ABatchFileRunsProgramsInTurnAndBranchesOnTheirCodes) {
    testsupport::folder dir;
    copy_probe("CODE.COM");
    testsupport::put("GO.BAT", "@ECHO OFF\r\n"
                               "REM what each line does is on the screen\r\n"
                               "CODE 3\r\n"
                               "IF ERRORLEVEL 4 GOTO wrong\r\n"
                               "IF ERRORLEVEL 3 GOTO three\r\n"
                               ":wrong\r\n"
                               "ECHO wrong\r\n"
                               ":three\r\n"
                               "code %1\r\n"
                               "IF NOT ERRORLEVEL 2 ECHO below two\r\n"
                               "SHIFT\r\n"
                               "SET WORD=%1\r\n"
                               "IF \"%WORD%\"==\"fish\" ECHO %%WORD%% is %WORD%\r\n"
                               "FOR %%N IN (5 6) DO CODE %%N\r\n"
                               "CALL SUB.BAT 9\r\n"
                               "ECHO.\r\n"
                               "ECHO back\r\n");
    testsupport::put("sub.bat", "@echo off\nCODE %1\necho in %0\n");
    pc::testing::session s;
    auto r = run_batch(s, "GO.BAT", {"1", "fish"});
    ASSERT_EQ(r.status, 9) << r.fault << s.stderr_text(); // the last code: ERRORLEVEL at the end
    const std::vector<std::string> want = {"code 3", "code 1", "below two", "%WORD% is fish",
                                           "code 5", "code 6", "code 9",    "in SUB.BAT",
                                           "",       "back"};
    EXPECT_EQ(screen(s, int(want.size())), want);
    EXPECT_EQ(s.stderr_text(), "");
}

// CLS, CD, IF EXIST, a program's output sent to NUL and to a file, PAUSE
// waiting for a key, and a line that fails, reported with its place.
TEST(DosShell, PauseClsCdExistRedirectionAndAFailedLine) {
    testsupport::folder dir;
    copy_probe("CODE.COM");
    std::filesystem::create_directory("sub");
    testsupport::put("GO.BAT", "@echo off\r\n"
                               "echo gone by the CLS\r\n"
                               "cls\r\n"
                               "cd sub\r\n"
                               "if exist ..\\CODE.COM echo found above\r\n"
                               "cd\r\n"
                               "cd ..\r\n"
                               "code 6 > NUL\r\n"
                               "if errorlevel 6 echo six, quietly\r\n"
                               "code 7 > OUT.TXT\r\n"
                               "pause\r\n"
                               "echo after the key\r\n"
                               "goto nowhere\r\n"
                               "echo not reached\r\n");
    pc::testing::session s;
    s.script("wait 2\ntype x\n");
    auto r = run_batch(s, "GO.BAT");
    ASSERT_EQ(r.status, 7) << r.fault << s.stderr_text();
    const std::vector<std::string> want = {
        "found above",     "C:\\SUB", "six, quietly", "Press any key to continue . . .", "after the key",
        "Label not found", ""};
    EXPECT_EQ(screen(s, int(want.size())), want);
    EXPECT_EQ(testsupport::slurp("OUT.TXT"), "code 7\r\n");
    EXPECT_EQ(s.stderr_text(), "pcdos: GO.BAT line 13: GOTO nowhere: no such label\n");
}

// A batch line that names no DOS program of drive C: is a host command:
// without PC_HOST_COMMANDS=1 it is not run, but answered as DOS answers a
// command it does not know (ERRORLEVEL 1), and standard error names the
// line, the command and the setting; the DOS programs around it still run.
TEST(DosShell, AHostCommandIsRefusedUnlessTheSettingAllowsIt) {
    testsupport::folder dir;
    copy_probe("CODE.COM");
    testsupport::put("GO.BAT", "@echo off\r\n"
                               "code 2\r\n"
                               "touch HOSTRAN.TXT\r\n"
                               "if errorlevel 2 echo still two\r\n"
                               "if errorlevel 1 echo refused with errorlevel 1\r\n"
                               "echo done\r\n");
    ::unsetenv("PC_HOST_COMMANDS");
    pc::testing::session s;
    auto r = run_batch(s, "GO.BAT");
    ASSERT_EQ(r.status, 1) << r.fault << s.stderr_text(); // the last ERRORLEVEL: the refusal's
    const std::vector<std::string> want = {"code 2", "Bad command or file name", "refused with errorlevel 1",
                                           "done"};
    EXPECT_EQ(screen(s, int(want.size())), want);
    EXPECT_FALSE(std::filesystem::exists("HOSTRAN.TXT"));
    EXPECT_EQ(s.stderr_text(),
              "pcdos: GO.BAT line 3: \"touch\" is a host command; PC_HOST_COMMANDS=1 lets DOS "
              "programs run host commands\n");
}

// A run that ends inside a program a batch line started closes every file
// the interpreter held open for it (the line's redirection) with the
// program's own.
TEST(DosShell, ARunEndingInsideAChildLeavesNoFileOpen) {
    testsupport::folder dir;
    copy_probe("FAULT.COM");
    testsupport::put("GO.BAT", "@FAULT > OUT.TXT\r\n");
    {
        pc::testing::session s;
        auto r = run_batch(s, "GO.BAT");
        EXPECT_NE(r.fault, "");
    }
    const std::string out = std::filesystem::canonical("OUT.TXT").string();
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        EXPECT_NE(std::filesystem::read_symlink(e.path(), ec).string(), out) << e.path();
    }
}

} // namespace
