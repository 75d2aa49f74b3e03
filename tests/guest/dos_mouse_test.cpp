// The mouse driver as DOS programs meet it on INT 33h, with the script
// moving the mouse and pressing its buttons: the driver's answers, the
// program's event handler and the cursor on the screen.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "dos_probe.h"
#include "support.h"

namespace {

using dostest::run_probe;
using dostest::word;

TEST(DosMouse, DriverAnswersResetLimitsPositionsButtonsAndCounts) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("wait 1\nmouse 100 50\nkey a\n"
             "wait 1\npress left\nkey a\n"
             "wait 1\nmouse 0 0\nrelease left\nclick right\nkey a\n"
             "wait 1\nmouse 100 50\nkey a\n");
    auto r = run_probe(s, "MOUSE.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct row {
        const char* what;
        int offset;
        std::uint16_t want;
    };
    const row rows[] = {
        {"00h: installed", 0, 0xFFFF},
        {"00h: three buttons", 2, 3},
        {"the centre of 640 units", 4, 320},
        {"the centre of 200 units, in its cell", 6, 96},
        {"24h: version", 8, 0x0805},
        {"24h: a PS/2 mouse", 10, 0x0400},
        {"text pixel 100 in its cell, 8 units a cell", 12, 96},
        {"text pixel row 50 is unit 25, in its cell", 14, 24},
        {"0Bh: 220 units left at 8 mickeys per 8", 16, std::uint16_t(-220)},
        {"0Bh: 75 units up at 16 mickeys per 8", 18, std::uint16_t(-150)},
        {"0Bh: cleared by its read", 20, 0},
        {"07h given 200 to 100 holds 500 at 200", 22, 200},
        {"08h given 80 to 48 holds 150 at 80", 24, 80},
        {"03h: the left button held", 26, 1},
        {"05h: nothing held any more", 28, 0},
        {"05h: one press of the left", 30, 1},
        {"05h: where it was pressed", 32, 200},
        {"05h: its row", 34, 80},
        {"05h: the count cleared by the read", 36, 0},
        {"06h: one release of the right", 38, 1},
        {"06h: at the limits' corner, in its cell", 40, 96},
        {"06h: its row", 42, 48},
        {"1Bh: horizontal speed", 44, 30},
        {"1Bh: vertical speed at most 100", 46, 100},
        {"1Bh: double-speed threshold", 48, 20},
        {"mode 13h: pixel 100 is unit 200", 50, 200},
        {"mode 13h: row 50", 52, 50},
        {"a function the driver lacks leaves AX", 54, 0x55},
    };
    for (const auto& x : rows)
        EXPECT_EQ(word(r, x.offset), x.want) << x.what;
    EXPECT_EQ(s.stderr_text(), "pcdos: MOUSE.COM: unsupported service INT 33h AX=0055h\n");
}

TEST(DosMouse, EventHandlerGetsEachEventInTheDriversRegistersAndTheProgramKeepsItsOwn) {
    testsupport::folder dir;
    pc::testing::session s;
    s.script("wait 1\nmouse 100 50\nclick left\nkey a\n");
    auto r = run_probe(s, "MOUSEH.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    struct call {
        std::uint16_t ax, bx, cx, dx, si, di, interrupts;
    };
    // From the centre (320, 100) to pixel 100, 50: 120 units left, 50 up.
    const std::uint16_t left = std::uint16_t(-120), up = std::uint16_t(-100);
    const call want[] = {
        {0x01, 0, 200, 50, left, up, 0x0200}, // moved
        {0x02, 1, 200, 50, left, up, 0x0200}, // left pressed
        {0x04, 0, 200, 50, left, up, 0x0200}, // left released
    };
    ASSERT_EQ(r.result[0], std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const int at = 16 + int(i) * 14;
        const call got{word(r, at),     word(r, at + 2),  word(r, at + 4), word(r, at + 6),
                       word(r, at + 8), word(r, at + 10), word(r, at + 12)};
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(got.ax, want[i].ax);
        EXPECT_EQ(got.bx, want[i].bx);
        EXPECT_EQ(got.cx, want[i].cx);
        EXPECT_EQ(got.dx, want[i].dx);
        EXPECT_EQ(got.si, want[i].si);
        EXPECT_EQ(got.di, want[i].di);
        EXPECT_EQ(got.interrupts, want[i].interrupts);
    }
    EXPECT_EQ(word(r, 2), 0x1234); // BP, SI, DI of the waiting program
    EXPECT_EQ(word(r, 4), 0x5678);
    EXPECT_EQ(word(r, 6), 0x9ABC);
    EXPECT_EQ(word(r, 8), 0x7F); // 14h: the handler it replaced
    EXPECT_EQ(word(r, 10), word(r, 14));
    EXPECT_EQ(word(r, 12), pc::first_psp);
}

// What stands on the screen where the test looks, phase by phase.
struct look {
    const char* when;
    bool text; // a text cell (x column, y row), else a pixel
    int x, y;
    std::uint16_t want;
};

TEST(DosMouse, CursorIsDrawnAndPutBackInTextModeAndMode13h) {
    testsupport::folder dir;
    pc::testing::session s;
    const look looks[] = {
        {"shown: its cell's attribute inverted", true, 40, 12, 0x6141},
        {"moved: the cell it left put back", true, 40, 12, 0x1E41},
        {"moved: the cell it is on inverted", true, 0, 0, 0x7020},
        {"own masks over what the program wrote", true, 0, 0, 0x0F18},
        {"in the exclusion area: hidden", true, 0, 0, 0x1F42},
        {"arrow: its tip black", false, 160, 100, 0x00},
        {"arrow: its inside white", false, 161, 102, 0x0F},
        {"arrow: the screen beside it", false, 162, 100, 0x20},
        {"moved: where it was put back", false, 161, 102, 0x20},
        {"moved: its inside at 10,10", false, 11, 12, 0x0F},
        {"09h: the box from the hot spot", false, 2, 2, 0x0F},
        {"09h: over what the program wrote", false, 11, 11, 0x0F},
        {"09h: the box ends", false, 18, 18, 0x20},
        {"hidden: the screen back", false, 2, 2, 0x20},
        {"hidden: the program's pixel stays", false, 11, 11, 0x33},
        {"hidden: the arrow's old place stays", false, 11, 12, 0x20},
    };
    std::vector<std::uint16_t> got(std::size(looks), 0xFFFF);
    auto seen = [&](std::size_t first, std::size_t end) {
        return [&, first, end] {
            const pc::video_state& v = s.state().video;
            for (std::size_t i = first; i < end; ++i)
                got[i] = looks[i].text ? v.text[looks[i].y * 80 + looks[i].x]
                                       : v.vram[looks[i].y * 320 + looks[i].x];
        };
    };
    s.script("wait 1\n");
    s.then(seen(0, 1));
    s.script("mouse 0 0\n");
    s.then(seen(1, 3));
    s.script("key a\nwait 1\n");
    s.then(seen(3, 4));
    s.script("key a\nwait 1\n");
    s.then(seen(4, 5));
    s.script("key a\nwait 1\n");
    s.then(seen(5, 8));
    s.script("mouse 10 10\n");
    s.then(seen(8, 10));
    s.script("key a\nwait 1\n");
    s.then(seen(10, 13));
    s.script("key a\nwait 1\n");
    s.then(seen(13, 16));
    s.script("key a\n");
    auto r = run_probe(s, "MCURSOR.COM");
    ASSERT_EQ(r.status, 0) << r.fault;
    for (std::size_t i = 0; i < std::size(looks); ++i)
        EXPECT_EQ(got[i], looks[i].want) << looks[i].when;
}

} // namespace
