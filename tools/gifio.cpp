// GIF files through giflib: the animation of a played sequence, and the
// frames of a GIF to import.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "pictool_core.h"
#include "pngio.h"

namespace pictools {

namespace fs = std::filesystem;

namespace {

std::string gif_error(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "unknown GIF error";
}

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
    explicit gif_writer(const fs::path& path) : path_(path) {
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
        write_atomic(path_, bytes_);
    }

  private:
    static int append(GifFileType* g, const GifByteType* data, int len) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        out->insert(out->end(), data, data + len);
        return len;
    }
    fs::path path_;
    std::vector<std::uint8_t> bytes_;
    GifFileType* gif_ = nullptr;
};

} // namespace

void write_gif(const fs::path& path, const playback& p, const progress_fn& progress) {
    if (p.screens.empty()) throw error("nothing to write: the sequence shows no frame");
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

    gif_writer g(path);
    g.check(EGifPutScreenDesc(g.get(), 320, 200, 8, 0, nullptr));
    if (p.forever) {
        // NETSCAPE2.0 application block, loop count 0: for ever.
        static const GifByteType app[] = "NETSCAPE2.0";
        static const GifByteType loop[] = {1, 0, 0};
        g.check(EGifPutExtensionLeader(g.get(), APPLICATION_EXT_FUNC_CODE));
        g.check(EGifPutExtensionBlock(g.get(), 11, app));
        g.check(EGifPutExtensionBlock(g.get(), 3, loop));
        g.check(EGifPutExtensionTrailer(g.get()));
    }
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const shown& s = *frames[n].s;
        // With the palette unchanged only the pixels that changed need
        // drawing; a new palette recolours the whole screen.
        int left = 0, top = 0, right = 319, bottom = 199;
        if (n > 0 && frames[n - 1].s->dac == s.dac) {
            const auto& prev = frames[n - 1].s->pixels;
            left = 320, top = 200, right = -1, bottom = -1;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 320; ++x)
                    if (prev[std::size_t(y * 320 + x)] != s.pixels[std::size_t(y * 320 + x)]) {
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
            std::copy_n(s.pixels.begin() + (y * 320 + left), w, row.begin());
            g.check(EGifPutLine(g.get(), row.data(), w));
        }
        if (progress) progress(int(n + 1), int(frames.size()));
    }
    g.finish();
}

namespace {

struct memory_source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
};

int read_memory(GifFileType* g, GifByteType* buf, int len) {
    auto* src = static_cast<memory_source*>(g->UserData);
    std::size_t n = std::min(std::size_t(len), src->bytes->size() - src->pos);
    std::memcpy(buf, src->bytes->data() + src->pos, n);
    src->pos += n;
    return int(n);
}

} // namespace

std::vector<rgba_frame> read_gif(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    memory_source src{&bytes};
    int err = 0;
    GifFileType* g = DGifOpen(&src, read_memory, &err);
    if (!g) throw error(name + ": not a readable GIF (" + gif_error(err) + ")");
    struct closer {
        GifFileType* g;
        ~closer() {
            int e;
            DGifCloseFile(g, &e);
        }
    } close_it{g};
    if (DGifSlurp(g) == GIF_ERROR) throw error(name + ": not a readable GIF (" + gif_error(g->Error) + ")");
    int cw = g->SWidth, ch = g->SHeight;
    if (g->ImageCount < 1) throw error(name + ": the GIF holds no image");
    if (cw < 1 || ch < 1 || std::uint64_t(cw) * std::uint64_t(ch) > 100'000'000ull)
        throw error(name + ": the GIF's screen size " + std::to_string(cw) + "x" + std::to_string(ch) +
                    " cannot be imported");

    // Frames are composited as a browser plays them, over black.
    std::vector<std::uint8_t> canvas(std::size_t(cw) * std::size_t(ch) * 4, 0);
    for (std::size_t i = 3; i < canvas.size(); i += 4)
        canvas[i] = 255;
    std::vector<rgba_frame> out;
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& im = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, i, &gcb);
        const ColorMapObject* cm = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
        if (!cm) throw error(name + ": frame " + std::to_string(i + 1) + " has no colour table");
        std::vector<std::uint8_t> saved;
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        const GifImageDesc& d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y) {
            int cy = d.Top + y;
            if (cy < 0 || cy >= ch) continue;
            for (int x = 0; x < d.Width; ++x) {
                int cx = d.Left + x;
                if (cx < 0 || cx >= cw) continue;
                int idx = im.RasterBits[std::size_t(y) * std::size_t(d.Width) + std::size_t(x)];
                if (idx == gcb.TransparentColor || idx >= cm->ColorCount) continue;
                std::uint8_t* px = &canvas[(std::size_t(cy) * std::size_t(cw) + std::size_t(cx)) * 4];
                px[0] = cm->Colors[idx].Red;
                px[1] = cm->Colors[idx].Green;
                px[2] = cm->Colors[idx].Blue;
            }
        }
        out.push_back({cw, ch, canvas});
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, d.Top); y < std::min(ch, d.Top + d.Height); ++y)
                for (int x = std::max(0, d.Left); x < std::min(cw, d.Left + d.Width); ++x) {
                    std::uint8_t* px = &canvas[(std::size_t(y) * std::size_t(cw) + std::size_t(x)) * 4];
                    px[0] = px[1] = px[2] = 0;
                }
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = std::move(saved);
        }
    }
    return out;
}

} // namespace pictools
