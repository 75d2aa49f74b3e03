#include "pc/frontends/mickeys.h"

#include <cmath>

namespace pc {

namespace {
constexpr double screen_mickeys = 640; // across the PC screen at 8 mickeys per 8 units
} // namespace

mickey_scale::mickeys mickey_scale::take(double dx, double dy, double shown_width) {
    if (!(shown_width > 0)) return {};
    const double k = screen_mickeys / shown_width;
    rest_x_ += dx * k;
    rest_y_ += dy * k;
    const double whole_x = std::trunc(rest_x_), whole_y = std::trunc(rest_y_);
    rest_x_ -= whole_x;
    rest_y_ -= whole_y;
    return {int(whole_x), int(whole_y)};
}

} // namespace pc
