#include "fileio/png.h"

#include <png.h>

#include <cstring>
#include <string>

#include "fileio/files.h"

namespace fileio {

namespace {

// Encodes into a buffer of the largest size the image can take, so that
// libpng compresses it once.
std::vector<std::uint8_t> encode(png_image& pi, const void* pixels, const void* colourmap) {
    std::vector<std::uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(pi));
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&pi, out.data(), &size, 0, pixels, 0, colourmap)) {
        std::string why = pi.message[0] ? pi.message : "unknown error";
        png_image_free(&pi);
        throw error("PNG encoding failed: " + why);
    }
    out.resize(size);
    return out;
}

png_image header(int width, int height, png_uint_32 format) {
    if (width < 1 || height < 1)
        throw error("no picture to write (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = png_uint_32(width);
    pi.height = png_uint_32(height);
    pi.format = format;
    return pi;
}

} // namespace

std::vector<std::uint8_t> png_rgb(int width, int height, const std::uint8_t* rgb) {
    png_image pi = header(width, height, PNG_FORMAT_RGB);
    if (!rgb) throw error("no picture to write");
    return encode(pi, rgb, nullptr);
}

std::vector<std::uint8_t> png_indexed(int width, int height, const std::uint8_t* indices,
                                      std::span<const std::uint8_t, 768> colours) {
    png_image pi = header(width, height, PNG_FORMAT_RGB_COLORMAP);
    if (!indices) throw error("no picture to write");
    pi.colormap_entries = 256;
    return encode(pi, indices, colours.data());
}

void write_png_rgb(const std::filesystem::path& path, int width, int height, const std::uint8_t* rgb) {
    std::vector<std::uint8_t> png;
    try {
        png = png_rgb(width, height, rgb);
    } catch (const error& e) {
        throw error(path.string() + ": " + e.what());
    }
    write_atomic(path, png);
}

} // namespace fileio
