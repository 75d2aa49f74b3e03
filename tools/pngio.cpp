// Reading PNG files through libpng's simplified interface; writing them
// through the common PNG writer.
#include <png.h>

#include <cstring>

#include "fileio/ratio.h"
#include "fileio/png.h"
#include "pictool_core.h"
#include "pngio.h"

namespace pictools {

std::vector<std::uint8_t> png_of(const image& img) {
    std::array<std::uint8_t, 768> cmap;
    for (std::size_t i = 0; i < cmap.size(); ++i)
        cmap[i] = dac_to_8(img.pal[i]);
    if (img.pixels.size() != std::size_t(img.width) * std::size_t(img.height))
        throw error("picture pixels do not match its size");
    return fileio::with_pixel_aspect(fileio::png_indexed(img.width, img.height, img.pixels.data(), cmap),
                                     fileio::pixel_height_ratio, fileio::pixel_width_ratio);
}

std::vector<std::uint8_t> png_four_three_of(const image& img) {
    std::array<std::uint8_t, 768> cmap;
    for (std::size_t i = 0; i < cmap.size(); ++i)
        cmap[i] = dac_to_8(img.pal[i]);
    if (img.pixels.size() != std::size_t(img.width) * std::size_t(img.height))
        throw error("picture pixels do not match its size");
    // Doubled as the machine shows its screen at 640x400, then stretched.
    const int w = img.width * 2, doubled = img.height * 2, h = fileio::four_three_rows(doubled);
    std::vector<std::uint8_t> px(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const int sy = fileio::four_three_source_row(y, doubled) / 2;
        for (int x = 0; x < w; ++x)
            px[std::size_t(y) * std::size_t(w) + std::size_t(x)] = img.at(x / 2, sy);
    }
    return fileio::png_indexed(w, h, px.data(), cmap);
}

namespace {

// Refuses images whose pixels alone would take more memory than is sensible.
constexpr std::uint64_t max_pixels = 100'000'000;

struct png_reader {
    png_image pi;
    png_reader() {
        std::memset(&pi, 0, sizeof pi);
        pi.version = PNG_IMAGE_VERSION;
    }
    ~png_reader() { png_image_free(&pi); }
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;
};

std::string what(const std::string& name, const png_image& pi) {
    return name + ": not a readable PNG (" + (pi.message[0] ? pi.message : "unknown error") + ")";
}

} // namespace

png_contents read_png(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    png_reader r;
    if (!png_image_begin_read_from_memory(&r.pi, bytes.data(), bytes.size())) throw error(what(name, r.pi));
    if (std::uint64_t(r.pi.width) * r.pi.height > max_pixels)
        throw error(name + ": " + std::to_string(r.pi.width) + "x" + std::to_string(r.pi.height) +
                    " is too large to import");
    png_contents c;
    c.frame.width = int(r.pi.width);
    c.frame.height = int(r.pi.height);
    const png_color black{0, 0, 0};
    if (r.pi.format & PNG_FORMAT_FLAG_COLORMAP) {
        // A palette image keeps its own indices and palette.
        r.pi.format = PNG_FORMAT_RGB_COLORMAP;
        std::vector<std::uint8_t> idx(PNG_IMAGE_SIZE(r.pi));
        std::array<std::uint8_t, 768> cmap{};
        if (!png_image_finish_read(&r.pi, &black, idx.data(), 0, cmap.data())) throw error(what(name, r.pi));
        c.indexed = true;
        c.indices = std::move(idx);
        c.colours = int(r.pi.colormap_entries);
        c.cmap = cmap;
        c.frame.rgba.resize(c.indices.size() * 4);
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
            std::size_t e = c.indices[i];
            c.frame.rgba[i * 4] = cmap[e * 3];
            c.frame.rgba[i * 4 + 1] = cmap[e * 3 + 1];
            c.frame.rgba[i * 4 + 2] = cmap[e * 3 + 2];
            c.frame.rgba[i * 4 + 3] = 255;
        }
        return c;
    }
    // Everything else as eight-bit RGB composited over black.
    r.pi.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(r.pi));
    if (!png_image_finish_read(&r.pi, &black, rgb.data(), 0, nullptr)) throw error(what(name, r.pi));
    std::size_t n = std::size_t(c.frame.width) * std::size_t(c.frame.height);
    c.frame.rgba.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        c.frame.rgba[i * 4] = rgb[i * 3];
        c.frame.rgba[i * 4 + 1] = rgb[i * 3 + 1];
        c.frame.rgba[i * 4 + 2] = rgb[i * 3 + 2];
        c.frame.rgba[i * 4 + 3] = 255;
    }
    return c;
}

} // namespace pictools
