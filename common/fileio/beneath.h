// A folder whose paths are resolved so that nothing outside it is reached:
// not through "..", not through a symbolic link that leads out (whether its
// target exists or not), not through /proc's magic links. A link that stays
// inside is followed. The kernel does the confining (openat2 with
// RESOLVE_BENEATH); where it has no openat2 the path is walked a component
// at a time with O_NOFOLLOW from the folder's descriptor, each link read and
// its target walked the same way.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "fileio/regular_file.h"

namespace fileio {

class beneath {
  public:
    enum class method { automatic, openat2, walk };

    // Opens the folder. Throws fileio::error when it cannot be opened.
    explicit beneath(const std::filesystem::path& folder, method how = method::automatic);

    // The folder's own descriptor (O_PATH): for the *at() calls of names in it.
    int fd() const { return root_.get(); }
    method how() const { return how_; }

    // Opens `path`, host names below the folder separated by '/' ("" or "."
    // is the folder itself), with open(2)'s flags and mode. -1 with errno on
    // failure; EXDEV when the path or a link on it leads out of the folder.
    int open(const std::string& path, int flags, mode_t mode = 0) const;

    // A regular file below the folder, as fileio::open_regular opens one.
    int open_regular(const std::string& path, int flags, mode_t mode = 0666,
                     unsigned* found_type = nullptr) const;

    // Whether this kernel confines openat2 itself (false: the walk is used).
    static bool kernel_confines();

  private:
    int open_walk(const std::string& path, int flags, mode_t mode) const;

    unique_fd root_;
    method how_;
};

} // namespace fileio
