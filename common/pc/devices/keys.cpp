// The key table (names, set-1 codes) and the BIOS keyboard translation of a
// PC/AT with the enhanced keyboard, as interrupt 16h AH=00h returns codes:
// codes that only AH=10h knows (F11, F12, Alt+Enter, Ctrl+Up, ...) give
// nothing, and the gray keys give ASCII 00h.
#include "pc/devices/keys.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "pc/machine/state.h"

namespace pc::keys {
namespace {

constexpr std::uint16_t no = 0xFFFF; // the key gives nothing in this state

enum class kind : std::uint8_t {
    plain,  // Alt, else Ctrl, else Shift picks the column
    letter, // as plain, with Caps Lock inverting Shift
    pad,    // keypad: Num Lock inverts Shift; the alt column is the digit of Alt+keypad entry
    shift,  // sets flag while held
    lock,   // toggles flag when pressed
};

struct row {
    key k;
    kind type;
    std::uint8_t flag; // the kbflag bit a shift or lock key changes; kf_insert for the Ins keys
    std::uint16_t normal, shift, ctrl, alt;
};

// Pause has no make code of its own: it is listed as E0 45, which no key sends,
// and sent as E1 1D 45 E1 9D C5. PrtSc is sent wrapped in fake shifts.
// clang-format off
constexpr row rows[] = {
    // name              code  e0      kind          flag       normal  shift   ctrl    alt
    {{"Esc",       0x01, false}, kind::plain,  0,         0x011B, 0x011B, 0x011B, no},
    {{"1",         0x02, false}, kind::plain,  0,         0x0231, 0x0221, no,     0x7800},
    {{"2",         0x03, false}, kind::plain,  0,         0x0332, 0x0340, 0x0300, 0x7900},
    {{"3",         0x04, false}, kind::plain,  0,         0x0433, 0x0423, no,     0x7A00},
    {{"4",         0x05, false}, kind::plain,  0,         0x0534, 0x0524, no,     0x7B00},
    {{"5",         0x06, false}, kind::plain,  0,         0x0635, 0x0625, no,     0x7C00},
    {{"6",         0x07, false}, kind::plain,  0,         0x0736, 0x075E, 0x071E, 0x7D00},
    {{"7",         0x08, false}, kind::plain,  0,         0x0837, 0x0826, no,     0x7E00},
    {{"8",         0x09, false}, kind::plain,  0,         0x0938, 0x092A, no,     0x7F00},
    {{"9",         0x0A, false}, kind::plain,  0,         0x0A39, 0x0A28, no,     0x8000},
    {{"0",         0x0B, false}, kind::plain,  0,         0x0B30, 0x0B29, no,     0x8100},
    {{"Minus",     0x0C, false}, kind::plain,  0,         0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {{"Equals",    0x0D, false}, kind::plain,  0,         0x0D3D, 0x0D2B, no,     0x8300},
    {{"Backspace", 0x0E, false}, kind::plain,  0,         0x0E08, 0x0E08, 0x0E7F, no},
    {{"Tab",       0x0F, false}, kind::plain,  0,         0x0F09, 0x0F00, no,     no},
    {{"q",         0x10, false}, kind::letter, 0,         0x1071, 0x1051, 0x1011, 0x1000},
    {{"w",         0x11, false}, kind::letter, 0,         0x1177, 0x1157, 0x1117, 0x1100},
    {{"e",         0x12, false}, kind::letter, 0,         0x1265, 0x1245, 0x1205, 0x1200},
    {{"r",         0x13, false}, kind::letter, 0,         0x1372, 0x1352, 0x1312, 0x1300},
    {{"t",         0x14, false}, kind::letter, 0,         0x1474, 0x1454, 0x1414, 0x1400},
    {{"y",         0x15, false}, kind::letter, 0,         0x1579, 0x1559, 0x1519, 0x1500},
    {{"u",         0x16, false}, kind::letter, 0,         0x1675, 0x1655, 0x1615, 0x1600},
    {{"i",         0x17, false}, kind::letter, 0,         0x1769, 0x1749, 0x1709, 0x1700},
    {{"o",         0x18, false}, kind::letter, 0,         0x186F, 0x184F, 0x180F, 0x1800},
    {{"p",         0x19, false}, kind::letter, 0,         0x1970, 0x1950, 0x1910, 0x1900},
    {{"LBracket",  0x1A, false}, kind::plain,  0,         0x1A5B, 0x1A7B, 0x1A1B, no},
    {{"RBracket",  0x1B, false}, kind::plain,  0,         0x1B5D, 0x1B7D, 0x1B1D, no},
    {{"Enter",     0x1C, false}, kind::plain,  0,         0x1C0D, 0x1C0D, 0x1C0A, no},
    {{"Ctrl",      0x1D, false}, kind::shift,  kf_ctrl,   no,     no,     no,     no},
    {{"a",         0x1E, false}, kind::letter, 0,         0x1E61, 0x1E41, 0x1E01, 0x1E00},
    {{"s",         0x1F, false}, kind::letter, 0,         0x1F73, 0x1F53, 0x1F13, 0x1F00},
    {{"d",         0x20, false}, kind::letter, 0,         0x2064, 0x2044, 0x2004, 0x2000},
    {{"f",         0x21, false}, kind::letter, 0,         0x2166, 0x2146, 0x2106, 0x2100},
    {{"g",         0x22, false}, kind::letter, 0,         0x2267, 0x2247, 0x2207, 0x2200},
    {{"h",         0x23, false}, kind::letter, 0,         0x2368, 0x2348, 0x2308, 0x2300},
    {{"j",         0x24, false}, kind::letter, 0,         0x246A, 0x244A, 0x240A, 0x2400},
    {{"k",         0x25, false}, kind::letter, 0,         0x256B, 0x254B, 0x250B, 0x2500},
    {{"l",         0x26, false}, kind::letter, 0,         0x266C, 0x264C, 0x260C, 0x2600},
    {{"Semicolon", 0x27, false}, kind::plain,  0,         0x273B, 0x273A, no,     no},
    {{"Quote",     0x28, false}, kind::plain,  0,         0x2827, 0x2822, no,     no},
    {{"Grave",     0x29, false}, kind::plain,  0,         0x2960, 0x297E, no,     no},
    {{"LShift",    0x2A, false}, kind::shift,  kf_lshift, no,     no,     no,     no},
    {{"Backslash", 0x2B, false}, kind::plain,  0,         0x2B5C, 0x2B7C, 0x2B1C, no},
    {{"z",         0x2C, false}, kind::letter, 0,         0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    {{"x",         0x2D, false}, kind::letter, 0,         0x2D78, 0x2D58, 0x2D18, 0x2D00},
    {{"c",         0x2E, false}, kind::letter, 0,         0x2E63, 0x2E43, 0x2E03, 0x2E00},
    {{"v",         0x2F, false}, kind::letter, 0,         0x2F76, 0x2F56, 0x2F16, 0x2F00},
    {{"b",         0x30, false}, kind::letter, 0,         0x3062, 0x3042, 0x3002, 0x3000},
    {{"n",         0x31, false}, kind::letter, 0,         0x316E, 0x314E, 0x310E, 0x3100},
    {{"m",         0x32, false}, kind::letter, 0,         0x326D, 0x324D, 0x320D, 0x3200},
    {{"Comma",     0x33, false}, kind::plain,  0,         0x332C, 0x333C, no,     no},
    {{"Period",    0x34, false}, kind::plain,  0,         0x342E, 0x343E, no,     no},
    {{"Slash",     0x35, false}, kind::plain,  0,         0x352F, 0x353F, no,     no},
    {{"RShift",    0x36, false}, kind::shift,  kf_rshift, no,     no,     no,     no},
    {{"KP*",       0x37, false}, kind::pad,    0,         0x372A, 0x372A, no,     no},
    {{"Alt",       0x38, false}, kind::shift,  kf_alt,    no,     no,     no,     no},
    {{"Space",     0x39, false}, kind::plain,  0,         0x3920, 0x3920, 0x3920, 0x3920},
    {{"CapsLock",  0x3A, false}, kind::lock,   kf_caps,   no,     no,     no,     no},
    {{"F1",        0x3B, false}, kind::plain,  0,         0x3B00, 0x5400, 0x5E00, 0x6800},
    {{"F2",        0x3C, false}, kind::plain,  0,         0x3C00, 0x5500, 0x5F00, 0x6900},
    {{"F3",        0x3D, false}, kind::plain,  0,         0x3D00, 0x5600, 0x6000, 0x6A00},
    {{"F4",        0x3E, false}, kind::plain,  0,         0x3E00, 0x5700, 0x6100, 0x6B00},
    {{"F5",        0x3F, false}, kind::plain,  0,         0x3F00, 0x5800, 0x6200, 0x6C00},
    {{"F6",        0x40, false}, kind::plain,  0,         0x4000, 0x5900, 0x6300, 0x6D00},
    {{"F7",        0x41, false}, kind::plain,  0,         0x4100, 0x5A00, 0x6400, 0x6E00},
    {{"F8",        0x42, false}, kind::plain,  0,         0x4200, 0x5B00, 0x6500, 0x6F00},
    {{"F9",        0x43, false}, kind::plain,  0,         0x4300, 0x5C00, 0x6600, 0x7000},
    {{"F10",       0x44, false}, kind::plain,  0,         0x4400, 0x5D00, 0x6700, 0x7100},
    {{"NumLock",   0x45, false}, kind::lock,   kf_num,    no,     no,     no,     no},
    {{"ScrollLock",0x46, false}, kind::lock,   kf_scroll, no,     no,     no,     no},
    {{"KP7",       0x47, false}, kind::pad,    0,         0x4700, 0x4737, 0x7700, 7},
    {{"KP8",       0x48, false}, kind::pad,    0,         0x4800, 0x4838, no,     8},
    {{"KP9",       0x49, false}, kind::pad,    0,         0x4900, 0x4939, 0x8400, 9},
    {{"KP-",       0x4A, false}, kind::pad,    0,         0x4A2D, 0x4A2D, no,     no},
    {{"KP4",       0x4B, false}, kind::pad,    0,         0x4B00, 0x4B34, 0x7300, 4},
    {{"KP5",       0x4C, false}, kind::pad,    0,         no,     0x4C35, no,     5},
    {{"KP6",       0x4D, false}, kind::pad,    0,         0x4D00, 0x4D36, 0x7400, 6},
    {{"KP+",       0x4E, false}, kind::pad,    0,         0x4E2B, 0x4E2B, no,     no},
    {{"KP1",       0x4F, false}, kind::pad,    0,         0x4F00, 0x4F31, 0x7500, 1},
    {{"KP2",       0x50, false}, kind::pad,    0,         0x5000, 0x5032, no,     2},
    {{"KP3",       0x51, false}, kind::pad,    0,         0x5100, 0x5133, 0x7600, 3},
    {{"KP0",       0x52, false}, kind::pad,    kf_insert, 0x5200, 0x5230, no,     0},
    {{"KP.",       0x53, false}, kind::pad,    0,         0x5300, 0x532E, no,     no},
    {{"F11",       0x57, false}, kind::plain,  0,         no,     no,     no,     no},
    {{"F12",       0x58, false}, kind::plain,  0,         no,     no,     no,     no},
    {{"KPEnter",   0x1C, true},  kind::plain,  0,         0x1C0D, 0x1C0D, 0x1C0A, no},
    {{"RCtrl",     0x1D, true},  kind::shift,  kf_ctrl,   no,     no,     no,     no},
    {{"KP/",       0x35, true},  kind::plain,  0,         0x352F, 0x352F, no,     no},
    {{"PrtSc",     0x37, true},  kind::plain,  0,         no,     no,     0x7200, no},
    {{"RAlt",      0x38, true},  kind::shift,  kf_alt,    no,     no,     no,     no},
    {{"Pause",     0x45, true},  kind::plain,  0,         no,     no,     no,     no},
    {{"Home",      0x47, true},  kind::plain,  0,         0x4700, 0x4700, 0x7700, no},
    {{"Up",        0x48, true},  kind::plain,  0,         0x4800, 0x4800, no,     no},
    {{"PgUp",      0x49, true},  kind::plain,  0,         0x4900, 0x4900, 0x8400, no},
    {{"Left",      0x4B, true},  kind::plain,  0,         0x4B00, 0x4B00, 0x7300, no},
    {{"Right",     0x4D, true},  kind::plain,  0,         0x4D00, 0x4D00, 0x7400, no},
    {{"End",       0x4F, true},  kind::plain,  0,         0x4F00, 0x4F00, 0x7500, no},
    {{"Down",      0x50, true},  kind::plain,  0,         0x5000, 0x5000, no,     no},
    {{"PgDn",      0x51, true},  kind::plain,  0,         0x5100, 0x5100, 0x7600, no},
    {{"Ins",       0x52, true},  kind::plain,  kf_insert, 0x5200, 0x5200, no,     no},
    {{"Del",       0x53, true},  kind::plain,  0,         0x5300, 0x5300, no,     no},
};
// clang-format on

constexpr std::size_t row_count = std::size(rows);
constexpr std::uint8_t no_row = 0xFF;
static_assert(row_count < no_row);

constexpr unsigned slot(std::uint8_t code, bool e0) {
    return code | (e0 ? 0x80u : 0u);
}

// Row by make code (E0 keys in the upper half).
constexpr auto by_code = [] {
    std::array<std::uint8_t, 256> a{};
    a.fill(no_row);
    for (std::size_t i = 0; i < row_count; ++i)
        a[slot(rows[i].k.code, rows[i].k.e0)] = static_cast<std::uint8_t>(i);
    return a;
}();

constexpr bool codes_unique() {
    for (std::size_t i = 0; i < row_count; ++i)
        if (rows[i].k.code >= 0x80 || by_code[slot(rows[i].k.code, rows[i].k.e0)] != i) return false;
    return true;
}
static_assert(codes_unique(), "two rows share a code");

// The main-keyboard key (and shift) that types each ASCII code, unshifted first.
struct char_key {
    std::uint8_t row = no_row;
    bool shift = false;
};
constexpr auto by_char = [] {
    std::array<char_key, 128> a{};
    for (bool shift : {false, true})
        for (std::size_t i = 0; i < row_count; ++i) {
            const row& r = rows[i];
            if (r.k.e0 || (r.type != kind::plain && r.type != kind::letter)) continue;
            const std::uint16_t c = shift ? r.shift : r.normal;
            const unsigned ascii = c & 0xFF;
            if (c != no && ascii != 0 && ascii < 0x80 && a[ascii].row == no_row)
                a[ascii] = {static_cast<std::uint8_t>(i), shift};
        }
    return a;
}();

// Bits of the E0h and E1h bytes of shift_state (see keys.h).
constexpr std::uint8_t e0_prefix = 0x01;
constexpr std::uint8_t e1_count = 0x03;
constexpr std::uint8_t e1_alt_high = 0x08;
constexpr std::uint8_t held_mask = kf_scroll | kf_num | kf_caps | kf_insert;

std::uint8_t alt_entry(const shift_state& s) {
    return static_cast<std::uint8_t>((s.e0 >> 1) | ((s.e1 & e1_alt_high) << 4));
}

void set_alt_entry(shift_state& s, unsigned v) {
    s.e0 = static_cast<std::uint8_t>((s.e0 & e0_prefix) | ((v & 0x7F) << 1));
    s.e1 = static_cast<std::uint8_t>((s.e1 & ~e1_alt_high) | ((v & 0x80) >> 4));
}

// A lock key toggles on its first make only; typematic repeats do nothing.
void toggle(shift_state& s, std::uint8_t bit) {
    if (s.e1 & bit) return;
    s.e1 |= bit;
    s.flags ^= bit;
}

using act = translation::action;

translation stored(std::uint16_t code) {
    if (code == no) return {};
    return {act::store, code};
}

} // namespace

const key* find(std::string_view name) {
    for (const row& r : rows)
        if (r.k.name == name) return &r.k;
    return nullptr;
}

int make_bytes(const key& k, std::uint8_t out[6]) {
    if (k.e0 && k.code == 0x45) {
        constexpr std::uint8_t pause[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
        std::copy(std::begin(pause), std::end(pause), out);
        return 6;
    }
    int n = 0;
    if (k.e0 && k.code == 0x37) {
        out[n++] = 0xE0;
        out[n++] = 0x2A;
    }
    if (k.e0) out[n++] = 0xE0;
    out[n++] = k.code;
    return n;
}

int break_bytes(const key& k, std::uint8_t out[6]) {
    if (k.e0 && k.code == 0x45) return 0;
    int n = 0;
    if (k.e0) out[n++] = 0xE0;
    out[n++] = static_cast<std::uint8_t>(k.code | 0x80);
    if (k.e0 && k.code == 0x37) {
        out[n++] = 0xE0;
        out[n++] = 0xAA;
    }
    return n;
}

void append_make(const key& k, std::vector<std::uint8_t>& out) {
    std::uint8_t b[6];
    out.insert(out.end(), b, b + make_bytes(k, b));
}

void append_break(const key& k, std::vector<std::uint8_t>& out) {
    std::uint8_t b[6];
    out.insert(out.end(), b, b + break_bytes(k, b));
}

std::optional<typed> for_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    const bool printable = u >= 0x20 && u <= 0x7E;
    if (!printable && c != '\r' && c != '\t' && c != '\b' && c != '\x1b') return std::nullopt;
    const char_key ck = by_char[u];
    if (ck.row == no_row) return std::nullopt;
    return typed{&rows[ck.row].k, ck.shift};
}

namespace {

// The E1h and E0h prefixes, and the two bytes after E1h: E1 1D 45 (Pause
// make) and E1 9D C5 are skipped, so that the 1D/9D inside do not touch
// Ctrl; with Ctrl held it is Break. True when the byte was one of these.
bool prefix_byte(shift_state& s, std::uint8_t byte, translation& out) {
    if (s.e1 & e1_count) {
        --s.e1;
        if ((s.e1 & e1_count) == 0 && byte == 0x45)
            out = {s.flags & kf_ctrl ? act::ctrl_break : act::pause, 0};
        return true;
    }
    if (byte == 0xE1) {
        s.e0 &= ~e0_prefix;
        s.e1 = static_cast<std::uint8_t>((s.e1 & ~e1_count) | 2);
        return true;
    }
    if (byte == 0xE0) {
        s.e0 |= e0_prefix;
        return true;
    }
    return false;
}

// Shift, Ctrl and Alt set their flag while held. Releasing Alt stores the
// code typed on the keypad, if any.
translation shift_key(shift_state& s, const row& r, bool up) {
    if (!up) {
        s.flags |= r.flag;
        return {};
    }
    s.flags &= ~r.flag;
    if (r.flag != kf_alt) return {};
    const std::uint8_t v = alt_entry(s);
    set_alt_entry(s, 0);
    return v ? translation{act::store, v} : translation{};
}

// The make of any other key: Alt, else Ctrl, else Shift (with Caps Lock for
// letters and Num Lock for the keypad) picks its code.
translation key_press(shift_state& s, const row& r) {
    if (r.type == kind::lock) {
        toggle(s, r.flag);
        return {};
    }
    if (s.flags & kf_alt) {
        if (r.type == kind::pad && r.alt != no) {
            set_alt_entry(s, alt_entry(s) * 10u + r.alt);
            return {};
        }
        set_alt_entry(s, 0);
        return stored(r.alt);
    }
    if (s.flags & kf_ctrl) return stored(r.ctrl);

    bool shifted = s.flags & (kf_lshift | kf_rshift);
    if (r.type == kind::letter)
        shifted ^= (s.flags & kf_caps) != 0;
    else if (r.type == kind::pad)
        shifted ^= (s.flags & kf_num) != 0;
    // Ins toggles insert mode; the keypad 0 only while it is Ins, not a digit.
    if (r.flag == kf_insert && !(r.type == kind::pad && shifted)) toggle(s, kf_insert);
    return stored(shifted ? r.shift : r.normal);
}

} // namespace

translation translate(shift_state& s, std::uint8_t byte) {
    translation prefix;
    if (prefix_byte(s, byte, prefix)) return prefix;
    const bool ext = s.e0 & e0_prefix;
    s.e0 &= ~e0_prefix;
    const bool up = byte & 0x80;
    const auto code = static_cast<std::uint8_t>(byte & 0x7F);

    // Ctrl+Pause is sent as E0 46 E0 C6.
    if (ext && code == 0x46)
        return !up && (s.flags & kf_ctrl) ? translation{act::ctrl_break, 0} : translation{};

    // Unknown codes, the fake shifts E0 2A / E0 36 among them, give nothing.
    const std::uint8_t i = by_code[slot(code, ext)];
    if (i == no_row) return {};
    const row& r = rows[i];
    if (r.type == kind::shift) return shift_key(s, r, up);
    if (up) {
        s.e1 &= ~(r.flag & held_mask);
        return {};
    }
    return key_press(s, r);
}

} // namespace pc::keys
