// The mouse on the page as a person meets it: a DOS program showing the
// mouse (MOUSEVU.COM) through pcdos with PC_DISPLAY=web, its page in
// Debian's chromium, headless, with mouse events dispatched through the
// DevTools protocol: the PC's pointer follows the page's over the picture,
// a press and a release reach the program's handler, the click locks the
// pointer to the page and its motion then moves the PC's by mickeys. The machine's
// script waits for each state on the PC's screen and writes a file when it
// is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "devtools.h"

namespace {

using namespace webtest;

bool appears(const fs::path& file, std::chrono::seconds limit = 15s) {
    const auto end = clock_type::now() + limit;
    while (clock_type::now() < end) {
        if (fs::exists(file) && fs::file_size(file) > 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(WebMouseE2E, ThePcsPointerFollowsThePagesAndItsButtonsReachTheProgram) {
    const auto chromium = find_chromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (scripts/setup --test installs it)";
    temp_dir work;
    fs::copy_file(fs::path(PROBE_DIR) / "MOUSEVU.COM", work.path / "MOUSEVU.COM");
    // Pixel 166, 104 of the 640x400 text screen: unit 166, 52, in its cell.
    std::ofstream(work.path / "script") << R"(waitfor text x=00320 y=00096 b=00000 n=00000 l=00000
text ready.txt
waitfor text x=00160 y=00048 b=00000 n=00001 l=00000
text placed.txt
waitfor text x=00160 y=00048 b=00001 n=00002 l=00001
text pressed.txt
waitfor text x=00160 y=00048 b=00000 n=00003 l=00001
text released.txt
waitfor text x=00224 y=00048 b=00000 n=00004 l=00001
text moved.txt
)";
    picvu_run pcdos;
    ASSERT_TRUE(pcdos.start(work.path, work.path / "script", "web", "pcdos", "MOUSEVU.COM"))
        << pcdos.stderr_text();

    temp_dir profile;
    browser b;
    ASSERT_TRUE(b.start(*chromium, profile.path));
    page driver(b, pcdos.url);
    ASSERT_TRUE(driver.ok());
    ASSERT_TRUE(driver.says("drives")) << driver.status();
    ASSERT_TRUE(appears(work.path / "ready.txt")) << pcdos.stderr_text();

    const auto rect =
        driver.eval("(() => { const r = document.getElementById('screen').getBoundingClientRect();"
                    " return r.left + ' ' + r.top + ' ' + r.width + ' ' + r.height; })()");
    ASSERT_TRUE(rect);
    double left = 0, top = 0, width = 0, height = 0;
    std::istringstream(*rect) >> left >> top >> width >> height;
    ASSERT_GT(width, 0) << *rect;
    const double x = left + 0.26 * width, y = top + 0.26 * height;

    driver.mouse_event("mouseMoved", x, y);
    EXPECT_TRUE(appears(work.path / "placed.txt")) << "the PC's pointer did not follow the page's";
    driver.mouse_event("mousePressed", x, y, "left", 1);
    EXPECT_TRUE(appears(work.path / "pressed.txt")) << "the press did not reach the program";
    driver.mouse_event("mouseReleased", x, y, "left", 0);
    EXPECT_TRUE(appears(work.path / "released.txt")) << "the release did not reach the program";

    // The click locked the pointer to the page: motion goes as mickeys, a
    // picture's width of it 640, so a tenth of it 64 units.
    const auto end = clock_type::now() + 5s;
    bool locked = false;
    while (!locked && clock_type::now() < end) {
        locked = driver.eval("String(document.pointerLockElement === document.getElementById('screen'))")
                     .value_or("") == "true";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(locked) << "the click did not lock the pointer";
    driver.mouse_event("mouseMoved", x + width / 10, y);
    EXPECT_TRUE(appears(work.path / "moved.txt")) << "locked motion did not move the PC's pointer";
    driver.press("Escape", "Escape", 27); // the PC's key too, whatever the browser does with the lock
    ASSERT_TRUE(appears(work.path / "MOUSE.TXT")) << "the probe did not end on Esc";
    EXPECT_EQ(first_line(work.path / "MOUSE.TXT"), "x=00224 y=00048 b=00000 n=00004 l=00001\r");
    EXPECT_EQ(pcdos.proc.wait_for(10s), std::optional<int>(0)) << pcdos.stderr_text();
}

} // namespace
