// Reading the images that import takes in.
#pragma once

#include "pictool_core.h"

namespace pictools {

struct png_contents {
    rgba_frame frame;
    bool indexed = false; // a palette PNG: its indices and palette too
    std::vector<std::uint8_t> indices;
    std::array<std::uint8_t, 768> cmap{};
    int colours = 0;
};

// `name` is only for messages. Both throw `error` for a damaged image.
png_contents read_png(const std::vector<std::uint8_t>& bytes, const std::string& name);

// Called with the GIF's screen after each frame is drawn on it (frame 1 is
// the first), and the number of frames.
using gif_frame_fn = std::function<void(const rgba_frame& screen, int frame, int frames)>;
// Composites the frames of a GIF one by one on a single canvas. Refuses,
// before decoding anything, a screen too large to composite on and more than
// `max_frames` frames.
// Returns whether the GIF loops (a NETSCAPE2.0 loop block).
bool read_gif(const std::vector<std::uint8_t>& bytes, const std::string& name, int max_frames,
              const gif_frame_fn& each);

// The pixels' height over their width that a GIF's screen descriptor gives
// (its aspect byte); nothing where it gives none.
std::optional<double> gif_pixel_aspect(std::span<const std::uint8_t> gif);

} // namespace pictools
