// The screen as pixels, as the window redraws it (up to 70 times a second).
#include <benchmark/benchmark.h>

#include <memory>

#include "pc/screen/render.h"

namespace {

std::unique_ptr<pc::video_state> busy_screen(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    *v = {};
    v->mode = mode;
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (auto& entry : v->dac)
        for (auto& c : entry)
            c = std::uint8_t(next() >> 26);
    for (auto& cell : v->text)
        cell = std::uint16_t(next() >> 16);
    for (auto& p : v->vram)
        p = std::uint8_t(next() >> 24);
    return v;
}

pc::font noise_font() {
    pc::font f;
    f.height = 16;
    f.glyphs.resize(256 * 16);
    std::uint32_t seed = 3;
    for (auto& row : f.glyphs)
        row = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return f;
}

void BM_screen_image_text(benchmark::State& state) {
    auto v = busy_screen(pc::mode_text);
    pc::font f = noise_font();
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::screen_image(*v, f));
    state.SetItemsProcessed(state.iterations() * pc::image_width * pc::image_height);
}
BENCHMARK(BM_screen_image_text);

void BM_screen_image_13h(benchmark::State& state) {
    auto v = busy_screen(pc::mode_vga);
    pc::font f;
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::screen_image(*v, f));
    state.SetItemsProcessed(state.iterations() * pc::image_width * pc::image_height);
}
BENCHMARK(BM_screen_image_13h);

} // namespace
