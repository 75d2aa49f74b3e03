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
} // namespace

namespace keyboard {

std::size_t push_scancodes(vm& m, const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    {
        guard g(m.st().lock);
        keyboard_state& k = m.st().kbd;
        while (done < n) {
            std::uint16_t next = std::uint16_t((k.kbc_tail + 1) % kbc_queue_size);
            if (next == k.kbc_head) break;
            k.kbc[k.kbc_tail] = bytes[done++];
            k.kbc_tail = next;
        }
    }
    m.interrupts_may_run();
    return done;
}

void key_consumed(vm& m) {
    m.interrupts_may_run();
}

void register_ports(vm& m) {
    m.ports().on_read(0x60, [&m] {
        guard g(m.st().lock);
        return m.st().kbd.port60;
    });
    // Port 64h, the controller's status: system flag, never busy for input.
    m.ports().on_read(0x64, [] { return std::uint8_t(0x14); });
}

bool deliverable(const keyboard_state& k) {
    return k.kbc_head != k.kbc_tail && !buffer_full(k);
}

void to_port60(keyboard_state& k) {
    k.port60 = k.kbc[k.kbc_head];
    k.kbc_head = std::uint16_t((k.kbc_head + 1) % kbc_queue_size);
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
