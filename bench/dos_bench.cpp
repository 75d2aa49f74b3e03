// The emulated CPU in-process: instructions a second of a tight loop with no
// budget, how far the CPU's instruction count is from the known count of the
// tight loop and of a Mandelbrot loop on the FPU, and the cost of one INT 21h
// call, served at once (the vector still ours) and through a hook of the
// program's own that chains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pc/devices/keyboard.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"

namespace {

// Runs a program of bench/dos with no instruction budget; false if it failed.
// The CPU's count of the instructions run goes to *counted.
bool run(const std::string& file, const std::string& args, std::uint64_t* counted = nullptr) {
    pc::testing::session s;
    s.script("wait 1000000\n"); // the machine stays while the program runs
    int status = -2;
    s.run([&] {
        pc::cpu c(pc::vm::current(), pc::cpu::options{0, true});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(std::string(DOS_DIR) + "/" + file, args);
        status = c.run();
        if (counted) *counted = c.instructions();
    });
    return status == 0;
}

// The count's error against the known count, in per cent.
void count_error(benchmark::State& state, std::uint64_t counted, double known) {
    state.counters["count_error_%"] = (double(counted) - known) * 100.0 / known;
}

void BM_TightLoop(benchmark::State& state) {
    const double instructions = 65536.0 * 256 * 4; // one unit of LOOP.COM
    std::uint64_t counted = 0;
    for (auto _ : state)
        if (!run("LOOP.COM", "1", &counted)) state.SkipWithError("LOOP.COM failed");
    state.counters["instructions/s"] =
        benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate);
    count_error(state, counted, instructions + 256 * 3 + 9); // the loops around it, the start and exit
}
BENCHMARK(BM_TightLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MandelbrotFpu(benchmark::State& state) {
    const double instructions = 11 + 15169606.0; // one frame, counted in mandel.com.asm
    std::uint64_t counted = 0;
    for (auto _ : state)
        if (!run("MANDEL.COM", "1", &counted)) state.SkipWithError("MANDEL.COM failed");
    state.counters["instructions/s"] =
        benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate);
    count_error(state, counted, instructions);
}
BENCHMARK(BM_MandelbrotFpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Int21(benchmark::State& state) {
    const double calls = 65536.0 * 16;
    for (auto _ : state)
        if (!run("INT21.COM", state.range(0) ? "h" : "")) state.SkipWithError("INT21.COM failed");
    state.counters["s/call"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) ? "through a hook that chains" : "served at once");
}
BENCHMARK(BM_Int21)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scan code pushed into the keyboard controller (as a front end does) to
// the DOS program's INT 9 handler counting it, on the real clock: the
// controller, the machine's dispatch, the worker thread that hands the IRQ
// to the CPU thread, the wake from HLT.
void BM_KeyToInt9Handler(benchmark::State& state) {
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    auto m = std::make_unique<pc::vm>(std::move(o));
    pc::vm::set_current(m.get());
    {
        pc::cpu c(*m, pc::cpu::options{pc::default_cycles, false});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(std::string(DOS_DIR) + "/KEYLAT.COM", "");
        std::thread cpu_thread([&] {
            try {
                c.run();
            } catch (const pc::program_exit&) {
            }
        });
        auto* count = reinterpret_cast<std::atomic<std::uint8_t>*>(c.ram() + pc::first_psp * 16 + 0x0F00);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the program has hooked INT 9
        std::vector<double> us;
        const std::uint8_t key = 0x1E;
        for (auto _ : state) {
            std::uint8_t before = count->load();
            auto t0 = std::chrono::steady_clock::now();
            pc::keyboard::push_scancodes(*m, &key, 1);
            while (count->load() == before)
                ;
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::uint8_t esc = 0x01;
        pc::keyboard::push_scancodes(*m, &esc, 1);
        cpu_thread.join();
        std::sort(us.begin(), us.end());
        if (!us.empty()) {
            state.counters["median_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[us.size() * 99 / 100];
        }
    }
    pc::vm::set_current(nullptr);
}
BENCHMARK(BM_KeyToInt9Handler)->Iterations(2000)->UseRealTime();

} // namespace
