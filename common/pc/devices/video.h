// The VGA and its BIOS: mode set, DAC ports, retrace, text screen, teletype,
// interrupt 10h, and the memory windows at A000h and B800h.
#pragma once

#include <cstdint>
#include <functional>

#include "pc.h"
#include "pc/machine/state.h"

namespace pc {
class vm;

namespace video {

// Columns of the teletype and the cursor, text_columns of the mode: 40 in
// modes 00h and 01h, whose text screen rows are 40 cells apart, 80 in the
// other text modes; graphics modes have 40 cells of 8x8 pixels.
int columns(const video_state& v);

// Interrupt 10h AH=00h: bit 7 of the mode keeps the screen, as on a VGA.
void set_mode(vm& m, std::uint8_t mode);

// The BIOS teletype (interrupt 10h AH=0Eh): CR, LF, BS, BEL; other
// characters at the cursor, then wrap and scroll. In graphics modes the
// character is drawn into the frame buffer with the 8x8 font in colour.
void teletype(vm& m, std::uint8_t ch, std::uint8_t colour);

// A character at the cursor, CR, LF, BS and BEL acting as controls, then
// wrap and scroll: in this attribute (colour in graphics modes), or with
// attr < 0 in the attribute the cell has.
void put_at_cursor(vm& m, std::uint8_t ch, int attr);

// Writes one character cell in text mode, or draws it in graphics mode;
// the cursor does not move.
void put_char(vm& m, int x, int y, std::uint8_t ch, std::uint8_t attr);
// Scrolls the screen up one text row; the new row is blank in attr.
void scroll_up(vm& m, std::uint8_t attr);
void set_cursor(vm& m, int x, int y);

// The DAC ports 3C7h-3C9h and the status port 3DAh, into the port map.
void register_ports(vm& m);
// Interrupt 10h, the video BIOS.
void int10(vm& m, REGS& r);
// The same for the emulated CPU, whose palette blocks (AX=1012h, 1017h) lie
// at ES:DX: es_buffer(offset, length) gives those bytes, or nullptr.
using buffer_fn = std::function<std::uint8_t*(std::uint16_t off, std::uint32_t len)>;
void int10(vm& m, REGS& r, const buffer_fn& es_buffer);

} // namespace video
} // namespace pc
