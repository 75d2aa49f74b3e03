// The window's X11 side: Xlib's error handler, kept from ending the program
// for requests SDL still has in flight to a window being closed.
#pragma once

#include <SDL.h>

namespace pc::window {

void install_x_error_handler();
// From now on the window may be gone at any time.
void window_closing(SDL_Window* w);
// Whether a window manager is there to make the window full screen (on X11,
// one that says so as EWMH has it; on other systems, always). Without one,
// the window is made full screen by hand: borderless, over the display.
bool has_window_manager(SDL_Window* w);

} // namespace pc::window
