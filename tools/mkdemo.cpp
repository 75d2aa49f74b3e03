// mkdemo: writes the bundled demo pictures and their picvu.lst into a folder.
// Everything is drawn here, with fixed arithmetic, so every run gives the
// same bytes.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "picfile.h"

namespace fs = std::filesystem;
using pictools::image;

namespace {

constexpr double pi = std::numbers::pi;

struct rgb {
    double r, g, b; // six-bit scale, 0 to 63
};

// Entries first..last of the palette run smoothly from `a` to `b`.
void ramp(image& img, int first, int last, rgb a, rgb b) {
    for (int i = first; i <= last; ++i) {
        double t = last == first ? 0.0 : double(i - first) / double(last - first);
        img.set_rgb(i, int(std::lround(a.r + (b.r - a.r) * t)), int(std::lround(a.g + (b.g - a.g) * t)),
                    int(std::lround(a.b + (b.b - a.b) * t)));
    }
}

// A palette through several colours at even steps over entries first..last.
void gradient(image& img, int first, int last, const std::vector<rgb>& stops) {
    int spans = int(stops.size()) - 1;
    for (int s = 0; s < spans; ++s) {
        int a = first + (last - first) * s / spans;
        int b = first + (last - first) * (s + 1) / spans;
        ramp(img, a, b, stops[std::size_t(s)], stops[std::size_t(s) + 1]);
    }
}

int clamp_index(double v, int lo, int hi) {
    long i = std::lround(v);
    return int(i < lo ? lo : i > hi ? hi : i);
}

image plasma() {
    image img(320, 200);
    for (int i = 0; i < 256; ++i) {
        double t = 2 * pi * i / 256.0;
        img.set_rgb(i, int(std::lround(31.5 + 31.5 * std::sin(t))),
                    int(std::lround(31.5 + 31.5 * std::sin(t + 2 * pi / 3))),
                    int(std::lround(31.5 + 31.5 * std::sin(t + 4 * pi / 3))));
    }
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            double v = std::sin(x / 16.0) + std::sin(y / 11.0) + std::sin((x + y) / 23.0) +
                       std::sin(std::hypot(x - 160.0, y - 100.0) / 9.0);
            img.at(x, y) = std::uint8_t(clamp_index((v + 4.0) * 32.0, 0, 255));
        }
    return img;
}

image mandelbrot() {
    image img(200, 150);
    img.set_rgb(0, 0, 0, 0); // inside the set
    gradient(img, 1, 255, {{0, 0, 16}, {0, 24, 48}, {40, 63, 63}, {63, 48, 8}, {40, 4, 0}, {8, 0, 16}});
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            double cr = -2.1 + 2.8 * x / img.width, ci = -1.05 + 2.1 * y / img.height;
            double zr = 0, zi = 0;
            int n = 0;
            while (n < 254 && zr * zr + zi * zi < 4.0) {
                double t = zr * zr - zi * zi + cr;
                zi = 2 * zr * zi + ci;
                zr = t;
                ++n;
            }
            img.at(x, y) = std::uint8_t(n == 254 ? 0 : 1 + (n * 7) % 255);
        }
    return img;
}

image tile() {
    image img(64, 64);
    gradient(img, 0, 255, {{12, 4, 0}, {63, 40, 0}, {63, 63, 40}, {20, 40, 10}, {12, 4, 0}});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            double d = std::hypot(x - 31.5, y - 31.5);
            int v = ((x ^ y) * 4 + int(d * 6)) & 255;
            img.at(x, y) = std::uint8_t(v);
        }
    return img;
}

image tunnel() {
    image img(320, 200);
    gradient(img, 0, 255, {{0, 0, 0}, {0, 40, 10}, {50, 63, 30}, {0, 30, 40}, {0, 0, 0}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            double dx = x - 160.0, dy = (y - 100.0) * 1.2;
            double r = std::hypot(dx, dy) + 1.0;
            double a = std::atan2(dy, dx) / (2 * pi);
            // A spiral: a whole turn of the angle adds 256, so it has no seam.
            int v = int(1600.0 / r + (a + 1.0) * 256.0);
            img.at(x, y) = std::uint8_t(v & 255);
        }
    return img;
}

image wheel(int frame, int frames) {
    image img(320, 200);
    img.set_rgb(0, 0, 0, 8); // background
    for (int i = 1; i < 256; ++i) {
        double h = 6.0 * (i - 1) / 255.0; // hue in sixths
        auto part = [&](double off) {
            double d = std::fmod(h + off, 6.0);
            double v = d < 1 ? d : d < 3 ? 1 : d < 4 ? 4 - d : 0;
            return int(std::lround(63 * v));
        };
        img.set_rgb(i, part(0), part(4), part(2));
    }
    double turn = double(frame) / frames;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            // Rows are 1.2 times as tall as columns are wide on a 4:3 screen.
            double dx = x - 159.5, dy = (y - 99.5) * 1.2;
            double r = std::hypot(dx, dy);
            if (r > 92 || r < 18) {
                img.at(x, y) = 0;
                continue;
            }
            double a = std::atan2(dy, dx) / (2 * pi) + 1.0 + turn;
            img.at(x, y) = std::uint8_t(1 + int(std::fmod(a, 1.0) * 255.0) % 255);
        }
    return img;
}

image ball(int frame, int frames) {
    image img(320, 200);
    gradient(img, 0, 119, {{4, 8, 30}, {20, 40, 63}, {50, 56, 63}});               // sky
    ramp(img, 120, 127, {10, 30, 6}, {4, 14, 2});                                  // ground
    gradient(img, 128, 255, {{10, 0, 0}, {48, 4, 4}, {63, 40, 30}, {63, 63, 63}}); // ball
    double t = double(frame) / frames;
    double cx = 160 + 110 * std::sin(2 * pi * t);
    double cy = 170 - 130 * std::fabs(std::sin(2 * pi * t));
    constexpr double radius = 22;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            std::uint8_t v = y >= 192 ? std::uint8_t(120 + (y - 192)) : std::uint8_t(y * 119 / 191);
            double dx = x - cx, dy = (y - cy) * 1.2; // round on a 4:3 screen
            if (dx * dx + dy * dy <= radius * radius) {
                // Light from the upper left.
                double nz = std::sqrt(std::max(0.0, 1.0 - (dx * dx + dy * dy) / (radius * radius)));
                double light = std::max(0.0, (-dx * 0.5 - dy * 0.6) / radius + nz * 0.62);
                v = std::uint8_t(clamp_index(128 + light * 127, 128, 255));
            }
            img.at(x, y) = v;
        }
    return img;
}

image star(int frame, int frames) {
    image img(160, 160);
    gradient(img, 0, 255, {{6, 0, 12}, {30, 0, 40}, {63, 20, 30}, {63, 50, 0}, {63, 63, 50}});
    double size = 24 + 52.0 * frame / (frames - 1);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x) {
            double dx = x - 79.5, dy = (y - 79.5) * 1.2; // upright on a 4:3 screen
            double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
            double edge = size * (0.62 + 0.38 * std::cos(5 * a));
            int v = r < edge ? clamp_index(255 - 150 * r / edge, 0, 255) : clamp_index(r / 4, 0, 40);
            img.at(x, y) = std::uint8_t(v);
        }
    return img;
}

struct sequence {
    std::string name;
    std::string description;
    std::vector<image> frames;
};

std::vector<sequence> demo_set() {
    std::vector<sequence> set;
    set.push_back({"STILLS", "Stills: plasma, fractal", {plasma(), mandelbrot(), tile(), tunnel()}});
    sequence w{"WHEEL", "Loop: colour wheel", {}};
    for (int i = 0; i < 8; ++i)
        w.frames.push_back(wheel(i, 8));
    w.frames[0].flag = picture::flag_of(picture::kind::loop);
    set.push_back(std::move(w));
    sequence b{"BALL", "Loop: bouncing ball", {}};
    for (int i = 0; i < 12; ++i)
        b.frames.push_back(ball(i, 12));
    b.frames[0].flag = picture::flag_of(picture::kind::loop);
    set.push_back(std::move(b));
    sequence s{"PULSE", "Ping-pong: pulsing star", {}};
    for (int i = 0; i < 6; ++i)
        s.frames.push_back(star(i, 6));
    s.frames[0].flag = picture::flag_of(picture::kind::pingpong);
    set.push_back(std::move(s));
    return set;
}

bool same_contents(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    try {
        return pictools::read_file(p) == bytes;
    } catch (const pictools::error&) {
        return false;
    }
}

void usage(std::FILE* to) {
    std::fputs("usage: mkdemo [--force] DIR\n"
               "Writes the demo picture sequences and their picvu.lst into DIR (made if missing).\n"
               "Files already there with other contents are kept unless --force is given.\n",
               to);
}

} // namespace

int main(int argc, char** argv) {
    bool force = false;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--force") {
            force = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "mkdemo: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else if (dir.empty()) {
            dir = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (dir.empty()) {
        usage(stderr);
        return 2;
    }
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw pictools::error(dir + ": " + ec.message());

        // Everything is made first and checked against what is there, so
        // that a refusal writes nothing.
        std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> files;
        std::vector<fs::path> stale;
        std::string list = pictools::list_line(".", "-- Demo pictures --");
        for (const auto& seq : demo_set()) {
            for (std::size_t i = 0; i < seq.frames.size(); ++i)
                files.emplace_back(fs::path(dir) / picture::frame_name(seq.name, int(i)),
                                   pictools::encode(seq.frames[i]));
            // A frame already there after the last would join the sequence.
            fs::path after = fs::path(dir) / picture::frame_name(seq.name, int(seq.frames.size()));
            if (fs::exists(after, ec)) {
                if (!force)
                    throw pictools::error(after.string() + " exists and would join the " + seq.name +
                                          " sequence (--force removes it)");
                stale.push_back(after);
            }
            list += pictools::list_line(seq.name, seq.description);
        }
        list += pictools::list_end();
        files.emplace_back(fs::path(dir) / "picvu.lst", std::vector<std::uint8_t>(list.begin(), list.end()));

        std::vector<std::size_t> to_write;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& [path, bytes] = files[i];
            if (!fs::exists(path, ec)) {
                to_write.push_back(i);
            } else if (!same_contents(path, bytes)) {
                if (!force)
                    throw pictools::error(path.string() +
                                          " exists with other contents (--force overwrites it)");
                to_write.push_back(i);
            }
        }
        for (const auto& p : stale) {
            fs::remove(p, ec);
            if (ec) throw pictools::error(p.string() + ": " + ec.message());
        }
        for (std::size_t i : to_write)
            pictools::write_atomic(files[i].first, files[i].second);
    } catch (const pictools::error& e) {
        std::fprintf(stderr, "mkdemo: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdemo: %s\n", e.what());
        return 1;
    }
    return 0;
}
