#include "pc/frontends/window/window_layout.h"

#include <algorithm>
#include <cstring>

namespace pc::window {

rect place(image_size content, int out_w, int out_h) {
    const int cw = content.width, ch = content.height;
    int s = std::min(out_w / cw, out_h / ch);
    int w, h;
    if (s >= 1) {
        w = cw * s;
        h = ch * s;
    } else if (long(out_w) * ch <= long(out_h) * cw) {
        w = std::max(out_w, 1);
        h = std::max(int(long(out_w) * ch / cw), 1);
    } else {
        h = std::max(out_h, 1);
        w = std::max(int(long(out_h) * cw / ch), 1);
    }
    return {(out_w - w) / 2, (out_h - h) / 2, w, h};
}

int default_scale(image_size content, int usable_w, int usable_h) {
    // Room for a title bar and borders around the content.
    constexpr int frame_w = 16, frame_h = 64;
    const bool two = usable_w >= 2 * content.width + frame_w && usable_h >= 2 * content.height + frame_h;
    return two ? 2 : 1;
}

void to_xrgb(const std::vector<rgb>& shown, std::uint32_t* out) {
    for (std::size_t i = 0; i < shown.size(); ++i)
        out[i] = std::uint32_t(shown[i].r) << 16 | std::uint32_t(shown[i].g) << 8 | shown[i].b;
}

void compose(const std::vector<rgb>& image, const picture& p, image_size size, const cursor_mark& cursor,
             std::uint32_t* out) {
    auto xrgb = [](rgb c) { return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b; };
    const bool same_width = p.dots == size.width; // every mode but the 720-dot ones
    std::vector<int> xs(std::size_t(size.width));
    for (int x = 0; x < size.width; ++x)
        xs[std::size_t(x)] = source_dot(x, p.dots, size.width);
    const std::uint32_t cursor_px = xrgb(cursor.colour);
    for (int y = 0; y < size.height; ++y) {
        const int sy = source_dot(y, p.scan_lines, size.height);
        const rgb* src = image.data() + std::size_t(sy) * std::size_t(p.dots);
        std::uint32_t* dst = out + std::size_t(y) * std::size_t(size.width);
        if (same_width)
            for (int x = 0; x < size.width; ++x)
                dst[x] = xrgb(src[x]);
        else
            for (int x = 0; x < size.width; ++x)
                dst[x] = xrgb(src[xs[std::size_t(x)]]);
        if (cursor.shown && sy >= cursor.y && sy < cursor.y + cursor.lines)
            for (int x = 0; x < size.width; ++x) {
                const int sx = xs[std::size_t(x)];
                if (sx >= cursor.x && sx < cursor.x + cursor.width) dst[x] = cursor_px;
            }
    }
}

row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int width, int height) {
    const std::size_t row = std::size_t(width) * sizeof(std::uint32_t);
    auto same = [&](int y) {
        return std::memcmp(a + std::size_t(y) * std::size_t(width), b + std::size_t(y) * std::size_t(width),
                           row) == 0;
    };
    int first = 0, end = height;
    while (first < height && same(first))
        ++first;
    if (first == height) return {};
    while (same(end - 1))
        --end;
    return {first, end};
}

namespace {

template <int S> void widen_row(const std::uint32_t* src, int width, std::uint32_t* out) {
    for (int x = 0; x < width; ++x)
        for (int k = 0; k < S; ++k)
            out[x * S + k] = src[x];
}

void widen_row(const std::uint32_t* src, int width, std::uint32_t* out, int s) {
    switch (s) {
    case 1:
        std::memcpy(out, src, std::size_t(width) * 4);
        break;
    case 2:
        widen_row<2>(src, width, out);
        break;
    case 3:
        widen_row<3>(src, width, out);
        break;
    default:
        for (int x = 0; x < width; ++x, out += s)
            std::fill_n(out, s, src[x]);
    }
}

} // namespace

void scale_rows(const std::uint32_t* content, int width, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch) {
    for (int y = rows.first; y < rows.end; ++y) {
        std::uint32_t* first = dst + std::size_t(y) * std::size_t(s) * dst_pitch;
        widen_row(content + std::size_t(y) * std::size_t(width), width, first, s);
        for (int k = 1; k < s; ++k)
            std::memcpy(first + std::size_t(k) * dst_pitch, first, std::size_t(width) * std::size_t(s) * 4);
    }
}

} // namespace pc::window
