// The interrupt controller: which line is in service, and the end of
// interrupt that frees it (port 20h).
#include <mutex>

#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc {

void vm::end_of_interrupt() {
    {
        std::lock_guard g(state_->lock);
        irq_state& q = state_->irq;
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
    clock_->interrupts_may_run();
}

void vm::register_pic_ports() {
    ports_.on_write(0x20, [this](std::uint8_t v) {
        if (v != 0x20) return; // the non-specific EOI command; nothing else is modelled
        end_of_interrupt();
        if (eoi_hook_) eoi_hook_();
    });
}

} // namespace pc
