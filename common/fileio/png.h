// The one PNG writer (libpng's simplified interface, no setjmp): the
// machine's screenshots as RGB, the tools' pictures as indexed colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace fileio {

// 8-bit RGB pixels, row by row, 3 bytes a pixel. Throws `error`.
std::vector<std::uint8_t> png_rgb(int width, int height, const std::uint8_t* rgb);

// Palette indices row by row with 256 entries of 8-bit red, green, blue.
// Throws `error`.
std::vector<std::uint8_t> png_indexed(int width, int height, const std::uint8_t* indices,
                                      std::span<const std::uint8_t, 768> colours);

// The PNG with a pHYs chunk recording the shape of its pixels: `x` pixels
// per unit across, `y` down (6 and 5 for pixels 1.2 times as tall as wide),
// the unit unknown. Throws `error` for bytes that are no PNG.
std::vector<std::uint8_t> with_pixel_aspect(std::vector<std::uint8_t> png, std::uint32_t x, std::uint32_t y);

// The pixels' height over their width as a PNG's pHYs chunk gives it;
// nothing for a PNG without one, or with a zero in it.
std::optional<double> recorded_pixel_aspect(std::span<const std::uint8_t> png);
// The same, 1 (square pixels) where the PNG records none.
double pixel_aspect_of(std::span<const std::uint8_t> png);

// png_rgb written with write_atomic; messages start with the path.
void write_png_rgb(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgb);

} // namespace fileio
