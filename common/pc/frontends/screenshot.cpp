#include "pc/frontends/screenshot.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "fileio/files.h"
#include "fileio/png.h"
#include "pc/screen/render.h"

namespace pc {

namespace {

constexpr std::string_view prefix = "pcshot-", suffix = ".png";

std::string name_of(unsigned n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "pcshot-%04u.png", n);
    return buf;
}

// The number of a screenshot's name, 0 for any other name.
unsigned number_of(std::string_view name) {
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return 0;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    unsigned n = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && p == digits.data() + digits.size() ? n : 0;
}

} // namespace

std::vector<std::uint8_t> screenshot_png(const machine_state& st, machine_lock& lock) {
    auto v = std::make_unique<video_state>();
    {
        std::lock_guard g(lock);
        *v = st.video;
    }
    const aspect a = aspect_from_environment();
    const std::vector<rgb> px = shown_image(*v, console_font_16(), a);
    static_assert(sizeof(rgb) == 3);
    return fileio::png_rgb(image_width, shown_height(a), reinterpret_cast<const std::uint8_t*>(px.data()));
}

std::string next_screenshot_name(const std::filesystem::path& folder) {
    unsigned highest = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        highest = std::max(highest, number_of(it->path().filename().string()));
    return name_of(highest + 1);
}

std::string save_screenshot(const machine_state& st, machine_lock& lock,
                            const std::filesystem::path& folder) {
    const std::vector<std::uint8_t> png = screenshot_png(st, lock);
    std::string name = next_screenshot_name(folder);
    for (int tries = 0;; ++tries) {
        try {
            fileio::write_atomic(folder / name, png, fileio::existing::keep);
            return name;
        } catch (const fileio::exists_error&) {
            if (tries >= 100) throw;
            name = name_of(number_of(name) + 1);
        }
    }
}

} // namespace pc
