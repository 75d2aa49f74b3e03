// Colours for the terminal: the nearest of a terminal's 256 or 16 colours,
// matched in OKLab, and ordered dithering between them for pictures.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string_view>

#include "pc/frontends/terminal/term_render.h"

namespace pc::term {
namespace {

// The 16 PC colours as the EGA/VGA default shows them.
constexpr rgb pc_colours[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};

// Colours compared as a person sees them: in OKLab, where equal distances
// look about equally different (in RGB a muted magenta is nearer a grey of
// the 256-colour cube than any magenta of it).
struct lab {
    float l, a, b;
};

float linear(std::uint8_t v) {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            t[std::size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table[v];
}

lab oklab_of_linear(float r, float g, float b) {
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

lab oklab(rgb c) {
    return oklab_of_linear(linear(c.r), linear(c.g), linear(c.b));
}

// Chroma counts three times in the square: with plain OKLab distances a
// muted magenta still goes to a grey, and a mid grey to cyan, of the few
// colours a terminal has.
float distance2(const lab& x, const lab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + 3.0f * (da * da + db * db);
}

// xterm's 256 colours from 16 on: the 6x6x6 cube, then the grey ramp.
rgb indexed_colour(int i) {
    if (i >= 232) {
        const auto v = std::uint8_t(8 + 10 * (i - 232));
        return {v, v, v};
    }
    const int k = i - 16;
    return {std::uint8_t(cube_levels[k / 36]), std::uint8_t(cube_levels[k / 6 % 6]),
            std::uint8_t(cube_levels[k % 6])};
}

const std::array<lab, 256>& indexed_labs() {
    static const std::array<lab, 256> labs = [] {
        std::array<lab, 256> t{};
        for (int i = 16; i < 256; ++i)
            t[std::size_t(i)] = oklab(indexed_colour(i));
        return t;
    }();
    return labs;
}

const std::array<lab, 16>& basic_labs() {
    static const std::array<lab, 16> labs = [] {
        std::array<lab, 16> t{};
        for (int i = 0; i < 16; ++i)
            t[std::size_t(i)] = oklab(pc_colours[i]);
        return t;
    }();
    return labs;
}

int cube_index(int v) { // the cube level v is, or -1
    for (int i = 0; i < 6; ++i)
        if (cube_levels[i] == v) return i;
    return -1;
}

// PC colour bits are blue 1, green 2, red 4; ANSI's are red 1, green 2, blue 4.
std::uint8_t ansi_of_pc(int pc) {
    return std::uint8_t((pc & 8) | (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2);
}

// Ordered dithering: the 4x4 Bayer matrix, thresholds 0..15.
constexpr int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// For the 16 colours: the pair of colours and the share of the second whose
// mix (in linear light) looks nearest to a colour, as in Yliluoma's
// ordered dithering; mixes of far-apart colours are penalised, since they
// show as a pattern rather than a colour. Cached by colour, 5 bits a channel.
struct mix {
    std::uint8_t first, second, share; // PC colours; share of second in sixteenths
};

mix basic_mix(rgb c) {
    static std::array<std::atomic<std::uint32_t>, 32768> cache{};
    const unsigned key = unsigned(c.r >> 3) << 10 | unsigned(c.g >> 3) << 5 | unsigned(c.b >> 3);
    if (const std::uint32_t hit = cache[key].load(std::memory_order_relaxed))
        return {std::uint8_t(hit & 15), std::uint8_t(hit >> 4 & 15), std::uint8_t(hit >> 8 & 31)};
    // The colour the cache entry stands for: its bucket spread over 0-255,
    // so that black and white stay themselves.
    auto spread = [](std::uint8_t v) { return std::uint8_t((v & 0xF8) | (v >> 5)); };
    const rgb q{spread(c.r), spread(c.g), spread(c.b)};
    const lab want = oklab(q);
    const auto& labs = basic_labs();
    mix best{0, 0, 0};
    float best_cost = 1e30f;
    for (int p = 0; p < 16; ++p)
        for (int r = p; r < 16; ++r) {
            const rgb a = pc_colours[p], b = pc_colours[r];
            const float penalty = 0.03f * distance2(labs[std::size_t(p)], labs[std::size_t(r)]);
            for (int share = 0; share <= (p == r ? 0 : 16); ++share) {
                const float t = float(share) / 16.0f;
                auto mixed = [t](std::uint8_t x, std::uint8_t y) {
                    return linear(x) * (1 - t) + linear(y) * t;
                };
                const float cost =
                    distance2(want, oklab_of_linear(mixed(a.r, b.r), mixed(a.g, b.g), mixed(a.b, b.b))) +
                    (share == 0 || share == 16 ? 0.0f : penalty);
                if (cost < best_cost) {
                    best_cost = cost;
                    best = {std::uint8_t(p), std::uint8_t(r), std::uint8_t(share)};
                }
            }
        }
    cache[key].store(std::uint32_t(best.first) | std::uint32_t(best.second) << 4 |
                         std::uint32_t(best.share) << 8 | 1u << 16,
                     std::memory_order_relaxed);
    return best;
}

// For the 256 colours: between the two levels around a value (in linear
// light), the upper one where the threshold is below the value's share of
// the step; a value on a level is that level.
int dither_between(const int* levels, int n, float want, int threshold) {
    int hi = 0;
    while (hi < n - 1 && linear(std::uint8_t(levels[hi])) < want)
        ++hi;
    const float hi_v = linear(std::uint8_t(levels[hi]));
    if (hi == 0 || hi_v <= want) return levels[hi];
    const float lo_v = linear(std::uint8_t(levels[hi - 1]));
    const float share = (want - lo_v) / (hi_v - lo_v);
    return share * 16.0f > float(threshold) + 0.5f ? levels[hi] : levels[hi - 1];
}

// The greys of the 256 colours, the cube's and the ramp's, in order.
constexpr int grey_levels[] = {0,   8,   18,  28,  38,  48,  58,  68,  78,  88,  95,  98,  108, 118, 128,
                               135, 138, 148, 158, 168, 175, 178, 188, 198, 208, 215, 218, 228, 238, 255};

} // namespace

colour_depth colour_depth_from_env(const char* colorterm, const char* term, const char* tmux_features) {
    const std::string_view ct = colorterm ? colorterm : "";
    const std::string_view t = term ? term : "";
    if (ct == "truecolor" || ct == "24bit" || t.ends_with("-direct")) return colour_depth::truecolor;
    for (std::string_view f = tmux_features ? tmux_features : ""; !f.empty();) {
        const std::size_t comma = f.find_first_of(",\n");
        const std::string_view feature = f.substr(0, comma);
        if (feature == "RGB" || feature == "Tc") return colour_depth::truecolor;
        f = comma == std::string_view::npos ? std::string_view{} : f.substr(comma + 1);
    }
    if (t.find("256color") != std::string_view::npos) return colour_depth::indexed;
    return colour_depth::basic;
}

std::uint8_t nearest_indexed(rgb c) {
    // A colour of the set itself (what dithering leaves) is found at once.
    if (const int r = cube_index(c.r), g = cube_index(c.g), b = cube_index(c.b); r >= 0 && g >= 0 && b >= 0)
        return std::uint8_t(16 + 36 * r + 6 * g + b);
    if (c.r == c.g && c.g == c.b && c.r >= 8 && c.r <= 238 && (c.r - 8) % 10 == 0)
        return std::uint8_t(232 + (c.r - 8) / 10);
    const lab want = oklab(c);
    const auto& labs = indexed_labs();
    int best = 16;
    for (int i = 17; i < 256; ++i)
        if (distance2(want, labs[std::size_t(i)]) < distance2(want, labs[std::size_t(best)])) best = i;
    return std::uint8_t(best);
}

std::uint8_t nearest_basic(rgb c) {
    for (int i = 0; i < 16; ++i)
        if (pc_colours[i] == c) return ansi_of_pc(i);
    const lab want = oklab(c);
    const auto& labs = basic_labs();
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance2(want, labs[std::size_t(i)]) < distance2(want, labs[std::size_t(best)])) best = i;
    return ansi_of_pc(best);
}

// Whether a colour is as good as grey (OKLab chroma under 0.02); cached
// by colour, 5 bits a channel, since a picture asks for every pixel.
bool near_grey(rgb c) {
    static std::array<std::atomic<std::uint8_t>, 32768> cache{};
    const unsigned key = unsigned(c.r >> 3) << 10 | unsigned(c.g >> 3) << 5 | unsigned(c.b >> 3);
    std::uint8_t v = cache[key].load(std::memory_order_relaxed);
    if (v == 0) {
        const lab l = oklab(c);
        v = l.a * l.a + l.b * l.b < 0.0004f ? 1 : 2;
        cache[key].store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

rgb dithered(rgb c, int x, int y, colour_depth depth) {
    const int threshold = bayer4[y & 3][x & 3];
    switch (depth) {
    case colour_depth::truecolor:
        return c;
    case colour_depth::basic: {
        for (const rgb& p : pc_colours)
            if (p == c) return c;
        const mix m = basic_mix(c);
        return pc_colours[m.share > threshold ? m.second : m.first];
    }
    case colour_depth::indexed:
        break;
    }
    // Near-greys go along the greys, which are finer than the cube's steps;
    // other colours channel by channel through the cube.
    if (near_grey(c)) {
        const float luminance = 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
        const auto g =
            std::uint8_t(dither_between(grey_levels, int(std::size(grey_levels)), luminance, threshold));
        return {g, g, g};
    }
    return {std::uint8_t(dither_between(cube_levels, 6, linear(c.r), threshold)),
            std::uint8_t(dither_between(cube_levels, 6, linear(c.g), threshold)),
            std::uint8_t(dither_between(cube_levels, 6, linear(c.b), threshold))};
}

} // namespace pc::term
