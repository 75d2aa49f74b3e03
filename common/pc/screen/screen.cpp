// The screen model every viewer shares: the picture made from the VGA.
#include "pc/screen/screen.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "pc/devices/vga/vga_render.h"
#include "pc/screen/cp437.h"

namespace pc {

namespace {

// The registers of the VGA's state: everything after its planes.
void copy_registers(const vga::state& from, vga::state& to) {
    static_assert(offsetof(vga::state, mem) == 0);
    constexpr std::size_t regs = sizeof(vga::state) - vga::memory_size;
    std::memcpy(reinterpret_cast<char*>(&to) + vga::memory_size,
                reinterpret_cast<const char*>(&from) + vga::memory_size, regs);
}

// The text cells shown: rows of `stride` cells from the start address, in
// the 16 K cells of the text window.
void copy_cells(const video_state& v, const vga::display& d, picture& p) {
    p.cells.resize(std::size_t(p.cols) * std::size_t(p.rows));
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.cols; ++x)
            p.cells[std::size_t(y * p.cols + x)] =
                v.text[(d.start + std::uint32_t(y) * d.stride + std::uint32_t(x)) % text_window_cells];
}

// Geometry and the registers' part of the picture, under the lock.
void shape(const video_state& v, const vga::state& s, const vga::display& d, picture& p) {
    p.mode = v.mode;
    p.text = d.kind == vga::display_kind::text;
    for (std::size_t i = 0; i < p.dac.size(); ++i)
        p.dac[i] = dac_rgb(v.dac[i]);
    p.scan_lines = d.scan_lines;
    if (!p.text) {
        p.packed = d.format == vga::pixel_format::packed;
        p.width = d.width;
        p.height = d.height;
        p.dot_width = d.dot_width;
        p.line_height = d.line_height;
        p.dots = d.width * d.dot_width;
        return;
    }
    p.cols = d.width;
    p.cell_width = 8 * d.dot_width; // 9-dot cells are drawn 8 dots wide, as the console fonts are
    p.line_height = d.line_height;
    p.cell_height = d.char_height * d.line_height;
    p.rows = d.char_height > 0 ? d.scan_lines / p.cell_height : 0;
    p.font_height = v.char_height ? v.char_height : d.char_height;
    p.dots = p.cols * p.cell_width;
    p.attribute = vga::attribute_colours(s);
    p.blink = s.attr[vga::attr_reg::mode_control] & 0x08;
    if (d.blanked) p.attribute.fill(std::uint8_t(s.attr[vga::attr_reg::overscan] & s.dac_mask));
    copy_cells(v, d, p);
    // The cursor shows where the CRT controller has it, on the screen and
    // within its cell.
    const int at = int(d.cursor) - int(d.start);
    const int stride = d.stride ? d.stride : p.cols;
    if (!d.cursor_off && at >= 0 && d.cursor_first <= d.cursor_last && d.cursor_first < d.char_height) {
        const int row = at / stride, col = at % stride;
        if (row < p.rows && col < p.cols) {
            p.cursor_col = col;
            p.cursor_row = row;
            p.cursor_first = d.cursor_first * d.line_height;
            p.cursor_last = (std::min<int>(d.cursor_last, d.char_height - 1) + 1) * d.line_height - 1;
        }
    }
}

// The planes are read as they are, with the registers' copy.
void draw_pixels(const video_state& live, const vga::state& registers, picture& p) {
    p.pixels.resize(std::size_t(p.width) * std::size_t(p.height));
    vga::render(registers, live.vga.mem, p.pixels.data(), p.pixels.size());
}

} // namespace

picture picture_of(const video_state& live, machine_lock& lock, vga::state& scratch, bool pixels) {
    picture p;
    {
        std::lock_guard g(lock);
        copy_registers(live.vga, scratch);
        shape(live, scratch, vga::geometry(scratch), p);
    }
    if (!p.text && pixels) draw_pixels(live, scratch, p);
    return p;
}

picture picture_of(const video_state& v, bool pixels) {
    thread_local std::unique_ptr<vga::state> scratch = std::make_unique<vga::state>();
    picture p;
    copy_registers(v.vga, *scratch);
    shape(v, *scratch, vga::geometry(*scratch), p);
    if (!p.text && pixels) draw_pixels(v, *scratch, p);
    return p;
}

picture text_screen_of(const video_state& v) {
    picture p = picture_of(v, false);
    if (p.text) return p;
    p.text = true;
    p.cols = text_cols;
    p.rows = text_rows;
    p.cells.assign(v.text, v.text + text_cols * text_rows);
    return p;
}

std::string text_row_utf8(const picture& p, int row) {
    std::string out;
    if (!p.text || row < 0 || row >= p.rows) return out;
    for (int c = 0; c < p.cols; ++c) {
        const std::uint8_t ch = std::uint8_t(p.cells[std::size_t(row * p.cols + c)] & 0xFF);
        append_utf8(out, ch == 0 ? U' ' : cp437[ch]);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

screen_view::screen_view()
    : scratch_(std::make_unique<vga::state>()), drawn_(std::make_unique<vga::state>()) {}

// A graphics picture is drawn again only when the planes or the registers
// differ from those it was last drawn from: comparing the planes costs
// far less than drawing them, and most looks find nothing new.
bool screen_view::look(const video_state& live, machine_lock& lock) {
    picture p;
    {
        std::lock_guard g(lock);
        copy_registers(live.vga, *scratch_);
        shape(live, *scratch_, vga::geometry(*scratch_), p);
    }
    std::uint64_t gen = 0; // the drawing the pixels are, 0 for none
    if (!p.text) {
        constexpr std::size_t regs = sizeof(vga::state) - vga::memory_size;
        const bool same =
            drawn_gen_ != 0 &&
            std::memcmp(reinterpret_cast<const char*>(scratch_.get()) + vga::memory_size,
                        reinterpret_cast<const char*>(drawn_.get()) + vga::memory_size, regs) == 0 &&
            std::memcmp(live.vga.mem, drawn_->mem, vga::memory_size) == 0;
        if (!same) {
            // A copy of the planes, drawn from: a consistent snapshot.
            copy_registers(*scratch_, *drawn_);
            std::memcpy(drawn_->mem, live.vga.mem, vga::memory_size);
            drawn_pixels_.resize(std::size_t(p.width) * std::size_t(p.height));
            vga::render(*drawn_, drawn_pixels_.data(), drawn_pixels_.size());
            ++drawn_gen_;
        }
        gen = drawn_gen_;
        // The pixels of the same drawing are not copied again.
        if (latest_gen_ == gen)
            p.pixels = std::move(latest_.pixels);
        else if (shown_gen_ == gen)
            p.pixels = shown_.pixels;
        else
            p.pixels = drawn_pixels_;
    }
    latest_ = std::move(p);
    latest_gen_ = gen;
    if (!showing_) return true;
    if (gen != 0 && gen == shown_gen_) { // the same pixels: the rest decides
        std::vector<std::uint8_t> a, b;
        std::swap(latest_.pixels, a);
        std::swap(shown_.pixels, b);
        const bool differs = !(latest_ == shown_);
        std::swap(latest_.pixels, a);
        std::swap(shown_.pixels, b);
        return differs;
    }
    return !(latest_ == shown_);
}

void screen_view::show_latest() {
    std::swap(shown_, latest_);
    std::swap(shown_gen_, latest_gen_);
    showing_ = true;
}

} // namespace pc
