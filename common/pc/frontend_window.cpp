// The window front end: the machine's screen in an SDL2 window, host keys
// as PC scan codes. Every SDL call happens on the front end's own thread,
// which also opens the window, so the machine can fall back to another
// front end when that fails.
#include "pc/frontend.h"

#if PC_HAVE_SDL2

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/render.h"
#include "pc/window_keys.h"

namespace pc {

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// After a key, the screen is looked at this often for a while, so that the
// program's answer shows at once rather than at the next regular look.
constexpr auto frame_interval = std::chrono::nanoseconds(1'000'000'000 / 70);
constexpr auto quick_interval = 2ms;
constexpr auto quick_period = 150ms;

window::aspect aspect_from_env() {
    const char* a = std::getenv("PC_ASPECT");
    return a && std::strcmp(a, "square") == 0 ? window::aspect::square : window::aspect::four_three;
}

window::locks host_locks(Uint16 mod) { return {(mod & KMOD_NUM) != 0, (mod & KMOD_CAPS) != 0}; }

class window_frontend final : public frontend {
  public:
    ~window_frontend() override { stop(); }

    // Opens the (hidden) window on the new thread; false with a message
    // when there is no display or no renderer.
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
    void end();
    void observe_locks();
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
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    window::aspect aspect_ = window::aspect::four_three;
    const font* font_ = nullptr;
    window::key_translator keys_;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<video_state> shown_; // what the content was made from
    std::unique_ptr<video_state> live_;  // the latest look at the machine
    std::vector<rgb> image_;
    std::vector<std::uint32_t> content_;
    bool cursor_on_ = false;
    bool have_content_ = false;
    bool end_requested_ = false;
    bool exposed_ = false; // the window must be presented again
    clock_type::time_point quick_until_{};
};

bool window_frontend::open(std::string& error) {
    try {
        font_ = &console_font_16();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    thread_ = std::thread([this] { thread_main(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return phase_ != phase::opening; });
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

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool window_frontend::open_sdl(std::string& error) {
    // Without a display SDL would go on to drivers that show nothing (or
    // print warnings of the libraries it tries): a window then is no window.
    // SDL_VIDEODRIVER set by the user overrides this.
    const bool chosen_driver = set("SDL_VIDEODRIVER");
    if (!chosen_driver && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        error = "cannot open a window: no display (DISPLAY is not set)";
        return false;
    }
    if (!chosen_driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, set("WAYLAND_DISPLAY") ? "wayland,x11" : "x11");
    // The machine handles its own signals; the screen saver may run while the
    // menu waits.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const char* display = std::getenv("DISPLAY");
        error = std::string("cannot open a window") + (display ? std::string(" on display ") + display : "") +
                ": " + SDL_GetError();
        SDL_Quit();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!chosen_driver && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        error = std::string("cannot open a window: no display (only SDL's ") + driver + " video driver works)";
        SDL_Quit();
        return false;
    }
    aspect_ = aspect_from_env();
    const int ch = window::content_height(aspect_);
    SDL_Rect usable{0, 0, window::content_width, ch};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int s = window::default_scale(aspect_, usable.w, usable.h);
    window_ = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               window::content_width * s, ch * s,
                               SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_)
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     window::content_width, ch);
    if (!texture_) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        close_sdl();
        return false;
    }
    SDL_SetWindowMinimumSize(window_, window::content_width / 4, ch / 4);
    SDL_StopTextInput(); // only scan codes are wanted: no input method
    return true;
}

void window_frontend::close_sdl() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
}

void window_frontend::run() {
    shown_ = std::make_unique<video_state>();
    live_ = std::make_unique<video_state>();
    content_.assign(std::size_t(window::content_width) * window::content_height(aspect_), 0);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);

    // The machine follows the host's locks from the start.
    observe_locks();
    keys_.sync(host_locks(SDL_GetModState()), bytes_);
    send(bytes_);

    auto last_present = clock_type::time_point{};
    bool dirty = true; // the window needs presenting
    auto next_look = clock_type::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ != phase::running) break;
        }
        auto now = clock_type::now();
        SDL_Event ev;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_look - now).count();
        if (SDL_WaitEventTimeout(&ev, int(std::max<long long>(wait, 0)))) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
        now = clock_type::now();
        if (now < next_look) continue;
        if (refresh(now) || exposed_) dirty = true;
        exposed_ = false;
        if (dirty && now - last_present >= frame_interval - 1ms) {
            present();
            last_present = now;
            dirty = false;
        }
        // At most 70 presents a second; quick looks for a while after a key.
        const auto step = now < quick_until_ ? quick_interval : frame_interval;
        next_look = dirty ? last_present + frame_interval : now + step;
    }
}

void window_frontend::handle(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_QUIT:
        end();
        break;
    case SDL_WINDOWEVENT:
        if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            keys_.release_all(bytes_);
            send(bytes_);
        } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            observe_locks();
            keys_.sync(host_locks(SDL_GetModState()), bytes_);
            send(bytes_);
        } else if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
            end();
        } else {
            // Resized, exposed, shown: presented again at the next look.
            exposed_ = true;
        }
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        observe_locks();
        keys_.key(ev.key.keysym.scancode, ev.type == SDL_KEYDOWN, ev.key.repeat != 0,
                  host_locks(ev.key.keysym.mod), bytes_);
        send(bytes_);
        quick_until_ = clock_type::now() + quick_period;
        break;
    default:
        break;
    }
}

// Closing the window ends the machine; the window goes at once, the rest
// when the program has ended and the machine stops the front end.
void window_frontend::end() {
    if (end_requested_) return;
    end_requested_ = true;
    SDL_HideWindow(window_);
    host_->request_end(0);
}

void window_frontend::send(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty() && !end_requested_) host_->send_scancodes(bytes.data(), bytes.size());
    bytes.clear();
}

void window_frontend::observe_locks() {
    const machine_state& st = host_->state();
    std::lock_guard lock(host_->state_lock());
    const bool settled =
        st.kbd.kbc_head == st.kbd.kbc_tail && st.irq.pending[1] == 0 && st.irq.in_service[1] == 0;
    keys_.observe_machine(st.kbd.flags, settled);
}

bool window_frontend::refresh(clock_type::time_point now) {
    const video_state& v = host_->state().video;
    video_state& live = *live_;
    {
        std::lock_guard lock(host_->state_lock());
        live.mode = v.mode;
        live.cursor_x = v.cursor_x;
        live.cursor_y = v.cursor_y;
        std::memcpy(live.dac, v.dac, sizeof live.dac);
        std::memcpy(live.text, v.text, sizeof live.text);
    }
    // Programs write the frame buffer without the lock: read it as it is.
    if (live.mode != mode_text) std::memcpy(live.vram, v.vram, sizeof live.vram);

    const bool changed = !have_content_ || window::screen_differs(live, *shown_);
    const window::cursor_mark cursor = window::cursor_of(live);
    const bool cursor_on =
        cursor.shown && window::cursor_blink_on(std::uint64_t(now.time_since_epoch().count()));
    if (!changed && cursor_on == cursor_on_) return false;
    if (changed) {
        std::swap(shown_, live_);
        image_ = screen_image(*shown_, *font_);
    }
    cursor_on_ = cursor_on;
    window::compose(image_, aspect_, cursor_on ? cursor : window::cursor_mark{}, content_.data());
    SDL_UpdateTexture(texture_, nullptr, content_.data(), window::content_width * 4);
    have_content_ = true;
    return true;
}

void window_frontend::present() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const window::rect r = window::place(aspect_, w, h);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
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
