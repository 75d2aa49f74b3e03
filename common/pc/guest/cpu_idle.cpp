// Idle loops: a block that jumps back to itself and only reads memory (the
// BIOS tick at 0040:006Ch, a flag an interrupt handler sets, a bare
// `jmp $`) can only end when an interrupt changes that memory, so the CPU
// sleeps until the next interrupt instead of spinning through its budget.
#include <algorithm>
#include <cstdint>
#include <unicorn/unicorn.h>

#include "pc/guest/cpu.h"

namespace pc {

namespace {

// What an instruction's operands are: 32-bit or 16-bit data and addresses,
// from the code segment's size and the 66h and 67h prefixes.
struct sizes {
    bool data32, addr32;
};

// Bytes of a ModRM operand after the ModRM byte itself (a SIB byte, a
// displacement); -1 when the operand is a register (mod 3).
int modrm_extra(const std::uint8_t* p, std::uint32_t i, std::uint32_t size, sizes z) {
    std::uint8_t modrm = p[i + 1];
    int mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return -1;
    if (!z.addr32) {
        if (mod == 0) return rm == 6 ? 2 : 0;
        return mod == 1 ? 1 : 2;
    }
    int extra = 0;
    if (rm == 4) { // a SIB byte; base 5 with mod 0 is a 32-bit displacement
        if (i + 2 >= size) return 0;
        extra = 1;
        if (mod == 0 && (p[i + 2] & 7) == 5) return extra + 4;
    }
    if (mod == 0) return extra + (rm == 5 ? 4 : 0);
    return extra + (mod == 1 ? 1 : 4);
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
std::uint32_t reading_length(const std::uint8_t* p, std::uint32_t i, std::uint32_t size, sizes z) {
    std::uint8_t op = p[i];
    bool has_modrm = i + 1 < size;
    const std::uint32_t imm = z.data32 ? 4 : 2, moffs = z.addr32 ? 4 : 2;
    auto operand = [&] { return 2 + std::uint32_t(std::max(0, modrm_extra(p, i, size, z))); };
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
        return operand() + (op == 0x81 ? imm : 1);
    case 0xF6:
    case 0xF7: // TEST r/m, imm (reg field 0)
        if (!has_modrm || ((p[i + 1] >> 3) & 7) != 0) return 0;
        return operand() + (op == 0xF7 ? imm : 1);
    case 0xA0:
    case 0xA1: // MOV AL/AX, [moffs]
        return 1 + moffs;
    case 0x3D:
    case 0xA9: // CMP/TEST AX, imm
        return 1 + imm;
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
// In protected mode the block is read by linear address, and decoded with
// its code segment's operand size.
bool cpu::read_only_loop(std::uint32_t address, std::uint32_t size) {
    std::uint8_t code[32];
    if (size > sizeof code) return false;
    bool code32 = false;
    const std::uint8_t* p = code;
    if (protected_mode()) {
        std::uint32_t cs = 0;
        uc_reg_read(uc_.get(), UC_X86_REG_CS, &cs);
        descriptor d;
        if (!read_descriptor(std::uint16_t(cs), d) || !read_linear(address, code, size)) return false;
        code32 = d.big();
    } else {
        p = at(address, size);
        if (!p) return false;
    }
    sizes z{code32, code32};
    for (std::uint32_t i = 0; i < size;) {
        std::uint8_t op = p[i];
        if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65) {
            ++i; // segment override
            continue;
        }
        if (op == 0x66 || op == 0x67) { // operand or address size override
            (op == 0x66 ? z.data32 : z.addr32) = !code32;
            ++i;
            continue;
        }
        std::uint32_t len = reading_length(p, i, size, z);
        z = sizes{code32, code32};
        if (len == 0) return false;
        i += len;
        if (i == size) return is_jump(op) && std::int8_t(p[size - 1]) == -std::int32_t(size);
    }
    return false;
}

} // namespace pc
