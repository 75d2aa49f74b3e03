#include "pc/frontends/web/web_mouse.h"

#include <charconv>
#include <cmath>

#include "pc/devices/mouse.h"

namespace pc::web {

namespace {
constexpr double longest_motion = 10000; // CSS pixels in one event: more is no pointer's
} // namespace

std::optional<mouse_message> parse_mouse_message(std::string_view text) {
    if (text.size() < 2 || text[1] != ' ') return std::nullopt;
    const char kind = text[0];
    text.remove_prefix(2);
    double v[3] = {0, 0, 0};
    const int need = kind == 'p' ? 2 : kind == 'r' ? 3 : kind == 'B' ? 1 : 0;
    if (!need) return std::nullopt;
    for (int i = 0; i < need; ++i) {
        if (i > 0) {
            if (text.empty() || text[0] != ' ') return std::nullopt;
            text.remove_prefix(1);
        }
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), end, v[i]);
        if (ec != std::errc() || !std::isfinite(v[i])) return std::nullopt;
        text.remove_prefix(std::size_t(p - text.data()));
    }
    if (!text.empty()) return std::nullopt;
    mouse_message m;
    switch (kind) {
    case 'p':
        if (v[0] < 0 || v[0] > 1 || v[1] < 0 || v[1] > 1) return std::nullopt;
        m.what = mouse_message::kind::place;
        m.x = v[0];
        m.y = v[1];
        return m;
    case 'r':
        if (std::fabs(v[0]) > longest_motion || std::fabs(v[1]) > longest_motion || !(v[2] > 0))
            return std::nullopt;
        m.what = mouse_message::kind::motion;
        m.x = v[0];
        m.y = v[1];
        m.width = v[2];
        return m;
    default:
        if (v[0] < 0 || v[0] > 255 || v[0] != std::floor(v[0])) return std::nullopt;
        m.what = mouse_message::kind::buttons;
        m.held = std::uint8_t(unsigned(v[0]) & (mouse::left | mouse::right | mouse::middle));
        return m;
    }
}

page_mouse::effect page_mouse::take(const mouse_message& m) {
    effect e;
    switch (m.what) {
    case mouse_message::kind::place:
        e.place = true;
        e.fx = m.x;
        e.fy = m.y;
        break;
    case mouse_message::kind::motion: {
        const mickey_scale::mickeys k = scale_.take(m.x, m.y, m.width);
        e.dx = k.dx;
        e.dy = k.dy;
        break;
    }
    case mouse_message::kind::buttons:
        if (m.held != held_) {
            held_ = m.held;
            e.buttons = true;
            e.held = held_;
        }
        break;
    }
    return e;
}

page_mouse::effect page_mouse::let_go() {
    effect e;
    if (held_) {
        held_ = 0;
        e.buttons = true;
    }
    return e;
}

} // namespace pc::web
