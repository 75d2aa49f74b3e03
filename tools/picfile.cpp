#include "picfile.h"

#include <algorithm>

namespace pictools {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path, std::size_t limit) {
    return fileio::read_regular(path, limit,
                                limit == max_file_size ? "larger than any picture file" : "file too large");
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
