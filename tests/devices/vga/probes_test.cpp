// Every video mode as a DOS program draws it, through the BIOS and through
// the registers, on the emulated CPU: the machine's picture of each probe
// (probes/NAME.com.asm) against the picture DOSBox 0.74 shows of it
// (probes/NAME.png, probes/README.md). Colours are compared as the DAC's
// six-bit values (DOSBox scales them to eight bits its own way). The BIOS's
// characters are drawn with another font here, so in the rows the probes
// write text into (and in the text modes) each character cell is compared
// by the colours it shows, not dot for dot.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "guest/dos_probe.h"
#include "pc/machine/vm.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"
#include "pc/testing/testing.h"
#include "png_rgb.h"
#include "support.h"

namespace {

struct rgb_image : testsupport::rgb_picture {
    std::uint32_t at(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

// A colour as six-bit DAC values: DOSBox's eight bits are (v << 2) | (v >> 4),
// ours v * 255 / 63 rounded; either gives v back.
std::uint32_t six_bits_of_dosbox(std::uint32_t c) {
    return (c >> 2) & 0x3F3F3F;
}
std::uint32_t six_bits_of_ours(pc::rgb c) {
    auto v = [](std::uint8_t e) { return std::uint32_t((e * 63 + 127) / 255); };
    return v(c.r) << 16 | v(c.g) << 8 | v(c.b);
}

// The machine's screen image (dots x scan lines) taken at the reference's
// size: DOSBox writes 320x200 modes at 320x200, 640x200 ones at 640x400.
struct ours_at_size {
    std::vector<pc::rgb> image;
    int dots, lines, width, height;
    std::uint32_t at(int x, int y) const {
        return six_bits_of_ours(
            image[std::size_t(y * lines / height) * std::size_t(dots) + std::size_t(x * dots / width)]);
    }
};

struct probe_case {
    const char* name;
    std::vector<int> text_rows; // character rows with BIOS text (graphics modes); all of them in text
    int cell_height;            // the BIOS font's height in the mode's pixel rows
};

void PrintTo(const probe_case& c, std::ostream* os) {
    *os << c.name;
}

// The picture once the probe waits for its key, and the probe run to its end.
pc::picture run_probe(const std::string& name, std::string& fault) {
    testsupport::folder dir;
    pc::testing::session s;
    pc::picture shown, later;
    s.script("wait 36\n");
    s.then([&] { shown = pc::picture_of(s.state().video); });
    s.script("wait 18\n");
    s.then([&] { later = pc::picture_of(s.state().video); });
    s.script("key Space\n");
    const auto r = dostest::run_probe(s, name);
    fault = r.fault;
    if (r.status != 0) fault += " (status " + std::to_string(r.status) + ")";
    if (!(shown == later)) fault += " (the picture still changed while the probe waited)";
    return shown;
}

class VgaProbes : public ::testing::TestWithParam<probe_case> {};

TEST_P(VgaProbes, ShowWhatDosBoxShows) {
    const probe_case& c = GetParam();
    std::string upper = c.name;
    for (char& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::string fault;
    const pc::picture p = run_probe(upper + ".COM", fault);
    ASSERT_EQ(fault, "");
    const rgb_image ref{testsupport::read_png_rgb(std::string(PICTURE_DIR) + "/" + c.name + ".png")};
    ASSERT_GT(ref.width, 0) << "no picture " << c.name << ".png";
    // The same shape: DOSBox's size is the screen's, or half of it where the
    // mode doubles both ways.
    EXPECT_TRUE(p.dots == ref.width || p.dots == 2 * ref.width) << p.dots << " dots, " << ref.width;
    EXPECT_TRUE(p.scan_lines == ref.height || p.scan_lines == 2 * ref.height)
        << p.scan_lines << " lines, " << ref.height;
    const pc::font& font = pc::console_font(p.font_height);
    const ours_at_size ours{pc::screen_image(p, font), p.dots, p.scan_lines, ref.width, ref.height};

    // Cells of text, in the reference's pixels.
    const int cell_w = p.text ? p.cell_width * ref.width / p.dots : 8 * ref.width / p.width;
    const int cell_h =
        p.text ? p.cell_height * ref.height / p.scan_lines : c.cell_height * ref.height / p.height;
    std::vector<bool> in_text(std::size_t(ref.height), p.text);
    if (!p.text)
        for (int row : c.text_rows)
            for (int y = row * cell_h; y < (row + 1) * cell_h && y < ref.height; ++y)
                in_text[std::size_t(y)] = true;

    const std::string name = c.name;
    auto compared = [&](int x, int y) {
        if (name == "pal12") return !((x >= 160 && x < 320) || x >= 480); // DOSBox ignores the plane enable
        if (name == "unchain") return (y == 150 && x < 160) || (y == 152 && x < 160 && x % 4 == 1);
        return true;
    };
    int wrong = 0, checked = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            if (in_text[std::size_t(y)] || !compared(x, y)) continue;
            ++checked;
            if (ours.at(x, y) != six_bits_of_dosbox(ref.at(x, y)) && ++wrong <= 5)
                ADD_FAILURE() << c.name << ": dot " << x << "," << y << std::hex << " ours " << ours.at(x, y)
                              << ", DOSBox's " << six_bits_of_dosbox(ref.at(x, y));
        }
    EXPECT_EQ(wrong, 0) << "of " << checked << " dots";

    // The text: each cell shows the same colours, but where the console
    // font lacks the character's glyph (a few of code page 437's in 8x8:
    // they are drawn blank).
    auto glyph_missing = [&](int left, int top) {
        if (!p.text) return false;
        const int col = left / cell_w, row = top / cell_h;
        if (row >= p.rows || col >= p.cols) return false;
        const std::uint8_t ch = std::uint8_t(p.cells[std::size_t(row * p.cols + col)]);
        if (ch == 0x00 || ch == 0x20 || ch == 0xFF) return false;
        const std::uint8_t* g = font.glyph(ch);
        for (int r = 0; r < font.height; ++r)
            if (g[r]) return false;
        return true;
    };
    int wrong_cells = 0, cells = 0, blank_glyphs = 0;
    for (int top = 0; top + cell_h <= ref.height; top += cell_h) {
        if (!in_text[std::size_t(top)]) continue;
        for (int left = 0; left + cell_w <= ref.width; left += cell_w) {
            if (glyph_missing(left, top)) {
                ++blank_glyphs;
                continue;
            }
            std::set<std::uint32_t> a, b;
            for (int y = top; y < top + cell_h; ++y)
                for (int x = left; x < left + cell_w; ++x) {
                    a.insert(ours.at(x, y));
                    b.insert(six_bits_of_dosbox(ref.at(x, y)));
                }
            ++cells;
            if (a != b && ++wrong_cells <= 5)
                ADD_FAILURE() << c.name << ": the cell at " << left << "," << top << " shows " << a.size()
                              << " colours, DOSBox's " << b.size();
        }
    }
    EXPECT_EQ(wrong_cells, 0) << "of " << cells << " cells";
    EXPECT_LE(blank_glyphs, 8) << "cells whose glyph the font lacks";
    if (p.text) {
        EXPECT_GT(cells, 0);
    } else {
        EXPECT_GT(checked, 0);
    }
}

const probe_case probes[] = {
    {"mode04", {22, 24}, 8},  {"mode05", {22, 24}, 8},  {"mode06", {22, 24}, 8},  {"mode0d", {23, 24}, 8},
    {"mode0e", {23, 24}, 8},  {"mode0f", {23, 24}, 14}, {"mode10", {22, 23}, 14}, {"mode11", {28, 29}, 16},
    {"mode12", {28, 29}, 16}, {"pal12", {26, 28}, 16},  {"mode13", {23, 24}, 8},  {"modex", {}, 8},
    {"split", {}, 8},         {"x360", {}, 8},          {"unchain", {}, 8},       {"txt80x50", {}, 8},
    {"txt80x43", {}, 8},      {"txt40x25", {}, 16},     {"txtmono", {}, 16},
};

INSTANTIATE_TEST_SUITE_P(Modes, VgaProbes, ::testing::ValuesIn(probes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
