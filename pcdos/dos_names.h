// Names as DOS takes them: at most 8 characters, a dot and at most 3 more
// (8.3), none of the characters DOS keeps for itself.
#pragma once

#include <string>

namespace command {

// Why a file name (no folder) is no DOS name, or "" when it is one.
std::string dos_name_problem(const std::string& file_name);

} // namespace command
