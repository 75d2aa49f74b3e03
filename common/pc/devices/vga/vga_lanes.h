// 32-bit words laid out as one address of the four planes (byte p of the
// word in memory is plane p), whatever the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace pc::vga {

// FFh in the lane of each plane whose bit (0-3) is set in bits, else 00h.
inline std::uint32_t lanes_of(std::uint8_t bits) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = (bits >> i) & 1 ? 0xFF : 0x00;
    std::uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

// The byte of plane p in a word.
inline std::uint8_t lane_byte(std::uint32_t w, int p) {
    std::uint8_t b[4];
    std::memcpy(b, &w, 4);
    return b[p & 3];
}

} // namespace pc::vga
