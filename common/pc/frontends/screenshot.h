// The screenshot key's picture (Ctrl-F5, pc/frontends/host_actions.h): the
// whole screen as a PNG, the same picture a script's `shot` writes (4:3,
// or square pixels with PC_ASPECT=square), in any mode, text too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine/lock.h"
#include "pc/machine/state.h"

namespace pc {

// The PNG of the screen, copied under the machine's lock.
std::vector<std::uint8_t> screenshot_png(const machine_state& st, machine_lock& lock);

// The name of screenshot number n: pcshot-0001.png for 1, its number in at
// least four digits.
std::string screenshot_name(unsigned n);

// The name of the next screenshot in `folder`: pcshot-NNNN.png, one past the
// highest number there (from 0001), so names follow in the order taken.
std::string next_screenshot_name(const std::filesystem::path& folder);

// Writes the screenshot into `folder` under the next name, never over a
// file that exists (one that appears meanwhile moves it to the next).
// Returns the name; throws fileio::error with the reason.
std::string save_screenshot(const machine_state& st, machine_lock& lock, const std::filesystem::path& folder);

} // namespace pc
