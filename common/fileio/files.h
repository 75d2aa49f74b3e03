// Files as the machine and the tools read and write them: inputs only from
// regular files, opened without blocking; outputs through a temporary file
// beside the destination, renamed over it when whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fileio {

// Every failure of this library: the message names the file and is what the
// user sees.
struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file's whole contents. Only a regular file (or a symbolic link to one)
// is read; anything else (folder, FIFO, device, socket) is refused as if it
// could not be opened, and nothing is opened in a way that can block.
// Throws `error`, with `too_large` after the path when the file holds more
// than `limit` bytes.
std::vector<std::uint8_t> read_regular(const std::filesystem::path& path, std::size_t limit,
                                       const std::string& too_large = "file too large");

// A destination that existed where existing::keep was asked.
struct exists_error : error {
    using error::error;
};

// What becomes of a destination that already exists.
enum class existing { replace, keep };

// Outputs written to temporary files and put in place together by commit():
// a failure before it leaves every destination as it was and no temporary
// behind. A destination must be a regular file, a new name, or a symbolic
// link to a regular file (whose target is written); a folder, device, FIFO
// or socket is refused before anything is written.
class staged_files {
  public:
    staged_files() = default;
    ~staged_files();
    staged_files(const staged_files&) = delete;
    staged_files& operator=(const staged_files&) = delete;

    // Checks the destination and writes `bytes` to a temporary file beside
    // it. Throws `error`.
    void add(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
    // Renames every temporary file over its destination, in the order added.
    // With existing::keep a destination that exists by then fails the commit
    // and is kept. Throws `error`.
    void commit(existing e = existing::replace);

  private:
    struct entry {
        std::filesystem::path shown;       // the destination as given, for messages
        std::filesystem::path destination; // a symbolic link resolved
        std::string temporary;
    };
    std::vector<entry> entries_;
};

// One file through a staged_files of its own.
void write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  existing e = existing::replace);
inline void write_atomic(const std::filesystem::path& path, const std::string& text,
                         existing e = existing::replace) {
    write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), e);
}

// "a folder", "a FIFO", ... for a file mode that is not a regular file.
const char* kind_of_file(unsigned mode);

} // namespace fileio
