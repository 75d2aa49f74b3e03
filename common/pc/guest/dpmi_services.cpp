// INT 31h, the DPMI 0.9 functions: a function that fails sets CF with the
// error code in AX.
#include <cstdio>
#include <cstring>

#include "pc/guest/dpmi.h"
#include "pc/guest/dpmi_layout.h"
#include "pc/guest/xms.h"
#include "pc/machine/vm.h"

namespace pc {

using namespace dpmi_layout;

namespace {

constexpr std::uint32_t flag_if32 = 0x200, flag_cf32 = 1;
constexpr std::uint32_t page = 4096;

enum dpmi_error : std::uint16_t {
    unsupported_function = 0x8001,
    descriptor_unavailable = 0x8011,
    linear_unavailable = 0x8012,
    callback_unavailable = 0x8015,
    invalid_value = 0x8021,
    invalid_selector = 0x8022,
    invalid_handle = 0x8023,
    invalid_callback = 0x8024,
};

void set16(std::uint32_t& r, std::uint32_t v) {
    r = (r & 0xFFFF0000u) | (v & 0xFFFF);
}
void set_hi_lo(std::uint32_t& hi, std::uint32_t& lo, std::uint32_t v) {
    set16(hi, v >> 16);
    set16(lo, v);
}
std::uint32_t hi_lo(std::uint32_t hi, std::uint32_t lo) {
    return (hi & 0xFFFF) << 16 | (lo & 0xFFFF);
}

} // namespace

void dpmi_host::service(x86_regs32& r) {
    const std::uint16_t ax = std::uint16_t(r.eax);
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    bool ok = true;
    switch (ax >> 8) {
    case 0x00:
        ok = descriptors(r, ax);
        break;
    case 0x01:
        ok = dos_memory(r, ax);
        break;
    case 0x02:
        ok = vectors(r, ax);
        break;
    case 0x03:
        ok = real_mode(r, ax);
        break;
    case 0x04:
        if (ax != 0x0400) {
            ok = fail(unsupported_function);
            break;
        }
        set16(r.eax, 0x005A); // 0.90
        set16(r.ebx, 0x0001); // a 32-bit host, real mode (no V86) for reflections, no virtual memory
        r.ecx = (r.ecx & ~0xFFu) | 4;
        set16(r.edx, 0x0870); // the PICs' bases as real mode has them
        break;
    case 0x05:
        ok = memory(r, ax);
        break;
    case 0x06: // paging: everything is locked, pages are 4 KiB
        if (ax == 0x0604)
            set_hi_lo(r.ebx, r.ecx, page);
        else if (ax > 0x0603)
            ok = fail(unsupported_function);
        break;
    case 0x07:
        if (ax != 0x0702 && ax != 0x0703) ok = fail(unsupported_function);
        break;
    case 0x08:
        if (ax == 0x0800) // physical is linear here: BX:CX stays
            ok = hi_lo(r.esi, r.edi) != 0 || fail(invalid_value);
        else if (ax != 0x0801)
            ok = fail(unsupported_function);
        break;
    case 0x09: { // the virtual interrupt flag is the caller's IF
        bool was = r.eflags & flag_if32;
        if (ax == 0x0900)
            r.eflags &= ~flag_if32;
        else if (ax == 0x0901)
            r.eflags |= flag_if32;
        else if (ax != 0x0902) {
            ok = fail(unsupported_function);
            break;
        }
        r.eax = (r.eax & ~0xFFu) | (was ? 1 : 0);
        break;
    }
    case 0x0E:
        if (ax == 0x0E00)
            set16(r.eax, 0x0045); // a 486's coprocessor, present and enabled
        else if (ax != 0x0E01)
            ok = fail(unsupported_function);
        break;
    default:
        ok = fail(unsupported_function);
        break;
    }
    if (switched_) return;
    if (!ok && std::uint16_t(r.eax) == unsupported_function) {
        char key[8];
        std::snprintf(key, sizeof key, "%04X,", ax);
        if (reported_.find(key) == std::string::npos) {
            reported_ += key;
            c_.machine().report("pcdos: " + c_.name() +
                                ": unsupported DPMI function AX=" + std::string(key, 4) + "h");
        }
    }
    if (ok)
        r.eflags &= ~flag_cf32;
    else
        r.eflags |= flag_cf32;
}

// 0000h-000Dh: the client's descriptors in the LDT.
bool dpmi_host::descriptors(x86_regs32& r, std::uint16_t ax) {
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    const std::uint16_t bx = std::uint16_t(r.ebx);
    if (ax == 0x0000) {
        std::uint16_t sel = allocate_selectors(std::uint16_t(r.ecx));
        if (!sel) return fail(descriptor_unavailable);
        set16(r.eax, sel);
        return true;
    }
    if (ax == 0x0002) { // one selector for a real-mode segment, the same every time
        auto it = segment_selectors_.find(bx);
        if (it == segment_selectors_.end()) {
            std::uint16_t sel = allocate_selectors(1);
            if (!sel) return fail(descriptor_unavailable);
            set_descriptor(sel, std::uint32_t(bx) * 16, 0xFFFF, 0x93, 0);
            it = segment_selectors_.emplace(bx, sel).first;
        }
        set16(r.eax, it->second);
        return true;
    }
    if (ax == 0x0003) {
        set16(r.eax, 8);
        return true;
    }
    if (ax == 0x000D) { // one of the first 16 descriptors, by its selector
        std::size_t index = bx >> 3;
        if (!(bx & 4) || index >= 16 || ldt_used_[index]) return fail(descriptor_unavailable);
        ldt_used_[index] = true;
        set_descriptor(bx, 0, 0, 0x93, client32_ ? 0x4 : 0);
        return true;
    }
    if (!client_selector(bx)) return fail(invalid_selector);
    std::uint8_t* e = ldt_entry(bx);
    // Access rights as the client gives them: code or data of its own
    // privilege (0), present or not.
    auto valid = [](std::uint8_t access) { return (access & 0x10) && ((access >> 5) & 3) == 0; };
    switch (ax) {
    case 0x0001: {
        ldt_used_[bx >> 3] = false;
        std::memset(e, 0, 8);
        for (auto it = segment_selectors_.begin(); it != segment_selectors_.end();)
            it = it->second == bx ? segment_selectors_.erase(it) : std::next(it);
        for (std::uint16_t* s : {&r.ds, &r.es, &r.fs, &r.gs}) // registers holding it are cleared
            if ((*s & ~3) == (bx & ~3)) *s = 0;
        return true;
    }
    case 0x0006:
        set_hi_lo(r.ecx, r.edx, base_of(bx));
        return true;
    case 0x0007: {
        std::uint32_t base = hi_lo(r.ecx, r.edx);
        if (!client32_) base &= 0x00FFFFFF; // a 16-bit client's bases have 24 bits
        e[2] = std::uint8_t(base);
        e[3] = std::uint8_t(base >> 8);
        e[4] = std::uint8_t(base >> 16);
        e[7] = std::uint8_t(base >> 24);
        reload(bx);
        return true;
    }
    case 0x0008: {
        std::uint32_t limit = hi_lo(r.ecx, r.edx);
        if (limit > 0xFFFFF && (limit & 0xFFF) != 0xFFF) return fail(invalid_value);
        std::uint8_t flags = std::uint8_t((e[6] >> 4) & ~0x8);
        if (limit > 0xFFFFF) {
            limit >>= 12;
            flags |= 0x8;
        }
        e[0] = std::uint8_t(limit);
        e[1] = std::uint8_t(limit >> 8);
        e[6] = std::uint8_t(((limit >> 16) & 0x0F) | flags << 4);
        reload(bx);
        return true;
    }
    case 0x0009: {
        std::uint8_t access = std::uint8_t(r.ecx), extended = std::uint8_t(r.ecx >> 8);
        if (!valid(access)) return fail(invalid_value);
        e[5] = std::uint8_t(access | 1);
        e[6] = std::uint8_t((e[6] & 0x0F) | (extended & 0xD0));
        reload(bx);
        return true;
    }
    case 0x000A: { // a data alias of a code segment
        std::uint16_t sel = allocate_selectors(1);
        if (!sel) return fail(descriptor_unavailable);
        std::uint8_t* a = ldt_entry(sel);
        std::memcpy(a, e, 8);
        a[5] = std::uint8_t((e[5] & 0xE0) | 0x13); // data, writable
        set16(r.eax, sel);
        return true;
    }
    case 0x000B:
        return c_.write_linear(linear(r.es, off(r.edi)), e, 8) || fail(invalid_value);
    case 0x000C: {
        std::uint8_t d[8];
        if (!c_.read_linear(linear(r.es, off(r.edi)), d, 8) || !valid(d[5])) return fail(invalid_value);
        d[5] |= 1;
        std::memcpy(e, d, 8);
        reload(bx);
        return true;
    }
    default:
        return fail(unsupported_function);
    }
}

// 0100h-0102h: DOS memory, through DOS, with selectors over it (one for
// each 64 KB; a 32-bit client's first one spans the whole block).
bool dpmi_host::dos_memory(x86_regs32& r, std::uint16_t ax) {
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    auto dos = [this](std::uint16_t fn, std::uint16_t bx, std::uint16_t es, x86_regs& d) {
        d = x86_regs{};
        d.ax = fn;
        d.bx = bx;
        d.es = es;
        c_.real_service(0x21, d);
        return !(d.flags & flag_cf);
    };
    auto cover = [this](std::uint16_t first, int count, std::uint16_t seg, std::uint32_t bytes) {
        for (int i = 0; i < count; ++i) {
            std::uint32_t left = bytes - std::uint32_t(i) * 0x10000;
            std::uint32_t limit =
                (client32_ && i == 0) ? bytes - 1 : std::min<std::uint32_t>(left, 0x10000) - 1;
            set_descriptor(std::uint16_t(first + i * 8), std::uint32_t(seg) * 16 + std::uint32_t(i) * 0x10000,
                           limit, 0x93, 0);
            reload(std::uint16_t(first + i * 8));
        }
    };
    x86_regs d;
    const std::uint16_t bx = std::uint16_t(r.ebx), dx = std::uint16_t(r.edx);
    auto count_for = [](std::uint16_t paragraphs) {
        return std::max(1, (paragraphs * 16 + 0xFFFF) / 0x10000);
    };
    switch (ax) {
    case 0x0100: {
        if (!dos(0x4800, bx, 0, d)) {
            set16(r.ebx, d.bx);
            return fail(d.ax);
        }
        int count = count_for(bx);
        std::uint16_t sel = allocate_selectors(count);
        if (!sel) {
            dos(0x4900, 0, d.ax, d);
            return fail(descriptor_unavailable);
        }
        std::uint16_t seg = d.ax;
        cover(sel, count, seg, std::uint32_t(bx) * 16);
        dos_blocks_[sel] = count;
        set16(r.eax, seg);
        set16(r.edx, sel);
        return true;
    }
    case 0x0101:
    case 0x0102: {
        auto it = dos_blocks_.find(dx);
        if (it == dos_blocks_.end()) return fail(invalid_selector);
        std::uint16_t seg = std::uint16_t(base_of(dx) >> 4);
        if (ax == 0x0101) {
            if (!dos(0x4900, 0, seg, d)) return fail(d.ax);
            for (int i = 0; i < it->second; ++i) {
                ldt_used_[std::size_t((dx >> 3) + i)] = false;
                std::memset(ldt_entry(std::uint16_t(dx + i * 8)), 0, 8);
            }
            dos_blocks_.erase(it);
            return true;
        }
        if (count_for(bx) > it->second) return fail(descriptor_unavailable);
        if (!dos(0x4A00, bx, seg, d)) {
            set16(r.ebx, d.bx);
            return fail(d.ax);
        }
        cover(dx, count_for(bx), seg, std::uint32_t(bx) * 16);
        return true;
    }
    default:
        return fail(unsupported_function);
    }
}

// 0200h-0205h: real-mode vectors, exception handlers, protected-mode vectors.
bool dpmi_host::vectors(x86_regs32& r, std::uint16_t ax) {
    const std::uint8_t n = std::uint8_t(r.ebx);
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    switch (ax) {
    case 0x0200:
        set16(r.ecx, c_.peek16(std::uint32_t(n) * 4 + 2));
        set16(r.edx, c_.peek16(std::uint32_t(n) * 4));
        return true;
    case 0x0201:
        c_.poke16(std::uint32_t(n) * 4, std::uint16_t(r.edx));
        c_.poke16(std::uint32_t(n) * 4 + 2, std::uint16_t(r.ecx));
        return true;
    case 0x0202:
    case 0x0204: {
        if (ax == 0x0202 && n >= exceptions_.size()) return fail(invalid_value);
        const far_ptr& p = ax == 0x0202 ? exceptions_[n] : pm_vectors_[n];
        set16(r.ecx, p.sel);
        if (client32_)
            r.edx = p.off;
        else
            set16(r.edx, p.off);
        return true;
    }
    case 0x0203:
    case 0x0205: {
        if (ax == 0x0203 && n >= exceptions_.size()) return fail(invalid_value);
        far_ptr p{std::uint16_t(r.ecx), off(r.edx)};
        (ax == 0x0203 ? exceptions_[n] : pm_vectors_[n]) = p;
        update_hooked();
        return true;
    }
    default:
        return fail(unsupported_function);
    }
}

// 0300h-0306h: interrupts and calls into real mode, callbacks, the state
// save and raw switch addresses.
bool dpmi_host::real_mode(x86_regs32& r, std::uint16_t ax) {
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    switch (ax) {
    case 0x0300:
    case 0x0301:
    case 0x0302: {
        const std::uint32_t at = linear(r.es, off(r.edi));
        x86_regs32 rm{};
        read_call_struct(at, rm);
        const std::uint8_t n = std::uint8_t(r.ebx);
        if (ax == 0x0300 && served_at_once(n, rm.eax)) {
            // Our own service: at once, with the structure's registers.
            service_result res = serve_at_once(n, rm);
            stop_for(res, r);
            if (res == service_result::wait_key) return true; // the INT 31h runs again
            write_call_struct(at, rm);
            return true;
        }
        std::vector<std::uint16_t> words(std::uint16_t(r.ecx));
        std::uint32_t stack = c_.segment_base(r.ss) + off(r.esp);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = c_.peek16(stack + std::uint32_t(i) * 2);
        if (ax == 0x0300) {
            rm.cs = c_.peek16(std::uint32_t(n) * 4 + 2);
            rm.eip = c_.peek16(std::uint32_t(n) * 4);
        }
        x86_regs32 back = r;
        back.eflags &= ~flag_cf32;
        rm_call(rm, back, ax != 0x0301, ax != 0x0301, words,
                [this, at](const x86_regs32& done, x86_regs32&) { write_call_struct(at, done); });
        return true;
    }
    case 0x0303: {
        for (std::size_t i = 0; i < callbacks_.size(); ++i) {
            callback& cb = callbacks_[i];
            if (cb.used) continue;
            std::uint16_t stack = allocate_selectors(1);
            if (!stack) return fail(descriptor_unavailable);
            cb = callback{true, far_ptr{r.ds, off(r.esi)}, far_ptr{r.es, off(r.edi)}, stack};
            set16(r.ecx, rom_segment);
            set16(r.edx, site_callbacks + 4 * i);
            return true;
        }
        return fail(callback_unavailable);
    }
    case 0x0304: {
        std::uint16_t at = std::uint16_t(r.edx);
        std::size_t i = std::size_t(at - site_callbacks) / 4;
        if (std::uint16_t(r.ecx) != rom_segment || at < site_callbacks || (at - site_callbacks) % 4 ||
            i >= callbacks_.size() || !callbacks_[i].used)
            return fail(invalid_callback);
        ldt_used_[callbacks_[i].rm_stack >> 3] = false;
        callbacks_[i] = callback{};
        return true;
    }
    case 0x0305: // nothing to save: both addresses are a RETF
        set16(r.eax, 0);
        set16(r.ebx, rom_segment);
        set16(r.ecx, site_state);
        set16(r.esi, code_sel());
        if (client32_)
            r.edi = site_state;
        else
            set16(r.edi, site_state);
        return true;
    case 0x0306:
        set16(r.ebx, rom_segment);
        set16(r.ecx, site_raw_to_pm);
        set16(r.esi, code_sel());
        if (client32_)
            r.edi = site_raw_to_rm;
        else
            set16(r.edi, site_raw_to_rm);
        return true;
    default:
        return fail(unsupported_function);
    }
}

// 0500h-0503h: memory blocks of extended memory; a handle is the block's
// number.
bool dpmi_host::memory(x86_regs32& r, std::uint16_t ax) {
    auto fail = [&r](std::uint16_t e) {
        set16(r.eax, e);
        return false;
    };
    switch (ax) {
    case 0x0500: {
        std::uint32_t info[12];
        std::uint32_t largest = memory_.largest_free(), free_pages = memory_.total_free() / page;
        std::uint32_t all_pages = c_.memory_end() / page;
        info[0] = largest;
        info[1] = info[2] = largest / page;
        info[3] = all_pages;
        info[4] = info[5] = free_pages;
        info[6] = all_pages;
        info[7] = free_pages;
        info[8] = 0;
        for (int i = 9; i < 12; ++i)
            info[i] = 0xFFFFFFFFu;
        return c_.write_linear(linear(r.es, off(r.edi)), info, sizeof info) || fail(invalid_value);
    }
    case 0x0501: {
        std::uint32_t size = hi_lo(r.ebx, r.ecx);
        if (!size) return fail(invalid_value);
        int id = memory_.allocate(size);
        if (!id) return fail(linear_unavailable);
        blocks_.insert(id);
        set_hi_lo(r.ebx, r.ecx, memory_.address(id));
        set_hi_lo(r.esi, r.edi, std::uint32_t(id));
        return true;
    }
    case 0x0502:
    case 0x0503: {
        int id = int(hi_lo(r.esi, r.edi));
        if (!blocks_.count(id)) return fail(invalid_handle);
        if (ax == 0x0502) {
            memory_.release(id);
            blocks_.erase(id);
            return true;
        }
        std::uint32_t size = hi_lo(r.ebx, r.ecx);
        if (!size) return fail(invalid_value);
        if (!memory_.resize(id, size, true)) return fail(linear_unavailable);
        set_hi_lo(r.ebx, r.ecx, memory_.address(id));
        return true;
    }
    default:
        return fail(unsupported_function);
    }
}

} // namespace pc
