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

std::string screenshot_name(unsigned n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "pcshot-%04u.png", n);
    return buf;
}

std::vector<std::uint8_t> screenshot_png(const machine_state& st, machine_lock& lock) {
    auto registers = std::make_unique<vga::state>();
    const picture p = picture_of(st.video, lock, *registers);
    const aspect a = aspect_from_environment();
    const std::vector<rgb> px = shown_image(p, console_font(p.font_height), a);
    const image_size size = shown_size(p, a);
    static_assert(sizeof(rgb) == 3);
    return fileio::png_rgb(size.width, size.height, reinterpret_cast<const std::uint8_t*>(px.data()));
}

std::string next_screenshot_name(const std::filesystem::path& folder) {
    unsigned highest = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        highest = std::max(highest, number_of(it->path().filename().string()));
    return screenshot_name(highest + 1);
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
            name = screenshot_name(number_of(name) + 1);
        }
    }
}

} // namespace pc
