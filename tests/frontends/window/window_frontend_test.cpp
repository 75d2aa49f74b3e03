// The window front end where no window can be opened: a clear message and
// nothing left behind, so that the machine can fall back to another front end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "pc/frontends/frontend.h"

namespace {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A thread that has been joined can still be listed for a moment: the
// kernel wakes the joiner before it has taken the thread out of the list.
// Waits until the count is down to `expected`, two seconds at most.
std::size_t threads_settled_at(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t n = thread_count();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = thread_count();
    }
    return n;
}

TEST(WindowFrontend, NoDisplayGivesAMessageAndLeavesNothing) {
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    const std::size_t threads = thread_count();
    // No display named; one named where no server listens (SDL then finds
    // only drivers that show nothing). Twice each: nothing of the first
    // attempt stands in the way of the second.
    for (const char* display : {"", "", ":4711", ":4711"}) {
        SCOPED_TRACE(display);
        if (*display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        std::string error;
        auto fe = pc::make_window_frontend(error);
        EXPECT_EQ(fe, nullptr);
        const bool no_window = error.rfind("no display", 0) == 0;
        const bool no_support = error == "this build has no window support (install libsdl2-dev)";
        EXPECT_TRUE(no_window || no_support) << error;
        EXPECT_EQ(threads_settled_at(threads), threads);
    }
}

} // namespace
