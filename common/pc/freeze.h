// Freezing: a handler of this process that ends its own interrupt and goes
// on (the grabber's selection) keeps the command of system() stopped until
// it returns, as the CPU would not run the command meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace pc {

class vm;

class freezer {
  public:
    explicit freezer(vm& m) : m_(m) {}
    // Stops the command's processes, and the programs of this machine it
    // started elsewhere (in a session of their own), at a safe moment: none
    // holding the machine's lock, none with interrupts disabled.
    void freeze();
    // Continues them; what the handler did to the DAC's index state is undone.
    void thaw();
    bool frozen() const { return frozen_pgid_.load() != 0; }

  private:
    using member = std::pair<int, char>; // pid, state letter
    std::vector<int> programs_of_command(int pg) const;
    std::vector<member> wait_until_stopped(int pg, const std::vector<int>& others) const;
    bool mark_if_safe(const std::vector<member>& members);

    vm& m_;
    std::atomic<int> frozen_pgid_{0};
    std::vector<int> frozen_others_;
    std::uint8_t saved_dac_[5] = {};
};

} // namespace pc
