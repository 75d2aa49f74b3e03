#include "pc/devices/keyboard.h"

#include <mutex>

#include "pc/devices/keys.h"
#include "pc/devices/pic.h"
#include "pc/machine/pause.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
using guard = std::lock_guard<machine_lock>;

// Key codes that have a terminal sequence other than their ASCII byte.
struct terminal_key {
    std::uint8_t scan;
    const char* bytes;
};
constexpr terminal_key terminal_keys[] = {
    {0x48, "\x1b[A"}, // Up
    {0x50, "\x1b[B"}, // Down
    {0x4D, "\x1b[C"}, // Right
    {0x4B, "\x1b[D"}, // Left
};

void append_terminal_bytes(std::string& out, std::uint16_t code) {
    std::uint8_t ascii = code & 0xFF, scan = code >> 8;
    if (ascii == '\b') {
        out += '\x7f';
        return;
    }
    if (ascii) {
        out += char(ascii);
        return;
    }
    for (const auto& k : terminal_keys)
        if (k.scan == scan) out += k.bytes;
}

constexpr std::uint8_t prefix_e0 = 0xE0, prefix_e1 = 0xE1;

// A program has polled port 60h (read it outside the keyboard's interrupt)
// within the last second.
bool program_reads_port60(const keyboard_state& k, std::uint64_t ticks) {
    return k.port_read_tick != 0 && ticks < k.port_read_tick - 1 + keyboard::polling_ticks;
}

bool is_prefix(std::uint8_t b) {
    return b == prefix_e0 || b == prefix_e1;
}
bool is_break(std::uint8_t b) {
    return (b & 0x80) && !is_prefix(b);
}

std::uint16_t queued(const keyboard_state& k) {
    return std::uint16_t((k.kbc_tail + kbc_queue_size - k.kbc_head) % kbc_queue_size);
}
std::uint8_t from_tail(const keyboard_state& k, int back) {
    return k.kbc[(k.kbc_tail + kbc_queue_size - back) % kbc_queue_size];
}

// typed: a make whose own break is the last thing waiting in the queue
// takes that break's place (the key is held, repeating).
void drop_waiting_break(keyboard_state& k, const std::uint8_t* bytes, std::size_t at) {
    const std::uint8_t code = bytes[at];
    if (code & 0x80 || is_prefix(code)) return;
    const bool extended = at > 0 && bytes[at - 1] == prefix_e0;
    // The prefix of this make was queued already: the break, if it is
    // there, stands before it.
    const int skip = extended ? 1 : 0, len = extended ? 2 : 1;
    if (queued(k) < skip + len) return;
    if (from_tail(k, skip + 1) != (code | 0x80)) return;
    if (extended && from_tail(k, skip + 2) != prefix_e0) return;
    if (!extended && queued(k) > len && from_tail(k, 2) == prefix_e0) return; // another key's break
    // Take out the break, keeping what follows it (this make's prefix).
    std::uint8_t kept = extended ? from_tail(k, 1) : 0;
    k.kbc_tail = std::uint16_t((k.kbc_tail + kbc_queue_size - skip - len) % kbc_queue_size);
    k.kbc_pushed -= std::uint32_t(len);
    if (extended) {
        k.kbc[k.kbc_tail] = kept;
        k.kbc_tail = std::uint16_t((k.kbc_tail + 1) % kbc_queue_size);
    }
}

} // namespace

namespace keyboard {

std::size_t push_scancodes(vm& m, const std::uint8_t* bytes, std::size_t n, bool typed) {
    std::size_t done = 0;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        while (done < n) {
            if (typed) drop_waiting_break(k, bytes, done);
            std::uint16_t next = std::uint16_t((k.kbc_tail + 1) % kbc_queue_size);
            if (next == k.kbc_head) break;
            k.kbc[k.kbc_tail] = bytes[done++];
            k.kbc_tail = next;
            ++k.kbc_pushed;
        }
    }
    m.interrupts_may_run();
    return done;
}

std::uint32_t pushed_so_far(vm& m) {
    guard g(m.st().lock);
    return m.st().kbd.kbc_pushed;
}

bool taken_through(vm& m, std::uint32_t mark) {
    guard g(m.st().lock);
    return std::int32_t(m.st().kbd.kbc_taken - mark) >= 0;
}

void key_consumed(vm& m) {
    m.interrupts_may_run();
}

void register_ports(vm& m) {
    m.ports().on_read(0x60, [&m] {
        bool first_read;
        std::uint8_t b;
        {
            guard g(m.st().lock);
            keyboard_state& k = m.st().kbd;
            first_read = k.make_shown && !k.make_read;
            k.make_read = 1;
            // A read outside the keyboard's interrupt: a program that polls
            // the port (a handler reads it as it is called anyway).
            if (m.st().irq.in_service[1] == 0) k.port_read_tick = m.st().ticks_fired + 1;
            b = k.port60;
        }
        // A break held for this read may go now.
        if (first_read) m.interrupts_may_run();
        return b;
    });
    // Port 64h, the controller's status: system flag, never busy for input.
    m.ports().on_read(0x64, [] { return std::uint8_t(0x14); });
}

namespace {

// The next byte is a break (or the E0h prefix of one) that must wait: its
// make came to port 60h less than a whole tick ago, or has not been read
// there yet (by a handler that takes the interrupt and never reads the
// port, for half a second at most: the keyboard never stops for good).
bool break_waits(const keyboard_state& k, std::uint64_t ticks) {
    if (k.e1_left || !k.make_shown) return false;
    std::uint8_t b = k.kbc[k.kbc_head];
    if (b == prefix_e0) {
        if (queued(k) < 2) return false;
        b = k.kbc[(k.kbc_head + 1) % kbc_queue_size];
    }
    if (!is_break(b)) return false;
    if (ticks < k.make_tick + break_hold_ticks) return true;
    return !k.make_read && ticks < k.make_tick + unread_hold_ticks;
}

} // namespace

bool deliverable(const keyboard_state& k, std::uint64_t ticks) {
    return k.kbc_head != k.kbc_tail && !buffer_full(k) && !break_waits(k, ticks);
}

void to_port60(keyboard_state& k, std::uint64_t ticks) {
    const std::uint8_t b = k.kbc[k.kbc_head];
    k.port60 = b;
    k.kbc_head = std::uint16_t((k.kbc_head + 1) % kbc_queue_size);
    ++k.kbc_taken;
    if (k.e1_left) {
        --k.e1_left;
    } else if (b == prefix_e1) {
        k.e1_left = 2;
    } else if (!is_prefix(b) && !(b & 0x80)) {
        k.make_shown = 1;
        k.make_read = 0;
        k.make_tick = ticks;
    }
}

bool buffer_push(keyboard_state& k, std::uint16_t code) {
    if (buffer_full(k)) return false; // a full buffer drops the key, as a PC beeps
    k.buffer[k.tail] = code;
    k.tail = std::uint8_t((k.tail + 1) % bios_buffer_size);
    return true;
}

void bios_handler(vm& m) {
    machine_state& st = m.st();
    keys::translation t;
    {
        guard g(st.lock);
        keyboard_state& k = st.kbd;
        keys::shift_state s{k.flags, k.e0, k.e1};
        t = keys::translate(s, k.port60);
        // The BIOS's read counts only where no program reads the port
        // itself: one that does is waited for.
        if (!program_reads_port60(k, st.ticks_fired)) k.make_read = 1;
        k.flags = s.flags;
        k.e0 = s.e0;
        k.e1 = s.e1;
        if (pause::on_key(k, t)) bump(st.key_seq);
        std::uint16_t code = t.act == keys::translation::action::ctrl_break ? 0 : t.code;
        if (t.act != keys::translation::action::none) buffer_push(k, code);
    }
    if (t.act != keys::translation::action::none) bump(st.key_seq);
    if (t.act == keys::translation::action::ctrl_break) m.call_isr(m.get_vector(0x1B));
    pic::end_of_interrupt(m);
}

bool take_key(vm& m, std::uint16_t& code) {
    bool got = false;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        if (!buffer_empty(k)) {
            code = buffer_front(k);
            buffer_drop(k);
            got = true;
        }
    }
    if (got) key_consumed(m);
    return got;
}

bool key_waiting(vm& m) {
    guard g(m.st().lock);
    return !buffer_empty(m.st().kbd);
}

std::string take_keys_as_terminal_input(vm& m) {
    std::string typed;
    bool taken = false;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        for (; !buffer_empty(k); buffer_drop(k)) {
            append_terminal_bytes(typed, buffer_front(k));
            taken = true;
        }
    }
    if (taken) key_consumed(m);
    return typed;
}

} // namespace keyboard
} // namespace pc
