// Files as DOS programs see them: host names in the current folder, with the
// letter-case fallback of DOS.
#pragma once

#include <string>

namespace pc {

// The name as given when it exists; else a name in the same folder that
// differs only in letter case, when there is one; else the name as given.
std::string dos_name(const std::string& name);

// Writes still waiting in the buffers of files made by _creat go to their
// files, as DOS writes them when a program ends without closing them.
void flush_file_writes();

} // namespace pc
