#include "pc/frontends/terminal/term_keys.h"

#include <array>
#include <cstddef>
#include <optional>

#include "pc/devices/keys.h"

namespace pc::term {
namespace {

constexpr char esc = '\x1b';
// A sequence longer than this that is still open is junk, not a key.
constexpr std::size_t longest_sequence = 32;

// Control codes as a terminal sends them for keys. Tab, Enter and Backspace
// have their own keys; the rest are Ctrl with the key that names the code.
// clang-format off
constexpr std::array<key_event, 32> control_keys = {{
    {"2", mod_ctrl}, {"a", mod_ctrl}, {"b", mod_ctrl}, {"c", mod_ctrl},            // 00
    {"d", mod_ctrl}, {"e", mod_ctrl}, {"f", mod_ctrl}, {"g", mod_ctrl},            // 04
    {"Backspace", 0}, {"Tab", 0}, {"Enter", 0}, {"k", mod_ctrl},                   // 08
    {"l", mod_ctrl}, {"Enter", 0}, {"n", mod_ctrl}, {"o", mod_ctrl},               // 0C
    {"p", mod_ctrl}, {"q", mod_ctrl}, {"r", mod_ctrl}, {"s", mod_ctrl},            // 10
    {"t", mod_ctrl}, {"u", mod_ctrl}, {"v", mod_ctrl}, {"w", mod_ctrl},            // 14
    {"x", mod_ctrl}, {"y", mod_ctrl}, {"z", mod_ctrl}, {"Esc", 0},                 // 18
    {"Backslash", mod_ctrl}, {"RBracket", mod_ctrl}, {"6", mod_ctrl}, {"Minus", mod_ctrl}, // 1C
}};

// "Esc [ N ~" (VT220, xterm, rxvt, the Linux console): N to key.
struct numbered {
    int number;
    key_event k;
};
constexpr numbered tilde_keys[] = {
    {1, {"Home"}}, {2, {"Ins"}},  {3, {"Del"}},  {4, {"End"}},  {5, {"PgUp"}}, {6, {"PgDn"}}, {7, {"Home"}},
    {8, {"End"}},  {11, {"F1"}},  {12, {"F2"}},  {13, {"F3"}},  {14, {"F4"}},  {15, {"F5"}},  {17, {"F6"}},
    {18, {"F7"}},  {19, {"F8"}},  {20, {"F9"}},  {21, {"F10"}}, {23, {"F11"}}, {24, {"F12"}},
};

// Final bytes of "Esc [ ... X" and "Esc O X" that name a key by themselves.
struct lettered {
    char final;
    key_event k;
};
constexpr lettered csi_keys[] = {
    {'A', {"Up", 0}},   {'B', {"Down", 0}},         {'C', {"Right", 0}},         {'D', {"Left", 0}},
    {'H', {"Home", 0}}, {'F', {"End", 0}},          {'E', {"KP5", 0}},           {'P', {"F1", 0}},
    {'Q', {"F2", 0}},   {'R', {"F3", 0}},           {'S', {"F4", 0}},            {'Z', {"Tab", mod_shift}},
    // rxvt: shifted arrows
    {'a', {"Up", mod_shift}}, {'b', {"Down", mod_shift}}, {'c', {"Right", mod_shift}}, {'d', {"Left", mod_shift}},
};
constexpr lettered ss3_keys[] = {
    {'A', {"Up", 0}},   {'B', {"Down", 0}}, {'C', {"Right", 0}}, {'D', {"Left", 0}}, {'H', {"Home", 0}},
    {'F', {"End", 0}},  {'E', {"KP5", 0}},  {'P', {"F1", 0}},    {'Q', {"F2", 0}},   {'R', {"F3", 0}},
    {'S', {"F4", 0}},
    // the keypad in application mode
    {'M', {"KPEnter", 0}}, {'j', {"KP*", 0}}, {'k', {"KP+", 0}}, {'m', {"KP-", 0}}, {'n', {"KP.", 0}},
    {'o', {"KP/", 0}},     {'p', {"KP0", 0}}, {'q', {"KP1", 0}}, {'r', {"KP2", 0}}, {'s', {"KP3", 0}},
    {'t', {"KP4", 0}},     {'u', {"KP5", 0}}, {'v', {"KP6", 0}}, {'w', {"KP7", 0}}, {'x', {"KP8", 0}},
    {'y', {"KP9", 0}},
    // rxvt: Ctrl with the arrows
    {'a', {"Up", mod_ctrl}}, {'b', {"Down", mod_ctrl}}, {'c', {"Right", mod_ctrl}}, {'d', {"Left", mod_ctrl}},
};
// The Linux console's "Esc [ [ X".
constexpr lettered linux_f_keys[] = {
    {'A', {"F1", 0}}, {'B', {"F2", 0}}, {'C', {"F3", 0}}, {'D', {"F4", 0}}, {'E', {"F5", 0}},
};
// clang-format on

template <std::size_t N> const key_event* find_final(const lettered (&table)[N], char final) {
    for (const lettered& l : table)
        if (l.final == final) return &l.k;
    return nullptr;
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
std::uint8_t xterm_mods(int param) {
    if (param < 2) return 0;
    const int bits = param - 1;
    std::uint8_t m = 0;
    if (bits & 1) m |= mod_shift;
    if (bits & (2 | 8)) m |= mod_alt;
    if (bits & 4) m |= mod_ctrl;
    return m;
}

// The key of one byte below 80h; false for Esc, which the caller handles.
bool byte_key(unsigned char c, key_event& k) {
    if (c < 0x20) {
        k = control_keys[c];
        return c != 0x1b;
    }
    if (c == 0x7F) {
        k = {"Backspace", 0};
        return true;
    }
    const auto t = keys::for_char(char(c));
    if (!t || !t->k) return false;
    k = {t->k->name, std::uint8_t(t->shift ? mod_shift : 0)};
    return true;
}

void emit(std::vector<key_event>& out, key_event k, std::uint8_t extra) {
    k.mods |= extra;
    out.push_back(k);
}

// Result of reading one sequence that starts with "Esc [" or "Esc O".
struct sequence {
    enum { open, done, broken } state;
    std::size_t length = 0; // bytes taken (done)
    const key_event* key = nullptr;
    std::uint8_t mods = 0;
    std::optional<mouse_report> mouse = std::nullopt;
};

sequence read_csi(std::string_view s) {
    std::size_t i = 2;
    if (i < s.size() && s[i] == '[') { // Linux console F1-F5
        if (s.size() < 4) return {sequence::open};
        return {sequence::done, 4, find_final(linux_f_keys, s[3])};
    }
    if (i < s.size() && s[i] == 'M') { // the older mouse report: three bytes follow
        if (s.size() < 6) return {sequence::open};
        return {sequence::done, 6, nullptr, 0,
                parse_x10_mouse(static_cast<unsigned char>(s[3]), static_cast<unsigned char>(s[4]),
                                static_cast<unsigned char>(s[5]))};
    }
    const std::size_t params_begin = i;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F)
        ++i;
    const std::size_t params_end = i;
    // '$' would be an intermediate byte, but rxvt ends its shifted keys with it.
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F && !(s[i] == '$' && i == params_end))
        ++i;
    if (i == s.size()) return {sequence::open};
    const char final = s[i];
    if ((final < 0x40 || final > 0x7E) && final != '$') return {sequence::broken};
    sequence r{sequence::done, i + 1};
    const std::string_view params = s.substr(params_begin, params_end - params_begin);
    if (!params.empty() && (params[0] < '0' || params[0] > ';')) {
        r.mouse = parse_sgr_mouse(params, final); // private parameters: reports, not keys
        return r;
    }
    if (params_end != i) return r; // intermediate bytes: not a key
    int numbers[2] = {0, 0};
    int n = 0;
    bool in_sub = false;
    for (char c : params) {
        if (c == ';') {
            if (++n == 2) break;
            in_sub = false;
        } else if (c == ':') {
            in_sub = true;
        } else if (!in_sub && c >= '0' && c <= '9' && numbers[n] < 10000) {
            numbers[n] = numbers[n] * 10 + (c - '0');
        }
    }
    r.mods = xterm_mods(numbers[1]);
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        for (const numbered& t : tilde_keys)
            if (t.number == numbers[0]) r.key = &t.k;
        if (final == '$' || final == '@') r.mods |= mod_shift; // rxvt
        if (final == '^' || final == '@') r.mods |= mod_ctrl;
        return r;
    }
    r.key = find_final(csi_keys, final);
    return r;
}

sequence read_ss3(std::string_view s) {
    std::size_t i = 2;
    int modifier = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && modifier < 100)
        modifier = modifier * 10 + (s[i++] - '0');
    if (i == s.size()) return {sequence::open};
    if (s[i] < 0x40 || s[i] > 0x7E) return {sequence::broken};
    return {sequence::done, i + 1, find_final(ss3_keys, s[i]), xterm_mods(modifier)};
}

sequence read_sequence(std::string_view s) {
    sequence r = s[1] == '[' ? read_csi(s) : read_ss3(s);
    if (r.state == sequence::open && s.size() > longest_sequence) return {sequence::done, s.size()};
    return r;
}

// Length of the UTF-8 character led by c (1 for a stray byte).
std::size_t utf8_length(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// Decodes the key at the start of s. Returns the bytes taken; 0 when s may
// be the start of a longer sequence and more bytes are to come (never when
// final is set).
std::size_t decode_one(std::string_view s, bool final, std::vector<key_event>& out,
                       std::vector<mouse_report>& mouse) {
    const auto c = static_cast<unsigned char>(s[0]);
    key_event k;
    if (c >= 0x80) {
        // Non-ASCII characters have no PC key: skipped whole.
        const std::size_t n = utf8_length(c);
        std::size_t i = 1;
        while (i < n && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            ++i;
        if (i < n && i == s.size() && !final) return 0;
        return i;
    }
    if (c != 0x1b) {
        if (byte_key(c, k)) out.push_back(k);
        return 1;
    }
    if (s.size() == 1) {
        if (!final) return 0;
        emit(out, {"Esc", 0}, 0);
        return 1;
    }
    // Esc Esc [ ... and Esc Esc O ...: a sequence with Alt (rxvt, iTerm).
    std::size_t start = 0;
    std::uint8_t alt = 0;
    if (s[1] == esc) {
        if (s.size() == 2 && !final) return 0;
        if (s.size() == 2 || (s[2] != '[' && s[2] != 'O')) {
            emit(out, {"Esc", 0}, 0);
            return 1;
        }
        start = 1;
        alt = mod_alt;
    }
    const std::string_view rest = s.substr(start);
    if (rest[1] == '[' || rest[1] == 'O') {
        const sequence r = read_sequence(rest);
        if (r.state == sequence::open && !final) return 0;
        if (r.state == sequence::open && rest.size() > 2)
            return s.size(); // a sequence cut short: nothing to type
        if (r.state == sequence::done) {
            if (r.key) emit(out, *r.key, std::uint8_t(r.mods | alt));
            if (r.mouse) mouse.push_back(*r.mouse);
            return start + r.length;
        }
        // "Esc [" or "Esc O" alone, or followed by what no sequence holds:
        // Alt with that character.
        if (start == 1) emit(out, {"Esc", 0}, 0);
        byte_key(static_cast<unsigned char>(rest[1]), k);
        emit(out, k, mod_alt);
        return start + 2;
    }
    // Esc and a character: the character with Alt (the terminal's Meta).
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 < 0x80 && byte_key(c1, k)) {
        emit(out, k, mod_alt);
        return 2;
    }
    emit(out, {"Esc", 0}, 0);
    return 1;
}

} // namespace

void key_decoder::decode(bool final, std::vector<key_event>& out) {
    std::size_t p = 0;
    while (p < held_.size()) {
        const std::size_t n = decode_one(std::string_view(held_).substr(p), final, out, mouse_);
        if (n == 0) break;
        p += n;
    }
    held_.erase(0, p);
}

void key_decoder::feed(std::string_view bytes, std::vector<key_event>& out) {
    held_.append(bytes);
    decode(false, out);
}

void key_decoder::timeout(std::vector<key_event>& out) {
    decode(true, out);
}

std::vector<std::uint8_t> scancodes(const key_event& e) {
    std::vector<std::uint8_t> bytes;
    const keys::key* k = keys::find(e.key);
    if (!k) return bytes;
    struct modifier {
        std::uint8_t bit;
        std::string_view key;
    };
    static constexpr modifier modifiers[] = {{mod_ctrl, "Ctrl"}, {mod_alt, "Alt"}, {mod_shift, "LShift"}};
    for (const modifier& m : modifiers)
        if (e.mods & m.bit) keys::append_make(*keys::find(m.key), bytes);
    keys::append_make(*k, bytes);
    keys::append_break(*k, bytes);
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        if (e.mods & m->bit) keys::append_break(*keys::find(m->key), bytes);
    return bytes;
}

host_key host_key_of(const key_event& e) {
    if (e == key_event{"RBracket", mod_ctrl}) return host_key::end;
    if (e == key_event{"s", mod_ctrl}) return host_key::pause;
    if (e == key_event{"F5", mod_ctrl}) return host_key::screenshot;
    if (e == key_event{"F11", mod_ctrl}) return host_key::slower;
    if (e == key_event{"F12", mod_ctrl}) return host_key::faster;
    return host_key::none;
}

} // namespace pc::term
