// Files as DOS programs see them: host names in the current folder, with the
// letter-case fallback of DOS.
#pragma once

#include <string>

namespace pc {

// The name as given when it exists; else the entry of its folder with the
// same DOS name (8.3, letter case aside), when there is one (see
// fileio::dos::host_name); else the name as given.
std::string dos_name(const std::string& name);

// Writes still waiting in the buffers of files made by _creat go to their
// files, as DOS writes them when a program ends without closing them.
void flush_file_writes();

} // namespace pc
