// pictool against ImageMagick's convert doing the same conversions, as whole
// processes: importing a 1920x1080 photo-like PNG (shrink to fit 320x200,
// 256 colours, dithered) and a 20-frame full-screen sequence to an animated
// GIF. The inputs are made here; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio/png.h"
#include "pc/screen/render.h"
#include "pictool_core.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct inputs {
    fs::path dir;
    std::string convert; // empty if ImageMagick is missing
    std::vector<std::string> frame_pngs;

    inputs() {
        std::string t = (fs::temp_directory_path() / "pictool-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        dir = t;
        for (const char* c : {"/usr/bin/convert", "/usr/bin/convert-im6.q16"})
            if (access(c, X_OK) == 0) {
                convert = c;
                break;
            }
        write_photo(dir / "photo.png", 1920, 1080);
        write_sequence();
    }
    ~inputs() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void write_photo(const fs::path& p, int w, int h) {
        std::vector<pc::rgb> rgb(std::size_t(w) * std::size_t(h));
        std::mt19937 rng(1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double u = double(x) / w, v = double(y) / h, n = double(rng() % 25) - 12;
                pc::rgb& px = rgb[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                px.r = std::uint8_t(std::clamp(127 + 110 * std::sin(9 * u + 4 * v * v) + n, 0.0, 255.0));
                px.g = std::uint8_t(std::clamp(127 + 110 * std::sin(7 * v - 5 * u + 1) + n, 0.0, 255.0));
                px.b =
                    std::uint8_t(std::clamp(255 * u * (1 - v) + 40 * std::sin(40 * u * v) + n, 0.0, 255.0));
            }
        fileio::write_png_rgb(p, w, h, reinterpret_cast<const std::uint8_t*>(rgb.data()));
    }

    // A loop of 20 full-screen frames, each with a palette of its own; the
    // same frames as indexed PNGs for convert.
    void write_sequence() {
        for (int f = 0; f < 20; ++f) {
            pictools::image img(320, 200);
            for (int i = 0; i < 256; ++i)
                img.set_rgb(i, (i / 4 + f) & 63, (i * 3 / 4 + 2 * f) & 63, (63 - i / 4 + 3 * f) & 63);
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    img.at(x, y) = std::uint8_t(int(64 * std::sin(x / 17.0 + f * 0.3) +
                                                    64 * std::cos(y / 13.0) + 128 + ((x ^ y) & 7)) &
                                                255);
            if (f == 0) img.flag = picture::flag_of(picture::kind::loop);
            pictools::write_atomic(dir / picture::frame_name("SEQ", f), pictools::encode(img));
            std::string png = (dir / ("frame" + std::to_string(100 + f) + ".png")).string();
            pictools::write_atomic(png, pictools::png_of(img));
            frame_pngs.push_back(png);
        }
    }
};

inputs& in() {
    static inputs i;
    return i;
}

// Runs a program to its end, its output thrown away; false if it failed.
bool run(std::vector<std::string> argv) {
    std::vector<char*> a;
    for (auto& s : argv)
        a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void time_command(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state)
        if (!run(argv)) {
            state.SkipWithError(("failed: " + argv[0]).c_str());
            break;
        }
}

std::string pictool() {
    return std::string(BIN_DIR) + "/pictool";
}

void BM_import_pictool(benchmark::State& s) {
    time_command(
        s, {pictool(), "import", (in().dir / "photo.png").string(), (in().dir / "IMP").string(), "--force"});
}
void BM_import_convert(benchmark::State& s) {
    if (in().convert.empty()) return s.SkipWithError("ImageMagick's convert is not installed");
    time_command(s, {in().convert, (in().dir / "photo.png").string(), "-resize", "320x200", "-dither",
                     "FloydSteinberg", "-colors", "256", "PNG8:" + (in().dir / "imp.png").string()});
}
void BM_gif_pictool(benchmark::State& s) {
    time_command(s, {pictool(), "gif", (in().dir / "SEQ").string(), (in().dir / "seq.gif").string()});
}
void BM_gif_convert(benchmark::State& s) {
    if (in().convert.empty()) return s.SkipWithError("ImageMagick's convert is not installed");
    std::vector<std::string> argv = {in().convert, "-delay", "11", "-loop", "0"};
    argv.insert(argv.end(), in().frame_pngs.begin(), in().frame_pngs.end());
    argv.push_back((in().dir / "conv.gif").string());
    time_command(s, argv);
}

BENCHMARK(BM_import_pictool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_import_convert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_gif_pictool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_gif_convert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's time per run for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred && r.iterations > 0) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (const char* job : {"import", "gif"}) {
        auto time_of = [&](const std::string& prefix) {
            for (const auto& [name, t] : rep.ms)
                if (name.rfind(prefix, 0) == 0) return t;
            return 0.0;
        };
        double ours = time_of(std::string("BM_") + job + "_pictool");
        double theirs = time_of(std::string("BM_") + job + "_convert");
        if (ours > 0 && theirs > 0)
            std::printf("%s: convert takes %.2fx the time of pictool\n", job, theirs / ours);
    }
    benchmark::Shutdown();
    return 0;
}
