// The common file library: outputs written whole or not at all and only to
// regular files, inputs only from regular files and never blocking, and the
// PNG writer read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileio/files.h"
#include "fileio/png.h"

namespace {

namespace fs = std::filesystem;

class temp_dir {
  public:
    temp_dir() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "fileio_test.XXXXXX").string();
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

struct rgb {
    std::uint8_t r, g, b;
    bool operator==(const rgb&) const = default;
};
static_assert(sizeof(rgb) == 3);

const std::uint8_t* bytes(const std::vector<rgb>& px) {
    return reinterpret_cast<const std::uint8_t*>(px.data());
}

bool read_png(const std::string& path, int& width, int& height, std::vector<rgb>& pixels) {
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

std::vector<rgb> gradient(int width, int height) {
    std::vector<rgb> px(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[y * width + x] = {std::uint8_t(x * 37), std::uint8_t(y * 91), std::uint8_t(x ^ y)};
    return px;
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const fileio::error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(WritePng, ReadsBackAsTheSamePixels) {
    temp_dir dir;
    const struct { int width, height; } sizes[] = {{1, 1}, {7, 3}, {640, 400}};
    for (auto s : sizes) {
        auto px = gradient(s.width, s.height);
        ASSERT_NO_THROW(fileio::write_png_rgb(dir.file("shot.png"), s.width, s.height, bytes(px)));
        int w = 0, h = 0;
        std::vector<rgb> back;
        ASSERT_TRUE(read_png(dir.file("shot.png"), w, h, back));
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        EXPECT_EQ(back, px);
        // Written over the previous picture, with no temporary file left.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});
    }
}

TEST(WritePng, IndexedKeepsItsPalette) {
    temp_dir dir;
    std::array<std::uint8_t, 768> colours{};
    for (int i = 0; i < 768; ++i)
        colours[std::size_t(i)] = std::uint8_t(i * 7);
    std::vector<std::uint8_t> idx = {0, 1, 255, 128, 7, 9};
    fileio::write_atomic(dir.file("p.png"), fileio::png_indexed(3, 2, idx.data(), colours));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("p.png").c_str()));
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    for (std::size_t i = 0; i < idx.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(px[i * 3 + c], colours[idx[i] * 3u + c]) << i;
}

// pHYs as libpng reads it, with a bad checksum of any chunk an error; false
// if libpng refuses the file.
bool read_phys(const std::vector<std::uint8_t>& png, png_uint_32& x, png_uint_32& y, int& unit) {
    struct source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t at;
    } src{&png, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    bool ok = false;
    if (setjmp(png_jmpbuf(p)) == 0) {
        png_set_crc_action(p, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        png_set_read_fn(p, &src, [](png_structp pp, png_bytep out, png_size_t n) {
            auto* s = static_cast<source*>(png_get_io_ptr(pp));
            if (s->at + n > s->bytes->size()) png_error(pp, "short");
            std::copy_n(s->bytes->data() + s->at, n, out);
            s->at += n;
        });
        png_read_info(p, info);
        ok = png_get_pHYs(p, info, &x, &y, &unit) != 0;
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return ok;
}

TEST(WritePng, PixelAspectIsRecordedInAValidChunk) {
    std::array<std::uint8_t, 768> colours{};
    std::vector<std::uint8_t> idx(320 * 200, 3);
    auto plain = fileio::png_indexed(320, 200, idx.data(), colours);
    EXPECT_DOUBLE_EQ(fileio::pixel_aspect_of(plain), 1.0);
    auto png = fileio::with_pixel_aspect(plain, 6, 5);
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    ASSERT_TRUE(read_phys(png, x, y, unit));
    EXPECT_EQ(x, 6u);
    EXPECT_EQ(y, 5u);
    EXPECT_EQ(unit, PNG_RESOLUTION_UNKNOWN);
    EXPECT_DOUBLE_EQ(fileio::pixel_aspect_of(png), 1.2);
    // A damaged checksum is noticed: the check above can fail.
    auto bad = png;
    bad[33 + 8 + 9] ^= 1; // in pHYs's CRC, after its length, type and data
    EXPECT_FALSE(read_phys(bad, x, y, unit));
    EXPECT_THROW(fileio::with_pixel_aspect({1, 2, 3}, 6, 5), fileio::error);
    EXPECT_DOUBLE_EQ(fileio::pixel_aspect_of(std::vector<std::uint8_t>{1, 2, 3}), 1.0);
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
        {dir.file("taken"), 4, 4, "is a folder, not a regular file"},
        {dir.file("empty.png"), 0, 4, "no picture"},
    };
    for (const auto& c : cases) {
        std::string error = message_of([&] { fileio::write_png_rgb(c.path, c.width, c.height, bytes(px)); });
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
    ASSERT_NO_THROW(fileio::write_png_rgb(path, 2, 2, bytes(old)));

    // Noise, so that the picture cannot compress below the limit.
    std::vector<rgb> big(640 * 400);
    std::uint32_t seed = 1;
    for (auto& p : big) {
        seed = seed * 1664525u + 1013904223u;
        p = {std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8)};
    }
    auto child = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = message_of([&] { fileio::write_png_rgb(path, 640, 400, bytes(big)); });
        bool ok = message == "(no error)";
        std::fprintf(stderr, "%s %s\n", ok ? "written" : "failed", message.c_str());
        std::exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(2), "failed .*shot.png: ");
    int w = 0, h = 0;
    std::vector<rgb> back;
    ASSERT_TRUE(read_png(path, w, h, back));
    EXPECT_EQ(back, old);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shot.png"});
}

} // namespace
