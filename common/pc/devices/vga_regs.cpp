// The VGA registers behind index ports that the machine does not model
// further (sequencer 3C4h/3C5h, graphics controller 3CEh/3CFh, CRT
// controller 3D4h/3D5h, attribute controller 3C0h/3C1h, miscellaneous
// output 3C2h/3CCh, the DAC mask 3C6h): accepted and kept, so programs that set them up (and
// read them back) go on.
#include "pc/devices/vga_regs.h"

#include <mutex>

#include "pc/machine/vm.h"

namespace pc::vga_regs {

namespace {
using guard = std::lock_guard<machine_lock>;

template <std::size_t N>
void index_pair(vm& m, std::uint16_t index_port, std::uint8_t vga_regs_state::*index,
                std::uint8_t (vga_regs_state::*regs)[N]) {
    machine_state& s = m.st();
    port_map& p = m.ports();
    p.on_read(index_port, [&s, index] {
        guard g(s.lock);
        return s.vga.*index;
    });
    p.on_write(index_port, [&s, index](std::uint8_t v) {
        guard g(s.lock);
        s.vga.*index = v;
    });
    p.on_read(std::uint16_t(index_port + 1), [&s, index, regs] {
        guard g(s.lock);
        return (s.vga.*regs)[(s.vga.*index) % N];
    });
    p.on_write(std::uint16_t(index_port + 1), [&s, index, regs](std::uint8_t v) {
        guard g(s.lock);
        (s.vga.*regs)[(s.vga.*index) % N] = v;
    });
}
} // namespace

void register_ports(vm& m) {
    machine_state& s = m.st();
    index_pair(m, 0x3C4, &vga_regs_state::seq_index, &vga_regs_state::seq);
    index_pair(m, 0x3CE, &vga_regs_state::gc_index, &vga_regs_state::gc);
    index_pair(m, 0x3D4, &vga_regs_state::crtc_index, &vga_regs_state::crtc);
    port_map& p = m.ports();
    p.on_write(0x3C0, [&s](std::uint8_t v) {
        guard g(s.lock);
        vga_regs_state& r = s.vga;
        if (r.attr_data_next)
            r.attr[r.attr_index & 0x1F] = v;
        else
            r.attr_index = v;
        r.attr_data_next ^= 1;
    });
    p.on_read(0x3C0, [&s] {
        guard g(s.lock);
        return s.vga.attr_index;
    });
    p.on_read(0x3C1, [&s] {
        guard g(s.lock);
        return s.vga.attr[s.vga.attr_index & 0x1F];
    });
    p.on_read(0x3C6, [&s] { // the DAC's pixel mask: kept, not applied
        guard g(s.lock);
        return std::uint8_t(~s.vga.pel_mask_inverted);
    });
    p.on_write(0x3C6, [&s](std::uint8_t v) {
        guard g(s.lock);
        s.vga.pel_mask_inverted = std::uint8_t(~v);
    });
    p.on_write(0x3C2, [&s](std::uint8_t v) {
        guard g(s.lock);
        s.vga.misc = v;
    });
    p.on_read(0x3CC, [&s] {
        guard g(s.lock);
        return s.vga.misc;
    });
}

} // namespace pc::vga_regs
