// The screen's shape: 320x200 pixels shown on a 4:3 screen, so a pixel is
// 1.2 times as tall as it is wide. Shared by the machine's pictures of its
// screen and the tools that convert pictures.
#pragma once

namespace fileio {

// A pixel's height over its width, as a fraction.
constexpr int pixel_height_ratio = 6;
constexpr int pixel_width_ratio = 5;

// Rows that `rows` rows of square pixels take at 4:3 (six for every five).
constexpr int four_three_rows(int rows) {
    return (rows * pixel_height_ratio + pixel_width_ratio / 2) / pixel_width_ratio;
}

// The row of a picture `rows` tall shown on row y of its 4:3 stretch
// (nearest-neighbour, sampled at the row's centre): every fifth row twice.
constexpr int four_three_source_row(int y, int rows) {
    return (2 * y + 1) * rows / (2 * four_three_rows(rows));
}

} // namespace fileio
