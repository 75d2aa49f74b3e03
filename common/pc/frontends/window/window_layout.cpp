#include "pc/frontends/window/window_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace pc::window {

rect place(aspect a, int out_w, int out_h) {
    const int cw = content_width, ch = content_height(a);
    int w, h; // the largest rectangle of the content's shape
    if (long(out_w) * ch <= long(out_h) * cw) {
        w = std::max(out_w, 1);
        h = std::max(int(long(out_w) * ch / cw), 1);
    } else {
        h = std::max(out_h, 1);
        w = std::max(int(long(out_h) * cw / ch), 1);
    }
    const int s = std::min(out_w / cw, out_h / ch);
    if (s >= 1 && long(cw) * s * 8 >= long(w) * 7) {
        w = cw * s;
        h = ch * s;
    }
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

int scale_of(aspect a, const rect& r) {
    const int s = r.w / content_width;
    return s >= 1 && r.w == content_width * s && r.h == content_height(a) * s ? s : 0;
}

int default_scale(aspect a, int usable_w, int usable_h) {
    // Room for a title bar and borders around the content.
    constexpr int frame_w = 16, frame_h = 64;
    const bool two = usable_w >= 2 * content_width + frame_w && usable_h >= 2 * content_height(a) + frame_h;
    return two ? 2 : 1;
}

void compose(const std::vector<rgb>& image, aspect a, const cursor_mark& cursor, std::uint32_t* out) {
    const int h = content_height(a);
    const int cursor_top = cursor.row * 16 + cursor_first_line;
    const std::uint32_t cursor_px =
        std::uint32_t(cursor.colour.r) << 16 | std::uint32_t(cursor.colour.g) << 8 | cursor.colour.b;
    for (int y = 0; y < h; ++y) {
        const int sy = source_row(a, y);
        const rgb* src = image.data() + std::size_t(sy) * image_width;
        std::uint32_t* dst = out + std::size_t(y) * content_width;
        for (int x = 0; x < content_width; ++x)
            dst[x] = std::uint32_t(src[x].r) << 16 | std::uint32_t(src[x].g) << 8 | src[x].b;
        if (cursor.shown && sy >= cursor_top && sy < cursor_top + cursor_lines)
            std::fill_n(dst + cursor.col * cursor.width, cursor.width, cursor_px);
    }
}

row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int height) {
    const std::size_t row = content_width * sizeof(std::uint32_t);
    int first = 0, end = height;
    while (first < height && std::memcmp(a + std::size_t(first) * content_width,
                                         b + std::size_t(first) * content_width, row) == 0)
        ++first;
    if (first == height) return {};
    while (std::memcmp(a + std::size_t(end - 1) * content_width, b + std::size_t(end - 1) * content_width,
                       row) == 0)
        --end;
    return {first, end};
}

namespace {

template <int S> void widen_row(const std::uint32_t* src, std::uint32_t* out) {
    for (int x = 0; x < content_width; ++x)
        for (int k = 0; k < S; ++k)
            out[x * S + k] = src[x];
}

void widen_row(const std::uint32_t* src, std::uint32_t* out, int s) {
    switch (s) {
    case 1:
        std::memcpy(out, src, content_width * 4);
        break;
    case 2:
        widen_row<2>(src, out);
        break;
    case 3:
        widen_row<3>(src, out);
        break;
    default:
        for (int x = 0; x < content_width; ++x, out += s)
            std::fill_n(out, s, src[x]);
    }
}

} // namespace

void scale_rows(const std::uint32_t* content, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch) {
    for (int y = rows.first; y < rows.end; ++y) {
        std::uint32_t* first = dst + std::size_t(y) * std::size_t(s) * dst_pitch;
        widen_row(content + std::size_t(y) * content_width, first, s);
        for (int k = 1; k < s; ++k)
            std::memcpy(first + std::size_t(k) * dst_pitch, first,
                        std::size_t(content_width) * std::size_t(s) * 4);
    }
}

sharp_axis sharp_taps(int from, int to) {
    sharp_axis a;
    a.first.resize(std::size_t(std::max(to, 0)));
    a.weight.resize(a.first.size());
    const double scale = double(to) / from; // output pixels a source pixel
    for (int o = 0; o < to; ++o) {
        // The source position of the output pixel's centre, in pixels from
        // the first source pixel's centre.
        const double u = (o + 0.5) / scale - 0.5;
        int i = int(std::floor(u));
        double f = u - i;
        if (i < 0) {
            i = 0;
            f = 0;
        } else if (i >= from - 1) {
            i = from - 1;
            f = 0;
        }
        // Blend only near the boundary halfway between the two centres.
        const double t = std::clamp((f - 0.5) * std::max(scale, 1.0) + 0.5, 0.0, 1.0);
        a.first[std::size_t(o)] = i;
        a.weight[std::size_t(o)] = std::uint16_t(std::lround(t * 256));
    }
    return a;
}

namespace {

// a and b mixed, w/256 of b, each 8-bit channel on its own.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    if (w == 0) return a;
    if (w == 256) return b;
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
    const std::uint32_t g = (((a & 0x00FF00u) * v + (b & 0x00FF00u) * w) >> 8) & 0x00FF00u;
    return rb | g;
}

} // namespace

void sharp_scaler::resize(int content_rows, int w, int h) {
    if (content_rows == rows_ && w == w_ && h == h_) {
        fresh_ = true;
        return;
    }
    rows_ = content_rows;
    w_ = w;
    h_ = h;
    x_ = sharp_taps(content_width, w);
    y_ = sharp_taps(content_rows, h);
    across_.assign(std::size_t(content_rows) * std::size_t(std::max(w, 0)), 0);
    fresh_ = true;
}

row_span sharp_scaler::draw(const std::uint32_t* content, row_span rows, std::uint32_t* dst,
                            std::size_t dst_pitch) {
    if (w_ <= 0 || h_ <= 0 || rows_ <= 0) return {};
    if (fresh_) rows = {0, rows_};
    fresh_ = false;
    rows = {std::max(rows.first, 0), std::min(rows.end, rows_)};
    if (rows.empty()) return {};
    for (int y = rows.first; y < rows.end; ++y) {
        const std::uint32_t* src = content + std::size_t(y) * content_width;
        std::uint32_t* out = across_.data() + std::size_t(y) * std::size_t(w_);
        for (int x = 0; x < w_; ++x) {
            const int i = x_.first[std::size_t(x)];
            const std::uint32_t w = x_.weight[std::size_t(x)];
            out[x] = mix(src[i], src[std::min(i + 1, content_width - 1)], w);
        }
    }
    row_span drawn;
    for (int o = 0; o < h_; ++o) {
        const int j = y_.first[std::size_t(o)];
        const std::uint32_t w = y_.weight[std::size_t(o)];
        const int j2 = std::min(j + 1, rows_ - 1);
        const bool touched = (j >= rows.first && j < rows.end) || (w && j2 >= rows.first && j2 < rows.end);
        if (!touched) continue;
        const std::uint32_t* a = across_.data() + std::size_t(j) * std::size_t(w_);
        const std::uint32_t* b = across_.data() + std::size_t(j2) * std::size_t(w_);
        std::uint32_t* out = dst + std::size_t(o) * dst_pitch;
        if (w == 0)
            std::memcpy(out, a, std::size_t(w_) * 4);
        else
            for (int x = 0; x < w_; ++x)
                out[x] = mix(a[x], b[x], w);
        drawn.add({o, o + 1});
    }
    return drawn;
}

} // namespace pc::window
