// A sequence played as the viewer plays it from its menu: the frame order
// of its sequencer, mode 13h before every still frame, animation frames
// drawn over the screen before them.
#include <algorithm>
#include <cmath>
#include <map>

#include "pc/palettes.h"
#include "pictool_core.h"

namespace pictools {

namespace fs = std::filesystem;

void screen::set_mode() {
    vram.fill(0);
    std::copy_n(pc::vga_default_palette, picture::palette_size, dac.begin());
}

int ticks_to_centiseconds(int ticks) {
    return int(std::lround(ticks * 100.0 * 65536.0 / 1193182.0));
}

frame_opener file_opener(const fs::path& base) {
    return [base](int letter) -> std::optional<std::vector<std::uint8_t>> {
        int c = picture::first_frame_letter + letter;
        if (c <= ' ' || c > '~' || c == '/') return std::nullopt;
        fs::path p = base;
        p += std::string(picture::extension) + char(c);
        try {
            return read_file(p);
        } catch (const error&) {
            return std::nullopt;
        }
    };
}

namespace {

// What decides everything the viewer shows from a point on.
struct state {
    int letter;
    int anim;
    std::size_t before; // index of the first screen shown from this state
};

constexpr std::size_t max_screens = 4096;

} // namespace

playback play(const frame_opener& open) {
    enum { still = 0, loop = 1, forward = 2, backward = 3 };
    screen scr;
    scr.set_mode();
    std::vector<shown> out;
    std::vector<screen> before; // the screen as each shown one began
    std::multimap<std::pair<int, int>, std::size_t> seen;
    std::map<int, std::optional<std::vector<std::uint8_t>>> cache;
    auto fetch = [&](int letter) -> const std::optional<std::vector<std::uint8_t>>& {
        auto it = cache.find(letter);
        if (it == cache.end()) it = cache.emplace(letter, open(letter)).first;
        return it->second;
    };

    int letter = 0, anim = still;
    std::optional<std::size_t> cycle;
    while (true) {
        // The same frame letter, state and screen as before: from here on
        // the viewer repeats itself.
        auto [lo, hi] = seen.equal_range({letter, anim});
        for (auto it = lo; it != hi && !cycle; ++it)
            if (before[it->second] == scr) cycle = it->second;
        if (cycle) break;
        if (out.size() >= max_screens) throw error("the sequence does not settle into a cycle");
        seen.emplace(std::pair{letter, anim}, out.size());
        before.push_back(scr);

        const auto* file = &fetch(letter);
        if (!*file) {
            if (anim == loop) {
                letter = 0;
                file = &fetch(letter);
            } else if (anim == forward) {
                letter -= 2;
                anim = backward;
                file = &fetch(letter);
            }
            if (!*file) break;
        }
        const auto& bytes = **file;
        int ticks = 2;
        if (anim == still) {
            scr.set_mode();
            // A file too short for its header opens a still sequence.
            std::int16_t y = bytes.size() >= 4 ? std::int16_t(bytes[2] | bytes[3] << 8) : 0;
            picture::kind k = picture::kind_of(y);
            if (k == picture::kind::pingpong)
                anim = forward;
            else if (k == picture::kind::loop)
                anim = loop;
            else
                ticks += 10;
        }
        scr.draw(bytes);
        shown s;
        std::copy_n(scr.vram.begin(), s.pixels.size(), s.pixels.begin());
        s.dac = scr.dac;
        s.ticks = ticks;
        s.letter = letter;
        out.push_back(s);

        if (anim == backward) {
            if (--letter == -1) {
                letter = 1;
                anim = forward;
            }
        } else {
            ++letter;
        }
    }

    playback p;
    if (!cycle) {
        p.screens = std::move(out);
        return p;
    }
    p.forever = true;
    std::vector<shown> intro(out.begin(), out.begin() + std::ptrdiff_t(*cycle));
    std::vector<shown> loop_part(out.begin() + std::ptrdiff_t(*cycle), out.end());
    // The first pass usually ends as the cycle does (the first frame shown
    // from a cleared screen, then the same frames again): turn the cycle so
    // that it starts where the sequence starts.
    while (!intro.empty() && intro.back() == loop_part.back()) {
        intro.pop_back();
        std::rotate(loop_part.rbegin(), loop_part.rbegin() + 1, loop_part.rend());
    }
    p.intro_differs = !intro.empty();
    p.screens = std::move(loop_part);
    return p;
}

} // namespace pictools
