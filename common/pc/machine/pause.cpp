#include "pc/machine/pause.h"

#include <atomic>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc::pause {

namespace {
// The flag is written under the state lock and read without it, at every
// call of the program into the machine: atomically both ways.
std::atomic_ref<std::uint8_t> flag(keyboard_state& k) {
    return std::atomic_ref<std::uint8_t>(k.paused);
}
} // namespace

bool on_key(keyboard_state& k, keys::translation& t) {
    using act = keys::translation::action;
    if (t.act == act::pause) {
        t = {};
        const bool started = !paused(k);
        flag(k).store(1);
        return started;
    }
    if (!paused(k) || t.act == act::none) return false;
    flag(k).store(0);
    if (t.act == act::store) t = {}; // the key that ends the pause is not a key for the program
    return true;
}

bool paused(const keyboard_state& k) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(k.paused)).load() != 0;
}

void hold(vm& m) {
    if (tl_ctx.line >= 0) return; // an interrupt handler: it runs on through the pause
    keyboard_state& k = m.st().kbd;
    while (paused(k))
        m.idle_poll(); // wakes at every interrupt that completes, the keyboard's among them
}

} // namespace pc::pause
