// pictool: the parts in-process (file checks, the viewer's play order and
// screen, fitting, list lines) and the commands as a user runs them, with
// the real libraries and ImageMagick's identify as a second decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio/png.h"
#include "pictool_core.h"
#include "pngio.h"
#include "tool_run.h"

using namespace tooltest;
using pictools::image;
using picture::kind;

namespace {

// A picture whose palette entry i is a distinct colour from `seed`, and
// whose pixels are `fill(x, y)`.
template <class F> image make_picture(int w, int h, int seed, F fill) {
    image img(w, h);
    for (int i = 0; i < 256; ++i)
        img.set_rgb(i, (i + seed * 7) & 63, (i / 4 + seed * 13) & 63, (255 - i + seed * 29) & 63);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = std::uint8_t(fill(x, y));
    return img;
}

image solid(int w, int h, int index, int seed = 0) {
    return make_picture(w, h, seed, [&](int, int) { return index; });
}

image with_flag(image img, kind k) {
    img.flag = picture::flag_of(k);
    return img;
}

// A sequence in memory, as the opener of the viewer's play.
pictools::frame_opener memory(const std::vector<image>& frames) {
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& f : frames)
        files.push_back(pictools::encode(f));
    return [files](int letter) -> std::optional<std::vector<std::uint8_t>> {
        if (letter < 0 || letter >= int(files.size())) return std::nullopt;
        return files[std::size_t(letter)];
    };
}

std::string letters(const pictools::playback& p) {
    std::string s;
    for (const auto& sc : p.screens)
        s += char('A' + sc.letter);
    return s;
}

void write_sequence(const fs::path& base, const std::vector<image>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        write_bytes(base.string() + picture::frame_name("", int(i)), pictools::encode(frames[i]));
}

// ---- Files and the loader ------------------------------------------------

struct inspect_case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* problem; // part of the first problem, or nullptr for none
};

std::vector<std::uint8_t> header(unsigned w0, unsigned w1, std::size_t pal, std::size_t pixels) {
    std::vector<std::uint8_t> b = {std::uint8_t(w0), std::uint8_t(w0 >> 8), std::uint8_t(w1),
                                   std::uint8_t(w1 >> 8)};
    b.resize(4 + pal, 10);
    b.resize(4 + pal + pixels, 1);
    return b;
}

TEST(PictureFile, InspectNamesEveryDefect) {
    std::vector<inspect_case> cases = {
        {"empty", {}, "empty"},
        {"three bytes", {1, 2, 3}, "no whole header"},
        {"header only", header(0, 0, 0, 0), "palette ends after 0"},
        {"palette cut", header(0, 0, 100, 0), "palette ends after 100"},
        {"pixels missing", header(9, 9, 768, 50), "50 of 100"},
        {"inverted columns", header(0xFEC1, 5, 768, 0), "inverted"},
        {"inverted rows", header(5, 0xFFF0, 768, 0), "inverted"},
        {"1x1 whole", header(0, 0, 768, 1), nullptr},
        {"full screen", header(319, 199, 768, 64000), nullptr},
        {"loop flag", header(319, 0x1C7, 768, 64000), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = pictools::inspect(c.bytes);
        if (c.problem) {
            ASSERT_FALSE(f.problems.empty());
            EXPECT_NE(f.problems.front().find(c.problem), std::string::npos) << f.problems.front();
            EXPECT_THROW(pictools::decode(c.bytes), pictools::error);
        } else {
            EXPECT_TRUE(f.problems.empty()) << f.problems.front();
            auto img = pictools::decode(c.bytes);
            EXPECT_EQ(long(c.bytes.size()),
                      picture::file_size(unsigned(img.width - 1), unsigned(img.height - 1)));
        }
    }
    auto f = pictools::inspect(header(319, 0x2C7, 768, 64000));
    EXPECT_EQ(f.kind, kind::pingpong);
    EXPECT_EQ(f.columns, 320u);
    EXPECT_EQ(f.rows, 200u);
    auto big = header(0, 0, 768, 1);
    big[5] = 64;
    EXPECT_FALSE(pictools::inspect(big).problems.empty()) << "a palette value above 63";
    auto extra = header(0, 0, 768, 3);
    EXPECT_EQ(pictools::inspect(extra).trailing, 2u);
}

TEST(PictureFile, EncodeIsColumnByColumnAndDecodesBack) {
    auto img = make_picture(3, 2, 1, [](int x, int y) { return x * 10 + y; });
    img.flag = 1;
    auto b = pictools::encode(img);
    ASSERT_EQ(b.size(), 772u + 6);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 1);
    std::vector<std::uint8_t> pixels(b.begin() + 772, b.end());
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 1, 10, 11, 20, 21}));
    auto back = pictools::decode(b);
    EXPECT_EQ(back.pixels, img.pixels);
    EXPECT_EQ(back.pal, img.pal);
    EXPECT_EQ(back.flag, 1);
    EXPECT_THROW(pictools::encode(image(0, 5)), pictools::error);
    EXPECT_THROW(pictools::encode(image(5, 257)), pictools::error);
}

TEST(PictureFile, FrameNames) {
    EXPECT_EQ(picture::frame_name("WHEEL", 0), "WHEEL.SCA");
    EXPECT_EQ(picture::frame_name("W", 2), "W.SCC");
    EXPECT_EQ(picture::step_frame_name("W.SCC", 1), "W.SCD");
    EXPECT_EQ(picture::step_frame_name("W.SCA", -1), "W.SC@");
}

TEST(Screen, DrawsLikeTheLoader) {
    pictools::screen s;
    s.set_mode();
    // Column by column from the top left; row j of column i at j*320+i.
    s.draw(pictools::encode(make_picture(2, 3, 0, [](int x, int y) { return 1 + x * 3 + y; })));
    EXPECT_EQ(s.vram[0], 1);
    EXPECT_EQ(s.vram[320], 2);
    EXPECT_EQ(s.vram[640], 3);
    EXPECT_EQ(s.vram[1], 4);
    EXPECT_EQ(s.vram[641], 6);
    EXPECT_EQ(s.vram[2], 0);

    // Columns past 319 run on into the next row.
    s.set_mode();
    s.draw(pictools::encode(make_picture(330, 1, 0, [](int x, int) { return x >= 320 ? 7 : 1; })));
    EXPECT_EQ(s.vram[325], 7);
    EXPECT_EQ(s.vram[319], 1);

    // A short file: the palette's rest takes the byte read last; missing
    // pixels keep the screen.
    s.set_mode();
    s.vram.fill(9);
    auto cut = header(9, 9, 768, 15);
    cut[4 + 767] = 33;
    s.draw(cut);
    EXPECT_EQ(s.vram[0], 1);
    EXPECT_EQ(s.vram[320 * 4 + 1], 1); // pixel 14: column 1, row 4
    EXPECT_EQ(s.vram[320 * 5 + 1], 9); // pixel 15 is missing
    auto pal_cut = header(0, 0, 5, 0);
    pal_cut[8] = 42;
    s.draw(pal_cut);
    EXPECT_EQ(s.dac[3], 10);
    EXPECT_EQ(s.dac[4], 42);
    EXPECT_EQ(s.dac[767], 42);

    // An inverted header draws nothing; the loops end at once.
    s.vram.fill(9);
    s.draw(header(0xFFFF, 0xFFFF, 768, 0));
    EXPECT_EQ(s.vram[0], 9);
}

TEST(Screen, NoInputCrashesTheLoaderOrInspect) {
    std::mt19937 rng(7);
    pictools::screen s;
    for (int n = 0; n < 300; ++n) {
        std::size_t len = rng() % 2000;
        std::vector<std::uint8_t> b(len);
        for (auto& c : b)
            c = std::uint8_t(rng());
        if (len >= 4 && n % 2) b[1] = 0xFF; // huge column counts too
        s.draw(b);
        auto f = pictools::inspect(b);
        EXPECT_LE(f.pixels_present, f.pixels_expected);
        EXPECT_EQ(f.problems.empty(),
                  len >= 772 && f.pixels_present == f.pixels_expected && !f.inverted && f.palette_max <= 63);
    }
}

TEST(Palette, SixToEightBitsAndBack) {
    EXPECT_EQ(pictools::dac_to_8(0), 0);
    EXPECT_EQ(pictools::dac_to_8(63), 255);
    EXPECT_EQ(pictools::dac_to_8(32), 130); // 129.52 rounded
    EXPECT_EQ(pictools::dac_to_8(1), 4);    // 4.05
    for (int v = 0; v < 64; ++v) {
        EXPECT_EQ(pictools::dac_to_8(std::uint8_t(v)), int(std::lround(v * 255.0 / 63.0))) << v;
        EXPECT_EQ(pictools::dac_from_8(pictools::dac_to_8(std::uint8_t(v))), v);
    }
}

// ---- The viewer's play order -----------------------------------------------

struct play_case {
    const char* what;
    std::vector<image> frames;
    const char* order;
    bool forever;
    int ticks; // of every screen
};

TEST(Play, FrameOrdersAndTimes) {
    auto f = [](int i) { return solid(8, 8, i + 1, i); };
    std::vector<play_case> cases = {
        {"still", {f(0), f(1), f(2)}, "ABC", false, 12},
        {"loop", {with_flag(f(0), kind::loop), f(1), f(2)}, "ABC", true, 2},
        {"ping-pong of 3", {with_flag(f(0), kind::pingpong), f(1), f(2)}, "ABCB", true, 2},
        {"ping-pong of 5", {with_flag(f(0), kind::pingpong), f(1), f(2), f(3), f(4)}, "ABCDEDCB", true, 2},
        {"ping-pong of 2", {with_flag(f(0), kind::pingpong), f(1)}, "AB", true, 2},
        {"ping-pong of 1 shows it once", {with_flag(f(0), kind::pingpong)}, "A", false, 2},
        {"loop of 1", {with_flag(f(0), kind::loop)}, "A", true, 2},
        {"single still", {f(0)}, "A", false, 12},
        // A flag byte of 128 or more makes the word negative: still.
        {"negative word is still", {with_flag(f(0), kind::still), f(1)}, "AB", false, 12},
    };
    cases.back().frames[0].flag = 0x81;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = pictools::play(memory(c.frames));
        EXPECT_EQ(letters(p), c.order);
        EXPECT_EQ(p.forever, c.forever);
        EXPECT_FALSE(p.intro_differs);
        for (const auto& s : p.screens)
            EXPECT_EQ(s.ticks, c.ticks);
    }
    EXPECT_TRUE(pictools::play(memory({})).screens.empty());
}

TEST(Play, StillSequenceTurningIntoALoop) {
    // The second frame's flag starts a loop there; the loop then restarts
    // at A: A (still) B C A B C ... The cycle is what follows the still A.
    std::vector<image> frames = {solid(8, 8, 1, 0), with_flag(solid(8, 8, 2, 1), kind::loop),
                                 solid(8, 8, 3, 2)};
    auto p = pictools::play(memory(frames));
    EXPECT_TRUE(p.forever);
    EXPECT_TRUE(p.intro_differs);
    EXPECT_EQ(letters(p), "BCA");
    for (const auto& s : p.screens)
        EXPECT_EQ(s.ticks, 2);
}

TEST(Play, ScreensAreCompositedWithEachFramesPalette) {
    // A full-screen first frame, then a small one drawn over it.
    auto big = with_flag(solid(320, 200, 5, 1), kind::loop);
    auto small = solid(10, 4, 6, 2);
    auto p = pictools::play(memory({big, small}));
    ASSERT_EQ(p.screens.size(), 2u);
    const auto& second = p.screens[1];
    EXPECT_EQ(second.pixels[0], 6);
    EXPECT_EQ(second.pixels[3 * 320 + 9], 6);
    EXPECT_EQ(second.pixels[3 * 320 + 10], 5) << "the first frame shows around the second";
    EXPECT_EQ(second.pixels[4 * 320], 5);
    EXPECT_EQ(second.dac, small.pal);
    EXPECT_EQ(p.screens[0].dac, big.pal);

    // Still frames each start from a cleared screen.
    auto q = pictools::play(memory({solid(320, 200, 5, 1), solid(10, 4, 6, 2)}));
    ASSERT_EQ(q.screens.size(), 2u);
    EXPECT_EQ(q.screens[1].pixels[4 * 320], 0);
}

TEST(Play, TicksToHundredths) {
    EXPECT_EQ(pictools::ticks_to_centiseconds(12), 66);
    EXPECT_EQ(pictools::ticks_to_centiseconds(2), 11);
    EXPECT_EQ(pictools::ticks_to_centiseconds(4), 22);
}

// ---- Fitting and quantising --------------------------------------------------

// The screen shows 320x200 at 4:3: a screen pixel is 1.2 times as tall as
// wide, so square pixels take 5 rows for every 6.
TEST(Import, FitKeepsTheShapeAsShownAndNeverWidens) {
    struct c {
        int w, h;
        double aspect; // of the source's pixels
        int ew, eh;
    } cases[] = {
        {640, 480, 1.0, 320, 200}, {320, 240, 1.0, 320, 200},       {1920, 1080, 1.0, 320, 150},
        {320, 200, 1.0, 320, 167}, {100, 50, 1.0, 100, 42},         {400, 400, 1.0, 240, 200},
        {400, 100, 1.0, 320, 67},  {1, 1000, 1.0, 1, 200},          {1000, 1, 1.0, 320, 1},
        {321, 200, 1.0, 320, 166}, {320, 200, 1.2, 320, 200},       {64, 48, 1.2, 64, 48},
        {640, 400, 1.2, 320, 200}, {320, 200, 64.0 / 53, 320, 200}, // a GIF's nearest aspect byte
        {300, 100, 2.4, 300, 200},
    };
    for (const auto& k : cases) {
        auto [w, h] = pictools::fit_size(k.w, k.h, k.aspect);
        EXPECT_EQ(w, k.ew) << k.w << "x" << k.h << " at " << k.aspect;
        EXPECT_EQ(h, k.eh) << k.w << "x" << k.h << " at " << k.aspect;
    }
}

// The shape of the source's pixels: chosen, else recorded, else the PC's
// own for its screen sizes, else square.
TEST(Import, PixelShapeIsChosenRecordedOrTheScreensForItsSizes) {
    const std::optional<double> none;
    struct c {
        int w, h;
        std::optional<double> recorded, chosen;
        double expected;
    } cases[] = {
        {320, 200, none, none, 1.2}, // a screenshot of mode 13h, pixel for pixel
        {640, 400, none, none, 1.2}, // the same doubled
        {640, 480, none, none, 1.0}, // a photo
        {320, 240, none, none, 1.0}, //
        {321, 200, none, none, 1.0}, // near the screen's size is not the screen
        {320, 200, 1.0, none, 1.0},  // a pHYs of square pixels is heeded
        {640, 480, 1.2, none, 1.2},  //
        {320, 200, none, 1.0, 1.0},  // --aspect square
        {640, 480, none, 1.2, 1.2},  // --aspect pc
        {320, 200, 1.2, 1.0, 1.0},   // the choice before what is recorded
    };
    for (const auto& k : cases)
        EXPECT_DOUBLE_EQ(pictools::source_pixel_aspect(k.w, k.h, k.recorded, k.chosen), k.expected)
            << k.w << "x" << k.h << " recorded " << k.recorded.value_or(0) << " chosen "
            << k.chosen.value_or(0);
}

// How a GIF plays, from its loop block and how its frames look: the GIF
// writer's ping-pong (A B C B) comes back as the three frames it was.
TEST(Import, GifPlaysAsStillLoopOrPingPongByItsFrames) {
    using v = std::vector<std::uint64_t>;
    struct c {
        const char* what;
        bool loops;
        v frames;
        pictools::gif_play expected;
    } cases[] = {
        {"played once", false, {1, 2, 3, 2}, {kind::still, 4}},
        {"a loop", true, {1, 2, 3}, {kind::loop, 3}},
        {"one frame looping", true, {1}, {kind::loop, 1}},
        {"two frames: a loop either way", true, {1, 2}, {kind::loop, 2}},
        {"forward and back", true, {1, 2, 3, 2}, {kind::pingpong, 3}},
        {"forward and back, five", true, {1, 2, 3, 4, 5, 4, 3, 2}, {kind::pingpong, 5}},
        {"not mirrored", true, {1, 2, 3, 4, 5, 3, 4, 2}, {kind::loop, 8}},
        {"odd count", true, {1, 2, 3, 2, 1}, {kind::loop, 5}},
        {"all alike", true, {7, 7, 7, 7}, {kind::loop, 4}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(pictools::gif_kind(k.loops, k.frames), k.expected) << k.what;
}

TEST(Import, ResizeAveragesAreas) {
    pictools::rgba_frame in{4, 2, {}};
    // Left half black, right half white.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint8_t v = x < 2 ? 0 : 255;
            in.rgba.insert(in.rgba.end(), {v, v, v, 255});
        }
    auto out = pictools::resize(in, 2, 1);
    EXPECT_EQ(out.rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
    auto mid = pictools::resize(in, 1, 1);
    EXPECT_EQ(int(mid.rgba[0]), 128);
}

TEST(Import, FewColoursAreKeptExactlyAfterBlack) {
    pictools::rgba_frame in{3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 255, 0, 0, 255}};
    auto img = pictools::quantise(in, true);
    EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{1, 2, 1}));
    EXPECT_EQ(img.pal[0] | img.pal[1] | img.pal[2], 0) << "entry 0 is black";
    EXPECT_EQ(img.pal[3], 63);
    EXPECT_EQ(img.pal[4], 0);
    EXPECT_EQ(img.pal[7], 63);
    // Black in the image is entry 0 itself.
    pictools::rgba_frame dark{2, 1, {0, 0, 0, 255, 255, 255, 255, 255}};
    EXPECT_EQ(pictools::quantise(dark, true).pixels, (std::vector<std::uint8_t>{0, 1}));
}

// ---- The commands ------------------------------------------------------------

class Pictool : public ::testing::Test {
  protected:
    result pictool(const std::vector<std::string>& args) { return run("pictool", args, dir.path()); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    temp_dir dir;
};

bool have_identify() {
    return std::system("identify -version >/dev/null 2>&1") == 0;
}

// identify's answer for `format`, over every frame.
std::string identify(const std::string& args, const fs::path& scratch) {
    fs::path out = scratch / ".identify";
    std::string cmd = "identify " + args + " > '" + out.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "(identify failed)";
    std::string s = slurp(out);
    fs::remove(out);
    return s;
}

struct rgb {
    std::uint8_t r, g, b;
};

// An RGB PNG, written by the PNG writer the machine's shot uses.
void write_rgb_png(const fs::path& p, int w, int h, const std::vector<rgb>& px) {
    static_assert(sizeof(rgb) == 3);
    ASSERT_NO_THROW(fileio::write_png_rgb(p, w, h, reinterpret_cast<const std::uint8_t*>(px.data())));
}

// Smooth colour fields with fine noise: a stand-in for a photograph.
std::vector<rgb> photo_like(int w, int h) {
    std::vector<rgb> px(std::size_t(w) * std::size_t(h));
    std::mt19937 rng(42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double u = double(x) / w, v = double(y) / h;
            double n = double(rng() % 17) - 8;
            rgb& p = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            p.r = std::uint8_t(std::clamp(127 + 120 * std::sin(6 * u + 2 * v) + n, 0.0, 255.0));
            p.g = std::uint8_t(std::clamp(127 + 120 * std::sin(5 * v - 3 * u + 1) + n, 0.0, 255.0));
            p.b = std::uint8_t(std::clamp(255 * u * v + n, 0.0, 255.0));
        }
    return px;
}

TEST_F(Pictool, PngAndImportRoundTripKeepsPixelsAndPalette) {
    for (auto [w, h] : {std::pair{64, 48}, std::pair{320, 200}, std::pair{1, 1}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto img = make_picture(w, h, 3, [](int x, int y) { return (x * 7 + y * 13) & 255; });
        img.set_rgb(0, 0, 0, 0); // import keeps entry 0 black; with it black already, nothing moves
        write_bytes(at("ORIG.SCA"), pictools::encode(img));
        auto r = pictool({"png", at("ORIG.SCA"), at("orig.png"), "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (have_identify()) {
            EXPECT_EQ(identify("-format '%w %h\n' " + at("orig.png"), dir.path()),
                      std::to_string(w) + " " + std::to_string(h) + "\n");
        }
        r = pictool({"import", at("orig.png"), at("BACK"), "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        auto back = pictools::decode(bytes_of(at("BACK.SCA")));
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.pixels, img.pixels);
        EXPECT_EQ(back.pal, img.pal);
        EXPECT_EQ(back.flag, 0);
        EXPECT_FALSE(fs::exists(at("BACK.SCB")));
    }
}

TEST_F(Pictool, PngRecordsThePixelAspectAndAspectWritesTheFourThreePicture) {
    auto img = make_picture(320, 200, 1, [](int x, int y) { return (x + 3 * y) & 255; });
    write_bytes(at("P.SCA"), pictools::encode(img));
    ASSERT_EQ(pictool({"png", at("P.SCA"), at("exact.png")}).status, 0);
    auto exact = bytes_of(at("exact.png"));
    EXPECT_DOUBLE_EQ(fileio::pixel_aspect_of(exact), 1.2) << "pixels 1.2 times as tall as wide";
    auto c = pictools::read_png(exact, "exact.png");
    EXPECT_EQ(c.frame.width, 320);
    EXPECT_EQ(c.frame.height, 200);
    EXPECT_EQ(c.indices, img.pixels);
    if (have_identify()) {
        EXPECT_EQ(identify("-format '%x %y' " + at("exact.png"), dir.path()), "6 5");
    }

    auto r = pictool({"png", at("P.SCA"), at("shown.png"), "--aspect"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shown_bytes = bytes_of(at("shown.png"));
    EXPECT_DOUBLE_EQ(fileio::pixel_aspect_of(shown_bytes), 1.0) << "square pixels";
    auto shown = pictools::read_png(shown_bytes, "shown.png");
    ASSERT_EQ(shown.frame.width, 640);
    ASSERT_EQ(shown.frame.height, 480);
    // Each picture row twice, and every fifth of the doubled rows once more.
    const int picture_row[][2] = {{0, 0}, {1, 0}, {2, 1},     {3, 1},    {4, 1},
                                  {5, 2}, {6, 2}, {478, 199}, {479, 199}};
    for (const auto& [y, py] : picture_row)
        for (int x = 0; x < 640; x += 37)
            ASSERT_EQ(shown.indices[std::size_t(y) * 640 + std::size_t(x)], img.at(x / 2, py))
                << x << "," << y;
    EXPECT_EQ(shown.cmap, c.cmap);

    // Smaller pictures stretch the same way.
    write_bytes(at("S.SCA"), pictools::encode(solid(10, 5, 1)));
    ASSERT_EQ(pictool({"png", at("S.SCA"), at("small.png"), "--aspect"}).status, 0);
    auto small = pictools::read_png(bytes_of(at("small.png")), "small.png");
    EXPECT_EQ(small.frame.width, 20);
    EXPECT_EQ(small.frame.height, 12);
}

TEST_F(Pictool, ImportShowsSquarePixelImagesInTheirShape) {
    // A disc on black in square pixels: on the 4:3 screen it must stay round,
    // so it takes 1.2 times as many columns as rows.
    struct c {
        int w, h, ew, eh;
    } cases[] = {{640, 480, 320, 200}, {400, 400, 240, 200}, {96, 60, 96, 50}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        std::vector<rgb> px(std::size_t(k.w) * std::size_t(k.h), rgb{0, 0, 0});
        const double r = std::min(k.w, k.h) / 2.0 - 1;
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                if (std::hypot(x + 0.5 - k.w / 2.0, y + 0.5 - k.h / 2.0) < r)
                    px[std::size_t(y) * std::size_t(k.w) + std::size_t(x)] = {255, 255, 255};
        write_rgb_png(dir / "disc.png", k.w, k.h, px);
        auto res = pictool({"import", at("disc.png"), at("DISC"), "--force"});
        ASSERT_EQ(res.status, 0) << res.err;
        auto img = pictools::decode(bytes_of(at("DISC.SCA")));
        EXPECT_EQ(img.width, k.ew);
        EXPECT_EQ(img.height, k.eh);
        // The disc's extent across and down, in screen pixels.
        int left = img.width, right = -1, top = img.height, bottom = -1;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                if (img.pal[img.at(x, y) * 3u] > 32) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        ASSERT_GT(right, left);
        EXPECT_NEAR(double(right - left + 1) / (bottom - top + 1), 1.2, 0.05);
    }
}

// The palette entry 0 of every imported frame, as red, green, blue.
std::vector<std::array<int, 3>> entry0_of_frames(const fs::path& base) {
    std::vector<std::array<int, 3>> out;
    for (int i = 0; fs::exists(base.string() + picture::frame_name("", i)); ++i) {
        auto img = pictools::decode(bytes_of(base.string() + picture::frame_name("", i)));
        out.push_back({img.pal[0], img.pal[1], img.pal[2]});
    }
    return out;
}

TEST_F(Pictool, ImportKeepsEntry0BlackInEveryFrame) {
    // A picture whose entry 0 is red and used, with entries to spare.
    auto red0 = make_picture(30, 20, 2, [](int x, int y) { return (x + y) % 5; });
    red0.set_rgb(0, 63, 0, 0);
    write_bytes(at("RED.SCA"), pictools::encode(red0));
    ASSERT_EQ(pictool({"png", at("RED.SCA"), at("red.png")}).status, 0);
    // Every entry used, each a colour of its own, none black.
    auto full = make_picture(64, 4, 5, [](int x, int y) { return x + 64 * y; });
    write_bytes(at("FULL.SCA"), pictools::encode(full));
    ASSERT_EQ(pictool({"png", at("FULL.SCA"), at("full.png")}).status, 0);
    // An animation whose frames' entry 0 is a different colour each.
    std::vector<image> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(make_picture(40, 30, 4 + i, [i](int x, int y) { return (x / 4 + y / 4 + i) % 6; }));
        frames.back().set_rgb(0, 10 + 20 * i, 63 - 20 * i, 5);
    }
    frames[0].flag = picture::flag_of(kind::loop);
    write_sequence(dir / "ANIM", frames);
    ASSERT_EQ(pictool({"gif", at("ANIM"), at("anim.gif")}).status, 0);
    write_rgb_png(dir / "photo.png", 200, 150, photo_like(200, 150));

    const std::array<int, 3> black{0, 0, 0};
    for (const char* in : {"red.png", "full.png", "anim.gif", "photo.png"}) {
        SCOPED_TRACE(in);
        ASSERT_EQ(pictool({"import", at(in), at("OUT"), "--force"}).status, 0);
        auto entries = entry0_of_frames(dir / "OUT");
        ASSERT_FALSE(entries.empty());
        for (const auto& e : entries)
            EXPECT_EQ(e, black);
    }
    EXPECT_EQ(entry0_of_frames(dir / "OUT").size(), 1u);

    // Entry 0's colour moved to another entry: every pixel looks as before.
    ASSERT_EQ(pictool({"import", at("red.png"), at("BACK"), "--force"}).status, 0);
    auto back = pictools::decode(bytes_of(at("BACK.SCA")));
    ASSERT_EQ(back.width, 30);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(back.pal[back.at(x, y) * 3u + c], red0.pal[red0.at(x, y) * 3u + c])
                    << x << "," << y;
}

TEST(Import, Entry0BecomesBlackWithoutChangingThePicture) {
    struct c {
        const char* what;
        int unused;    // an entry no pixel uses, or -1
        int black;     // an entry that is black, or -1
        int duplicate; // an entry with entry 1's colour, or -1
        bool possible;
    } cases[] = {
        {"a black entry", -1, 77, -1, true},
        {"an unused entry", 200, -1, -1, true},
        {"a duplicate colour", -1, -1, 9, true},
        {"256 colours of their own", -1, -1, -1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto img = make_picture(16, 16, 3, [](int x, int y) { return x + 16 * y; });
        img.set_rgb(0, 40, 40, 40);
        for (int e = 1; e < 256; ++e)
            img.set_rgb(e, e & 63, (e >> 2) & 63, 63 - (e >> 3)); // all distinct, none black
        if (k.unused >= 0)
            for (auto& p : img.pixels)
                if (p == k.unused) p = 3;
        if (k.black >= 0) img.set_rgb(k.black, 0, 0, 0);
        if (k.duplicate >= 0) img.set_rgb(k.duplicate, img.pal[3], img.pal[4], img.pal[5]);
        const image before = img;
        ASSERT_EQ(pictools::make_entry0_black(img), k.possible);
        if (!k.possible) continue;
        EXPECT_EQ(img.pal[0] | img.pal[1] | img.pal[2], 0);
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(img.pal[img.pixels[i] * 3u + c], before.pal[before.pixels[i] * 3u + c]) << i;
    }
}

TEST_F(Pictool, ImportCentreMakesAFullScreenWithBlackAround) {
    write_rgb_png(dir / "small.png", 60, 36, std::vector<rgb>(60 * 36, rgb{255, 0, 0}));
    auto r = pictool({"import", at("small.png"), at("MID"), "--centre", "--loop"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto img = pictools::decode(bytes_of(at("MID.SCA")));
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 200);
    EXPECT_EQ(img.flag, picture::flag_of(kind::loop));
    // 60x36 square pixels are 60x30 on the screen, in its middle.
    auto red = [&](int x, int y) { return img.pal[img.at(x, y) * 3u] == 63; };
    for (auto [x, y, inside] :
         {std::tuple{130, 85, true}, std::tuple{189, 114, true}, std::tuple{129, 85, false},
          std::tuple{130, 84, false}, std::tuple{190, 100, false}, std::tuple{160, 115, false},
          std::tuple{0, 0, false}, std::tuple{319, 199, false}})
        EXPECT_EQ(red(x, y), inside) << x << "," << y;
    EXPECT_EQ(img.at(0, 0), 0) << "the surround is entry 0, black";
    EXPECT_EQ(img.pal[0] | img.pal[1] | img.pal[2], 0);
    // Without --centre the picture keeps its own size.
    ASSERT_EQ(pictool({"import", at("small.png"), at("OWN")}).status, 0);
    EXPECT_EQ(pictools::decode(bytes_of(at("OWN.SCA"))).width, 60);
}

TEST_F(Pictool, PngAndGifKeepAnExistingOutputUnlessForced) {
    write_sequence(dir / "S", {solid(8, 8, 1), solid(8, 8, 2)});
    for (const char* cmd : {"png", "gif"}) {
        SCOPED_TRACE(cmd);
        std::string out = at(std::string("out.") + cmd);
        write_bytes(out, {'o', 'l', 'd'});
        auto r = pictool({cmd, at("S.SCA"), out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(out + " exists (--force overwrites it)"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out), "old");
        r = pictool({cmd, at("S.SCA"), out, "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(slurp(out), "old");
    }
}

TEST_F(Pictool, EveryCommandTakesASequenceNameOrItsFirstFile) {
    auto img = solid(8, 4, 1);
    write_sequence(dir / "W", {img, solid(8, 4, 2)});
    for (const char* given : {"W", "W.SCA"}) {
        SCOPED_TRACE(given);
        auto r = pictool({"png", at(given), at("w.png"), "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pictools::read_png(bytes_of(at("w.png")), "w.png").frame.width, 8);
        r = pictool({"info", at(given)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("W.SCA: 804 bytes"), std::string::npos) << r.out;
        r = pictool({"gif", at(given), at("w.gif"), "--force"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // A later frame: png and info take that frame; gif says it plays from A.
    auto r = pictool({"info", at("W.SCB")});
    EXPECT_NE(r.out.find("W.SCB: 804 bytes"), std::string::npos) << r.out;
    r = pictool({"gif", at("W.SCB"), at("b.gif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("plays the sequence from " + at("W.SCA")), std::string::npos) << r.err;
    EXPECT_EQ(bytes_of(at("b.gif")), bytes_of(at("w.gif")));
    // A file named as given comes first.
    write_bytes(at("W"), pictools::encode(solid(3, 3, 1)));
    r = pictool({"info", at("W")});
    EXPECT_NE(r.out.find("3x3"), std::string::npos) << r.out;
}

TEST_F(Pictool, InfoSaysWhatAFileIsWhenItIsNoPicture) {
    write_bytes(at("P.SCA"), pictools::encode(solid(20, 10, 1)));
    ASSERT_EQ(pictool({"png", at("P.SCA"), at("p.png")}).status, 0);
    write_sequence(dir / "G", {solid(20, 10, 1)});
    ASSERT_EQ(pictool({"gif", at("G"), at("g.gif")}).status, 0);
    write_bytes(at("photo.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0});
    std::string list = "WHEEL    A wheel\n*        end\n";
    write_bytes(at("picvu.lst"), {list.begin(), list.end()});
    // A picture 19779 columns wide starts with "BM" and is still a picture.
    auto bm = solid(0x4D43, 1, 1);
    write_bytes(at("BM.SCA"), pictools::encode(bm));
    struct c {
        const char* file;
        const char* says;
        int status;
    } cases[] = {
        {"p.png", "a PNG image, not a picture file", 1},
        {"g.gif", "a GIF image, not a picture file", 1},
        {"photo.jpg", "a JPEG image, not a picture file", 1},
        {"picvu.lst", "a text file, not a picture file", 1},
        {"BM.SCA", "19779x1, still", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        auto r = pictool({"info", at(k.file)});
        EXPECT_EQ(r.status, k.status);
        EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("animation"), std::string::npos) << r.out;
        if (k.status) {
            r = pictool({"png", at(k.file), at("out.png")});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(at(k.file) + ": " + k.says), std::string::npos) << r.err;
        }
    }
}

TEST_F(Pictool, ATruncatedGifNamesTheFileAndWhereItEnds) {
    std::vector<image> frames = {with_flag(solid(16, 8, 1, 1), kind::loop), solid(16, 8, 2, 2)};
    write_sequence(dir / "T", frames);
    ASSERT_EQ(pictool({"gif", at("T"), at("whole.gif")}).status, 0);
    auto whole = bytes_of(at("whole.gif"));
    ASSERT_EQ(pictool({"import", at("whole.gif"), at("OK")}).status, 0);
    std::set<std::string> messages;
    for (std::size_t n = 6; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        write_bytes(at("cut.gif"),
                    std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        auto r = pictool({"import", at("cut.gif"), at("CUT")});
        ASSERT_EQ(r.status, 1);
        ASSERT_EQ(r.err.rfind("pictool import: " + at("cut.gif") + ": not a readable GIF (", 0), 0u) << r.err;
        ASSERT_NE(r.err.find("the file ends early"), std::string::npos) << r.err;
        ASSERT_FALSE(fs::exists(at("CUT.SCA")));
        messages.insert(r.err.substr(r.err.find('(')));
    }
    // Where it ends: the screen descriptor, a frame, or after the last one.
    EXPECT_TRUE(messages.count("(the file ends early, in its screen descriptor)\n")) << messages.size();
    EXPECT_TRUE(messages.count("(frame 2: the file ends early)\n"));
    EXPECT_TRUE(messages.count("(the file ends early, after frame 2 (its end marker is missing))\n"));
}

TEST_F(Pictool, PngPaletteIsScaledExactly) {
    if (!have_identify()) GTEST_SKIP() << "ImageMagick's identify is not installed";
    auto img = make_picture(4, 1, 0, [](int x, int) { return x; });
    img.set_rgb(0, 0, 0, 0);
    img.set_rgb(1, 63, 63, 63);
    img.set_rgb(2, 32, 1, 62);
    img.set_rgb(3, 21, 42, 10);
    write_bytes(at("P.SCA"), pictools::encode(img));
    ASSERT_EQ(pictool({"png", at("P.SCA"), at("p.png")}).status, 0);
    std::string px;
    for (int x = 0; x < 4; ++x)
        px += identify("-format '%[pixel:p{" + std::to_string(x) + ",0}] ' " + at("p.png"), dir.path());
    EXPECT_EQ(px, "srgb(0,0,0) srgb(255,255,255) srgb(130,4,251) srgb(85,170,40) ");
}

TEST_F(Pictool, GifOfPingPongHasItsFramesAndDelays) {
    if (!have_identify()) GTEST_SKIP() << "ImageMagick's identify is not installed";
    // Three full-screen frames, each one colour of its own palette.
    std::vector<image> frames;
    const int colours[3][3] = {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}};
    for (int i = 0; i < 3; ++i) {
        frames.push_back(solid(320, 200, 1, i));
        frames.back().set_rgb(1, colours[i][0], colours[i][1], colours[i][2]);
    }
    frames[0].flag = picture::flag_of(kind::pingpong);
    write_sequence(dir / "PP", frames);
    auto r = pictool({"gif", at("PP"), at("pp.gif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(identify("-format '%T %w %h %[pixel:p{5,5}]\n' " + at("pp.gif"), dir.path()),
              "11 320 200 srgb(255,0,0)\n"
              "11 320 200 srgb(0,255,0)\n"
              "11 320 200 srgb(0,0,255)\n"
              "11 320 200 srgb(0,255,0)\n");
    EXPECT_NE(identify("-verbose " + at("pp.gif"), dir.path()).find("Iterations: 0"), std::string::npos)
        << "loops for ever";

    // The same frames as a still sequence: 0.66 s each, played once.
    frames[0].flag = 0;
    write_sequence(dir / "ST", frames);
    ASSERT_EQ(pictool({"gif", at("ST.SCA"), at("st.gif")}).status, 0);
    EXPECT_EQ(identify("-format '%T %[pixel:p{5,5}]\n' " + at("st.gif"), dir.path()),
              "66 srgb(255,0,0)\n66 srgb(0,255,0)\n66 srgb(0,0,255)\n");
    EXPECT_EQ(identify("-verbose " + at("st.gif"), dir.path()).find("Iterations: 0"), std::string::npos);
}

TEST_F(Pictool, GifShowsEarlierFramesAroundSmallerOnes) {
    if (!have_identify()) GTEST_SKIP() << "ImageMagick's identify is not installed";
    auto big = solid(320, 200, 1, 0);
    big.set_rgb(1, 63, 0, 0);
    big.flag = picture::flag_of(kind::loop);
    auto small = solid(20, 10, 2, 0); // same palette: only the changed area is stored
    small.pal = big.pal;
    small.set_rgb(2, 0, 0, 63);
    write_sequence(dir / "CO", {big, small});
    ASSERT_EQ(pictool({"gif", at("CO"), at("co.gif")}).status, 0);
    // Coalesced as a browser shows them.
    fs::path frame1 = dir / "co-1.png";
    std::string cmd =
        "convert '" + at("co.gif") + "' -coalesce '" + (dir / "co-%d.png").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(identify("-format '%[pixel:p{5,5}] %[pixel:p{100,100}]' " + frame1.string(), dir.path()),
              "srgb(0,0,255) srgb(255,0,0)");
}

TEST_F(Pictool, ImportFitsAPhotoInto256Colours) {
    write_rgb_png(dir / "photo.png", 640, 480, photo_like(640, 480));
    auto r = pictool({"import", at("photo.png"), at("PHOTO")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto bytes = bytes_of(at("PHOTO.SCA"));
    auto info = pictools::inspect(bytes);
    EXPECT_TRUE(info.problems.empty());
    auto img = pictools::decode(bytes);
    EXPECT_EQ(img.width, 320);
    EXPECT_EQ(img.height, 200);
    std::set<std::uint8_t> used(img.pixels.begin(), img.pixels.end());
    EXPECT_GT(used.size(), 128u) << "a photo needs most of the palette";
    // Close to the source shrunk the same way: the quantiser did its job.
    auto src = photo_like(640, 480);
    pictools::rgba_frame f{640, 480, {}};
    for (const rgb& px : src)
        f.rgba.insert(f.rgba.end(), {px.r, px.g, px.b, 255});
    auto small = pictools::resize(f, 320, 200);
    double err = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c)
                err +=
                    std::abs(int(pictools::dac_to_8(img.pal[img.at(x, y) * 3u + unsigned(c)])) -
                             int(small.rgba[(std::size_t(y) * 320 + std::size_t(x)) * 4 + std::size_t(c)]));
    EXPECT_LT(err / (320.0 * 200 * 3), 8.0);
    if (have_identify()) {
        ASSERT_EQ(pictool({"png", at("PHOTO.SCA"), at("photo8.png")}).status, 0);
        int colours = std::stoi(identify("-format '%k' " + at("photo8.png"), dir.path()));
        EXPECT_LE(colours, 256);
        EXPECT_GT(colours, 128);
    }
}

TEST_F(Pictool, ImportOfAGifMakesASequenceWithTheFlagAsked) {
    // Frames through our GIF writer and back: the colours survive.
    std::vector<image> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(make_picture(320, 200, i, [i](int x, int y) { return (x / 10 + y / 10 + i) % 5; }));
    frames[0].flag = picture::flag_of(kind::loop);
    write_sequence(dir / "SRC", frames);
    ASSERT_EQ(pictool({"gif", at("SRC"), at("src.gif")}).status, 0);
    auto r = pictool({"import", at("src.gif"), at("OUT"), "--pingpong"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto img = pictools::decode(bytes_of(dir / picture::frame_name("OUT", i)));
        ASSERT_EQ(img.width, 320);
        ASSERT_EQ(img.height, 200);
        EXPECT_EQ(img.flag, i == 0 ? 2 : 0);
        for (int y = 0; y < 200; y += 7)
            for (int x = 0; x < 320; x += 7)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(img.pal[img.at(x, y) * 3u + unsigned(c)],
                              frames[std::size_t(i)].pal[frames[std::size_t(i)].at(x, y) * 3u + unsigned(c)]);
    }
    EXPECT_FALSE(fs::exists(at("OUT.SCD")));
    EXPECT_EQ(pictool({"import", at("src.gif"), at("LOOP"), "--loop"}).status, 0);
    EXPECT_EQ(pictools::decode(bytes_of(at("LOOP.SCA"))).flag, 1);
}

// A PC screenshot (320x200 or 640x400, no pHYs, as emulators write them)
// comes in pixel for pixel; what a PNG records, and --aspect, decide otherwise.
TEST_F(Pictool, ImportTakesAScreenshotOfThePcPixelForPixel) {
    // Vertical stripes of 4 colours, one screen pixel wide, so any resizing shows.
    auto stripes = [](int w, int h, int scale) {
        std::vector<rgb> px(std::size_t(w) * std::size_t(h));
        const rgb colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[std::size_t(y) * std::size_t(w) + std::size_t(x)] = colours[(x / scale + y / scale) % 4];
        return px;
    };
    struct c {
        const char* what;
        int w, h, scale;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> phys; // pixels per unit across, down
        std::vector<std::string> options;
        int ew, eh;
        bool exact; // every pixel the source's
    } cases[] = {
        {"mode 13h screenshot", 320, 200, 1, std::nullopt, {}, 320, 200, true},
        {"doubled screenshot", 640, 400, 2, std::nullopt, {}, 320, 200, true},
        {"a pHYs of square pixels", 320, 200, 1, std::pair{1u, 1u}, {}, 320, 167, false},
        {"a pHYs of screen pixels", 160, 100, 1, std::pair{6u, 5u}, {}, 160, 100, true},
        {"--aspect square", 320, 200, 1, std::nullopt, {"--aspect", "square"}, 320, 167, false},
        {"--aspect=pc on a photo's size", 640, 480, 2, std::nullopt, {"--aspect=pc"}, 267, 200, false},
        {"a photo's size", 640, 480, 2, std::nullopt, {}, 320, 200, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto px = stripes(k.w, k.h, k.scale);
        auto png = fileio::png_rgb(k.w, k.h, reinterpret_cast<const std::uint8_t*>(px.data()));
        if (k.phys) png = fileio::with_pixel_aspect(png, k.phys->first, k.phys->second);
        write_bytes(at("shot.png"), png);
        std::vector<std::string> args = {"import", at("shot.png"), at("SHOT"), "--force"};
        args.insert(args.end(), k.options.begin(), k.options.end());
        auto r = pictool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto img = pictools::decode(bytes_of(at("SHOT.SCA")));
        EXPECT_EQ(img.width, k.ew);
        EXPECT_EQ(img.height, k.eh);
        EXPECT_NE(r.out.find("SHOT.SCA: " + std::to_string(k.ew) + "x" + std::to_string(k.eh) + ", "),
                  std::string::npos)
            << r.out;
        if (!k.exact) continue;
        // Each screen pixel is the colour of the source pixels it stands for.
        const int step = k.w / img.width;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const rgb& want = px[std::size_t(y * step) * std::size_t(k.w) + std::size_t(x * step)];
                const std::uint8_t* got = &img.pal[img.at(x, y) * 3u];
                ASSERT_EQ(pictools::dac_to_8(got[0]), want.r) << x << "," << y;
                ASSERT_EQ(pictools::dac_to_8(got[2]), want.b) << x << "," << y;
            }
    }
    auto r = pictool({"import", at("shot.png"), at("BAD"), "--aspect", "wide"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("use square or pc"), std::string::npos) << r.err;
    EXPECT_EQ(pictool({"import", at("shot.png"), at("BAD"), "--aspect"}).status, 2) << "a value is needed";
}

// A sequence through `gif` and back through `import`, with no option: the
// same frames, and the same kind of play.
TEST_F(Pictool, AGifOfASequenceComesBackAsTheSequenceItWas) {
    for (kind k : {kind::still, kind::loop, kind::pingpong}) {
        SCOPED_TRACE(int(k));
        std::vector<image> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(
                make_picture(320, 200, i, [i](int x, int y) { return (x / 8 + y / 8 + i) % 4; }));
        // Each frame its own colours: frames that look alike would be one.
        frames[0].flag = picture::flag_of(k);
        write_sequence(dir / "SEQ", frames);
        ASSERT_EQ(pictool({"gif", at("SEQ"), at("seq.gif"), "--force"}).status, 0);
        auto r = pictool({"import", at("seq.gif"), at("BACK"), "--force"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("BACK.SCA to BACK.SCC: 3 frames, 320x200"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(at("BACK.SCD"))) << "the ping-pong's way back is not kept as frames";
        for (int i = 0; i < 3; ++i) {
            auto img = pictools::decode(bytes_of(dir / picture::frame_name("BACK", i)));
            EXPECT_EQ(img.flag, i == 0 ? picture::flag_of(k) : 0);
            for (int y = 0; y < 200; y += 9)
                for (int x = 0; x < 320; x += 9)
                    ASSERT_EQ(img.pal[img.at(x, y) * 3u],
                              frames[std::size_t(i)].pal[frames[std::size_t(i)].at(x, y) * 3u])
                        << i << ": " << x << "," << y;
        }
    }
    // An option says otherwise and keeps every frame of the GIF.
    ASSERT_EQ(pictool({"import", at("seq.gif"), at("ALL"), "--loop"}).status, 0);
    EXPECT_EQ(pictools::decode(bytes_of(at("ALL.SCA"))).flag, 1);
    EXPECT_TRUE(fs::exists(at("ALL.SCD"))) << "A B C B, all four";
    ASSERT_EQ(pictool({"import", at("seq.gif"), at("ONCE"), "--still"}).status, 0);
    EXPECT_EQ(pictools::decode(bytes_of(at("ONCE.SCA"))).flag, 0);
    EXPECT_EQ(pictool({"import", at("seq.gif"), at("X"), "--still", "--loop"}).status, 2);
}

// gif --aspect: the screen as the window shows it, 640x480 square pixels.
TEST_F(Pictool, GifAspectWritesTheScreenAtFourThree) {
    auto img = make_picture(320, 200, 1, [](int x, int y) { return (x + 3 * y) & 255; });
    img.flag = picture::flag_of(kind::loop);
    auto second = make_picture(320, 200, 1, [](int x, int y) { return (2 * x + y) & 255; });
    write_sequence(dir / "AS", {img, second});
    auto r = pictool({"gif", at("AS"), at("as.gif"), "--aspect"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, at("as.gif") + ": 640x480, 2 frames, looping\n");
    auto bytes = bytes_of(at("as.gif"));
    EXPECT_FALSE(pictools::gif_pixel_aspect(bytes)) << "square pixels: no aspect byte";
    std::vector<pictools::rgba_frame> got;
    const bool loops = pictools::read_gif(bytes, "as.gif", 10,
                                          [&](const pictools::rgba_frame& f, int, int) { got.push_back(f); });
    EXPECT_TRUE(loops);
    ASSERT_EQ(got.size(), 2u);
    const image* src[] = {&img, &second};
    // Each picture row twice, and every fifth of the doubled rows once more.
    const int picture_row[][2] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {6, 2}, {478, 199}, {479, 199}};
    for (std::size_t f = 0; f < 2; ++f) {
        ASSERT_EQ(got[f].width, 640);
        ASSERT_EQ(got[f].height, 480);
        for (const auto& [y, py] : picture_row)
            for (int x = 0; x < 640; x += 41) {
                const std::uint8_t* px = &got[f].rgba[(std::size_t(y) * 640 + std::size_t(x)) * 4];
                ASSERT_EQ(px[0], pictools::dac_to_8(src[f]->pal[src[f]->at(x / 2, py) * 3u]))
                    << f << ": " << x << "," << y;
            }
    }
    // Without it, the screen's own pixels, which the aspect byte describes.
    ASSERT_EQ(pictool({"gif", at("AS"), at("own.gif")}).status, 0);
    EXPECT_NEAR(pictools::gif_pixel_aspect(bytes_of(at("own.gif"))).value_or(0), 1.2, 0.01);
}

// Each command that writes says what it wrote, in words that fit the count.
TEST_F(Pictool, CommandsSayWhatTheyWrote) {
    // In the folder, as a person runs them: outputs by their default names.
    struct in_folder {
        fs::path was = fs::current_path();
        explicit in_folder(const fs::path& p) { fs::current_path(p); }
        ~in_folder() { fs::current_path(was); }
    } here(dir.path());
    write_sequence(dir / "ONE", {solid(32, 20, 1)});
    auto two = make_picture(320, 200, 2, [](int x, int) { return x % 7; });
    write_sequence(dir / "TWO", {with_flag(two, kind::pingpong), solid(320, 200, 3, 2)});
    struct c {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"png", "ONE"}, "ONE.SCA.png: 32x20, 1 colour\n"},
        {{"png", "TWO.SCA", "two.png"}, "two.png: 320x200, 7 colours\n"},
        {{"png", "TWO", "two43.png", "--aspect"}, "two43.png: 640x480, 7 colours\n"},
        {{"gif", "ONE"}, "ONE.gif: 320x200, 1 frame, played once\n"},
        {{"gif", "TWO", "two.gif"}, "two.gif: 320x200, 2 frames, looping\n"},
        {{"import", "ONE.SCA.png", "IN1"}, "IN1.SCA: 32x20, 1 colour, still\n"},
        {{"import", "two.gif", "IN2"},
         "IN2.SCA to IN2.SCB: 2 frames, 320x200, up to 7 colours, loop animation\n"},
        {{"list"}, "./picvu.lst: 4 entries\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args[0]);
        auto r = pictool(k.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, k.says);
    }
    fs::create_directory(dir / "single");
    write_sequence(dir / "single" / "S", {solid(4, 4, 1)});
    auto r = pictool({"list", "single"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "single/picvu.lst: 1 entry\n");
}

TEST_F(Pictool, ImportKeepsExistingFramesUnlessForced) {
    write_bytes(at("IN.SCA"), pictools::encode(solid(4, 4, 1)));
    ASSERT_EQ(pictool({"png", at("IN.SCA"), at("in.png")}).status, 0);
    write_bytes(at("HAVE.SCA"), {1, 2, 3});
    auto r = pictool({"import", at("in.png"), at("HAVE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("HAVE.SCA exists"), std::string::npos) << r.err;
    EXPECT_EQ(bytes_of(at("HAVE.SCA")), (std::vector<std::uint8_t>{1, 2, 3}));
    // A frame after the new last one would join the sequence.
    write_bytes(at("JOIN.SCB"), {1, 2, 3});
    r = pictool({"import", at("in.png"), at("JOIN")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("would join"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(at("JOIN.SCA")));
    r = pictool({"import", at("in.png"), at("JOIN"), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(at("JOIN.SCA")));
    EXPECT_FALSE(fs::exists(at("JOIN.SCB")));
}

TEST_F(Pictool, BadInputsGiveClearErrorsAndNoOutput) {
    write_bytes(at("in.SCA"), pictools::encode(make_picture(50, 40, 1, [](int x, int y) { return x ^ y; })));
    ASSERT_EQ(pictool({"png", at("in.SCA"), at("good.png")}).status, 0);
    auto png = bytes_of(at("good.png"));
    write_bytes(at("cut.png"),
                std::vector<std::uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)));
    write_bytes(at("empty.png"), {});
    std::string text = "this is not an image\n";
    write_bytes(at("text.png"), std::vector<std::uint8_t>(text.begin(), text.end()));
    write_bytes(at("cut.gif"), {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0});
    struct c {
        const char* file;
        const char* says;
    } cases[] = {{"cut.png", "not a readable PNG"},
                 {"empty.png", "empty file"},
                 {"text.png", "not a PNG or GIF"},
                 {"cut.gif", "not a readable GIF"},
                 {"missing.png", "No such file"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        auto r = pictool({"import", at(k.file), at("BAD")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.file), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("BAD.SCA")));
    }
    // Damaged pictures make no PNG.
    struct p {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* says;
    } pics[] = {{"SHORT.SCA", header(9, 9, 768, 20), "pixels missing"},
                {"NEG.SCA", header(0xFEC1, 0xFFF0, 768, 0), "inverted"},
                {"TINY.SCA", {1}, "no whole header"}};
    for (const auto& k : pics) {
        SCOPED_TRACE(k.file);
        write_bytes(at(k.file), k.bytes);
        auto r = pictool({"png", at(k.file), at("out.png")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("out.png")));
        r = pictool({"info", at(k.file)});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(k.says), std::string::npos) << r.out;
    }
    auto r = pictool({"gif", at("NONE")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NONE.SCA"), std::string::npos) << r.err;
}

TEST_F(Pictool, InfoReportsSizeWordsKindAndPalette) {
    auto img = with_flag(solid(160, 100, 3), kind::pingpong);
    write_bytes(at("I.SCA"), pictools::encode(img));
    auto r = pictool({"info", at("I.SCA")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("16772 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("009Fh 0263h"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("160x100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ping-pong"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("palette 0..63"), std::string::npos) << r.out;
}

TEST_F(Pictool, ListNamesTheSequencesAndKeepsAnExistingList) {
    write_sequence(dir / "ZEBRA", {solid(4, 4, 1), solid(4, 4, 2)});
    write_sequence(dir / "APPLE", {with_flag(solid(4, 4, 1), kind::loop), solid(4, 4, 2), solid(4, 4, 3)});
    write_sequence(dir / "LONGNAME", {with_flag(solid(4, 4, 1), kind::pingpong)});
    write_bytes(at("TOOLONGNAME.SCA"), pictools::encode(solid(4, 4, 1))); // not a name the viewer can use
    write_bytes(at("notes.txt"), {'x'});
    auto r = pictool({"list", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string list = slurp(at("picvu.lst"));
    auto entries = pictools::parse_list(list);
    ASSERT_EQ(entries.size(), 3u) << list;
    EXPECT_EQ(entries[0].name, "APPLE");
    EXPECT_EQ(entries[0].description, "APPLE loop, 3 frames");
    EXPECT_EQ(entries[1].name, "LONGNAME");
    EXPECT_EQ(entries[1].description, "LONGNAME ping-pong, 1 fr"); // shortened to fit
    EXPECT_EQ(entries[2].name, "ZEBRA");
    EXPECT_EQ(entries[2].description, "ZEBRA still, 2 frames");
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - pos + 1, pictools::max_line);
        EXPECT_EQ(list[pos + 8], ' ') << "column 9 of the name field";
        pos = end + 1;
    }
    const std::string end = pictools::list_end();
    ASSERT_GE(list.size(), end.size());
    EXPECT_EQ(list.substr(list.size() - end.size()), end);
    EXPECT_EQ(end[0], '*');

    write_bytes(at("picvu.lst"), {'m', 'i', 'n', 'e', '\n'});
    r = pictool({"list", dir.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(at("picvu.lst")), "mine\n");
    r = pictool({"list", dir.path().string(), "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(at("picvu.lst")), list);
}

// Where the menu writes each description on the 80x25 text screen, as the
// console does: from column (i / 24) * 25, row i % 24, wrapping at column 80,
// the line end one row down. Fails where a description leaves its place
// (another column's cells, or the blank column before the next), two meet,
// or the screen would scroll.
void expect_menu_shows_every_description_whole(const std::vector<pictools::list_entry>& entries) {
    std::vector<int> owner(80 * 25, -1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i + 1) + ": " + entries[i].description);
        const int start = int(i / 24) * 25, row = int(i % 24);
        const int room = start + 24 <= 80 ? 24 : 80 - start;
        int x = start, y = row;
        for (char c : entries[i].description) {
            ASSERT_NE(c, '\r');
            ASSERT_EQ(y, row) << "runs on into the next row";
            ASSERT_LT(x, start + room) << "runs past its place";
            ASSERT_EQ(owner[std::size_t(y * 80 + x)], -1)
                << "writes over entry " << owner[std::size_t(y * 80 + x)] + 1;
            owner[std::size_t(y * 80 + x)] = int(i);
            if (++x == 80) x = 0, ++y;
        }
        ++y; // the line end
        ASSERT_LT(y, 25) << "the screen scrolls";
    }
}

TEST_F(Pictool, ListKeepsDescriptionsToWhatTheMenuShows) {
    // 75 ping-pong sequences of 10 frames with 8-character names: their
    // descriptions are longer than the menu's columns.
    std::vector<image> frames(10, solid(1, 1, 1));
    frames[0].flag = picture::flag_of(kind::pingpong);
    for (int i = 1; i <= 75; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "SEQ%05d", i);
        write_sequence(dir / name, frames);
    }
    auto r = pictool({"list", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 sequences left out (the menu holds 74): SEQ00075"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("74 entries: past 72 they stand in the menu's fourth column"), std::string::npos)
        << r.err;
    auto entries = pictools::parse_list(slurp(at("picvu.lst")));
    ASSERT_EQ(entries.size(), 74u);
    EXPECT_EQ(entries[0].description, "SEQ00001 ping-pong");
    EXPECT_EQ(entries[72].description, "SEQ00");
    expect_menu_shows_every_description_whole(entries);

    // 72 entries or fewer: no warning.
    for (int i = 73; i <= 75; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "SEQ%05d.SCA", i);
        fs::remove(dir / name);
    }
    r = pictool({"list", dir.path().string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(pictools::parse_list(slurp(at("picvu.lst"))).size(), 72u);
}

TEST_F(Pictool, ListMergesWithTheListThere) {
    for (const char* name : {"APPLE", "ZEBRA", "NEW1", "MID", "LONG"})
        write_sequence(dir / name, {solid(4, 4, 1)});
    const std::string hand = "\xEF\xBB\xBF"                   // an editor's UTF-8 mark
                             ".        -- My pictures --\r\n" // a heading, a CR LF line
                             "ZEBRA    Stripes, by hand\n"
                             "GONE     A vanished one\n"
                             "APPLE    Caf\xC3\xA9 au lait \xE2\x82\xAC\n" // é in code page 437, € not in it
                             "LONG     A description that goes on and on\n"
                             "*        end of list\n"
                             "notes after the end stay\n";
    write_bytes(at("picvu.lst"), {hand.begin(), hand.end()});
    auto r = pictool({"list", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string merged = ".        -- My pictures --\n"
                               "ZEBRA    Stripes, by hand\n"
                               "APPLE    Caf\x82 au lait ?\n"
                               "LONG     A description that goes \n"
                               "MID      MID still, 1 frame\n"
                               "NEW1     NEW1 still, 1 frame\n"
                               "*        end of list\n"
                               "notes after the end stay\n";
    EXPECT_EQ(slurp(at("picvu.lst")), merged);
    EXPECT_NE(r.out.find("6 entries (4 kept, 2 added, 1 dropped: GONE)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("APPLE: 1 character(s) of the description are not in code page 437"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("LONG: description shortened to the 24 characters the menu shows"),
              std::string::npos)
        << r.err;

    // The list written is code page 437: merging it again changes nothing.
    r = pictool({"list", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(at("picvu.lst")), merged);
    EXPECT_EQ(r.err, "");

    // --force starts afresh.
    r = pictool({"list", dir.path().string(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto fresh = pictools::parse_list(slurp(at("picvu.lst")));
    ASSERT_EQ(fresh.size(), 5u);
    EXPECT_EQ(fresh[0].name, "APPLE");
    EXPECT_EQ(fresh[0].description, "APPLE still, 1 frame");
}

TEST(ListText, Utf8ToCodePage437) {
    struct c {
        const char* utf8;
        const char* cp437;
        std::size_t missing;
    } cases[] = {
        {"Caf\xC3\xA9", "Caf\x82", 0},
        {"\xC3\x84pfel \xC3\x9F \xC2\xBD",
         "\x8E"
         "pfel \xE1 \xAB",
         0},
        {"\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\xC9\xCD\xBB", 0}, // box drawing
        {"\xE2\x82\xAC 5", "? 5", 1},
        {"\xF0\x9F\x98\x80!", "?!", 1},
        {"plain", "plain", 0},
    };
    for (const auto& k : cases) {
        std::size_t missing = 0;
        EXPECT_EQ(pictools::utf8_to_cp437(k.utf8, missing), k.cp437) << k.utf8;
        EXPECT_EQ(missing, k.missing) << k.utf8;
    }
    EXPECT_TRUE(pictools::looks_utf8("Caf\xC3\xA9"));
    EXPECT_FALSE(pictools::looks_utf8("Cafe"));
    EXPECT_FALSE(pictools::looks_utf8("Caf\x82"));      // code page 437 already
    EXPECT_FALSE(pictools::looks_utf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(pictools::looks_utf8("\xED\xA0\x80")); // a surrogate
    EXPECT_FALSE(pictools::looks_utf8("\xC3"));         // cut short
}

TEST_F(Pictool, UsageAndHelp) {
    EXPECT_EQ(pictool({}).status, 2);
    EXPECT_EQ(pictool({"frobnicate"}).status, 2);
    for (const char* cmd : {"info", "png", "gif", "import", "list"}) {
        SCOPED_TRACE(cmd);
        auto r = pictool({cmd, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: pictool ") + cmd, 0), 0u) << r.out;
    }
    EXPECT_EQ(pictool({"info"}).status, 2);
    EXPECT_EQ(pictool({"png", "a", "b", "c"}).status, 2);
    EXPECT_EQ(pictool({"import", "a.png", "NAME", "--loop", "--pingpong"}).status, 2);
    EXPECT_EQ(pictool({"import", "a.png", "NAME", "--bogus"}).status, 2);
    auto r = pictool({"import", "a.png", at("NAME.WITH.DOTS")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a sequence name"), std::string::npos) << r.err;
}

// ---- Special files, full disks and GIF bombs ---------------------------

// Something that is not a regular file, made at `p`; `kind` names it.
void make_special(const std::string& kind, const fs::path& p) {
    if (kind == "FIFO") {
        ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    } else if (kind == "folder") {
        fs::create_directory(p);
    } else if (kind == "device") {
        // The null device's numbers: a write into it harms nothing.
        ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
    } else if (kind == "socket") {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        ASSERT_LT(p.string().size(), sizeof a.sun_path);
        std::strcpy(a.sun_path, p.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        close(fd);
    } else if (kind == "link to a folder") {
        fs::create_directory(p.string() + ".dir");
        fs::create_symlink(p.string() + ".dir", p);
    } else if (kind == "dangling link") {
        fs::create_symlink(p.string() + ".missing", p);
    }
}

unsigned file_type(const fs::path& p) {
    struct stat sb;
    return lstat(p.c_str(), &sb) == 0 ? sb.st_mode & S_IFMT : 0;
}

TEST_F(Pictool, OutputsOverSpecialFilesAreRefusedAndLeftAsTheyWere) {
    write_bytes(at("IN.SCA"), pictools::encode(solid(4, 4, 1)));
    ASSERT_EQ(pictool({"png", at("IN.SCA"), at("in.png")}).status, 0);
    struct writer {
        const char* what;
        std::vector<std::string> args; // the output is appended, or named in `output`
        std::string output;
    };
    const std::vector<writer> writers = {
        {"png", {"png", at("IN.SCA")}, ""},
        {"gif", {"gif", at("IN")}, ""},
        {"import", {"import", at("in.png"), at("OUT"), "--force"}, "OUT.SCA"},
        {"list", {"list", dir.path().string(), "--force"}, "picvu.lst"},
    };
    for (const char* kind : {"FIFO", "folder", "device", "socket", "link to a folder", "dangling link"}) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(w.what) + " over a " + kind);
            fs::path out = w.output.empty() ? dir / "out" : dir / w.output;
            make_special(kind, out);
            unsigned type = file_type(out);
            auto args = w.args;
            if (w.output.empty()) args.push_back(out.string());
            auto r = run("pictool", args, dir.path(), 20000);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(out.string() + ": "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(std::string(kind).find("link") != std::string::npos ? "symbolic link"
                                                                                     : "not a regular file"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(file_type(out), type) << "the special file is still there";
            std::error_code ec;
            fs::remove(out, ec);
            fs::remove_all(out.string() + ".dir", ec);
            for (const auto& e : fs::directory_iterator(dir.path()))
                EXPECT_NE(e.path().extension(), ".tmp") << e.path();
        }
    }
}

TEST_F(Pictool, AnOutputThatLinksToAFileWritesThatFile) {
    write_bytes(at("IN.SCA"), pictools::encode(solid(4, 4, 1)));
    write_bytes(at("target.png"), {1, 2, 3});
    fs::create_symlink(at("target.png"), at("link.png"));
    auto r = pictool({"png", at("IN.SCA"), at("link.png"), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(at("link.png")));
    EXPECT_EQ(slurp(at("target.png")).substr(1, 3), "PNG");
}

TEST_F(Pictool, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    write_bytes(at("G.SCA"), pictools::encode(with_flag(solid(4, 4, 1), kind::loop)));
    make_special("FIFO", dir / "G.SCB");
    make_special("FIFO", dir / "F.SCA");
    make_special("FIFO", dir / "fifo.png");
    make_special("device", dir / "zero.png");
    struct c {
        std::vector<std::string> args;
        int status;
        const char* says; // nullptr: no message needed
    } cases[] = {
        {{"info", at("F.SCA")}, 1, "F.SCA: is a FIFO, not a regular file"},
        {{"png", at("F.SCA"), at("f.png")}, 1, "F.SCA: is a FIFO, not a regular file"},
        {{"import", at("fifo.png"), at("X")}, 1, "fifo.png: is a FIFO, not a regular file"},
        {{"import", at("zero.png"), at("X")}, 1, "zero.png: is a device, not a regular file"},
        {{"gif", at("F"), at("f.gif")}, 1, "F.SCA: is a FIFO, not a regular file"},
        // A frame that cannot be read ends the sequence, as a missing one does.
        {{"gif", at("G"), at("g.gif")}, 0, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[1]);
        auto r = run("pictool", k.args, dir.path(), 20000);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, k.status) << r.err;
        if (k.says) {
            EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(file_type(dir / "G.SCB"), unsigned(S_IFIFO));
}

// A small tmpfs of its own, so that a test can fill a disk.
class small_disk {
  public:
    small_disk(const fs::path& at, std::size_t bytes) : path_(at) {
        fs::create_directory(at);
        std::string opts = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~small_disk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

  private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

std::vector<std::string> names_in(const fs::path& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Pictool, AnImportThatFillsTheDiskLeavesTheOldSequenceWhole) {
    // Full-screen frames of 64 772 bytes: the disk holds three and a half.
    small_disk disk(dir / "disk", 3 * 65536 + 40960);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    std::vector<image> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(make_picture(320, 200, i, [i](int x, int y) { return (x / 8 + y / 8 + i) % 7; }));
    write_sequence(dir / "G3", {frames[0], frames[1], frames[2]});
    write_sequence(dir / "G5", frames);
    ASSERT_EQ(pictool({"gif", at("G3"), at("three.gif")}).status, 0);
    ASSERT_EQ(pictool({"gif", at("G5"), at("five.gif")}).status, 0);

    // Over an existing sequence with --force: the old frames stay as they were.
    fs::path seq = dir / "disk" / "SEQ";
    std::vector<image> old = {solid(320, 200, 1, 7), solid(320, 200, 2, 8), solid(320, 200, 3, 9)};
    write_sequence(seq, old);
    auto r = pictool({"import", at("three.gif"), seq.string(), "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"SEQ.SCA", "SEQ.SCB", "SEQ.SCC"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytes_of(seq.string() + picture::frame_name("", i)), pictools::encode(old[std::size_t(i)]))
            << i;

    // A new sequence: no frame of it is left.
    fs::remove_all(dir / "disk" / "SEQ.SCA");
    r = pictool({"import", at("five.gif"), (dir / "disk" / "X").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in(dir / "disk"), (std::vector<std::string>{"SEQ.SCB", "SEQ.SCC"}));
}

// GIF bytes: a `w` x `h` screen with `frames` frames of one pixel each,
// each with a graphics control block.
std::vector<std::uint8_t> gif_bomb(int w, int h, int frames) {
    std::vector<std::uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
    auto word = [&](int v) {
        g.push_back(std::uint8_t(v & 0xFF));
        g.push_back(std::uint8_t(v >> 8));
    };
    word(w);
    word(h);
    g.insert(g.end(), {0x80, 0, 0});             // a global colour table of 2 entries
    g.insert(g.end(), {0, 0, 0, 255, 255, 255}); // black, white
    for (int i = 0; i < frames; ++i) {
        g.insert(g.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0}); // 0.1 s, no transparency
        g.push_back(0x2C);
        word(i % 16);
        word(0);
        word(1);
        word(1);
        g.push_back(0);
        // Minimum code size 2: clear (4), index 1, end (5) in 3-bit codes.
        g.insert(g.end(), {2, 2, 0x4C, 0x01, 0});
    }
    g.push_back(0x3B);
    return g;
}

struct capped_result {
    int status = -1;
    long peak_kb = 0; // the child's peak resident size
    std::string err;
};

// Runs pictool in a child whose address space is limited to `cap` bytes
// (not under AddressSanitizer, whose shadow memory needs terabytes of it).
capped_result run_capped(const std::vector<std::string>& args, rlim_t cap, const fs::path& scratch) {
    std::string bin = std::string(BIN_DIR) + "/pictool";
    fs::path err = scratch / ".capped-stderr";
    pid_t pid = fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        rlimit l{cap, cap};
        setrlimit(RLIMIT_AS, &l);
#else
        (void)cap;
#endif
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char*> argv{bin.data()};
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    capped_result r;
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.peak_kb = ru.ru_maxrss;
    r.err = slurp(err);
    return r;
}

TEST_F(Pictool, GifBombsAreRefusedOrImportedInBoundedMemory) {
    struct bomb {
        int w, h, frames;
        int status;
        const char* says;
    } bombs[] = {
        {4000, 4000, 100, 1, "a sequence holds at most 62"},
        {5000, 5000, 62, 0, nullptr},
        {10000, 10000, 62, 1, "10000x10000 cannot be imported"},
    };
    for (const auto& b : bombs) {
        std::string name = "bomb" + std::to_string(b.w) + ".gif";
        SCOPED_TRACE(name);
        write_bytes(at(name), gif_bomb(b.w, b.h, b.frames));
        auto r = run_capped({"import", at(name), at("BOMB"), "--force"}, rlim_t(1) << 29, dir.path());
        std::printf("%s (%zu bytes): status %d, peak RSS %ld MB\n", name.c_str(),
                    gif_bomb(b.w, b.h, b.frames).size(), r.status, r.peak_kb / 1024);
        RecordProperty(name + "_peak_kb", std::to_string(r.peak_kb));
        EXPECT_EQ(r.status, b.status) << r.err;
        if (b.says) {
            EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        }
    }
    // The one that fits made all its frames, fitted into the screen.
    auto last = pictools::decode(bytes_of(dir / picture::frame_name("BOMB", 61)));
    EXPECT_EQ(last.width, 240); // square pixels shown 1.2 times as tall
    EXPECT_EQ(last.height, 200);
    EXPECT_FALSE(fs::exists(dir / picture::frame_name("BOMB", 62)));
}

TEST_F(Pictool, DamagedGifsNameTheFileTheFrameAndTheDefect) {
    auto good = gif_bomb(8, 8, 3);
    auto frame_at = [&](int n) { return std::size_t(13 + 6 + n * 23); }; // where frame n's records start
    auto zero_width = good;
    zero_width[frame_at(1) + 8 + 5] = 0; // the second frame's width, low byte
    auto zero_height = good;
    zero_height[frame_at(2) + 8 + 7] = 0; // the third frame's height
    auto cut = std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(frame_at(1) + 8 + 12));
    auto bad_record = good;
    bad_record[frame_at(1)] = 0x99;
    struct c {
        const char* file;
        std::vector<std::uint8_t> bytes;
        const char* says;
    } cases[] = {
        {"zerow.gif", zero_width, "frame 2: an image of 0x1 pixels"},
        {"zeroh.gif", zero_height, "frame 3: an image of 1x0 pixels"},
        {"cut.gif", cut, "frame 2: the file ends early"},
        {"record.gif", bad_record, "frame 2: "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        write_bytes(at(k.file), k.bytes);
        auto r = pictool({"import", at(k.file), at("BAD")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(at(k.file) + ": not a readable GIF ("), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("unknown GIF error"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("BAD.SCA")));
    }
}

TEST(ListLine, FitsTheTable) {
    EXPECT_EQ(pictools::list_line("WHEEL", "Loop"), "WHEEL    Loop\n");
    EXPECT_EQ(pictools::list_line("ABCDEFGH", "x"), "ABCDEFGH x\n");
    EXPECT_EQ(pictools::list_line("A", std::string(26, 'd')).size(), 36u);
    EXPECT_THROW(pictools::list_line("ABCDEFGHI", "x"), pictools::error);
    EXPECT_THROW(pictools::list_line("A", std::string(27, 'd')), pictools::error);
    EXPECT_THROW(pictools::list_line("A B", "x"), pictools::error);
    // The terminator alone at the end of the file still ends the list.
    auto e = pictools::parse_list("ONE      first\n.        head\n*\n");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].name, "ONE");
    EXPECT_EQ(e[0].description, "first");
    EXPECT_EQ(e[1].name, ".");
    EXPECT_THROW(pictools::parse_list("ONE      first\n"), pictools::error);
}

} // namespace
