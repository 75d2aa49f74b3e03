// Console fonts: PSF1 and PSF2 files, arranged in code page 437 order.
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "pc/screen/cp437.h"
#include "pc/screen/render.h"

namespace pc {
namespace {

// Larger than any console font; stops a wrong path from filling memory.
constexpr std::size_t max_font_file = 4 << 20;

// zlib's messages start with the path already.
std::string gz_message(const std::string& path, const char* msg) {
    std::string m = msg;
    if (m.rfind(path + ": ", 0) == 0) m.erase(0, path.size() + 2);
    return path + ": " + m;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>& data, std::string& error) {
    errno = 0;
    gzFile f = gzopen(path.c_str(), "rb"); // reads plain files as they are
    if (!f) {
        error = path + ": " + (errno ? std::strerror(errno) : "out of memory");
        return false;
    }
    data.clear();
    std::uint8_t buf[16384];
    for (;;) {
        int n = gzread(f, buf, sizeof buf);
        if (n < 0) {
            int code = 0;
            const char* msg = gzerror(f, &code);
            error = code == Z_ERRNO ? path + ": " + std::strerror(errno) : gz_message(path, msg);
            gzclose(f);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
        if (data.size() > max_font_file) {
            error = path + ": too large for a console font";
            gzclose(f);
            return false;
        }
    }
    // A gzip stream cut short reads as a short file; zlib reports it here.
    int code = 0;
    const char* msg = gzerror(f, &code);
    if (code != Z_OK) {
        error = gz_message(path, msg);
        gzclose(f);
        return false;
    }
    gzclose(f);
    return true;
}

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Glyph index by code point; the first glyph listed for a code point wins.
using unicode_map = std::unordered_map<char32_t, int>;

// PSF1 table: for each glyph, 16-bit code points, FFFEh before sequences
// (ignored: one cell shows one code point), FFFFh at the end of the glyph.
bool psf1_table(const std::uint8_t* p, std::size_t size, int glyphs, unicode_map& map) {
    std::size_t i = 0;
    for (int g = 0; g < glyphs; ++g) {
        bool sequence = false;
        for (;;) {
            if (i + 2 > size) return false;
            char32_t v = p[i] | p[i + 1] << 8;
            i += 2;
            if (v == 0xFFFF) break;
            if (v == 0xFFFE)
                sequence = true;
            else if (!sequence)
                map.try_emplace(v, g);
        }
    }
    return true;
}

// PSF2 table: the same in UTF-8, FEh before sequences, FFh at the end.
bool psf2_table(const std::uint8_t* p, std::size_t size, int glyphs, unicode_map& map) {
    std::size_t i = 0;
    for (int g = 0; g < glyphs; ++g) {
        bool sequence = false;
        for (;;) {
            if (i >= size) return false;
            std::uint8_t b = p[i++];
            if (b == 0xFF) break;
            if (b == 0xFE) {
                sequence = true;
                continue;
            }
            int extra = b < 0x80 ? 0 : b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
            if (extra < 0) return false;
            char32_t v = extra == 0 ? b : b & (0x3F >> extra);
            for (int k = 0; k < extra; ++k) {
                if (i >= size || (p[i] & 0xC0) != 0x80) return false;
                v = v << 6 | (p[i++] & 0x3F);
            }
            if (!sequence) map.try_emplace(v, g);
        }
    }
    return true;
}

// Code points that look close enough to stand in for a code page 437
// character a font lacks (Uni2-VGA8 has the solid triangles only in their
// geometric-shapes form, Uni2-VGA16 lacks the dark shade).
struct stand_in {
    char32_t cp;
    char32_t alternatives[2];
};
constexpr stand_in stand_ins[] = {
    {0x25BA, {0x25B6, 0x25B8}}, // black right-pointing pointer
    {0x25C4, {0x25C0, 0x25C2}}, // black left-pointing pointer
    {0x2261, {0x039E, 0}},      // identical to: three bars
    {0x2593, {0x2592, 0}},      // dark shade
    {0x00A0, {0x0020, 0}},      // no-break space
};

// How well a font shows a slot: not at all, through a stand-in, or exactly.
enum match : std::uint8_t { no_match, stand_in_match, exact_match };

int find_glyph(const unicode_map& map, char32_t cp, match& how) {
    how = exact_match;
    if (auto it = map.find(cp); it != map.end()) return it->second;
    how = stand_in_match;
    for (const stand_in& s : stand_ins) {
        if (s.cp != cp) continue;
        for (char32_t alt : s.alternatives) {
            if (!alt) continue;
            if (auto it = map.find(alt); it != map.end()) return it->second;
        }
    }
    how = no_match;
    return -1;
}

// Where a PSF file keeps its glyphs, as its header tells.
struct psf_layout {
    int count = 0, height = 0, width = 8;
    std::size_t glyph_bytes = 0, offset = 0; // bytes a glyph; where the first one starts
    bool has_table = false, psf2 = false;    // a Unicode table follows the glyphs
    std::size_t table() const { return offset + std::size_t(count) * glyph_bytes; }
};

bool psf1_header(const std::vector<std::uint8_t>& d, psf_layout& l) {
    if (d.size() < 4 || d[0] != 0x36 || d[1] != 0x04) return false;
    l.count = d[2] & 0x01 ? 512 : 256;
    l.has_table = d[2] & 0x06;
    l.height = d[3];
    l.glyph_bytes = l.height;
    l.offset = 4;
    return true;
}

// Fonts of up to 8 pixels across only: one byte a glyph row.
bool psf2_header(const std::vector<std::uint8_t>& d, psf_layout& l, std::string& error) {
    std::uint32_t header = le32(&d[8]), flags = le32(&d[12]), length = le32(&d[16]);
    std::uint32_t charsize = le32(&d[20]), h = le32(&d[24]), w = le32(&d[28]);
    if (w < 1 || w > 8 || h < 1 || h > 64 || charsize != h || header < 32 || length < 1 || length > 65536 ||
        header > d.size()) {
        error = "unsupported PSF2 font (" + std::to_string(w) + "x" + std::to_string(h) + ", " +
                std::to_string(length) + " glyphs); need glyphs up to 8 pixels wide";
        return false;
    }
    l.count = int(length);
    l.has_table = flags & 1;
    l.height = int(h);
    l.width = int(w);
    l.glyph_bytes = charsize;
    l.offset = header;
    l.psf2 = true;
    return true;
}

bool read_layout(const std::vector<std::uint8_t>& d, psf_layout& l, std::string& error) {
    const bool psf2 = d.size() >= 32 && le32(d.data()) == 0x864AB572;
    if (!psf1_header(d, l) && !psf2) {
        error = "not a PSF font";
        return false;
    }
    if (psf2 && !psf2_header(d, l, error)) return false;
    if (l.height < 1) {
        error = "PSF font with glyphs 0 pixels high";
        return false;
    }
    if (l.table() > d.size()) {
        error = "PSF font truncated: " + std::to_string(l.count) + " glyphs need " +
                std::to_string(l.table()) + " bytes, file has " + std::to_string(d.size());
        return false;
    }
    return true;
}

// The glyph of the font that shows each code page 437 character (-1: none),
// and how well: through the Unicode table, else by position.
bool cp437_glyphs(const std::vector<std::uint8_t>& d, const psf_layout& l, std::vector<int>& index,
                  std::vector<match>& matched, std::string& error) {
    index.assign(256, -1);
    matched.assign(256, no_match);
    if (!l.has_table) {
        for (int c = 0; c < 256 && c < l.count; ++c) {
            index[c] = c;
            matched[c] = exact_match;
        }
        return true;
    }
    unicode_map map;
    const std::size_t table = l.table();
    const bool ok = l.psf2 ? psf2_table(d.data() + table, d.size() - table, l.count, map)
                           : psf1_table(d.data() + table, d.size() - table, l.count, map);
    if (!ok) {
        error = "PSF font with a truncated or malformed Unicode table";
        return false;
    }
    for (int c = 0; c < 256; ++c)
        index[c] = find_glyph(map, cp437[c], matched[c]);
    return true;
}

bool parse_psf(const std::vector<std::uint8_t>& d, font& out, std::vector<match>& matched,
               std::string& error) {
    psf_layout l;
    std::vector<int> index;
    if (!read_layout(d, l, error) || !cp437_glyphs(d, l, index, matched, error)) return false;
    out.width = l.width;
    out.height = l.height;
    out.glyphs.assign(256 * std::size_t(l.height), 0);
    for (int c = 0; c < 256; ++c)
        if (index[c] >= 0)
            std::memcpy(&out.glyphs[c * std::size_t(l.height)], &d[l.offset + index[c] * l.glyph_bytes],
                        l.height);
    return true;
}

// The default console fonts, as layers: each slot comes from the first
// layer that has its character, or failing all, from the first with a
// stand-in. Lat2-VGA8's letters are the PC BIOS 8x8 shapes (Uni2-VGA8 has
// an 'A' of its own); Uni2-VGA8 fills in the rest of code page 437.
struct font_layer {
    const char* path;
    const char* package;
};

struct font_source {
    const char* env;
    int height;
    font_layer layers[2];
};

constexpr font_source source_16 = {"PC_FONT",
                                   16,
                                   {{"/usr/share/consolefonts/default8x16.psf.gz", "console-data"},
                                    {"/usr/share/consolefonts/Uni2-VGA16.psf.gz", "console-setup-linux"}}};
constexpr font_source source_14 = {"PC_FONT14",
                                   14,
                                   {{"/usr/share/consolefonts/Lat2-VGA14.psf.gz", "console-setup-linux"},
                                    {"/usr/share/consolefonts/Uni2-VGA14.psf.gz", "console-setup-linux"}}};
constexpr font_source source_8 = {"PC_FONT8",
                                  8,
                                  {{"/usr/share/consolefonts/Lat2-VGA8.psf.gz", "console-setup-linux"},
                                   {"/usr/share/consolefonts/Uni2-VGA8.psf.gz", "console-setup-linux"}}};

// A PSF file's glyphs in code page 437 order, and how well each slot matched.
bool read_psf(const std::string& path, font& out, std::vector<match>& matched, std::string& error) {
    std::vector<std::uint8_t> data;
    if (!read_file(path, data, error)) return false;
    if (!parse_psf(data, out, matched, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool load_sized(const std::string& path, int height, font& f, std::vector<match>& matched,
                std::string& error) {
    if (!read_psf(path, f, matched, error)) return false;
    if (f.height != height || f.width != 8) {
        error = path + ": glyphs are " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                ", need 8x" + std::to_string(height);
        return false;
    }
    return true;
}

font load_console_font(const font_source& src) {
    font f;
    std::vector<match> matched;
    std::string error;
    const char* env = std::getenv(src.env);
    if (env && *env) {
        if (!load_sized(env, src.height, f, matched, error))
            throw std::runtime_error("cannot read console font " + error + " (from " + src.env + ")");
        return f;
    }
    font out;
    std::vector<match> best(256, no_match);
    std::string first_error;
    bool any = false;
    for (const font_layer& layer : src.layers) {
        if (!load_sized(layer.path, src.height, f, matched, error)) {
            if (first_error.empty()) first_error = error;
            continue;
        }
        if (!any) {
            out = f;
            best = matched;
            any = true;
            continue;
        }
        for (int c = 0; c < 256; ++c) {
            if (matched[c] <= best[c]) continue;
            std::memcpy(&out.glyphs[c * std::size_t(src.height)], f.glyph(std::uint8_t(c)), src.height);
            best[c] = matched[c];
        }
    }
    if (!any)
        throw std::runtime_error("cannot read console font " + first_error + "; install Debian's " +
                                 src.layers[0].package + " package or set " + src.env);
    return out;
}

// A console font read once: one that cannot be read throws the same error
// at every call, without reading the files again.
struct loaded_font {
    font f;
    std::string error;
    explicit loaded_font(const font_source& src) {
        try {
            f = load_console_font(src);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    const font& get() const {
        if (!error.empty()) throw std::runtime_error(error);
        return f;
    }
};

} // namespace

bool load_psf(const std::string& path, font& out, std::string& error) {
    std::vector<match> matched;
    return read_psf(path, out, matched, error);
}

const font& console_font_16() {
    static const loaded_font f(source_16);
    return f.get();
}

const font& console_font_14() {
    static const loaded_font f(source_14);
    return f.get();
}

const font& console_font(int height) {
    return height <= 8 ? console_font_8() : height <= 14 ? console_font_14() : console_font_16();
}

const font& console_font_8() {
    static const loaded_font f(source_8);
    return f.get();
}

} // namespace pc
