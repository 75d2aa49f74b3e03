// The picture file: one rectangle of the 320x200 256-colour screen with the
// whole palette. No signature, no trailer; words are 16 bits, low byte first.
//
//   0    word   last column (width - 1)
//   2    byte   last row (height - 1)
//   3    byte   animation flag (bytes 2-3 also read together as one word)
//   4    768    palette: 256 x red, green, blue, six-bit DAC values
//   772  ...    pixels, column by column from the left, each top to bottom
//
// A sequence is NAME.SCA, NAME.SCB, ...: the last character of the name is
// the frame letter, advanced by adding one to its character code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace picture {

constexpr int screen_width = 320;
constexpr int screen_height = 200;
constexpr int header_size = 4;
constexpr int palette_size = 768;
constexpr int pixels_offset = header_size + palette_size; // 772
constexpr long full_screen_size = pixels_offset + 320L * 200;

// What the second header word, taken as signed, makes of a sequence.
enum class kind { still, loop, pingpong };

constexpr kind kind_of(std::int16_t second_word) {
    if (second_word > 511) return kind::pingpong;
    if (second_word > 255) return kind::loop;
    return kind::still;
}

// The flag byte that gives a kind when written into byte 3.
constexpr std::uint8_t flag_of(kind k) {
    return k == kind::pingpong ? 2 : k == kind::loop ? 1 : 0;
}

// Rows drawn: the row byte alone; the flag does not count.
constexpr unsigned rows_of(std::uint16_t second_word) {
    return (second_word & 0xFFu) + 1;
}

// Size of a file of an upright rectangle with these header values.
constexpr long file_size(unsigned last_column, unsigned last_row) {
    return pixels_offset + long(last_column + 1) * long(last_row + 1);
}

constexpr char first_frame_letter = 'A';
constexpr const char* extension = ".SC";

// Name of frame `index` (0 for the first) of the sequence `base`: BASE.SCA, BASE.SCB, ...
inline std::string frame_name(std::string_view base, int index) {
    std::string name(base);
    name += extension;
    name += char(first_frame_letter + index);
    return name;
}

// The name of the next (step 1) or previous (step -1) frame: the last character moved by `step`.
inline std::string step_frame_name(std::string name, int step) {
    if (!name.empty()) name.back() = char(name.back() + step);
    return name;
}

} // namespace picture
