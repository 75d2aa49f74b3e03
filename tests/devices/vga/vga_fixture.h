// A VGA of its own for each test, on the heap (its state is some 260 KB),
// with register writes through the ports as a program makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "pc/devices/vga/vga_memory.h"
#include "pc/devices/vga/vga_modes.h"
#include "pc/devices/vga/vga_ports.h"
#include "pc/devices/vga/vga_render.h"
#include "pc/devices/vga/vga_state.h"

namespace vgatest {

namespace vga = pc::vga;

struct planes {
    std::uint8_t p[4];
    bool operator==(const planes&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const planes& v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "{%02X %02X %02X %02X}", v.p[0], v.p[1], v.p[2], v.p[3]);
    return os << buf;
}

class vga_test : public ::testing::Test {
  protected:
    std::unique_ptr<vga::state> owned = std::make_unique<vga::state>();
    vga::state& s = *owned;

    void mode(std::uint8_t m) { ASSERT_TRUE(vga::set_mode_registers(s, m)); }
    bool seq(int i, std::uint8_t v) {
        vga::port_write(s, 0x3C4, std::uint8_t(i));
        return vga::port_write(s, 0x3C5, v);
    }
    bool gc(int i, std::uint8_t v) {
        vga::port_write(s, 0x3CE, std::uint8_t(i));
        return vga::port_write(s, 0x3CF, v);
    }
    void crtc(int i, std::uint8_t v) {
        vga::port_write(s, 0x3D4, std::uint8_t(i));
        vga::port_write(s, 0x3D5, v);
    }
    // An attribute register through 3C0h, the screen left showing.
    void attr(int i, std::uint8_t v) {
        vga::port_read(s, 0x3DA);
        vga::port_write(s, 0x3C0, std::uint8_t(i));
        vga::port_write(s, 0x3C0, v);
        vga::port_write(s, 0x3C0, 0x20);
    }
    planes at(std::uint32_t offset) const {
        planes v;
        for (int p = 0; p < 4; ++p)
            v.p[p] = s.mem[offset * 4 + p];
        return v;
    }
    void put(std::uint32_t offset, planes v) {
        for (int p = 0; p < 4; ++p)
            s.mem[offset * 4 + p] = v.p[p];
    }
    // Mode 13h unchained as mode X, 320x240 (the usual CRTC tweak).
    void mode_x() {
        mode(0x13);
        seq(4, 0x06);
        vga::port_write(s, 0x3C2, 0xE3);
        crtc(0x11, 0x2C); // unprotects 0-7
        const std::uint8_t regs[][2] = {{0x06, 0x0D}, {0x07, 0x3E}, {0x09, 0x41}, {0x10, 0xEA}, {0x11, 0xAC},
                                        {0x12, 0xDF}, {0x14, 0x00}, {0x15, 0xE7}, {0x16, 0x06}, {0x17, 0xE3}};
        for (auto& r : regs)
            crtc(r[0], r[1]);
    }
    // A pixel of mode X: plane x & 3 at offset base + y * 80 + x / 4.
    void xpixel(std::uint32_t base, int x, int y, std::uint8_t c) {
        s.mem[(base + y * 80 + x / 4) * 4 + (x & 3)] = c;
    }
    std::vector<std::uint8_t> picture(vga::display& d) { return vga::render(s, d); }
};

} // namespace vgatest
