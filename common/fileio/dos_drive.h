// A host folder as a DOS drive: DOS paths (C:\DIR\NAME.EXT, relative to a
// current folder, '\' or '/') resolved as DOS resolves them and confined to
// the folder by the kernel (fileio::beneath): nothing outside it is opened,
// made, removed or renamed, whatever links the folder holds. Every service
// answers as DOS does, with DOS's error codes.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/beneath.h"
#include "fileio/dos_names.h"
#include "fileio/regular_file.h"

namespace fileio::dos {

// DOS's error codes of its file services.
namespace err {
constexpr std::uint16_t none = 0, file_not_found = 2, path_not_found = 3, too_many_files = 4,
                        access_denied = 5, current_folder = 0x10;
}

// DOS's error for a host call's errno: on the last name of a path (last)
// or on a folder before it (ENOENT: file or path not found).
std::uint16_t from_errno(int e, bool last = true);

// The longest ASCIIZ path DOS takes (128 bytes with its NUL), and the
// longest folder below the root ("C:\" and 63 characters and the NUL are
// the 67 bytes of DOS's current folder; 21h 47h returns it in 64 bytes).
// Longer ones are refused with error 3, never cut.
constexpr std::size_t max_path = 127;
constexpr std::size_t max_folder = 63;

// A file opened: a host descriptor of a regular file, or a device.
struct opened {
    unique_fd fd;
    device dev = device::none;
    std::uint16_t error = err::none;
};

// An entry of a folder as a search shows it.
struct listed {
    std::string name; // its DOS name
    bool folder = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

class drive {
  public:
    // Throws fileio::error when the folder cannot be opened.
    explicit drive(const std::filesystem::path& root, beneath::method how = beneath::method::automatic);

    // The current folder `cwd` is in DOS form below the root: "" or "DIR\SUB".
    // 3Dh: an existing file or a device, `access` O_RDONLY, O_WRONLY or O_RDWR.
    opened open(std::string_view path, std::string_view cwd, int access) const;
    // 3Ch: a file made or emptied, or a device.
    opened create(std::string_view path, std::string_view cwd) const;
    std::uint16_t remove(std::string_view path, std::string_view cwd) const;                          // 41h
    std::uint16_t rename(std::string_view from, std::string_view to, std::string_view cwd) const;     // 56h
    std::uint16_t make_folder(std::string_view path, std::string_view cwd) const;                     // 39h
    std::uint16_t remove_folder(std::string_view path, std::string_view cwd) const;                   // 3Ah
    std::uint16_t change_folder(std::string_view path, std::string& cwd) const;                       // 3Bh
    std::uint16_t attributes(std::string_view path, std::string_view cwd, std::uint16_t& attr) const; // 43h
    // 4Eh: the folder a search looks in ("" or "." the current one), as a
    // host path below the root for list().
    std::uint16_t search_folder(std::string_view path, std::string_view cwd, std::string& folder) const;
    // The whole DOS name a path stands for (C:\DIR\NAME.EXT, in DOS form),
    // as a program's environment gives it; its folders must be there.
    std::uint16_t full_name(std::string_view path, std::string_view cwd, std::string& name) const;
    // The entries of a folder that DOS sees, in the order of their host
    // names: those with a DOS name that are files or folders inside the root.
    std::vector<listed> list(const std::string& folder) const;

    const beneath& root() const { return root_; }

  private:
    struct resolved;
    enum class use : std::uint8_t { open, create, folder };
    resolved resolve(std::string_view path, std::string_view cwd, use u) const;

    beneath root_;
};

} // namespace fileio::dos
