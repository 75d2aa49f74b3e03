// Program files as DOS loads them: the header and the size decide, before a
// byte of the image is read.
#include "pc/guest/dos_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fileio/files.h"
#include "fileio/regular_file.h"

namespace pc::dos_loader {

bool buffer_source::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    if (n) std::memcpy(dst, bytes_.data() + offset, n);
    return true;
}

// Through the one regular-file open: a FIFO or a device is refused without
// being opened, nothing blocks.
file_source::file_source(const std::string& path) {
    unsigned type = 0;
    fd_ = fileio::open_regular(AT_FDCWD, path.c_str(), O_RDONLY, 0, &type);
    struct stat sb;
    if (fd_ < 0 || ::fstat(fd_, &sb) != 0) {
        error_ = type ? std::string("is ") + fileio::kind_of_file(type) + ", not a regular file"
                      : "cannot open: " + std::string(std::strerror(errno));
        return;
    }
    size_ = std::uint64_t(sb.st_size);
}

file_source::file_source(fileio::unique_fd fd) : fd_(fd.release()) {
    struct stat sb;
    if (fd_ < 0 || ::fstat(fd_, &sb) != 0) {
        error_ = "cannot open: " + std::string(std::strerror(fd_ < 0 ? EBADF : errno));
        return;
    }
    if (!S_ISREG(sb.st_mode)) {
        error_ = "not a regular file";
        return;
    }
    size_ = std::uint64_t(sb.st_size);
}

file_source::~file_source() {
    if (fd_ >= 0) ::close(fd_);
}

bool file_source::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
    if (!error_.empty()) return false;
    while (n) {
        const ssize_t got = ::pread(fd_, dst, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dst += got;
        offset += std::uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

namespace {

constexpr std::size_t mz_header_size = 0x1C;

std::uint16_t word_at(const std::uint8_t* b, std::size_t off) {
    return std::uint16_t(b[off] | b[off + 1] << 8);
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

std::string examine(const source& s, std::string_view name, std::uint32_t room, program& out) {
    out = program{};
    const std::uint64_t size = s.size();
    std::uint8_t head[mz_header_size] = {};
    const std::size_t have = std::size_t(std::min<std::uint64_t>(size, sizeof head));
    if (!s.read(0, head, have)) return "cannot read the program";
    if (have >= 4 && std::memcmp(head,
                                 "\x7f"
                                 "ELF",
                                 4) == 0)
        return "a host program, not a DOS program";
    if (have >= 2 && head[0] == '#' && head[1] == '!') return "a script, not a DOS program";
    const bool mz = have >= 2 && ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'));
    if (!mz) {
        if (ends_with(name, ".EXE")) return "not an MZ executable";
        if (!ends_with(name, ".COM")) return "not a DOS program (.COM or .EXE)";
        if (size == 0) return "empty file";
        if (size > max_com_size) return "too big for a .COM program";
        out.image_size = std::uint32_t(size);
        return "";
    }
    if (have < mz_header_size) return "MZ header cut short";
    out.mz = true;
    // The image is what the header says, unless the file is shorter: then
    // what it holds, as DOS loads it.
    const std::uint64_t pages = word_at(head, 4), last = word_at(head, 2);
    const std::uint64_t header = std::uint64_t(word_at(head, 8)) * 16;
    std::uint64_t end = pages * 512 - (last ? 512 - std::min<std::uint64_t>(last, 512) : 0);
    if (pages == 0 || end > size || header > end) end = size;
    if (header > end) return "MZ header larger than the file";
    const std::uint64_t image = end - header;
    const std::uint64_t min_extra = std::uint64_t(word_at(head, 0x0A)) * 16;
    if (image + min_extra > room) return "too big for the PC's memory";
    const std::uint64_t relocs = word_at(head, 6), table = word_at(head, 0x18);
    if (table + relocs * 4 > size) return "relocation table outside the file";
    out.image_offset = std::uint32_t(header);
    out.image_size = std::uint32_t(image);
    out.min_extra = std::uint32_t(min_extra);
    out.max_extra = std::uint32_t(word_at(head, 0x0C)) * 16;
    out.reloc_offset = std::uint32_t(table);
    out.reloc_count = std::uint32_t(relocs);
    out.ss = word_at(head, 0x0E);
    out.sp = word_at(head, 0x10);
    out.ip = word_at(head, 0x14);
    out.cs = word_at(head, 0x16);
    return "";
}

std::string examine_overlay(const source& s, std::uint32_t room, program& out) {
    out = program{};
    std::uint8_t head[2] = {};
    if (s.size() >= 2 && !s.read(0, head, 2)) return "cannot read the program";
    if ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))
        return examine(s, "OVERLAY.EXE", room, out);
    if (s.size() > room) return "too big for the PC's memory";
    out.image_size = std::uint32_t(s.size());
    return "";
}

std::string place(const source& s, const program& p, std::span<std::uint8_t> memory, std::uint16_t load_seg) {
    return place(s, p, memory, load_seg, load_seg);
}

std::string place(const source& s, const program& p, std::span<std::uint8_t> memory, std::uint16_t load_seg,
                  std::uint16_t relocate_by) {
    const std::uint64_t base = std::uint64_t(load_seg) * 16;
    if (base > memory.size() || p.image_size > memory.size() - base) return "too big for the PC's memory";
    if (!s.read(p.image_offset, memory.data() + base, p.image_size)) return "cannot read the program";
    if (!p.mz || !p.reloc_count) return "";
    std::vector<std::uint8_t> table(std::size_t(p.reloc_count) * 4);
    if (!s.read(p.reloc_offset, table.data(), table.size())) return "relocation table outside the file";
    for (std::size_t i = 0; i < p.reloc_count; ++i) {
        const std::uint32_t off = word_at(table.data(), i * 4), seg = word_at(table.data(), i * 4 + 2);
        const std::uint32_t at = ((std::uint32_t(load_seg) + seg) * 16 + off) & 0xFFFFF;
        if (std::uint64_t(at) + 2 > memory.size()) return "relocation outside the program";
        const std::uint16_t v = std::uint16_t(word_at(memory.data(), at) + relocate_by);
        memory[at] = std::uint8_t(v);
        memory[at + 1] = std::uint8_t(v >> 8);
    }
    return "";
}

} // namespace pc::dos_loader
