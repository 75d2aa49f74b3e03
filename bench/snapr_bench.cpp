// The grabber's capture file writer: a full-screen capture, palette and
// 64 000 pixels, each handed to its own _write (the machine's DOS file layer
// buffers them).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "pc.h"
#include "pc/testing/testing.h"
#include "snapr.h"

pc::isr snapr::kbold;

static void FullScreenCapture(benchmark::State& state) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("snapr-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    pc::testing::session s;
    s.run([&] {
        unsigned char* frame = pc::MK_FP(0xA000, 0);
        snapr::x1 = 0, snapr::y1 = 0, snapr::x2 = 319, snapr::y2 = 199;
        for (auto _ : state) {
            snapr::capname[11] = 'A';
            snapr::capture(frame);
        }
    });
    fs::current_path(old);
    fs::remove_all(dir);
}
BENCHMARK(FullScreenCapture)->Unit(benchmark::kMillisecond);
