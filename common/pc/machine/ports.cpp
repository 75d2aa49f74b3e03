#include "pc/machine/ports.h"

#include <stdexcept>

#include "pc.h"
#include "pc/machine/pause.h"
#include "pc/machine/vm.h"

namespace pc {

port_map::port_map() : index_(65536, 0), ports_(1) {}

port_map::device_port& port_map::entry(std::uint16_t port) {
    if (!index_[port]) {
        if (ports_.size() > 255) throw std::logic_error("too many ports in the port map");
        index_[port] = std::uint8_t(ports_.size());
        ports_.emplace_back();
    }
    return ports_[index_[port]];
}

void port_map::on_read(std::uint16_t port, reader r) {
    entry(port).read = std::move(r);
}

void port_map::on_write(std::uint16_t port, writer w) {
    entry(port).write = std::move(w);
}

std::uint8_t port_map::read(std::uint16_t port) const {
    const device_port& p = ports_[index_[port]];
    return p.read ? p.read() : 0xFF;
}

void port_map::write(std::uint16_t port, std::uint8_t value) const {
    const device_port& p = ports_[index_[port]];
    if (p.write) p.write(value);
}

std::uint8_t inportb(int port) {
    pause::hold(vm::current());
    return vm::current().ports().read(std::uint16_t(port));
}

void outportb(int port, std::uint8_t value) {
    pause::hold(vm::current());
    vm::current().ports().write(std::uint16_t(port), value);
}

} // namespace pc
