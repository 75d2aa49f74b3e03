// The emulated CPU in-process: instructions a second of a tight loop with no
// budget, and the cost of one INT 21h call, served at once (the vector still
// ours) and through a hook of the program's own that chains.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "pc/cpu.h"
#include "pc/dos_kernel.h"
#include "pc/testing.h"
#include "pc/vm.h"

namespace {

// Runs a program of bench/dos with no instruction budget; false if it failed.
bool run(const std::string& file, const std::string& args) {
    pc::testing::session s;
    s.script("wait 1000000\n"); // the machine stays while the program runs
    int status = -2;
    s.run([&] {
        pc::cpu c(pc::vm::current(), pc::cpu::options{0, true});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(std::string(DOS_DIR) + "/" + file, args);
        status = c.run();
    });
    return status == 0;
}

void BM_TightLoop(benchmark::State& state) {
    const double instructions = 65536.0 * 256 * 4; // one unit of LOOP.COM
    for (auto _ : state)
        if (!run("LOOP.COM", "1")) state.SkipWithError("LOOP.COM failed");
    state.counters["instructions/s"] =
        benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TightLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Int21(benchmark::State& state) {
    const double calls = 65536.0 * 16;
    for (auto _ : state)
        if (!run("INT21.COM", state.range(0) ? "h" : "")) state.SkipWithError("INT21.COM failed");
    state.counters["s/call"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) ? "through a hook that chains" : "served at once");
}
BENCHMARK(BM_Int21)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
