// Picture files, sequences and list files as the tools read and write them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "picture.h"

namespace pictools {

// Every failure the tools report: the message is what the user sees.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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
    std::vector<std::string> problems; // empty for a sound picture
    std::vector<std::string> notes;    // odd but harmless
};
file_info inspect(std::span<const std::uint8_t> bytes);

// The picture in `bytes` if it is whole and upright; else throws `error`
// naming the defect.
image decode(std::span<const std::uint8_t> bytes);

// The largest picture file a header describes.
constexpr std::size_t max_file_size =
    std::size_t(picture::pixels_offset) + std::size_t(max_width) * max_height;

// A file's whole contents; throws `error` if it cannot be read or is larger
// than `limit`.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::size_t limit = max_file_size);

// Writes `bytes` to `path` through a temporary file beside it, so that a
// failure leaves no partial file; throws `error`.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Six-bit DAC value to eight bits and back, both rounded.
constexpr std::uint8_t dac_to_8(std::uint8_t v) {
    return std::uint8_t(((v & 63u) * 255u + 31u) / 63u);
}
constexpr std::uint8_t dac_from_8(std::uint8_t v) {
    return std::uint8_t((v * 63u + 127u) / 255u);
}

// The 320x200 screen and DAC as the viewer leaves them.
struct screen {
    std::array<std::uint8_t, 65536> vram{}; // the 64 KB window; 64000 of it visible
    palette dac{};

    // Mode 13h: cleared to index 0, default palette (in the pictool
    // program, which links the machine's palette tables).
    void set_mode();
    // Draws one file as the viewer's loader does: palette, then pixels
    // column by column from the top left corner, keeping what a short file
    // leaves out.
    void draw(std::span<const std::uint8_t> bytes);
    bool operator==(const screen&) const = default;
};

// Names: a sequence's base name is at most 8 characters, none of them a
// space, a dot or a path separator.
constexpr std::size_t max_name = 8;
bool valid_base_name(std::string_view name);

// The picture list: a 9-column name field, the description, LF; the
// viewer's table holds 74 entries and 26 description characters besides
// the line end.
constexpr std::size_t name_field = 9;
constexpr std::size_t max_description = 26;
constexpr std::size_t max_entries = 74;
constexpr std::size_t max_line = name_field + max_description + 1;

// One list line; throws `error` if the name or description does not fit.
std::string list_line(std::string_view name, std::string_view description);
// The terminator line.
std::string list_end();

struct list_entry {
    std::string name;        // up to the first space of the name field
    std::string description; // without the line end
};
// The entries of a list as the viewer reads it, up to the terminator
// (which is not returned); throws `error` for a list without one.
std::vector<list_entry> parse_list(std::string_view text);

} // namespace pictools
