#include "picfile.h"

#include "pc/screen/cp437.h"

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

namespace {

// The next code point of UTF-8 at `pos`, advancing it; -1 for bytes that
// are no valid UTF-8 (overlong forms and surrogates included).
long next_code_point(std::string_view s, std::size_t& pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned c = b(pos);
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || pos + std::size_t(len) > s.size()) return -1;
    long cp = len == 1 ? long(c) : long(c & (0x7F >> len));
    for (int i = 1; i < len; ++i) {
        if ((b(pos + std::size_t(i)) & 0xC0) != 0x80) return -1;
        cp = cp << 6 | long(b(pos + std::size_t(i)) & 0x3F);
    }
    static constexpr long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    pos += std::size_t(len);
    return cp;
}

} // namespace

bool looks_utf8(std::string_view text) {
    bool beyond_ascii = false;
    for (std::size_t pos = 0; pos < text.size();) {
        long cp = next_code_point(text, pos);
        if (cp < 0) return false;
        beyond_ascii |= cp >= 0x80;
    }
    return beyond_ascii;
}

std::string utf8_to_cp437(std::string_view utf8, std::size_t& missing) {
    std::string out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        long cp = next_code_point(utf8, pos);
        if (cp < 0) { // not UTF-8 after all: the byte as it is
            out += utf8[pos++];
            continue;
        }
        if (cp < 0x7F) {
            out += char(cp);
            continue;
        }
        // The upper half, and 7Fh; the control range shows as pictures but
        // stays out of descriptions.
        const auto* end = pc::cp437 + 256;
        const auto* hit = std::find(pc::cp437 + 0x7F, end, char32_t(cp));
        if (hit != end) {
            out += char(hit - pc::cp437);
        } else {
            out += '?';
            ++missing;
        }
    }
    return out;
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
