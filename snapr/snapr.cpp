// snapr: asks for a command line and runs it with the capture hot key in place.
#include "snapr.h"

namespace snapr {

static const pc::about about("Runs a command; the key left of 1 saves a part of its picture as PICTURES.SCA");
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
