// window_probe: what the window e2e test and benchmark do to a window.
//
//   window_probe picture FILE              a one-frame loop picture (stays until Esc)
//   window_probe compare WINDOW SHOT ASPECT [CELL_WIDTH]
//       WINDOW, a screenshot of the window's inside (PNG), shows SHOT (the
//       machine's PNG: 640x480 for ASPECT four_three, 640x400 for square) at
//       a whole-number scale, centred on black. The text cursor may stand
//       over one cell, CELL_WIDTH picture pixels wide (8, or 16 in the
//       40-column modes). Exit 0 when it does, 1 when not.
//   window_probe compare-filled WINDOW SHOT
//       WINDOW shows SHOT filled into the largest rectangle of its shape,
//       centred on black, scaled by no whole number (2 to 3 times).
//   window_probe same A B                  two PNGs have the same pixels
//   window_probe close WINDOW_ID           asks the window to close, as a window manager does
//   window_probe latency WINDOW_ID KEY1 KEY2 N [X Y W H]
//       presses KEY1 and KEY2 (X keysym names) by turns, N times in all, and
//       reports how long each took to change the window's pixels (those of
//       the rectangle X Y W H only, if given: a smaller area is read faster).
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if PROBE_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#endif

namespace {

struct picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return rgb.data() + (std::size_t(y) * width + x) * 3; }
};

bool read_png(const char* path, picture& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        std::fprintf(stderr, "window_probe: %s: %s\n", path, img.message);
        return false;
    }
    img.format = PNG_FORMAT_RGB;
    out.width = int(img.width);
    out.height = int(img.height);
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "window_probe: %s: %s\n", path, img.message);
        png_image_free(&img);
        return false;
    }
    return true;
}

// Full screen, flag 1 (loop animation of one frame). The palette runs every
// channel through all 64 levels; the pixels hold bands of all 256 colours and
// a one-pixel checkerboard, so a row or column shown twice or lost shows.
int write_picture(const char* path) {
    std::vector<std::uint8_t> file(772 + 320 * 200);
    file[0] = 319 & 0xFF;
    file[1] = 319 >> 8;
    file[2] = 199;
    file[3] = 1;
    for (int i = 0; i < 256; ++i) {
        file[4 + i * 3] = std::uint8_t(i & 63);
        file[5 + i * 3] = std::uint8_t((i * 5 + 17) & 63);
        file[6 + i * 3] = std::uint8_t(63 - (i >> 2));
    }
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y) {
            std::uint8_t v;
            if (x == 0 || y == 0 || x == 319 || y == 199)
                v = 255;
            else if (y < 120)
                v = std::uint8_t(x + (y / 15) * 40);
            else
                v = (x ^ y) & 1 ? 200 : 7;
            file[772 + std::size_t(x) * 200 + std::size_t(y)] = v; // column by column
        }
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::perror(path);
        return 2;
    }
    return 0;
}

int compare(const char* window_path, const char* shot_path, const std::string& aspect, int cell_width) {
    picture win, shot;
    if (!read_png(window_path, win) || !read_png(shot_path, shot)) return 2;
    const bool four_three = aspect == "four_three";
    const int ch = four_three ? 480 : 400;
    if (shot.width != 640 || shot.height != ch) {
        std::fprintf(stderr, "window_probe: %s is %dx%d, not 640x%d\n", shot_path, shot.width, shot.height,
                     ch);
        return 2;
    }
    const int s = std::min(win.width / 640, win.height / ch);
    if (s < 1) {
        std::printf("window %dx%d is smaller than the content\n", win.width, win.height);
        return 1;
    }
    const int x0 = (win.width - 640 * s) / 2, y0 = (win.height - ch * s) / 2;
    long border = 0, inside = 0;
    int first_x = -1, first_y = -1;
    // Differences by picture pixel: all must lie on the cursor lines of one cell.
    int cell_col = -1, cell_row = -1;
    bool cursor_shape = true;
    std::uint8_t cursor_rgb[3] = {};
    for (int y = 0; y < win.height; ++y)
        for (int x = 0; x < win.width; ++x) {
            const std::uint8_t* w = win.at(x, y);
            const int cx = x - x0, cy = y - y0;
            if (cx < 0 || cy < 0 || cx >= 640 * s || cy >= ch * s) {
                if (w[0] || w[1] || w[2]) ++border;
                continue;
            }
            // The shot is the content; sy is the row of the 640x400 picture
            // shown there, for the cursor's lines.
            const int sx = cx / s, sy = four_three ? ((2 * (cy / s) + 1) * 400) / 960 : cy / s;
            if (std::memcmp(w, shot.at(sx, cy / s), 3) == 0) continue;
            if (inside++ == 0) {
                first_x = x;
                first_y = y;
                cell_col = sx / cell_width;
                cell_row = sy / 16;
                std::memcpy(cursor_rgb, w, 3);
            }
            const bool on_line = sy % 16 == 13 || sy % 16 == 14;
            if (!on_line || sx / cell_width != cell_col || sy / 16 != cell_row ||
                std::memcmp(w, cursor_rgb, 3) != 0)
                cursor_shape = false;
        }
    if (border) {
        std::printf("%ld pixels outside the content are not black\n", border);
        return 1;
    }
    if (inside == 0) {
        std::printf("same (scale %d)\n", s);
        return 0;
    }
    if (cursor_shape) {
        std::printf("same, cursor at %d,%d (scale %d)\n", cell_col, cell_row, s);
        return 0;
    }
    const std::uint8_t* w = win.at(first_x, first_y);
    std::printf("%ld pixels differ, first at %d,%d: window %02x%02x%02x\n", inside, first_x, first_y, w[0],
                w[1], w[2]);
    return 1;
}

// WINDOW shows SHOT filled into the largest rectangle of its shape, centred
// on black, at 2 to 3 times (no whole number): the window's pixel where
// each shot pixel's middle falls is that pixel's colour (sharp bilinear
// blends only near the edges between pixels). For a picture without a
// text cursor.
int compare_filled(const char* window_path, const char* shot_path) {
    picture win, shot;
    if (!read_png(window_path, win) || !read_png(shot_path, shot)) return 2;
    int w = win.width, h = int(long(win.width) * shot.height / shot.width);
    if (h > win.height) {
        h = win.height;
        w = int(long(win.height) * shot.width / shot.height);
    }
    const int x0 = (win.width - w) / 2, y0 = (win.height - h) / 2;
    if (w < 2 * shot.width) {
        std::printf("a %dx%d window fills %dx%d: less than twice the shot\n", win.width, win.height, w, h);
        return 1;
    }
    long border = 0, wrong = 0;
    for (int y = 0; y < win.height; ++y)
        for (int x = 0; x < win.width; ++x)
            if ((x < x0 || y < y0 || x >= x0 + w || y >= y0 + h) &&
                std::memcmp(win.at(x, y), "\0\0\0", 3) != 0)
                ++border;
    int first_x = -1, first_y = -1;
    for (int sy = 0; sy < shot.height; ++sy)
        for (int sx = 0; sx < shot.width; ++sx) {
            const int x = x0 + int((sx + 0.5) * w / shot.width), y = y0 + int((sy + 0.5) * h / shot.height);
            if (std::memcmp(win.at(x, y), shot.at(sx, sy), 3) == 0) continue;
            if (wrong++ == 0) first_x = sx, first_y = sy;
        }
    if (border || wrong) {
        std::printf("%ld pixels outside the picture not black; %ld picture pixels differ, first %d,%d\n",
                    border, wrong, first_x, first_y);
        return 1;
    }
    std::printf("same, filled at %dx%d\n", w, h);
    return 0;
}

int same(const char* a_path, const char* b_path) {
    picture a, b;
    if (!read_png(a_path, a) || !read_png(b_path, b)) return 2;
    if (a.width != b.width || a.height != b.height || a.rgb != b.rgb) {
        std::printf("%s and %s differ\n", a_path, b_path);
        return 1;
    }
    return 0;
}

#if PROBE_HAVE_X11

Display* open_display() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) std::fprintf(stderr, "window_probe: cannot open display %s\n", XDisplayName(nullptr));
    return d;
}

int close_window(Window w) {
    Display* d = open_display();
    if (!d) return 2;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

struct area {
    int x, y, w, h;
};

std::vector<char> grab(Display* d, Window w, area a) {
    XImage* img = XGetImage(d, w, a.x, a.y, unsigned(a.w), unsigned(a.h), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<char> px(img->data, img->data + std::size_t(img->bytes_per_line) * std::size_t(a.h));
    XDestroyImage(img);
    return px;
}

// Keys go in through the XTEST extension, as from a keyboard. libXtst is
// there wherever xdotool is; its headers need not be.
int latency(Window w, const char* key1, const char* key2, int n, area region) {
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    using fake_key_fn = int (*)(Display*, unsigned, Bool, unsigned long);
    auto fake_key = xtst ? reinterpret_cast<fake_key_fn>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fake_key) {
        std::fprintf(stderr, "window_probe: libXtst.so.6 not found\n");
        return 2;
    }
    Display* d = open_display();
    if (!d) return 2;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, w, &attr)) return 2;
    if (region.w <= 0 || region.h <= 0) region = {0, 0, attr.width, attr.height};
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    const KeyCode codes[2] = {XKeysymToKeycode(d, XStringToKeysym(key1)),
                              XKeysymToKeycode(d, XStringToKeysym(key2))};
    if (!codes[0] || !codes[1]) {
        std::fprintf(stderr, "window_probe: unknown key %s or %s\n", key1, key2);
        return 2;
    }
    std::vector<double> ms;
    int missed = 0;
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120)); // let the screen settle
        const auto before = grab(d, w, region);
        const auto t0 = std::chrono::steady_clock::now();
        fake_key(d, codes[i % 2], True, CurrentTime);
        fake_key(d, codes[i % 2], False, CurrentTime);
        XFlush(d);
        bool changed = false;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
            if (grab(d, w, region) != before) {
                changed = true;
                break;
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (changed)
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        else
            ++missed;
    }
    XCloseDisplay(d);
    if (ms.empty()) {
        std::printf("no key changed the window\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("key to window: median %.1f ms, 90th percentile %.1f ms, max %.1f ms over %zu keys",
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), ms.size());
    if (missed) std::printf(", %d without a change", missed);
    std::printf("\n");
    return 0;
}

#endif

int usage() {
    std::fputs("usage: window_probe picture FILE | compare WINDOW.png SHOT.png four_three|square [8|16] |\n"
               "       same A.png B.png | close WINDOW_ID | latency WINDOW_ID KEY1 KEY2 N [X Y W H]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "picture" && argc == 3) return write_picture(argv[2]);
    if (cmd == "compare-filled" && argc == 4) return compare_filled(argv[2], argv[3]);
    if (cmd == "compare" && (argc == 5 || argc == 6)) {
        const int cell_width = argc == 6 ? std::atoi(argv[5]) : 8;
        if (cell_width != 8 && cell_width != 16) return usage();
        return compare(argv[2], argv[3], argv[4], cell_width);
    }
    if (cmd == "same" && argc == 4) return same(argv[2], argv[3]);
#if PROBE_HAVE_X11
    if (cmd == "close" && argc == 3) return close_window(Window(std::strtoul(argv[2], nullptr, 0)));
    if (cmd == "latency" && (argc == 6 || argc == 10)) {
        area region{0, 0, 0, 0};
        if (argc == 10)
            region = {std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9])};
        return latency(Window(std::strtoul(argv[2], nullptr, 0)), argv[3], argv[4], std::atoi(argv[5]),
                       region);
    }
#else
    if (cmd == "close" || cmd == "latency") {
        std::fputs("window_probe: built without X11 (install libx11-dev)\n", stderr);
        return 2;
    }
#endif
    return usage();
}
