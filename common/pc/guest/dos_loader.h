// Program files as DOS loads them: what a file is (a .COM, an MZ .EXE, or
// why it is neither), told from its first bytes and its size alone, then its
// load image put into memory with the relocations applied. Only the bytes
// loaded are ever read, so a file of any size costs what its program does.
// The source of the bytes is a file or a buffer alike; no CPU is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fileio/regular_file.h"

namespace pc::dos_loader {

// Bytes of a program file.
class source {
  public:
    virtual ~source() = default;
    virtual std::uint64_t size() const = 0;
    // n bytes at offset into dst; false when they cannot all be read.
    virtual bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const = 0;
};

class buffer_source final : public source {
  public:
    explicit buffer_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file, open while this lives; error() says why it could not be
// opened ("" when it is open).
class file_source final : public source {
  public:
    explicit file_source(const std::string& path);
    // A file already open (a regular file, opened for reading); owned.
    explicit file_source(fileio::unique_fd fd);
    ~file_source() override;
    file_source(const file_source&) = delete;
    file_source& operator=(const file_source&) = delete;
    const std::string& error() const { return error_; }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const override;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string error_;
};

constexpr std::uint32_t max_com_size = 0xFF00 - 2; // the 64 KB segment less the PSP and the stack word

// What the header says of a program.
struct program {
    bool mz = false;
    std::uint32_t image_offset = 0; // where the load image starts in the file
    std::uint32_t image_size = 0;   // bytes loaded
    std::uint32_t min_extra = 0;    // bytes it needs beyond its image
    std::uint32_t max_extra = 0;    // bytes it would take beyond its image (FFFFh paragraphs: all)
    std::uint32_t reloc_offset = 0, reloc_count = 0;
    // MZ: the start registers, segments relative to the load segment.
    std::uint16_t ss = 0, sp = 0, cs = 0, ip = 0;
};

// The reason the file is no program DOS would run, or "" with `out` filled.
// name: the file's name in upper case (its extension tells a .COM from a
// file that is no program); room: the bytes free from the load segment to
// the top of memory.
std::string examine(const source& s, std::string_view name, std::uint32_t room, program& out);
// An overlay (4B03h): an MZ image as examine reads one, any other file whole.
std::string examine_overlay(const source& s, std::uint32_t room, program& out);

// Reads the load image to load_seg:0000 of memory (memory[0] is linear
// address 0) and applies the relocations; the reason when it cannot, or "".
// Nothing outside memory is touched whatever the header says.
std::string place(const source& s, const program& p, std::span<std::uint8_t> memory, std::uint16_t load_seg);
// The same with the relocations given another segment (an overlay's).
std::string place(const source& s, const program& p, std::span<std::uint8_t> memory, std::uint16_t load_seg,
                  std::uint16_t relocate_by);

} // namespace pc::dos_loader
