// A sequence played as the viewer plays it from its menu: the frame order
// of its sequencer, mode 13h before every still frame, animation frames
// drawn over the screen before them.
#include <algorithm>
#include <cmath>
#include <map>

#include "fileio/palettes.h"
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

constexpr std::size_t max_screens = 4096;

// The viewer's sequencer: which frame it shows next and in which mode.
class player {
  public:
    explicit player(const frame_opener& open) : open_(open) { scr_.set_mode(); }

    // Plays until the sequence ends or repeats itself; then the screens
    // shown, and where the repetition starts.
    std::optional<std::size_t> run() {
        while (true) {
            if (auto c = repeats()) return c;
            if (out_.size() >= max_screens) throw error("the sequence does not settle into a cycle");
            seen_.emplace(std::pair{letter_, anim_}, out_.size());
            before_.push_back(scr_);
            const auto* file = next_file();
            if (!file) return std::nullopt;
            show(*file);
            advance();
        }
    }
    std::vector<shown>& screens() { return out_; }

  private:
    enum { still = 0, loop = 1, forward = 2, backward = 3 };
    using bytes = std::vector<std::uint8_t>;

    // The same frame letter, state and screen as before: from here on the
    // viewer repeats itself.
    std::optional<std::size_t> repeats() const {
        auto [lo, hi] = seen_.equal_range({letter_, anim_});
        for (auto it = lo; it != hi; ++it)
            if (before_[it->second] == scr_) return it->second;
        return std::nullopt;
    }

    const std::optional<bytes>& fetch(int letter) {
        auto it = cache_.find(letter);
        if (it == cache_.end()) it = cache_.emplace(letter, open_(letter)).first;
        return it->second;
    }

    // The file of the current letter; past the last frame a loop starts
    // again and a ping-pong turns back. Nothing when the sequence ends.
    const bytes* next_file() {
        const auto* file = &fetch(letter_);
        if (!*file) {
            if (anim_ == loop) {
                letter_ = 0;
                file = &fetch(letter_);
            } else if (anim_ == forward) {
                letter_ -= 2;
                anim_ = backward;
                file = &fetch(letter_);
            }
        }
        return *file ? &**file : nullptr;
    }

    void show(const bytes& file) {
        int ticks = 2;
        if (anim_ == still) {
            scr_.set_mode();
            // A file too short for its header opens a still sequence.
            std::int16_t y = file.size() >= 4 ? std::int16_t(file[2] | file[3] << 8) : 0;
            picture::kind k = picture::kind_of(y);
            if (k == picture::kind::pingpong)
                anim_ = forward;
            else if (k == picture::kind::loop)
                anim_ = loop;
            else
                ticks += 10;
        }
        scr_.draw(file);
        shown s;
        std::copy_n(scr_.vram.begin(), s.pixels.size(), s.pixels.begin());
        s.dac = scr_.dac;
        s.ticks = ticks;
        s.letter = letter_;
        out_.push_back(s);
    }

    void advance() {
        if (anim_ != backward) {
            ++letter_;
        } else if (--letter_ == -1) {
            letter_ = 1;
            anim_ = forward;
        }
    }

    const frame_opener& open_;
    screen scr_;
    int letter_ = 0, anim_ = still;
    std::vector<shown> out_;
    std::vector<screen> before_; // the screen as each shown one began
    std::multimap<std::pair<int, int>, std::size_t> seen_;
    std::map<int, std::optional<bytes>> cache_;
};

} // namespace

playback play(const frame_opener& open) {
    player pl(open);
    std::optional<std::size_t> cycle = pl.run();
    std::vector<shown>& out = pl.screens();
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
