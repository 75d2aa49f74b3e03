/*
 * Turns host key events into scan code bytes for the PC keyboard, and the machine's picture into
 * 32-bit pixels for a window. A key event is looked up in a table built on first use, and its make
 * or break bytes are appended to the caller's vector. The translator remembers which host keys are
 * held and what it believes the machine's locks to be, so its results depend on the order of
 * events. For the picture, compose writes an unscaled image, changed_rows finds the band where two
 * such images differ, and scale_rows enlarges a band by a whole factor.
 */
#include "pc/window_keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#if PC_HAVE_SDL2
#include <SDL_scancode.h>
#endif

namespace pc::window {

namespace {

// SDL scancodes are USB HID keyboard usages; the numbers are fixed.
namespace sc {
constexpr int a = 4, z = 29, d1 = 30, d0 = 39;
constexpr int enter = 40, esc = 41, backspace = 42, tab = 43, space = 44, minus = 45, equals = 46;
constexpr int lbracket = 47, rbracket = 48, backslash = 49, nonus_hash = 50, semicolon = 51;
constexpr int apostrophe = 52, grave = 53, comma = 54, period = 55, slash = 56, capslock = 57;
constexpr int f1 = 58, f12 = 69, printscreen = 70, scrolllock = 71, pause = 72;
constexpr int insert = 73, home = 74, pageup = 75, del = 76, end = 77, pagedown = 78;
constexpr int right = 79, left = 80, down = 81, up = 82, numlock = 83;
constexpr int kp_divide = 84, kp_multiply = 85, kp_minus = 86, kp_plus = 87, kp_enter = 88;
// The keypad digits run 1 to 9 and then 0, so KP7 is kp_1 + 6 = 95 and kp_0 is kp_1 + 9 = 98.
constexpr int kp_1 = 89, kp_0 = 98, kp_period = 99;
constexpr int lctrl = 224, lshift = 225, lalt = 226, rctrl = 228, rshift = 229, ralt = 230;
} // namespace sc

#if PC_HAVE_SDL2
// Checks the ends of the runs and some single keys against SDL's header where it is available;
// without SDL the numbers above serve alone.
static_assert(sc::a == SDL_SCANCODE_A && sc::z == SDL_SCANCODE_Z && sc::d1 == SDL_SCANCODE_1 &&
              sc::d0 == SDL_SCANCODE_0 && sc::grave == SDL_SCANCODE_GRAVE && sc::f12 == SDL_SCANCODE_F12 &&
              sc::pause == SDL_SCANCODE_PAUSE && sc::up == SDL_SCANCODE_UP &&
              sc::numlock == SDL_SCANCODE_NUMLOCKCLEAR && sc::kp_enter == SDL_SCANCODE_KP_ENTER &&
              sc::kp_1 == SDL_SCANCODE_KP_1 && sc::kp_0 == SDL_SCANCODE_KP_0 &&
              sc::nonus_hash == SDL_SCANCODE_NONUSHASH && sc::lctrl == SDL_SCANCODE_LCTRL &&
              sc::ralt == SDL_SCANCODE_RALT);
#endif

// One row a host key: the PC key at the same place of the 101-key keyboard,
// by its name in the machine's key table. Letters, digits and F1-F10 follow
// in runs.
struct row {
    int scancode;
    std::string_view name;
};

// Two host keys may share one PC key, as Backslash shows. Each scancode must be below table_size,
// because the table constructor indexes with it unchecked.
constexpr row rows[] = {
    {sc::esc, "Esc"},
    {sc::minus, "Minus"},
    {sc::equals, "Equals"},
    {sc::backspace, "Backspace"},
    {sc::tab, "Tab"},
    {sc::lbracket, "LBracket"},
    {sc::rbracket, "RBracket"},
    {sc::enter, "Enter"},
    {sc::lctrl, "Ctrl"},
    {sc::semicolon, "Semicolon"},
    {sc::apostrophe, "Quote"},
    {sc::grave, "Grave"},
    {sc::lshift, "LShift"},
    {sc::backslash, "Backslash"},
    {sc::nonus_hash, "Backslash"}, // the ISO key beside Enter sits where \ does
    {sc::comma, "Comma"},
    {sc::period, "Period"},
    {sc::slash, "Slash"},
    {sc::rshift, "RShift"},
    {sc::kp_multiply, "KP*"},
    {sc::lalt, "Alt"},
    {sc::space, "Space"},
    {sc::capslock, "CapsLock"},
    {sc::numlock, "NumLock"},
    {sc::scrolllock, "ScrollLock"},
    {sc::kp_1 + 6, "KP7"},
    {sc::kp_1 + 7, "KP8"},
    {sc::kp_1 + 8, "KP9"},
    {sc::kp_minus, "KP-"},
    {sc::kp_1 + 3, "KP4"},
    {sc::kp_1 + 4, "KP5"},
    {sc::kp_1 + 5, "KP6"},
    {sc::kp_plus, "KP+"},
    {sc::kp_1, "KP1"},
    {sc::kp_1 + 1, "KP2"},
    {sc::kp_1 + 2, "KP3"},
    {sc::kp_0, "KP0"},
    {sc::kp_period, "KP."},
    {sc::f1 + 10, "F11"},
    {sc::f1 + 11, "F12"},
    {sc::kp_enter, "KPEnter"},
    {sc::rctrl, "RCtrl"},
    {sc::kp_divide, "KP/"},
    {sc::ralt, "RAlt"},
    {sc::printscreen, "PrtSc"},
    {sc::pause, "Pause"},
    {sc::home, "Home"},
    {sc::up, "Up"},
    {sc::pageup, "PgUp"},
    {sc::left, "Left"},
    {sc::right, "Right"},
    {sc::end, "End"},
    {sc::down, "Down"},
    {sc::pagedown, "PgDn"},
    {sc::insert, "Ins"},
    {sc::del, "Del"},
};

constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
// The scancodes also put 0 after 9: index 9 is "0" and lands on d1 + 9 = 39, which is d0.
constexpr std::string_view digits = "1234567890"; // in keyboard order
constexpr std::string_view fkeys[10] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};

constexpr int table_size = 256;

struct table {
    // Starts out all null; a scancode that no run or row fills stays null, and key() then ignores
    // that host key.
    std::array<const keys::key*, table_size> by_scancode{};

    table() {
        for (int i = 0; i < 26; ++i)
            by_scancode[sc::a + i] = keys::find(letters.substr(std::size_t(i), 1));
        for (int i = 0; i < 10; ++i)
            by_scancode[sc::d1 + i] = keys::find(digits.substr(std::size_t(i), 1));
        for (int i = 0; i < 10; ++i)
            by_scancode[sc::f1 + i] = keys::find(fkeys[i]);
        for (const row& r : rows)
            by_scancode[r.scancode] = keys::find(r.name);
    }
};

const table& key_table() {
    // Built at the first call, so keys::find is not run during static initialisation, when tables
    // in other source files might not be ready.
    static const table t;
    return t;
}

// Keys a PC keyboard does not repeat: the locks (the BIOS would toggle them
// again) and Pause.
bool no_repeat(int scancode) {
    return scancode == sc::numlock || scancode == sc::capslock || scancode == sc::scrolllock ||
           scancode == sc::pause;
}

// Appends a full press and release, which flips a lock once. The scancode needs an entry in the
// key table, since k is used without a null test; sync passes only Num Lock and Caps Lock.
void append_toggle(int scancode, std::vector<std::uint8_t>& out) {
    const keys::key* k = pc_key(scancode);
    keys::append_make(*k, out);
    keys::append_break(*k, out);
}

} // namespace

// Tests the key's position, not the character it types, and wants Ctrl alone: Ctrl+Shift+] does
// not match.
bool is_end_key(int sdl_scancode, modifiers held) {
    return sdl_scancode == sc::rbracket && held.ctrl && !held.alt && !held.shift && !held.gui;
}

const keys::key* pc_key(int sdl_scancode) {
    if (sdl_scancode < 0 || sdl_scancode >= table_size) return nullptr;
    return key_table().by_scancode[sdl_scancode];
}

void key_translator::observe_machine(std::uint8_t kbflags, bool settled) {
    // An unsettled reading is dropped, so machine_ keeps the state that key and sync predicted.
    // Taking an outdated one would make the next sync send a toggle that is not wanted.
    if (settled) machine_ = machine_locks(kbflags);
}

// Brings the machine's locks in line with the host's. With Num Lock on at the host and off in
// machine_, it appends one press and release and records the new state at once, so a second call
// appends nothing.
void key_translator::sync(locks host, std::vector<std::uint8_t>& out) {
    if (host.num != machine_.num) {
        append_toggle(sc::numlock, out);
        machine_.num = host.num;
    }
    if (host.caps != machine_.caps) {
        append_toggle(sc::capslock, out);
        machine_.caps = host.caps;
    }
}

void key_translator::key(int sdl_scancode, bool down, bool repeat, locks host,
                         std::vector<std::uint8_t>& out) {
    const keys::key* k = pc_key(sdl_scancode);
    if (!k) return;
    const auto bit = std::size_t(sdl_scancode);
    // A release counts only if the press was recorded here; one that arrives after release_all
    // adds no second break code.
    if (!down) {
        // Pause has no break code.
        if (held_[bit] && sdl_scancode != sc::pause) keys::append_break(*k, out);
        held_[bit] = false;
        return;
    }
    // A repeat for a key not recorded as held is treated as a fresh press, so its locks are synced
    // too.
    const bool again = repeat && held_[bit];
    if (again && no_repeat(sdl_scancode)) return;
    if (sdl_scancode == sc::numlock || sdl_scancode == sc::capslock) {
        // The host toggles its lock on this press, and the machine will too.
        if (sdl_scancode == sc::numlock)
            machine_.num = !machine_.num;
        else
            machine_.caps = !machine_.caps;
    } else if (!again) {
        // The lock toggles must precede this key's make code, so that the machine reads the key
        // under the right locks. The lock keys themselves skip this: if host already showed the
        // new state, sync would add a toggle and the key's own press would undo it.
        sync(host, out);
    }
    held_[bit] = true;
    keys::append_make(*k, out);
}

// Lifts every held key, so none stays down in the machine when its release will not arrive here.
void key_translator::release_all(std::vector<std::uint8_t>& out) {
    for (int s = 0; s < table_size; ++s) {
        if (!held_[std::size_t(s)]) continue;
        held_[std::size_t(s)] = false;
        const keys::key* k = pc_key(s);
        if (k && s != sc::pause) keys::append_break(*k, out);
    }
}

rect place(aspect a, int out_w, int out_h) {
    const int cw = content_width, ch = content_height(a);
    // Whole-number division picks the largest whole scale that fits both ways: room for 2.5 widths
    // and 3 heights gives 2. It is 0 when the output is smaller than the content in either
    // direction.
    int s = std::min(out_w / cw, out_h / ch);
    int w, h;
    if (s >= 1) {
        w = cw * s;
        h = ch * s;
    } else if (long(out_w) * ch <= long(out_h) * cw) {
        w = std::max(out_w, 1);
        h = std::max(int(long(out_w) * ch / cw), 1);
    } else {
        h = std::max(out_h, 1);
        w = std::max(int(long(out_h) * cw / ch), 1);
    }
    // Centres the picture; with 5 spare columns, 2 go left and 3 right.
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

int default_scale(aspect a, int usable_w, int usable_h) {
    // Room for a title bar and borders around the content.
    constexpr int frame_w = 16, frame_h = 64;
    const bool two = usable_w >= 2 * content_width + frame_w && usable_h >= 2 * content_height(a) + frame_h;
    return two ? 2 : 1;
}

cursor_mark cursor_of(const video_state& v) {
    cursor_mark c;
    const int cols = text_stride(v.mode);
    // Outside text mode, or with the cursor beyond the visible cells, the mark is returned with
    // its defaults.
    if (!is_text_mode(v.mode) || v.cursor_x >= cols || v.cursor_y >= text_rows) return c;
    c.shown = true;
    c.col = v.cursor_x;
    c.row = v.cursor_y;
    c.width = image_width / cols;
    // The high byte of a cell is its attribute, and the low four bits of that are the foreground
    // colour: cell 0x1E41 gives 0x1E, then entry 14.
    const std::uint8_t attr = std::uint8_t(v.text[c.row * cols + c.col] >> 8);
    c.colour = dac_rgb(v.dac[attribute_dac_entry(attr & 15)]);
    return c;
}

// Fills content_width by content_height(a) pixels, packed as 0x00RRGGBB, so out must have room for
// them all.
void compose(const std::vector<rgb>& image, aspect a, const cursor_mark& cursor, std::uint32_t* out) {
    const int h = content_height(a);
    const int cursor_top = cursor.row * 16 + cursor_first_line;
    const std::uint32_t cursor_px =
        std::uint32_t(cursor.colour.r) << 16 | std::uint32_t(cursor.colour.g) << 8 | cursor.colour.b;
    for (int y = 0; y < h; ++y) {
        // Several output rows may come from one image row. The cursor test below uses sy, not y,
        // so the cursor is stretched along with the text.
        const int sy = source_row(a, y);
        const rgb* src = image.data() + std::size_t(sy) * image_width;
        std::uint32_t* dst = out + std::size_t(y) * content_width;
        for (int x = 0; x < content_width; ++x)
            dst[x] = std::uint32_t(src[x].r) << 16 | std::uint32_t(src[x].g) << 8 | src[x].b;
        if (cursor.shown && sy >= cursor_top && sy < cursor_top + cursor_lines)
            std::fill_n(dst + cursor.col * cursor.width, cursor.width, cursor_px);
    }
}

// Returns a half-open span from the first to the last differing row: if only rows 10 and 20
// differ, it is {10, 21}, with the equal rows between included.
row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int height) {
    const std::size_t row = content_width * sizeof(std::uint32_t);
    int first = 0, end = height;
    while (first < height && std::memcmp(a + std::size_t(first) * content_width,
                                         b + std::size_t(first) * content_width, row) == 0)
        ++first;
    if (first == height) return {};
    // Needs no lower bound, because row first is known to differ and stops the loop.
    while (std::memcmp(a + std::size_t(end - 1) * content_width, b + std::size_t(end - 1) * content_width,
                       row) == 0)
        --end;
    return {first, end};
}

namespace {

// The factor is a template argument, so the inner loop has a fixed count the compiler can unroll.
template <int S> void widen_row(const std::uint32_t* src, std::uint32_t* out) {
    for (int x = 0; x < content_width; ++x)
        for (int k = 0; k < S; ++k)
            out[x * S + k] = src[x];
}

void widen_row(const std::uint32_t* src, std::uint32_t* out, int s) {
    switch (s) {
    case 1:
        std::memcpy(out, src, content_width * 4);
        break;
    case 2:
        widen_row<2>(src, out);
        break;
    case 3:
        widen_row<3>(src, out);
        break;
    default:
        for (int x = 0; x < content_width; ++x, out += s)
            std::fill_n(out, s, src[x]);
    }
}

} // namespace

void scale_rows(const std::uint32_t* content, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch) {
    for (int y = rows.first; y < rows.end; ++y) {
        std::uint32_t* first = dst + std::size_t(y) * std::size_t(s) * dst_pitch;
        widen_row(content + std::size_t(y) * content_width, first, s);
        // The row is widened once and then copied to its other lines. The pitch must be at least
        // content_width * s, or the lines would overlap.
        for (int k = 1; k < s; ++k)
            std::memcpy(first + std::size_t(k) * dst_pitch, first,
                        std::size_t(content_width) * std::size_t(s) * 4);
    }
}

} // namespace pc::window
