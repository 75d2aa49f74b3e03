// 32-bit words laid out as one address of the four planes (byte p of the
// word in memory is plane p), whatever the host's byte order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pc::vga {

// FFh in the lane of each plane whose bit (0-3) is set in bits, else 00h.
constexpr std::uint32_t lanes_of(std::uint8_t bits) {
    std::array<std::uint8_t, 4> b{};
    for (int i = 0; i < 4; ++i)
        b[std::size_t(i)] = (bits >> i) & 1 ? 0xFF : 0x00;
    return std::bit_cast<std::uint32_t>(b);
}

// lanes_of of every 4-bit value.
inline constexpr std::array<std::uint32_t, 16> lane_table = [] {
    std::array<std::uint32_t, 16> t{};
    for (int v = 0; v < 16; ++v)
        t[std::size_t(v)] = lanes_of(std::uint8_t(v));
    return t;
}();

// FFh in the lane of plane p (0-3) alone; in planes 0 and 2.
constexpr std::uint32_t lane(std::uint32_t p) {
    return lane_table[1u << (p & 3)];
}
constexpr std::uint32_t even_lanes = lane_table[0x05];

// The byte of plane p in a word.
inline std::uint8_t lane_byte(std::uint32_t w, int p) {
    std::uint8_t b[4];
    std::memcpy(b, &w, 4);
    return b[p & 3];
}

} // namespace pc::vga
