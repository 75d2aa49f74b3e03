#include "picfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace pictools {

namespace fs = std::filesystem;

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

file_info inspect(std::span<const std::uint8_t> b) {
    file_info f;
    f.size = b.size();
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

std::vector<std::uint8_t> read_file(const fs::path& path, std::size_t limit) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw error(path.string() + ": is a folder");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw error(path.string() + ": " + std::strerror(errno));
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > limit) {
            std::fclose(f);
            throw error(path.string() +
                        (limit == max_file_size ? ": larger than any picture file" : ": file too large"));
        }
    }
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw error(path.string() + ": read error");
    return data;
}

void write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw error(path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            throw error(path.string() + ": " + std::strerror(e));
        }
        done += std::size_t(n);
    }
    // mkstemp makes the file private; a picture is an ordinary file.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    if (::close(fd) != 0 || std::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw error(path.string() + ": " + std::strerror(e));
    }
}

void screen::draw(std::span<const std::uint8_t> b) {
    if (b.size() < std::size_t(picture::header_size)) return; // no header: nothing to draw
    unsigned x = unsigned(b[0] | b[1] << 8);
    unsigned y = b[2];
    std::size_t pal = std::min<std::size_t>(b.size() - picture::header_size, picture::palette_size);
    if (pal > 0) {
        std::copy_n(b.begin() + picture::header_size, pal, dac.begin());
        // A palette cut short: the rest of the DAC gets the byte read last.
        std::fill(dac.begin() + std::ptrdiff_t(pal), dac.end(), b[picture::header_size + pal - 1]);
    }
    if (b.size() <= std::size_t(picture::pixels_offset)) return;
    const std::uint8_t* p = b.data() + picture::pixels_offset;
    std::size_t left = b.size() - std::size_t(picture::pixels_offset);
    for (unsigned i = 0; i <= x && left > 0; ++i)
        for (unsigned j = 0; j <= y && left > 0; ++j, --left)
            vram[(j * 320 + i) & 0xFFFF] = *p++;
}

bool valid_base_name(std::string_view name) {
    if (name.empty() || name.size() > max_name) return false;
    for (char c : name)
        if (c == ' ' || c == '.' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21 ||
            static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

std::string list_line(std::string_view name, std::string_view description) {
    if (name.empty() || name.size() > max_name || name.find_first_of(" \n") != std::string_view::npos)
        throw error("list name \"" + std::string(name) + "\" does not fit the 8-character name field");
    if (description.size() > max_description || description.find('\n') != std::string_view::npos)
        throw error("description \"" + std::string(description) + "\" is longer than " +
                    std::to_string(max_description) + " characters");
    std::string line(name);
    line.resize(name_field, ' ');
    line += description;
    line += '\n';
    return line;
}

std::string list_end() {
    return "*        end of list\n";
}

std::vector<list_entry> parse_list(std::string_view text) {
    std::vector<list_entry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The name field is nine bytes whatever they are; the line then runs
        // to the next LF.
        std::string_view field = text.substr(pos, name_field);
        std::size_t end = text.find('\n', std::min(pos + name_field - 1, text.size()));
        if (end == std::string_view::npos) end = text.size();
        std::size_t desc_start = std::min(pos + name_field, end);
        if (field.front() == '*') return out;
        list_entry e;
        e.name = std::string(field.substr(0, std::min(field.find(' '), field.size())));
        e.description = std::string(text.substr(desc_start, end - desc_start));
        out.push_back(std::move(e));
        pos = end + 1;
    }
    throw error("the list has no terminator line");
}

} // namespace pictools
