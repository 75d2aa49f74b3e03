// PNG and GIF images to pictures: fitted into the screen, quantised to 256
// colours with libimagequant, the palette rounded to six-bit DAC values.
#include <libimagequant.h>
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pictool_core.h"
#include "pngio.h"

namespace pictools {

namespace fs = std::filesystem;

std::pair<int, int> fit_size(int w, int h) {
    if (w <= 320 && h <= 200) return {w, h};
    if (std::int64_t(w) * 200 >= std::int64_t(h) * 320)
        return {320, int(std::max<std::int64_t>(1, std::int64_t(h) * 320 / w))};
    return {int(std::max<std::int64_t>(1, std::int64_t(w) * 200 / h)), 200};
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

image quantise(const rgba_frame& in, bool dither) {
    image img(in.width, in.height);
    std::size_t n = std::size_t(in.width) * std::size_t(in.height);
    // Few colours: each keeps an entry of its own, in the order met.
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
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
    if (liq_image_quantize(q.img, q.attr, &q.res) != LIQ_OK)
        throw error("libimagequant: quantisation failed");
    liq_set_dithering_level(q.res, dither ? 1.0f : 0.0f);
    if (liq_write_remapped_image(q.res, q.img, img.pixels.data(), img.pixels.size()) != LIQ_OK)
        throw error("libimagequant: remapping failed");
    const liq_palette* pal = liq_get_palette(q.res);
    for (unsigned i = 0; i < pal->count && i < 256; ++i)
        set_palette_8(img, int(i), pal->entries[i].r, pal->entries[i].g, pal->entries[i].b);
    return img;
}

std::vector<image> import_file(const fs::path& path, const import_options& opt, const progress_fn& progress) {
    // PNGs and GIFs of any sensible size; the limit only guards memory.
    auto bytes = read_file(path, std::size_t(1) << 30);
    std::string name = path.string();
    if (bytes.empty()) throw error(name + ": empty file");
    static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool is_png = bytes.size() >= 8 && std::equal(png_sig, png_sig + 8, bytes.begin());
    bool is_gif = bytes.size() >= 6 && (std::equal(bytes.begin(), bytes.begin() + 6, "GIF87a") ||
                                        std::equal(bytes.begin(), bytes.begin() + 6, "GIF89a"));
    if (!is_png && !is_gif) throw error(name + ": not a PNG or GIF image");

    std::vector<image> out;
    if (is_png) {
        auto c = read_png(bytes, name);
        if (progress) progress(1, 3);
        auto [w, h] = fit_size(c.frame.width, c.frame.height);
        if (c.indexed && w == c.frame.width && h == c.frame.height) {
            // Already a palette picture that fits: its indices stay as they are.
            image img(w, h);
            img.pixels = std::move(c.indices);
            for (int i = 0; i < c.colours && i < 256; ++i)
                set_palette_8(img, i, c.cmap[std::size_t(i) * 3], c.cmap[std::size_t(i) * 3 + 1],
                              c.cmap[std::size_t(i) * 3 + 2]);
            out.push_back(std::move(img));
        } else {
            auto small = resize(c.frame, w, h);
            if (progress) progress(2, 3);
            out.push_back(quantise(small, opt.dither));
        }
        if (progress) progress(3, 3);
    } else {
        constexpr int max_frames = '~' - picture::first_frame_letter + 1;
        read_gif(bytes, name, max_frames, [&](const rgba_frame& f, int frame, int frames) {
            auto [w, h] = fit_size(f.width, f.height);
            out.push_back(quantise(resize(f, w, h), opt.dither));
            if (progress) progress(frame, frames);
        });
    }
    for (auto& img : out)
        img.flag = 0;
    out.front().flag = picture::flag_of(opt.kind);
    return out;
}

} // namespace pictools
