// The show sequencer, driven through the menu and the random show on the
// virtual clock.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>

#include "viewer.h"

using namespace picvu;

namespace {

using pvtest::line;
using pvtest::solid;

constexpr std::uint8_t mark = 0xEE;

// What the viewer showed, sampled after every tick: '|' where the screen was
// cleared by a mode set, the letter of each frame drawn (a frame's only pixel
// is its letter), 'M' when the menu came back.
struct watcher {
    std::string seen;
    std::vector<std::uint32_t> at; // counter when each frame was first seen

    void sample(pc::testing::session& s) {
        pc::video_state& v = s.state().video;
        if (v.mode == 0x13) {
            if (v.vga.mem[64000] != mark) seen += '|';
            if (v.vga.mem[0] != mark && v.vga.mem[0] != 0) {
                seen += char(v.vga.mem[0]);
                at.push_back(counter.load());
            }
            v.vga.mem[0] = v.vga.mem[64000] = mark;
        } else if (!seen.empty() && seen.back() != 'M') {
            seen += 'M';
        }
    }
    void watch(pc::testing::session& s, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            s.script("wait 1");
            s.then([this, &s] { sample(s); });
        }
    }
    std::string frames() const {
        std::string f;
        for (char c : seen)
            if (c != '|' && c != 'M') f += c;
        return f;
    }
};

// Frames seq.SCA, seq.SCB, ... with the flags given, one digit a frame.
void frames(const std::string& flags, const std::string& base = "seq") {
    for (std::size_t i = 0; i < flags.size(); ++i)
        pvtest::put(base + ".SC" + char('A' + i),
                    solid(1, 1, std::uint8_t('A' + i), std::uint8_t(flags[i] - '0')));
}

struct order_case {
    const char* what;
    const char* flags;
    const char* start; // key that starts the show
    int ticks;
    const char* expected;
};

const order_case orders[] = {
    {"still", "00000", "Enter", 70, "|A|B|C|D|EM"},
    {"loop", "10000", "Enter", 40, "|ABCDEABCDEABCDEA"},
    {"pingpong", "20000", "Enter", 40, "|ABCDEDCBABCDEDCBAB"},
    {"random still", "00000", "r", 90, "|A|B|C|D|E|A|B"},
    {"random loop", "10000", "r", 40, "|ABCDE|ABCDE|ABCDE"},
    {"random pingpong", "20000", "r", 45, "|ABCDEDCBA|ABCDEDCBA"},
    {"one-frame loop", "1", "Enter", 25, "|AAAAAAAAAAA"},
    {"random one-frame loop", "1", "r", 25, "|A|A|A|A|A|A"},
    {"one-frame pingpong", "2", "Enter", 10, "|AM"},
    {"random one-frame pingpong", "2", "r", 10, "|A|A|A"},
    {"two-frame pingpong", "20", "Enter", 20, "|ABABABABA"},
    {"still turning into a loop", "0100", "Enter", 40, "|A|BCDABCDABC"},
    {"past Z", "100000000000000000000000000", "Enter", 60, "|ABCDEFGHIJKLMNOPQRSTUVWXYZ[AB"},
};

class FrameOrder : public ::testing::TestWithParam<order_case> {};

TEST_P(FrameOrder, FollowsTheSequenceKind) {
    const order_case& c = GetParam();
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("seq", "Seq") + "*\n");
    frames(c.flags);
    pc::testing::session s;
    watcher w;
    s.script(std::string("key ") + c.start);
    w.watch(s, c.ticks);
    s.script("key Esc\nwait 2\nkey Esc");
    auto o = pvtest::run_picvu(s);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(w.seen.substr(0, std::string(c.expected).size()), c.expected) << w.seen;
}

INSTANTIATE_TEST_SUITE_P(Table, FrameOrder, ::testing::ValuesIn(orders), [](const auto& info) {
    std::string n;
    for (char ch : std::string(info.param.what))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

TEST(ShortFrame, OpensAStillSequence) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("loop", "Loop") + line("short", "Short") + "*\n");
    frames("1", "loop");
    // Only the first word, one that would make a ping-pong as the second.
    pvtest::put("short.SCA", pvtest::word(0x0300) + "x");
    pvtest::put("short.SCB", solid(1, 1, 'B'));
    pc::testing::session s;
    watcher w;
    s.script("key Enter\nwait 4\nkey Esc\nwait 1\nkey Down Enter"); // a loop first leaves y above 255
    w.watch(s, 30);
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
    EXPECT_EQ(w.seen, "||BM"); // A shows nothing for 12 ticks, then B as a still
}

TEST(Timing, StillFramesStay12TicksAndAnimationFrames2) {
    struct {
        const char* flags;
        std::uint32_t gap;
    } kinds[] = {{"00000", 12}, {"10000", 2}, {"20000", 2}};
    for (auto& k : kinds) {
        pvtest::folder dir;
        pvtest::put("picvu.lst", line("seq", "Seq") + "*\n");
        frames(k.flags);
        pc::testing::session s;
        watcher w;
        std::uint32_t entered = 0;
        s.script("wait 3\nkey Enter");
        s.then([&] { entered = counter.load(); });
        w.watch(s, 62);
        s.script("key Esc\nwait 1\nkey Esc");
        pvtest::run_picvu(s);
        ASSERT_GE(w.at.size(), 5u) << k.flags;
        // The first frame is on the screen before the next tick.
        EXPECT_EQ(w.at[0], entered + 1) << k.flags;
        for (std::size_t i = 1; i < w.at.size(); ++i)
            EXPECT_EQ(w.at[i] - w.at[i - 1], k.gap) << k.flags << " " << i;
    }
}

TEST(Keys, EscOrEnterDuringAWaitStopsTheShow) {
    for (const char* key : {"Esc", "Enter"}) {
        pvtest::folder dir;
        pvtest::put("picvu.lst", line("other", "Other") + line("seq", "Seq") + "*\n");
        frames("10");
        pc::testing::session s;
        watcher w;
        s.script("key Down Enter");
        w.watch(s, 9);
        s.script(std::string("key ") + key);
        w.watch(s, 6);
        s.then([&] {
            EXPECT_EQ(ly, 1);
            EXPECT_EQ(s.state().video.mode, 0x03);
            EXPECT_EQ(s.text_row(1), "Seq");
        });
        s.script("key Esc");
        auto o = pvtest::run_picvu(s);
        EXPECT_TRUE(o.exited) << key;
        EXPECT_EQ(w.seen, "|ABABAM") << key;
    }
}

TEST(Keys, OtherKeysDuringAWaitAreReadAndDropped) {
    pvtest::folder dir;
    pvtest::put("picvu.lst", line("seq", "Seq") + line("two", "Two") + "*\n");
    frames("1");
    pc::testing::session s;
    watcher w;
    s.script("key Enter");
    w.watch(s, 4);
    s.script("key x Down F1 Space r");
    w.watch(s, 6);
    s.script("key Esc");
    w.watch(s, 2);
    s.then([&] {
        EXPECT_EQ(ly, 0); // the Down was taken by the show, not left for the menu
        EXPECT_EQ(rdm, 0);
        EXPECT_EQ(s.state().kbd.head, s.state().kbd.tail);
    });
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
    EXPECT_EQ(w.seen.substr(0, 6), "|AAAAA") << w.seen;
    EXPECT_EQ(w.seen.back(), 'M');
}

TEST(RandomShow, StopsOnTheEntryShown) {
    pvtest::folder dir;
    std::string lst;
    for (int i = 0; i < 4; ++i) {
        lst += line("p" + std::to_string(i), "Pic " + std::to_string(i));
        pvtest::put("p" + std::to_string(i) + ".SCA", solid(1, 1, std::uint8_t(i + 1)));
    }
    pvtest::put("picvu.lst", lst + "*\n");
    pc::testing::session s;
    std::set<int> shown;
    int on_screen = -1;
    s.script("key r");
    for (int i = 0; i < 100; ++i) {
        s.script("wait 1");
        s.then([&] { shown.insert(s.state().video.vga.mem[0]); });
    }
    s.then([&] { on_screen = s.state().video.vga.mem[0] - 1; });
    s.script("key Enter\nwait 2");
    s.then([&] {
        EXPECT_EQ(s.state().video.mode, 0x03);
        EXPECT_EQ(rdm, 0);
        EXPECT_EQ(ly, on_screen);
        EXPECT_EQ(pvtest::cell(s, 0, ly) >> 8, 0x1F);
    });
    s.script("key Esc");
    EXPECT_TRUE(pvtest::run_picvu(s).exited);
    shown.erase(0);
    EXPECT_GE(shown.size(), 3u); // the picks are random, not one entry again and again
    EXPECT_GE(on_screen, 0);
}

TEST(RandomShow, WithNothingShowableStillEndsOnEscOrEnter) {
    for (const char* key : {"Esc", "Enter"}) {
        pvtest::folder dir;
        pvtest::put("picvu.lst", line(".a", "Dot a") + line("none", "Missing") + line(".b", "Dot b") + "*\n");
        pvtest::put(".a.SCA", solid(1, 1, 1));
        pc::testing::session s;
        s.script("key r\nwait 10");
        s.then([&] { EXPECT_EQ(rdm, 1); });
        s.script(std::string("key ") + key + "\nwait 3");
        s.then([&] {
            EXPECT_EQ(rdm, 0);
            EXPECT_EQ(s.state().video.mode, 0x03);
            EXPECT_EQ(s.text_row(1), "Missing");
        });
        s.script("key Esc");
        auto o = pvtest::run_picvu(s);
        EXPECT_TRUE(o.exited) << key;
        EXPECT_FALSE(o.ended_by_machine) << key;
    }
}

// Frames that load slower than their time never leave a wait to read keys
// in; a frame time of 0 makes every frame such a frame.
TEST(SlowFrames, EndlessShowsStillStopOnEscOrEnter) {
    struct {
        const char* start;
        const char* flags;
    } shows[] = {{"Enter", "10"}, {"Enter", "20"}, {"r", "1"}, {"r", "0"}};
    for (auto& sh : shows) {
        for (const char* key : {"Esc", "Enter"}) {
            pvtest::folder dir;
            pvtest::put("picvu.lst", line("seq", "Seq") + "*\n");
            frames(sh.flags);
            pc::testing::session s;
            s.script(std::string("key ") + sh.start + "\nwait 2");
            s.then([] { ws = wl = 0; });
            s.script(std::string("wait 20\nkey ") + key + "\nwait 3");
            s.then([&] {
                EXPECT_EQ(s.state().video.mode, 0x03) << sh.start << sh.flags << key;
                EXPECT_EQ(rdm, 0);
            });
            s.script("key Esc");
            auto o = pvtest::run_picvu(s);
            EXPECT_TRUE(o.exited) << sh.start << sh.flags << key;
        }
    }
}

TEST(Names, EightCharactersFillTheFrameNameAndLongerFieldsAreCut) {
    struct {
        std::string lst;
        const char* file;
    } cases[] = {
        {line("abcdefgh", "Eight"), "abcdefgh.SCA"},
        {"abcdefghiNine\n", "abcdefgh.SCA"},    // no space in the name field
        {"ab\ncdefgh\nxyz\n", "ab\ncdefg.SCA"}, // the LF inside the field
    };
    for (auto& c : cases) {
        pvtest::folder dir;
        pvtest::put("picvu.lst", c.lst + "*\n");
        pvtest::put(c.file, solid(1, 1, 7));
        pc::testing::session s;
        s.script("key Enter\nwait 1");
        s.then([&] {
            EXPECT_EQ(s.state().video.mode, 0x13) << c.file;
            EXPECT_EQ(s.state().video.vga.mem[0], 7) << c.file;
            EXPECT_STREQ(cmd, c.file);
            EXPECT_EQ(pos, int(std::strlen(c.file)) - 1);
        });
        s.script("key Esc\nwait 1\nkey Esc");
        EXPECT_TRUE(pvtest::run_picvu(s).exited);
    }
}

} // namespace
