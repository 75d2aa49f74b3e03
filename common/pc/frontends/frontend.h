// A front end shows the machine's screen to a person and feeds it keys. It
// reads the plain machine state and sends scan codes; it never reaches into
// a device's logic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/machine/state.h"

namespace pc {

// The host keys of the window and the terminal. Ctrl-] ends the machine (as
// telnet's and virsh's consoles leave with it); Ctrl-C stays a PC key. The
// terminal sends no Pause, so Ctrl-S stands for it there: the key that holds
// output on a terminal, and on the DOS console too.
constexpr const char* end_key_name = "Ctrl-]";
constexpr int end_key_status = 130; // as a program ended by Ctrl-C in a shell
constexpr const char* terminal_pause_key_name = "Ctrl-S";
// The window's host key that lets the pointer go once a click captured it,
// as DOSBox's does.
constexpr const char* release_mouse_key_name = "Ctrl-F10";

// What a front end may see of the machine and do to it.
class frontend_host {
  public:
    virtual ~frontend_host() = default;
    // The live state. Take state_lock() while copying text, cursor, mode and
    // DAC so they belong together; the frame buffer is written by programs
    // without a lock, so read it as it is.
    virtual const machine_state& state() const = 0;
    virtual machine_lock& state_lock() const = 0;
    // Scan code bytes as a PC keyboard sends them (make, break, E0h prefix).
    virtual void send_scancodes(const std::uint8_t* bytes, std::size_t n) = 0;
    // The mouse (pc/devices/mouse.h): motion in mickeys, from hosts that
    // report how the pointer moved; a place on the picture as fractions of
    // its width and height, from hosts that report where it is; the
    // buttons held (bit 0 left, 1 right, 2 middle).
    virtual void mouse_motion(int /*dx*/, int /*dy*/) {}
    virtual void mouse_place(double /*fx*/, double /*fy*/) {}
    virtual void mouse_buttons(std::uint8_t /*held*/) {}
    // One key typed on a terminal, pressed and released at once: the same,
    // but a press of a key whose break still waits is that key held and
    // repeating (pc/devices/keyboard.h).
    virtual void send_typed_key(const std::uint8_t* bytes, std::size_t n) { send_scancodes(bytes, n); }
    // Ends the machine (window closed, terminal hung up): the program ends
    // through its normal way out with this status.
    virtual void request_end(int status) = 0;
    virtual bool ending() const = 0;
    // The host keys' speed change (Ctrl-F11 slower, Ctrl-F12 faster): the
    // emulated CPU's next step down or up; returns the new speed
    // (pc/machine/speed.h), or -1 where the host has no CPU to set.
    virtual int change_speed(int direction) {
        (void)direction;
        return -1;
    }
};

class frontend {
  public:
    virtual ~frontend() = default;
    virtual const char* name() const = 0;
    // Starts the front end's own thread. Called once, after the machine is up.
    virtual void start(frontend_host& host) = 0;
    // Stops the thread and puts back whatever it changed (terminal modes,
    // the window). Idempotent; may be called from any thread but the front
    // end's own.
    virtual void stop() = 0;
};

// Each returns nullptr and sets error when it cannot run here (no display,
// no terminal); the machine then falls back to the next choice.
std::unique_ptr<frontend> make_window_frontend(std::string& error);
std::unique_ptr<frontend> make_terminal_frontend(std::string& error);
std::unique_ptr<frontend> make_none_frontend();
// PC_DISPLAY=web: a page and its WebSocket at PC_WEB (pc/web_token.h).
std::unique_ptr<frontend> make_web_frontend(std::string& error);

} // namespace pc
