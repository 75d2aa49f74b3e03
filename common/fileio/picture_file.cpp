#include "fileio/picture_file.h"

#include <algorithm>
#include <string_view>

namespace fileio {

void image::set_rgb(int index, int r, int g, int b) {
    pal[std::size_t(index) * 3] = std::uint8_t(r);
    pal[std::size_t(index) * 3 + 1] = std::uint8_t(g);
    pal[std::size_t(index) * 3 + 2] = std::uint8_t(b);
}

std::vector<std::uint8_t> encode(const image& img) {
    if (img.width < 1 || img.width > max_width || img.height < 1 || img.height > max_height)
        throw error("a picture of " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                    " does not fit a picture header");
    if (img.pixels.size() != std::size_t(img.width) * std::size_t(img.height))
        throw error("picture pixels do not match its size");
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(picture::file_size(unsigned(img.width - 1), unsigned(img.height - 1))));
    unsigned last_col = unsigned(img.width - 1);
    out.push_back(std::uint8_t(last_col & 0xFF));
    out.push_back(std::uint8_t(last_col >> 8));
    out.push_back(std::uint8_t(img.height - 1));
    out.push_back(img.flag);
    out.insert(out.end(), img.pal.begin(), img.pal.end());
    for (int x = 0; x < img.width; ++x)
        for (int y = 0; y < img.height; ++y)
            out.push_back(img.at(x, y));
    return out;
}

namespace {

struct signature {
    std::string_view magic;
    const char* kind;
};

// The first bytes of files that are handed to the tools in place of pictures.
constexpr signature signatures[] = {
    {"\x89PNG\r\n\x1A\n", "a PNG image"},
    {"GIF87a", "a GIF image"},
    {"GIF89a", "a GIF image"},
    {"\xFF\xD8\xFF", "a JPEG image"},
    {"BM", "a BMP image"},
    {"RIFF", "a RIFF file (WebP image, WAV sound, ...)"},
    {"%PDF", "a PDF document"},
    {"\x1F\x8B", "a gzip file"},
    {"PK\x03\x04", "a ZIP archive"},
    {"\x7F"
     "ELF",
     "a program"},
};

// Printable ASCII, tabs and line ends only (a picture's palette and pixels
// are almost never that).
bool is_text(std::span<const std::uint8_t> b) {
    if (b.empty()) return false;
    return std::all_of(b.begin(), b.end(), [](std::uint8_t c) {
        return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
    });
}

} // namespace

const char* other_kind(std::span<const std::uint8_t> b) {
    if (b.size() >= std::size_t(picture::header_size)) {
        unsigned last_col = unsigned(b[0] | b[1] << 8);
        if (!(last_col & 0x8000) && !(b[3] & 0x80) &&
            b.size() >= std::size_t(picture::file_size(last_col, b[2])))
            return nullptr; // the whole picture its header describes is there
    }
    for (const auto& s : signatures)
        if (b.size() >= s.magic.size() &&
            std::equal(s.magic.begin(), s.magic.end(), b.begin(),
                       [](char m, std::uint8_t c) { return std::uint8_t(m) == c; }))
            return s.kind;
    return is_text(b) ? "a text file" : nullptr;
}

file_info inspect(std::span<const std::uint8_t> b) {
    file_info f;
    f.size = b.size();
    f.other_kind = other_kind(b);
    if (f.other_kind) {
        f.problems.push_back(std::string(f.other_kind) + ", not a picture file");
        return f;
    }
    if (b.size() < std::size_t(picture::header_size)) {
        f.problems.push_back(b.empty() ? "empty file"
                                       : "short: " + std::to_string(b.size()) + " bytes, no whole header");
        return f;
    }
    f.has_header = true;
    f.word0 = std::uint16_t(b[0] | b[1] << 8);
    f.word1 = std::uint16_t(b[2] | b[3] << 8);
    f.columns = unsigned(f.word0) + 1;
    f.rows = picture::rows_of(f.word1);
    f.kind = picture::kind_of(std::int16_t(f.word1));
    f.inverted = (f.word0 & 0x8000) || (f.word1 & 0x8000);

    std::size_t after_header = b.size() - std::size_t(picture::header_size);
    f.palette_bytes = std::min<std::size_t>(after_header, picture::palette_size);
    if (f.palette_bytes > 0) {
        auto pal = b.subspan(picture::header_size, f.palette_bytes);
        auto [lo, hi] = std::minmax_element(pal.begin(), pal.end());
        f.palette_min = *lo;
        f.palette_max = *hi;
    }
    f.pixels_expected = std::size_t(f.columns) * f.rows;
    std::size_t after_palette =
        b.size() > std::size_t(picture::pixels_offset) ? b.size() - std::size_t(picture::pixels_offset) : 0;
    f.pixels_present = std::min(after_palette, f.pixels_expected);
    f.trailing = after_palette - f.pixels_present;

    if (f.inverted) {
        f.problems.push_back("inverted rectangle (negative header word), no pixels drawn");
    }
    if (f.palette_bytes < std::size_t(picture::palette_size)) {
        f.problems.push_back("short: palette ends after " + std::to_string(f.palette_bytes) +
                             " of 768 bytes");
    } else if (!f.inverted && f.pixels_present < f.pixels_expected) {
        f.problems.push_back("pixels missing: " + std::to_string(f.pixels_present) + " of " +
                             std::to_string(f.pixels_expected) + " present");
    }
    if (f.palette_bytes > 0 && f.palette_max > 63)
        f.problems.push_back("palette values above 63 (the DAC keeps six bits)");
    if (!f.inverted) {
        if (f.columns > unsigned(picture::screen_width))
            f.notes.push_back("wider than the screen: columns past 319 run on into the next rows");
        if (f.rows > unsigned(picture::screen_height)) f.notes.push_back("taller than the screen");
        if (f.trailing > 0) f.notes.push_back(std::to_string(f.trailing) + " bytes after the pixels");
        std::uint8_t flag = std::uint8_t(f.word1 >> 8);
        if (flag > 2) f.notes.push_back("unusual flag byte " + std::to_string(flag));
    }
    return f;
}

image decode(std::span<const std::uint8_t> bytes) {
    file_info f = inspect(bytes);
    for (const auto& p : f.problems)
        throw error(p);
    image img(int(f.columns), int(f.rows));
    img.flag = std::uint8_t(f.word1 >> 8);
    std::copy_n(bytes.begin() + picture::header_size, picture::palette_size, img.pal.begin());
    const std::uint8_t* p = bytes.data() + picture::pixels_offset;
    for (int x = 0; x < img.width; ++x)
        for (int y = 0; y < img.height; ++y)
            img.at(x, y) = *p++;
    return img;
}

} // namespace fileio
