// The picture list for the sequences found in a folder, merged with the list
// already there.
#include <algorithm>
#include <map>
#include <set>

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

// The longest of a few descriptions that fits `width`.
std::string describe(const std::string& name, const std::string& kind, int frames, std::size_t width) {
    std::string n = std::to_string(frames);
    for (std::string d : {name + " " + kind + ", " + n + (frames == 1 ? " frame" : " frames"),
                          name + " " + kind + ", " + n + " fr", name + " " + kind, name}) {
        if (d.size() <= width) return d;
    }
    return name.substr(0, width);
}

struct sequence_info {
    std::string kind = "damaged";
    int frames = 1;
};

// The sequences of the folder (every NAME.SCA of a name the viewer can use).
std::map<std::string, sequence_info> sequences_in(const fs::path& dir, std::vector<std::string>& warnings) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw error(dir.string() + ": not a folder");
    std::map<std::string, sequence_info> out;
    const std::string first = std::string(picture::extension) + picture::first_frame_letter;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string f = it->path().filename().string();
        if (f.size() <= first.size() || f.compare(f.size() - first.size(), first.size(), first) != 0)
            continue;
        std::string base = f.substr(0, f.size() - first.size());
        if (!valid_base_name(base) || !it->is_regular_file(ec)) continue;
        out[base] = {};
    }
    if (ec) throw error(dir.string() + ": " + ec.message());
    for (auto& [name, info] : out) {
        while (info.frames < 62 && fs::exists(dir / picture::frame_name(name, info.frames), ec))
            ++info.frames;
        try {
            auto f = inspect(read_file(dir / picture::frame_name(name, 0)));
            if (f.has_header && !f.other_kind) info.kind = kind_name(f.kind);
            for (const auto& p : f.problems)
                warnings.push_back(picture::frame_name(name, 0) + ": " + p);
        } catch (const error& e) {
            warnings.push_back(e.what());
        }
    }
    return out;
}

struct entry {
    std::string name;
    std::string description; // code page 437
    bool written_by_hand;
};

// The entries of an existing list and what follows its terminator line
// (that line included), descriptions in code page 437.
std::vector<entry> entries_of(std::string text, std::string& tail, std::vector<std::string>& warnings) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3); // an editor's UTF-8 mark
    const bool utf8 = looks_utf8(text);
    std::vector<entry> out;
    for (const auto& e : parse_list(text)) {
        std::string d = e.description;
        if (!d.empty() && d.back() == '\r') d.pop_back(); // lines are written with LF alone
        if (utf8) {
            std::size_t missing = 0;
            d = utf8_to_cp437(d, missing);
            if (missing)
                warnings.push_back(e.name + ": " + std::to_string(missing) +
                                   " character(s) of the description are not in code page 437, shown as '?'");
        }
        out.push_back({e.name, d, true});
    }
    // The terminator is the first line that starts with '*'.
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '*') {
            tail = text.substr(pos);
            if (tail.back() != '\n') tail += '\n';
            break;
        }
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

} // namespace

list_result make_list(const fs::path& dir, const std::optional<std::string>& existing) {
    list_result r;
    auto seqs = sequences_in(dir, r.warnings);

    std::vector<entry> entries;
    std::string tail = list_end();
    std::set<std::string> listed;
    if (existing) {
        for (auto& e : entries_of(*existing, tail, r.warnings)) {
            // Headings (a name starting with '.') stay; sequences stay while
            // their first frame is there.
            if (e.name.empty() || (e.name[0] != '.' && !seqs.count(e.name))) {
                r.dropped.push_back(e.name);
                continue;
            }
            listed.insert(e.name);
            entries.push_back(std::move(e));
            ++r.kept;
        }
    }
    for (const auto& [name, info] : seqs)
        if (!listed.count(name)) {
            entries.push_back({name, {}, false});
            ++r.added;
        }

    if (entries.size() > max_entries) {
        std::string left;
        for (std::size_t i = max_entries; i < entries.size(); ++i)
            left += (left.empty() ? "" : " ") + entries[i].name;
        r.warnings.push_back(std::to_string(entries.size() - max_entries) +
                             " sequences left out (the menu holds " + std::to_string(max_entries) +
                             "): " + left);
        entries.resize(max_entries);
    }
    if (entries.size() > menu_wide_entries)
        r.warnings.push_back(std::to_string(entries.size()) + " entries: past " +
                             std::to_string(menu_wide_entries) +
                             " they stand in the menu's fourth column, which shows " +
                             std::to_string(menu_last_column_width) + " characters of a description");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entry& e = entries[i];
        const std::size_t width = menu_description_width(i);
        if (!e.written_by_hand) {
            const auto& info = seqs.at(e.name);
            e.description = describe(e.name, info.kind, info.frames, width);
        } else if (e.description.size() > width) {
            r.warnings.push_back(e.name + ": description shortened to the " + std::to_string(width) +
                                 " characters the menu shows: \"" + e.description + "\"");
            e.description.resize(width);
        }
        r.text += list_line(e.name, e.description);
    }
    r.entries = entries.size();
    r.text += tail;
    return r;
}

} // namespace pictools
