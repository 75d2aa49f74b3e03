// The one PNG writer (libpng's simplified interface, no setjmp): the
// machine's screenshots as RGB, the tools' pictures as indexed colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace fileio {

// 8-bit RGB pixels, row by row, 3 bytes a pixel. Throws `error`.
std::vector<std::uint8_t> png_rgb(int width, int height, const std::uint8_t* rgb);

// Palette indices row by row with 256 entries of 8-bit red, green, blue.
// Throws `error`.
std::vector<std::uint8_t> png_indexed(int width, int height, const std::uint8_t* indices,
                                      std::span<const std::uint8_t, 768> colours);

// png_rgb written with write_atomic; messages start with the path.
void write_png_rgb(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgb);

} // namespace fileio
