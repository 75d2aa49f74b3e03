// pictool: looks into picture files and converts them to and from PNG and GIF.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "fileio/ratio.h"
#include "pictool_core.h"

namespace fs = std::filesystem;
using namespace pictools;

namespace {

// A bar on standard error while a long job runs, only on a terminal.
class progress_bar {
  public:
    explicit progress_bar(std::string label) : label_(std::move(label)), on_(isatty(2)) {}
    ~progress_bar() {
        if (drawn_) std::fputs("\r\033[K", stderr);
    }
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;

    progress_fn fn() {
        return [this](int done, int total) { update(done, total); };
    }

  private:
    void update(int done, int total) {
        if (!on_ || total <= 0) return;
        constexpr int width = 30;
        int fill = done * width / total;
        std::fprintf(stderr, "\r%s [%.*s%*s] %d/%d", label_.c_str(), fill, "##############################",
                     width - fill, "", done, total);
        std::fflush(stderr);
        drawn_ = true;
    }
    std::string label_;
    bool on_;
    bool drawn_ = false;
};

struct command {
    const char* usage;
    const char* help;
    int (*run)(const std::vector<std::string>& args);
};

const std::map<std::string, command>& commands();

[[noreturn]] void usage_error(const std::string& cmd, const std::string& what) {
    std::fprintf(stderr, "pictool %s: %s\nusage: pictool %s\n(pictool %s --help tells more)\n", cmd.c_str(),
                 what.c_str(), commands().at(cmd).usage, cmd.c_str());
    std::exit(2);
}

// Splits options from operands; options must be among `known`, and those
// among `with_value` take one (`--aspect pc` or `--aspect=pc`).
struct parsed_args {
    std::vector<std::string> operands;
    std::vector<std::string> options;
    std::map<std::string, std::string> values;
    bool has(const std::string& o) const {
        for (const auto& x : options)
            if (x == o) return true;
        return false;
    }
};

parsed_args parse(const std::string& cmd, const std::vector<std::string>& args,
                  const std::vector<std::string>& known, const std::vector<std::string>& with_value = {}) {
    parsed_args p;
    bool only_operands = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!only_operands && a == "--") {
            only_operands = true;
        } else if (!only_operands && a.size() > 1 && a[0] == '-') {
            const auto eq = a.find('=');
            const std::string name = a.substr(0, eq);
            if (std::find(with_value.begin(), with_value.end(), name) != with_value.end()) {
                if (eq != std::string::npos)
                    p.values[name] = a.substr(eq + 1);
                else if (i + 1 < args.size())
                    p.values[name] = args[++i];
                else
                    usage_error(cmd, name + " needs a value");
                p.options.push_back(name);
                continue;
            }
            if (std::find(known.begin(), known.end(), a) == known.end())
                usage_error(cmd, "unknown option " + a);
            p.options.push_back(a);
        } else {
            p.operands.push_back(a);
        }
    }
    return p;
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string size_text(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04Xh", v & 0xFFFF);
    return b;
}

const char* kind_text(picture::kind k) {
    return k == picture::kind::pingpong ? "ping-pong animation"
           : k == picture::kind::loop   ? "loop animation"
                                        : "still";
}

// A picture file given as FILE, or as a sequence NAME meaning NAME.SCA when
// no file NAME exists.
std::string picture_path(const std::string& arg) {
    std::error_code ec;
    if (fs::symlink_status(arg, ec).type() != fs::file_type::not_found) return arg;
    std::string first = arg + picture::frame_name("", 0);
    if (valid_base_name(fs::path(arg).filename().string()) &&
        fs::symlink_status(first, ec).type() != fs::file_type::not_found)
        return first;
    return arg;
}

// Writes an output file; an existing one only with --force.
void write_output(const std::string& out, const std::vector<std::uint8_t>& bytes, bool force) {
    try {
        write_atomic(out, bytes, force ? fileio::existing::replace : fileio::existing::keep);
    } catch (const fileio::exists_error&) {
        throw error(out + " exists (--force overwrites it)");
    }
}

int cmd_info(const std::vector<std::string>& args) {
    auto p = parse("info", args, {});
    if (p.operands.empty()) usage_error("info", "no file given");
    int status = 0;
    for (const auto& operand : p.operands) {
        const std::string name = picture_path(operand);
        try {
            auto bytes = read_file(name);
            auto f = inspect(bytes);
            std::printf("%s: %zu bytes", name.c_str(), f.size);
            if (f.other_kind) {
                std::printf(", %s, not a picture file\n", f.other_kind);
                status = 1;
                continue;
            }
            if (f.has_header) {
                std::printf(", words %s %s", hex4(f.word0).c_str(), hex4(f.word1).c_str());
                if (f.inverted)
                    std::printf(", inverted rectangle");
                else
                    std::printf(", %ux%u", f.columns, f.rows);
                std::printf(", %s (flag %u)", kind_text(f.kind), unsigned(f.word1 >> 8));
            }
            if (f.palette_bytes > 0) std::printf(", palette %u..%u", f.palette_min, f.palette_max);
            std::printf("\n");
            for (const auto& pr : f.problems)
                std::printf("  problem: %s\n", pr.c_str());
            for (const auto& n : f.notes)
                std::printf("  note: %s\n", n.c_str());
            if (!f.problems.empty()) status = 1;
        } catch (const error& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "pictool info: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

std::string default_output(const std::string& in, const char* ext) {
    return fs::path(in).filename().string() + ext;
}

int cmd_png(const std::vector<std::string>& args) {
    auto p = parse("png", args, {"--aspect", "--force"});
    if (p.operands.empty() || p.operands.size() > 2)
        usage_error("png", "give one picture file and an output");
    const std::string in = picture_path(p.operands[0]);
    std::string out = p.operands.size() > 1 ? p.operands[1] : default_output(in, ".png");
    image img;
    try {
        img = decode(read_file(in));
    } catch (const error& e) {
        // A file whose name already says where it failed needs no second name.
        std::string m = e.what();
        throw error(m.rfind(in, 0) == 0 ? m : in + ": " + m);
    }
    const bool shown = p.has("--aspect");
    write_output(out, shown ? png_four_three_of(img) : png_of(img), p.has("--force"));
    const int w = shown ? img.width * 2 : img.width;
    const int h = shown ? fileio::four_three_rows(img.height * 2) : img.height;
    std::printf("%s: %s, %s\n", out.c_str(), size_text(w, h).c_str(),
                plural(std::size_t(colours_used(img)), "colour", "colours").c_str());
    return 0;
}

// "dir/NAME" or "dir/NAME.SCA" to "dir/NAME"; the name must suit the viewer.
fs::path sequence_base(const std::string& cmd, const std::string& arg) {
    fs::path base = arg;
    std::string f = base.filename().string();
    if (f.size() > 4 && (f.compare(f.size() - 4, 3, ".SC") == 0 || f.compare(f.size() - 4, 3, ".sc") == 0))
        base.replace_filename(f.substr(0, f.size() - 4));
    if (!valid_base_name(base.filename().string()))
        usage_error(cmd, "\"" + base.filename().string() +
                             "\" is not a sequence name: 1 to 8 characters, no spaces or dots");
    return base;
}

int cmd_gif(const std::vector<std::string>& args) {
    auto p = parse("gif", args, {"--aspect", "--force"});
    if (p.operands.empty() || p.operands.size() > 2)
        usage_error("gif", "give one sequence name and an output");
    fs::path base = sequence_base("gif", p.operands[0]);
    std::string out = p.operands.size() > 1 ? p.operands[1] : base.filename().string() + ".gif";
    auto first = fs::path(base.string() + picture::frame_name("", 0));
    // The viewer plays a sequence from its menu, which names only the base:
    // always from A, whose flag decides how the frames play. A later frame
    // alone is not a sequence the viewer can show.
    std::string given = fs::path(p.operands[0]).filename().string();
    if (given != base.filename().string() && given != first.filename().string())
        std::fprintf(stderr,
                     "pictool gif: note: %s is a later frame; the GIF plays the sequence from %s, as the "
                     "viewer does\n",
                     p.operands[0].c_str(), first.string().c_str());
    try {
        read_file(first);
    } catch (const error& e) {
        throw error(std::string(e.what()) + " (the first frame of the sequence)");
    }
    auto play_out = play(file_opener(base));
    if (play_out.screens.empty()) throw error(first.string() + ": cannot be read");
    if (play_out.intro_differs)
        std::fprintf(stderr, "pictool gif: note: the first pass differs from the later ones; the GIF repeats "
                             "the later ones\n");
    const bool shown = p.has("--aspect");
    {
        progress_bar bar("gif");
        try {
            write_gif(out, play_out, p.has("--force") ? fileio::existing::replace : fileio::existing::keep,
                      play_out.screens.size() > 8 ? bar.fn() : progress_fn{}, shown);
        } catch (const fileio::exists_error&) {
            throw error(out + " exists (--force overwrites it)");
        }
    }
    std::printf("%s: %s, %s, %s\n", out.c_str(), shown ? "640x480" : "320x200",
                plural(play_out.screens.size(), "frame", "frames").c_str(),
                play_out.forever ? "looping" : "played once");
    return 0;
}

int cmd_import(const std::vector<std::string>& args) {
    auto p = parse("import", args,
                   {"--loop", "--pingpong", "--still", "--no-dither", "--centre", "--center", "--force"},
                   {"--aspect"});
    if (p.operands.size() != 2) usage_error("import", "give an input image and an output sequence name");
    if (int(p.has("--loop")) + int(p.has("--pingpong")) + int(p.has("--still")) > 1)
        usage_error("import", "--still, --loop and --pingpong exclude each other");
    import_options opt;
    opt.dither = !p.has("--no-dither");
    opt.centre = p.has("--centre") || p.has("--center");
    if (p.has("--loop")) opt.kind = picture::kind::loop;
    if (p.has("--pingpong")) opt.kind = picture::kind::pingpong;
    if (p.has("--still")) opt.kind = picture::kind::still;
    if (auto a = p.values.find("--aspect"); a != p.values.end()) {
        if (a->second == "square")
            opt.pixel_aspect = 1.0;
        else if (a->second == "pc")
            opt.pixel_aspect = screen_pixel_aspect;
        else
            usage_error("import", "--aspect is '" + a->second + "': use square or pc");
    }
    fs::path base = sequence_base("import", p.operands[1]);
    bool force = p.has("--force");

    std::vector<image> frames;
    {
        progress_bar bar("import");
        frames = import_file(p.operands[0], opt, bar.fn());
    }
    // Refuse before writing anything: files there would be overwritten, and
    // one after the last frame would join the sequence.
    std::vector<fs::path> stale;
    for (int i = 0;; ++i) {
        fs::path f = base.string() + picture::frame_name("", i);
        std::error_code ec;
        if (!fs::exists(f, ec)) {
            if (i >= int(frames.size())) break;
            continue;
        }
        if (!force)
            throw error(f.string() +
                        (i < int(frames.size()) ? " exists" : " exists and would join the sequence") +
                        " (--force overwrites)");
        if (i >= int(frames.size())) stale.push_back(f);
    }
    // Every frame goes to a temporary file first; only when all are written
    // do they take their names, so that a failure leaves the old sequence
    // as it was.
    fileio::staged_files out;
    for (std::size_t i = 0; i < frames.size(); ++i)
        out.add(base.string() + picture::frame_name("", int(i)), encode(frames[i]));
    out.commit();
    for (const auto& f : stale) {
        std::error_code ec;
        fs::remove(f, ec);
        if (ec) throw error(f.string() + ": " + ec.message());
    }
    // What was written: the files, the size (the first frame's), the most
    // colours a frame uses, and how the viewer plays them.
    const image& first = frames.front();
    std::string what = base.string() + picture::frame_name("", 0) + ": ";
    int colours = 0;
    for (const auto& f : frames)
        colours = std::max(colours, colours_used(f));
    if (frames.size() > 1)
        what = base.string() + picture::frame_name("", 0) + " to " + base.filename().string() +
               picture::frame_name("", int(frames.size()) - 1) + ": " +
               plural(frames.size(), "frame", "frames") + ", ";
    std::printf("%s%s, %s%s, %s\n", what.c_str(), size_text(first.width, first.height).c_str(),
                frames.size() > 1 ? "up to " : "", plural(std::size_t(colours), "colour", "colours").c_str(),
                kind_text(picture::kind_of(std::int16_t(first.flag << 8))));
    return 0;
}

int cmd_list(const std::vector<std::string>& args) {
    auto p = parse("list", args, {"--force"});
    if (p.operands.size() > 1) usage_error("list", "give at most one folder");
    fs::path dir = p.operands.empty() ? fs::path(".") : fs::path(p.operands[0]);
    fs::path list = dir / "picvu.lst";
    const bool fresh = p.has("--force");
    std::optional<std::string> existing;
    std::error_code ec;
    if (!fresh && fs::symlink_status(list, ec).type() != fs::file_type::not_found) {
        auto bytes = read_file(list, std::size_t(1) << 20);
        existing = std::string(bytes.begin(), bytes.end());
    }
    list_result r;
    try {
        r = make_list(dir, existing);
    } catch (const error& e) {
        if (!existing) throw;
        throw error(list.string() + " exists but is no list the viewer reads (" + e.what() +
                    "); --force replaces it");
    }
    for (const auto& w : r.warnings)
        std::fprintf(stderr, "pictool list: warning: %s\n", w.c_str());
    std::vector<std::uint8_t> bytes(r.text.begin(), r.text.end());
    // A fresh list keeps one that appears meanwhile; a merge replaces the
    // list it read.
    write_atomic(list, bytes, fresh || existing ? fileio::existing::replace : fileio::existing::keep);
    if (existing) {
        std::string dropped;
        for (const auto& d : r.dropped)
            dropped += " " + d;
        std::printf("%s: %s (%zu kept, %zu added, %zu dropped%s%s)\n", list.c_str(),
                    plural(r.entries, "entry", "entries").c_str(), r.kept, r.added, r.dropped.size(),
                    dropped.empty() ? "" : ":", dropped.c_str());
    } else {
        std::printf("%s: %s\n", list.c_str(), plural(r.entries, "entry", "entries").c_str());
    }
    return 0;
}

const std::map<std::string, command>& commands() {
    static const std::map<std::string, command> c = {
        {"info",
         {"info FILE...",
          "Tells for each picture file its size, header words, width and height, the\n"
          "animation its flag starts and its range of palette values, and what is\n"
          "wrong with it: short, inverted, pixels missing; for a file of another kind\n"
          "(a PNG, a GIF, text, ...) what it is. FILE may also be a sequence NAME for\n"
          "NAME.SCA.\n"
          "Exit status 1 if any file has a problem or cannot be read.\n",
          cmd_info}},
        {"png",
         {"png FILE [OUT] [--aspect] [--force]",
          "Writes one picture as an indexed PNG, its palette scaled from six to eight\n"
          "bits, pixel for pixel; the PNG records (pHYs) that its pixels are 1.2 times\n"
          "as tall as wide, as the 4:3 screen shows them. With --aspect it is the\n"
          "picture as the screen shows it in square pixels: doubled and stretched to\n"
          "4:3 (a full screen gives 640x480). FILE may also be a sequence NAME for\n"
          "NAME.SCA. OUT is FILE's name with .png added, in the current folder, unless\n"
          "given; an existing OUT is kept unless --force is given. A damaged picture\n"
          "is refused. Says what it wrote: the size and the colours its pixels use.\n",
          cmd_png}},
        {"gif",
         {"gif NAME [OUT] [--aspect] [--force]",
          "Writes the sequence NAME.SCA, NAME.SCB, ... as one animated GIF that plays\n"
          "as the viewer shows it from its menu: its frame order (ping-pong forward\n"
          "and back), frames drawn over each other on the 320x200 screen, each with\n"
          "its palette, 0.66 s for a still frame and 0.11 s for an animation frame,\n"
          "looping for ever where the viewer loops. Its pixels are the screen's (the\n"
          "GIF says they are 1.2 times as tall as wide, which few viewers heed); with\n"
          "--aspect it is the screen as shown at 4:3 in square pixels, 640x480.\n"
          "NAME may also be given as NAME.SCA; a later frame (NAME.SCB) names its\n"
          "sequence, which plays from A as in the viewer. OUT is NAME.gif in the\n"
          "current folder unless given; an existing OUT is kept unless --force is\n"
          "given. `import` takes such a GIF back as the sequence it was.\n",
          cmd_gif}},
        {"import",
         {"import IN OUT [--still | --loop | --pingpong] [--aspect square|pc] [--centre]\n"
          "              [--no-dither] [--force]",
          "Makes picture files from a PNG or a GIF (whose frames become a sequence):\n"
          "shrunk to fit 320x200 as the 4:3 screen shows it, at most 256 colours\n"
          "(libimagequant, dithered unless --no-dither), the palette rounded to\n"
          "six-bit values, entry 0 black in every frame (the viewer shows entry 0\n"
          "around a picture smaller than the screen). --centre makes each frame a\n"
          "320x200 picture with the image in its middle on black.\n"
          "The screen's pixels are 1.2 times as tall as wide. An image that records\n"
          "the shape of its pixels (a PNG's pHYs, a GIF's aspect byte) is taken in\n"
          "that shape; one that records none is taken as the PC's own screen when it\n"
          "is 320x200 or 640x400 (a screenshot: pixel for pixel, or halved), else as\n"
          "square pixels (a 640x480 photo fills the screen). --aspect square or pc\n"
          "says which the image's pixels are.\n"
          "OUT is the sequence name, e.g. dir/NAME, giving dir/NAME.SCA, ...; the first\n"
          "frame's flag makes the sequence play as the image does: a PNG, or a GIF\n"
          "that plays once, as a still sequence; a looping GIF as a loop animation,\n"
          "or as a ping-pong one when its frames go forward and back again (of which\n"
          "the frames up to the turn are kept). --still, --loop or --pingpong says\n"
          "otherwise, with every frame kept. Existing frames are kept unless --force\n"
          "is given. Says what it wrote.\n",
          cmd_import}},
        {"list",
         {"list [DIR] [--force]",
          "Writes DIR/picvu.lst (DIR is the current folder unless given) naming every\n"
          "sequence there (every NAME.SCA), and the terminator line. An existing list\n"
          "is merged: its entries keep their order and descriptions, headings (names\n"
          "starting with '.') stay, entries whose NAME.SCA is gone are dropped, new\n"
          "sequences are added by name with a description made from their kind and\n"
          "frames; lines after the terminator stay. --force writes a new list instead.\n"
          "Descriptions are kept to what the menu shows whole: 24 characters, 5 for\n"
          "entries 73 and 74, which stand in the menu's fourth column; a list of more\n"
          "than 72 entries is warned about, and more than 74 do not fit the viewer.\n"
          "A list written in UTF-8 is converted to the viewer's code page 437.\n",
          cmd_list}},
    };
    return c;
}

void overview(std::FILE* to) {
    std::fputs("usage: pictool COMMAND [ARGS]\n\nCommands:\n", to);
    for (const auto& [name, c] : commands())
        std::fprintf(to, "  pictool %s\n", c.usage);
    std::fputs("\npictool COMMAND --help tells about one command.\n", to);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        overview(stderr);
        return 2;
    }
    std::string name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.size() > 1 && commands().count(args[1])) {
            const auto& c = commands().at(args[1]);
            std::printf("usage: pictool %s\n\n%s", c.usage, c.help);
        } else {
            overview(stdout);
        }
        return 0;
    }
    auto it = commands().find(name);
    if (it == commands().end()) {
        std::fprintf(stderr, "pictool: unknown command \"%s\"\n", name.c_str());
        overview(stderr);
        return 2;
    }
    args.erase(args.begin());
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::printf("usage: pictool %s\n\n%s", it->second.usage, it->second.help);
            return 0;
        }
    try {
        int rc = it->second.run(args);
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "pictool %s: writing the output failed\n", name.c_str());
            return 1;
        }
        return rc;
    } catch (const error& e) {
        std::fprintf(stderr, "pictool %s: %s\n", name.c_str(), e.what());
    } catch (const fs::filesystem_error& e) {
        std::fprintf(stderr, "pictool %s: %s\n", name.c_str(), e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pictool %s: out of memory\n", name.c_str());
    }
    return 1;
}
