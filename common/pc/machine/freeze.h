// Freezing: a handler of this process that ends its own interrupt and goes
// on (the grabber's selection) holds the programs that the command of
// system() started until it returns, as the CPU would not run them
// meanwhile. They park in a signal handler, so no shell or parent sees a
// stopped child; the command's other output waits in its terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "pc/machine/state.h"

namespace pc {

class vm;

class freezer {
  public:
    explicit freezer(vm& m) : m_(m) {}
    // The signal handler that parks this process's main thread when asked
    // through its slot.
    static void install_park_handler(process_slot* own);
    // Holds the command's PC programs at a safe moment: none holding the
    // machine's lock, none with interrupts disabled.
    void freeze();
    // Lets them go; what the handler did to the DAC's index state is undone.
    void thaw();
    bool frozen() const { return frozen_.load(); }
    // Anyone's parked programs go (the guardian, the machine's end).
    static void release_all(machine_state& st);

  private:
    std::vector<int> programs_of_command() const; // slot indexes
    bool park_all(const std::vector<int>& slots);
    bool mark_if_safe(const std::vector<int>& slots);
    void unpark(const std::vector<int>& slots);

    vm& m_;
    std::atomic<bool> frozen_{false};
    std::vector<int> parked_;
    std::uint8_t saved_dac_[5] = {};
};

} // namespace pc
