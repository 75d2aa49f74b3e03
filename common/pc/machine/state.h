// The machine's state as one block of plain data: no pointers inside, so the
// same block can be shared by every process of one machine. Front ends read
// it; only the devices change it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/devices/vga/vga_state.h"
#include "pc/machine/futex.h"
#include "pc/machine/lock.h"

namespace pc {

constexpr int text_cols = 80;
constexpr int text_rows = 25;                 // the rows of the standard text modes
constexpr int max_text_rows = 50;             // with the 8x8 font on 400 lines
constexpr int text_window_cells = 0x8000 / 2; // the 32 KB text window at B800h (B000h in mode 07h)
constexpr int window_size = 65536;            // the video window at A000h that programs see
constexpr int vector_count = 256;
constexpr int bios_buffer_size = 16;                // ring of 16 words, 15 usable as on a PC
constexpr int kbc_queue_size = 256;                 // scan codes waiting for the keyboard line
constexpr int max_handlers = 512;                   // handler records, machine-wide
constexpr int max_processes = 16;                   // programs attached to one machine
constexpr int max_open_writes = 32;                 // files open from _creat, machine-wide
constexpr int max_calls = 8;                        // calls into one process under way at once
constexpr std::uint32_t machine_magic = 0x37435050; // "PPC7": layout version of the block

// Video modes the machine knows.
constexpr std::uint8_t mode_text = 0x03;
constexpr std::uint8_t mode_vga = 0x13;

// BIOS keyboard flags (0040:0017 on a PC).
enum kbflag : std::uint8_t {
    kf_rshift = 0x01,
    kf_lshift = 0x02,
    kf_ctrl = 0x04,
    kf_alt = 0x08,
    kf_scroll = 0x10,
    kf_num = 0x20,
    kf_caps = 0x40,
    kf_insert = 0x80,
};

struct vector_entry {
    std::uint32_t slot; // 0: the machine's own handler; else the process slot
    std::uint32_t num;  // handler number in that slot (machine: its vector)
    bool operator==(const vector_entry&) const = default;
};

// One handler installed with setvect: what it replaced, so that a handler of
// a process that has gone is bypassed and unhooked.
struct handler_record {
    vector_entry self;
    vector_entry replaced;
    std::uint8_t vector;
    bool used;
};

struct video_state {
    // The VGA: its planes and registers. What is shown comes from its
    // registers; the BIOS's mode number below is what INT 10h AH=0Fh says.
    vga::state vga;
    // The text modes' memory: the cells of the 32 KB window at B800h (B000h
    // in mode 07h), character | attribute << 8, page after page. It is kept
    // apart from the planes, so the emulated CPU maps it straight in and
    // native programs reach it as cells; the CRT controller's start address
    // and offset say which cells are shown.
    alignas(4096) std::uint16_t text[text_window_cells];
    std::uint8_t mode;
    std::uint8_t cursor_x, cursor_y; // 0-based, on the active page
    std::uint8_t rows;               // the BIOS's text rows: 25, 28, 43 or 50 (graphics: the mode's)
    std::uint8_t char_height;        // the BIOS's font: 8, 14 or 16 scan lines
    std::uint8_t page;               // the active display page (INT 10h AH=05h)
    std::uint8_t page_cursor[8][2];  // the other pages' cursors, column and row, as the BIOS keeps them
    std::uint8_t scan_lines;         // what the next text mode set gives: 0 400, 1 350, 2 200 (AH=12h BL=30h)
    std::uint8_t no_palette_load;    // a mode set leaves the DAC as it is (BL=31h)
    std::uint8_t grey_on_mode_set;   // a mode set sums the DAC to grey (BL=33h)
    std::uint8_t cga_colour;         // the CGA colour select register (3D9h) as INT 10h AH=0Bh keeps it
    std::uint16_t cursor_type;       // the cursor's shape as the program gave it (INT 10h AH=01h CX)
    std::uint8_t dac[256][3];        // six-bit red, green, blue
    std::uint8_t dac_read_index, dac_read_comp;
    std::uint8_t dac_write_index, dac_write_comp;
    std::uint8_t dac_read_mode; // port 3C7h reads 3 after a read index, 0 after a write index
};

// The 8254 timer's three channels as programs see them through ports
// 40h-43h, and port 61h (the speaker gate).
struct pit_state {
    std::uint16_t reload[3];    // 0 counts 65536
    std::uint16_t latch[3];     // the count a latch command froze
    std::uint64_t loaded_ns[3]; // when the count now running was loaded
    std::uint8_t access[3];     // 1 low byte, 2 high byte, 3 low then high
    std::uint8_t mode[3];       // the control word's mode field
    std::uint8_t write_high[3]; // the next byte written is the high one
    std::uint8_t read_high[3];  // the next byte read is the high one
    std::uint8_t latched[3];    // a latched count waits to be read
    std::uint16_t pending[3];   // a new count for the next reload
    std::uint8_t has_pending[3];
    std::uint8_t port61;
};

struct keyboard_state {
    std::uint8_t port60; // last scan code sent
    std::uint8_t flags;  // kbflag bits
    std::uint8_t e0;     // translation state: E0h prefix seen, Alt+keypad code being typed
    std::uint8_t e1;     // translation state: E1h bytes to skip, lock keys held
    std::uint8_t break_flag;
    std::uint8_t paused; // Pause pressed: the program is held until the next key (pc/pause.h)
    std::uint16_t buffer[bios_buffer_size];
    std::uint8_t head, tail; // BIOS ring: empty when equal
    std::uint8_t kbc[kbc_queue_size];
    std::uint16_t kbc_head, kbc_tail; // controller queue
    // A key's break waits in the queue until its make on port 60h has been
    // read and a whole timer tick has passed (pc/devices/keyboard.h).
    std::uint8_t make_shown;             // a make code has come to port 60h since power on
    std::uint8_t make_read;              // ... and has been read there
    std::uint8_t e1_left;                // bytes of a Pause sequence (after E1h) still to come to port 60h
    std::uint64_t make_tick;             // ticks_fired when it came
    std::uint64_t port_read_tick;        // ticks_fired + 1 when a program last read port 60h (0: never)
    std::uint32_t kbc_pushed, kbc_taken; // bytes into the queue and out to port 60h, counting on
};

struct irq_state {
    std::uint64_t in_service[2]; // invocation id being served, 0 when free
    std::uint8_t pending[2];     // raised and not yet delivered
    std::uint64_t next_invocation;
    std::uint64_t delivered[2];
    std::uint64_t dropped[2];
    std::int32_t cli_count;     // contexts whose interrupt flag is clear
    std::uint64_t raised_ns[2]; // host monotonic time of the last delivery on each line
};

// The mouse and its driver (pc/devices/mouse.h). Positions are the driver's
// virtual screen (640 wide; 8 units a text cell); motion comes in mickeys.
constexpr int mouse_buttons = 3;
constexpr int mouse_queue_size = 16;

// One call the program's event handler is due: what happened (the event
// mask's bits), the buttons held after it, where, and the motion counters.
struct mouse_event {
    std::uint16_t mask;
    std::uint8_t buttons;
    std::int16_t x, y;
    std::int16_t mickeys_x, mickeys_y;
};

// What the driver's cursor covers on the screen, to be put back.
struct mouse_drawn {
    std::uint8_t kind;                   // 0: nothing drawn, 1: a text cell, 2: graphics pixels
    std::uint8_t mode;                   // the mode it was drawn in
    std::int16_t left, top;              // the cell, or the box's top left pixel
    std::uint16_t cell_under, cell_over; // text: the cell before and as drawn
    std::uint16_t on_screen[16];         // graphics: the box's pixels inside the screen, a bit each
    std::uint8_t under[256], over[256];  // graphics: the pixels before and as drawn
};

struct mouse_state {
    std::uint8_t ready;          // set up as after a reset (the zeroed block is not)
    std::uint32_t owner_slot;    // the process whose program last reset the driver (0: none)
    std::uint8_t buttons;        // held: bit 0 left, 1 right, 2 middle
    std::int16_t x, y;           // the position, within the limits
    std::int32_t rest_x, rest_y; // motion not yet a whole unit, in mickeys * 8
    std::int16_t min_x, max_x, min_y, max_y;
    std::int16_t mickeys_x, mickeys_y;            // motion counters, read and cleared by 0Bh
    std::uint16_t ratio_x, ratio_y;               // mickeys per 8 units (0Fh)
    std::uint16_t speed_x, speed_y, speed_double; // sensitivity (1Ah), 50 as it comes
    std::int32_t speed_rest_x, speed_rest_y;      // mickeys scaled, not yet whole, in 1/50
    std::uint16_t presses[mouse_buttons], releases[mouse_buttons];
    std::int16_t press_x[mouse_buttons], press_y[mouse_buttons];
    std::int16_t release_x[mouse_buttons], release_y[mouse_buttons];
    std::int16_t shown; // the cursor is drawn while this is 0 (hidden below)
    std::uint16_t screen_mask[16], cursor_mask[16];
    std::int16_t hot_x, hot_y;
    std::uint16_t text_and, text_xor;
    std::uint8_t exclusion; // an area (10h) hides the cursor when it is in it
    std::int16_t excl_left, excl_top, excl_right, excl_bottom;
    // The program's event handler (0Ch, 14h) and the calls due to it.
    std::uint16_t handler_mask, handler_seg, handler_off;
    std::uint32_t handler_slot; // the process whose program registered it
    mouse_event queue[mouse_queue_size];
    std::uint8_t queue_head, queue_count;
    mouse_drawn drawn;
};

// The two 8259A interrupt controllers (master: ports 20h/21h, lines 0-7;
// slave: A0h/A1h) as programs program them. Each chip's vector base is kept
// as ICW2 XOR its power-on base (08h, 70h), so the zeroed block is the
// power-on state.
struct pic_state {
    std::uint8_t base_xor[2];
    std::uint8_t imr[2];       // the mask register (OCW1), bit per line
    std::uint8_t icw_next[2];  // the initialisation word port 21h/A1h takes next (2-4), 0: none
    std::uint8_t icw_flags[2]; // ICW1's: bit 0 ICW4 wanted, bit 1 single (no ICW3)
    std::uint8_t icw4[2];
    std::uint8_t read_isr[2]; // OCW3: port 20h/A0h reads the in-service register, else the request one
};

// The A20 gate's two controls: the fast gate (port 92h, bit 1) and the
// keyboard controller's output port (bit 1), written after its command D1h.
// Address line 20 is on when either has the bit; both start clear, so
// addresses wrap at 1 MB as on a PC after its start.
struct a20_state {
    std::uint8_t port92;
    std::uint8_t kbc_output;  // the bit as the controller's output port holds it
    std::uint8_t kbc_command; // a command waiting for its byte on port 60h (D1h), else 0
};

// A mailbox for one call "as an interrupt" from another process.
struct remote_call {
    std::atomic<std::uint32_t> busy; // a caller holds this mailbox
    std::atomic<std::uint32_t> done; // id of the last call finished
    std::uint32_t id;                // the call asked for (0: none)
    vector_entry entry;
    std::int32_t line;
    std::uint64_t inv;
    std::uint8_t caller_if; // the caller's interrupt flag
};

// One attached process. Its slot number is its attach_seq, counted from 1
// and never reused (slot 0 is the machine's own handlers).
struct process_slot {
    std::int32_t pid;         // 0: free
    std::uint32_t attach_seq; // its slot number: when it attached
    std::int32_t cli;         // contexts of this process with interrupts disabled
    std::uint8_t frozen;      // held by a capture: its handlers are bypassed
    // Parking, how a capture holds a program: the freezer asks (1), the
    // program's main thread parks in a signal handler (2) until it is 0 again.
    std::atomic<std::uint32_t> park;
    std::int32_t parked_by;    // the freezer's process: a parked program leaves if it goes
    std::uint8_t creating;     // in _creat: a new file is not yet listed among the writes
    std::uint64_t irq_mail[2]; // invocation posted to it on each line, 0 when none
    std::uint64_t serving[2];  // invocation its handlers are running on each line
    // Calls "as an interrupt" from other processes to its handlers. Several
    // may be under way at once, as interrupts nest: a handler called from
    // another process can be entered again by the next interrupt.
    remote_call calls[max_calls];
    std::atomic<std::uint32_t> mail_seq; // bumped when mail arrives
};

// A file a program has open from _creat. A script's `waitfor file` waits
// until no program is writing the file any more. One closed inside an
// interrupt handler counts as written until that handler has returned, so
// a capture is over when its file is free.
struct open_write {
    std::uint32_t slot; // 0: free
    std::int32_t fd;
    std::uint64_t dev, ino;
    std::uint64_t held_by; // closed in the interrupt with this invocation id, 0 while open
};

// The emulated CPU's speed (pc/machine/speed.h): instructions a
// millisecond, 0 for no limit. Every DOS program's CPU follows `cycles`.
struct speed_state {
    std::atomic<std::int32_t> cycles;
    std::int32_t booted; // as PC_CYCLES gave it when the machine booted
};

struct machine_state {
    std::uint32_t magic;
    std::uint32_t size;
    std::int32_t creator_pid;
    std::uint32_t attach_counter;
    process_slot procs[max_processes];
    video_state video;
    keyboard_state kbd;
    pit_state pit;
    mouse_state mouse;
    irq_state irq;
    pic_state pic;
    a20_state a20;
    std::uint32_t bios_tick;   // counted by the machine's timer handler, 18.2 a second
    std::uint32_t bios_counts; // PIT counts since the last BIOS tick (IRQ 0 may come faster)
    std::uint64_t ticks_fired; // 18.2 Hz timer ticks passed: IRQ 0s while the PIT keeps its default
    vector_entry vectors[vector_count];
    handler_record handlers[max_handlers];
    open_write writes[max_open_writes];
    std::uint32_t ending;    // nonzero once the machine is shutting down
    std::int32_t end_status; // status the program ends with then

    machine_lock lock; // guards everything above
    // Futex words, bumped on change; waiters sleep on them.
    std::atomic<std::uint32_t> video_seq; // screen, palette, mode or cursor changed
    // A mode set or a register write moved the video window (A000h-BFFFFh)
    // or changed its fast path: the emulated CPU maps it anew.
    std::atomic<std::uint32_t> window_seq;
    std::atomic<std::uint32_t> key_seq;         // BIOS key buffer changed
    std::atomic<std::uint32_t> irq_seq;         // an interrupt chain completed
    std::atomic<std::uint32_t> irq_seq_waiters; // threads asleep on irq_seq: without any, a bump wakes nobody
    std::atomic<std::uint32_t>
        pit_seq; // channel 0 of the PIT was given a new count, or IRQ 0's raiser changed

    // The machine's boot on the host's monotonic clock: every process counts
    // its time from it.
    std::uint64_t boot_steady_ns;
    // IRQ 0: the deadline it was last raised for, taken by whoever raises it;
    // and the slot of a CPU that sleeps to the next deadline and raises it
    // itself (0: the timer thread raises every one).
    std::atomic<std::uint64_t> last_irq0_ns;
    std::atomic<std::uint32_t> irq0_sleeper;
    speed_state speed;
    std::atomic<std::uint32_t> mouse_seq; // a call to a program's mouse handler is due
};

} // namespace pc
