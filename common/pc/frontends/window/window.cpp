// The window front end: the machine's screen in an SDL2 window, host keys
// as PC scan codes. Every SDL call happens on the front end's own thread,
// which also opens the window, so the machine can fall back to another
// front end when that fails.
#include "pc/frontends/frontend.h"

#if PC_HAVE_SDL2

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pc/frontends/fd_write.h"
#include "pc/frontends/host_actions.h"
#include "pc/frontends/key_translator.h"
#include "pc/frontends/screenshot.h"
#include "pc/frontends/window/window_layout.h"
#include "pc/frontends/window/window_mouse.h"
#include "pc/frontends/window/window_x11.h"
#include "pc/machine/futex.h"
#include "pc/screen/render.h"
#include "pc/screen/screen.h"
#include "pc/screen/text_left.h"

namespace pc {

// SDL names keys by their USB HID usages.
static_assert(hostkeys::hid::a == SDL_SCANCODE_A && hostkeys::hid::z == SDL_SCANCODE_Z &&
              hostkeys::hid::d1 == SDL_SCANCODE_1 && hostkeys::hid::d0 == SDL_SCANCODE_0 &&
              hostkeys::hid::grave == SDL_SCANCODE_GRAVE && hostkeys::hid::f12 == SDL_SCANCODE_F12 &&
              hostkeys::hid::pause == SDL_SCANCODE_PAUSE && hostkeys::hid::up == SDL_SCANCODE_UP &&
              hostkeys::hid::numlock == SDL_SCANCODE_NUMLOCKCLEAR &&
              hostkeys::hid::kp_enter == SDL_SCANCODE_KP_ENTER && hostkeys::hid::kp_1 == SDL_SCANCODE_KP_1 &&
              hostkeys::hid::kp_0 == SDL_SCANCODE_KP_0 &&
              hostkeys::hid::nonus_hash == SDL_SCANCODE_NONUSHASH &&
              hostkeys::hid::lctrl == SDL_SCANCODE_LCTRL && hostkeys::hid::ralt == SDL_SCANCODE_RALT);

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The screen is looked at once a 70 Hz frame; for a while after a key, every
// millisecond, so that the program's answer shows at once.
constexpr auto frame_interval = std::chrono::nanoseconds(1'000'000'000 / 70);
constexpr auto quick_interval = 1ms;
constexpr auto quick_period = 150ms;

hostkeys::locks host_locks(Uint16 mod) {
    return {(mod & KMOD_NUM) != 0, (mod & KMOD_CAPS) != 0};
}

hostkeys::modifiers held(Uint16 mod) {
    return {(mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_GUI) != 0};
}

class window_frontend final : public frontend {
  public:
    ~window_frontend() override { stop(); }

    // Starts the thread, which opens the (hidden) window; false with the
    // reason when there is no display or no window.
    bool open(std::string& error);

    const char* name() const override { return "window"; }
    void start(frontend_host& host) override;
    void stop() override;

  private:
    enum class phase { opening, failed, ready, running, stopping };

    void thread_main();
    bool open_sdl(std::string& error);
    void close_sdl();
    void run();
    void handle(const SDL_Event& ev);
    void send(std::vector<std::uint8_t>& bytes);
    void apply(const window::pointer::effect& e);
    void end(int status);
    void act(host_action a);
    void toggle_fullscreen();
    void show_title(clock_type::time_point now);
    void leave_text_behind();
    void observe_locks();
    void follow_host_locks();
    // Looks at the machine; true when the content changed.
    bool refresh(clock_type::time_point now);
    void present();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    phase phase_ = phase::opening;
    std::string open_error_;
    frontend_host* host_ = nullptr;

    // Only the front end's thread touches what follows.
    SDL_Window* window_ = nullptr;
    SDL_Surface* content_surface_ = nullptr; // content_ as a surface, for SDL's own scaler
    window::aspect aspect_ = window::aspect::four_three;
    const font* font_ = nullptr;
    hostkeys::key_translator keys_;
    window::pointer mouse_;
    std::vector<std::uint8_t> bytes_;
    screen_view view_; // what the content was made from, and the latest look
    std::vector<rgb> image_;
    std::vector<std::uint32_t> content_; // what the window shows, before scaling
    std::vector<std::uint32_t> next_;
    window::row_span pending_;   // content rows not yet in the window
    window::sharp_scaler sharp_; // the content at a size no whole number gives
    bool cursor_on_ = false;
    bool end_requested_ = false;
    bool text_left_ = false; // the text screen was written to standard output
    bool exposed_ = true;    // the whole window must be drawn again
    bool fullscreen_ = false;
    SDL_Rect windowed_{}; // where the window was before full screen by hand
    notice note_;         // what a host key did
    std::string title_;   // the window's title as set
    clock_type::time_point quick_until_{};
    std::uint32_t seen_seq_ = 0; // video_seq at the last look
};

bool window_frontend::open(std::string& error) {
    try {
        font_ = &console_font_16();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Without a session bus, SDL's input-method support would have D-Bus
    // start one (dbus-launch), which outlives the program. The variable is
    // put back once SDL is up; meanwhile this thread only waits.
    const bool no_bus = !std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (no_bus) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    thread_ = std::thread([this] { thread_main(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return phase_ != phase::opening; });
    if (no_bus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (phase_ == phase::failed) {
        lock.unlock();
        thread_.join();
        error = open_error_;
        return false;
    }
    return true;
}

void window_frontend::start(frontend_host& host) {
    std::lock_guard lock(mutex_);
    if (phase_ != phase::ready) return;
    host_ = &host;
    phase_ = phase::running;
    cv_.notify_all();
}

// The thread looks at the phase at least once a frame, so it leaves within
// one frame.
void window_frontend::stop() {
    {
        std::lock_guard lock(mutex_);
        if (phase_ == phase::ready || phase_ == phase::running) phase_ = phase::stopping;
        cv_.notify_all();
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    leave_text_behind();
}

// The text screen's rows on standard output once the window is gone, as a
// PC's screen stays when its program ends; once.
void window_frontend::leave_text_behind() {
    if (!host_ || text_left_) return;
    text_left_ = true;
    std::string rows;
    {
        std::lock_guard lock(host_->state_lock());
        rows = text_left_behind(host_->state().video);
    }
    std::fflush(stdout);
    write_all(STDOUT_FILENO, rows.data(), rows.size());
}

void window_frontend::thread_main() {
    std::string error;
    const bool ok = open_sdl(error);
    std::unique_lock lock(mutex_);
    if (!ok) {
        open_error_ = error;
        phase_ = phase::failed;
        cv_.notify_all();
        return;
    }
    phase_ = phase::ready;
    cv_.notify_all();
    cv_.wait(lock, [this] { return phase_ != phase::ready; });
    const bool running = phase_ == phase::running;
    lock.unlock();
    if (running) run();
    close_sdl();
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool window_frontend::open_sdl(std::string& error) {
    // Without a display SDL would go on to drivers that show nothing (or
    // print warnings of the libraries it tries): a window then is no window.
    // SDL_VIDEODRIVER set by the user overrides this.
    const bool chosen_driver = env_set("SDL_VIDEODRIVER");
    if (!chosen_driver && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
        error = "no display (DISPLAY is not set)";
        return false;
    }
    if (!chosen_driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, env_set("WAYLAND_DISPLAY") ? "wayland,x11" : "x11");
    // The machine handles its own signals; the screen saver may run while the
    // menu waits.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    window::install_x_error_handler(); // before SDL's own, which hands errors on to it
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const char* display = std::getenv("DISPLAY");
        error = std::string("no display") + (display ? std::string(" ") + display : "") + " (" +
                SDL_GetError() + ")";
        SDL_Quit();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    // On X11 the window's pixels go to the server through shared memory, and
    // only the rows that changed; SDL would otherwise probe OpenGL (and, on a
    // software rasteriser, pay for whole frames through it).
    if (driver && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!chosen_driver && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        error = std::string("no display (only SDL's ") + driver + " video driver works)";
        SDL_Quit();
        return false;
    }
    aspect_ = aspect_from_environment();
    const int ch = window::content_height(aspect_);
    SDL_Rect usable{0, 0, window::content_width, ch};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int s = window::default_scale(aspect_, usable.w, usable.h);
    window_ = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               window::content_width * s, ch * s,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    content_.assign(std::size_t(window::content_width) * std::size_t(ch), 0);
    next_ = content_;
    if (window_)
        content_surface_ =
            SDL_CreateRGBSurfaceWithFormatFrom(content_.data(), window::content_width, ch, 32,
                                               window::content_width * 4, SDL_PIXELFORMAT_RGB888);
    if (!content_surface_) {
        error = std::string("SDL: ") + SDL_GetError();
        close_sdl();
        return false;
    }
    SDL_SetWindowMinimumSize(window_, window::content_width / 4, ch / 4);
    SDL_StopTextInput(); // only scan codes are wanted: no input method
    return true;
}

void window_frontend::close_sdl() {
    if (content_surface_) SDL_FreeSurface(content_surface_);
    window::window_closing(window_);
    if (window_) SDL_DestroyWindow(window_);
    content_surface_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
}

void window_frontend::run() {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);

    // The machine follows the host's locks from the start.
    follow_host_locks();

    // At most 70 presents a second, two of them at once: a present is due
    // at `due`, or one frame earlier as a burst (a key's answer right after
    // the cursor blinked).
    auto due = clock_type::now();
    auto last_look = clock_type::time_point{};
    bool dirty = true; // the window needs presenting
    auto next_look = clock_type::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ != phase::running) break;
        }
        auto now = clock_type::now();
        SDL_Event ev;
        if (now < quick_until_ && !dirty) {
            // Just after a key: the program's answer is drawn as soon as the
            // machine reports a change, or within 1 ms for the frame buffer,
            // which reports nothing.
            while (SDL_PollEvent(&ev))
                handle(ev);
            auto& seq = const_cast<std::atomic<std::uint32_t>&>(host_->state().video_seq);
            if (seq.load(std::memory_order_acquire) == seen_seq_)
                futex_wait(seq, seen_seq_, std::chrono::nanoseconds(quick_interval).count());
            else if (now - last_look < quick_interval)
                std::this_thread::sleep_until(last_look + quick_interval);
        } else {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_look - now).count();
            if (SDL_WaitEventTimeout(&ev, int(std::max<long long>(wait, 0)))) {
                handle(ev);
                while (SDL_PollEvent(&ev))
                    handle(ev);
            }
            if (clock_type::now() < next_look) continue;
        }
        now = clock_type::now();
        show_title(now); // a notice's time may be over
        seen_seq_ = host_->state().video_seq.load(std::memory_order_acquire);
        last_look = now;
        if (refresh(now) || exposed_) dirty = true;
        if (dirty && now >= due - frame_interval) {
            present();
            due = std::max(due, now) + frame_interval;
            dirty = false;
        }
        next_look = dirty ? due - frame_interval : now + frame_interval;
    }
}

void window_frontend::handle(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_QUIT:
        end(0);
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            keys_.release_all(bytes_);
            send(bytes_);
            apply(mouse_.let_go());
        } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            follow_host_locks();
        } else if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
            end(0);
        } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SHOWN ||
                   ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   ev.window.event == SDL_WINDOWEVENT_RESTORED) {
            exposed_ = true; // drawn whole at the next look
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (ev.type == SDL_KEYDOWN && hostkeys::is_end_key(ev.key.keysym.scancode, held(ev.key.keysym.mod))) {
            end(end_key_status);
            break;
        }
        if (ev.type == SDL_KEYDOWN && mouse_.captured() &&
            window::is_release_key(ev.key.keysym.scancode, held(ev.key.keysym.mod))) {
            apply(mouse_.let_go());
            break;
        }
        if (ev.type == SDL_KEYDOWN) {
            const host_action a = hostkeys::action_of(ev.key.keysym.scancode, held(ev.key.keysym.mod));
            if (a != host_action::none) {
                // The speed keys repeat while held; the others act once a press.
                if (!ev.key.repeat || a == host_action::slower || a == host_action::faster) act(a);
                break;
            }
        }
        observe_locks();
        keys_.key(ev.key.keysym.scancode, ev.type == SDL_KEYDOWN, ev.key.repeat != 0,
                  host_locks(ev.key.keysym.mod), bytes_);
        send(bytes_);
        quick_until_ = clock_type::now() + quick_period;
        break;
    case SDL_MOUSEMOTION: {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        apply(mouse_.motion(ev.motion.xrel, ev.motion.yrel, window::place(aspect_, w, h).w));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        apply(mouse_.button(ev.button.button, ev.type == SDL_MOUSEBUTTONDOWN));
        break;
    default:
        break;
    }
}

// A host key: the screenshot, the speed or full screen; what it did is
// said in the window's title for a few seconds.
void window_frontend::act(host_action a) {
    std::string said;
    switch (a) {
    case host_action::screenshot:
        try {
            said = "screenshot " + save_screenshot(host_->state(), host_->state_lock(), ".");
        } catch (const std::exception& e) {
            said = std::string("no screenshot: ") + e.what();
        }
        break;
    case host_action::slower:
    case host_action::faster:
        said = speed_notice(host_->change_speed(a == host_action::faster ? 1 : -1));
        break;
    case host_action::fullscreen:
        toggle_fullscreen();
        return;
    case host_action::none:
        return;
    }
    note_.show(said, clock_type::now());
    show_title(clock_type::now());
}

// Full screen in the desktop's own mode: nothing of the display is
// changed, so nothing needs putting back however the program ends. The
// window manager does it where there is one; else the window itself
// covers the display, borderless, and takes its place and size back after.
void window_frontend::toggle_fullscreen() {
    fullscreen_ = !fullscreen_;
    exposed_ = true;
    if (window::has_window_manager(window_)) {
        SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        return;
    }
    if (fullscreen_) {
        SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_Rect display{0, 0, windowed_.w, windowed_.h};
        SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &display);
        SDL_SetWindowBordered(window_, SDL_FALSE);
        SDL_SetWindowPosition(window_, display.x, display.y);
        SDL_SetWindowSize(window_, display.w, display.h);
    } else {
        SDL_SetWindowBordered(window_, SDL_TRUE);
        SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
}

// The program's name, and the notice while it lasts.
void window_frontend::show_title(clock_type::time_point now) {
    const std::string& n = note_.at(now);
    const std::string title = n.empty() ? std::string(program_invocation_short_name)
                                        : std::string(program_invocation_short_name) + " - " + n;
    if (title == title_) return;
    title_ = title;
    SDL_SetWindowTitle(window_, title.c_str());
}

// The pointer taken (its motion relative, the host's pointer hidden) or let
// go, and the PC's mouse told. The title says how to let it go.
void window_frontend::apply(const window::pointer::effect& e) {
    if (e.capture || e.release) {
        SDL_SetRelativeMouseMode(e.capture ? SDL_TRUE : SDL_FALSE);
        const std::string title =
            std::string(program_invocation_short_name) +
            (e.capture ? std::string(" - ") + release_mouse_key_name + " releases the mouse" : "");
        SDL_SetWindowTitle(window_, title.c_str());
    }
    if (end_requested_) return;
    if (e.dx || e.dy) host_->mouse_motion(e.dx, e.dy);
    if (e.buttons) host_->mouse_buttons(e.held);
    if (e.dx || e.dy || e.buttons) quick_until_ = clock_type::now() + quick_period;
}

// Closing the window ends the machine; the window goes at once, the rest
// when the program has ended and the machine stops the front end.
void window_frontend::end(int status) {
    if (end_requested_) return;
    end_requested_ = true;
    window::window_closing(window_);
    SDL_HideWindow(window_);
    host_->request_end(status);
}

void window_frontend::send(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty() && !end_requested_) host_->send_scancodes(bytes.data(), bytes.size());
    bytes.clear();
}

// SDL reads the host's locks from the display server when the window gains
// the keyboard focus; until then, and from then on, the machine follows it.
void window_frontend::follow_host_locks() {
    observe_locks();
    keys_.sync(host_locks(SDL_GetModState()), bytes_);
    send(bytes_);
}

void window_frontend::observe_locks() {
    const machine_state& st = host_->state();
    std::lock_guard lock(host_->state_lock());
    const bool settled =
        st.kbd.kbc_head == st.kbd.kbc_tail && st.irq.pending[1] == 0 && st.irq.in_service[1] == 0;
    keys_.observe_machine(st.kbd.flags, settled);
}

bool window_frontend::refresh(clock_type::time_point now) {
    const bool changed = view_.look(host_->state().video, host_->state_lock());
    const cursor_mark cursor = cursor_of(view_.latest());
    const bool cursor_on = cursor.shown && cursor_blink_on(std::uint64_t(now.time_since_epoch().count()));
    if (!changed && cursor_on == cursor_on_) return false;
    if (changed) {
        view_.show_latest();
        image_ = screen_image(view_.shown(), *font_);
    }
    cursor_on_ = cursor_on;
    window::compose(image_, aspect_, cursor_on ? cursor : cursor_mark{}, next_.data());
    const window::row_span rows =
        window::changed_rows(content_.data(), next_.data(), window::content_height(aspect_));
    if (rows.empty()) return false;
    const std::size_t from = std::size_t(rows.first) * window::content_width;
    const std::size_t to = std::size_t(rows.end) * window::content_width;
    std::copy(next_.begin() + std::ptrdiff_t(from), next_.begin() + std::ptrdiff_t(to),
              content_.begin() + std::ptrdiff_t(from));
    pending_.add(rows);
    return true;
}

// Draws the pending rows (or everything, after a resize or an exposure)
// into the window's surface and sends just those to the display: at a
// whole-number scale block by block, at any other size sharp bilinear
// (SDL's nearest-neighbour where the surface is of another pixel format).
void window_frontend::present() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    const int ch = window::content_height(aspect_);
    const window::rect r = window::place(aspect_, surface->w, surface->h);
    const int scale = window::scale_of(aspect_, r);
    const bool whole = scale >= 1;
    const bool direct =
        surface->format->BytesPerPixel == 4 && (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
                                                surface->format->format == SDL_PIXELFORMAT_ARGB8888);
    const bool sharp = !whole && direct;
    if (sharp && (sharp_.width() != r.w || sharp_.height() != r.h)) exposed_ = true;
    window::row_span rows = pending_;
    if (exposed_ || (!whole && !sharp)) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        rows = {0, ch};
        if (sharp) sharp_.resize(ch, r.w, r.h);
    }
    pending_ = {};
    if (rows.empty()) return;
    SDL_Rect band{r.x, r.y + rows.first * std::max(scale, 1), r.w,
                  (rows.end - rows.first) * std::max(scale, 1)};
    if (direct) {
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const std::size_t pitch = std::size_t(surface->pitch) / 4;
        auto* origin =
            static_cast<std::uint32_t*>(surface->pixels) + std::size_t(r.y) * pitch + std::size_t(r.x);
        if (whole) {
            window::scale_rows(content_.data(), rows, scale, origin, pitch);
        } else {
            const window::row_span out = sharp_.draw(content_.data(), rows, origin, pitch);
            band = {r.x, r.y + out.first, r.w, out.end - out.first};
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else if (whole) {
        SDL_Rect src{0, rows.first, window::content_width, rows.end - rows.first};
        SDL_Rect dst = band;
        SDL_BlitScaled(content_surface_, &src, surface, &dst);
    } else {
        SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_BlitScaled(content_surface_, nullptr, surface, &dst);
    }
    if (exposed_ || (!whole && !sharp))
        SDL_UpdateWindowSurface(window_);
    else if (band.h > 0)
        SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    exposed_ = false;
}

} // namespace

std::unique_ptr<frontend> make_window_frontend(std::string& error) {
    auto fe = std::make_unique<window_frontend>();
    if (!fe->open(error)) return nullptr;
    return fe;
}

} // namespace pc

#else

namespace pc {

std::unique_ptr<frontend> make_window_frontend(std::string& error) {
    error = "this build has no window support (install libsdl2-dev)";
    return nullptr;
}

} // namespace pc

#endif
