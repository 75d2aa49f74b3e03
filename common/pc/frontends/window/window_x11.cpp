#include "pc/frontends/frontend.h"

#if PC_HAVE_SDL2

#include <atomic>
#include <mutex>

#include "pc/frontends/window/window_x11.h"

#if PC_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

namespace pc::window {

#if PC_HAVE_X11
// Xlib's default error handler ends the program. While the window is being
// closed SDL may still have requests for it in flight (a wake-up message
// to the window, say) that fail with BadWindow once it is gone: harmless,
// and the program must still end its normal way. Every other error goes to
// the handler that was there before.
namespace {
std::atomic<unsigned long> closing_window{0};
XErrorHandler previous_x_error = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    const unsigned long w = closing_window.load();
    if (e->error_code == BadWindow && w != 0 && e->resourceid == w) return 0;
    return previous_x_error ? previous_x_error(d, e) : 0;
}

} // namespace

void install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { previous_x_error = XSetErrorHandler(on_x_error); });
}

void window_closing(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (w && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
        closing_window = static_cast<unsigned long>(info.info.x11.window);
}

bool has_window_manager(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                          &format, &items, &left, &data) == Success &&
                       data && items == 1;
    if (data) XFree(data);
    return found;
}
#else
void install_x_error_handler() {}
void window_closing(SDL_Window*) {}
bool has_window_manager(SDL_Window*) {
    return true;
}
#endif

} // namespace pc::window

#endif
