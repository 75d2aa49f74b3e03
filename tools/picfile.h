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

#include "fileio/files.h"
#include "fileio/picture_file.h"
#include "picture.h"

namespace pictools {

// The picture format and the file rules are the common library's; the
// tools use them under these names.
using fileio::dac_from_8;
using fileio::dac_to_8;
using fileio::decode;
using fileio::encode;
using fileio::error;
using fileio::file_info;
using fileio::image;
using fileio::inspect;
using fileio::max_file_size;
using fileio::max_height;
using fileio::max_width;
using fileio::palette;

// A file's whole contents, only from a regular file; throws `error` if it
// cannot be read or is larger than `limit`.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::size_t limit = max_file_size);

// Writes `bytes` to `path` through a temporary file beside it, so that a
// failure leaves no partial file; throws `error`.
using fileio::write_atomic;

// The 320x200 screen and DAC as the viewer leaves them.
struct screen {
    std::array<std::uint8_t, 65536> vram{}; // the 64 KB window; 64000 of it visible
    palette dac{};

    // Mode 13h: cleared to index 0, the VGA default palette.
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

// The menu: columns of 24 entries starting at screen columns 1, 26, 51 and
// 76 of 80. A description shows whole in 24 characters, which leave a blank
// column before the next; the fourth column has the screen's last 5.
constexpr std::size_t menu_rows = 24;
constexpr std::size_t menu_width = 24;
constexpr std::size_t menu_last_column_width = 5;
constexpr std::size_t menu_wide_entries = 3 * menu_rows; // entries in the first three columns
// The characters the menu shows of entry `index` (from 0).
constexpr std::size_t menu_description_width(std::size_t index) {
    return index < menu_wide_entries ? menu_width : menu_last_column_width;
}

// UTF-8 text in code page 437, the viewer's characters; a character the
// code page lacks becomes '?' and is counted in `missing`.
std::string utf8_to_cp437(std::string_view utf8, std::size_t& missing);
// Whether `text` is valid UTF-8 with at least one character beyond ASCII.
bool looks_utf8(std::string_view text);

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
