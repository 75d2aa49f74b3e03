// The interrupt controllers: which line is in service and the end of
// interrupt that frees it, and the two 8259As as programs program them:
// ICW1-ICW4 (a protected-mode program moves the master's lines away from
// the CPU's exceptions with ICW2), the mask register, OCW3's register reads.
#include "pc/devices/pic.h"

#include <mutex>

#include "pc/devices/keyboard.h"
#include "pc/machine/irq_context.h"
#include "pc/machine/vm.h"

namespace pc::pic {

namespace {

constexpr std::uint8_t power_on_base[2] = {0x08, 0x70};
constexpr std::uint16_t command_port[2] = {0x20, 0xA0};

// The lines this machine has are the master's 0 (timer) and 1 (keyboard).
void end_line(vm& m, int line) {
    {
        std::lock_guard g(m.st().lock);
        irq_state& q = m.st().irq;
        if (tl_ctx.line == line) {
            if (q.in_service[line] == tl_ctx.inv) q.in_service[line] = 0;
        } else {
            q.in_service[line] = 0;
        }
    }
    m.interrupts_may_run();
}

void command(vm& m, int chip, std::uint8_t v) {
    pic_state& p = m.st().pic;
    if (v & 0x10) { // ICW1: the chip starts over, ICW2 comes next
        std::lock_guard g(m.st().lock);
        p.icw_flags[chip] = v & 3;
        p.icw_next[chip] = 2;
        p.imr[chip] = 0;
        p.read_isr[chip] = 0;
        return;
    }
    if (v & 0x08) { // OCW3: which register port 20h reads
        std::lock_guard g(m.st().lock);
        if (v & 0x02) p.read_isr[chip] = v & 1;
        return;
    }
    // OCW2: non-specific (20h, A0h) and specific (60h-67h, E0h-E7h) EOIs.
    if (chip != 0) return;
    std::uint8_t op = v & 0xE0;
    if (op == 0x20 || op == 0xA0) {
        end_of_interrupt(m);
        m.eoi_command_written();
    } else if (op == 0x60 || op == 0xE0) {
        if ((v & 7) < 2) end_line(m, v & 7);
        m.eoi_command_written();
    }
}

void data(vm& m, int chip, std::uint8_t v) {
    std::lock_guard g(m.st().lock);
    pic_state& p = m.st().pic;
    bool icw4 = p.icw_flags[chip] & 1, single = p.icw_flags[chip] & 2;
    switch (p.icw_next[chip]) {
    case 2:
        p.base_xor[chip] = std::uint8_t((v & 0xF8) ^ power_on_base[chip]);
        p.icw_next[chip] = single ? (icw4 ? 4 : 0) : 3;
        return;
    case 3: // the cascade wiring: as a PC's, whatever is written
        p.icw_next[chip] = icw4 ? 4 : 0;
        return;
    case 4:
        p.icw4[chip] = v;
        p.icw_next[chip] = 0;
        return;
    default:
        p.imr[chip] = v; // OCW1
    }
}

std::uint8_t read_register(vm& m, int chip) {
    std::lock_guard g(m.st().lock);
    machine_state& s = m.st();
    if (chip != 0) return 0;
    if (s.pic.read_isr[0]) return std::uint8_t((s.irq.in_service[0] ? 1 : 0) | (s.irq.in_service[1] ? 2 : 0));
    return std::uint8_t((s.irq.pending[0] ? 1 : 0) | (keyboard::deliverable(s.kbd, s.ticks_fired) ? 2 : 0));
}

} // namespace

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

std::uint8_t vector_base(const pic_state& p, int chip) {
    return std::uint8_t(p.base_xor[chip] ^ power_on_base[chip]);
}

bool masked(const pic_state& p, int line) {
    return (p.imr[0] >> line) & 1;
}

void register_ports(vm& m) {
    for (int chip = 0; chip < 2; ++chip) {
        std::uint16_t port = command_port[chip];
        m.ports().on_write(port, [&m, chip](std::uint8_t v) { command(m, chip, v); });
        m.ports().on_write(std::uint16_t(port + 1), [&m, chip](std::uint8_t v) { data(m, chip, v); });
        m.ports().on_read(port, [&m, chip] { return read_register(m, chip); });
        m.ports().on_read(std::uint16_t(port + 1), [&m, chip] {
            std::lock_guard g(m.st().lock);
            return m.st().pic.imr[chip];
        });
    }
}

} // namespace pc::pic
