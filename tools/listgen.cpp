// The picture list for the sequences found in a folder.
#include <algorithm>

#include "pictool_core.h"

namespace pictools {

namespace fs = std::filesystem;

namespace {

const char* kind_name(picture::kind k) {
    switch (k) {
    case picture::kind::loop:
        return "loop";
    case picture::kind::pingpong:
        return "ping-pong";
    default:
        return "still";
    }
}

std::string describe(const std::string& name, const char* kind, int frames) {
    std::string n = std::to_string(frames);
    for (std::string d : {name + " " + kind + ", " + n + (frames == 1 ? " frame" : " frames"),
                          name + " " + kind + ", " + n + " fr", name + " " + kind}) {
        if (d.size() <= max_description) return d;
    }
    return name;
}

} // namespace

list_result make_list(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw error(dir.string() + ": not a folder");
    std::vector<std::string> names;
    const std::string first = std::string(picture::extension) + picture::first_frame_letter;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string f = it->path().filename().string();
        if (f.size() <= first.size() || f.compare(f.size() - first.size(), first.size(), first) != 0)
            continue;
        std::string base = f.substr(0, f.size() - first.size());
        if (!valid_base_name(base) || !it->is_regular_file(ec)) continue;
        names.push_back(base);
    }
    if (ec) throw error(dir.string() + ": " + ec.message());
    std::sort(names.begin(), names.end());

    list_result r;
    for (const auto& name : names) {
        if (r.entries == max_entries) {
            r.warnings.push_back(std::to_string(names.size() - max_entries) +
                                 " sequences left out: the menu holds " + std::to_string(max_entries));
            break;
        }
        int frames = 1;
        while (frames < 62 && fs::exists(dir / picture::frame_name(name, frames), ec))
            ++frames;
        std::string kind = "damaged";
        try {
            auto info = inspect(read_file(dir / picture::frame_name(name, 0)));
            if (info.has_header) kind = kind_name(info.kind);
            for (const auto& p : info.problems)
                r.warnings.push_back(picture::frame_name(name, 0) + ": " + p);
        } catch (const error& e) {
            r.warnings.push_back(e.what());
        }
        r.text += list_line(name, describe(name, kind.c_str(), frames));
        ++r.entries;
    }
    r.text += list_end();
    return r;
}

} // namespace pictools
