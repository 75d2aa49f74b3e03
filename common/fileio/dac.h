// A six-bit DAC value to eight bits and back, both rounded: the one
// conversion the picture files, the screen model and the tools share.
#pragma once
#include <cstdint>

namespace fileio {

constexpr std::uint8_t dac_to_8(std::uint8_t v) {
    return std::uint8_t(((v & 63u) * 255u + 31u) / 63u);
}
constexpr std::uint8_t dac_from_8(std::uint8_t v) {
    return std::uint8_t((v * 63u + 127u) / 255u);
}

} // namespace fileio
