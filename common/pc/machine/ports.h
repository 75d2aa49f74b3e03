// The I/O port map: each device registers the ports it answers, and every
// IN and OUT (the programs' inportb/outportb) goes through it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class port_map {
  public:
    using reader = std::function<std::uint8_t()>;
    using writer = std::function<void(std::uint8_t)>;

    port_map();
    void on_read(std::uint16_t port, reader r);
    void on_write(std::uint16_t port, writer w);
    std::uint8_t read(std::uint16_t port) const; // FFh where nothing answers, as on an open bus
    void write(std::uint16_t port, std::uint8_t value) const;
    bool answers(std::uint16_t port) const { return index_[port] != 0; }

  private:
    struct device_port {
        reader read;
        writer write;
    };
    device_port& entry(std::uint16_t port);
    std::vector<std::uint8_t> index_; // port -> entry in ports_, 0: none
    std::vector<device_port> ports_;  // entry 0 is unused
};

} // namespace pc
