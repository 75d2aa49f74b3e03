// Batch files and COMMAND.COM, in-process on the virtual clock: programs a
// batch file starts run one after another in this machine, and the lines
// branch on what they return.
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

} // namespace
