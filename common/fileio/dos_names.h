// File names as DOS takes them, and the host file a DOS name stands for.
//
// A DOS name is 8.3: a name of one to eight characters, an optional
// extension of up to three after a dot, in upper case. DOS cuts longer parts
// (LONGFILENAME.TEXT is LONGFILE.TEX), drops blanks, refuses a few
// characters, and takes the names of its devices (NUL, CON, ...) as those
// devices whatever their extension. A host file has a DOS name only when
// its own name already is one, letter case aside: "readme.txt" is README.TXT,
// "a long name.txt" has none and DOS never sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fileio::dos {

// DOS's character devices, reached by name from any folder.
enum class device : std::uint8_t {
    none,
    nul,
    con,
    aux,
    prn,
    clock,
    com1,
    com2,
    com3,
    com4,
    lpt1,
    lpt2,
    lpt3
};

// What DOS makes of one component of a path.
struct component {
    enum class verdict : std::uint8_t {
        name,     // a name: `text` holds it in DOS form
        wildcard, // a name with * or ?, which only a search takes (`text` in DOS form)
        bad_name, // no DOS name: an empty name part, a second dot, a leading blank
        bad_char, // a character DOS refuses in names
    };
    verdict what;
    std::string text;
};

// One component ("readme.txt", not a path) in DOS form: upper case, the
// name cut to 8 characters and the extension to 3, blanks dropped.
component parse_component(std::string_view part);

// The DOS name a host name shows as, or "" when it has none (too long, a
// blank, a character DOS refuses, a name DOS would read otherwise).
std::string short_name(std::string_view host_name);

// A name ("NAME.EXT") as the 11 characters of an FCB's name field: each
// part in upper case, cut or filled with blanks to 8 and 3 characters; a
// '*' fills the rest of its part with '?'.
std::string fcb_form(std::string_view name);

// The device a DOS name in DOS form stands for, extension aside: NUL.TXT is NUL.
device device_named(std::string_view dos_name);
const char* device_name(device d);

// What kind of file a lookup wants.
enum class kind : std::uint8_t { any, regular };

// The host file that `path` (host syntax, relative to the current folder)
// names as DOS would find it, for programs that are not confined to a
// drive: the path itself when it exists (and is of the kind asked for);
// else the entry of its folder with the same DOS name as its last component
// (the name spelled in DOS form first, then the others in byte order); else
// nothing. A link counts as what it leads to.
std::optional<std::string> host_name(const std::string& path, kind k = kind::any);

// The entry of the open folder `dir` whose DOS name is `dos_name` (in DOS
// form): the name spelled exactly so first, then the other spellings in
// byte order. `k` regular: only an entry that is (or leads to) a regular
// file. Nothing when there is none.
std::optional<std::string> find_entry(int dir, const std::string& dos_name, kind k = kind::any);

} // namespace fileio::dos
