// The interrupt controller: which line is in service, and the end of
// interrupt that frees it (port 20h).
#include "pc/devices/pic.h"

#include <mutex>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc::pic {

void end_of_interrupt(vm& m) {
    {
        std::lock_guard g(m.st().lock);
        irq_state& q = m.st().irq;
        if (tl_ctx.line >= 0) {
            // A handler ends its own interrupt, if that is still in service.
            if (q.in_service[tl_ctx.line] == tl_ctx.inv) q.in_service[tl_ctx.line] = 0;
        } else {
            // From the program's own flow: the highest-priority line in service.
            for (auto& s : q.in_service)
                if (s) {
                    s = 0;
                    break;
                }
        }
    }
    m.interrupts_may_run();
}

void register_ports(vm& m) {
    m.ports().on_write(0x20, [&m](std::uint8_t v) {
        if (v != 0x20) return; // the non-specific EOI command; nothing else is modelled
        end_of_interrupt(m);
        m.eoi_command_written();
    });
}

} // namespace pc::pic
