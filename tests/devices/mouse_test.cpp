// The mouse and its driver as native programs call it (int86 33h): motion
// in mickeys through the ratio, the sensitivity and the limits; the calls
// due to a program's handler; the script's moves and clicks; a mode set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc.h"
#include "pc/devices/mouse.h"
#include "pc/devices/vga/vga_bios.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

using testsupport::set_mode;

pc::REGS mouse(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    pc::int86(0x33, &r, &r);
    return r;
}

struct position {
    int x, y;
    bool operator==(const position&) const = default;
};
std::ostream& operator<<(std::ostream& o, const position& p) {
    return o << p.x << "," << p.y;
}

position where() {
    const pc::REGS r = mouse(3);
    return {std::int16_t(r.x.cx), std::int16_t(r.x.dx)};
}
position counters() {
    const pc::REGS r = mouse(0x0B);
    return {std::int16_t(r.x.cx), std::int16_t(r.x.dx)};
}

TEST(Mouse, MotionGoesThroughTheRatioSensitivityAndLimits) {
    struct motion {
        int dx, dy;
    };
    struct row {
        const char* what;
        std::uint8_t mode;
        std::uint16_t ratio_x, ratio_y, speed;
        std::vector<motion> moves;
        position at, mickeys;
    };
    const row rows[] = {
        {"8 and 16 mickeys per 8 units", 0x13, 8, 16, 50, {{10, 10}}, {330, 105}, {10, 10}},
        {"16 per 8: half as far", 0x13, 16, 16, 50, {{20, 10}}, {330, 105}, {20, 10}},
        {"what is short of a unit is kept",
         0x13,
         16,
         16,
         50,
         {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
         {322, 102},
         {4, 4}},
        {"4 per 8: twice as far", 0x13, 4, 4, 50, {{-10, 10}}, {300, 120}, {-10, 10}},
        {"speed 25: half the mickeys", 0x13, 8, 8, 25, {{20, -10}}, {330, 95}, {10, -5}},
        {"speed 100: twice", 0x13, 8, 8, 100, {{3, 0}}, {326, 100}, {6, 0}},
        {"the limits stop it, the counters go on", 0x13, 8, 8, 50, {{-1000, 500}}, {0, 199}, {-1000, 500}},
        {"at a limit nothing is kept back", 0x13, 16, 16, 50, {{-1000, 0}, {5, 0}}, {2, 100}, {-995, 0}},
        {"mode 13h: columns in steps of 2", 0x13, 8, 8, 50, {{3, 3}}, {322, 103}, {3, 3}},
        {"text mode: positions in cells", 0x03, 8, 8, 50, {{13, 13}}, {328, 112}, {13, 13}},
        {"40 columns: cells of 16 units", 0x01, 8, 8, 50, {{13, 0}}, {320, 96}, {13, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pc::testing::session s;
        s.run([&] {
            set_mode(r.mode);
            mouse(0);
            mouse(0x0F, 0, r.ratio_x, r.ratio_y);
            mouse(0x1A, r.speed, r.speed, 50);
            for (const motion& m : r.moves)
                pc::mouse::motion(pc::vm::current(), m.dx, m.dy);
            EXPECT_EQ(where(), r.at);
            EXPECT_EQ(counters(), r.mickeys);
        });
    }
}

TEST(Mouse, HandlerCallsComeInOrderWithMotionJoinedAndOnlyTheEventsAskedFor) {
    struct row {
        const char* what;
        std::uint16_t mask;
        std::vector<std::uint16_t> calls; // the events of each call due
    };
    const row rows[] = {
        {"every event", 0x7F, {0x01, 0x02, 0x01, 0x04}},
        {"buttons only", 0x06, {0x02, 0x04}},
        {"releases only", 0x04, {0x04}},
        {"none", 0x00, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        pc::testing::session s;
        s.run([&] {
            pc::vm& m = pc::vm::current();
            set_mode(0x13);
            mouse(0);
            pc::REGS in{};
            in.x.ax = 0x0C;
            in.x.cx = r.mask;
            in.x.dx = 0x0100;
            std::uint16_t es = 0x2000;
            ASSERT_TRUE(pc::mouse::int33(m, in, es, nullptr));
            pc::mouse::motion(m, 4, 0);
            pc::mouse::motion(m, 4, 2); // joins the motion before
            pc::mouse::press(m, pc::mouse::left);
            pc::mouse::motion(m, 2, 0);
            pc::mouse::release(m, pc::mouse::left);
            std::vector<std::uint16_t> got;
            pc::mouse::handler_call c;
            while (pc::mouse::next_call(m, c)) {
                EXPECT_EQ(c.seg, 0x2000);
                EXPECT_EQ(c.off, 0x0100);
                got.push_back(c.event.mask);
            }
            EXPECT_EQ(got, r.calls);
        });
    }
}

TEST(Mouse, AFullQueueJoinsTheNewestCallAndTheEndOfTheProgramTakesTheHandler) {
    pc::testing::session s;
    s.run([&] {
        pc::vm& m = pc::vm::current();
        set_mode(0x13);
        mouse(0);
        pc::REGS in{};
        in.x.ax = 0x0C;
        in.x.cx = 0x7F;
        in.x.dx = 0x0100;
        std::uint16_t es = 0x2000;
        pc::mouse::int33(m, in, es, nullptr);
        for (int i = 0; i < pc::mouse_queue_size + 2; ++i)
            pc::mouse::set_buttons(m, i % 2 ? 0 : pc::mouse::right);
        std::vector<std::uint16_t> got;
        pc::mouse::handler_call c;
        while (pc::mouse::next_call(m, c))
            got.push_back(c.event.mask);
        ASSERT_EQ(got.size(), std::size_t(pc::mouse_queue_size));
        EXPECT_EQ(got.back(), 0x08 | 0x10); // the last three in one call
        EXPECT_EQ(c.event.buttons, 0);
        pc::mouse::motion(m, 1, 0);
        pc::mouse::program_ended(m);
        EXPECT_FALSE(pc::mouse::next_call(m, c));
        pc::mouse::motion(m, 1, 0);
        EXPECT_FALSE(pc::mouse::next_call(m, c));
    });
}

// A process that goes, by any way, takes its program's handler; and the
// cursor, when its program set the driver up: the screen is the next
// program's. Another process going changes nothing.
TEST(Mouse, AProcessGoneTakesItsHandlerAndTheCursorOfTheDriverItSetUp) {
    pc::testing::session s;
    s.run([&] {
        pc::vm& m = pc::vm::current();
        const pc::video_state& v = s.state().video;
        set_mode(0x03);
        mouse(0);
        mouse(1);
        pc::REGS in{};
        in.x.ax = 0x0C;
        in.x.cx = 0x7F;
        in.x.dx = 0x0100;
        std::uint16_t es = 0x2000;
        pc::mouse::int33(m, in, es, nullptr);
        const int centre = 12 * 80 + 40;
        EXPECT_EQ(v.text[centre], 0x7020);
        pc::mouse::handler_call c;
        m.unhook_slot(m.own_slot() + 1);
        pc::mouse::motion(m, 1, 0);
        EXPECT_TRUE(pc::mouse::next_call(m, c)) << "another process went";
        EXPECT_EQ(v.text[centre], 0x7020);
        m.unhook_slot(m.own_slot());
        pc::mouse::motion(m, 1, 0);
        EXPECT_FALSE(pc::mouse::next_call(m, c));
        EXPECT_EQ(v.text[centre], 0x0720);
        mouse(1); // hidden as after a reset: one 01h shows it
        EXPECT_EQ(v.text[centre], 0x7020);
    });
}

TEST(Mouse, ScriptMovesToAPixelOfTheModeAndAClickIsHeldForATick) {
    pc::testing::session s;
    s.script("wait 1\nmouse 300 150\nclick left\n");
    s.run([&] {
        set_mode(0x13);
        mouse(0);
        // As a paint program polls: until the button is seen held, then let go.
        std::uint64_t pressed_at = 0;
        position at{};
        while (!(mouse(3).x.bx & 1))
            pc::kbhit();
        pressed_at = s.now_ns();
        at = where();
        while (mouse(3).x.bx & 1)
            pc::kbhit();
        EXPECT_EQ(at, (position{600, 150}));
        EXPECT_GE(s.now_ns() - pressed_at, pc::tick_time_ns(1) / 2);
        const pc::REGS presses = mouse(5, 0);
        EXPECT_EQ(presses.x.bx, 1);
        EXPECT_EQ(mouse(6, 0).x.bx, 1);
    });
}

TEST(Mouse, AModeSetTakesTheCursorOffAndGivesTheNewModesScreen) {
    pc::testing::session s;
    s.run([&] {
        const pc::video_state& v = s.state().video;
        set_mode(0x03);
        mouse(0);
        mouse(1);
        mouse(4, 0, 639, 199);
        EXPECT_EQ(v.text[24 * 80 + 79], 0x7020); // the cell inverted
        set_mode(0x12);
        EXPECT_EQ(where(), (position{639, 199}));
        mouse(4, 0, 639, 479);
        EXPECT_EQ(where(), (position{639, 479})); // 640x480: its own size
        set_mode(0x03);
        EXPECT_EQ(where(), (position{632, 192}));
        pc::mouse::motion(pc::vm::current(), -8, 0);
        EXPECT_EQ(v.text[24 * 80 + 78], 0x0720); // hidden since the mode set
        mouse(1);
        EXPECT_EQ(v.text[24 * 80 + 78], 0x7020);
    });
}

// In every graphics mode the cursor is drawn into the mode's own pixels
// (the BIOS's layout, the mode's brightest value through the cursor mask)
// and what it covered is put back.
TEST(Mouse, TheCursorIsDrawnInEveryGraphicsMode) {
    struct mode_case {
        std::uint8_t mode;
        int x, y;            // the pointer's pixel
        std::uint8_t bright; // what the arrow's inside shows
    };
    const mode_case modes[] = {{0x04, 100, 50, 3},   {0x06, 200, 50, 1},   {0x0D, 100, 50, 15},
                               {0x10, 300, 200, 15}, {0x12, 300, 300, 15}, {0x13, 100, 50, 15}};
    for (const mode_case& c : modes) {
        SCOPED_TRACE(int(c.mode));
        pc::testing::session s;
        s.run([&] {
            pc::video_state& v = s.state().video;
            set_mode(c.mode);
            mouse(0);
            pc::mouse::move_to(pc::vm::current(), c.x, c.y);
            mouse(1);
            // The default arrow: its tip at the hot spot, white inside.
            auto pixel = [&](int x, int y) {
                return pc::vga::get_pixel(v.vga, v.mode, 0, std::uint16_t(x), std::uint16_t(y));
            };
            EXPECT_EQ(pixel(c.x + 1, c.y + 2), c.bright);
            EXPECT_EQ(pixel(c.x + 20, c.y), 0);
            mouse(2); // hidden: the screen as it was
            EXPECT_EQ(pixel(c.x + 1, c.y + 2), 0);
        });
    }
}

} // namespace

namespace {

// 15h, 16h and 17h: a program saves the driver's state, changes it (or
// starts another program that does), and puts it back whole; a buffer of
// nonsense comes back as settings a program could have made.
TEST(Mouse, StateSavedAndRestoredWholeAndNonsenseComesBackSane) {
    pc::testing::session s;
    s.run([&] {
        pc::vm& m = pc::vm::current();
        set_mode(0x13);
        mouse(0);
        std::vector<std::uint8_t> buffer(0x10000, 0);
        const pc::mouse::memory_fn memory = [&](std::uint16_t, std::uint16_t off, std::uint32_t len) {
            return off + len <= buffer.size() ? buffer.data() + off : nullptr;
        };
        auto call = [&](std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0, std::uint16_t es = 0) {
            pc::REGS r{};
            r.x.ax = ax;
            r.x.cx = cx;
            r.x.dx = dx;
            EXPECT_TRUE(pc::mouse::int33(m, r, es, memory)) << std::hex << ax;
            return r;
        };
        const std::uint16_t size = call(0x15).x.bx;
        ASSERT_GT(size, 0);
        ASSERT_LT(size, 0x400);
        mouse(7, 0, 100, 300); // limits, a place, a ratio, a handler
        mouse(8, 0, 20, 120);
        mouse(4, 0, 150, 60);
        mouse(0x0F, 0, 4, 12);
        call(0x0C, 0x06, 0x0123, 0x2345);
        call(0x16, 0, 0x100);
        mouse(0); // another program's reset
        call(0x0C, 0x7F, 0x0999, 0x1111);
        call(0x17, 0, 0x100);
        EXPECT_EQ(where(), (position{150, 60}));
        mouse(4, 0, 0, 0);
        EXPECT_EQ(where(), (position{100, 20})) << "the limits came back";
        pc::REGS old = call(0x14, 0, 0, 0);
        EXPECT_EQ(old.x.cx, 0x06) << "the handler's events";
        EXPECT_EQ(old.x.dx, 0x0123);
        EXPECT_FALSE(std::all_of(buffer.begin() + 0x100, buffer.begin() + 0x100 + size,
                                 [](std::uint8_t b) { return b == 0; }));
        // Nonsense: every byte FFh, and then limits the wrong way round
        // (the state's third and fourth words: the horizontal ones).
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        call(0x17, 0, 0x100);
        const pc::REGS speed = call(0x1B);
        EXPECT_EQ(speed.x.bx, 100);
        EXPECT_EQ(speed.x.cx, 100);
        EXPECT_EQ(speed.x.dx, 100);
        call(0x16, 0, 0x100);
        buffer[0x104] = 300 & 0xFF, buffer[0x105] = 300 >> 8;
        buffer[0x106] = 100, buffer[0x107] = 0;
        call(0x17, 0, 0x100);
        mouse(4, 0, 0, 0);
        EXPECT_EQ(where().x, 100);
        mouse(4, 0, 1000, 0);
        EXPECT_EQ(where().x, 300);
    });
}

} // namespace
