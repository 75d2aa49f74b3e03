// What became of each file a program of this process created: written whole,
// cut short, refused. The machine lists it on standard error when the
// program ends, so a failure a program only showed on the screen (a capture
// on a read-only folder or a full disk, whose message the next frame hides)
// is still told afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pc {

class file_log {
  public:
    // A creation under `name`: the descriptor, or -1 and the error.
    void created(const std::string& name, int fd, int err);
    // A write of `asked` bytes that returned `result` (errno `err` for -1).
    // Fewer bytes without an error is a full disk, as DOS reports it.
    void wrote(int fd, const void* buf, unsigned asked, int result, int err);
    void closed(int fd, int result, int err);
    // The file was deleted by the name it was created with (a program
    // removing what it could not write whole).
    void removed(const std::string& name);

    bool empty() const;
    // One line for each file, in the order they were created:
    //   PICTURES.SCA: 320x200 written         (a whole picture file)
    //   NOTES.TXT: 120 bytes written
    //   PICTURES.SCB: Read-only file system   (the error; nothing kept)
    //   PICTURES.SCC: No space left on device, 20480 bytes kept
    std::vector<std::string> summary() const;

  private:
    struct entry {
        std::string name;
        int fd = -1;    // while open
        int error = 0;  // the first error
        long bytes = 0; // written
        std::uint8_t head[4] = {};
        bool removed = false;
    };
    entry* open_entry(int fd);
    mutable std::mutex mu_;
    std::vector<entry> entries_;
};

} // namespace pc
