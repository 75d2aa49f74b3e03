// The emulated CPU in-process: instructions a second of a tight loop with no
// budget, how far the CPU's instruction count is from the known count of the
// tight loop and of a Mandelbrot loop on the FPU, the cost of one INT 21h
// call, served at once (the vector still ours) and through a hook of the
// program's own that chains, and the bytes a second a program stores into
// mode 13h's window and, through the VGA device, into the planar modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "handler_latency.h"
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

// Mode 13h's window filled with REP STOSD, 256 frames of 64 000 bytes: the
// stores a program makes straight into the mapped window.
void BM_Mode13Fill(benchmark::State& state) {
    const double bytes = 256.0 * 64000;
    for (auto _ : state)
        if (!run("FILL13.COM", "1")) state.SkipWithError("FILL13.COM failed");
    state.counters["bytes/s"] = benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mode13Fill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The planar modes through the VGA device, as bench/vga_dosbox.sh runs the
// same probes in DOSBox: mode 12h filled plane by plane with the map mask
// (REP STOSW, 153 600 bytes a frame), and a mode X page copied through the
// latches (write mode 1, REP MOVSB over 19 200 bytes). Bytes are those the
// program stores into video memory.
void BM_PlanarFill(benchmark::State& state) {
    constexpr int frames = 300;
    for (auto _ : state)
        if (!run("PFILL.COM", std::to_string(frames))) state.SkipWithError("PFILL.COM failed");
    state.counters["bytes/s"] =
        benchmark::Counter(frames * 153600.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlanarFill)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LatchCopy(benchmark::State& state) {
    constexpr int copies = 2000;
    for (auto _ : state)
        if (!run("LCOPY.COM", std::to_string(copies))) state.SkipWithError("LCOPY.COM failed");
    state.counters["bytes/s"] =
        benchmark::Counter(copies * 19200.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LatchCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scan code pushed into the keyboard controller (as a front end does) to
// the DOS program's INT 9 handler counting it, on the real clock: the
// controller, the machine's dispatch, the worker thread that hands the IRQ
// to the CPU thread, the wake from HLT.
void BM_KeyToInt9Handler(benchmark::State& state) {
    benchsupport::running_program p("KEYLAT.COM");
    const std::uint8_t key = 0x1E;
    p.measure(state, [&] { pc::keyboard::push_scancodes(p.machine(), &key, 1); });
}
BENCHMARK(BM_KeyToInt9Handler)->Iterations(2000)->UseRealTime();

} // namespace
