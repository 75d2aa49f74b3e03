#include "pc/devices/mouse_cursor.h"

#include <algorithm>

#include "pc/devices/mouse.h"
#include "pc/screen/screen.h"

namespace pc::mouse {

namespace {

constexpr int box = 16; // the graphics cursor is 16x16 pixels, a mask bit each

std::uint8_t read_13h(machine_state& s, int x, int y) {
    return s.video.vram[y * 320 + x];
}
void write_13h(machine_state& s, int x, int y, std::uint8_t v) {
    s.video.vram[y * 320 + x] = v;
}

bool draw_text(machine_state& s) {
    mouse_state& ms = s.mouse;
    // The cell under the driver's position.
    const geometry g = geometry_of(s.video.mode);
    const int cols = text_stride(s.video.mode);
    const int col = std::clamp(ms.x * cols / g.virtual_width, 0, cols - 1);
    const int row = std::clamp(ms.y * text_rows / g.virtual_height, 0, text_rows - 1);
    std::uint16_t& cell = s.video.text[row * text_stride(s.video.mode) + col];
    mouse_drawn& d = ms.drawn;
    d.kind = 1;
    d.mode = s.video.mode;
    d.left = std::int16_t(col);
    d.top = std::int16_t(row);
    d.cell_under = cell;
    d.cell_over = std::uint16_t((cell & ms.text_and) ^ ms.text_xor);
    cell = d.cell_over;
    return d.cell_over != d.cell_under;
}

bool draw_graphics(machine_state& s, const pixel_surface& surface) {
    mouse_state& ms = s.mouse;
    const geometry g = geometry_of(s.video.mode);
    mouse_drawn& d = ms.drawn;
    d.kind = 2;
    d.mode = s.video.mode;
    d.left = std::int16_t(ms.x * g.width / g.virtual_width - ms.hot_x);
    d.top = std::int16_t(ms.y * g.height / g.virtual_height - ms.hot_y);
    bool changed = false;
    for (int r = 0; r < box; ++r) {
        d.on_screen[r] = 0;
        const int y = d.top + r;
        if (y < 0 || y >= surface.height) continue;
        for (int c = 0; c < box; ++c) {
            const int x = d.left + c;
            if (x < 0 || x >= surface.width) continue;
            const std::uint16_t bit = std::uint16_t(0x8000 >> c);
            const std::uint8_t under = surface.read(s, x, y);
            std::uint8_t over = (ms.screen_mask[r] & bit) ? under : 0;
            if (ms.cursor_mask[r] & bit) over ^= surface.cursor_colour;
            d.on_screen[r] |= bit;
            d.under[r * box + c] = under;
            d.over[r * box + c] = over;
            if (over != under) {
                surface.write(s, x, y, over);
                changed = true;
            }
        }
    }
    return changed;
}

} // namespace

pixel_surface surface_of(std::uint8_t mode) {
    if (mode_number(mode) == mode_vga) return {320, 200, read_13h, write_13h, 0x0F};
    return {};
}

bool erase_cursor(machine_state& s) {
    mouse_drawn& d = s.mouse.drawn;
    const std::uint8_t kind = d.kind;
    d.kind = 0;
    if (kind == 0 || d.mode != s.video.mode) return false; // another mode: its screen is gone
    bool changed = false;
    if (kind == 1) {
        std::uint16_t& cell = s.video.text[d.top * text_stride(d.mode) + d.left];
        if (cell == d.cell_over && cell != d.cell_under) {
            cell = d.cell_under;
            changed = true;
        }
        return changed;
    }
    const pixel_surface surface = surface_of(d.mode);
    if (!surface.width) return false;
    for (int r = 0; r < box; ++r)
        for (int c = 0; c < box; ++c) {
            if (!(d.on_screen[r] & (0x8000 >> c))) continue;
            const int i = r * box + c;
            if (d.over[i] == d.under[i] || surface.read(s, d.left + c, d.top + r) != d.over[i]) continue;
            surface.write(s, d.left + c, d.top + r, d.under[i]);
            changed = true;
        }
    return changed;
}

bool draw_cursor(machine_state& s) {
    if (s.mouse.drawn.kind) erase_cursor(s);
    if (is_text_mode(s.video.mode)) return draw_text(s);
    const pixel_surface surface = surface_of(s.video.mode);
    if (!surface.width) return false;
    return draw_graphics(s, surface);
}

} // namespace pc::mouse
