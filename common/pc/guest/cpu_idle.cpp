// Idle loops: a block that jumps back to itself and only reads memory (the
// BIOS tick at 0040:006Ch, a flag an interrupt handler sets, a bare
// `jmp $`) can only end when an interrupt changes that memory, so the CPU
// sleeps until the next interrupt instead of spinning through its budget.
#include <algorithm>
#include <cstdint>

#include "pc/guest/cpu.h"

namespace pc {

namespace {

// Bytes of a 16-bit ModRM operand after the ModRM byte itself; -1 when
// the operand is a register (mod 3).
int modrm_extra(std::uint8_t modrm) {
    int mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return -1;
    if (mod == 0) return rm == 6 ? 2 : 0;
    return mod == 1 ? 1 : 2;
}

// Registers a MOV may load without changing what the loop reads: AX, CX,
// DX and their halves, not those that form addresses (BX, BP, SI, DI) or SP.
bool plain_target(std::uint8_t modrm, bool wide) {
    int reg = (modrm >> 3) & 7;
    return wide ? reg <= 2 : reg != 3 && reg != 7;
}

bool is_jump(std::uint8_t op) {
    return (op >= 0x70 && op <= 0x7F) || op == 0xEB; // Jcc short, JMP short
}

// The length of the instruction at p[i] if it only reads (a load, compare,
// test or short jump), else 0.
std::uint32_t reading_length(const std::uint8_t* p, std::uint32_t i, std::uint32_t size) {
    std::uint8_t op = p[i];
    bool has_modrm = i + 1 < size;
    auto operand = [&] { return 2 + std::uint32_t(std::max(0, modrm_extra(p[i + 1]))); };
    switch (op) {
    case 0x8A:
    case 0x8B: // MOV reg, r/m
        return has_modrm && plain_target(p[i + 1], op & 1) ? operand() : 0;
    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B: // CMP
    case 0x84:
    case 0x85: // TEST
        return has_modrm ? operand() : 0;
    case 0x80:
    case 0x81:
    case 0x83: // CMP r/m, imm (reg field 7)
        if (!has_modrm || ((p[i + 1] >> 3) & 7) != 7) return 0;
        return operand() + (op == 0x81 ? 2 : 1);
    case 0xF6:
    case 0xF7: // TEST r/m, imm (reg field 0)
        if (!has_modrm || ((p[i + 1] >> 3) & 7) != 0) return 0;
        return operand() + (op == 0xF7 ? 2 : 1);
    case 0xA0:
    case 0xA1: // MOV AL/AX, [moffs]
    case 0x3D:
    case 0xA9: // CMP/TEST AX, imm16
        return 3;
    case 0x3C:
    case 0xA8: // CMP/TEST AL, imm8
        return 2;
    default:
        return is_jump(op) ? 2 : 0;
    }
}

} // namespace

// Decodes the block: loads, compares, tests and jumps only, the last one
// back to its start.
bool cpu::read_only_loop(std::uint32_t address, std::uint32_t size) {
    const std::uint8_t* p = at(address, size);
    if (!p || size > 32) return false;
    for (std::uint32_t i = 0; i < size;) {
        std::uint8_t op = p[i];
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65) {
            ++i; // segment override
            continue;
        }
        std::uint32_t len = reading_length(p, i, size);
        if (len == 0) return false;
        i += len;
        if (i == size) return is_jump(op) && std::int8_t(p[size - 1]) == -std::int32_t(size);
    }
    return false;
}

} // namespace pc
