#include "pc/frontends/host_actions.h"

#include "pc/machine/speed.h"

namespace pc {

std::string speed_notice(int cycles) {
    if (cycles < 0) return "PC speed: this machine sets none";
    return "PC speed: " + speed::describe(cycles);
}

} // namespace pc
