// The software interrupts of pc.h: int86, which the machine's BIOS services
// answer where they are modelled, and the vector and interrupt-flag calls.
#include "pc.h"
#include "pc/devices/mouse.h"
#include "pc/devices/video.h"
#include "pc/machine/pause.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {

using service = void (*)(vm&, REGS&);

// Interrupts whose services the machine answers itself; any other goes
// through its vector "as an interrupt".
struct bios_service {
    int intno;
    service serve;
};
constexpr bios_service services[] = {
    {0x10, video::int10},
    {0x33, mouse::int33},
};

} // namespace

int int86(int intno, const REGS* in, REGS* out) {
    vm& m = vm::current();
    pause::hold(m);
    REGS r = *in;
    service serve = nullptr;
    for (const auto& s : services)
        if (s.intno == intno) serve = s.serve;
    if (serve)
        serve(m, r);
    else
        m.call_isr(m.get_vector(intno));
    if (out) *out = r;
    return r.x.ax;
}

isr::isr(handler_fn fn) {
    if (!fn) return;
    vm& m = vm::current();
    slot = m.own_slot();
    num = m.handler_number(fn);
}

void isr::operator()() const {
    vm::current().call_isr(*this);
}

isr getvect(int n) {
    return vm::current().get_vector(n);
}
void setvect(int n, isr handler) {
    vm::current().set_vector(n, handler);
}
void disable() {
    vm::current().cli();
}
void enable() {
    vm::current().sti();
}

} // namespace pc
