// snapr: asks for a command line and runs it with the capture hot key in place.
#include "snapr.h"

namespace snapr {

static const pc::about
    about("Asks for a command (Command> ) and runs it. While it runs, in a graphics mode,\n"
          "the key left of 1 (grave accent) freezes it and shows a rectangle over its\n"
          "screen, the whole screen at first:\n"
          "  arrow keys, Home, End, PgUp, PgDn (the keypad with Num Lock off)\n"
          "                   move the top left corner\n"
          "  digits 1-9 (the keypad with Num Lock on)\n"
          "                   move the bottom right corner\n"
          "  Esc              saves it with the whole palette; the program goes on\n"
          "The captures are PICTURES.SCA, then PICTURES.SCB, ... in the current folder\n"
          "(a file of that name is replaced); picvu shows them as one sequence. A capture\n"
          "that fails prints its error over the frozen screen; when the program ends, what\n"
          "each capture did is listed on standard error.");
// Saved before main runs, so it is the handler the grabber found.
pc::isr kbold = pc::getvect(9);

} // namespace snapr

int main() {
    using namespace snapr;
    char cmdline[80];
    int i = 0;
    int c;

    pc::printf("Command> ");
    // Every character but CR is stored as typed, backspace included; the
    // line holds 79 of them, and further ones are echoed but not kept.
    while ((c = pc::getche()) != 13) {
        if (i < 79) cmdline[i++] = char(c);
    }
    cmdline[i] = 0;

    pc::setvect(9, kbnew);
    pc::system(cmdline);
    pc::setvect(9, kbold);
    return 0;
}
