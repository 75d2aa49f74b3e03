// The mouse: its motion, buttons and position, and its driver on interrupt
// 33h as DOS programs call it (reset, show and hide, position and buttons,
// press and release data, limits, the cursor's shapes, motion counters, the
// event handler, the mickey ratio, the exclusion area, sensitivity, the
// version). Its state is the shared block's mouse_state, so the pointer a
// front end moves in one process is the one a program in another reads.
// Front ends and scripts feed it; the driver draws its cursor into the
// screen (mouse_cursor.h).
#pragma once

#include <cstdint>
#include <functional>

#include "pc.h"
#include "pc/machine/state.h"

namespace pc {
class vm;

namespace mouse {

// The event mask's bits (0Ch) and the buttons' (03h).
enum event_bit : std::uint16_t {
    moved = 0x01,
    left_pressed = 0x02,
    left_released = 0x04,
    right_pressed = 0x08,
    right_released = 0x10,
    middle_pressed = 0x20,
    middle_released = 0x40,
};
enum button_bit : std::uint8_t { left = 0x01, right = 0x02, middle = 0x04 };

// A mode's screen as the mouse sees it: its pixels (a text mode's as cells
// of the 8x16 font, so 640x400 in 80 columns), the driver's virtual screen
// (640 wide, 200 high in the 200-line modes and the text modes), and the
// steps positions come in (a text cell: 8 units, 16 in 40 columns; 2 in the
// 320-wide 256- and 16-colour modes, one unit a pixel).
struct geometry {
    int width, height;
    int virtual_width, virtual_height;
    int step_x, step_y;
    bool text;
};
geometry geometry_of(std::uint8_t mode);

// ---- fed by front ends and scripts -------------------------------------------

// Motion in mickeys, as the mouse counts it (200 to the inch on a PC mouse).
void motion(vm& m, int dx, int dy);
// To a place of the picture, as fractions of its width and height (hosts
// that say where the pointer is): the motion that takes the pointer there.
void place(vm& m, double fx, double fy);
// To a pixel of the current mode (scripts).
void move_to(vm& m, int px, int py);
// The buttons held now (button_bit): presses and releases from the change.
void set_buttons(vm& m, std::uint8_t held);
// These buttons pressed, or released, the others as they are.
void press(vm& m, std::uint8_t buttons);
void release(vm& m, std::uint8_t buttons);

// ---- the driver ----------------------------------------------------------------

// The bytes of a far pointer, or nullptr where there are none.
using memory_fn = std::function<std::uint8_t*(std::uint16_t seg, std::uint16_t off, std::uint32_t len)>;
// Interrupt 33h, the function in AX; es carries ES in and out (09h reads
// the masks at ES:DX, 0Ch and 14h take a handler at ES:DX, 16h and 17h save
// the driver's state there and put it back). False for a
// function this driver does not have (the registers are left alone).
bool int33(vm& m, REGS& r, std::uint16_t& es, const memory_fn& memory);
// Native programs' int86: no far pointers, so 09h, 0Ch, 14h, 16h and 17h do nothing.
void int33(vm& m, REGS& r);

// Before a mode set to `mode`: the cursor comes off the old screen and
// stays hidden, and the limits are the new mode's whole screen, as drivers
// that watch interrupt 10h do.
void mode_set(vm& m, std::uint8_t mode);

// ---- the event handler's calls --------------------------------------------------

// The handler of this process's program, and the oldest call due to it.
struct handler_call {
    std::uint16_t seg = 0, off = 0;
    mouse_event event{};
};
bool next_call(vm& m, handler_call& call);
// Under the machine's lock: the process in `slot` has gone, by any way
// (pc/machine's unhooking of its vectors). Its program's handler goes with
// the calls due to it; if its program set the driver up (the last reset),
// the cursor comes off the screen, which is the next program's.
void slot_gone(machine_state& s, std::uint32_t slot);
// The same for this process's DOS program, ended while the process goes on.
void program_ended(vm& m);

} // namespace mouse
} // namespace pc
