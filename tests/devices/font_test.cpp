// PSF1 and PSF2 loading, checked on small fonts written by the tests, and
// the Debian console fonts the machine draws with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "pc/screen/cp437.h"
#include "pc/screen/render.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

constexpr char32_t seq = 0xFFFFFFFF; // in a test table: sequences follow

// Row r of glyph g: rows 0 and 1 spell out g, so no two glyphs are alike.
std::uint8_t pattern(int g, int r) {
    if (r == 0) return std::uint8_t(g);
    if (r == 1) return std::uint8_t(0x80 | g >> 8);
    return std::uint8_t(g * 5 + r);
}

bytes glyph_of(int g, int height) {
    bytes out(height);
    for (int r = 0; r < height; ++r)
        out[r] = pattern(g, r);
    return out;
}

// The Unicode table the fixtures carry: glyph index, code points.
const std::vector<std::pair<int, std::vector<char32_t>>> fixture_table = {
    {0, {U'A'}},
    {1, {0x2588}},                    // full block, slot DBh
    {2, {0x263A, seq, U'B', 0x0301}}, // smiley; B only inside a sequence
    {3, {U'A', 0x00E9}},              // A again (first glyph wins), e acute at 82h
    {4, {0x25B6}},                    // stands in for 25BAh, slot 10h
    {300, {U'Z'}},                    // beyond 256: needs a 512-glyph font
};

void put16(bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void put32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> 8 * i));
}

void put_utf8(bytes& b, char32_t cp) {
    std::string s;
    if (cp >= 0x10000) {
        s += char(0xF0 | cp >> 18);
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        pc::append_utf8(s, cp);
    }
    b.insert(b.end(), s.begin(), s.end());
}

const std::vector<char32_t>* table_entry(int g) {
    for (const auto& [glyph, cps] : fixture_table)
        if (glyph == g) return &cps;
    return nullptr;
}

// table_bit: 02h has a table, 04h has one with sequences; either counts.
bytes psf1(int count, int height, bool table, std::uint8_t table_bit = 0x02) {
    bytes b = {0x36, 0x04, std::uint8_t((count == 512 ? 0x01 : 0) | (table ? table_bit : 0)),
               std::uint8_t(height)};
    for (int g = 0; g < count; ++g) {
        bytes gl = glyph_of(g, height);
        b.insert(b.end(), gl.begin(), gl.end());
    }
    if (table) {
        for (int g = 0; g < count; ++g) {
            if (const auto* cps = table_entry(g))
                for (char32_t cp : *cps)
                    put16(b, cp == seq ? 0xFFFE : cp);
            put16(b, 0xFFFF);
        }
    }
    return b;
}

bytes psf2(int count, int height, bool table, int width = 8) {
    bytes b;
    put32(b, 0x864AB572);
    put32(b, 0);
    put32(b, 32);
    put32(b, table ? 1 : 0);
    put32(b, count);
    put32(b, height * ((width + 7) / 8));
    put32(b, height);
    put32(b, width);
    for (int g = 0; g < count; ++g) {
        bytes gl = glyph_of(g, height);
        b.insert(b.end(), gl.begin(), gl.end());
    }
    if (table) {
        for (int g = 0; g < count; ++g) {
            if (const auto* cps = table_entry(g)) {
                for (char32_t cp : *cps) {
                    if (cp == seq)
                        b.push_back(0xFE);
                    else
                        put_utf8(b, cp);
                }
            }
            b.push_back(0xFF);
        }
    }
    return b;
}

class temp_dir {
  public:
    temp_dir() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "font_test.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~temp_dir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void write_plain(const std::string& path, const bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

void write_gz(const std::string& path, const bytes& b) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, b.data(), unsigned(b.size())), int(b.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
}

bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

bytes slot(const pc::font& f, int c) {
    return bytes(f.glyph(std::uint8_t(c)), f.glyph(std::uint8_t(c)) + f.height);
}

bool blank(const pc::font& f, int c) {
    for (std::uint8_t row : slot(f, c))
        if (row) return false;
    return true;
}

struct load_case {
    const char* name;
    int psf; // 1 or 2
    int count, height;
    bool table, gz;
    std::uint8_t table_bit = 0x02;
};

void PrintTo(const load_case& c, std::ostream* os) {
    *os << c.name;
}

class LoadPsf : public ::testing::TestWithParam<load_case> {};

TEST_P(LoadPsf, ArrangesGlyphsInCodePageOrder) {
    const load_case& c = GetParam();
    temp_dir dir;
    std::string path = dir.file("font.psf");
    bytes data =
        c.psf == 1 ? psf1(c.count, c.height, c.table, c.table_bit) : psf2(c.count, c.height, c.table);
    if (c.gz)
        write_gz(path, data);
    else
        write_plain(path, data);

    pc::font f;
    std::string error;
    ASSERT_TRUE(pc::load_psf(path, f, error)) << error;
    EXPECT_EQ(f.width, 8);
    ASSERT_EQ(f.height, c.height);
    ASSERT_EQ(f.glyphs.size(), 256u * c.height);

    // Slot, glyph expected there (-1: blank).
    std::vector<std::pair<int, int>> expect;
    if (c.table) {
        expect = {{'A', 0},  {0xDB, 1}, {0x01, 2}, {'B', -1},
                  {0x82, 3}, {0x10, 4}, {'C', -1}, {'Z', c.count > 300 ? 300 : -1},
                  {0x00, -1}};
    } else {
        for (int s : {0, 1, 2, 3, int('A'), 0xFF})
            expect.push_back({s, s < c.count ? s : -1});
    }
    for (auto [s, g] : expect) {
        if (g < 0)
            EXPECT_TRUE(blank(f, s)) << "slot " << s;
        else
            EXPECT_EQ(slot(f, s), glyph_of(g, c.height)) << "slot " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, LoadPsf,
                         ::testing::Values(load_case{"psf1_plain", 1, 256, 16, false, false},
                                           load_case{"psf1_gz", 1, 256, 14, false, true},
                                           load_case{"psf1_table_gz", 1, 256, 16, true, true},
                                           load_case{"psf1_512_table", 1, 512, 8, true, false},
                                           load_case{"psf1_sequence_flag", 1, 256, 8, true, false, 0x04},
                                           load_case{"psf2_3_glyphs", 2, 3, 8, false, false},
                                           load_case{"psf2_301_table", 2, 301, 16, true, false},
                                           load_case{"psf2_301_table_gz", 2, 301, 8, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadPsf, NarrowPsf2GlyphsKeepBitSevenLeftmost) {
    temp_dir dir;
    write_plain(dir.file("f"), psf2(256, 6, false, 6));
    pc::font f;
    std::string error;
    ASSERT_TRUE(pc::load_psf(dir.file("f"), f, error)) << error;
    EXPECT_EQ(f.width, 6);
    EXPECT_EQ(slot(f, 'A'), glyph_of('A', 6));
}

TEST(LoadPsf, DamagedFilesGiveAnErrorNamingTheFile) {
    bytes table = psf1(256, 16, true);
    bytes bad_utf8 = psf2(3, 8, true);
    bad_utf8[32 + 3 * 8] = 0x80; // a continuation byte where a code point starts

    temp_dir dir;
    bytes whole_gz;
    {
        write_gz(dir.file("whole.gz"), psf1(256, 16, false));
        whole_gz = read_bytes(dir.file("whole.gz"));
    }
    const struct {
        const char* name;
        bytes data;
        const char* message;
    } cases[] = {
        {"empty", {}, "not a PSF font"},
        {"garbage", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a PSF font"},
        {"psf1_header_only", {0x36, 0x04, 0x00, 0x10}, "truncated"},
        {"psf1_glyphs_cut", bytes(table.begin(), table.begin() + 4 + 100 * 16), "truncated"},
        {"psf1_table_cut", bytes(table.begin(), table.end() - 5), "Unicode table"},
        {"psf1_zero_height", {0x36, 0x04, 0x00, 0x00}, "0 pixels high"},
        {"psf2_header_cut", bytes(bad_utf8.begin(), bad_utf8.begin() + 20), "not a PSF font"},
        {"psf2_too_wide", psf2(3, 16, false, 16), "unsupported PSF2"},
        {"psf2_bad_utf8", bad_utf8, "Unicode table"},
        {"gzip_cut", bytes(whole_gz.begin(), whole_gz.begin() + whole_gz.size() / 2),
         "unexpected end of file"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        write_plain(path, c.data);
        pc::font f;
        std::string error;
        EXPECT_FALSE(pc::load_psf(path, f, error)) << c.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_EQ(error.find(path, 1), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }

    pc::font f;
    std::string error;
    EXPECT_FALSE(pc::load_psf(dir.file("missing.psf"), f, error));
    EXPECT_EQ(error, dir.file("missing.psf") + ": No such file or directory");
}

// Environment overrides and their errors; each runs in a fresh process
// because the console fonts load once.
TEST(ConsoleFontDeathTest, EnvironmentChoosesTheFontAndErrorsNameIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    temp_dir dir;
    write_gz(dir.file("f16.psf.gz"), psf1(256, 16, false));
    write_plain(dir.file("f8.psf"), psf2(256, 8, false));

    auto probe = [](const char* var, const std::string& value, bool sixteen) {
        setenv(var, value.c_str(), 1);
        try {
            const pc::font& f = sixteen ? pc::console_font_16() : pc::console_font_8();
            std::fprintf(stderr, "loaded %dx%d A=%d,%d\n", f.width, f.height, f.glyph('A')[0],
                         f.glyph('A')[1]);
            std::exit(0);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(2);
        }
    };
    EXPECT_EXIT(probe("PC_FONT", dir.file("f16.psf.gz"), true), ::testing::ExitedWithCode(0),
                "loaded 8x16 A=65,128");
    EXPECT_EXIT(probe("PC_FONT8", dir.file("f8.psf"), false), ::testing::ExitedWithCode(0),
                "loaded 8x8 A=65,128");
    EXPECT_EXIT(probe("PC_FONT", dir.file("none.psf"), true), ::testing::ExitedWithCode(2),
                "cannot read console font .*none.psf: No such file or directory \\(from PC_FONT\\)");
    EXPECT_EXIT(probe("PC_FONT", dir.file("f8.psf"), true), ::testing::ExitedWithCode(2),
                "f8.psf: glyphs are 8x8, need 8x16");
    EXPECT_EXIT(probe("PC_FONT8", dir.file("f16.psf.gz"), false), ::testing::ExitedWithCode(2),
                "f16.psf.gz: glyphs are 8x16, need 8x8");
}

// The Debian fonts themselves.
bool have(const char* path) {
    return fs::exists(path);
}

TEST(DebianFonts, EightBySixteenHasEveryCodePage437Glyph) {
    if (!have("/usr/share/consolefonts/default8x16.psf.gz") || std::getenv("PC_FONT"))
        GTEST_SKIP() << "console-data's default8x16 not in use";
    const pc::font& f = pc::console_font_16();
    ASSERT_EQ(f.height, 16);
    // The VGA ROM's 'A'.
    EXPECT_EQ(slot(f, 'A'), (bytes{0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6,
                                   0x00, 0x00, 0x00, 0x00}));
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(blank(f, c), c == 0x00 || c == 0x20 || c == 0xFF) << "slot " << c;
    EXPECT_EQ(slot(f, 0xDB), bytes(16, 0xFF)); // full block
}

TEST(DebianFonts, EightByEightMatchesTheBiosTeletype) {
    if (!have("/usr/share/consolefonts/Lat2-VGA8.psf.gz") ||
        !have("/usr/share/consolefonts/Uni2-VGA8.psf.gz") || std::getenv("PC_FONT8"))
        GTEST_SKIP() << "console-setup-linux's VGA8 fonts not in use";
    const pc::font& f = pc::console_font_8();
    ASSERT_EQ(f.height, 8);
    // "AB" in white on black at the top left of mode 13h: 8 rows of 16 pixels.
    bytes shown = read_bytes(REFERENCE_DIR "/teletype-13h.bin");
    ASSERT_EQ(shown.size(), 128u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            bool lit = f.glyph(x < 8 ? 'A' : 'B')[y] & (0x80 >> (x % 8));
            EXPECT_EQ(shown[y * 16 + x], lit ? 0x0F : 0x00) << "x " << x << " y " << y;
        }
    // Lat2-VGA8 lacks these; Uni2-VGA8 has them, the pointers (10h, 11h)
    // through their geometric-shape stand-ins.
    for (int c : {0x10, 0x11, 0x16, 0xB2, 0xDC, 0xDF, 0xE0, 0xF0})
        EXPECT_FALSE(blank(f, c)) << "slot " << c;
}

} // namespace
