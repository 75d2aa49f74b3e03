// Video states for the screen model's tests and the front ends': a state on
// the heap (some 300 KB) in a mode as the BIOS sets it, a DAC whose every
// entry differs, the text screen and the planes filled so that which of
// them a viewer shows is plain to see.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/devices/vga/vga_bios.h"
#include "pc/devices/video.h"
#include "pc/devices/video_internal.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"

namespace screentest {

// Every DAC entry a colour of its own.
inline void distinct_dac(pc::video_state& v) {
    for (int e = 0; e < 256; ++e) {
        v.dac[e][0] = std::uint8_t(e & 63);
        v.dac[e][1] = std::uint8_t((e >> 6) * 21);
        v.dac[e][2] = std::uint8_t(63 - (e & 63));
    }
}

inline std::unique_ptr<pc::video_state> in_mode(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    pc::video::power_on(*v);
    pc::video::apply_mode(*v, mode);
    distinct_dac(*v);
    return v;
}

// A mode with its text screen and its pixels busy: cell i holds letter
// 'A' + i % 26 in an attribute of its own, pixel (x, y) a colour from x
// and y; the cursor at column 10, row 5.
inline std::unique_ptr<pc::video_state> busy(std::uint8_t mode) {
    auto v = in_mode(mode);
    for (int i = 0; i < pc::text_window_cells; ++i)
        v->text[i] = std::uint16_t(('A' + i % 26) | (0x10 + i % 15 + 1) << 8);
    const pc::vga::mode_info* m = pc::vga::find_mode(mode);
    if (m && !m->text)
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x)
                pc::vga::put_pixel(v->vga, mode, 0, std::uint16_t(x), std::uint16_t(y),
                                   std::uint8_t((x * 7 + y * 3) % m->colours));
    v->cursor_x = 10;
    v->cursor_y = 5;
    pc::video::place_cursor(*v);
    return v;
}

// A font whose every glyph is a pattern of its own.
inline pc::font test_font(int height = 16) {
    pc::font f;
    f.height = height;
    f.glyphs.resize(256 * std::size_t(height));
    for (int c = 0; c < 256; ++c)
        for (int r = 0; r < height; ++r)
            f.glyphs[std::size_t(c * height + r)] = std::uint8_t(c ^ (r * 37));
    return f;
}

} // namespace screentest
