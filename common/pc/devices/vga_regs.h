// The VGA registers kept but not modelled further (vga_regs.cpp).
#pragma once

namespace pc {
class vm;
namespace vga_regs {
void register_ports(vm& m);
} // namespace vga_regs
} // namespace pc
