#include "pc/devices/mouse.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pc/devices/mouse_cursor.h"
#include "pc/machine/futex.h"
#include "pc/machine/vm.h"
#include "pc/screen/screen.h"

namespace pc::mouse {

namespace {

using guard = std::lock_guard<machine_lock>;

// The default graphics cursor, an arrow with its hot spot at the tip: 'X'
// black (screen mask 0, cursor mask 0), '#' white (0 and 1), '.' the
// screen as it is (1 and 0).
// clang-format off
constexpr const char* arrow[16] = {
    "XX..............",
    "X#X.............",
    "X##X............",
    "X###X...........",
    "X####X..........",
    "X#####X.........",
    "X######X........",
    "X#######X.......",
    "X########X......",
    "X#####XXXXX.....",
    "X##X##X.........",
    "X#X.X##X........",
    "XX..X##X........",
    "X....X##X.......",
    ".....X##X.......",
    "......XX........",
};
// clang-format on

// The text cursor's masks as they come: character kept, attribute inverted
// (foreground and background, blink and intensity kept).
constexpr std::uint16_t default_text_and = 0x77FF;
constexpr std::uint16_t default_text_xor = 0x7700;
constexpr std::uint16_t default_speed = 50; // sensitivity: motion times speed / 50
constexpr std::uint16_t driver_version = 0x0805;
constexpr std::uint16_t ps2_mouse = 0x0400; // CH type 4 (PS/2), CL its IRQ (0 for PS/2)

struct mode_range {
    std::uint8_t first, last;
    geometry g;
};
// clang-format off
constexpr mode_range modes[] = {
    //                 pixels     virtual    steps
    {0x00, 0x01, {320, 400, 640, 200, 16, 8, true}},  // 40-column text
    {0x02, 0x03, {640, 400, 640, 200, 8, 8, true}},   // 80-column text
    {0x07, 0x07, {640, 400, 640, 200, 8, 8, true}},   // monochrome text
    {0x04, 0x05, {320, 200, 640, 200, 2, 1, false}},  // CGA 4 colours
    {0x06, 0x06, {640, 200, 640, 200, 1, 1, false}},  // CGA 2 colours
    {0x0D, 0x0D, {320, 200, 640, 200, 2, 1, false}},  // EGA 320x200
    {0x0E, 0x0E, {640, 200, 640, 200, 1, 1, false}},  // EGA 640x200
    {0x0F, 0x10, {640, 350, 640, 350, 1, 1, false}},  // EGA 640x350
    {0x11, 0x12, {640, 480, 640, 480, 1, 1, false}},  // VGA 640x480
    {0x13, 0x13, {320, 200, 640, 200, 2, 1, false}},  // VGA 256 colours
};
// clang-format on

// A position as the driver reports it: down to a multiple of the step.
std::int16_t stepped(int v, int step) {
    return std::int16_t(v - ((v % step) + step) % step);
}

std::int16_t clamp16(int v, int lo, int hi) {
    return std::int16_t(std::clamp(v, lo, std::max(lo, hi)));
}

void default_shape(mouse_state& ms) {
    for (int r = 0; r < 16; ++r) {
        std::uint16_t screen = 0, cursor = 0;
        for (int c = 0; c < 16; ++c) {
            const std::uint16_t bit = std::uint16_t(0x8000 >> c);
            if (arrow[r][c] == '.') screen |= bit;
            if (arrow[r][c] == '#') cursor |= bit;
        }
        ms.screen_mask[r] = screen;
        ms.cursor_mask[r] = cursor;
    }
    ms.hot_x = ms.hot_y = 0;
    ms.text_and = default_text_and;
    ms.text_xor = default_text_xor;
}

void full_limits(mouse_state& ms, const geometry& g) {
    ms.min_x = ms.min_y = 0;
    ms.max_x = std::int16_t(g.virtual_width - 1);
    ms.max_y = std::int16_t(g.virtual_height - 1);
    ms.x = clamp16(ms.x, ms.min_x, ms.max_x);
    ms.y = clamp16(ms.y, ms.min_y, ms.max_y);
}

// 00h and 21h: the cursor hidden, in the middle, the arrow; the whole
// screen; no handler; counts and counters cleared; 8 and 16 mickeys per 8
// units. The buttons stay as they are held, and the sensitivity as it was
// set. The driver is the program's that reset it (slot; 0 for none).
bool reset(machine_state& s, std::uint32_t slot = 0) {
    mouse_state& ms = s.mouse;
    const bool changed = erase_cursor(s);
    const geometry g = geometry_of(s.video.mode);
    if (!ms.ready) {
        ms.speed_x = ms.speed_y = ms.speed_double = default_speed;
        ms.buttons = 0;
    }
    ms.ready = 1;
    ms.owner_slot = slot;
    ms.x = std::int16_t(g.virtual_width / 2);
    ms.y = std::int16_t(g.virtual_height / 2);
    ms.rest_x = ms.rest_y = 0;
    ms.speed_rest_x = ms.speed_rest_y = 0;
    full_limits(ms, g);
    ms.mickeys_x = ms.mickeys_y = 0;
    ms.ratio_x = 8;
    ms.ratio_y = 16;
    for (int b = 0; b < mouse_buttons; ++b) {
        ms.presses[b] = ms.releases[b] = 0;
        ms.press_x[b] = ms.press_y[b] = ms.release_x[b] = ms.release_y[b] = 0;
    }
    ms.shown = -1;
    default_shape(ms);
    ms.exclusion = 0;
    ms.handler_mask = ms.handler_seg = ms.handler_off = 0;
    ms.handler_slot = 0;
    ms.queue_head = ms.queue_count = 0;
    return changed;
}

void ensure_ready(machine_state& s) {
    if (!s.mouse.ready) reset(s);
}

bool excluded(const mouse_state& ms) {
    return ms.exclusion && ms.x >= ms.excl_left && ms.x <= ms.excl_right && ms.y >= ms.excl_top &&
           ms.y <= ms.excl_bottom;
}

// The cursor where the driver says, or not at all. In the exclusion area
// it is hidden as by 02h, until 01h shows it again.
bool refresh_cursor(machine_state& s) {
    mouse_state& ms = s.mouse;
    bool changed = erase_cursor(s);
    if (ms.shown < 0) return changed;
    if (excluded(ms)) {
        ms.exclusion = 0;
        --ms.shown;
        return changed;
    }
    return draw_cursor(s) || changed;
}

// A call due to the program's handler, if it asks for one of these events.
// Motion after motion is one call; a full queue takes the event into its
// newest call.
bool queue_event(machine_state& s, std::uint16_t what) {
    mouse_state& ms = s.mouse;
    const std::uint16_t mask = what & ms.handler_mask;
    if (!mask || !(ms.handler_seg | ms.handler_off)) return false; // a handler at 0000:0000 is none
    const geometry g = geometry_of(s.video.mode);
    mouse_event e{mask,         ms.buttons,  stepped(ms.x, g.step_x), stepped(ms.y, g.step_y),
                  ms.mickeys_x, ms.mickeys_y};
    if (ms.queue_count) {
        mouse_event& last = ms.queue[(ms.queue_head + ms.queue_count - 1) % mouse_queue_size];
        if ((last.mask == moved && mask == moved) || ms.queue_count == mouse_queue_size) {
            e.mask = std::uint16_t(e.mask | last.mask);
            last = e;
            return true;
        }
    }
    ms.queue[(ms.queue_head + ms.queue_count) % mouse_queue_size] = e;
    ++ms.queue_count;
    return true;
}

// Mickeys to units at the ratio (mickeys per 8 units), the part short of a
// unit kept for the next motion; at a limit the pointer stops.
void move_axis(std::int16_t& pos, std::int32_t& rest, int mickeys, int ratio, int lo, int hi) {
    rest += mickeys * 8;
    const int units = rest / ratio;
    rest -= units * ratio;
    const int p = pos + units;
    if (p < lo || p > hi) rest = 0;
    pos = clamp16(p, lo, hi);
}

// Motion as the sensitivity makes it: times speed / 50, the rest kept.
int with_speed(int mickeys, int speed, std::int32_t& rest) {
    rest += mickeys * speed;
    const int out = rest / default_speed;
    rest -= out * default_speed;
    return out;
}

void announce(machine_state& s, bool queued, bool drawn) {
    if (queued) bump(s.mouse_seq);
    if (drawn) bump(s.video_seq);
}

// The motion that takes the pointer to (tx, ty) of the virtual screen, as
// the mouse would count it, and the pointer there.
void move_to_units(machine_state& s, int tx, int ty, bool& queued, bool& drawn) {
    mouse_state& ms = s.mouse;
    const int mx = (tx - ms.x) * ms.ratio_x / 8, my = (ty - ms.y) * ms.ratio_y / 8;
    if (tx == ms.x && ty == ms.y) return;
    ms.mickeys_x = std::int16_t(ms.mickeys_x + mx);
    ms.mickeys_y = std::int16_t(ms.mickeys_y + my);
    ms.x = clamp16(tx, ms.min_x, ms.max_x);
    ms.y = clamp16(ty, ms.min_y, ms.max_y);
    ms.rest_x = ms.rest_y = 0;
    queued = queue_event(s, moved);
    drawn = refresh_cursor(s);
}

// A pixel of the current mode to the virtual screen.
void move_to_pixel(machine_state& s, int px, int py, bool& queued, bool& drawn) {
    const geometry g = geometry_of(s.video.mode);
    px = std::clamp(px, 0, g.width - 1);
    py = std::clamp(py, 0, g.height - 1);
    move_to_units(s, px * g.virtual_width / g.width, py * g.virtual_height / g.height, queued, drawn);
}

// 05h and 06h: the buttons held, and for button BX (0 left, 1 right, 2
// middle) the presses or releases since the last call and where the last
// one was.
void button_data(const mouse_state& ms, REGS& r, std::uint16_t* counts, const std::int16_t* xs,
                 const std::int16_t* ys) {
    const std::uint16_t b = r.x.bx;
    r.x.ax = ms.buttons;
    if (b >= mouse_buttons) {
        r.x.bx = r.x.cx = r.x.dx = 0;
        return;
    }
    r.x.bx = counts[b];
    r.x.cx = std::uint16_t(xs[b]);
    r.x.dx = std::uint16_t(ys[b]);
    counts[b] = 0;
}

// 07h and 08h: the limits, either way round; the pointer comes inside.
void limits(std::uint16_t a, std::uint16_t b, std::int16_t& lo, std::int16_t& hi, std::int16_t& pos) {
    lo = std::min(std::int16_t(a), std::int16_t(b));
    hi = std::max(std::int16_t(a), std::int16_t(b));
    pos = clamp16(pos, lo, hi);
}

// The state 16h saves and 17h puts back (a program saves it before it
// starts another, or across its own use of the driver): words, little-endian,
// in this order. What comes back is taken as a program could have set it
// through the functions themselves.
std::int16_t mouse_state::*const saved_words[] = {
    &mouse_state::x,     &mouse_state::y,     &mouse_state::min_x, &mouse_state::max_x, &mouse_state::min_y,
    &mouse_state::max_y, &mouse_state::shown, &mouse_state::hot_x, &mouse_state::hot_y,
};
std::uint16_t mouse_state::*const saved_uwords[] = {
    &mouse_state::ratio_x,      &mouse_state::ratio_y,     &mouse_state::speed_x,  &mouse_state::speed_y,
    &mouse_state::speed_double, &mouse_state::text_and,    &mouse_state::text_xor, &mouse_state::handler_mask,
    &mouse_state::handler_seg,  &mouse_state::handler_off,
};
constexpr std::uint16_t saved_size = 2 * (std::size(saved_words) + std::size(saved_uwords) + 32);

void save_state(const mouse_state& ms, std::uint8_t* to) {
    auto put = [&to](std::uint16_t w) {
        *to++ = std::uint8_t(w);
        *to++ = std::uint8_t(w >> 8);
    };
    for (auto f : saved_words)
        put(std::uint16_t(ms.*f));
    for (auto f : saved_uwords)
        put(ms.*f);
    for (std::uint16_t w : ms.screen_mask)
        put(w);
    for (std::uint16_t w : ms.cursor_mask)
        put(w);
}

void restore_state(mouse_state& ms, const std::uint8_t* from, std::uint32_t slot) {
    auto get = [&from] {
        const std::uint16_t w = std::uint16_t(from[0] | from[1] << 8);
        from += 2;
        return w;
    };
    for (auto f : saved_words)
        ms.*f = std::int16_t(get());
    for (auto f : saved_uwords)
        ms.*f = get();
    for (std::uint16_t& w : ms.screen_mask)
        w = get();
    for (std::uint16_t& w : ms.cursor_mask)
        w = get();
    if (ms.min_x > ms.max_x) std::swap(ms.min_x, ms.max_x);
    if (ms.min_y > ms.max_y) std::swap(ms.min_y, ms.max_y);
    ms.x = clamp16(ms.x, ms.min_x, ms.max_x);
    ms.y = clamp16(ms.y, ms.min_y, ms.max_y);
    ms.rest_x = ms.rest_y = ms.speed_rest_x = ms.speed_rest_y = 0;
    ms.shown = std::min<std::int16_t>(ms.shown, 0);
    if (!ms.ratio_x || !ms.ratio_y) ms.ratio_x = 8, ms.ratio_y = 16;
    ms.speed_x = std::min<std::uint16_t>(ms.speed_x, 100);
    ms.speed_y = std::min<std::uint16_t>(ms.speed_y, 100);
    ms.speed_double = std::min<std::uint16_t>(ms.speed_double, 100);
    ms.exclusion = 0;
    ms.handler_slot = ms.handler_mask ? slot : 0;
    ms.queue_head = ms.queue_count = 0;
}

} // namespace

geometry geometry_of(std::uint8_t mode) {
    const std::uint8_t n = mode_number(mode);
    for (const mode_range& r : modes)
        if (n >= r.first && n <= r.last) return r.g;
    return modes[std::size(modes) - 1].g; // shown as mode 13h's frame buffer
}

void motion(vm& m, int dx, int dy) {
    if (!dx && !dy) return;
    machine_state& s = m.st();
    bool queued = false, drawn = false;
    {
        guard g(s.lock);
        ensure_ready(s);
        mouse_state& ms = s.mouse;
        dx = with_speed(dx, ms.speed_x, ms.speed_rest_x);
        dy = with_speed(dy, ms.speed_y, ms.speed_rest_y);
        if (dx || dy) {
            ms.mickeys_x = std::int16_t(ms.mickeys_x + dx);
            ms.mickeys_y = std::int16_t(ms.mickeys_y + dy);
            move_axis(ms.x, ms.rest_x, dx, ms.ratio_x, ms.min_x, ms.max_x);
            move_axis(ms.y, ms.rest_y, dy, ms.ratio_y, ms.min_y, ms.max_y);
            queued = queue_event(s, moved);
            drawn = refresh_cursor(s);
        }
    }
    announce(s, queued, drawn);
}

void place(vm& m, double fx, double fy) {
    machine_state& s = m.st();
    bool queued = false, drawn = false;
    {
        guard g(s.lock);
        ensure_ready(s);
        const geometry geo = geometry_of(s.video.mode);
        const int px = int(std::clamp(fx, 0.0, 1.0) * geo.width);
        const int py = int(std::clamp(fy, 0.0, 1.0) * geo.height);
        move_to_pixel(s, px, py, queued, drawn);
    }
    announce(s, queued, drawn);
}

void move_to(vm& m, int px, int py) {
    machine_state& s = m.st();
    bool queued = false, drawn = false;
    {
        guard g(s.lock);
        ensure_ready(s);
        move_to_pixel(s, px, py, queued, drawn);
    }
    announce(s, queued, drawn);
}

namespace {

// The buttons to `held`: a press or a release for each that changed.
bool change_buttons(machine_state& s, std::uint8_t held) {
    mouse_state& ms = s.mouse;
    held &= left | right | middle;
    const std::uint8_t changes = held ^ ms.buttons;
    if (!changes) return false;
    const geometry geo = geometry_of(s.video.mode);
    const std::int16_t x = stepped(ms.x, geo.step_x), y = stepped(ms.y, geo.step_y);
    std::uint16_t what = 0;
    for (int b = 0; b < mouse_buttons; ++b) {
        if (!(changes & (1 << b))) continue;
        if (held & (1 << b)) {
            ++ms.presses[b];
            ms.press_x[b] = x;
            ms.press_y[b] = y;
            what = std::uint16_t(what | 1 << (1 + 2 * b)); // left 02h, right 08h, middle 20h
        } else {
            ++ms.releases[b];
            ms.release_x[b] = x;
            ms.release_y[b] = y;
            what = std::uint16_t(what | 1 << (2 + 2 * b)); // left 04h, right 10h, middle 40h
        }
    }
    ms.buttons = held;
    return queue_event(s, what);
}

template <class F> void with_buttons(vm& m, F held_from) {
    machine_state& s = m.st();
    bool queued;
    {
        guard g(s.lock);
        ensure_ready(s);
        queued = change_buttons(s, held_from(s.mouse.buttons));
    }
    announce(s, queued, false);
}

} // namespace

void set_buttons(vm& m, std::uint8_t held) {
    with_buttons(m, [held](std::uint8_t) { return held; });
}

void press(vm& m, std::uint8_t buttons) {
    with_buttons(m, [buttons](std::uint8_t now) { return std::uint8_t(now | buttons); });
}

void release(vm& m, std::uint8_t buttons) {
    with_buttons(m, [buttons](std::uint8_t now) { return std::uint8_t(now & ~buttons); });
}

bool int33(vm& m, REGS& r, std::uint16_t& es, const memory_fn& memory) {
    machine_state& s = m.st();
    std::uint16_t shape[32];
    const std::uint8_t* given = r.x.ax == 0x09 && memory ? memory(es, r.x.dx, sizeof shape) : nullptr;
    std::uint8_t* state =
        (r.x.ax == 0x16 || r.x.ax == 0x17) && memory ? memory(es, r.x.dx, saved_size) : nullptr;
    if (given) std::memcpy(shape, given, sizeof shape); // little-endian words, as the PC has them
    bool known = true, drawn = false;
    {
        guard g(s.lock);
        ensure_ready(s);
        mouse_state& ms = s.mouse;
        const geometry geo = geometry_of(s.video.mode);
        switch (r.x.ax) {
        case 0x00: // reset
        case 0x21: // software reset
            drawn = reset(s, m.own_slot());
            r.x.ax = 0xFFFF;
            r.x.bx = mouse_buttons;
            break;
        case 0x01: // show: the counter up to 0, where the cursor is drawn
            if (ms.shown < 0) ++ms.shown;
            ms.exclusion = 0;
            if (ms.shown == 0) drawn = refresh_cursor(s);
            break;
        case 0x02: // hide
            drawn = erase_cursor(s);
            if (ms.shown > INT16_MIN) --ms.shown;
            break;
        case 0x03:
            r.x.bx = ms.buttons;
            r.x.cx = std::uint16_t(stepped(ms.x, geo.step_x));
            r.x.dx = std::uint16_t(stepped(ms.y, geo.step_y));
            break;
        case 0x04:
            ms.x = clamp16(std::int16_t(r.x.cx), ms.min_x, ms.max_x);
            ms.y = clamp16(std::int16_t(r.x.dx), ms.min_y, ms.max_y);
            ms.rest_x = ms.rest_y = 0;
            drawn = refresh_cursor(s);
            break;
        case 0x05:
            button_data(ms, r, ms.presses, ms.press_x, ms.press_y);
            break;
        case 0x06:
            button_data(ms, r, ms.releases, ms.release_x, ms.release_y);
            break;
        case 0x07:
            limits(r.x.cx, r.x.dx, ms.min_x, ms.max_x, ms.x);
            drawn = refresh_cursor(s);
            break;
        case 0x08:
            limits(r.x.cx, r.x.dx, ms.min_y, ms.max_y, ms.y);
            drawn = refresh_cursor(s);
            break;
        case 0x09: // graphics cursor: hot spot BX, CX; screen mask then cursor mask at ES:DX
            if (!given) break;
            std::copy_n(shape, 16, ms.screen_mask);
            std::copy_n(shape + 16, 16, ms.cursor_mask);
            ms.hot_x = std::int16_t(r.x.bx);
            ms.hot_y = std::int16_t(r.x.cx);
            drawn = refresh_cursor(s);
            break;
        case 0x0A: // text cursor: BX 0 the software one with CX, DX as masks
            if (r.x.bx == 0) {
                ms.text_and = r.x.cx;
                ms.text_xor = r.x.dx;
            } // BX 1, the hardware cursor: the software one stays
            drawn = refresh_cursor(s);
            break;
        case 0x0B:
            r.x.cx = std::uint16_t(ms.mickeys_x);
            r.x.dx = std::uint16_t(ms.mickeys_y);
            ms.mickeys_x = ms.mickeys_y = 0;
            break;
        case 0x0C:
        case 0x14: { // the event handler at ES:DX for the events in CX; 14h returns the old one
            const std::uint16_t old_mask = ms.handler_mask, old_seg = ms.handler_seg,
                                old_off = ms.handler_off;
            ms.handler_mask = r.x.cx;
            ms.handler_seg = es;
            ms.handler_off = r.x.dx;
            ms.handler_slot = m.own_slot();
            ms.queue_head = ms.queue_count = 0;
            if (r.x.ax == 0x14) {
                r.x.cx = old_mask;
                r.x.dx = old_off;
                es = old_seg;
            }
            break;
        }
        case 0x0F:
            if (r.x.cx && r.x.dx) {
                ms.ratio_x = r.x.cx;
                ms.ratio_y = r.x.dx;
            }
            break;
        case 0x10: // exclusion area CX, DX to SI, DI
            ms.exclusion = 1;
            ms.excl_left = std::min(std::int16_t(r.x.cx), std::int16_t(r.x.si));
            ms.excl_right = std::max(std::int16_t(r.x.cx), std::int16_t(r.x.si));
            ms.excl_top = std::min(std::int16_t(r.x.dx), std::int16_t(r.x.di));
            ms.excl_bottom = std::max(std::int16_t(r.x.dx), std::int16_t(r.x.di));
            if (ms.shown == 0) drawn = refresh_cursor(s);
            break;
        case 0x15: // the size of the state 16h saves
            r.x.bx = saved_size;
            break;
        case 0x16:
            if (state) save_state(ms, state);
            break;
        case 0x17:
            if (!state) break;
            drawn = erase_cursor(s);
            restore_state(ms, state, m.own_slot());
            drawn = refresh_cursor(s) || drawn;
            break;
        case 0x1A:
            ms.speed_x = std::min<std::uint16_t>(r.x.bx, 100);
            ms.speed_y = std::min<std::uint16_t>(r.x.cx, 100);
            ms.speed_double = std::min<std::uint16_t>(r.x.dx, 100);
            ms.speed_rest_x = ms.speed_rest_y = 0;
            break;
        case 0x1B:
            r.x.bx = ms.speed_x;
            r.x.cx = ms.speed_y;
            r.x.dx = ms.speed_double;
            break;
        case 0x24:
            r.x.bx = driver_version;
            r.x.cx = ps2_mouse;
            break;
        default:
            known = false;
            break;
        }
    }
    announce(s, false, drawn);
    return known;
}

void int33(vm& m, REGS& r) {
    if (r.x.ax == 0x09 || r.x.ax == 0x0C || r.x.ax == 0x14 || r.x.ax == 0x16 || r.x.ax == 0x17)
        return; // far pointers a native program has not
    std::uint16_t es = 0;
    int33(m, r, es, nullptr);
}

void mode_set(vm& m, std::uint8_t mode) {
    machine_state& s = m.st();
    bool drawn;
    {
        guard g(s.lock);
        mouse_state& ms = s.mouse;
        if (!ms.ready) return; // set up for the mode it first meets
        drawn = erase_cursor(s);
        ms.shown = -1;
        ms.exclusion = 0;
        full_limits(ms, geometry_of(mode));
    }
    announce(s, false, drawn);
}

bool next_call(vm& m, handler_call& call) {
    machine_state& s = m.st();
    guard g(s.lock);
    mouse_state& ms = s.mouse;
    if (!ms.queue_count || ms.handler_slot != m.own_slot()) return false;
    call.seg = ms.handler_seg;
    call.off = ms.handler_off;
    call.event = ms.queue[ms.queue_head];
    ms.queue_head = std::uint8_t((ms.queue_head + 1) % mouse_queue_size);
    --ms.queue_count;
    return true;
}

void slot_gone(machine_state& s, std::uint32_t slot) {
    mouse_state& ms = s.mouse;
    if (!ms.ready || !slot) return;
    if (ms.handler_slot == slot) {
        ms.handler_mask = ms.handler_seg = ms.handler_off = 0;
        ms.handler_slot = 0;
        ms.queue_head = ms.queue_count = 0;
    }
    if (ms.owner_slot != slot) return;
    ms.owner_slot = 0;
    ms.shown = -1;
    if (erase_cursor(s)) bump(s.video_seq); // a wake-up only: fine under the lock
}

void program_ended(vm& m) {
    guard g(m.st().lock);
    slot_gone(m.st(), m.own_slot());
}

} // namespace pc::mouse
