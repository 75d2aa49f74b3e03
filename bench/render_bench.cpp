// The screen as pixels, as the window redraws it (up to 70 times a second):
// the picture made from the VGA's registers and planes, then its dots.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "pc/devices/vga/vga_bios.h"
#include "pc/devices/video.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/screen/cursor.h"
#include "pc/screen/render.h"

namespace {

std::unique_ptr<pc::video_state> busy_screen(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    pc::video::power_on(*v);
    pc::video::apply_mode(*v, mode);
    std::uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (auto& entry : v->dac)
        for (auto& c : entry)
            c = std::uint8_t(next() >> 26);
    for (auto& cell : v->text)
        cell = std::uint16_t(next() >> 16);
    for (auto& p : v->vga.mem)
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

// The picture a viewer makes at each look: registers and cells copied,
// the planes rendered.
void BM_picture(benchmark::State& state) {
    auto v = busy_screen(std::uint8_t(state.range(0)));
    pc::machine_lock lock;
    auto scratch = std::make_unique<pc::vga::state>();
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::picture_of(*v, lock, *scratch));
    state.SetLabel(state.range(0) == 3 ? "mode 03h" : state.range(0) == 0x13 ? "mode 13h" : "mode 12h");
}
BENCHMARK(BM_picture)->Arg(0x03)->Arg(0x13)->Arg(0x12);

// A viewer's look at a screen that did not change (the window's, 70 times
// a second): the registers and the planes compared with those last drawn.
void BM_look_unchanged(benchmark::State& state) {
    auto v = busy_screen(std::uint8_t(state.range(0)));
    pc::machine_lock lock;
    pc::screen_view view;
    view.look(*v, lock);
    view.show_latest();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.look(*v, lock));
    state.SetLabel(state.range(0) == 3 ? "mode 03h" : state.range(0) == 0x13 ? "mode 13h" : "mode 12h");
}
BENCHMARK(BM_look_unchanged)->Arg(0x03)->Arg(0x13)->Arg(0x12);

// The picture's dots (640x400, 640x480).
void BM_screen_image(benchmark::State& state) {
    auto v = busy_screen(std::uint8_t(state.range(0)));
    const pc::picture p = pc::picture_of(*v);
    const pc::font f = noise_font();
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::screen_image(p, f));
    state.SetItemsProcessed(state.iterations() * p.dots * p.scan_lines);
    state.SetLabel(state.range(0) == 3 ? "mode 03h" : state.range(0) == 0x13 ? "mode 13h" : "mode 12h");
}
BENCHMARK(BM_screen_image)->Arg(0x03)->Arg(0x13)->Arg(0x12);

// What shot writes and the window shows: the dots stretched to 640x480.
void BM_shown_image(benchmark::State& state) {
    auto v = busy_screen(std::uint8_t(state.range(0)));
    const pc::picture p = pc::picture_of(*v);
    const pc::font f = noise_font();
    for (auto _ : state)
        benchmark::DoNotOptimize(pc::shown_image(p, f, pc::aspect::four_three));
    state.SetItemsProcessed(state.iterations() * pc::screen_width * pc::screen_height);
    state.SetLabel(state.range(0) == 3 ? "mode 03h" : state.range(0) == 0x13 ? "mode 13h" : "mode 12h");
}
BENCHMARK(BM_shown_image)->Arg(0x03)->Arg(0x13)->Arg(0x12);

// The window's content at each change: the screen image composed to
// 640x480 XRGB, rows placed at 4:3.
void BM_window_content(benchmark::State& state) {
    auto v = busy_screen(std::uint8_t(state.range(0)));
    const pc::picture p = pc::picture_of(*v);
    const pc::font f = noise_font();
    const std::vector<pc::rgb> image = pc::screen_image(p, f);
    std::vector<std::uint32_t> out(std::size_t(pc::screen_width) * pc::screen_height);
    const pc::image_size size = pc::shown_size(p, pc::aspect::four_three);
    for (auto _ : state) {
        pc::window::compose(image, p, size, pc::cursor_of(p), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pc::screen_width * pc::screen_height);
    state.SetLabel(state.range(0) == 3 ? "mode 03h" : state.range(0) == 0x13 ? "mode 13h" : "mode 12h");
}
BENCHMARK(BM_window_content)->Arg(0x03)->Arg(0x13)->Arg(0x12);

// The window at a size no whole number gives (a full HD screen filled,
// 1440x1080; a 1000x750 window): the whole picture sharp bilinear, as after
// a mode change, and one text row's change (16 content rows), as a key's.
void BM_sharp_scaler(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), rows = int(state.range(2));
    std::vector<std::uint32_t> content(std::size_t(640) * 480);
    std::uint32_t seed = 5;
    for (auto& p : content)
        p = (seed = seed * 1664525u + 1013904223u) >> 8;
    std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
    pc::window::sharp_scaler sc;
    sc.resize({640, 480}, w, h);
    sc.draw(content.data(), {0, 480}, out.data(), std::size_t(w));
    for (auto _ : state)
        benchmark::DoNotOptimize(sc.draw(content.data(), {200, 200 + rows}, out.data(), std::size_t(w)));
    state.SetItemsProcessed(state.iterations() * w * h * rows / 480);
}
BENCHMARK(BM_sharp_scaler)->Args({1440, 1080, 480})->Args({1000, 750, 480})->Args({1440, 1080, 16});

} // namespace
