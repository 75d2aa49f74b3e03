// pictool: looks into picture files and converts them to and from PNG and GIF.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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

// Splits options from operands; options must be among `known`.
struct parsed_args {
    std::vector<std::string> operands;
    std::vector<std::string> options;
    bool has(const std::string& o) const {
        for (const auto& x : options)
            if (x == o) return true;
        return false;
    }
};

parsed_args parse(const std::string& cmd, const std::vector<std::string>& args,
                  const std::vector<std::string>& known) {
    parsed_args p;
    bool only_operands = false;
    for (const auto& a : args) {
        if (!only_operands && a == "--") {
            only_operands = true;
        } else if (!only_operands && a.size() > 1 && a[0] == '-') {
            if (std::find(known.begin(), known.end(), a) == known.end())
                usage_error(cmd, "unknown option " + a);
            p.options.push_back(a);
        } else {
            p.operands.push_back(a);
        }
    }
    return p;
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
    write_output(out, p.has("--aspect") ? png_four_three_of(img) : png_of(img), p.has("--force"));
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
    auto p = parse("gif", args, {"--force"});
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
    progress_bar bar("gif");
    try {
        write_gif(out, play_out, p.has("--force") ? fileio::existing::replace : fileio::existing::keep,
                  play_out.screens.size() > 8 ? bar.fn() : progress_fn{});
    } catch (const fileio::exists_error&) {
        throw error(out + " exists (--force overwrites it)");
    }
    return 0;
}

int cmd_import(const std::vector<std::string>& args) {
    auto p =
        parse("import", args, {"--loop", "--pingpong", "--no-dither", "--centre", "--center", "--force"});
    if (p.operands.size() != 2) usage_error("import", "give an input image and an output sequence name");
    if (p.has("--loop") && p.has("--pingpong"))
        usage_error("import", "--loop and --pingpong exclude each other");
    import_options opt;
    opt.dither = !p.has("--no-dither");
    opt.centre = p.has("--centre") || p.has("--center");
    opt.kind = p.has("--loop")       ? picture::kind::loop
               : p.has("--pingpong") ? picture::kind::pingpong
                                     : picture::kind::still;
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
        std::printf("%s: %zu entries (%zu kept, %zu added, %zu dropped%s%s)\n", list.c_str(), r.entries,
                    r.kept, r.added, r.dropped.size(), dropped.empty() ? "" : ":", dropped.c_str());
    } else {
        std::printf("%s: %zu entries\n", list.c_str(), r.entries);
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
          "is refused.\n",
          cmd_png}},
        {"gif",
         {"gif NAME [OUT] [--force]",
          "Writes the sequence NAME.SCA, NAME.SCB, ... as one animated GIF that plays\n"
          "as the viewer shows it from its menu: its frame order (ping-pong forward\n"
          "and back), frames drawn over each other on the 320x200 screen, each with\n"
          "its palette, 0.66 s for a still frame and 0.11 s for an animation frame,\n"
          "looping for ever where the viewer loops. NAME may also be given as\n"
          "NAME.SCA; a later frame (NAME.SCB) names its sequence, which plays from A\n"
          "as in the viewer. OUT is NAME.gif in the current folder unless given; an\n"
          "existing OUT is kept unless --force is given.\n",
          cmd_gif}},
        {"import",
         {"import IN OUT [--loop | --pingpong] [--centre] [--no-dither] [--force]",
          "Makes picture files from a PNG or a GIF (whose frames become a sequence):\n"
          "shrunk to fit 320x200 as the 4:3 screen shows it (its pixels are 1.2 times\n"
          "as tall as wide, so a 640x480 image fills the screen; a PNG whose pHYs\n"
          "says its pixels already have that shape keeps its size), at most 256\n"
          "colours (libimagequant, dithered unless --no-dither), the palette rounded\n"
          "to six-bit values, entry 0 black in every frame (the viewer shows entry 0\n"
          "around a picture smaller than the screen). --centre makes each frame a\n"
          "320x200 picture with the image in its middle on black.\n"
          "OUT is the sequence name, e.g. dir/NAME, giving dir/NAME.SCA, ...; the first\n"
          "frame's flag makes a still sequence, or with --loop or --pingpong an\n"
          "animation. Existing frames are kept unless --force is given.\n",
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
