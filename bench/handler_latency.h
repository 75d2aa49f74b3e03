// What the latency benchmarks share: a DOS program of bench/dos on the real
// clock, its CPU on a thread of its own, counting what its handler got in
// the byte at RESULT; and the time from a device's event to that count,
// reported as its median and 99th percentile.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/devices/keyboard.h"
#include "pc/guest/cpu.h"
#include "pc/guest/dos_kernel.h"
#include "pc/machine/vm.h"

namespace benchsupport {

class running_program {
  public:
    explicit running_program(const std::string& file) : m_(make_machine()) {
        pc::vm::set_current(m_.get());
        cpu_ = std::make_unique<pc::cpu>(*m_, pc::cpu::options{pc::default_cycles, false});
        dos_ = std::make_unique<pc::dos_kernel>(*cpu_, std::filesystem::current_path().string());
        dos_->load(std::string(DOS_DIR) + "/" + file, "");
        thread_ = std::thread([this] {
            try {
                cpu_->run();
            } catch (const pc::program_exit&) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // its handler is in place
    }
    // Esc ends the program (make and break: a program may wait for either).
    ~running_program() {
        const std::uint8_t esc[] = {0x01, 0x81};
        pc::keyboard::push_scancodes(*m_, esc, 2);
        thread_.join();
        dos_.reset();
        cpu_.reset();
        pc::vm::set_current(nullptr);
    }
    pc::vm& machine() { return *m_; }
    std::uint8_t count() const {
        return reinterpret_cast<std::atomic<std::uint8_t>*>(cpu_->ram() + pc::first_psp * 16 + 0x0F00)
            ->load();
    }

    // Each iteration: the event, then the wait for the handler's count.
    template <class Event> void measure(benchmark::State& state, Event event) {
        std::vector<double> us;
        for (auto _ : state) {
            const std::uint8_t before = count();
            const auto t0 = std::chrono::steady_clock::now();
            event();
            while (count() == before)
                ;
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::sort(us.begin(), us.end());
        if (!us.empty()) {
            state.counters["median_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[us.size() * 99 / 100];
        }
    }

  private:
    static std::unique_ptr<pc::vm> make_machine() {
        pc::vm::options o;
        o.clock = pc::clock_kind::real;
        o.in_process_test = true;
        return std::make_unique<pc::vm>(std::move(o));
    }
    std::unique_ptr<pc::vm> m_;
    std::unique_ptr<pc::cpu> cpu_;
    std::unique_ptr<pc::dos_kernel> dos_;
    std::thread thread_;
};

} // namespace benchsupport
