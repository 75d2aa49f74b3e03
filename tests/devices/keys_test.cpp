#include "pc/devices/keys.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/machine/state.h"

namespace {

using namespace pc;
using keys::translation;

// "1D E0 46" -> bytes
std::vector<std::uint8_t> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::istringstream in{std::string(text)};
    unsigned b;
    while (in >> std::hex >> b)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// What the keyboard handler does with the bytes: each store as "1E61", each
// Ctrl-Break as "BRK", separated by spaces.
std::string feed(keys::shift_state& s, const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        const translation t = keys::translate(s, b);
        char buf[8] = "";
        if (t.act == translation::action::store)
            std::snprintf(buf, sizeof buf, "%04X", t.code);
        else if (t.act == translation::action::ctrl_break)
            std::snprintf(buf, sizeof buf, "BRK");
        else
            EXPECT_EQ(t.code, 0) << "byte " << int(b);
        if (*buf) out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

std::vector<std::uint8_t> press(const keys::key& k) {
    std::uint8_t b[6];
    return {b, b + keys::make_bytes(k, b)};
}
std::vector<std::uint8_t> release(const keys::key& k) {
    std::uint8_t b[6];
    return {b, b + keys::break_bytes(k, b)};
}
void append(std::vector<std::uint8_t>& v, const std::vector<std::uint8_t>& more) {
    v.insert(v.end(), more.begin(), more.end());
}

constexpr std::uint8_t RS = kf_rshift, CT = kf_ctrl, AL = kf_alt, NUM = kf_num, CAPS = kf_caps,
                       SCR = kf_scroll, INS = kf_insert;

struct tcase {
    const char* what;
    std::uint8_t flags; // at the start
    const char* bytes;  // from port 60h
    const char* out;    // what the handler does
    std::uint8_t flags_end;
};

const tcase cases[] = {
    // plain
    {"a", 0, "1E 9E", "1E61", 0},
    {"z", 0, "2C AC", "2C7A", 0},
    {"digits", 0, "02 82 0B 8B", "0231 0B30", 0},
    {"Esc Enter Backspace Tab Space", 0, "01 81 1C 9C 0E 8E 0F 8F 39 B9", "011B 1C0D 0E08 0F09 3920", 0},
    {"punctuation", 0, "0C 0D 1A 1B 27 28 29 2B 33 34 35",
     "0C2D 0D3D 1A5B 1B5D 273B 2827 2960 2B5C 332C 342E 352F", 0},
    {"typematic repeat", 0, "1E 1E 1E 9E", "1E61 1E61 1E61", 0},
    // Shift
    {"shift a", 0, "2A 1E 9E AA", "1E41", 0},
    {"right shift a", 0, "36 1E 9E B6", "1E41", 0},
    {"shift digits", 0, "2A 02 03 07 0B AA", "0221 0340 075E 0B29", 0},
    {"shift punctuation", 0, "2A 0C 0D 1A 1B 27 28 29 2B 33 34 35 AA",
     "0C5F 0D2B 1A7B 1B7D 273A 2822 297E 2B7C 333C 343E 353F", 0},
    {"shift Tab Esc Space", 0, "2A 0F 01 39 AA", "0F00 011B 3920", 0},
    {"one shift of two released", 0, "2A 36 AA 1E", "1E41", RS},
    // Ctrl
    {"ctrl c", 0, "1D 2E AE 9D", "2E03", 0},
    {"ctrl a z", 0, "1D 1E 2C 9D", "1E01 2C1A", 0},
    {"right ctrl a", 0, "E0 1D 1E 9E E0 9D", "1E01", 0},
    {"ctrl 2 6 minus", 0, "1D 03 07 0C 9D", "0300 071E 0C1F", 0},
    {"ctrl keys without code", 0, "1D 02 0D 0F 27 29 35 9D", "", 0},
    {"ctrl brackets backslash", 0, "1D 1A 1B 2B 9D", "1A1B 1B1D 2B1C", 0},
    {"ctrl Enter Backspace Esc", 0, "1D 1C 0E 01 9D", "1C0A 0E7F 011B", 0},
    {"ctrl shift a", 0, "1D 2A 1E AA 9D", "1E01", 0},
    // Alt
    {"alt a", 0, "38 1E 9E B8", "1E00", 0},
    {"right alt a", 0, "E0 38 1E 9E E0 B8", "1E00", 0},
    {"alt digits", 0, "38 02 0A 0B 0C 0D B8", "7800 8000 8100 8200 8300", 0},
    {"alt Space", 0, "38 39 B8", "3920", 0},
    {"alt keys without code", 0, "38 01 0E 0F 1A 1C 27 29 B8", "", 0},
    {"alt ctrl a", 0, "1D 38 1E B8 9D", "1E00", 0},
    // F-keys
    {"F1 F10", 0, "3B BB 44 C4", "3B00 4400", 0},
    {"shift F1 F10", 0, "2A 3B 44 AA", "5400 5D00", 0},
    {"ctrl F1 F10", 0, "1D 3B 44 9D", "5E00 6700", 0},
    {"alt F1 F10", 0, "38 3B 44 B8", "6800 7100", 0},
    {"F11 F12", 0, "57 D7 58 D8", "", 0},
    {"shift ctrl alt F11", 0, "2A 57 AA 1D 57 9D 38 58 B8", "", 0},
    // Caps Lock
    {"caps a", CAPS, "1E", "1E41", CAPS},
    {"caps shift a", CAPS, "2A 1E AA", "1E61", CAPS},
    {"caps leaves digits and punctuation", CAPS, "02 1A 29", "0231 1A5B 2960", CAPS},
    {"caps ctrl a", CAPS, "1D 1E 9D", "1E01", CAPS},
    {"caps alt a", CAPS, "38 1E B8", "1E00", CAPS},
    {"CapsLock toggles on", 0, "3A BA 1E", "1E41", CAPS},
    {"CapsLock toggles off", CAPS, "3A BA 1E", "1E61", 0},
    {"CapsLock repeat toggles once", 0, "3A 3A 3A BA", "", CAPS},
    {"CapsLock twice", 0, "3A BA 3A BA", "", 0},
    // keypad, Num Lock off
    {"keypad num off", 0, "47 48 49 4B 4D 4F 50 51 53", "4700 4800 4900 4B00 4D00 4F00 5000 5100 5300", 0},
    {"keypad 5 num off", 0, "4C CC", "", 0},
    {"keypad operators", 0, "4A 4E 37", "4A2D 4E2B 372A", 0},
    {"keypad shift inverts", 0, "2A 47 4C 4F 52 53 AA", "4737 4C35 4F31 5230 532E", 0},
    {"keypad ctrl", 0, "1D 47 49 4B 4D 4F 51 48 50 4C 9D", "7700 8400 7300 7400 7500 7600", 0},
    // keypad, Num Lock on
    {"NumLock toggles", 0, "45 C5 45 45 C5", "", 0},
    {"NumLock then keypad", 0, "45 C5 47", "4737", NUM},
    {"keypad num on", NUM, "47 48 49 4B 4C 4D 4F 50 51 52 53",
     "4737 4838 4939 4B34 4C35 4D36 4F31 5032 5133 5230 532E", NUM},
    {"keypad operators num on", NUM, "4A 4E 37", "4A2D 4E2B 372A", NUM},
    {"keypad num on shift inverts", NUM, "36 47 4C 53 B6", "4700 5300", NUM},
    {"keypad num on ctrl", NUM, "1D 47 9D", "7700", NUM},
    // gray keys
    {"gray keys", 0, "E0 47 E0 C7 E0 48 E0 4F E0 49 E0 51 E0 4B E0 4D E0 50 E0 53",
     "4700 4800 4F00 4900 5100 4B00 4D00 5000 5300", 0},
    {"gray keys ignore Num Lock", NUM, "E0 47 E0 48 E0 53", "4700 4800 5300", NUM},
    {"gray key amid fake shifts", NUM, "E0 2A E0 48 E0 C8 E0 AA", "4800", NUM},
    {"shifted gray key amid fake shifts", 0, "2A E0 AA E0 47 E0 C7 E0 2A AA", "4700", 0},
    {"fake shifts alone", 0, "E0 2A E0 36 1E E0 B6 E0 AA", "1E61", 0},
    {"ctrl gray keys", 0, "1D E0 4B E0 4D E0 4F E0 51 E0 47 E0 49 E0 48 E0 50 E0 52 E0 53 9D",
     "7300 7400 7500 7600 7700 8400", 0},
    {"alt gray keys", 0, "38 E0 47 E0 48 E0 1C E0 35 B8", "", 0},
    {"gray Enter and slash", 0, "E0 1C E0 9C E0 35 E0 B5", "1C0D 352F", 0},
    {"gray slash shifted", 0, "2A E0 35 35 AA", "352F 353F", 0},
    {"ctrl gray Enter", 0, "E0 1D E0 1C E0 9D", "1C0A", 0},
    {"PrtSc", 0, "E0 2A E0 37 E0 B7 E0 AA", "", 0},
    {"ctrl PrtSc", 0, "1D E0 37 E0 B7 9D", "7200", 0},
    {"prefix does not stick", 0, "E0 48 E0 C8 48", "4800 4800", 0},
    // Insert
    {"gray Ins toggles", 0, "E0 52 E0 D2", "5200", INS},
    {"gray Ins toggles off", INS, "E0 52 E0 D2", "5200", 0},
    {"gray Ins repeat toggles once", 0, "E0 52 E0 52 E0 52 E0 D2", "5200 5200 5200", INS},
    {"shift gray Ins toggles", 0, "2A E0 52 E0 D2 AA", "5200", INS},
    {"keypad Ins toggles", 0, "52 D2 52 D2", "5200 5200", 0},
    {"keypad 0 digit does not toggle", NUM, "52 D2", "5230", NUM},
    {"ctrl Ins does not toggle", 0, "1D E0 52 52 9D", "", 0},
    // break codes
    {"lone breaks", 0, "9E 81 E0 C8 C6 BA", "", 0},
    {"shift released", 0, "2A 1E AA 1E", "1E41 1E61", 0},
    {"ctrl released", 0, "1D 9D 2E", "2E63", 0},
    {"alt released", 0, "38 B8 1E", "1E61", 0},
    {"right ctrl break releases ctrl", CT | AL, "E0 9D E0 B8", "", 0},
    {"break of a lock key keeps its state", NUM | CAPS | SCR, "C5 BA C6", "", NUM | CAPS | SCR},
    {"ScrollLock toggles", 0, "46 C6", "", SCR},
    // Ctrl-Break and Pause
    {"ctrl break", 0, "1D E0 46 E0 C6 9D", "BRK", 0},
    {"right ctrl break", 0, "E0 1D E0 46 E0 C6 E0 9D", "BRK", 0},
    {"break without ctrl", 0, "E0 46 E0 C6", "", 0},
    {"ctrl ScrollLock is no break", 0, "1D 46 C6 9D", "", SCR},
    {"pause", 0, "E1 1D 45 E1 9D C5", "", 0},
    {"pause touches neither Num Lock nor Ctrl", NUM, "E1 1D 45 E1 9D C5 1E", "1E61", NUM},
    {"ctrl pause", 0, "1D E1 1D 45 E1 9D C5 9D", "BRK", 0},
    {"ctrl stays held through pause", 0, "1D E1 1D 45 E1 9D C5 2E", "BRK 2E03", CT},
    {"pause break sent apart", 0, "E1 1D 45 1E E1 9D C5 1E", "1E61 1E61", 0},
    // Alt+keypad entry
    {"alt 65", 0, "38 4D CD 4C CC B8", "0041", 0},
    {"alt 255", 0, "38 50 D0 4C CC 4C CC B8", "00FF", 0},
    {"alt 200 (above 7 bits)", 0, "38 50 52 52 B8", "00C8", 0},
    {"alt 256 wraps to nothing", 0, "38 50 4C 4D B8", "", 0},
    {"alt 321 wraps", 0, "38 51 50 4F B8", "0041", 0},
    {"alt 0 gives nothing", 0, "38 52 B8", "", 0},
    {"alt entry ignores num lock", NUM, "38 4D 4C B8", "0041", NUM},
    {"alt entry ignores shift", 0, "2A 38 4D 4C B8 AA", "0041", 0},
    {"alt entry with right alt", 0, "E0 38 4D 4C E0 B8", "0041", 0},
    {"alt entry ends once", 0, "38 4D 4C B8 38 B8", "0041", 0},
    {"other key clears alt entry", 0, "38 4F 1E 9E B8", "1E00", 0},
    {"gray keys do not enter digits", 0, "38 E0 4B E0 4C E0 47 B8", "", 0},
    {"alt keypad operators clear entry", 0, "38 4F 4E B8", "", 0},
    {"alt entry across prefix", 0, "38 50 E0 2A 52 E0 AA 52 B8", "00C8", 0},
};

TEST(KeysTranslate, Cases) {
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        keys::shift_state s{c.flags, 0, 0};
        EXPECT_EQ(feed(s, hex_bytes(c.bytes)), c.out);
        EXPECT_EQ(int(s.flags), int(c.flags_end));
    }
}

// The xdotool names of the reference table, as our keys.
const std::map<std::string, std::string> xdotool = {
    {"Return", "Enter"},  {"Escape", "Esc"},       {"BackSpace", "Backspace"},
    {"Tab", "Tab"},       {"space", "Space"},      {"grave", "Grave"},
    {"Prior", "PgUp"},    {"Next", "PgDn"},        {"Insert", "Ins"},
    {"Delete", "Del"},    {"KP_Home", "KP7"},      {"KP_Up", "KP8"},
    {"KP_Prior", "KP9"},  {"KP_Left", "KP4"},      {"KP_Begin", "KP5"},
    {"KP_Right", "KP6"},  {"KP_End", "KP1"},       {"KP_Down", "KP2"},
    {"KP_Next", "KP3"},   {"KP_Insert", "KP0"},    {"KP_Delete", "KP."},
    {"KP_Add", "KP+"},    {"KP_Subtract", "KP-"},  {"KP_Multiply", "KP*"},
    {"KP_Divide", "KP/"}, {"KP_Enter", "KPEnter"}, {"Scroll_Lock", "ScrollLock"},
    {"Pause", "Pause"},   {"shift", "LShift"},     {"ctrl", "Ctrl"},
    {"alt", "Alt"},
};

const keys::key* from_xdotool(const std::string& name) {
    const auto it = xdotool.find(name);
    if (it != xdotool.end()) return keys::find(it->second);
    if (name.size() == 4 && name.starts_with("KP_") && name[3] >= '0' && name[3] <= '9')
        return keys::find("KP" + name.substr(3));
    return keys::find(name); // letters, digits, Up, Home, F1 ...
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);)
        out.push_back(part);
    return out;
}

// "shift+a": the modifiers pressed, the key pressed and released, the modifiers released.
// "Pause,q": one such chord after the other.
bool chord_bytes(const std::string& combo, std::vector<std::uint8_t>& bytes) {
    for (const std::string& chord : split(combo, ',')) {
        std::vector<const keys::key*> ks;
        for (const std::string& name : split(chord, '+')) {
            const keys::key* k = from_xdotool(name);
            if (!k) return false;
            ks.push_back(k);
        }
        for (const keys::key* k : ks)
            append(bytes, press(*k));
        for (auto it = ks.rbegin(); it != ks.rend(); ++it)
            append(bytes, release(**it));
    }
    return true;
}

TEST(KeysTranslate, MatchesReferenceBios) {
    std::ifstream in(REFERENCE_DIR "/bios-keys.tsv");
    ASSERT_TRUE(in) << "cannot read bios-keys.tsv";
    // The BIOS waits in its pause state until the next key, which it swallows;
    // the machine does not model that state.
    const std::set<std::string> unmodelled = {"Pause,q"};
    int checked = 0, skipped = 0;
    std::set<std::string> unknown;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, '\t');
        ASSERT_EQ(f.size(), 3u) << line;
        SCOPED_TRACE(line);
        if (unmodelled.count(f[0])) {
            ++skipped;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!chord_bytes(f[0], bytes)) {
            unknown.insert(f[0]);
            continue;
        }
        ASSERT_TRUE(f[1] == "on" || f[1] == "off");
        keys::shift_state s{static_cast<std::uint8_t>(f[1] == "on" ? kf_num : 0), 0, 0};
        const std::string got = feed(s, bytes);
        // "none": nothing in the buffer (Ctrl+Pause is a break request, not a key).
        if (f[2] == "none")
            EXPECT_TRUE(got.empty() || got == "BRK") << got;
        else
            EXPECT_EQ(got, f[2]);
        EXPECT_EQ(s.flags & (kf_lshift | kf_rshift | kf_ctrl | kf_alt), 0); // nothing left held
        ++checked;
    }
    std::string missing;
    for (const std::string& u : unknown)
        missing += " " + u;
    EXPECT_EQ(unknown.size(), 0u) << "rows without a key:" << missing;
    EXPECT_EQ(skipped, 1);
    EXPECT_GE(checked, 70);
}

TEST(KeysTable, FindAndBytes) {
    struct row {
        const char* name;
        std::uint8_t code;
        bool e0;
        const char* make;
        const char* brk;
    };
    const row rows[] = {
        {"Esc", 0x01, false, "01", "81"},
        {"a", 0x1E, false, "1E", "9E"},
        {"z", 0x2C, false, "2C", "AC"},
        {"0", 0x0B, false, "0B", "8B"},
        {"Grave", 0x29, false, "29", "A9"},
        {"Ctrl", 0x1D, false, "1D", "9D"},
        {"RCtrl", 0x1D, true, "E0 1D", "E0 9D"},
        {"Alt", 0x38, false, "38", "B8"},
        {"RAlt", 0x38, true, "E0 38", "E0 B8"},
        {"Up", 0x48, true, "E0 48", "E0 C8"},
        {"Del", 0x53, true, "E0 53", "E0 D3"},
        {"KP8", 0x48, false, "48", "C8"},
        {"KP.", 0x53, false, "53", "D3"},
        {"KPEnter", 0x1C, true, "E0 1C", "E0 9C"},
        {"KP/", 0x35, true, "E0 35", "E0 B5"},
        {"KP*", 0x37, false, "37", "B7"},
        {"F10", 0x44, false, "44", "C4"},
        {"F11", 0x57, false, "57", "D7"},
        {"F12", 0x58, false, "58", "D8"},
        {"PrtSc", 0x37, true, "E0 2A E0 37", "E0 B7 E0 AA"},
        {"Pause", 0x45, true, "E1 1D 45 E1 9D C5", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const keys::key* k = keys::find(r.name);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->name, r.name);
        EXPECT_EQ(k->code, r.code);
        EXPECT_EQ(k->e0, r.e0);
        EXPECT_EQ(press(*k), hex_bytes(r.make));
        EXPECT_EQ(release(*k), hex_bytes(r.brk));
        // Appended after what the buffer holds already, the same bytes.
        std::vector<std::uint8_t> appended = {0x55}, expected = {0x55};
        keys::append_make(*k, appended);
        keys::append_break(*k, appended);
        append(expected, hex_bytes(r.make));
        append(expected, hex_bytes(r.brk));
        EXPECT_EQ(appended, expected);
    }
    for (const char* bad : {"", "esc", "A", "ctrl", "KP10", "F13", "Shift", "Enter "})
        EXPECT_EQ(keys::find(bad), nullptr) << bad;
}

// Every name scripts may use exists, once; pressing and releasing it leaves no
// modifier down and stores at most one code.
TEST(KeysTable, EveryName) {
    std::vector<std::string> names = {
        "Esc",       "Enter",  "Backspace", "Tab",   "Space",  "Up",     "Down",       "Left",
        "Right",     "Home",   "End",       "PgUp",  "PgDn",   "Ins",    "Del",        "NumLock",
        "CapsLock",  "LShift", "RShift",    "Ctrl",  "Alt",    "KP.",    "KP+",        "KP-",
        "KP*",       "KP/",    "KPEnter",   "Grave", "Minus",  "Equals", "LBracket",   "RBracket",
        "Semicolon", "Quote",  "Backslash", "Comma", "Period", "Slash",  "ScrollLock", "Pause",
        "PrtSc",     "RCtrl",  "RAlt"};
    for (int i = 1; i <= 12; ++i)
        names.push_back("F" + std::to_string(i));
    for (char c = '0'; c <= '9'; ++c) {
        names.push_back(std::string(1, c));
        names.push_back("KP" + std::string(1, c));
    }
    for (char c = 'a'; c <= 'z'; ++c)
        names.push_back(std::string(1, c));
    std::set<std::pair<int, bool>> codes;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const keys::key* k = keys::find(name);
        ASSERT_NE(k, nullptr);
        EXPECT_TRUE(codes.insert({k->code, k->e0}).second) << "code shared";
        std::vector<std::uint8_t> bytes = press(*k);
        append(bytes, release(*k));
        keys::shift_state s{0, 0, 0};
        const std::string got = feed(s, bytes);
        EXPECT_LE(got.size(), 4u) << got;
        EXPECT_EQ(s.flags & (kf_lshift | kf_rshift | kf_ctrl | kf_alt), 0);
        EXPECT_EQ(s.e0, 0);
        EXPECT_EQ(s.e1 & 0x0F, 0);
    }
    EXPECT_EQ(names.size(), 101u);
}

TEST(KeysTable, ForChar) {
    struct row {
        char c;
        const char* key;
        bool shift;
    };
    const row rows[] = {
        {'a', "a", false},      {'A', "a", true},      {'0', "0", false},          {')', "0", true},
        {'@', "2", true},       {'~', "Grave", true},  {'`', "Grave", false},      {' ', "Space", false},
        {'_', "Minus", true},   {'"', "Quote", true},  {'|', "Backslash", true},   {'?', "Slash", true},
        {'*', "8", true},       {'+', "Equals", true}, {'-', "Minus", false},      {'.', "Period", false},
        {'\r', "Enter", false}, {'\t', "Tab", false},  {'\b', "Backspace", false}, {'\x1b', "Esc", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(1, r.c));
        const auto t = keys::for_char(r.c);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->k->name, r.key);
        EXPECT_EQ(t->shift, r.shift);
    }
    for (char c : {'\0', '\n', '\x7f', '\x1f', static_cast<char>(0x80), static_cast<char>(0xE9)})
        EXPECT_FALSE(keys::for_char(c)) << int(c);
}

// Typing each character through the BIOS translation gives that character back.
TEST(KeysTable, ForCharTypesTheCharacter) {
    std::string chars = "\r\t\b\x1b";
    for (int c = 0x20; c <= 0x7E; ++c)
        chars += static_cast<char>(c);
    const keys::key* shift = keys::find("LShift");
    ASSERT_NE(shift, nullptr);
    for (char c : chars) {
        SCOPED_TRACE(int(c));
        const auto t = keys::for_char(c);
        ASSERT_TRUE(t);
        std::vector<std::uint8_t> bytes;
        if (t->shift) append(bytes, press(*shift));
        append(bytes, press(*t->k));
        append(bytes, release(*t->k));
        if (t->shift) append(bytes, release(*shift));
        keys::shift_state s{0, 0, 0};
        char want[8];
        std::snprintf(want, sizeof want, "%02X%02X", t->k->code, static_cast<unsigned char>(c));
        EXPECT_EQ(feed(s, bytes), want);
    }
}

} // namespace
