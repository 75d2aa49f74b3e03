#include "pc/devices/pit.h"

#include <mutex>

#include "pc/machine/vm.h"

namespace pc::pit {

namespace {
using guard = std::lock_guard<machine_lock>;

std::uint64_t period(const pit_state& p, int ch) {
    return p.reload[ch] ? p.reload[ch] : 65536u;
}

// A new count takes effect at once after a control word, else at the
// channel's next reload, as on an 8254 in its periodic modes.
void load(pit_state& p, int ch, std::uint16_t count, std::uint64_t now) {
    bool periodic = p.mode[ch] == 2 || p.mode[ch] == 3;
    if (!periodic || !p.has_pending[ch]) {
        p.reload[ch] = count;
        p.loaded_ns[ch] = now;
        p.has_pending[ch] = periodic; // later counts wait for a reload
        return;
    }
    std::uint64_t ticks = (now - p.loaded_ns[ch]) * input_hz / 1000000000u;
    std::uint64_t done = ticks / period(p, ch) + 1;
    p.loaded_ns[ch] += done * period(p, ch) * 1000000000u / input_hz;
    p.reload[ch] = count;
}

void control(pit_state& p, std::uint8_t v, std::uint64_t now) {
    int ch = v >> 6;
    if (ch == 3) return; // read-back command: not modelled
    int access = (v >> 4) & 3;
    if (access == 0) { // latch the count
        if (!p.latched[ch]) {
            p.latch[ch] = count_at(p, ch, now);
            p.latched[ch] = 1;
            p.read_high[ch] = 0;
        }
        return;
    }
    p.access[ch] = std::uint8_t(access);
    p.mode[ch] = std::uint8_t((v >> 1) & 7) > 5 ? std::uint8_t((v >> 1) & 3) : std::uint8_t((v >> 1) & 7);
    p.write_high[ch] = p.read_high[ch] = 0;
    p.has_pending[ch] = 0;
}

void write_count(pit_state& p, int ch, std::uint8_t v, std::uint64_t now) {
    switch (p.access[ch]) {
    case 1:
        load(p, ch, v, now);
        break;
    case 2:
        load(p, ch, std::uint16_t(v << 8), now);
        break;
    default:
        if (!p.write_high[ch]) {
            p.pending[ch] = v;
            p.write_high[ch] = 1;
        } else {
            p.write_high[ch] = 0;
            load(p, ch, std::uint16_t(p.pending[ch] | v << 8), now);
        }
    }
}

std::uint8_t read_count(pit_state& p, int ch, std::uint64_t now) {
    std::uint16_t c = p.latched[ch] ? p.latch[ch] : count_at(p, ch, now);
    std::uint8_t out;
    switch (p.access[ch]) {
    case 1:
        out = std::uint8_t(c);
        p.latched[ch] = 0;
        break;
    case 2:
        out = std::uint8_t(c >> 8);
        p.latched[ch] = 0;
        break;
    default:
        out = p.read_high[ch] ? std::uint8_t(c >> 8) : std::uint8_t(c);
        if (p.read_high[ch]) p.latched[ch] = 0;
        p.read_high[ch] ^= 1;
    }
    return out;
}
} // namespace

std::uint32_t irq0_period(const pit_state& p) {
    return std::uint32_t(period(p, 0));
}

std::uint64_t next_irq0_ns(const pit_state& p, std::uint64_t after) {
    // The n-th zero of the count loaded at L, in whole nanoseconds as the
    // machine's default ticks are (n * 65536 / 1193182 s from boot).
    const std::uint64_t per = period(p, 0), start = p.loaded_ns[0];
    auto zero = [&](std::uint64_t n) {
        return start + std::uint64_t((unsigned __int128)n * per * 1000000000u / input_hz);
    };
    std::uint64_t n = after < start ? 1 : (after - start) * input_hz / (per * 1000000000u) + 1;
    while (n > 1 && zero(n - 1) > after)
        --n;
    while (zero(n) <= after)
        ++n;
    return zero(n);
}

std::uint16_t count_at(const pit_state& p, int ch, std::uint64_t t) {
    std::uint64_t per = period(p, ch);
    std::uint64_t ticks = t > p.loaded_ns[ch] ? (t - p.loaded_ns[ch]) * input_hz / 1000000000u : 0;
    return std::uint16_t(per - ticks % per);
}

void register_ports(vm& m) {
    machine_state& s = m.st();
    if (m.creator()) { // the power-on state, once a machine
        guard g(s.lock);
        for (int ch = 0; ch < 3; ++ch) {
            s.pit.access[ch] = 3;
            s.pit.mode[ch] = 3;
        }
    }
    port_map& ports = m.ports();
    for (int ch = 0; ch < 3; ++ch) {
        ports.on_read(std::uint16_t(0x40 + ch), [&m, &s, ch] {
            guard g(s.lock);
            return read_count(s.pit, ch, m.now_ns());
        });
        ports.on_write(std::uint16_t(0x40 + ch), [&m, &s, ch](std::uint8_t v) {
            {
                guard g(s.lock);
                write_count(s.pit, ch, v, m.now_ns());
            }
            if (ch == 0) bump(s.pit_seq); // the timer looks at its next deadline again
        });
    }
    ports.on_write(0x43, [&m, &s](std::uint8_t v) {
        {
            guard g(s.lock);
            control(s.pit, v, m.now_ns());
        }
        if (v >> 6 == 0) bump(s.pit_seq);
    });
    // Port 61h: the speaker gate and data bits are kept (the speaker is
    // silent); bit 4 toggles with the refresh, bit 5 is channel 2's output.
    ports.on_read(0x61, [&m, &s] {
        guard g(s.lock);
        std::uint64_t t = m.now_ns();
        std::uint8_t refresh = (t / 15000) & 1 ? 0x10 : 0;
        std::uint8_t out2 = count_at(s.pit, 2, t) > period(s.pit, 2) / 2 ? 0x20 : 0;
        return std::uint8_t((s.pit.port61 & 0x0F) | refresh | out2);
    });
    ports.on_write(0x61, [&s](std::uint8_t v) {
        guard g(s.lock);
        s.pit.port61 = v;
    });
}

} // namespace pc::pit
