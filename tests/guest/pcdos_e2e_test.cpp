// pcdos as a person runs it: a process with no display, driven by a script,
// alone or as the command of the grabber.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "png_rgb.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::slurp;

struct ended {
    int status;
    std::string output;
};

// Runs a program with PC_DISPLAY=none and this script in the folder dir,
// COMSPEC as given ("unset": none), this standard input and PC_HOST_COMMANDS
// as given ("" unset); 30 s at most. With term_after_ms, SIGTERM ends it
// then, as a person ends a machine.
ended run(const fs::path& dir, const std::vector<std::string>& argv, const std::string& script,
          const std::string& comspec = "/bin/sh", const std::string& input = "",
          const std::string& host_commands = "", int term_after_ms = -1) {
    testsupport::put(dir / "script", script);
    testsupport::put(dir / "input", input);
    int pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open((dir / "input").c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("PC_DISPLAY", "none", 1);
        setenv("PC_SCRIPT", (dir / "script").c_str(), 1);
        setenv("PATH", (std::string(BIN_DIR) + ":/usr/bin:/bin").c_str(), 1);
        if (comspec == "unset")
            unsetenv("COMSPEC");
        else
            setenv("COMSPEC", comspec.c_str(), 1);
        unsetenv("PC_MACHINE");
        if (host_commands.empty())
            unsetenv("PC_HOST_COMMANDS");
        else
            setenv("PC_HOST_COMMANDS", host_commands.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    for (int i = 0; i < 3000; ++i) {
        if (i * 10 == term_after_ms) kill(pid, SIGTERM);
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(dir / "out.log")};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {-1, "did not end: " + slurp(dir / "out.log")};
}

fs::path copy_probe(const fs::path& dir, const std::string& name) {
    fs::copy_file(fs::path(PROBE_DIR) / name, dir / name, fs::copy_options::overwrite_existing);
    return dir / name;
}

// The screen SNAP.COM draws, as a picture file's palette and pixel (x, y).
std::uint8_t dac_component(int k) {
    return std::uint8_t(k * 7 % 64);
}
std::uint8_t snap_pixel(int x, int y) {
    return std::uint8_t(x + 2 * y);
}

// How many of a picture file's palette entries differ from SNAP.COM's.
int snap_palette_wrong(const std::string& pic) {
    int wrong = 0;
    for (int k = 0; k < 768; ++k)
        wrong += std::uint8_t(pic[4 + k]) != dac_component(k);
    return wrong;
}

// How many of a picture file's w x h pixels differ from SNAP.COM's screen
// cut from (x0, y0).
int snap_pixels_wrong(const std::string& pic, int x0, int y0, int w, int h) {
    int wrong = 0;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            wrong += std::uint8_t(pic[772 + x * h + y]) != snap_pixel(x + x0, y + y0);
    return wrong;
}

// The grabber's script on a program that draws SNAP.COM's screen, writes
// READY and shows the BIOS tick at pixel (0, 0) (command: its command
// line): two saves while it runs, the hot key, two saves while it is
// frozen, a capture cut to (2, 1)-(318, 197), and Esc to the program after.
std::string freeze_and_cut(const std::string& command) {
    return "waitfor text Command>\n"
           "type " +
           command +
           "\\r\n"
           "waitfor file READY\n"
           "save run1.pic\n"
           "wait 5\n"
           "save run2.pic\n"
           "key Grave\n"
           "wait 4\n" // the freeze takes a moment
           "save frozen1.pic\n"
           "wait 5\n"
           "save frozen2.pic\n"
           "key KP6 KP6 KP2\n" // top left corner to (2, 1)
           "key NumLock\n"
           "key KP4 KP8 KP8\n" // bottom right corner to (318, 197)
           "key NumLock\n"
           "key Esc\n"
           "waitfor file PICTURES.SCA\n"
           "wait 2\n"
           "key Esc\n";
}

// What that script leaves in dir: the program ran, then stood still, and
// the capture holds SNAP.COM's palette and that part of its screen.
void expect_frozen_and_cut(const fs::path& dir, const std::string& output) {
    auto tick = [&](const char* name) { return slurp(dir / name).substr(772, 1); };
    EXPECT_NE(tick("run1.pic"), tick("run2.pic")) << "it runs";
    EXPECT_EQ(tick("frozen1.pic"), tick("frozen2.pic")) << "frozen, it does not";
    const std::string cap = slurp(dir / "PICTURES.SCA");
    const int w = 318 - 2 + 1, h = 197 - 1 + 1;
    ASSERT_EQ(cap.size(), std::size_t(772 + w * h)) << output;
    EXPECT_EQ(snap_palette_wrong(cap) + snap_pixels_wrong(cap, 2, 1, w, h), 0);
}

// Refused with status 2 and the reason: no program, a folder, a name DOS
// would never see (beyond 8.3), through pcdos and through the interpreter.
TEST(PcdosE2E, RefusesWhatIsNoDosProgramWithTheReason) {
    testsupport::folder dir;
    testsupport::put(dir.path() / "notes.txt", "hello");
    fs::create_directory(dir.path() / "GAMES");
    fs::copy_file(fs::path(PROBE_DIR) / "RELOC.EXE", dir.path() / "longprogram.exe");
    const std::string pccmd = std::string(BIN_DIR) + "/pccmd";
    const std::string eight_three =
        "not a DOS name: DOS names are 8.3: at most 8 characters, a dot and at most 3";
    struct row {
        std::vector<std::string> argv;
        std::string said;
    };
    const row rows[] = {
        {{PCDOS, "notes.txt"}, "pcdos: notes.txt: not a DOS program (.COM or .EXE)"},
        {{PCDOS, "missing"}, "pcdos: missing: no such program"},
        {{PCDOS, "GAMES"}, "pcdos: GAMES: is a folder"},
        {{PCDOS, "longprogram.exe"}, "pcdos: longprogram.exe: " + eight_three},
        {{PCDOS, "LONGPROGRAM"}, "pcdos: LONGPROGRAM: " + eight_three},
        {{pccmd, "-c", "longprogram"}, "longprogram.exe: " + eight_three},
    };
    for (const auto& x : rows) {
        auto e = run(dir.path(), x.argv, "");
        EXPECT_EQ(e.status, 2) << x.argv.back();
        EXPECT_NE(e.output.find(x.said), std::string::npos) << e.output;
    }
}

// With nothing to show the machine, a text program's screen goes to standard
// output when it ends: into a file, or down a pipe.
TEST(PcdosE2E, ATextProgramsOutputGoesToAFileOrAPipe) {
    testsupport::folder dir;
    copy_probe(dir.path(), "TOOL.COM");
    const std::string table = "name    size\nGAME.EXE        1234\nGO.BAT  56\n";
    const std::string env =
        "cd '" + dir.path().string() + "' && unset DISPLAY WAYLAND_DISPLAY PC_MACHINE PC_SCRIPT && ";
    struct row {
        std::string line;
        std::string out;
    };
    const row rows[] = {
        {"PC_DISPLAY=none timeout 30 " PCDOS " TOOL.COM > out.txt < /dev/null; cat out.txt", table},
        {"timeout 30 " PCDOS " tool < /dev/null | grep GAME", "GAME.EXE        1234\n"},
    };
    for (const auto& x : rows) {
        std::string cmd = env + x.line;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << x.line;
        EXPECT_EQ(out, x.out) << x.line;
    }
}

TEST(PcdosE2E, HelpAndVersionSayWhatEachCommandDoes) {
    testsupport::folder dir;
    const std::string pccmd = std::string(BIN_DIR) + "/pccmd";
    const std::vector<std::string> machine = {
        "PC_DISPLAY", "PC_SCRIPT", "PC_ASPECT",       "COMSPEC",   "Ctrl-]",
        "Ctrl-S",     "Ctrl-F5",   "PC_TERMINAL_FPS", "PC_CYCLES", "PC_HOST_COMMANDS=1"};
    struct row {
        std::vector<std::string> argv;
        int status;
        std::vector<std::string> parts;
    };
    const row rows[] = {
        {{PCDOS, "--help"},
         0,
         {"Usage: pcdos PROGRAM [ARGUMENTS]", ".BAT", "8.3", "return code", "PC_CYCLES",
          "\"Bad command or file name\" (ERRORLEVEL 1)"}},
        {{PCDOS, "--version"}, 0, {"pcdos 1.0"}},
        {{PCDOS}, 2, {"Usage: pcdos PROGRAM"}},
        {{pccmd, "--help"},
         0,
         {"Usage: pccmd [-c LINE | PROGRAM [ARGUMENTS]]", "-c LINE", "batch file", "/bin/sh",
          "These lines are yours"}},
        {{pccmd, "--version"}, 0, {"pccmd 1.0"}},
        {{pccmd, "-x"}, 2, {"pccmd: unknown argument '-x'", "Usage: pccmd"}},
    };
    for (const auto& x : rows) {
        auto e = run(dir.path(), x.argv, "");
        EXPECT_EQ(e.status, x.status) << x.argv.back();
        std::vector<std::string> parts = x.parts;
        if (x.argv.back() == "--help") parts.insert(parts.end(), machine.begin(), machine.end());
        for (const auto& part : parts)
            EXPECT_NE(e.output.find(part), std::string::npos) << part << " missing from:\n" << e.output;
    }
}

// A batch file as a game folder's GO.BAT is: DOS programs, a host command
// (let run by PC_HOST_COMMANDS=1), a branch on ERRORLEVEL, and a line that
// fails, reported with its place.
TEST(PcdosE2E, ABatchFileRunsProgramsAndHostCommandsAndSaysWhereALineFailed) {
    testsupport::folder dir;
    copy_probe(dir.path(), "CODE.COM");
    testsupport::put(dir.path() / "GO.BAT", "@echo off\r\n"
                                            "code %1\r\n"
                                            "if errorlevel 4 echo four or more\r\n"
                                            "echo from dos > MADE.TXT\r\n"
                                            "cat MADE.TXT\r\n"
                                            "goto nowhere\r\n"
                                            "echo not reached\r\n");
    const std::string pccmd = std::string(BIN_DIR) + "/pccmd";
    struct row {
        std::vector<std::string> argv;
        std::string comspec;
    };
    const row rows[] = {
        {{PCDOS, "go", "4"}, "/bin/sh"}, {{pccmd, "-c", "GO 4"}, "unset"}, {{pccmd, "go.bat", "4"}, "unset"}};
    for (const auto& x : rows) {
        auto e = run(dir.path(), x.argv, "", x.comspec, "", "1");
        EXPECT_EQ(e.status, 0) << e.output; // cat's status, the last ERRORLEVEL
        EXPECT_NE(e.output.find("code 4\nfour or more\nfrom dos\nLabel not found\n"), std::string::npos)
            << e.output;
        EXPECT_NE(e.output.find("pcdos: GO.BAT line 6: GOTO nowhere: no such label"), std::string::npos)
            << e.output;
        EXPECT_EQ(e.output.find("not reached"), std::string::npos) << e.output;
        EXPECT_EQ(slurp(dir.path() / "MADE.TXT"), "from dos\r\n");
    }
}

// A DOS program that shells out (COMSPEC /C line): a DOS program runs in
// the same machine, a host command (with PC_HOST_COMMANDS=1) on the host;
// either's code comes back.
TEST(PcdosE2E, AProgramRunsCommandsThroughComspec) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SHELL.COM");
    copy_probe(dir.path(), "CODE.COM");
    struct row {
        std::vector<std::string> argv;
        int status;
        std::string said;
    };
    const row rows[] = {
        {{PCDOS, "SHELL.COM", "CODE", "5"}, 5, "code 5"},
        {{PCDOS, "SHELL.COM", "echo", "from", "sh"}, 0, "from sh"},
        {{PCDOS, "SHELL.COM", "sh", "-c", "'exit 7'"}, 7, ""},
        {{PCDOS, "SHELL.COM", "nosuchcmd"},
         127,
         "pcdos: SHELL.COM: COMMAND.COM /C: nosuchcmd: no such program or command"},
    };
    for (const auto& x : rows) {
        auto e = run(dir.path(), x.argv, "", "/bin/sh", "", "1");
        EXPECT_EQ(e.status, x.status) << x.argv[2] << ": " << e.output;
        EXPECT_NE(e.output.find(x.said), std::string::npos) << e.output;
    }
}

// A DOS program or batch file cannot run host commands unless the user lets
// it: COMMAND.COM /C with a host command, and a batch line naming no DOS
// program, are answered "Bad command or file name" with return code 1 and
// one line on standard error naming the command and the setting; with
// PC_HOST_COMMANDS=1 the host runs them. DOS programs run either way.
TEST(PcdosE2E, HostCommandsFromDosRunOnlyWithTheSetting) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SHELL.COM");
    copy_probe(dir.path(), "CODE.COM");
    testsupport::put(dir.path() / "GO.BAT", "@echo off\r\n"
                                            "code 3\r\n"
                                            "touch HOSTRAN.TXT\r\n"
                                            "if errorlevel 1 echo errorlevel one or more\r\n");
    const std::string setting = "PC_HOST_COMMANDS=1 lets DOS programs run host commands";
    const std::string pccmd = std::string(BIN_DIR) + "/pccmd";
    struct row {
        std::vector<std::string> argv;
        std::string host_commands; // "" unset
        bool runs;
        int status;
        std::string said; // on standard error when refused
    };
    const row rows[] = {
        {{PCDOS, "SHELL.COM", "touch", "HOSTRAN.TXT"},
         "",
         false,
         1,
         "pcdos: SHELL.COM: COMMAND.COM /C: \"touch\" is a host command; " + setting},
        {{PCDOS, "SHELL.COM", "touch", "HOSTRAN.TXT"}, "yes", false, 1, "\"touch\" is a host command"},
        {{PCDOS, "SHELL.COM", "touch", "HOSTRAN.TXT"}, "1", true, 0, ""},
        {{PCDOS, "GO.BAT"}, "", false, 1, "pcdos: GO.BAT line 3: \"touch\" is a host command; " + setting},
        {{pccmd, "-c", "GO"}, "", false, 1, "pcdos: GO.BAT line 3: \"touch\" is a host command; " + setting},
        {{PCDOS, "GO.BAT"}, "1", true, 0, ""},
        // The user's own line to pccmd is the user's: the host runs it.
        {{pccmd, "-c", "touch HOSTRAN.TXT"}, "", true, 0, ""},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.argv.back() + " PC_HOST_COMMANDS=" + x.host_commands);
        fs::remove(dir.path() / "HOSTRAN.TXT");
        auto e = run(dir.path(), x.argv, "", "unset", "", x.host_commands);
        EXPECT_EQ(e.status, x.status) << e.output;
        EXPECT_EQ(fs::exists(dir.path() / "HOSTRAN.TXT"), x.runs) << e.output;
        if (!x.runs) {
            EXPECT_NE(e.output.find("Bad command or file name"), std::string::npos) << e.output;
            EXPECT_NE(e.output.find(x.said), std::string::npos) << e.output;
        } else {
            EXPECT_EQ(e.output.find("is a host command"), std::string::npos) << e.output;
        }
    }
    // The batch file's ERRORLEVEL after the refusal is 1, as its own line says.
    auto e = run(dir.path(), {PCDOS, "GO.BAT"}, "", "unset");
    EXPECT_NE(e.output.find("errorlevel one or more"), std::string::npos) << e.output;
}

// Program files far larger than a PC's memory (sparse: they take no disk):
// the header and the size decide before anything is read, so each is
// refused at once, or runs when its header loads only a little of it.
TEST(PcdosE2E, HugeFilesAreRefusedOrLoadOnlyWhatTheirHeaderSays) {
    testsupport::folder dir;
    // An MZ header of two paragraphs and its image: MOV AX,4C05h; INT 21h.
    std::string small_exe(0x20, '\0');
    const std::string code = "\xB8\x05\x4C\xCD\x21";
    small_exe.replace(0, 2, "MZ");
    small_exe[2] = char(0x20 + code.size()); // bytes in the last (only) page
    small_exe[4] = 1;                        // pages
    small_exe[8] = 2;                        // header paragraphs
    small_exe += code;
    std::string big_header = small_exe;
    big_header[2] = 0;
    big_header[4] = big_header[5] = char(0xFF); // 32 MB of image
    struct row {
        const char* name;
        std::string head;
        std::uintmax_t size;
        int status;
        const char* says;
    };
    constexpr std::uintmax_t gib = std::uintmax_t(1) << 30;
    const row rows[] = {
        {"WHOLE.EXE", std::string("MZ") + std::string(0x1E, '\0'), 8 * gib, 2, "too big for the PC's memory"},
        {"HEADER.EXE", big_header, 3 * gib / 2, 2, "too big for the PC's memory"},
        {"HUGE.COM", "\x90", 8 * gib, 2, "too big for a .COM program"},
        {"NOTE.TXT", "hello", 8 * gib, 2, "not a DOS program (.COM or .EXE)"},
        {"OVERLAY.EXE", small_exe, 8 * gib, 5, ""},
    };
    for (const auto& x : rows) {
        SCOPED_TRACE(x.name);
        const fs::path file = dir.path() / x.name;
        testsupport::put(file, x.head);
        fs::resize_file(file, x.size);
        auto e = run(dir.path(), {PCDOS, x.name}, "");
        EXPECT_EQ(e.status, x.status) << e.output;
        if (*x.says) {
            EXPECT_NE(e.output.find(std::string("pcdos: ") + x.name + ": " + x.says), std::string::npos)
                << e.output;
        }
        fs::remove(file);
    }
}

// A program that breaks its memory control blocks, then asks for memory:
// every answer is error 7 and the program runs on to its end (exit code 7,
// as MCBBAD.COM ends when every answer was 7).
TEST(PcdosE2E, ABrokenMemoryChainIsErrorSevenNotACrashOrAHang) {
    testsupport::folder dir;
    copy_probe(dir.path(), "MCBBAD.COM");
    auto e = run(dir.path(), {PCDOS, "MCBBAD.COM"}, "");
    EXPECT_EQ(e.status, 7) << e.output;
}

// A program whose translated code never stops growing: every vector at an
// IRET, INT 16h, then on into 64 KB that are no program, each pass new code
// storing into the program's own. unicorn 2.0.1 crashes once its cache of
// translated code is full (in about 10 s here); the machine runs it, a key
// on the way, until it is ended (SIGTERM after 15 s; with no display
// nothing catches it).
TEST(PcdosE2E, CodeThatNeverStopsGrowingRunsUntilTheMachineEnds) {
    testsupport::folder dir;
    copy_probe(dir.path(), "IRETRUN.COM");
    auto e = run(dir.path(), {PCDOS, "IRETRUN.COM"}, "key a\nwait 1000\n", "/bin/sh", "", "", 15000);
    EXPECT_EQ(e.status, 128 + SIGTERM) << e.output; // alive until then, not a crash (128 + SIGSEGV)
}

TEST(PcdosE2E, FaultEndsWithStatusOneNamingTheFault) {
    testsupport::folder dir;
    copy_probe(dir.path(), "FAULT.COM");
    auto e = run(dir.path(), {PCDOS, "fault"}, ""); // found without extension, in any letter case
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.output.find("pcdos: fault: invalid opcode at 0191:0109"), std::string::npos) << e.output;
}

TEST(PcdosE2E, ExitStatusIsTheProgramsReturnCode) {
    testsupport::folder dir;
    copy_probe(dir.path(), "RELOC.EXE");
    EXPECT_EQ(run(dir.path(), {PCDOS, "RELOC.EXE"}, "").status, 3);
}

// PC_CYCLES: a number, or max for no limit; anything else is refused
// before the program runs.
TEST(PcdosE2E, PcCyclesTakesANumberOrMax) {
    testsupport::folder dir;
    copy_probe(dir.path(), "RELOC.EXE");
    struct row {
        const char* value;
        int status;
        const char* says;
    } rows[] = {
        {"max", 3, nullptr},
        {"0", 3, nullptr},
        {"3000", 3, nullptr},
        {"quick", 2,
         "PC_CYCLES is 'quick': use a number of instructions a millisecond, or max (0) for no limit"},
        {"-1", 2, "PC_CYCLES is '-1'"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        setenv("PC_CYCLES", r.value, 1);
        auto e = run(dir.path(), {PCDOS, "RELOC.EXE"}, "");
        unsetenv("PC_CYCLES");
        EXPECT_EQ(e.status, r.status) << e.output;
        if (r.says) {
            EXPECT_NE(e.output.find(r.says), std::string::npos) << e.output;
        }
    }
}

// The demo's DOS program reads Esc's make code on port 60h between frames:
// a script's one `key Esc` ends it (its break waits until the program has
// had the make for a tick), long before the script's last wait is over, so
// the machine says the rest of the script was not run.
TEST(PcdosE2E, AProgramThatReadsPort60hSeesAScriptsKey) {
    testsupport::folder dir;
    fs::copy_file(DOS_DEMO, dir.path() / "COLOURS.COM");
    auto e = run(dir.path(), {PCDOS, "COLOURS"}, "waitfor mode 13\nwait 3\nkey Esc\nwait 200\n");
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_NE(e.output.find("script line 4 and after: not run, the program ended first"), std::string::npos)
        << "the program did not see Esc: " << e.output;
}

TEST(PcdosE2E, ScriptSavesWhatTheProgramDrew) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SNAP.COM");
    auto e = run(dir.path(), {PCDOS, "SNAP.COM"}, "waitfor file READY\nsave shot.pic\nkey Esc\n");
    ASSERT_EQ(e.status, 0) << e.output;
    std::string pic = slurp(dir.path() / "shot.pic");
    ASSERT_EQ(pic.size(), 772u + 64000u);
    EXPECT_EQ(snap_palette_wrong(pic) + snap_pixels_wrong(pic, 0, 0, 320, 200), 0);
}

// The grabber runs the DOS program, whose INT 9 hook chains to snapr's
// handler: the hot key freezes it (its CPU stops: its tick counter at pixel
// 0,0 stands still) and the capture holds its exact screen.
TEST(PcdosE2E, SnaprCapturesADosProgramThatHooksTheKeyboard) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SNAP.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"}, freeze_and_cut("pcdos SNAP.COM a"));
    ASSERT_EQ(e.status, 0) << e.output;
    ASSERT_NO_FATAL_FAILURE(expect_frozen_and_cut(dir.path(), e.output));
    EXPECT_EQ(slurp(dir.path() / "PICTURES.SCA").substr(0, 4), std::string("\x3C\x01\xC4\x00", 4));
}

// A mode X program (the VGA probe MODEX.COM: page 1 shown at 4B00h, page 0
// behind it red): snapr's capture holds the page on display, as DOSBox
// shows it (its picture's top 200 rows), in the same file format.
TEST(PcdosE2E, SnaprCapturesTheModeXPageOnDisplay) {
    testsupport::folder dir;
    fs::copy_file(fs::path(VGA_PROBE_DIR) / "MODEX.COM", dir.path() / "MODEX.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"},
                 "waitfor text Command>\n"
                 "type pcdos MODEX.COM\\r\n"
                 "waitfor mode 13\n"
                 "wait 18\n" // it draws its pages
                 "key Grave\n"
                 "wait 4\n"
                 "key Esc\n"
                 "waitfor file PICTURES.SCA\n"
                 "wait 2\n"
                 "key Space\n");
    ASSERT_EQ(e.status, 0) << e.output;
    std::string cap = slurp(dir.path() / "PICTURES.SCA");
    ASSERT_EQ(cap.size(), std::size_t(772 + 320 * 200)) << e.output;
    const auto ref = testsupport::read_png_rgb(std::string(VGA_PICTURE_DIR) + "/modex.png");
    ASSERT_FALSE(ref.rgb.empty());
    ASSERT_EQ(ref.width, 320);
    const std::vector<std::uint8_t>& rgb = ref.rgb;
    int wrong = 0;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y) {
            const std::uint8_t index = std::uint8_t(cap[772 + x * 200 + y]);
            for (int c = 0; c < 3; ++c) // six-bit values: DOSBox's eight bits are (v << 2) | (v >> 4)
                wrong += std::uint8_t(cap[4 + index * 3 + c]) != rgb[std::size_t(y * 320 + x) * 3 + c] >> 2;
        }
    EXPECT_EQ(wrong, 0);
}

// The DOS program shows the mouse pointer; snapr, another process, takes it
// off the screen while it holds the program frozen, so the capture is the
// program's own screen, and puts it back after.
TEST(PcdosE2E, SnaprCapturesADosProgramWithoutItsMousePointer) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SNAP.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"},
                 "waitfor text Command>\n"
                 "type pcdos SNAP.COM m\\r\n"
                 "waitfor file READY\n"
                 "save shown.pic\n"
                 "key Grave\n"
                 "wait 4\n"
                 "save frozen.pic\n"
                 "key Esc\n"
                 "waitfor file PICTURES.SCA\n"
                 "wait 2\n"
                 "save after.pic\n"
                 "key Esc\n");
    ASSERT_EQ(e.status, 0) << e.output;
    const int x = 161, y = 102; // inside the arrow from the middle (160, 100): white
    auto at = [&](const char* name) { return std::uint8_t(slurp(dir.path() / name).at(772 + x * 200 + y)); };
    EXPECT_EQ(at("shown.pic"), 0x0F);
    EXPECT_EQ(at("frozen.pic"), snap_pixel(x, y));
    EXPECT_EQ(at("after.pic"), 0x0F);
    std::string cap = slurp(dir.path() / "PICTURES.SCA");
    ASSERT_EQ(cap.size(), std::size_t(772 + 320 * 200)) << e.output;
    EXPECT_EQ(snap_pixels_wrong(cap, 0, 0, 320, 200), 0);
}

// A program whose INT 9 handler does not chain never lets the hot key
// through: Esc goes to the program, which ends, and nothing is captured.
TEST(PcdosE2E, HotKeyNeverReachesSnaprThroughAHandlerThatDoesNotChain) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SNAP.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"},
                 "waitfor text Command>\n"
                 "type pcdos SNAP.COM n\\r\n"
                 "waitfor file READY\n"
                 "key Grave\n"
                 "wait 2\n"
                 "key Esc\n"
                 "waitfor mode 3\n");
    ASSERT_EQ(e.status, 0) << e.output;
    EXPECT_FALSE(fs::exists(dir.path() / "PICTURES.SCA"));
}

// The default interpreter: a line naming a DOS program (any letter case,
// no extension) runs it through pcdos; any other line goes to the shell.
TEST(PcdosE2E, InterpreterRunsDosProgramsAndHandsOtherLinesToTheShell) {
    testsupport::folder dir;
    copy_probe(dir.path(), "RELOC.EXE");
    const std::string pccmd = std::string(BIN_DIR) + "/pccmd";
    struct row {
        const char* line;
        int status;
    };
    const row rows[] = {{"reloc", 3}, {"Reloc.Exe", 3}, {"RELOC.EXE extra words", 3}, {"exit 4", 4}};
    for (const auto& x : rows)
        EXPECT_EQ(run(dir.path(), {pccmd, "-c", x.line}, "").status, x.status) << x.line;
    EXPECT_EQ(run(dir.path(), {pccmd, "-c", "echo hi > sh.txt"}, "").status, 0);
    EXPECT_EQ(slurp(dir.path() / "sh.txt"), "hi\n");
    // With no line, a session where both work: FILES.COM writes OUT.TXT.
    copy_probe(dir.path(), "FILES.COM");
    auto e = run(dir.path(), {pccmd}, "", "/bin/sh", "files\necho made > made.txt\nexit\n");
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(slurp(dir.path() / "OUT.TXT"), "hello dos");
    EXPECT_EQ(slurp(dir.path() / "made.txt"), "made\n");
}

// With COMSPEC unset, the grabber's command line runs a DOS program by name.
TEST(PcdosE2E, SnaprRunsADosProgramByNameWithComspecUnset) {
    testsupport::folder dir;
    copy_probe(dir.path(), "SNAP.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"},
                 "waitfor text Command>\ntype snap\\r\nwaitfor file READY\nkey Esc\n", "unset");
    EXPECT_EQ(e.status, 0) << e.output;
}

// PC_MEMORY sizes the PC: a program finds the memory it says above 1 MB
// (XMEM.COM writes what it found to RESULT.BIN), and a value out of range is
// refused before anything runs.
TEST(PcdosE2E, MemorySizeComesFromTheEnvironment) {
    struct row {
        const char* value;
        int status;
        int largest_kb; // XMS's largest free block; -1: refused
    };
    const row rows[] = {{"2", 0, 960}, {"64", 0, 64448}, {"", 0, 15296},
                        {"0", 2, -1},  {"65", 2, -1},    {"16MB", 2, -1}};
    for (const row& r : rows) {
        testsupport::folder dir;
        copy_probe(dir.path(), "XMEM.COM");
        setenv("PC_MEMORY", r.value, 1);
        auto e = run(dir.path(), {PCDOS, "XMEM.COM"}, "");
        unsetenv("PC_MEMORY");
        EXPECT_EQ(e.status, r.status) << r.value << ": " << e.output;
        if (r.largest_kb < 0) {
            EXPECT_NE(e.output.find(std::string("pcdos: PC_MEMORY is '") + r.value +
                                    "': use the PC's memory in MB, from 1 to 64"),
                      std::string::npos)
                << e.output;
            EXPECT_FALSE(fs::exists(dir.path() / "RESULT.BIN"));
            continue;
        }
        std::string res = slurp(dir.path() / "RESULT.BIN");
        ASSERT_EQ(res.size(), 64u) << r.value;
        EXPECT_EQ(std::uint8_t(res[22]) | std::uint8_t(res[23]) << 8, r.largest_kb) << r.value;
    }
}

// Watcom C programs as games shipped them: each one's stub starts its DOS
// extender (DOS/32A's, a program of its own) through INT 21h 4Bh, which
// finds the machine's DPMI host and runs the program as its client; the C
// library prints through DOS, the host's memory information reaches it, and
// programs started from protected mode run as clients of their own.
TEST(PcdosE2E, WatcomProgramsStartTheirOwnExtenderWhichRunsOnTheMachinesDpmiHost) {
    testsupport::folder dir;
    for (const char* f : {"DOS32A.EXE", "HELLO.EXE", "MEMORY.EXE"})
        fs::copy_file(fs::path(TEST_DATA_DIR) / "dos32a" / f, dir.path() / f);
    const std::string script = "wait 180\n"; // the programs end long before the script would end them
    auto hello = run(dir.path(), {PCDOS, "HELLO.EXE"}, script);
    EXPECT_EQ(hello.status, 0) << hello.output;
    EXPECT_NE(hello.output.find("DOS/32A -- Protected Mode Run-time"), std::string::npos) << hello.output;
    EXPECT_NE(
        hello.output.find("\"Hall\u00e5 d\u00e4r\", h\u00e4lsar elektronerna fr\u00e5n skyddat l\u00e4ge!!!"),
        std::string::npos)
        << hello.output;
    EXPECT_EQ(hello.output.find("fault"), std::string::npos) << hello.output;

    auto memory = run(dir.path(), {PCDOS, "MEMORY.EXE"}, script);
    EXPECT_EQ(memory.status, 0) << memory.output;
    auto figure = [&](const std::string& label) {
        const std::size_t at = memory.output.find(label);
        if (at == std::string::npos) return -1L;
        return std::strtol(memory.output.c_str() + at + label.size(), nullptr, 16);
    };
    const long largest = figure("Largest Available Free Block Size:   0x"),
               free_pages = figure("Total Number of Free Pages:          0x"),
               space = figure("Linear Address Space Size:           0x");
    EXPECT_EQ(space, 16L * 1024 * 1024 / 4096) << "the machine's 16 MB in pages\n" << memory.output;
    EXPECT_EQ(largest, free_pages * 4096) << memory.output;
    EXPECT_GT(largest, 14L * 1024 * 1024) << "extended memory less what the extender took\n" << memory.output;

    // SPAWN starts PROG1 three times, and each PROG1 PROG2 three times,
    // from protected mode: every child's extender a client of its own, its
    // code passed back, its memory given back.
    for (const char* f : {"SPAWN.EXE", "PROG1.EXE", "PROG2.EXE"})
        fs::copy_file(fs::path(TEST_DATA_DIR) / "dos32a" / f, dir.path() / f);
    auto spawn = run(dir.path(), {PCDOS, "SPAWN.EXE"}, script);
    EXPECT_EQ(spawn.status, 0) << spawn.output;
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = spawn.output.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(count("    PROG2:  SYS="), 9u) << spawn.output;
    EXPECT_EQ(count("  PROG1:  RET=88h"), 3u) << spawn.output;
    EXPECT_EQ(count("SPAWN: RET=55h"), 1u) << spawn.output;
    const std::size_t before = spawn.output.find("SPAWN:  SYS=03h, MEM="),
                      after = spawn.output.find("SPAWN: RET=55h, MEM=");
    ASSERT_NE(before, std::string::npos) << spawn.output;
    ASSERT_NE(after, std::string::npos) << spawn.output;
    EXPECT_EQ(spawn.output.substr(before + 21, 9), spawn.output.substr(after + 20, 9))
        << "the children's memory given back";
}

// A DJGPP program (its stub, its C library, near pointers) runs in
// protected mode on the machine's own DPMI host. Asked through DPMI 0300h
// for the EGA switches (INT 10h 12h, BL=10h), the VGA answers 9, so the
// program takes its EGA path: mode 0Dh, its 160x100 cells drawn 2x2 into the
// planes through the map mask, two pages flipped by the start address. The
// page on display is whole: its top two rows of cells and its bottom two
// count up the colours (strips scrolling by a frame each), the rest random.
// It runs until a key and ends with 0.
TEST(PcdosE2E, DjgppProgramRunsOnTheMachinesDpmiHost) {
    testsupport::folder dir;
    fs::copy_file(fs::path(TEST_DATA_DIR) / "cgax16demo" / "CGA16DMO.EXE", dir.path() / "CGA16DMO.EXE");
    // The first frame takes the program's start (its stub, DPMI, its C
    // library): shots at 10, 40 and 120 ticks, the first with a frame is checked.
    auto e =
        run(dir.path(), {PCDOS, "CGA16DMO.EXE"},
            "waitfor mode D\nwait 10\nshot s1.png\nwait 30\nshot s2.png\nwait 80\nshot s3.png\nkey Space\n");
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(e.output.find("fault"), std::string::npos) << e.output;
    std::vector<std::uint8_t> rgb;
    for (const char* name : {"s1.png", "s2.png", "s3.png"}) {
        auto shot = testsupport::read_png_rgb(dir.path() / name);
        ASSERT_FALSE(shot.rgb.empty()) << e.output;
        ASSERT_EQ(shot.width, 640);
        ASSERT_EQ(shot.height, 480);
        rgb = std::move(shot.rgb);
        if (std::count(rgb.begin(), rgb.end(), rgb[0]) != std::ptrdiff_t(rgb.size())) break;
    }
    // The sixteen colours of the EGA palette as the picture shows them.
    auto colour_of = [&](int cx, int cy) {
        const std::size_t x = std::size_t(cx * 4 + 2),
                          y = std::size_t((cy * 48 + 24) / 10); // the cell's middle
        const std::uint8_t* p = &rgb[(y * 640 + x) * 3];
        for (int i = 0; i < 16; ++i) {
            const int hi = (i & 8) ? 0x55 : 0;
            const int r = ((i & 4) ? 0xAA : 0) + hi,
                      g = (i == 6    ? 0x55
                           : (i & 2) ? 0xAA
                                     : 0) +
                          hi,
                      b = ((i & 1) ? 0xAA : 0) + hi;
            if (p[0] == r && p[1] == g && p[2] == b) return i;
        }
        return -1;
    };
    int strips_wrong = 0, unknown = 0;
    std::set<int> seen;
    for (int cy = 0; cy < 100; ++cy)
        for (int cx = 0; cx < 160; ++cx) {
            const int c = colour_of(cx, cy);
            unknown += c < 0;
            seen.insert(c);
            if ((cy < 2 || cy >= 98) && cx > 0) strips_wrong += c != ((colour_of(cx - 1, cy) + 1) & 15);
        }
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(strips_wrong, 0);
    EXPECT_EQ(colour_of(7, 0), colour_of(7, 1));
    EXPECT_EQ(seen.size(), 16u); // the random cells between
}

// The grabber on a program in protected mode (a DPMI client drawing from
// 32-bit code): the hot key freezes it, the capture holds its screen and
// palette, and it goes on and ends after.
TEST(PcdosE2E, SnaprCapturesAProgramInProtectedMode) {
    testsupport::folder dir;
    copy_probe(dir.path(), "PMSNAP.COM");
    auto e = run(dir.path(), {std::string(BIN_DIR) + "/snapr"},
                 freeze_and_cut("pcdos PMSNAP.COM") + "waitfor mode 3\n");
    ASSERT_EQ(e.status, 0) << e.output;
    expect_frozen_and_cut(dir.path(), e.output);
}

// The machine's end reaches a program that runs on in protected mode (a
// DPMI client polling the keyboard from 32-bit code): with no display, the
// machine ends 2 s after its script, and the program with it.
TEST(PcdosE2E, TheMachinesEndEndsAProgramInProtectedMode) {
    testsupport::folder dir;
    copy_probe(dir.path(), "PMSNAP.COM");
    auto start = std::chrono::steady_clock::now();
    auto e = run(dir.path(), {PCDOS, "PMSNAP.COM"}, "waitfor file READY\n");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(e.status, -1) << e.output;
    EXPECT_EQ(e.output.find("fault"), std::string::npos) << e.output;
    EXPECT_LT(took, 10.0);
    EXPECT_TRUE(fs::exists(dir.path() / "READY")) << "it was in protected mode, polling";
}

} // namespace
