#include "pc/machine/file_log.h"

#include <cerrno>
#include <cstring>

#include "picture.h"

namespace pc {

file_log::entry* file_log::open_entry(int fd) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->fd == fd) return &*it;
    return nullptr;
}

void file_log::created(const std::string& name, int fd, int err) {
    std::lock_guard g(mu_);
    entry e;
    e.name = name;
    e.fd = fd;
    e.error = fd < 0 ? (err ? err : EIO) : 0;
    entries_.push_back(e);
}

void file_log::wrote(int fd, const void* buf, unsigned asked, int result, int err) {
    std::lock_guard g(mu_);
    entry* e = fd < 0 ? nullptr : open_entry(fd);
    if (!e) return;
    if (result > 0) {
        const auto* p = static_cast<const std::uint8_t*>(buf);
        for (long i = 0; i < result && e->bytes + i < 4; ++i)
            e->head[e->bytes + i] = p[i];
        e->bytes += result;
    }
    if (e->error == 0 && (result < 0 || unsigned(result) < asked)) e->error = result < 0 ? err : ENOSPC;
}

void file_log::closed(int fd, int result, int err) {
    std::lock_guard g(mu_);
    entry* e = fd < 0 ? nullptr : open_entry(fd);
    if (!e) return;
    if (result != 0 && e->error == 0) e->error = err ? err : EIO;
    e->fd = -1;
}

void file_log::removed(const std::string& name) {
    std::lock_guard g(mu_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->name == name && it->fd < 0) {
            it->removed = true;
            return;
        }
}

bool file_log::empty() const {
    std::lock_guard g(mu_);
    return entries_.empty();
}

std::vector<std::string> file_log::summary() const {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const entry& e : entries_) {
        std::string line = e.name + ": ";
        const std::string bytes = std::to_string(e.bytes) + (e.bytes == 1 ? " byte" : " bytes");
        if (e.error) {
            line += std::strerror(e.error);
            if (e.bytes > 0 && !e.removed) line += ", " + bytes + " kept";
        } else if (e.fd >= 0) {
            line += "not closed, " + bytes + " written";
        } else if (e.removed) {
            line += bytes + " written, then deleted";
        } else {
            // A picture file is told by its size: what its header words say.
            const unsigned w0 = e.head[0] | unsigned(e.head[1]) << 8, rows = e.head[2];
            if (e.bytes >= picture::pixels_offset && e.bytes == picture::file_size(w0, rows))
                line += std::to_string(w0 + 1) + "x" + std::to_string(rows + 1) + " written";
            else
                line += bytes + " written";
        }
        out.push_back(line);
    }
    return out;
}

} // namespace pc
