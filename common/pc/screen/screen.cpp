// The screen model every viewer shares.
#include "pc/screen/screen.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace pc {
namespace {

constexpr std::size_t visible_frame_bytes = 320 * 200;

} // namespace

std::array<rgb, 256> dac_palette(const video_state& v) {
    std::array<rgb, 256> p;
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = dac_rgb(v.dac[i]);
    return p;
}

std::array<rgb, 16> attribute_colours(const video_state& v) {
    std::array<rgb, 16> c;
    for (std::size_t i = 0; i < c.size(); ++i)
        c[i] = dac_rgb(v.dac[attribute_dac_entry(int(i))]);
    return c;
}

void copy_shown(const video_state& live, machine_lock& lock, video_state& shown) {
    {
        std::lock_guard g(lock);
        shown.mode = live.mode;
        shown.cursor_x = live.cursor_x;
        shown.cursor_y = live.cursor_y;
        std::memcpy(shown.dac, live.dac, sizeof shown.dac);
        std::memcpy(shown.text, live.text, sizeof shown.text);
    }
    if (!is_text_mode(shown.mode)) std::memcpy(shown.vram, live.vram, sizeof shown.vram);
}

bool shows_differently(const video_state& a, const video_state& b) {
    if (a.mode != b.mode || std::memcmp(a.dac, b.dac, sizeof a.dac) != 0) return true;
    if (!is_text_mode(a.mode)) return std::memcmp(a.vram, b.vram, visible_frame_bytes) != 0;
    return a.cursor_x != b.cursor_x || a.cursor_y != b.cursor_y ||
           std::memcmp(a.text, b.text, sizeof a.text[0] * std::size_t(text_cell_count(a.mode))) != 0;
}

screen_view::screen_view()
    : shown_(std::make_unique<video_state>()), latest_(std::make_unique<video_state>()) {}

bool screen_view::look(const video_state& live, machine_lock& lock) {
    copy_shown(live, lock, *latest_);
    return !showing_ || shows_differently(*latest_, *shown_);
}

void screen_view::show_latest() {
    std::swap(shown_, latest_);
    showing_ = true;
}

} // namespace pc
