// The screen as pixels: text cells through the font and the attribute
// palette, mode 13h through the DAC, and PNG output read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "pc/render.h"

namespace {

namespace fs = std::filesystem;

// Every DAC entry a different colour, so a wrong entry shows.
std::unique_ptr<pc::video_state> machine_video(std::uint8_t mode) {
    auto v = std::make_unique<pc::video_state>();
    *v = {};
    v->mode = mode;
    for (int e = 0; e < 256; ++e) {
        v->dac[e][0] = std::uint8_t(e & 63);
        v->dac[e][1] = std::uint8_t((e >> 6) * 21);
        v->dac[e][2] = std::uint8_t(63 - (e & 63));
    }
    return v;
}

pc::rgb entry_colour(const pc::video_state& v, int e) {
    return {pc::dac8(v.dac[e][0]), pc::dac8(v.dac[e][1]), pc::dac8(v.dac[e][2])};
}

TEST(ScreenImage, TextCellsShowGlyphsInTheirAttributeColours) {
    // Two glyphs whose rows differ: a diagonal with the rightmost pixel lit,
    // and one lit only in its top and bottom rows.
    pc::font f;
    f.height = 16;
    f.glyphs.assign(256 * 16, 0);
    for (int r = 0; r < 16; ++r) {
        f.glyphs['A' * 16 + r] = std::uint8_t(0x80 >> (r % 8) | 0x01);
        f.glyphs[0xDB * 16 + r] = r == 0 || r == 15 ? 0xFF : 0x00;
    }

    auto v = machine_video(pc::mode_text);
    const struct {
        int row, col;
        std::uint8_t ch, attr;
        int fg_entry, bg_entry; // DAC entries of foreground and background
    } cells[] = {
        {0, 0, 'A', 0x1E, 62, 1},    // yellow on blue
        {0, 1, 0xDB, 0x06, 20, 0},   // brown is entry 20, not 6
        {12, 40, 'A', 0x74, 4, 7},   // red on light grey
        {24, 79, 'A', 0xF9, 57, 7},  // blink bit set: drawn steady, background 7
        {24, 78, 0xDB, 0x8F, 63, 0}, // bright white, blink on black
        {5, 3, ' ', 0x2A, 58, 2},    // blank glyph: background only
    };
    for (const auto& c : cells)
        v->text[c.row * pc::text_cols + c.col] = std::uint16_t(c.ch | c.attr << 8);

    auto image = pc::screen_image(*v, f);
    ASSERT_EQ(image.size(), std::size_t(pc::image_width * pc::image_height));

    // Every pixel: the listed cells as their glyph shows them, the rest
    // character 0 (blank here) on attribute 0.
    int checked_fg = 0;
    for (int y = 0; y < pc::image_height; ++y)
        for (int x = 0; x < pc::image_width; ++x) {
            int row = y / 16, col = x / 8;
            pc::rgb expect = entry_colour(*v, 0);
            for (const auto& c : cells)
                if (c.row == row && c.col == col) {
                    bool lit = f.glyphs[c.ch * 16 + y % 16] & (0x80 >> (x % 8));
                    expect = entry_colour(*v, lit ? c.fg_entry : c.bg_entry);
                    checked_fg += lit;
                }
            ASSERT_EQ(image[y * pc::image_width + x], expect) << "x " << x << " y " << y;
        }
    EXPECT_GT(checked_fg, 100);
}

TEST(ScreenImage, TextWithAShortFontLeavesTheRowsBelowBlank) {
    pc::font f;
    f.height = 8;
    f.glyphs.assign(256 * 8, 0xFF);
    auto v = machine_video(pc::mode_text);
    v->text[0] = std::uint16_t('X' | 0x0F << 8);
    auto image = pc::screen_image(*v, f);
    EXPECT_EQ(image[7 * pc::image_width + 7], entry_colour(*v, 63));
    EXPECT_EQ(image[8 * pc::image_width], entry_colour(*v, 0));
}

class ScreenImageGraphics : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ScreenImageGraphics, DoublesEveryPixelThroughTheDac) {
    auto v = machine_video(GetParam());
    for (int i = 0; i < pc::vram_size; ++i)
        v->vram[i] = std::uint8_t(i * 7 + i / 320);
    v->text[0] = 0x0F41; // text memory plays no part
    pc::font f;
    auto image = pc::screen_image(*v, f);
    ASSERT_EQ(image.size(), std::size_t(pc::image_width * pc::image_height));
    for (int y = 0; y < pc::image_height; ++y)
        for (int x = 0; x < pc::image_width; ++x)
            ASSERT_EQ(image[y * pc::image_width + x], entry_colour(*v, v->vram[(y / 2) * 320 + x / 2]))
                << "x " << x << " y " << y;
}

// Mode 13h, and any other graphics mode shown the same way.
INSTANTIATE_TEST_SUITE_P(Modes, ScreenImageGraphics, ::testing::Values(pc::mode_vga, 0x04, 0x12));

class temp_dir {
  public:
    temp_dir() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "render_test.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~temp_dir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    fs::path path_;
};

bool read_png(const std::string& path, int& width, int& height, std::vector<pc::rgb>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    bool rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    width = int(image.width);
    height = int(image.height);
    pixels.resize(std::size_t(width) * height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
    return rgb8;
}

std::vector<pc::rgb> gradient(int width, int height) {
    std::vector<pc::rgb> px(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[y * width + x] = {std::uint8_t(x * 37), std::uint8_t(y * 91), std::uint8_t(x ^ y)};
    return px;
}

TEST(WritePng, ReadsBackAsTheSamePixels) {
    temp_dir dir;
    const struct { int width, height; } sizes[] = {{1, 1}, {7, 3}, {pc::image_width, pc::image_height}};
    for (auto s : sizes) {
        auto px = gradient(s.width, s.height);
        std::string error;
        ASSERT_TRUE(pc::write_png(dir.file("shot.png"), s.width, s.height, px.data(), error)) << error;
        int w = 0, h = 0;
        std::vector<pc::rgb> back;
        ASSERT_TRUE(read_png(dir.file("shot.png"), w, h, back));
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        EXPECT_EQ(back, px);
        // Written over the previous picture, with no temporary file left.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});
    }
}

TEST(WritePng, FailuresReportThePathAndLeaveNothingBehind) {
    temp_dir dir;
    fs::create_directory(dir.file("taken"));
    auto px = gradient(4, 4);
    const struct {
        std::string path;
        int width, height;
        const char* reason;
    } cases[] = {
        {dir.file("no/such/dir.png"), 4, 4, "No such file or directory"},
        {dir.file("taken"), 4, 4, "Is a directory"},
        {dir.file("empty.png"), 0, 4, "no picture"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(pc::write_png(c.path, c.width, c.height, px.data(), error)) << c.path;
        EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
}

// A file size limit makes the writes fail part way, as a full disk does.
// In a child process, so that the limit ends with it.
TEST(WritePngDeathTest, WriteErrorsAreReportedAndTheOldPictureKept) {
    temp_dir dir;
    std::string path = dir.file("shot.png");
    auto old = gradient(2, 2);
    std::string error;
    ASSERT_TRUE(pc::write_png(path, 2, 2, old.data(), error)) << error;

    // Noise, so that the picture cannot compress below the limit.
    std::vector<pc::rgb> big(pc::image_width * pc::image_height);
    std::uint32_t seed = 1;
    for (auto& p : big) {
        seed = seed * 1664525u + 1013904223u;
        p = {std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8)};
    }
    auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message;
        bool ok = pc::write_png(path, pc::image_width, pc::image_height, big.data(), message);
        std::fprintf(stderr, "%s %s\n", ok ? "written" : "failed", message.c_str());
        std::exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(2), "failed .*shot.png: ");
    int w = 0, h = 0;
    std::vector<pc::rgb> back;
    ASSERT_TRUE(read_png(path, w, h, back));
    EXPECT_EQ(back, old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});
}

} // namespace
