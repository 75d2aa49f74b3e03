// What the machine's programs tell of the virtual PC in their --help: the
// environment that sets it up and the host keys. Header only, so that a
// plain host program (pccmd) says the same as the programs on the machine.
#pragma once

#include <string>

#include "pc/frontends/frontend.h"
#include "pc/frontends/host_actions.h"

namespace pc {

constexpr const char* machine_version = "1.0";

// none: what PC_DISPLAY=none means to this program, ending the line after
// "(the address to open is printed)".
inline std::string machine_help(const std::string& none = "; none needs a PC_SCRIPT\n") {
    std::string u = R"(It runs on a virtual PC, set up by the environment:
  PC_DISPLAY=window|terminal|web|none
                   how the PC is seen: by default a window when there is a
                   display, else this terminal; web serves it to a browser
                   (the address to open is printed))";
    u += none;
    u += R"(  PC_WEB=HOST:PORT where web listens (default 127.0.0.1 and a free port)
  PC_SCRIPT=FILE   drive the machine from a script (keys, waits, screenshots)
  PC_FONT, PC_FONT14, PC_FONT8  other console fonts (PSF) for the 8x16, 8x14
                   and 8x8 glyphs
  PC_ASPECT=square square pixels instead of a 4:3 screen (PC_ASPECT=4:3)
  PC_CYCLES=N|max  the speed of DOS programs: instructions a millisecond
                   (default 20000, about a 486DX2-66), max for no limit
  PC_MEMORY=MB     the PC's memory for DOS programs, 1 to 64 (default 16):
                   extended memory for XMS and DPMI above the first megabyte
  PC_TERMINAL_FPS=N  redraws a second in the terminal (1-70, default 30)
  PC_TERMINAL_KBPS=N  kilobytes a second the terminal is sent at most
                   (16-1000000, default 300): a whole-screen animation is
                   then drawn less often
  COMSPEC          the command interpreter of the machine (when unset: pccmd,
                   which runs DOS programs by name and hands other lines to /bin/sh)
  PC_HOST_COMMANDS=1  lets DOS programs and batch files run host commands (a
                   line naming no DOS program of drive C:, through COMSPEC);
                   otherwise DOS answers it "Bad command or file name". Set it
                   only for programs you trust: a host command reaches all
                   that you can, outside drive C:

Host keys, in the window and the terminal:
)";
    u += std::string("  ") + end_key_name + "           ends the machine and its programs (status 130)\n";
    u += std::string("  Pause            holds the program until the next key (in the terminal: ") +
         terminal_pause_key_name + ")\n";
    u += std::string("  ") + screenshot_key_name +
         "          writes the screen as pcshot-0001.png, ... in the current folder\n";
    u += std::string("  ") + slower_key_name + ", " + faster_key_name +
         "  DOS programs slower, faster (PC_CYCLES)\n";
    u += std::string("  ") + fullscreen_key_name + ", F11   full screen and back (the window)\n";
    u += std::string("  ") + release_mouse_key_name +
         "         lets go the mouse pointer a click in the window took\n";
    return u;
}

} // namespace pc
