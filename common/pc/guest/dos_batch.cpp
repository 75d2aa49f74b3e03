#include "pc/guest/dos_batch.h"

#include <cctype>
#include <cstring>

#include "fileio/dos_names.h"

namespace pc::batch {

namespace {

bool blank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool separator(char ch) {
    return blank(ch) || ch == ',' || ch == ';' || ch == '=';
}

// The word at the start of s (after blanks) and what follows it.
std::string take_word(std::string& s) {
    std::size_t a = 0;
    while (a < s.size() && blank(s[a]))
        ++a;
    std::size_t b = a;
    while (b < s.size() && !blank(s[b]))
        ++b;
    std::string w = s.substr(a, b - a);
    s = s.substr(b);
    return w;
}

bool keyword(std::string& s, const char* word) {
    std::string copy = s;
    if (upper(take_word(copy)) != word) return false;
    s = copy;
    return true;
}

} // namespace

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\x1A') break;
        if (ch == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string expand(const std::string& line, const std::vector<std::string>& args, std::size_t shift,
                   const env_lookup& env) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        char next = line[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '0' && next <= '9') {
            std::size_t n = shift + std::size_t(next - '0');
            if (n < args.size()) out += args[n];
            ++i;
        } else if (auto close = line.find('%', i + 1); close != std::string::npos) {
            if (auto v = env(upper(line.substr(i + 1, close - i - 1)))) out += *v;
            i = close;
        } else {
            out += '%';
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        if (!quoted && separator(ch)) {
            if (!w.empty()) words.push_back(std::move(w));
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return words;
}

command_line first_word(const std::string& line) {
    std::size_t a = 0;
    while (a < line.size() && separator(line[a]))
        ++a;
    std::size_t b = a;
    while (b < line.size() && !separator(line[b]) && line[b] != '/' && line[b] != '+' && line[b] != '<' &&
           line[b] != '>' && line[b] != '|')
        ++b;
    return {line.substr(a, b - a), line.substr(b)};
}

redirected take_redirection(const std::string& line) {
    redirected r;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (ch == '"') quoted = !quoted;
        if (quoted || (ch != '<' && ch != '>')) {
            r.command += ch;
            continue;
        }
        bool append = ch == '>' && i + 1 < line.size() && line[i + 1] == '>';
        if (append) ++i;
        std::size_t a = i + 1;
        while (a < line.size() && blank(line[a]))
            ++a;
        std::size_t b = a;
        while (b < line.size() && !blank(line[b]) && line[b] != '<' && line[b] != '>')
            ++b;
        std::string file = line.substr(a, b - a);
        if (ch == '<') {
            r.in = file;
        } else {
            r.out = file;
            r.append = append;
        }
        i = b - 1;
    }
    r.command = trim(r.command);
    return r;
}

std::optional<if_test> parse_if(const std::string& rest) {
    if_test t;
    std::string s = rest;
    t.negate = keyword(s, "NOT");
    if (keyword(s, "ERRORLEVEL")) {
        t.what = if_test::kind::errorlevel;
        std::string n = take_word(s);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        t.level = std::stoi(n.substr(0, 5));
    } else if (keyword(s, "EXIST")) {
        t.what = if_test::kind::exist;
        t.name = take_word(s);
        if (t.name.empty()) return std::nullopt;
    } else {
        auto eq = s.find("==");
        if (eq == std::string::npos) return std::nullopt;
        t.left = trim(s.substr(0, eq));
        std::string right = s.substr(eq + 2);
        std::size_t a = 0;
        while (a < right.size() && blank(right[a]))
            ++a;
        std::size_t b = a;
        while (b < right.size() && !blank(right[b]))
            ++b;
        t.right = right.substr(a, b - a);
        s = right.substr(b);
        if (t.left.empty() || t.right.empty()) return std::nullopt;
    }
    t.command = trim(s);
    if (t.command.empty()) return std::nullopt;
    return t;
}

std::optional<for_loop> parse_for(const std::string& rest) {
    for_loop f;
    std::string s = trim(rest);
    if (s.size() < 2 || s[0] != '%' || blank(s[1])) return std::nullopt;
    f.var = s[1];
    s = s.substr(2);
    if (!keyword(s, "IN")) return std::nullopt;
    s = trim(s);
    auto close = s.find(')');
    if (s.empty() || s[0] != '(' || close == std::string::npos) return std::nullopt;
    f.items = split(s.substr(1, close - 1));
    s = s.substr(close + 1);
    if (!keyword(s, "DO")) return std::nullopt;
    f.command = trim(s);
    if (f.command.empty()) return std::nullopt;
    return f;
}

std::string substitute(const std::string& command, char var, const std::string& item) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size() &&
            std::toupper(static_cast<unsigned char>(command[i + 1])) ==
                std::toupper(static_cast<unsigned char>(var))) {
            out += item;
            ++i;
        } else {
            out += command[i];
        }
    }
    return out;
}

bool is_label(const std::string& line, const std::string& label) {
    std::string s = trim(line);
    if (s.empty() || s[0] != ':') return false;
    std::string name = s.substr(1);
    std::size_t end = 0;
    while (end < name.size() && !separator(name[end]))
        ++end;
    std::string want = label;
    if (!want.empty() && want[0] == ':') want = want.substr(1);
    return upper(name.substr(0, std::min<std::size_t>(end, 8))) == upper(want.substr(0, 8));
}

fcb_name to_fcb(const std::string& word) {
    fcb_name f;
    std::string w = word;
    if (w.size() >= 2 && w[1] == ':' && std::isalpha(static_cast<unsigned char>(w[0]))) {
        f.drive = std::uint8_t(std::toupper(static_cast<unsigned char>(w[0])) - 'A' + 1);
        w = w.substr(2);
    }
    std::size_t end = 0;
    while (end < w.size() && !std::strchr("\"/\\[]:|<>+=;, \t", w[end]))
        ++end;
    f.name = fileio::dos::fcb_form(w.substr(0, end));
    return f;
}

} // namespace pc::batch
