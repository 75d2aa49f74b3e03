// The A20 gate's ports: 92h (bit 1 the gate, bit 0 the fast reset, which
// this machine ignores) and the keyboard controller's output port.
#include "pc/devices/a20.h"

#include <mutex>

#include "pc/machine/vm.h"

namespace pc::a20 {

namespace {
constexpr std::uint8_t write_output = 0xD1, gate_off = 0xDD, gate_on = 0xDF;
}

bool enabled(const machine_state& s) {
    return ((s.a20.port92 | s.a20.kbc_output) & 2) != 0;
}

void set(vm& m, bool on) {
    std::lock_guard g(m.st().lock);
    a20_state& a = m.st().a20;
    a.kbc_output = on ? 2 : 0;
    if (!on) a.port92 &= std::uint8_t(~2);
}

void register_ports(vm& m) {
    port_map& p = m.ports();
    p.on_read(0x92, [&m] {
        std::lock_guard g(m.st().lock);
        return std::uint8_t(m.st().a20.port92 & 2);
    });
    p.on_write(0x92, [&m](std::uint8_t v) {
        std::lock_guard g(m.st().lock);
        m.st().a20.port92 = v & 2;
    });
    p.on_write(0x64, [&m](std::uint8_t v) {
        std::lock_guard g(m.st().lock);
        a20_state& a = m.st().a20;
        a.kbc_command = v == write_output ? v : 0;
        if (v == gate_off) a.kbc_output = 0;
        if (v == gate_on) a.kbc_output = 2;
    });
    p.on_write(0x60, [&m](std::uint8_t v) {
        std::lock_guard g(m.st().lock);
        a20_state& a = m.st().a20;
        if (a.kbc_command != write_output) return; // a byte for the keyboard itself: nothing to do
        a.kbc_output = v & 2;
        a.kbc_command = 0;
    });
}

} // namespace pc::a20
