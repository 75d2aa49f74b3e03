// The machine's command interpreter: a line whose first word names a DOS
// program runs it through pcdos, every other line goes to the host's shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace command {

// The words of a line, split at blanks (as DOS splits a command tail).
std::vector<std::string> words(const std::string& line);

// The DOS program a word names, as DOS finds it: in the current folder,
// then in each folder of path (a PATH value), the extension (.COM before
// .EXE before .BAT) optional, letter case ignored. A word with a slash names
// its folder itself. Nothing when no such .COM, .EXE or .BAT file exists.
std::optional<std::string> find_dos_program(const std::string& word, const std::string& path);

// A file that word would name but for its name beyond 8.3 (longprogram.exe
// for LONGPROGRAM), found in the same folders: DOS never sees it, and pcdos
// refuses it naming the rule.
std::optional<std::string> find_program_beyond_dos_names(const std::string& word, const std::string& path);

// What runs a line: pcdos with the program (or a program named beyond 8.3,
// for pcdos to refuse) and its arguments, or the shell with -c and the line
// as it is (always for a line with the shell's own syntax: redirection,
// pipes, quotes, variables).
std::vector<std::string> plan(const std::string& line, const std::string& path, const std::string& pcdos,
                              const std::string& shell);

} // namespace command
