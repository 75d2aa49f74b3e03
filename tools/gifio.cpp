// GIF files through giflib: the animation of a played sequence, and the
// frames of a GIF to import.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "fileio/ratio.h"
#include "pictool_core.h"
#include "pngio.h"

namespace pictools {

namespace fs = std::filesystem;

namespace {

std::string gif_error(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "GIF error " + std::to_string(code);
}

// Offset of the aspect byte: after the signature, the screen's width and
// height, the flags and the background colour.
constexpr std::size_t aspect_byte = 12;

struct map_object {
    ColorMapObject* m;
    explicit map_object(const palette& dac) {
        GifColorType colours[256];
        for (int i = 0; i < 256; ++i) {
            colours[i].Red = dac_to_8(dac[std::size_t(i) * 3]);
            colours[i].Green = dac_to_8(dac[std::size_t(i) * 3 + 1]);
            colours[i].Blue = dac_to_8(dac[std::size_t(i) * 3 + 2]);
        }
        m = GifMakeMapObject(256, colours);
        if (!m) throw error("out of memory");
    }
    ~map_object() { GifFreeMapObject(m); }
    map_object(const map_object&) = delete;
    map_object& operator=(const map_object&) = delete;
};

// The GIF being made in memory; it is written out with the common atomic
// writer only when whole.
class gif_writer {
  public:
    // screen_pixels: the aspect byte says the pixels are the screen's.
    gif_writer(const fs::path& path, fileio::existing e, bool screen_pixels)
        : path_(path), existing_(e), screen_pixels_(screen_pixels) {
        int err = 0;
        gif_ = EGifOpen(&bytes_, append, &err);
        if (!gif_) throw error(path.string() + ": " + gif_error(err));
        EGifSetGifVersion(gif_, true);
    }
    ~gif_writer() {
        if (gif_) {
            int err;
            EGifCloseFile(gif_, &err);
        }
    }
    gif_writer(const gif_writer&) = delete;
    gif_writer& operator=(const gif_writer&) = delete;

    GifFileType* get() { return gif_; }
    void check(int rc) {
        if (rc == GIF_ERROR) throw error(path_.string() + ": " + gif_error(gif_->Error));
    }
    void finish() {
        int err = 0;
        GifFileType* g = std::exchange(gif_, nullptr);
        if (EGifCloseFile(g, &err) == GIF_ERROR) throw error(path_.string() + ": " + gif_error(err));
        // The screen descriptor's aspect byte: pixel width over height is
        // (38 + 15) / 64, the nearest a GIF has to the screen's 5/6.
        if (screen_pixels_ && bytes_.size() > aspect_byte) bytes_[aspect_byte] = 38;
        write_atomic(path_, bytes_, existing_);
    }

  private:
    static int append(GifFileType* g, const GifByteType* data, int len) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        out->insert(out->end(), data, data + len);
        return len;
    }
    fs::path path_;
    fileio::existing existing_;
    bool screen_pixels_;
    std::vector<std::uint8_t> bytes_;
    GifFileType* gif_ = nullptr;
};

} // namespace

std::optional<double> gif_pixel_aspect(std::span<const std::uint8_t> gif) {
    if (gif.size() <= aspect_byte || gif[aspect_byte] == 0) return std::nullopt;
    return 64.0 / (gif[aspect_byte] + 15);
}

gif_play gif_kind(bool loops, const std::vector<std::uint64_t>& frame_hashes) {
    const std::size_t n = frame_hashes.size();
    if (!loops) return {picture::kind::still, n};
    // Forward A..K and back to B: 2k - 2 frames, mirrored around K. Two
    // frames are a loop: A B A B plays the same either way.
    if (n >= 4 && n % 2 == 0) {
        const std::size_t turn = n / 2;
        bool mirrored = true;
        for (std::size_t i = 1; i < turn && mirrored; ++i)
            mirrored = frame_hashes[i] == frame_hashes[n - i];
        // A loop whose frames all look alike is no ping-pong.
        bool all_same = true;
        for (std::size_t i = 1; i < n && all_same; ++i)
            all_same = frame_hashes[i] == frame_hashes[0];
        if (mirrored && !all_same) return {picture::kind::pingpong, turn + 1};
    }
    return {picture::kind::loop, n};
}

namespace {

// A screen's pixels as the GIF holds them: as they are, or shown at 4:3 in
// square pixels (pc/screen/render.h's picture: doubled, every fifth row once
// more).
struct gif_canvas {
    bool four_three;
    int width() const { return four_three ? 640 : 320; }
    int height() const { return four_three ? fileio::four_three_rows(400) : 200; }
    std::vector<std::uint8_t> pixels(const shown& s) const {
        if (!four_three) return {s.pixels.begin(), s.pixels.end()};
        std::vector<std::uint8_t> out(std::size_t(width()) * std::size_t(height()));
        for (int y = 0; y < height(); ++y) {
            const std::uint8_t* src = s.pixels.data() + fileio::four_three_source_row(y, 400) / 2 * 320;
            std::uint8_t* dst = out.data() + std::size_t(y) * std::size_t(width());
            for (int x = 0; x < width(); ++x)
                dst[x] = src[x / 2];
        }
        return out;
    }
};

} // namespace

void write_gif(const fs::path& path, const playback& p, fileio::existing e, const progress_fn& progress,
               bool four_three) {
    if (p.screens.empty()) throw error("nothing to write: the sequence shows no frame");
    const gif_canvas canvas{four_three};
    const int cw = canvas.width(), ch = canvas.height();
    // A screen the same as the one before it only lengthens that one.
    struct frame {
        const shown* s;
        int ticks;
    };
    std::vector<frame> frames;
    for (const auto& s : p.screens) {
        if (!frames.empty() && s.pixels == frames.back().s->pixels && s.dac == frames.back().s->dac)
            frames.back().ticks += s.ticks;
        else
            frames.push_back({&s, s.ticks});
    }

    gif_writer g(path, e, !four_three);
    g.check(EGifPutScreenDesc(g.get(), cw, ch, 8, 0, nullptr));
    if (p.forever) {
        // NETSCAPE2.0 application block, loop count 0: for ever.
        static const GifByteType app[] = "NETSCAPE2.0";
        static const GifByteType loop[] = {1, 0, 0};
        g.check(EGifPutExtensionLeader(g.get(), APPLICATION_EXT_FUNC_CODE));
        g.check(EGifPutExtensionBlock(g.get(), 11, app));
        g.check(EGifPutExtensionBlock(g.get(), 3, loop));
        g.check(EGifPutExtensionTrailer(g.get()));
    }
    std::vector<std::uint8_t> prev, pixels;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const shown& s = *frames[n].s;
        pixels = canvas.pixels(s);
        // With the palette unchanged only the pixels that changed need
        // drawing; a new palette recolours the whole screen.
        int left = 0, top = 0, right = cw - 1, bottom = ch - 1;
        if (n > 0 && frames[n - 1].s->dac == s.dac) {
            left = cw, top = ch, right = -1, bottom = -1;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    if (prev[std::size_t(y * cw + x)] != pixels[std::size_t(y * cw + x)]) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            if (right < 0) left = top = right = bottom = 0;
        }
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = ticks_to_centiseconds(frames[n].ticks);
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        std::size_t len = EGifGCBToExtension(&gcb, ext);
        g.check(EGifPutExtension(g.get(), GRAPHICS_EXT_FUNC_CODE, int(len), ext));
        map_object cmap(s.dac);
        int w = right - left + 1, h = bottom - top + 1;
        g.check(EGifPutImageDesc(g.get(), left, top, w, h, false, cmap.m));
        std::vector<GifPixelType> row(static_cast<std::size_t>(w));
        for (int y = top; y <= bottom; ++y) {
            std::copy_n(pixels.begin() + (y * cw + left), w, row.begin());
            g.check(EGifPutLine(g.get(), row.data(), w));
        }
        std::swap(prev, pixels);
        if (progress) progress(int(n + 1), int(frames.size()));
    }
    g.finish();
}

namespace {

struct memory_source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
    bool ran_out = false; // a read wanted more than was left
};

int read_memory(GifFileType* g, GifByteType* buf, int len) {
    auto* src = static_cast<memory_source*>(g->UserData);
    std::size_t n = std::min(std::size_t(len), src->bytes->size() - src->pos);
    if (n < std::size_t(len)) src->ran_out = true;
    std::memcpy(buf, src->bytes->data() + src->pos, n);
    src->pos += n;
    return int(n);
}

// The largest GIF screen import composites on: its canvas is 4 bytes a pixel.
constexpr std::uint64_t max_canvas_pixels = 25'000'000;

// A GIF read record by record, so that nothing is decoded before it is
// needed and only one frame's pixels are held at a time.
class gif_reader {
  public:
    gif_reader(const std::vector<std::uint8_t>& bytes, const std::string& name) : src_{&bytes}, name_(name) {
        int err = 0;
        g_ = DGifOpen(&src_, read_memory, &err);
        if (!g_)
            throw error(name + ": not a readable GIF (" +
                        (src_.ran_out ? "the file ends early, in its screen descriptor" : what(err)) + ")");
    }
    ~gif_reader() {
        int e;
        DGifCloseFile(g_, &e);
    }
    gif_reader(const gif_reader&) = delete;
    gif_reader& operator=(const gif_reader&) = delete;

    GifFileType* operator->() const { return g_; }

    // Throws for a giflib failure, naming the frame (0: before the first).
    void check(int rc, int frame) const {
        if (rc == GIF_ERROR) fail(frame, src_.ran_out ? "the file ends early" : what(g_->Error));
    }
    [[noreturn]] void fail(int frame, const std::string& why) const {
        throw error(name_ + ": not a readable GIF (" +
                    (frame > 0 ? "frame " + std::to_string(frame) + ": " : std::string()) + why + ")");
    }

    // The next record; extensions are skipped after `on_extension` saw them.
    template <class F> GifRecordType next(int frame, F&& on_extension) {
        GifRecordType type;
        const int rc = DGifGetRecordType(g_, &type);
        if (rc == GIF_ERROR && src_.ran_out)
            fail(0, frame > 1 ? "the file ends early, after frame " + std::to_string(frame - 1) +
                                    " (its end marker is missing)"
                              : std::string("the file ends early, before the first image"));
        check(rc, frame);
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            check(DGifGetExtension(g_, &code, &block), frame);
            if (block) on_extension(code, block);
            while (block)
                check(DGifGetExtensionNext(g_, &block), frame);
        }
        return type;
    }

    // The descriptor of the image that follows, checked to have pixels.
    void image_desc(int frame) {
        check(DGifGetImageDesc(g_), frame);
        const GifImageDesc& d = g_->Image;
        if (d.Width < 1 || d.Height < 1)
            fail(frame,
                 "an image of " + std::to_string(d.Width) + "x" + std::to_string(d.Height) + " pixels");
    }

    // Passes over the compressed pixels of the current image.
    void skip_pixels(int frame) {
        int size = 0;
        GifByteType* block = nullptr;
        check(DGifGetCode(g_, &size, &block), frame);
        while (block)
            check(DGifGetCodeNext(g_, &block), frame);
    }

  private:
    static std::string what(int code) {
        // Reading from memory fails only where the bytes run out.
        switch (code) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            return "the file ends early";
        case D_GIF_ERR_WRONG_RECORD:
            return "a record of unknown type";
        case D_GIF_ERR_IMAGE_DEFECT:
            return "damaged image data";
        case D_GIF_ERR_DATA_TOO_BIG:
            return "an image larger than its screen allows";
        default:
            return gif_error(code);
        }
    }
    memory_source src_;
    std::string name_;
    GifFileType* g_ = nullptr;
};

// Frames in the file, counted without decoding any; stops past `limit`.
int count_frames(const std::vector<std::uint8_t>& bytes, const std::string& name, int limit) {
    gif_reader r(bytes, name);
    int frames = 0;
    for (GifRecordType t; (t = r.next(frames + 1, [](int, GifByteType*) {})) != TERMINATE_RECORD_TYPE;) {
        if (t != IMAGE_DESC_RECORD_TYPE) continue;
        r.image_desc(frames + 1);
        r.skip_pixels(frames + 1);
        if (++frames > limit) break;
    }
    return frames;
}

// The part of a canvas a frame covers, to put back after it.
struct saved_rect {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct clip {
    int left, top, right, bottom; // right and bottom exclusive
};

clip clip_to(const GifImageDesc& d, int cw, int ch) {
    return {std::max(0, d.Left), std::max(0, d.Top), std::min(cw, d.Left + d.Width),
            std::min(ch, d.Top + d.Height)};
}

saved_rect save(const rgba_frame& c, clip r) {
    saved_rect s{r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top), {}};
    for (int y = r.top; y < r.bottom; ++y) {
        auto row = c.rgba.begin() +
                   std::ptrdiff_t((std::size_t(y) * std::size_t(c.width) + std::size_t(r.left)) * 4);
        s.rgba.insert(s.rgba.end(), row, row + std::ptrdiff_t(s.width) * 4);
    }
    return s;
}

void restore(rgba_frame& c, const saved_rect& s) {
    for (int y = 0; y < s.height; ++y)
        std::copy_n(
            s.rgba.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(s.width) * 4), s.width * 4,
            c.rgba.begin() +
                std::ptrdiff_t((std::size_t(s.top + y) * std::size_t(c.width) + std::size_t(s.left)) * 4));
}

void clear_to_black(rgba_frame& c, clip r) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            std::uint8_t* px = &c.rgba[(std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * 4];
            px[0] = px[1] = px[2] = 0;
        }
}

// Decodes the current image line by line onto the canvas.
void draw_image(gif_reader& r, int frame, const GraphicsControlBlock& gcb, rgba_frame& canvas) {
    const GifImageDesc& d = r->Image;
    const ColorMapObject* cm = d.ColorMap ? d.ColorMap : r->SColorMap;
    if (!cm) r.fail(frame, "no colour table");
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    auto draw_row = [&](int y) {
        int cy = d.Top + y;
        if (cy < 0 || cy >= canvas.height) return;
        for (int x = 0; x < d.Width; ++x) {
            int cx = d.Left + x;
            int idx = line[std::size_t(x)];
            if (cx < 0 || cx >= canvas.width || idx == gcb.TransparentColor || idx >= cm->ColorCount)
                continue;
            std::uint8_t* px =
                &canvas.rgba[(std::size_t(cy) * std::size_t(canvas.width) + std::size_t(cx)) * 4];
            px[0] = cm->Colors[idx].Red;
            px[1] = cm->Colors[idx].Green;
            px[2] = cm->Colors[idx].Blue;
        }
    };
    // Interlaced rows come in four passes: every 8th from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1.
    static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
        for (int y = d.Interlace ? start[pass] : 0; y < d.Height; y += d.Interlace ? step[pass] : 1) {
            r.check(DGifGetLine(r.operator->(), line.data(), d.Width), frame);
            draw_row(y);
        }
}

} // namespace

bool read_gif(const std::vector<std::uint8_t>& bytes, const std::string& name, int max_frames,
              const gif_frame_fn& each) {
    // Everything that decides the memory needed is refused before any pixel
    // is decoded: the screen's size, then the number of frames.
    int frames = 0;
    {
        gif_reader r(bytes, name);
        int cw = r->SWidth, ch = r->SHeight;
        if (cw < 1 || ch < 1 || std::uint64_t(cw) * std::uint64_t(ch) > max_canvas_pixels)
            throw error(name + ": the GIF's screen size " + std::to_string(cw) + "x" + std::to_string(ch) +
                        " cannot be imported (at most " + std::to_string(max_canvas_pixels / 1'000'000) +
                        " million pixels)");
    }
    frames = count_frames(bytes, name, max_frames);
    if (frames < 1) throw error(name + ": the GIF holds no image");
    if (frames > max_frames)
        throw error(name + ": more than " + std::to_string(max_frames) +
                    " frames; a sequence holds at most " + std::to_string(max_frames));

    // Frames are composited as a browser plays them, over black, on one canvas.
    gif_reader r(bytes, name);
    rgba_frame canvas{r->SWidth, r->SHeight, {}};
    canvas.rgba.assign(std::size_t(canvas.width) * std::size_t(canvas.height) * 4, 0);
    for (std::size_t i = 3; i < canvas.rgba.size(); i += 4)
        canvas.rgba[i] = 255;
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    bool loops = false;
    auto on_extension = [&](int code, GifByteType* block) {
        if (code == GRAPHICS_EXT_FUNC_CODE) DGifExtensionToGCB(block[0], block + 1, &gcb);
        // The application block that makes browsers loop the animation.
        if (code == APPLICATION_EXT_FUNC_CODE && block[0] == 11 &&
            (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
             std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0))
            loops = true;
    };
    for (int frame = 1; frame <= frames;) {
        if (r.next(frame, on_extension) != IMAGE_DESC_RECORD_TYPE) continue;
        r.image_desc(frame);
        clip area = clip_to(r->Image, canvas.width, canvas.height);
        saved_rect saved;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = save(canvas, area);
        draw_image(r, frame, gcb, canvas);
        each(canvas, frame, frames);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND)
            clear_to_black(canvas, area);
        else if (gcb.DisposalMode == DISPOSE_PREVIOUS)
            restore(canvas, saved);
        gcb = GraphicsControlBlock{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        ++frame;
    }
    return loops;
}

} // namespace pictools
