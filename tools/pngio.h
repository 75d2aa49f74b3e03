// Reading the images that import takes in.
#pragma once

#include "pictool_core.h"

namespace pictools {

struct png_contents {
    rgba_frame frame;
    bool indexed = false; // a palette PNG: its indices and palette too
    std::vector<std::uint8_t> indices;
    std::array<std::uint8_t, 768> cmap{};
    int colours = 0;
};

// `name` is only for messages. Both throw `error` for a damaged image.
png_contents read_png(const std::vector<std::uint8_t>& bytes, const std::string& name);
std::vector<rgba_frame> read_gif(const std::vector<std::uint8_t>& bytes, const std::string& name);

} // namespace pictools
