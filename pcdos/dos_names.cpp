#include "dos_names.h"

#include <cstring>

namespace command {

std::string dos_name_problem(const std::string& name) {
    const char* rule = "DOS names are 8.3: at most 8 characters, a dot and at most 3";
    auto dot = name.find('.');
    std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty()) return std::string("not a DOS name: ") + rule;
    if (ext.find('.') != std::string::npos) return std::string("not a DOS name (more than one dot): ") + rule;
    if (base.size() > 8 || ext.size() > 3) return std::string("not a DOS name: ") + rule;
    for (char ch : name)
        if (static_cast<unsigned char>(ch) <= ' ' || std::strchr("\"*+,/:;<=>?[\\]|", ch))
            return std::string("not a DOS name (it holds '") + (ch == ' ' ? "a space" : std::string(1, ch)) +
                   "'): " + rule;
    return "";
}

} // namespace command
