#pragma once
#include <cstdint>

namespace pc {
extern const std::uint8_t vga_default_palette[768]; // DAC after mode 13h
extern const std::uint8_t text_mode_dac[768];       // DAC after mode 03h
} // namespace pc
