// The VGA device core: the CPU's planar fill and mode X page copy through
// the window, and whole-frame renders.
#include <benchmark/benchmark.h>

#include <memory>

#include "pc/devices/vga/vga_memory.h"
#include "pc/devices/vga/vga_modes.h"
#include "pc/devices/vga/vga_ports.h"
#include "pc/devices/vga/vga_render.h"

namespace {

namespace vga = pc::vga;

void reg(vga::state& s, std::uint16_t port, int index, std::uint8_t value) {
    vga::port_write(s, port, std::uint8_t(index));
    vga::port_write(s, std::uint16_t(port + 1), value);
}

std::unique_ptr<vga::state> in_mode(std::uint8_t mode) {
    auto s = std::make_unique<vga::state>();
    vga::set_mode_registers(*s, mode);
    return s;
}

void mode_x(vga::state& s) {
    vga::set_mode_registers(s, 0x13);
    reg(s, 0x3C4, 4, 0x06);
    reg(s, 0x3D4, 0x11, 0x2C);
    reg(s, 0x3D4, 0x07, 0x3E);
    reg(s, 0x3D4, 0x12, 0xDF);
    reg(s, 0x3D4, 0x14, 0x00);
    reg(s, 0x3D4, 0x17, 0xE3);
}

// Mode 12h cleared colour by colour: each plane's 38400 bytes through the
// map mask, write mode 0.
void PlanarFill640x480(benchmark::State& st) {
    auto s = in_mode(0x12);
    constexpr std::uint32_t bytes = 640 * 480 / 8;
    std::uint8_t v = 0;
    for (auto _ : st) {
        for (int p = 0; p < 4; ++p) {
            reg(*s, 0x3C4, 2, std::uint8_t(1 << p));
            for (std::uint32_t o = 0; o < bytes; ++o)
                vga::write(*s, o, v);
        }
        ++v;
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * 4 * bytes);
}
BENCHMARK(PlanarFill640x480);

// Mode X 320x240: a page copied to the next through the latches (a read and
// a write mode 1 write a byte address, four pixels).
void ModeXPageCopy(benchmark::State& st) {
    auto s = std::make_unique<vga::state>();
    mode_x(*s);
    constexpr std::uint32_t bytes = 80 * 240;
    for (std::uint32_t i = 0; i < vga::memory_size; ++i)
        s->mem[i] = std::uint8_t(i * 7);
    reg(*s, 0x3CE, 5, 0x41);
    for (auto _ : st) {
        for (std::uint32_t o = 0; o < bytes; ++o) {
            vga::read(*s, o);
            vga::write(*s, bytes + o, 0);
        }
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * bytes * 4); // pixels moved
}
BENCHMARK(ModeXPageCopy);

void Render640x480x16(benchmark::State& st) {
    auto s = in_mode(0x12);
    for (std::uint32_t i = 0; i < vga::memory_size; ++i)
        s->mem[i] = std::uint8_t(i * 13);
    std::vector<std::uint8_t> out(640 * 480);
    for (auto _ : st) {
        vga::render(*s, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * 640 * 480);
}
BENCHMARK(Render640x480x16);

void RenderModeX320x240(benchmark::State& st) {
    auto s = std::make_unique<vga::state>();
    mode_x(*s);
    for (std::uint32_t i = 0; i < vga::memory_size; ++i)
        s->mem[i] = std::uint8_t(i * 13);
    std::vector<std::uint8_t> out(320 * 240);
    for (auto _ : st) {
        vga::render(*s, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * 320 * 240);
}
BENCHMARK(RenderModeX320x240);

} // namespace
