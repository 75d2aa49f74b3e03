// The viewer's loader and list reader on an in-process machine: a full-screen
// picture from its file to the screen, and a 74-entry list into the table.
// The machine runs on the virtual clock, so the retrace wait costs no time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/testing/testing.h"
#include "picvu.h"

using namespace picvu;

namespace {

namespace fs = std::filesystem;

// A folder of its own holding one file, removed afterwards.
struct fixture {
    fs::path dir, file;
    fixture(const std::string& name, const std::string& content) {
        std::string t = (fs::temp_directory_path() / "picvu-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir = t;
        file = dir / name;
        std::ofstream(file, std::ios::binary).write(content.data(), std::streamsize(content.size()));
    }
    ~fixture() { fs::remove_all(dir); }
};

std::string full_screen_picture() {
    std::string f = {char(319 & 0xFF), char(319 >> 8), char(199), 0};
    for (int i = 0; i < 768; ++i)
        f += char(i % 64);
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            f += char((x + y) & 0xFF);
    return f;
}

void BM_disp_full_screen(benchmark::State& state) {
    fixture fx("PIC.SCA", full_screen_picture());
    pc::testing::session s;
    s.script("wait 2000000000"); // the machine never ends the program
    s.run([&] {
        screen = pc::MK_FP(0xA000, 0);
        for (auto _ : state) {
            pc::FILE* f = pc::fopen(fx.file.c_str(), "rb");
            disp(f);
        }
    });
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 64772);
}
BENCHMARK(BM_disp_full_screen)->Unit(benchmark::kMicrosecond);

void BM_readlist_74_entries(benchmark::State& state) {
    std::string lst;
    for (int i = 0; i < 74; ++i) {
        std::string name = "pic" + std::to_string(i);
        name.resize(9, ' ');
        lst += name + "Picture number " + std::to_string(i) + "\r\n";
    }
    lst += "*\r\n";
    fixture fx("picvu.lst", lst);
    for (auto _ : state) {
        rd = 0;
        file = pc::fopen(fx.file.c_str(), "rb");
        readlist();
        benchmark::DoNotOptimize(max);
    }
}
BENCHMARK(BM_readlist_74_entries)->Unit(benchmark::kMicrosecond);

} // namespace
