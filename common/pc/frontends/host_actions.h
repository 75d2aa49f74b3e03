// The keys every front end keeps for the host rather than the PC, and what
// they do. Ctrl-] ends the machine and Pause holds it (pc/frontend.h);
// these are the others, as DOSBox has them:
//   Ctrl-F5              the whole screen as a PNG (pc/frontends/screenshot.h)
//   Ctrl-F11, Ctrl-F12   the emulated CPU slower, faster (pc/machine/speed.h)
//   Alt-Enter, F11       full screen and back (the window)
// What they did is shown for a few seconds: a notice.
#pragma once

#include <chrono>
#include <string>

namespace pc {

enum class host_action { none, screenshot, slower, faster, fullscreen };

constexpr const char* screenshot_key_name = "Ctrl-F5";
constexpr const char* slower_key_name = "Ctrl-F11";
constexpr const char* faster_key_name = "Ctrl-F12";
constexpr const char* fullscreen_key_name = "Alt-Enter";

constexpr auto notice_time = std::chrono::seconds(3);

// "PC speed: 30000 instructions/ms"; for a host with no CPU to set (-1),
// that it has none.
std::string speed_notice(int cycles);

// A message shown until a moment, then gone.
class notice {
  public:
    using clock = std::chrono::steady_clock;
    void show(std::string text, clock::time_point now, clock::duration for_how_long = notice_time) {
        text_ = std::move(text);
        until_ = now + for_how_long;
    }
    // The message, empty once its time is over.
    const std::string& at(clock::time_point now) const { return now < until_ ? text_ : none_; }
    // When what `at` gives changes next; max() when nothing is shown.
    clock::time_point changes(clock::time_point now) const {
        return now < until_ ? until_ : clock::time_point::max();
    }

  private:
    std::string text_, none_;
    clock::time_point until_{};
};

} // namespace pc
