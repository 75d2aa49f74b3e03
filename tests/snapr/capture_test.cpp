// The capture file on a disk that fails: this program is linked with the
// machine's _write and _close wrapped (see CMakeLists.txt), so a write can
// fail after a chosen number of bytes and a close can fail, as on a full or
// broken disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics_text.h"
#include "pc.h"
#include "pc/testing/testing.h"
#include "snapr.h"
#include "support.h"

pc::isr snapr::kbold; // snapr.cpp saves it before main; here each test does

// The machine's own calls, and the wrapped ones that capture.cpp reaches.
extern "C" int __real__ZN2pc6_writeEiPKvj(int handle, const void* buf, unsigned len);
extern "C" int __real__ZN2pc6_closeEi(int handle);

namespace {

using snapr::capname;
using snapr::capture;
using snapr::kbnew;
using snapr::kbold;
using snapr::x1;
using snapr::x2;
using snapr::xorbox;
using snapr::y1;
using snapr::y2;

namespace fs = std::filesystem;
using testsupport::graphics_row;
using testsupport::set_mode;
using testsupport::slurp;

// The disk as the wrapped calls see it.
struct disk {
    long room = -1;         // bytes that still fit; -1: no limit
    int write_err = ENOSPC; // errno of a write that finds no room
    int close_err = 0;      // errno of every close; 0: closes succeed
    bool failed = false;    // a write has failed
    int writes_after = 0;   // writes asked for after that
    long written = 0;       // bytes written in all
} d;

} // namespace

// Writes what fits, like a file system that fills up: a write that finds
// some room writes part of its bytes, one that finds none fails.
extern "C" int __wrap__ZN2pc6_writeEiPKvj(int handle, const void* buf, unsigned len) {
    if (d.failed) ++d.writes_after;
    if (d.room == 0 && len > 0) {
        d.failed = true;
        errno = d.write_err;
        return -1;
    }
    if (d.room > 0 && long(len) > d.room) len = unsigned(d.room);
    int n = __real__ZN2pc6_writeEiPKvj(handle, buf, len);
    if (n > 0) {
        d.written += n;
        if (d.room > 0) d.room -= n;
    }
    return n;
}

// The handle is closed all the same, as a failing close on a real system
// does; only the result says otherwise.
extern "C" int __wrap__ZN2pc6_closeEi(int handle) {
    int r = __real__ZN2pc6_closeEi(handle);
    if (r == 0 && d.close_err != 0) {
        errno = d.close_err;
        return -1;
    }
    return r;
}

namespace {

// The error text as the grabber prints it, without its line end.
std::string error_text(int err) {
    std::string t = pc::strerror(err);
    return t.substr(0, t.size() - 1);
}

// The picture file of a rectangle of this screen with this palette, made
// from its description: header words, 768 palette bytes, pixels column by
// column.
std::string picture_of(const std::uint8_t* vram, const std::uint8_t (*dac)[3], std::int16_t l, std::int16_t t,
                       std::int16_t r, std::int16_t b) {
    std::string f;
    std::uint16_t w = std::uint16_t(r - l), h = std::uint16_t(b - t);
    f += char(w & 0xFF);
    f += char(w >> 8);
    f += char(h & 0xFF);
    f += char(h >> 8);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            f += char(dac[i][c]);
    for (int x = l; x <= r; ++x)
        for (int y = t; y <= b; ++y)
            f += char(vram[y * 320 + x]);
    return f;
}

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        x1 = 0, y1 = 0, x2 = 319, y2 = 199;
        std::strcpy(capname, "PICTURES.SCA");
        d = disk{};
    }
    void TearDown() override { d = disk{}; }
    // A program with the hot key hooked, in mode 13h over a known pattern,
    // that waits for Enter.
    void run_program(pc::testing::session& s) {
        s.run([&] {
            kbold = pc::getvect(9);
            pc::setvect(9, kbnew);
            set_mode(0x13);
            unsigned char* screen = pc::MK_FP(0xA000, 0);
            for (int i = 0; i < 64000; ++i)
                screen[i] = std::uint8_t(i % 251);
            while (pc::getch() != 13) {
            }
            pc::setvect(9, kbold);
        });
    }
    testsupport::folder dir;
};

TEST_F(Capture, AFailedWriteOrCloseLeavesNoFileShowsTheErrorAndTheNextNameGoesOn) {
    struct row {
        const char* what;
        long room;
        int write_err, close_err;
        int shown; // the errno whose text is on the screen
    } rows[] = {
        {"no room at all", 0, ENOSPC, 0, ENOSPC},
        {"the first header word cut short", 1, ENOSPC, 0, ENOSPC},
        {"the second header word cut short", 3, ENOSPC, 0, ENOSPC},
        {"full in the palette", 700, ENOSPC, 0, ENOSPC},
        {"full in the pixels, as a 40 KB disk", 20480, ENOSPC, 0, ENOSPC},
        {"room for all but the last pixel", 64771, ENOSPC, 0, ENOSPC},
        {"a write's own error", 5000, EIO, 0, EIO},
        {"a write fails and the close too: the write's error", 5000, ENOSPC, EIO, ENOSPC},
        {"every write done, the close fails", -1, ENOSPC, EIO, EIO},
        {"the close reports a full disk", -1, ENOSPC, ENOSPC, ENOSPC},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        x1 = 0, y1 = 0, x2 = 319, y2 = 199;
        std::strcpy(capname, "PICTURES.SCA");
        d = disk{};
        d.room = r.room;
        d.write_err = r.write_err;
        d.close_err = r.close_err;
        bool gone_before_second = false;
        int writes_after = -1;
        pc::testing::session s;
        s.script("key Grave Esc\nwait 1");
        s.then([&] {
            gone_before_second = !fs::exists("PICTURES.SCA");
            writes_after = d.writes_after;
            d = disk{}; // the second capture has room
        });
        s.script("key Grave Esc\nwait 1\nkey Enter");
        run_program(s);

        EXPECT_TRUE(gone_before_second);
        EXPECT_EQ(writes_after, 0); // nothing more is written after the failed write
        EXPECT_FALSE(fs::exists("PICTURES.SCA"));
        EXPECT_EQ(capname[11], 'C');
        // The error and its line end went to the screen at the cursor, over the picture.
        auto& v = s.state().video;
        EXPECT_EQ(graphics_row(v.vga.mem, 0).substr(0, error_text(r.shown).size()), error_text(r.shown));
        EXPECT_EQ(v.cursor_x, 0);
        EXPECT_EQ(v.cursor_y, 1);
        // The next capture is whole: the screen as it was then, error text and all.
        EXPECT_EQ(slurp("PICTURES.SCB"), picture_of(v.vga.mem, v.dac, 0, 0, 319, 199));
    }
}

TEST_F(Capture, ACaptureThatSucceedsIsByteForByteThePicture) {
    struct row {
        const char* what;
        long room;
        std::int16_t l, t, r, b;
    } rows[] = {
        {"the whole screen", -1, 0, 0, 319, 199},
        {"the whole screen on a disk that it fills exactly", 64772, 0, 0, 319, 199},
        {"a rectangle", -1, 2, 1, 314, 194},
        {"one pixel", -1, 7, 9, 7, 9},
        {"one pixel on a disk that it fills exactly", 773, 7, 9, 7, 9},
        {"upside down: header and palette only", 772, 10, 0, 5, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        x1 = r.l, y1 = r.t, x2 = r.r, y2 = r.b;
        std::strcpy(capname, "PICTURES.SCA");
        d = disk{};
        d.room = r.room;
        pc::testing::session s;
        s.script("key Grave Esc\nwait 1\nkey Enter");
        run_program(s);
        EXPECT_FALSE(d.failed);
        EXPECT_EQ(capname[11], 'B');
        // The pattern and the default palette, untouched: no text was printed.
        std::vector<std::uint8_t> screen(64000);
        for (int i = 0; i < 64000; ++i)
            screen[i] = std::uint8_t(i % 251);
        auto& v = s.state().video;
        EXPECT_EQ(std::memcmp(v.vga.mem, screen.data(), screen.size()), 0);
        std::string want = picture_of(screen.data(), v.dac, r.l, r.t, r.r, r.b);
        EXPECT_EQ(d.written, long(want.size()));
        std::string f = slurp("PICTURES.SCA");
        ASSERT_EQ(f.size(), want.size());
        EXPECT_TRUE(f == want);
        fs::remove("PICTURES.SCA");
    }
}

TEST(Remove, DeletesAFileByItsDosNameAndNeverAFolder) {
    testsupport::folder dir;
    testsupport::put("pictures.sca", "x");
    testsupport::put("PICTURES.SCB", "x");
    testsupport::put("pictures.scb", "x");
    fs::create_directory("FOLDER");
    struct row {
        const char* name;
        int result, err;
        const char* gone; // the file that is no longer there
    } rows[] = {
        {"PICTURES.SCA", 0, 0, "pictures.sca"}, // letter case as DOS ignores it
        {"PICTURES.SCB", 0, 0, "PICTURES.SCB"}, // the exact name first
        {"PICTURES.SCC", -1, ENOENT, nullptr},  {"FOLDER", -1, EISDIR, nullptr},
        {nullptr, -1, EINVAL, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name ? r.name : "no name");
        errno = 0;
        EXPECT_EQ(pc::remove(r.name), r.result);
        if (r.result != 0) {
            EXPECT_EQ(errno, r.err);
        }
        if (r.gone) {
            EXPECT_FALSE(fs::exists(r.gone));
        }
    }
    EXPECT_TRUE(fs::exists("pictures.scb"));
    EXPECT_TRUE(fs::is_directory("FOLDER"));
}

} // namespace
