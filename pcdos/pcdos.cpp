// pcdos PROGRAM [ARGUMENTS]: runs a DOS program (.COM or MZ .EXE, or a batch file) on the
// virtual PC, in its emulated CPU. Started from a PC program (snapr's
// command), it joins that program's machine; else it makes one. Its exit
// status is the program's return code; 2 when the file is no DOS program,
// 1 when the program faults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "command.h"
#include "dos_names.h"
#include "fileio/dos_names.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/help.h"
#include "pc/machine/speed.h"
#include "pc/machine/vm.h"

namespace {

bool folder(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// As DOS finds a program: the name as given, else with .COM, then .EXE,
// then .BAT, letter case ignored (fileio::dos::host_name); a regular file
// only. Empty, with the reason, when there is none.
std::string find_program(const std::string& name, std::string& why) {
    using fileio::dos::kind;
    std::string found = fileio::dos::host_name(name, kind::regular).value_or("");
    std::string base = std::filesystem::path(name).filename().string();
    if (found.empty() && base.find('.') == std::string::npos)
        for (const char* ext : {".COM", ".EXE", ".BAT"})
            if (found.empty()) found = fileio::dos::host_name(name + ext, kind::regular).value_or("");
    if (found.empty()) // a file DOS never sees is named with the rule it breaks
        found = command::find_program_beyond_dos_names(name, "").value_or("");
    if (found.empty()) {
        why = folder(fileio::dos::host_name(name).value_or(name)) ? "is a folder" : "no such program";
        return {};
    }
    // DOS would never see a name beyond 8.3.
    why = command::dos_name_problem(std::filesystem::path(found).filename().string());
    return why.empty() ? found : std::string();
}

// PC_CYCLES: the speed the machine booted with, or for a program started on
// a running machine with another value of its own, that one; else the
// machine's speed as it is now (the host keys may have changed it).
int cycles_for(pc::vm& m) {
    pc::speed_state& s = m.st().speed;
    const int asked = pc::speed::parse(std::getenv("PC_CYCLES")).value_or(pc::default_cycles);
    if (std::getenv("PC_CYCLES") && asked != s.booted) s.cycles.store(asked);
    return s.cycles.load();
}

void refuse_bad_cycles() {
    const char* v = std::getenv("PC_CYCLES");
    if (pc::speed::parse(v)) return;
    std::fprintf(stderr,
                 "pcdos: PC_CYCLES is '%s': use a number of instructions a millisecond, or max (0) for "
                 "no limit\n",
                 v);
    std::exit(2);
}

std::string usage() {
    std::string u = R"(Usage: pcdos PROGRAM [ARGUMENTS]
Runs a DOS program (.COM or MZ .EXE) on the virtual PC, in an emulated x86
CPU, or a batch file (.BAT) as COMMAND.COM runs one. PROGRAM is found as
DOS finds it: the name as given, else with .COM, then .EXE, then .BAT,
letter case ignored; a name beyond 8.3 is refused. ARGUMENTS are its
command tail (a batch file's %1-%9). Drive C: is the current folder; a path
that climbs out of it is refused. A batch line, or a DOS program's
COMMAND.COM /C line, that names no DOS program of drive C: is a host
command: it runs on the host only with PC_HOST_COMMANDS=1, else DOS answers
it "Bad command or file name" (ERRORLEVEL 1) and standard error says why.

The exit status is the program's return code (a batch file's: the last
ERRORLEVEL); 2 when PROGRAM is no DOS program, 1 when the program faults
(the message names the fault and CS:IP).
Started by a program of a machine (snapr's command), it joins that machine.

)";
    u += pc::machine_help(R"(;
                   none shows nothing. With none, or when standard output
                   is no terminal, the text screen's rows go to standard
                   output when the machine ends in a text mode
)");
    u += "\nOptions: --help, --version\n";
    return u;
}

int memory_from_environment() {
    const char* v = std::getenv("PC_MEMORY");
    if (!v || !*v) return pc::default_memory_mb;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n < 1 || n > pc::max_memory_mb) {
        std::fprintf(stderr, "pcdos: PC_MEMORY is '%s': use the PC's memory in MB, from 1 to %d\n", v,
                     pc::max_memory_mb);
        std::exit(2);
    }
    return int(n);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pcdos %s (virtual PC)\n", pc::machine_version);
        return 0;
    }
    if (argc < 2) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    std::string name = argv[1];
    std::string why;
    std::string path = find_program(name, why);
    if (path.empty()) {
        std::fprintf(stderr, "pcdos: %s: %s\n", name.c_str(), why.c_str());
        return 2;
    }
    const bool batch = path.size() > 4 && ::strcasecmp(path.c_str() + path.size() - 4, ".bat") == 0;
    std::string reason = batch ? std::string() : pc::dos_kernel::problem(path);
    if (!reason.empty()) {
        std::fprintf(stderr, "pcdos: %s: %s\n", name.c_str(), reason.c_str());
        return 2;
    }
    std::string args;
    for (int i = 2; i < argc; ++i)
        args += std::string(i > 2 ? " " : "") + argv[i];
    refuse_bad_cycles();
    int memory = memory_from_environment();

    pc::vm& m = pc::vm::current();
    const int cycles = cycles_for(m);
    std::error_code ec;
    std::string root = std::filesystem::current_path(ec).string();
    // The CPU stays until the process ends: the machine's interrupt threads
    // may still be in its handlers while pc::exit waits for them.
    pc::cpu::options o{cycles, false, true};
    o.memory_mb = memory;
    pc::cpu c(m, o);
    pc::dos_kernel dos(c, root);
    try {
        if (batch)
            dos.load_batch(path, name, std::vector<std::string>(argv + 2, argv + argc));
        else
            dos.load(path, args);
    } catch (const pc::load_error& e) {
        m.report("pcdos: " + name + ": " + e.reason);
        pc::exit(2);
    }
    int status = c.run();
    if (status < 0) {
        m.report("pcdos: " + name + ": " + c.fault());
        pc::exit(1);
    }
    pc::exit(status);
}
