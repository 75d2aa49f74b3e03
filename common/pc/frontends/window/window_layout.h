// The window front end's logic that needs no SDL: where the content goes in
// the window, the content's pixels, and which rows changed (whether the
// screen changed is pc/screen.h's).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/screen/cursor.h"
#include "pc/screen/render.h"

namespace pc::window {

// The window's content is the shown picture (pc/render.h): 640x480 at 4:3
// whatever the mode, the screen's own dots when square.
using pc::aspect;
using pc::image_size;

struct rect {
    int x, y, w, h;
    bool operator==(const rect&) const = default;
};

// The content's place in an output of out_w x out_h pixels: the largest
// whole-number scale that fits, centred; an output smaller than the content
// gets the largest rectangle of the content's shape that fits.
rect place(image_size content, int out_w, int out_h);

// The scale of a new window: 2 where the usable screen area takes it with
// room for the window's frame, else 1.
int default_scale(image_size content, int usable_w, int usable_h);

// The shown picture as 32-bit XRGB pixels.
void to_xrgb(const std::vector<rgb>& shown, std::uint32_t* out);

// The content (size) as XRGB straight from the screen image of p: its dots
// placed by source_dot, as shown_image places them, and the cursor drawn
// over them where cursor.shown.
void compose(const std::vector<rgb>& image, const picture& p, image_size size, const cursor_mark& cursor,
             std::uint32_t* out);

// The content rows that differ between two contents of `width` pixels a
// row, as [first, last + 1); first == end when none.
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
row_span changed_rows(const std::uint32_t* a, const std::uint32_t* b, int width, int height);

// Content rows [rows.first, rows.end) of `width` pixels scaled by s (each
// pixel an s x s block) into 32-bit pixels at dst, the place of content
// pixel (0, 0), with dst_pitch pixels between rows.
void scale_rows(const std::uint32_t* content, int width, row_span rows, int s, std::uint32_t* dst,
                std::size_t dst_pitch);

} // namespace pc::window
