// Where the DPMI host keeps its things: its memory (GDT, IDT, LDT, stack)
// at a linear address of its own, its selectors, its sites in the ROM.
#pragma once

#include <cstdint>

#include "pc/guest/cpu.h"

namespace pc::dpmi_layout {

constexpr std::uint32_t rom_base = std::uint32_t(rom_segment) * 16;

constexpr std::uint32_t host_base = 0xF0000000u; // far above the PC's memory, below the top of 4 GB
constexpr std::uint32_t area_size = 0x30000;
constexpr std::uint32_t gdt_off = 0x0000, idt_off = 0x1000, ldt_off = 0x10000, stack_off = 0x20000;
constexpr std::uint32_t stack_size = 0x10000;

// The GDT: code over the ROM (32-bit and 16-bit), a 16-bit data segment at 0
// for the way back to real mode, the LDT, the host's stack, all memory.
constexpr std::uint8_t sel_code32 = 0x08, sel_code16 = 0x10, sel_data16 = 0x18, sel_ldt = 0x20,
                       sel_stack = 0x28, sel_flat = 0x30;
constexpr std::uint32_t gdt_size = 0x38;

// The client's host data, the real-mode stack of the host's calls.
constexpr std::uint16_t host_paragraphs = 0x100;

// The ROM's sites (offsets in F000h).
constexpr std::uint16_t site_rm_to_pm = 0x0B00;         // real mode: into protected mode
constexpr std::uint16_t site_in_pm = 0x0B20;            // protected mode reached: the registers loaded
constexpr std::uint16_t site_pm_to_rm = 0x0B40;         // 16-bit protected mode: into real mode
constexpr std::uint16_t site_in_rm = 0x0B60;            // real mode reached
constexpr std::uint16_t site_rm_return = 0x0B80;        // a call into real mode returns here
constexpr std::uint16_t site_exception_return = 0x0B90; // an exception handler's RETF
constexpr std::uint16_t site_callback_return = 0x0BA0;  // a callback procedure's IRET
constexpr std::uint16_t site_raw_to_pm = 0x0BB0;        // 0306h's raw switches
constexpr std::uint16_t site_raw_to_rm = 0x0BC0;
constexpr std::uint16_t site_state = 0x0BD0;              // 0305h's save and restore: a RETF
constexpr std::uint16_t site_callbacks = 0x0C00;          // 32 real-mode callbacks, 4 bytes each
constexpr std::uint16_t site_exception_defaults = 0x0C80; // 32 default exception handlers, 4 bytes each

constexpr std::uint8_t lo(std::uint32_t v) {
    return std::uint8_t(v);
}
constexpr std::uint8_t hi(std::uint32_t v) {
    return std::uint8_t(v >> 8);
}

} // namespace pc::dpmi_layout
