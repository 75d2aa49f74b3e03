// The screenshot key's file: the picture `shot` writes, under a new name
// each time, never over a file that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/frontends/screenshot.h"
#include "pc/machine/vm.h"
#include "pc/testing/testing.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::slurp;

TEST(Screenshot, TheNextNameFollowsTheHighestThere) {
    struct row {
        std::vector<const char*> there;
        const char* next;
    } rows[] = {
        {{}, "pcshot-0001.png"},
        {{"pcshot-0001.png"}, "pcshot-0002.png"},
        {{"pcshot-0001.png", "pcshot-0007.png", "pcshot-0003.png"},
         "pcshot-0008.png"},                      // after the last taken
        {{"pcshot-0002.png"}, "pcshot-0003.png"}, // a gap stays a gap
        {{"pcshot-9999.png"}, "pcshot-10000.png"},
        {{"pcshot-12.png", "pcshot-0005.png"}, "pcshot-0013.png"},
        // Names that only look alike do not count.
        {{"pcshot-0009.jpg", "pcshot-x.png", "PCSHOT-0004.png", "pcshot-.png", "pcshot-0005.png.tmp"},
         "pcshot-0001.png"},
    };
    for (const auto& r : rows) {
        testsupport::folder dir;
        for (const char* n : r.there)
            testsupport::put(n, "x");
        EXPECT_EQ(pc::next_screenshot_name("."), r.next) << (r.there.empty() ? "(none)" : r.there.back());
    }
    EXPECT_EQ(pc::next_screenshot_name("no such folder"), "pcshot-0001.png");
}

// In every mode, what the key writes is byte for byte the script's shot of
// the same screen; a second one goes to the next name and leaves the first.
TEST(Screenshot, ThePictureIsTheShotAndNothingIsOverwritten) {
    for (std::uint8_t mode : {std::uint8_t(0x03), std::uint8_t(0x13), std::uint8_t(0x01)}) {
        SCOPED_TRACE(int(mode));
        testsupport::folder dir;
        testsupport::put("pcshot-0001.png", "someone's own");
        std::vector<std::string> names;
        pc::testing::session s;
        s.script("wait 1\nshot by-script.png");
        s.then([&] {
            pc::vm& m = pc::vm::current();
            names.push_back(pc::save_screenshot(m.st(), m.st().lock, "."));
            names.push_back(pc::save_screenshot(m.st(), m.st().lock, "."));
        });
        s.run([&] {
            testsupport::set_mode(mode);
            pc::printf("A screen to take");
            unsigned char* screen = pc::MK_FP(0xA000, 0);
            for (int i = 0; i < 64000; ++i)
                screen[i] = std::uint8_t(i / 320 + i % 7);
            while (names.size() < 2)
                pc::kbhit();
        });
        EXPECT_EQ(names, (std::vector<std::string>{"pcshot-0002.png", "pcshot-0003.png"}));
        const std::string shot = slurp("by-script.png");
        ASSERT_GT(shot.size(), 100u);
        EXPECT_TRUE(slurp("pcshot-0002.png") == shot);
        EXPECT_TRUE(slurp("pcshot-0003.png") == shot);
        EXPECT_EQ(slurp("pcshot-0001.png"), "someone's own");
    }
}

} // namespace
