// The conversions behind pictool: picture to PNG, a sequence as the viewer
// plays it, that play as an animated GIF, PNG and GIF images to pictures,
// and the picture list of a folder.
#pragma once

#include <functional>
#include <optional>

#include "picfile.h"

namespace pictools {

// Called after each step of a long job with (steps done, steps in all).
using progress_fn = std::function<void(int, int)>;

// --- PNG ---------------------------------------------------------------

// An indexed PNG of the picture: 256 palette entries scaled from six to
// eight bits, pixel for pixel, with a pHYs chunk telling that its pixels are
// 1.2 times as tall as wide (the screen is shown at 4:3).
std::vector<std::uint8_t> png_of(const image& img);

// The picture as the screen shows it, in square pixels: every pixel doubled
// across and down, and the rows stretched to 4:3 as the window does (every
// fifth row twice): a 320x200 picture gives 640x480.
std::vector<std::uint8_t> png_four_three_of(const image& img);

// --- Playing a sequence --------------------------------------------------

// One screen as the viewer shows it, and for how long.
struct shown {
    std::array<std::uint8_t, 320 * 200> pixels; // row-major palette indices
    palette dac;
    int ticks;  // 12 for a still frame, 2 for an animation frame
    int letter; // frame letter's offset from 'A'
    bool operator==(const shown& o) const { return ticks == o.ticks && pixels == o.pixels && dac == o.dac; }
};

struct playback {
    std::vector<shown> screens;
    bool forever = false;       // the last screen is followed by the first again
    bool intro_differs = false; // the first pass differs from the later ones and is left out
};

// The bytes of frame `letter` (0 for 'A'), or nothing if it cannot be opened.
using frame_opener = std::function<std::optional<std::vector<std::uint8_t>>(int letter)>;

// The screens the viewer shows for a sequence started from its menu. A
// sequence that plays for ever is given as the cycle it settles into.
playback play(const frame_opener& open);

// Opens BASE.SCA, BASE.SCB, ... as files.
frame_opener file_opener(const std::filesystem::path& base);

// Hundredths of a second for a number of ticks of the 1193182/65536 Hz clock.
int ticks_to_centiseconds(int ticks);

// --- GIF -----------------------------------------------------------------

// Writes the playback as an animated GIF: every screen with its palette as
// a local colour table, looping for ever where the viewer loops. Its pixels
// are the screen's (320x200, the aspect byte saying they are 1.2 times as
// tall as wide), or with four_three the screen as shown in square pixels:
// doubled and every fifth row once more, 640x480.
// An existing file is kept (fileio::exists_error) unless `e` is replace.
void write_gif(const std::filesystem::path& path, const playback& p,
               fileio::existing e = fileio::existing::replace, const progress_fn& progress = {},
               bool four_three = false);

// How a GIF plays, from whether it loops and its frames (each a hash of the
// whole screen after it): one that plays once is a still sequence; one that
// loops is a loop animation, or a ping-pong one when its frames go forward
// and back again (A B C D C B, as `gif` writes one), of which the frames up
// to the turn (A B C D) are kept.
struct gif_play {
    picture::kind kind = picture::kind::still;
    std::size_t frames = 0; // the frames that make the sequence
    bool operator==(const gif_play&) const = default;
};
gif_play gif_kind(bool loops, const std::vector<std::uint64_t>& frame_hashes);

// --- Import ----------------------------------------------------------------

struct rgba_frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // row-major, 4 bytes a pixel
};

struct import_options {
    bool dither = true;
    // Nothing: as the image plays (a still picture, or a GIF's animation).
    std::optional<picture::kind> kind;
    bool centre = false; // a smaller picture in the middle of a 320x200 one, black around it
    // The source pixels' height over their width; nothing: as the image
    // records it (source_pixel_aspect).
    std::optional<double> pixel_aspect;
};

// The shape of an image's pixels, height over width: the one chosen, else the
// one the image records (a PNG's pHYs, a GIF's aspect byte), else the
// screen's for an image of the PC's own sizes, 320x200 or 640x400 (a
// screenshot of a PC program, pixel for pixel or doubled), else square.
double source_pixel_aspect(int w, int h, std::optional<double> recorded, std::optional<double> chosen = {});

// Reads a PNG or GIF and makes one picture per image frame, fitted into
// 320x200 as the screen shows it (pixels 1.2 times as tall as wide; the
// source's pixels as source_pixel_aspect tells), with at most 256 colours, a
// six-bit palette whose entry 0 is black (the viewer fills the rest of the
// screen with entry 0); the first frame carries the flag of `kind`, or of
// the GIF's own play (gif_kind), which also keeps a ping-pong's frames to
// its turn.
std::vector<image> import_file(const std::filesystem::path& path, const import_options& opt,
                               const progress_fn& progress = {});
// The same for the bytes of a file; `name` is only for messages.
std::vector<image> import_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                const import_options& opt, const progress_fn& progress = {});

// The size in screen pixels that shows a w x h image, whose pixels are
// `pixel_aspect` times as tall as wide, in its own shape within 320x200;
// never wider than w.
std::pair<int, int> fit_size(int w, int h, double pixel_aspect = 1.0);

// The screen's pixel aspect: height over width.
constexpr double screen_pixel_aspect = 1.2;

// Area-averaging resize.
rgba_frame resize(const rgba_frame& in, int w, int h);

// An RGBA frame to a picture whose palette entry 0 is black: exact if it has
// 255 colours besides black or fewer, otherwise quantised with
// libimagequant.
image quantise(const rgba_frame& in, bool dither);

// Makes entry 0 of the picture's palette black without changing how any of
// its pixels look: a black entry, an unused one or a duplicate takes entry
// 0's place. False if every entry is used by a colour of its own.
bool make_entry0_black(image& img);

// The picture in the middle of a 320x200 one, entry 0 around it.
image centred(const image& img);

// Palette entries that the picture's pixels use.
int colours_used(const image& img);

// --- List ------------------------------------------------------------------

struct list_result {
    std::string text;
    std::vector<std::string> warnings;
    std::size_t entries = 0;
    std::size_t kept = 0, added = 0;  // entries of the existing list kept; sequences added
    std::vector<std::string> dropped; // names of entries whose sequence is gone
};
// The picture list for the sequences in `dir`. With the text of an existing
// list: its entries in their order with their descriptions (UTF-8 ones
// converted to code page 437), headings included, less those whose sequence
// is gone, then the new sequences by name; what follows its terminator line
// stays. Every description is kept to what the menu shows of it. Throws
// `error` for an existing list without a terminator line.
list_result make_list(const std::filesystem::path& dir, const std::optional<std::string>& existing = {});

} // namespace pictools
