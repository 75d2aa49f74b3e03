// PNG and GIF images to pictures: fitted into the screen, quantised to 256
// colours with libimagequant, the palette rounded to six-bit DAC values.
#include <libimagequant.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "fileio/png.h"
#include "pictool_core.h"
#include "pngio.h"

namespace pictools {

namespace fs = std::filesystem;

std::pair<int, int> fit_size(int w, int h, double pixel_aspect) {
    // An aspect within a GIF's rounding of the screen's is the screen's.
    if (std::abs(pixel_aspect - screen_pixel_aspect) < 0.01) pixel_aspect = screen_pixel_aspect;
    // The height in screen pixels at one screen pixel a source pixel across.
    const double tall = double(h) * pixel_aspect / screen_pixel_aspect;
    const double s =
        std::min({1.0, double(picture::screen_width) / w, double(picture::screen_height) / tall});
    auto to = [](double v, int most) { return int(std::clamp<long>(std::lround(v), 1, most)); };
    return {to(w * s, picture::screen_width), to(tall * s, picture::screen_height)};
}

double source_pixel_aspect(int w, int h, std::optional<double> recorded, std::optional<double> chosen) {
    if (chosen) return *chosen;
    if (recorded) return *recorded;
    const bool screen_sized = (w == picture::screen_width && h == picture::screen_height) ||
                              (w == 2 * picture::screen_width && h == 2 * picture::screen_height);
    return screen_sized ? screen_pixel_aspect : 1.0;
}

namespace {

// For each output position, the source positions it covers and how much.
struct tap {
    int src;
    float weight;
};

std::vector<std::vector<tap>> area_weights(int from, int to) {
    std::vector<std::vector<tap>> taps(static_cast<std::size_t>(to));
    double scale = double(from) / to;
    for (int o = 0; o < to; ++o) {
        double a = o * scale, b = (o + 1) * scale;
        if (scale < 1.0) {
            // Enlarging: the nearest source pixel.
            taps[std::size_t(o)].push_back({std::min(from - 1, int((o + 0.5) * scale)), 1.0f});
            continue;
        }
        for (int s = int(a); s < from && s < b; ++s) {
            double cover = std::min<double>(s + 1, b) - std::max<double>(s, a);
            if (cover > 1e-9) taps[std::size_t(o)].push_back({s, float(cover / scale)});
        }
    }
    return taps;
}

} // namespace

rgba_frame resize(const rgba_frame& in, int w, int h) {
    if (w == in.width && h == in.height) return in;
    auto xt = area_weights(in.width, w);
    auto yt = area_weights(in.height, h);
    // Rows first: every source row shrinks to w pixels.
    std::vector<float> mid(std::size_t(w) * std::size_t(in.height) * 3);
    for (int y = 0; y < in.height; ++y) {
        const std::uint8_t* row = &in.rgba[std::size_t(y) * std::size_t(in.width) * 4];
        float* m = &mid[std::size_t(y) * std::size_t(w) * 3];
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0;
            for (const tap& t : xt[std::size_t(x)]) {
                const std::uint8_t* p = row + std::size_t(t.src) * 4;
                r += p[0] * t.weight;
                g += p[1] * t.weight;
                b += p[2] * t.weight;
            }
            m[x * 3] = r;
            m[x * 3 + 1] = g;
            m[x * 3 + 2] = b;
        }
    }
    rgba_frame out{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 4)};
    std::vector<float> acc(std::size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (const tap& t : yt[std::size_t(y)]) {
            const float* m = &mid[std::size_t(t.src) * std::size_t(w) * 3];
            for (std::size_t i = 0; i < acc.size(); ++i)
                acc[i] += m[i] * t.weight;
        }
        std::uint8_t* o = &out.rgba[std::size_t(y) * std::size_t(w) * 4];
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                o[x * 4 + c] = std::uint8_t(std::clamp(std::lround(acc[std::size_t(x) * 3 + c]), 0L, 255L));
            o[x * 4 + 3] = 255;
        }
    }
    return out;
}

namespace {

struct liq_guard {
    liq_attr* attr = nullptr;
    liq_image* img = nullptr;
    liq_result* res = nullptr;
    ~liq_guard() {
        if (res) liq_result_destroy(res);
        if (img) liq_image_destroy(img);
        if (attr) liq_attr_destroy(attr);
    }
};

void set_palette_8(image& img, int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    img.set_rgb(index, dac_from_8(r), dac_from_8(g), dac_from_8(b));
}

} // namespace

bool make_entry0_black(image& img) {
    auto rgb_of = [&](int e) {
        return std::array{img.pal[e * 3u], img.pal[e * 3u + 1], img.pal[e * 3u + 2]};
    };
    constexpr std::array<std::uint8_t, 3> black{0, 0, 0};
    if (rgb_of(0) == black) return true;
    std::array<bool, 256> used{};
    for (std::uint8_t p : img.pixels)
        used[p] = true;
    // The entry that trades places with entry 0: a black one, else an unused
    // one, else one whose colour another entry has too (its pixels move to
    // that one).
    int take = -1;
    for (int e = 1; e < 256 && take < 0; ++e)
        if (rgb_of(e) == black) take = e;
    for (int e = 1; e < 256 && take < 0; ++e)
        if (!used[std::size_t(e)]) take = e;
    for (int e = 1; e < 256 && take < 0; ++e)
        for (int d = 0; d < e && take < 0; ++d)
            if (rgb_of(e) == rgb_of(d)) {
                for (auto& p : img.pixels)
                    if (p == e) p = std::uint8_t(d);
                take = e;
            }
    if (take < 0) return false;
    for (auto& p : img.pixels)
        p = p == 0 ? std::uint8_t(take) : p == take ? 0 : p;
    for (int c = 0; c < 3; ++c)
        std::swap(img.pal[std::size_t(c)], img.pal[std::size_t(take) * 3 + std::size_t(c)]);
    img.set_rgb(0, 0, 0, 0); // black already, or the colour of no pixel
    return true;
}

int colours_used(const image& img) {
    std::array<bool, 256> used{};
    for (std::uint8_t p : img.pixels)
        used[p] = true;
    return int(std::count(used.begin(), used.end(), true));
}

image centred(const image& img) {
    image out(picture::screen_width, picture::screen_height);
    out.flag = img.flag;
    out.pal = img.pal;
    const int left = (out.width - img.width) / 2, top = (out.height - img.height) / 2;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            out.at(left + x, top + y) = img.at(x, y);
    return out;
}

image quantise(const rgba_frame& in, bool dither) {
    image img(in.width, in.height);
    std::size_t n = std::size_t(in.width) * std::size_t(in.height);
    // Few colours: each keeps an entry of its own, in the order met, after
    // black in entry 0.
    std::unordered_map<std::uint32_t, std::uint8_t> seen{{0u, 0}};
    bool few = true;
    for (std::size_t i = 0; i < n && few; ++i) {
        const std::uint8_t* p = &in.rgba[i * 4];
        std::uint32_t key = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
        auto it = seen.find(key);
        if (it == seen.end()) {
            if (seen.size() == 256) {
                few = false;
                break;
            }
            it = seen.emplace(key, std::uint8_t(seen.size())).first;
            set_palette_8(img, it->second, p[0], p[1], p[2]);
        }
        img.pixels[i] = it->second;
    }
    if (few) return img;

#ifdef _OPENMP
    // libimagequant gains little from more threads than this, and its idle
    // threads spin: on a busy machine many of them make it slower.
    omp_set_num_threads(std::min(4, omp_get_num_procs()));
#endif
    liq_guard q;
    q.attr = liq_attr_create();
    if (!q.attr) throw error("libimagequant: out of memory");
    liq_set_max_colors(q.attr, 256);
    q.img = liq_image_create_rgba(q.attr, in.rgba.data(), in.width, in.height, 0);
    if (!q.img) throw error("libimagequant: cannot take the image");
    // Black is one of the colours whatever the image holds: it goes to entry 0.
    if (liq_image_add_fixed_color(q.img, liq_color{0, 0, 0, 255}) != LIQ_OK)
        throw error("libimagequant: cannot reserve black");
    if (liq_image_quantize(q.img, q.attr, &q.res) != LIQ_OK)
        throw error("libimagequant: quantisation failed");
    liq_set_dithering_level(q.res, dither ? 1.0f : 0.0f);
    if (liq_write_remapped_image(q.res, q.img, img.pixels.data(), img.pixels.size()) != LIQ_OK)
        throw error("libimagequant: remapping failed");
    const liq_palette* pal = liq_get_palette(q.res);
    for (unsigned i = 0; i < pal->count && i < 256; ++i)
        set_palette_8(img, int(i), pal->entries[i].r, pal->entries[i].g, pal->entries[i].b);
    if (!make_entry0_black(img)) throw error("libimagequant: no black in the palette");
    return img;
}

namespace {

// A GIF's screen after a frame, fitted, to tell frames that look alike (FNV-1a).
std::uint64_t screen_hash(const rgba_frame& f) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : f.rgba)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

} // namespace

std::vector<image> import_file(const fs::path& path, const import_options& opt, const progress_fn& progress) {
    // PNGs and GIFs of any sensible size; the limit only guards memory.
    return import_bytes(read_file(path, std::size_t(1) << 30), path.string(), opt, progress);
}

std::vector<image> import_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                const import_options& opt, const progress_fn& progress) {
    if (bytes.empty()) throw error(name + ": empty file");
    static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool is_png = bytes.size() >= 8 && std::equal(png_sig, png_sig + 8, bytes.begin());
    bool is_gif = bytes.size() >= 6 && (std::equal(bytes.begin(), bytes.begin() + 6, "GIF87a") ||
                                        std::equal(bytes.begin(), bytes.begin() + 6, "GIF89a"));
    if (!is_png && !is_gif) throw error(name + ": not a PNG or GIF image");

    std::vector<image> out;
    picture::kind kind = picture::kind::still; // as the image plays
    if (is_png) {
        auto c = read_png(bytes, name);
        if (progress) progress(1, 3);
        auto [w, h] = fit_size(c.frame.width, c.frame.height,
                               source_pixel_aspect(c.frame.width, c.frame.height,
                                                   fileio::recorded_pixel_aspect(bytes), opt.pixel_aspect));
        bool done = false;
        if (c.indexed && w == c.frame.width && h == c.frame.height) {
            // Already a palette picture that fits: its indices stay as they
            // are, unless entry 0 has to become black.
            image img(w, h);
            img.pixels = std::move(c.indices);
            for (int i = 0; i < c.colours && i < 256; ++i)
                set_palette_8(img, i, c.cmap[std::size_t(i) * 3], c.cmap[std::size_t(i) * 3 + 1],
                              c.cmap[std::size_t(i) * 3 + 2]);
            if (make_entry0_black(img)) {
                out.push_back(std::move(img));
                done = true;
            }
        }
        if (!done) {
            auto small = resize(c.frame, w, h);
            if (progress) progress(2, 3);
            out.push_back(quantise(small, opt.dither));
        }
        if (progress) progress(3, 3);
    } else {
        constexpr int max_frames = '~' - picture::first_frame_letter + 1;
        const std::optional<double> recorded = gif_pixel_aspect(bytes);
        std::vector<std::uint64_t> hashes;
        const bool loops = read_gif(bytes, name, max_frames, [&](const rgba_frame& f, int frame, int frames) {
            auto [w, h] = fit_size(f.width, f.height,
                                   source_pixel_aspect(f.width, f.height, recorded, opt.pixel_aspect));
            const rgba_frame small = resize(f, w, h);
            hashes.push_back(
                screen_hash(small)); // the screen as fitted: small, the same for the same screens
            out.push_back(quantise(small, opt.dither));
            if (progress) progress(frame, frames);
        });
        const gif_play p = gif_kind(loops, hashes);
        if (!opt.kind) {
            kind = p.kind;
            out.resize(p.frames);
        }
    }
    if (opt.centre)
        for (auto& img : out)
            img = centred(img);
    for (auto& img : out)
        img.flag = 0;
    out.front().flag = picture::flag_of(opt.kind.value_or(kind));
    return out;
}

} // namespace pictools
