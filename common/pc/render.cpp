// The screen as RGB pixels, and PNG output.
#include "pc/render.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace pc {
namespace {

void draw_text(const video_state& v, const font& f, rgb* out) {
    const std::array<rgb, 16> colours = attribute_colours(v);
    // A font too short for the cell leaves the rows below it blank.
    const int rows = f.glyphs.size() >= 256 * std::size_t(f.height) ? std::min(f.height, 16) : 0;
    for (int row = 0; row < text_rows; ++row) {
        for (int col = 0; col < text_cols; ++col) {
            const std::uint16_t cell = v.text[row * text_cols + col];
            const std::uint8_t* glyph = f.glyphs.data() + (cell & 0xFF) * f.height;
            const rgb fg = colours[(cell >> 8) & 15];
            const rgb bg = colours[(cell >> 12) & 7]; // bit 7 is blink, shown steady
            rgb* p = out + row * 16 * image_width + col * 8;
            for (int y = 0; y < 16; ++y, p += image_width) {
                const unsigned bits = y < rows ? glyph[y] : 0;
                for (int x = 0; x < 8; ++x)
                    p[x] = bits & (0x80u >> x) ? fg : bg;
            }
        }
    }
}

void draw_graphics(const video_state& v, rgb* out) {
    const std::array<rgb, 256> colours = dac_palette(v);
    for (int y = 0; y < 200; ++y) {
        rgb* line = out + 2 * y * image_width;
        const std::uint8_t* src = v.vram + y * 320;
        for (int x = 0; x < 320; ++x)
            line[2 * x] = line[2 * x + 1] = colours[src[x]];
        std::memcpy(line + image_width, line, image_width * sizeof(rgb));
    }
}

// libpng reports errors through this and never returns to its caller.
void png_fail(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// Writes the PNG to an open file; false with libpng's message on failure.
bool encode_png(FILE* file, int width, int height, const rgb* pixels, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, png_warn);
    if (!png) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory";
        return false;
    }
    // Nothing with a destructor lives between here and the writes below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    static_assert(sizeof(rgb) == 3);
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + std::size_t(y) * width));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::vector<rgb> screen_image(const video_state& v, const font& f16) {
    std::vector<rgb> out(std::size_t(image_width) * image_height);
    if (is_text_mode(v.mode))
        draw_text(v, f16, out.data());
    else
        draw_graphics(v, out.data());
    return out;
}

// The picture goes to a new file beside the target, renamed over it when
// complete: a failed write leaves an earlier file of that name as it was.
bool write_png(const std::string& path, int width, int height, const rgb* pixels, std::string& error) {
    if (width < 1 || height < 1 || !pixels) {
        error = path + ": no picture to write (" + std::to_string(width) + "x" + std::to_string(height) + ")";
        return false;
    }
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    std::string png_error;
    bool ok = encode_png(file, width, height, pixels, png_error);
    if (!ok) error = path + ": " + png_error;
    if (ok && (std::fflush(file) != 0 || std::ferror(file))) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

} // namespace pc
