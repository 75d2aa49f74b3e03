#include "pc/guest/dos_mouse.h"

#include <cstdio>
#include <pthread.h>

#include "pc/devices/mouse.h"
#include "pc/machine/futex.h"
#include "pc/machine/vm.h"

namespace pc {

dos_mouse::dos_mouse(cpu& c) : c_(c), seen_(c.machine().st().mouse_seq.load()) {
    c_.on_service(0x33, [this](x86_regs& r) { return int33(r); });
    c_.attach_device(this);
}

dos_mouse::~dos_mouse() {
    if (watcher_.joinable()) {
        watcher_.request_stop();
        bump(c_.machine().st().mouse_seq); // others' watchers look, find nothing and sleep on
        watcher_.join();
    }
    c_.attach_device(nullptr);
    mouse::program_ended(c_.machine());
}

service_result dos_mouse::int33(x86_regs& r) {
    const std::uint16_t function = r.ax;
    REGS b{};
    b.x.ax = r.ax;
    b.x.bx = r.bx;
    b.x.cx = r.cx;
    b.x.dx = r.dx;
    b.x.si = r.si;
    b.x.di = r.di;
    std::uint16_t es = r.es;
    const bool known =
        mouse::int33(c_.machine(), b, es, [this](std::uint16_t seg, std::uint16_t off, std::uint32_t len) {
            return c_.at(std::uint32_t(seg) * 16 + off, len);
        });
    r.ax = b.x.ax;
    r.bx = b.x.bx;
    r.cx = b.x.cx;
    r.dx = b.x.dx;
    r.es = es;
    // A program with a handler: its events may come from another thread or
    // process, and the watcher brings them to the CPU at once.
    if ((function == 0x0C || function == 0x14) && !c_.virtual_time() && !watcher_.joinable())
        watcher_ = std::jthread([this](std::stop_token st) { watch(st); });
    if (!known && reported_.insert(function).second) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "pcdos: %s: unsupported service INT 33h AX=%04Xh", c_.name().c_str(),
                      function);
        c_.machine().report(msg);
    }
    return service_result::done;
}

bool dos_mouse::due() {
    const std::uint32_t now = c_.machine().st().mouse_seq.load();
    if (now == seen_) return false;
    seen_ = now;
    return true;
}

bool dos_mouse::next(guest_call& call) {
    mouse::handler_call h;
    if (in_call_ || !mouse::next_call(c_.machine(), h)) return false;
    in_call_ = true;
    call.seg = h.seg;
    call.off = h.off;
    call.ax = h.event.mask;
    call.bx = h.event.buttons;
    call.cx = std::uint16_t(h.event.x);
    call.dx = std::uint16_t(h.event.y);
    call.si = std::uint16_t(h.event.mickeys_x);
    call.di = std::uint16_t(h.event.mickeys_y);
    return true;
}

void dos_mouse::returned() {
    in_call_ = false;
    c_.raise_device_irq(); // the next call, if one is due
}

// The mouse is moved by another thread or process: each event for a
// handler bumps mouse_seq, and the CPU is asked to look.
void dos_mouse::watch(const std::stop_token& st) {
    pthread_setname_np(pthread_self(), "pc-mouse");
    auto& seq = c_.machine().st().mouse_seq;
    std::uint32_t seen = seq.load();
    while (!st.stop_requested()) {
        futex_wait(seq, seen);
        const std::uint32_t now = seq.load();
        if (now == seen) continue;
        seen = now;
        c_.raise_device_irq();
    }
}

} // namespace pc
