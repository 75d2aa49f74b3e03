// A PNG file's pixels as 8-bit RGB, row by row, for the tests that compare
// pictures (they link PNG::PNG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>

namespace testsupport {

struct rgb_picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// No pixels, 0 x 0, when the file cannot be read as a PNG.
inline rgb_picture read_png_rgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    rgb_picture out;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
    out.width = int(image.width);
    out.height = int(image.height);
    return out;
}

} // namespace testsupport
