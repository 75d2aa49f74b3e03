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

// The content's place in an output of out_w x out_h pixels, centred: a
// whole-number scale (each content pixel an s x s block) where one fills at
// least 7/8 of the width that the content's shape could take there, else
// that whole largest rectangle of its shape (drawn by sharp_scaler). A
// window at a whole multiple, or near one, shows whole pixels; one resized
// to any other size is filled, still at 4:3.
rect place(aspect a, int out_w, int out_h);
// The whole-number scale of place's rectangle, 0 where it is filled.
int scale_of(aspect a, const rect& r);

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

// Along one axis of a sharp-bilinear scaling from `from` pixels to `to`:
// for each output pixel, the source pixel it starts from and the weight
// (0-256) of the one after it. Each output pixel is its source pixel
// unblended except within about one output pixel of a boundary between
// two, where it blends them: as nearest-neighbour scaled by a whole number
// and then smoothed to the size, so pixels keep their edges without the
// uneven widths of plain nearest-neighbour.
struct sharp_axis {
    std::vector<int> first;
    std::vector<std::uint16_t> weight;
};
sharp_axis sharp_taps(int from, int to);

// Content (content_width x rows) drawn at any size, sharp bilinear. It keeps
// each content row scaled across, so a change of a few rows redraws only
// the output rows they touch.
class sharp_scaler {
  public:
    // The output's size; everything is drawn at the next draw.
    void resize(int content_rows, int w, int h);
    // The content rows `rows` have changed (all of them after a resize):
    // the output rows they touch are drawn into dst (output pixel (0, 0)),
    // dst_pitch pixels between rows. Returns those output rows.
    row_span draw(const std::uint32_t* content, row_span rows, std::uint32_t* dst, std::size_t dst_pitch);
    int width() const { return w_; }
    int height() const { return h_; }

  private:
    int rows_ = 0, w_ = 0, h_ = 0;
    bool fresh_ = true;
    sharp_axis x_, y_;
    std::vector<std::uint32_t> across_; // each content row scaled to w_
};

} // namespace pc::window
