// The mouse driver of the emulated CPU: interrupt 33h answered by the
// machine's mouse (pc/devices/mouse.h) with the program's ES and memory,
// and the program's event handler called from the driver's interrupt, as a
// DOS mouse driver calls it: a far call with AX the events, BX the buttons,
// CX and DX the position, SI and DI the motion counters, interrupts enabled,
// every register the program had put back when it returns. The mouse may be
// moved from another process (the front end's): once the program has a
// handler, a watcher thread hands its events to the CPU.
#pragma once

#include <cstdint>
#include <set>
#include <thread>

#include "pc/guest/cpu.h"

namespace pc {

class dos_mouse final : public device_irq {
  public:
    explicit dos_mouse(cpu& c);
    ~dos_mouse() override; // the program has ended: its handler goes, the cursor comes off
    dos_mouse(const dos_mouse&) = delete;
    dos_mouse& operator=(const dos_mouse&) = delete;

    bool due() override;
    bool next(guest_call& call) override;
    void returned() override;

  private:
    service_result int33(x86_regs& r);
    void watch(const std::stop_token& st);

    cpu& c_;
    std::uint32_t seen_ = 0; // the machine's mouse_seq at the CPU's last look
    bool in_call_ = false;   // the handler runs: the next call waits for its return
    std::set<std::uint16_t> reported_;
    std::jthread watcher_; // on the real clock, once the program has a handler
};

} // namespace pc
