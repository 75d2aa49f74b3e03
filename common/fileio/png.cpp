#include "fileio/png.h"

#include <png.h>

#include <algorithm>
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

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

bool is_png(std::span<const std::uint8_t> b) {
    return b.size() >= 8 && std::equal(png_signature, png_signature + 8, b.begin());
}

} // namespace

std::vector<std::uint8_t> with_pixel_aspect(std::vector<std::uint8_t> png, std::uint32_t x, std::uint32_t y) {
    // IHDR is always first: 8 bytes of signature, then its 25 bytes.
    constexpr std::size_t after_ihdr = 8 + 4 + 4 + 13 + 4;
    if (!is_png(png) || png.size() < after_ihdr || std::memcmp(&png[12], "IHDR", 4) != 0)
        throw error("not a PNG");
    std::vector<std::uint8_t> chunk;
    put_be32(chunk, 9);
    chunk.insert(chunk.end(), {'p', 'H', 'Y', 's'});
    put_be32(chunk, x);
    put_be32(chunk, y);
    chunk.push_back(0); // unit unknown: the ratio alone
    put_be32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    png.insert(png.begin() + after_ihdr, chunk.begin(), chunk.end());
    return png;
}

std::optional<double> recorded_pixel_aspect(std::span<const std::uint8_t> png) {
    if (!is_png(png)) return std::nullopt;
    // pHYs stands before the first IDAT.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t len = be32(&png[at]);
        const std::uint8_t* type = &png[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0 || len > png.size() - at - 12) break;
        if (std::memcmp(type, "pHYs", 4) == 0 && len == 9) {
            const std::uint32_t x = be32(&png[at + 8]), y = be32(&png[at + 12]);
            if (x && y) return double(x) / double(y);
            return std::nullopt;
        }
        at += 12 + std::size_t(len);
    }
    return std::nullopt;
}

double pixel_aspect_of(std::span<const std::uint8_t> png) {
    return recorded_pixel_aspect(png).value_or(1.0);
}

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
