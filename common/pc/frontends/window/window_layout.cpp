#include "pc/frontends/window/window_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc::window {

rect place(aspect a, int out_w, int out_h) {
    const int cw = content_width, ch = content_height(a);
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

} // namespace pc::window
