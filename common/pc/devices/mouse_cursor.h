// The mouse driver's cursor on the screen, drawn as DOS drivers draw it: in a
// text mode the cell under the pointer through the text masks (AND, then
// XOR: the default ones invert its attribute), in a graphics mode 16x16
// pixels from the hot spot through the screen mask (AND) and the cursor mask
// (XOR). What it covers is kept and put back, but only where the screen
// still holds what the cursor drew: a program that wrote under it keeps
// what it wrote. Graphics modes draw through the mode's pixel surface:
// mode 13h's frame buffer now; a planar mode joins by giving one.
#pragma once

#include <cstdint>

#include "pc/machine/state.h"

namespace pc::mouse {

// A mode's pixels as the cursor reads and writes them.
struct pixel_surface {
    int width = 0, height = 0; // 0: the mode has none, and no cursor is drawn
    std::uint8_t (*read)(machine_state& s, int x, int y) = nullptr;
    void (*write)(machine_state& s, int x, int y, std::uint8_t v) = nullptr;
    // The cursor mask's ones XOR this: 0Fh, the white of the 16 colours
    // (and of the 256-colour default palette), as DOS drivers draw it.
    std::uint8_t cursor_colour = 0x0F;
};
pixel_surface surface_of(std::uint8_t mode);

// Under the machine's lock. Each returns true when the screen changed.
// Puts back what the cursor covers, if it is drawn.
bool erase_cursor(machine_state& s);
// Draws the cursor at the driver's position (whatever its counter says).
bool draw_cursor(machine_state& s);

} // namespace pc::mouse
