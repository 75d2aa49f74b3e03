// Runs a DOS probe in-process on the virtual clock: a session, the CPU and
// DOS in the test's folder, the program's results read back from its memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace dostest {

struct run_result {
    int status = -2; // the program's return code; -1 for a fault
    std::string fault;
    std::uint8_t result[128] = {}; // the probe's RESULT area (offset 0F00h of its PSP segment)
    std::uint64_t instructions = 0;
    bool window_callbacks = false; // the video window was mapped through callbacks at the end
};

inline std::string probe(const std::string& file) {
    return std::string(PROBE_DIR) + "/" + file;
}

// The CPU's options as given; its clock is always the session's.
inline run_result run_probe_with(pc::testing::session& s, const std::string& file, pc::cpu::options o,
                                 const std::string& args = "") {
    run_result res;
    o.virtual_time = true;
    s.run([&] {
        pc::cpu c(pc::vm::current(), o);
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(probe(file), args);
        struct keep {
            pc::cpu& c;
            run_result& res;
            ~keep() {
                std::memcpy(res.result, c.ram() + pc::first_psp * 16 + 0x0F00, sizeof res.result);
                res.instructions = c.instructions();
                res.window_callbacks = c.window_callbacks();
            }
        } k{c, res};
        res.status = c.run();
        res.fault = c.fault();
    });
    return res;
}

inline run_result run_probe(pc::testing::session& s, const std::string& file, int cycles = pc::default_cycles,
                            const std::string& args = "") {
    return run_probe_with(s, file, pc::cpu::options{cycles, true}, args);
}

// Runs a batch file of the test's folder as pcdos runs one.
inline run_result run_batch(pc::testing::session& s, const std::string& file,
                            const std::vector<std::string>& args = {}) {
    run_result res;
    s.run([&] {
        pc::cpu c(pc::vm::current(), pc::cpu::options{pc::default_cycles, true});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load_batch((std::filesystem::current_path() / file).string(), file, args);
        res.status = c.run();
        res.fault = c.fault();
        res.instructions = c.instructions();
    });
    return res;
}

inline std::uint16_t word(const run_result& r, int off) {
    return std::uint16_t(r.result[off] | r.result[off + 1] << 8);
}

} // namespace dostest
