// The grabber's globals: what its keyboard handler shares with main and
// keeps from one capture to the next.
#pragma once

#include <cstdint>

#include "pc.h"

namespace snapr {

extern pc::isr kbold;               // vector 09h as it was when the grabber started
extern std::int16_t x1, y1, x2, y2; // the selection: top left and bottom right corners
extern char capname[13];            // the next capture file, "PICTURES.SCA" first

void kbnew();
void xorbox(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
            unsigned char* frame);
void capture(unsigned char* frame);

} // namespace snapr
