// The window front end's logic that needs no SDL: host keys to PC scan
// codes, the lock keys following the host, the text cursor, and where the
// picture goes in the window (whether the screen changed is pc/screen.h's). Host keys are SDL scancodes
// (USB HID usage numbers, so physical keys whatever the layout), passed as
// plain ints.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/keys.h"
#include "pc/render.h"
#include "pc/state.h"

namespace pc::window {

// The PC key an SDL scancode stands for; nullptr for keys the PC has no
// code for (GUI keys, media keys, F13 and up, ...).
const keys::key* pc_key(int sdl_scancode);

// The host key that ends the machine (pc/frontend.h): Ctrl with the key
// right of P, ] on a US keyboard, and no other modifier.
struct modifiers {
    bool ctrl = false, alt = false, shift = false, gui = false;
};
bool is_end_key(int sdl_scancode, modifiers held);

// The Num Lock and Caps Lock of one side.
struct locks {
    bool num = false;
    bool caps = false;
    bool operator==(const locks&) const = default;
};

inline locks machine_locks(std::uint8_t kbflags) {
    return {(kbflags & kf_num) != 0, (kbflags & kf_caps) != 0};
}

// Turns host key events into scan code bytes and keeps the machine's lock
// state following the host's: before a key is sent, a lock that differs is
// toggled with its key's make and break, as if the person had pressed it.
class key_translator {
  public:
    // The machine's flags. Taken as the lock state only when settled (every
    // byte sent so far has gone through the machine's keyboard handler);
    // until then the translator keeps its own account of the toggles it sent.
    void observe_machine(std::uint8_t kbflags, bool settled);

    // A host key went down (repeat: held and auto-repeating) or up; appends
    // the bytes to send. Repeats send the make code again, as a PC keyboard's
    // typematic does; the lock keys themselves do not repeat; Pause has no
    // break code.
    void key(int sdl_scancode, bool down, bool repeat, locks host, std::vector<std::uint8_t>& out);

    // Toggles the machine's locks to the host's (start, focus gained).
    void sync(locks host, std::vector<std::uint8_t>& out);

    // Breaks for every key still held (focus lost: the host will not tell
    // us when they come up).
    void release_all(std::vector<std::uint8_t>& out);

    locks machine() const { return machine_; }

  private:
    locks machine_{};
    std::bitset<512> held_;
};

// How the 640x400 picture fills the window: the shown picture (pc/render.h)
// scaled by whole numbers.
using pc::aspect;
using pc::source_row;

constexpr int content_width = image_width;
constexpr int content_height(aspect a) {
    return shown_height(a);
}

struct rect {
    int x, y, w, h;
    bool operator==(const rect&) const = default;
};

// The content's place in an output of out_w x out_h pixels: the largest
// whole-number scale that fits, centred; an output smaller than the content
// gets the largest rectangle of the content's shape that fits.
rect place(aspect a, int out_w, int out_h);

// The scale of a new window: 2 where the usable screen area takes it with
// room for the window's frame, else 1.
int default_scale(aspect a, int usable_w, int usable_h);

// The text cursor as the VGA draws it in the text modes: scan lines 13 and 14 of
// its cell in the cell's foreground colour, blinking every 8 frames. The
// cell is width pixels wide: 16 in the 40-column modes, else 8.
struct cursor_mark {
    bool shown = false;
    int col = 0, row = 0;
    rgb colour{};
    int width = 8;
};
constexpr int cursor_first_line = 13;
constexpr int cursor_lines = 2;
constexpr std::uint64_t cursor_phase_ns = 8'000'000'000ull / 70; // 8 frames of 70 Hz
constexpr bool cursor_blink_on(std::uint64_t ns) {
    return (ns / cursor_phase_ns) % 2 == 0;
}

// The cursor for a state: shown in a text mode when inside the screen (the
// blink phase is the caller's).
cursor_mark cursor_of(const video_state& v);

// The content as 32-bit XRGB pixels (content_width x content_height), the
// picture rows placed by source_row and the cursor drawn over them.
void compose(const std::vector<rgb>& image, aspect a, const cursor_mark& cursor, std::uint32_t* out);

// The content rows that differ between two contents, as [first, last + 1);
// first == end when none.
struct row_span {
    int first = 0, end = 0;
    bool empty() const { return first >= end; }
    void add(row_span o) {
        if (o.empty()) return;
        if (empty())
            *this = o;
        else
            *this = {std::min(first, o.first), std::max(end, o.end)};
    }
};
row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int height);

// Content rows [rows.first, rows.end) scaled by s (each pixel an s x s
// block) into 32-bit pixels at dst, the place of content pixel (0, 0), with
// dst_pitch pixels between rows.
void scale_rows(const std::uint32_t* content, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch);

} // namespace pc::window
