#pragma once
#include <array>
#include <cstdint>

namespace pc {
extern const std::uint8_t vga_default_palette[768]; // DAC after mode 13h
extern const std::uint8_t text_mode_dac[768]; // DAC after mode 03h (and 00h-02h, 10h-12h): the 64 EGA colours
extern const std::array<std::uint8_t, 768> cga_mode_dac;  // DAC after modes 04h-06h, 0Dh, 0Eh
extern const std::array<std::uint8_t, 768> mono_mode_dac; // DAC after modes 07h and 0Fh
} // namespace pc
