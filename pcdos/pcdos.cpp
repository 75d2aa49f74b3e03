// pcdos PROGRAM [ARGUMENTS]: runs a DOS program (.COM or MZ .EXE) on the
// virtual PC, in its emulated CPU. Started from a PC program (snapr's
// command), it joins that program's machine; else it makes one. Its exit
// status is the program's return code; 2 when the file is no DOS program,
// 1 when the program faults.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fileio/dos_names.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/speed.h"
#include "pc/machine/vm.h"

namespace {

// As DOS finds a program: the name as given, else with .COM, then .EXE,
// letter case ignored (fileio::dos::host_name); a regular file only.
std::string find_program(const std::string& name) {
    using fileio::dos::kind;
    if (auto p = fileio::dos::host_name(name, kind::regular)) return *p;
    std::string base = std::filesystem::path(name).filename().string();
    if (base.find('.') == std::string::npos)
        for (const char* ext : {".COM", ".EXE"})
            if (auto p = fileio::dos::host_name(name + ext, kind::regular)) return *p;
    return {};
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: pcdos PROGRAM [ARGUMENTS]\n");
        return 2;
    }
    std::string name = argv[1];
    std::string path = find_program(name);
    if (path.empty()) {
        std::fprintf(stderr, "pcdos: %s: no such program\n", name.c_str());
        return 2;
    }
    std::string reason = pc::dos_kernel::problem(path);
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
