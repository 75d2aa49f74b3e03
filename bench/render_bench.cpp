// The screen as pixels, as the window redraws it (up to 70 times a second).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "pc/frontends/window/window_layout.h"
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

// The window at a size no whole number gives (a full HD screen filled,
// 1440x1080; a 1000x750 window): the whole picture sharp bilinear, as after
// a mode change, and one text row's change (16 content rows), as a key's.
void BM_sharp_scaler(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), rows = int(state.range(2));
    std::vector<std::uint32_t> content(std::size_t(pc::window::content_width) * 480);
    std::uint32_t seed = 5;
    for (auto& p : content)
        p = (seed = seed * 1664525u + 1013904223u) >> 8;
    std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
    pc::window::sharp_scaler sc;
    sc.resize(480, w, h);
    sc.draw(content.data(), {0, 480}, out.data(), std::size_t(w));
    for (auto _ : state)
        benchmark::DoNotOptimize(sc.draw(content.data(), {200, 200 + rows}, out.data(), std::size_t(w)));
    state.SetItemsProcessed(state.iterations() * w * h * rows / 480);
}
BENCHMARK(BM_sharp_scaler)->Args({1440, 1080, 480})->Args({1000, 750, 480})->Args({1440, 1080, 16});

} // namespace
