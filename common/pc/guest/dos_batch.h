// The text of batch files as COMMAND.COM reads it: lines, %-expansion, the
// words of a command, redirection, IF and FOR. No machine here: the
// interpreter that runs them is in dos_shell.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pc::batch {

std::string upper(std::string s);
// Without the blanks (spaces and tabs) at either end.
std::string trim(const std::string& s);

// The lines of a batch file: ended by CR LF or LF, the file by its end or a
// Ctrl-Z.
std::vector<std::string> lines_of(const std::string& text);

// %0-%9 (the arguments from shift on), %NAME% (env gives a variable's
// value, or nothing), %% as one %. With for_var, %V stays for FOR to fill.
using env_lookup = std::function<std::optional<std::string>(const std::string&)>;
std::string expand(const std::string& line, const std::vector<std::string>& args, std::size_t shift,
                   const env_lookup& env);

// The words of a command line as COMMAND.COM splits them: blanks, commas,
// semicolons and '=' separate; a quoted part stays one word with its quotes.
std::vector<std::string> split(const std::string& line);

// The first word (the command's name: it ends at a blank, '/', or one of
// the separators) and the rest after it, as typed.
struct command_line {
    std::string name, rest;
};
command_line first_word(const std::string& line);

// Redirection taken out of a command: < file, > file, >> file.
struct redirected {
    std::string command;
    std::string in, out;
    bool append = false;
};
redirected take_redirection(const std::string& line);

// IF [NOT] ERRORLEVEL n command | IF [NOT] EXIST name command |
// IF [NOT] a==b command. Nothing when the condition cannot be read.
struct if_test {
    enum class kind { errorlevel, exist, equal } what = kind::equal;
    bool negate = false;
    int level = 0;
    std::string name, left, right;
    std::string command;
};
std::optional<if_test> parse_if(const std::string& rest);

// FOR %V IN (set) DO command (in a file %%V, which expansion made %V).
struct for_loop {
    char var = 0;
    std::vector<std::string> items;
    std::string command;
};
std::optional<for_loop> parse_for(const std::string& rest);
// The command with every %V replaced by the item.
std::string substitute(const std::string& command, char var, const std::string& item);

// Whether a batch line is the label (":NAME", letter case and what follows
// the name's first 8 characters ignored).
bool is_label(const std::string& line, const std::string& label);

// A name in the 11 characters of an FCB ("NAME    EXT"), '*' filled with
// '?'; the drive number before it (0: the current one, 1: A:, ...).
struct fcb_name {
    std::uint8_t drive = 0;
    std::string name; // 11 characters
};
fcb_name to_fcb(const std::string& word);

} // namespace pc::batch
