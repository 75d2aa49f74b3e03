#include "pc/frontends/terminal/term_mouse.h"

#include <algorithm>
#include <charconv>

#include "pc/devices/mouse.h"
#include "pc/frontends/terminal/term_render.h"
#include "pc/screen/screen.h"

namespace pc::term {

namespace {

constexpr int motion_bit = 32;
constexpr int wheel_bit = 64;

std::uint8_t pc_button(int code) {
    switch (code & 3) {
    case 0:
        return mouse::left;
    case 1:
        return mouse::middle;
    case 2:
        return mouse::right;
    default:
        return 0;
    }
}

} // namespace

bool offers_mouse(const char* term) {
    if (!term) return false;
    const std::string_view t(term);
    static constexpr std::string_view kin[] = {"xterm", "screen",  "tmux",  "rxvt",   "alacritty", "kitty",
                                               "foot",  "wezterm", "vte",   "gnome",  "konsole",   "st-",
                                               "putty", "mintty",  "iterm", "contour"};
    for (std::string_view k : kin)
        if (t.starts_with(k)) return true;
    return t == "st";
}

std::optional<mouse_report> parse_sgr_mouse(std::string_view params, char final) {
    if (params.empty() || params[0] != '<' || (final != 'M' && final != 'm')) return std::nullopt;
    params.remove_prefix(1);
    int v[3];
    for (int i = 0; i < 3; ++i) {
        const char* end = params.data() + params.size();
        auto [p, ec] = std::from_chars(params.data(), end, v[i]);
        if (ec != std::errc() || v[i] < 0 || (i < 2 && (p == end || *p != ';')) || (i == 2 && p != end))
            return std::nullopt;
        params.remove_prefix(std::size_t(p - params.data()) + (i < 2 ? 1 : 0));
    }
    return mouse_report{v[0], v[1], v[2], final == 'm'};
}

mouse_report parse_x10_mouse(unsigned char b, unsigned char x, unsigned char y) {
    const int code = b - 32;
    // A release says no button: the one held.
    return {code, x - 32, y - 32, (code & 3) == 3 && !(code & (motion_bit | wheel_bit))};
}

picture_cells picture_on_terminal(std::uint8_t mode, int term_cols, int term_rows, double cell_aspect) {
    if (is_text_mode(mode)) return {0, 0, text_stride(mode), text_rows};
    const grid_size g = graphics_grid(term_cols, term_rows, cell_aspect);
    return {(term_cols - g.cols) / 2, (term_rows - g.rows) / 2, g.cols, g.rows};
}

mouse_translator::effect mouse_translator::report(const mouse_report& r, const picture_cells& picture) {
    effect e;
    if (r.code & wheel_bit) return e; // the PC mouse has no wheel
    if (picture.cols > 0 && picture.rows > 0) {
        e.place = true;
        e.fx = std::clamp((r.col - 1 - picture.left + 0.5) / picture.cols, 0.0, 1.0);
        e.fy = std::clamp((r.row - 1 - picture.top + 0.5) / picture.rows, 0.0, 1.0);
    }
    const std::uint8_t bit = pc_button(r.code);
    std::uint8_t held = held_;
    if (r.release)
        held = bit ? std::uint8_t(held & ~bit) : 0;
    else if (r.code & motion_bit)
        held = bit ? std::uint8_t(held | bit) : 0; // motion says what is held
    else
        held |= bit;
    if (held != held_) {
        held_ = held;
        e.buttons = true;
        e.held = held;
    }
    return e;
}

} // namespace pc::term
