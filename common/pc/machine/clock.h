// The machine's time, and with it how interrupts run. Two clocks, one
// interface. The real clock runs devices on threads: a timer thread raises
// IRQ 0 on absolute deadlines and chains run on worker threads beside the
// program. The virtual clock (in-process tests) has no threads: time moves
// only at the program's wait points, which deliver due events and run
// interrupt chains nested on the waiting thread, as a single CPU would.
#pragma once

#include <cstdint>
#include <memory>

namespace pc {

class vm;

enum class clock_kind { real, virtual_clock };

// 1 193 182 / 65 536 Hz, as nanoseconds since boot of tick k.
std::uint64_t tick_time_ns(std::uint64_t k);
constexpr std::uint64_t frame_ns = 1000000000ull / 70;     // one 70 Hz refresh
constexpr std::uint64_t retrace_ns = frame_ns / 10;        // vertical retrace at the start of a frame
constexpr std::uint64_t waitfor_limit_ns = 10000000000ull; // each waitfor waits 10 s at most
constexpr std::uint64_t script_grace_ns = 2000000000ull;   // machine ends 2 s after its script, if headless

// Host monotonic time in nanoseconds, and an absolute sleep until it.
std::uint64_t steady_ns();
void sleep_until_steady(std::uint64_t t);

class machine_clock {
  public:
    virtual ~machine_clock() = default;
    virtual std::uint64_t now_ns() const = 0; // since boot
    virtual std::uint64_t time_of_day_seconds() const = 0;
    // The device threads, if this clock has any; stop() joins them.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Something changed that may let an interrupt through: a line raised, an
    // end of interrupt, interrupts enabled, a key taken from the buffer.
    virtual void interrupts_may_run() = 0;
    // Runs a chain just taken for delivery on line 0 or 1.
    virtual void deliver(int line, std::uint64_t inv) = 0;
    // Wait points: a poll found nothing, getch finds the buffer empty, a
    // busy-wait until a moment (the retrace).
    virtual void idle_poll() = 0;
    virtual void wait_key() = 0;
    virtual void wait_until_ns(std::uint64_t t) = 0;
};

std::unique_ptr<machine_clock> make_clock(clock_kind kind, vm& m);

} // namespace pc
