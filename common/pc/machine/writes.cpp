// The machine's list of files being written: a file a program has open from
// _creat, or closed inside an interrupt handler that has not yet returned,
// so that a script's `waitfor file` waits until a capture is whole.
#include <mutex>
#include <sys/stat.h>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;
} // namespace

void vm::file_creating() {
    guard g(state_->lock);
    state_->procs[own_index_].creating = 1;
}

void vm::file_created(int fd) {
    struct stat sb;
    bool made = fd >= 0 && ::fstat(fd, &sb) == 0;
    guard g(state_->lock);
    state_->procs[own_index_].creating = 0;
    if (!made) return;
    for (auto& w : state_->writes)
        if (w.slot == 0 || slot_index(w.slot) < 0) {
            // A full table only means a waitfor looks at existence alone.
            w = open_write{own_slot_, fd, std::uint64_t(sb.st_dev), std::uint64_t(sb.st_ino), 0};
            return;
        }
}

void vm::file_closing(int fd) {
    guard g(state_->lock);
    for (auto& w : state_->writes)
        if (w.slot == own_slot_ && w.fd == fd && w.held_by == 0) {
            if (tl_ctx.line >= 0 && tl_ctx.inv != 0) {
                w.held_by = tl_ctx.inv;
                w.fd = -1;
                ++held_files_;
            } else {
                w.slot = 0;
            }
            return;
        }
}

void vm::release_held_files(std::uint64_t inv) {
    if (held_files_.load() == 0) return; // the common case: no lock taken at every interrupt's end
    guard g(state_->lock);
    for (auto& w : state_->writes)
        if (w.slot == own_slot_ && w.held_by == inv) {
            w.slot = 0;
            --held_files_;
        }
}

bool vm::being_written(std::uint64_t dev, std::uint64_t ino) const {
    guard g(state_->lock);
    for (const auto& ps : state_->procs)
        if (ps.pid != 0 && ps.creating) return true; // it may be this file
    for (const auto& w : state_->writes)
        if (w.slot != 0 && w.dev == dev && w.ino == ino && slot_alive(w.slot)) return true;
    return false;
}

} // namespace pc
