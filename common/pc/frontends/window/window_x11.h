// The window's X11 side: Xlib's error handler, kept from ending the program
// for requests SDL still has in flight to a window being closed.
#pragma once

#include <SDL.h>

namespace pc::window {

void install_x_error_handler();
// From now on the window may be gone at any time.
void window_closing(SDL_Window* w);

} // namespace pc::window
