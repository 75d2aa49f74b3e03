// In-process machines for tests of the programs' logic, on a virtual clock:
// time moves only while the program waits (a kbhit or port 3DAh poll that
// finds nothing, a getch that blocks), and timer ticks and scripted keys
// happen at exact virtual times. Interrupt handlers run nested on the
// waiting thread, as on a single CPU, so everything is deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/machine/state.h"

namespace pc::testing {

struct outcome {
    bool exited = false;           // the program called pc::exit
    int status = 0;                // its status (or the machine's, if it ended it)
    bool ended_by_machine = false; // the machine ended it (script over, failed waitfor)
    bool returned = false;         // the program function simply returned
};

// One machine, front end none, virtual clock. Only one session may exist at
// a time; it becomes the machine that the pc.h functions use.
class session {
  public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Appends script lines (the PC_SCRIPT language). Throws
    // std::invalid_argument naming the line on an unknown command or key.
    void script(std::string_view text);
    // Appends a step that runs this function at its turn in the script.
    void then(std::function<void()> step);

    // Runs the program on this thread until it returns or calls pc::exit.
    // When the script is over and the program waits on, the machine ends
    // it after 2 s of virtual time (outcome.ended_by_machine).
    outcome run(const std::function<void()>& program);

    machine_state& state();
    std::uint64_t now_ns() const;        // virtual time since boot
    std::string text_row(int row) const; // one row of the text screen as UTF-8, trailing spaces cut
    std::string stderr_text() const;     // what the machine reported (failed waitfor, ...)
};

} // namespace pc::testing
