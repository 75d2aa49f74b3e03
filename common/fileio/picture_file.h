// Picture files as bytes (the format is in picture.h): the encoder the
// machine's `save` and the tools write with, and the checks and decoder the
// tools read with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileio/dac.h"
#include "fileio/files.h"
#include "picture.h"

namespace fileio {

using palette = std::array<std::uint8_t, picture::palette_size>; // six-bit red, green, blue

// An upright rectangle with its palette. Pixels are kept row by row here;
// the file stores them column by column.
struct image {
    int width = 0;
    int height = 0;
    std::uint8_t flag = 0;
    palette pal{};
    std::vector<std::uint8_t> pixels; // width * height, row-major

    image() = default;
    image(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h)) {}
    std::uint8_t& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    std::uint8_t at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
    void set_rgb(int index, int r, int g, int b);
};

// Widest and tallest rectangles a header can describe.
constexpr int max_width = 65536;
constexpr int max_height = 256;

// The file bytes of `img`; throws `error` if its size does not fit a header.
std::vector<std::uint8_t> encode(const image& img);

// What a file's bytes make of a picture, defects included.
struct file_info {
    std::size_t size = 0;
    bool has_header = false; // at least 4 bytes
    std::uint16_t word0 = 0, word1 = 0;
    unsigned columns = 0, rows = 0;            // as the loader draws them
    picture::kind kind = picture::kind::still; // from the second word
    std::size_t palette_bytes = 0;             // present, 0 to 768
    std::uint8_t palette_min = 0, palette_max = 0;
    std::size_t pixels_expected = 0, pixels_present = 0;
    std::size_t trailing = 0;          // bytes after the pixels
    bool inverted = false;             // a negative header word, as written for an inverted rectangle
    const char* other_kind = nullptr;  // "a PNG image", ...: a file of another kind, no picture
    std::vector<std::string> problems; // empty for a sound picture
    std::vector<std::string> notes;    // odd but harmless
};
file_info inspect(std::span<const std::uint8_t> bytes);

// What a file is by its first bytes when it is of a kind often mistaken for
// a picture file ("a PNG image", "a GIF image", "a text file", ...), else
// nullptr. A picture file has no signature of its own, so a file that holds
// the whole picture its header describes counts as a picture.
const char* other_kind(std::span<const std::uint8_t> bytes);

// The picture in `bytes` if it is whole and upright; else throws `error`
// naming the defect.
image decode(std::span<const std::uint8_t> bytes);

// The largest picture file a header describes.
constexpr std::size_t max_file_size =
    std::size_t(picture::pixels_offset) + std::size_t(max_width) * max_height;

} // namespace fileio
