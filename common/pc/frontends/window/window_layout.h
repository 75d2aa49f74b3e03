// The window front end's logic that needs no SDL: where the picture goes in
// the window, the picture with its cursor, and which rows changed (whether
// the screen changed is pc/screen.h's).
#pragma once

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/machine/state.h"
#include "pc/screen/cursor.h"
#include "pc/screen/render.h"

namespace pc::window {

// How the 640x400 picture fills the window: the shown picture (pc/render.h)
// scaled by whole numbers.
using pc::aspect;
using pc::source_row;

constexpr int content_width = image_width;
constexpr int content_height(aspect a) {
    return shown_height(a);
}

struct rect {
    int x, y, w, h;
    bool operator==(const rect&) const = default;
};

// The content's place in an output of out_w x out_h pixels: the largest
// whole-number scale that fits, centred; an output smaller than the content
// gets the largest rectangle of the content's shape that fits.
rect place(aspect a, int out_w, int out_h);

// The scale of a new window: 2 where the usable screen area takes it with
// room for the window's frame, else 1.
int default_scale(aspect a, int usable_w, int usable_h);

// The content as 32-bit XRGB pixels (content_width x content_height), the
// picture rows placed by source_row and the cursor drawn over them.
void compose(const std::vector<rgb>& image, aspect a, const cursor_mark& cursor, std::uint32_t* out);

// The content rows that differ between two contents, as [first, last + 1);
// first == end when none.
struct row_span {
    int first = 0, end = 0;
    bool empty() const { return first >= end; }
    void add(row_span o) {
        if (o.empty()) return;
        if (empty())
            *this = o;
        else
            *this = {std::min(first, o.first), std::max(end, o.end)};
    }
};
row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int height);

// Content rows [rows.first, rows.end) scaled by s (each pixel an s x s
// block) into 32-bit pixels at dst, the place of content pixel (0, 0), with
// dst_pitch pixels between rows.
void scale_rows(const std::uint32_t* content, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch);

} // namespace pc::window
