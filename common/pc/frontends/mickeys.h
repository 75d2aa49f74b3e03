// Host pointer motion as the PC mouse's mickeys, for the front ends whose
// hosts report how the pointer moved (the window's captured pointer, the
// page's locked one). The width of the shown picture is 640 mickeys, the
// PC screen's width at the driver's default ratio, so the PC pointer keeps
// up with the host's; down counts the same (a mouse counts both ways alike).
// What is short of a whole mickey is kept for the next motion.
#pragma once

namespace pc {

class mickey_scale {
  public:
    struct mickeys {
        int dx = 0, dy = 0;
        bool operator==(const mickeys&) const = default;
    };
    // Motion of (dx, dy) host pixels over a picture shown_width pixels wide.
    mickeys take(double dx, double dy, double shown_width);

  private:
    double rest_x_ = 0, rest_y_ = 0;
};

} // namespace pc
