// The mouse: a pointer event, as a front end hands it to the machine
// (mouse::motion), to the DOS program's event handler counting it, on the
// real clock: the event queued in the shared block, the watcher thread
// that asks the CPU, the wake from HLT, the far call into the handler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pc/devices/keyboard.h"
#include "pc/devices/mouse.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace {

void BM_PointerToMouseHandler(benchmark::State& state) {
    pc::vm::options o;
    o.clock = pc::clock_kind::real;
    o.in_process_test = true;
    auto m = std::make_unique<pc::vm>(std::move(o));
    pc::vm::set_current(m.get());
    {
        pc::cpu c(*m, pc::cpu::options{pc::default_cycles, false});
        pc::dos_kernel dos(c, std::filesystem::current_path().string());
        dos.load(std::string(DOS_DIR) + "/MOUSELAT.COM", "");
        std::thread cpu_thread([&] {
            try {
                c.run();
            } catch (const pc::program_exit&) {
            }
        });
        auto* count = reinterpret_cast<std::atomic<std::uint8_t>*>(c.ram() + pc::first_psp * 16 + 0x0F00);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the handler is in place
        std::vector<double> us;
        int step = 1;
        for (auto _ : state) {
            const std::uint8_t before = count->load();
            const auto t0 = std::chrono::steady_clock::now();
            pc::mouse::motion(*m, step, 0);
            while (count->load() == before)
                ;
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            step = -step; // back and forth, never at a limit
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::uint8_t esc[] = {0x01, 0x81};
        pc::keyboard::push_scancodes(*m, esc, 2);
        cpu_thread.join();
        std::sort(us.begin(), us.end());
        if (!us.empty()) {
            state.counters["median_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[us.size() * 99 / 100];
        }
    }
    pc::vm::set_current(nullptr);
}
BENCHMARK(BM_PointerToMouseHandler)->Iterations(2000)->UseRealTime();

} // namespace
