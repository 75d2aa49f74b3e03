// The VGA and its BIOS: the ports of the VGA device (pc/devices/vga) and the
// DAC, retrace, mode set, the text screen and teletype, interrupt 10h.
#pragma once

#include <cstdint>
#include <functional>

#include "pc.h"
#include "pc/machine/state.h"

namespace pc {
class vm;

namespace video {

// The BIOS's character grid: columns of the teletype and the cursor (40 in
// modes 00h, 01h, 04h, 05h, 0Dh and 13h, else 80) and rows (the text modes'
// 25, 28, 43 or 50; 25 or 30 in graphics).
int columns(const video_state& v);
int rows(const video_state& v);

// The cells of one text page, and where the active page starts in
// video_state::text.
int page_cells(const video_state& v);
int page_start(const video_state& v);

// The cell (x, y) of the active text page, or nullptr outside the screen.
std::uint16_t* text_cell(video_state& v, int x, int y);

// Interrupt 10h AH=00h: the mode's registers from the VGA's mode table, its
// DAC palette, the screen cleared (bit 7 of the mode keeps it). False, and
// nothing changed, for a mode the table lacks.
bool set_mode(vm& m, std::uint8_t mode);
// The same on a state nobody else sees yet, and the state at power-on: mode 03h.
bool apply_mode(video_state& v, std::uint8_t mode);
void power_on(video_state& v);

// The BIOS teletype (interrupt 10h AH=0Eh): CR, LF, BS, BEL; other
// characters at the cursor, then wrap and scroll. In graphics modes the
// character is drawn into the planes with the mode's font in colour.
void teletype(vm& m, std::uint8_t ch, std::uint8_t colour);

// A character at the cursor, CR, LF, BS and BEL acting as controls, then
// wrap and scroll: in this attribute (colour in graphics modes), or with
// attr < 0 in the attribute the cell has.
void put_at_cursor(vm& m, std::uint8_t ch, int attr);

// Moves the cursor, and the CRT controller's cursor with it.
void set_cursor(vm& m, int x, int y);

// The 64 KB that native programs see at A000h (pc.h's MK_FP): the VGA's
// memory as mode 13h chains it; in an unchained 256-colour mode 320 pixels
// wide, the page the display shows, as a 320-byte-a-row picture. The caller
// holds the machine's lock.
std::uint8_t* window_view(video_state& v);

// The VGA's ports (3C0h-3CFh, the CRT controller at 3D4h/3D5h or
// 3B4h/3B5h), the DAC's 3C7h-3C9h and the status port 3DAh, into the port
// map.
void register_ports(vm& m);

// What a service of the emulated CPU reaches of its caller: ES and BP (in,
// and out where a service returns a pointer) and the guest's memory at a
// linear address (nullptr where it has none).
struct guest_context {
    std::uint16_t es = 0, bp = 0;
    std::function<std::uint8_t*(std::uint32_t linear, std::uint32_t len)> memory;
    std::uint8_t* at(std::uint16_t seg, std::uint16_t off, std::uint32_t len) const {
        return memory ? memory(std::uint32_t(seg) * 16 + off, len) : nullptr;
    }
};

// Interrupt 10h, the video BIOS, for native programs (no buffers).
void int10(vm& m, REGS& r);
// The same for the emulated CPU, with its buffers. False for a function
// this BIOS does not have: the registers are then as they came.
bool int10(vm& m, REGS& r, guest_context& g);

// Where the ROM of the emulated CPU (segment F000h) keeps the video BIOS's
// tables: the 8x8, 8x14 and 8x16 fonts (the first 128 8x8 glyphs also at
// F000h:FA6Eh, where the PC BIOS has them) and the static functionality
// table of AH=1Bh. fill_rom writes them into the ROM's 64 KB.
constexpr std::uint16_t rom_font_16 = 0xC000; // 4096 bytes
constexpr std::uint16_t rom_font_14 = 0xD000; // 3584 bytes
constexpr std::uint16_t rom_font_8 = 0xE000;  // 2048 bytes
constexpr std::uint16_t rom_font_8_low = 0xFA6E;
constexpr std::uint16_t rom_functionality = 0xE800; // 16 bytes
void fill_rom(std::uint8_t* rom);

// The video part of the BIOS data area (0040h:0049h-0089h) as the BIOS
// keeps it: mode, columns, page size and start, cursor, CRT controller port,
// rows, font height. bda is the 256 bytes at 0040h:0000h.
void bios_data(const video_state& v, std::uint8_t* bda);

} // namespace video
} // namespace pc
