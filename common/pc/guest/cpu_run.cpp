// The CPU's run loop and its software interrupts: unicorn runs until a block
// hook, a service or a fault stops it; between runs the loop delivers IRQs,
// keeps the pace of the instruction budget and sleeps where the program waits.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unicorn/unicorn.h>

#include "pc/guest/cpu.h"
#include "pc/machine/futex.h"
#include "pc/machine/speed.h"
#include "pc/machine/vm.h"

namespace pc {

namespace {
constexpr std::uint64_t slice_ms = 2;                    // the budget is paced this many ms at a time
constexpr std::uint64_t late_reset_ns = 20000000;        // further behind than this, the pace starts anew
constexpr std::uint64_t video_bump_ns = 1000000000 / 70; // front ends look at the screen this often
constexpr long long wait_limit_ns = 50000000;            // a sleeping CPU looks at the machine this often
constexpr std::uint64_t no_budget_slice = 1000000;
constexpr std::uint32_t rom_base = std::uint32_t(rom_segment) * 16;
constexpr std::uint64_t host_share_percent = 25; // of a core, at most, for a program that never waits
constexpr std::uint64_t cache_flush_instructions = 1u << 19; // translated: about 800 MB of cache at most

std::uint64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::uint64_t(t.tv_sec) * 1000000000ull + std::uint64_t(t.tv_nsec);
}

struct exception_name {
    std::uint32_t intno;
    const char* text;
};
constexpr exception_name exceptions[] = {
    {0, "divide error"}, {1, "single step"},          {3, "breakpoint"},       {4, "overflow"},
    {5, "bound range"},  {6, "invalid opcode"},       {7, "no coprocessor"},   {8, "double fault"},
    {10, "invalid TSS"}, {11, "segment not present"}, {12, "stack fault"},     {13, "general protection"},
    {14, "page fault"},  {16, "coprocessor error"},   {17, "alignment check"},
};
} // namespace

const char* cpu::exception_text(std::uint32_t intno) {
    for (const auto& e : exceptions)
        if (e.intno == intno) return e.text;
    return "CPU exception";
}

bool cpu::raised_by_int(const std::uint8_t* before, std::uint32_t intno) {
    return (before[0] == 0xCD && before[1] == intno) || (intno == 3 && before[1] == 0xCC) ||
           (intno == 4 && before[1] == 0xCE);
}

int cpu::run() {
    cpu_thread_ = std::this_thread::get_id();
    install_vectors();
    restart_pace(m_.now_ns());
    for (;;) {
        m_.check_ending();
        follow_machine_speed();
        follow_window(); // another process may have set the VGA's registers
        sync_bios_data();
        deliver_pending();
        if (!fault_.empty()) break;
        stop_ = stop_reason::none;
        if (!run_slice()) break;
        if (a20_pending_) follow_a20();
        if (!pm_seen_.load(std::memory_order_relaxed) && protected_mode()) pm_seen_.store(true);
        after_stop();
        if (stop_ == stop_reason::exit) break;
        review_window();
    }
    claim_irq0(false);
    restore_vectors();
    return fault_.empty() ? exit_status_ : -1;
}

// The host keys changed the machine's speed: the budget follows, counted
// afresh from now.
static_assert(default_cycles == speed::default_cycles, "PC_CYCLES's default is the CPU's");
void cpu::follow_machine_speed() {
    if (!opt_.machine_speed) return;
    const int c = m_.st().speed.cycles.load(std::memory_order_relaxed);
    if (c == opt_.cycles) return;
    opt_.cycles = c;
    restart_pace(m_.now_ns());
}

// One uc_emu_start. False when the program faulted.
bool cpu::run_slice() {
    std::uint64_t slice = opt_.cycles > 0 ? std::uint64_t(opt_.cycles) * slice_ms : no_budget_slice;
    budget_end_ = executed_ + slice;
    // A 32-bit engine starts at EIP in CS, in either mode. A stop at a block
    // start leaves EIP at that block (unicorn puts it back from the block
    // when it did not start it).
    std::uint32_t eip = 0;
    uc_reg_read(uc_.get(), UC_X86_REG_EIP, &eip);
    uc_err e = uc_emu_start(uc_.get(), eip, UINT64_MAX, 0, 0);
    if (e == UC_ERR_OK) return true;
    switch (e) {
    case UC_ERR_INSN_INVALID:
        set_fault("invalid opcode");
        break;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
        set_fault("jump into nowhere");
        break;
    case UC_ERR_WRITE_PROT:
        set_fault("write to the ROM");
        break;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
        set_fault("memory access outside the PC's memory");
        break;
    default:
        set_fault(std::string("CPU fault (") + uc_strerror(e) + ")");
        break;
    }
    return false;
}

void cpu::after_stop() {
    keep_cache_room();
    switch (stop_) {
    case stop_reason::budget:
        claim_irq0(false); // running: the timer thread's IRQ 0 reaches it within a block
        pace();
        break;
    case stop_reason::wait_key:
        sleep_for_interrupt(true);
        break;
    case stop_reason::idle:
        sleep_for_interrupt(false);
        break;
    case stop_reason::none: {
        // unicorn returns by itself after a HLT, with EIP past it.
        x86_regs32 r = regs32();
        std::uint32_t hlt = segment_base(r.cs) + r.eip - 1;
        std::uint8_t op = 0;
        if (read_linear(hlt, &op, 1) && op == 0xF4) {
            if (hlt >= rom_base && hlt < rom_base + 0x10000) {
                set_fault("jump into nowhere");
                stop_ = stop_reason::exit;
                return;
            }
            if (!(r.eflags & flag_if)) {
                set_fault("HLT with interrupts disabled");
                stop_ = stop_reason::exit;
                return;
            }
            sleep_for_interrupt(false);
        }
        break;
    }
    case stop_reason::fault:
        stop_ = stop_reason::exit;
        break;
    default:
        break;
    }
    std::uint64_t now = m_.now_ns();
    if (now - video_bump_ns_ >= video_bump_ns) {
        // The program writes the screen with plain stores: tell the front ends.
        video_bump_ns_ = now;
        bump(m_.st().video_seq);
    }
}

// unicorn 2.0.1 empties its translation cache (one region of 1 GB) itself
// when it is full, in the middle of a run, and a program that stores into a
// page holding code then crashes it: page_collection_lock follows a block
// on the page's list that is gone. Code that keeps making new blocks (a run
// through memory that is no program, wrapping round its segment; code that
// rewrites itself) fills it in seconds to minutes, so the cache is emptied
// here, between runs, before it can be full. Host code is at most about
// 1.5 KB an instruction (PUSHA), 100-300 bytes for most. The library clears
// the whole region at each emptying: the first costs about 1 GB of memory
// touched and a second or two, the later ones some 20 ms.
void cpu::keep_cache_room() {
    if (translated_ < cache_flush_instructions) return;
    translated_ = 0;
    uc_ctl_flush_tlb(uc_.get()); // UC_CTL_TB_FLUSH: every translated block, not the TLB
    blocks_.clear();             // their counts too: each is counted again as it is translated
    std::fill_n(block_front_.get(), block_slots, block_info{});
}

void cpu::restart_pace(std::uint64_t now) {
    pace_start_ns_ = now;
    pace_start_count_ = executed_;
    pace_start_cpu_ns_ = thread_cpu_ns();
}

// The budget: instructions run so far against time passed. Ahead, the CPU
// sleeps (an interrupt wakes it); far behind, the count starts anew. Some
// instructions cost the host far more than others: every store takes
// unicorn 2.0.1's slow path (over 100 ns), so a loop that mostly stores
// (code that rewrites itself, or any other) cannot reach the budget and
// would never sleep. The host's time is held to a share of a core as well:
// such a program runs slower, as on a PC whose memory is slow.
void cpu::pace() {
    if (opt_.cycles <= 0 && !opt_.virtual_time) return;
    std::uint64_t per_ms = opt_.cycles > 0 ? std::uint64_t(opt_.cycles) : std::uint64_t(default_cycles);
    std::uint64_t due = pace_start_ns_ + (executed_ - pace_start_count_) * 1000000 / per_ms;
    std::uint64_t now = m_.now_ns();
    if (opt_.virtual_time) {
        m_.wait_until_ns(due); // time moves by the instructions run; due events happen
        return;
    }
    const std::uint64_t used = thread_cpu_ns() - pace_start_cpu_ns_;
    due = std::max(due, pace_start_ns_ + used * 100 / host_share_percent);
    if (due <= now) {
        if (now - due > late_reset_ns) restart_pace(now);
        return;
    }
    // Until it is due, or an interrupt wants the program: the wake-ups of
    // the machine's own interrupts (its timer tick) only look again.
    while (due > now && !irq_request_.load()) {
        std::uint32_t seen = wake_.load();
        if (irq_request_.load()) break;
        wake_.wait(seen, std::min<long long>((long long)(due - now), wait_limit_ns));
        m_.check_ending();
        now = m_.now_ns();
    }
}

// The program waits for an interrupt (HLT, an idle poll) or a key.
void cpu::sleep_for_interrupt(bool until_key) {
    if (opt_.virtual_time) {
        if (until_key)
            m_.wait_key();
        else
            m_.idle_poll();
    } else {
        std::uint32_t seen = wake_.load();
        machine_state& s = m_.st();
        bool key;
        {
            std::lock_guard g(s.lock);
            key = s.kbd.head != s.kbd.tail;
        }
        // Sleeping to IRQ 0's next deadline and raising it on this thread
        // spares the timer thread's wake-up and the hand-over both ways.
        bool self = irq0_self_timed();
        claim_irq0(self);
        long long limit = wait_limit_ns;
        if (self) {
            std::uint64_t t = m_.next_irq0_ns(), now = m_.now_ns();
            limit = t > now ? std::min(limit, (long long)(t - now)) : 0;
        }
        if (!irq_request_.load() && !(until_key && key) && limit > 0) wake_.wait(seen, limit);
        if (self) m_.raise_irq0_due();
        m_.check_ending();
    }
    restart_pace(m_.now_ns());
}

bool cpu::repeated_poll() {
    constexpr std::uint64_t poll_gap = 2000; // instructions: a loop that only polls
    bool repeated = executed_ - last_poll_ < poll_gap;
    last_poll_ = executed_;
    return repeated;
}

// ---- software interrupts ---------------------------------------------------

void cpu::on_interrupt(std::uint32_t intno) {
    x86_regs r{};
    if (!real_mode_regs(r)) return on_interrupt_pm(intno);
    std::uint32_t next = std::uint32_t(r.cs) * 16 + r.ip;
    std::uint8_t* p = at(next - 2, 2);
    bool soft = p && raised_by_int(p, intno);
    std::uint32_t vec = std::uint32_t(peek16(intno * 4 + 2)) << 16 | peek16(intno * 4);
    std::uint32_t default_vec = std::uint32_t(rom_segment) << 16 | (intno * 8);
    if (!soft) {
        // A CPU exception: a program may handle it, else it ends the program.
        take_fault();
        if (vec != default_vec) return software_int(int(intno), r);
        return end_on_fault(exception_text(intno));
    }
    std::uint32_t site = next - 2;
    if (site == rom_base + irq_return_site) return irq_returned();
    if (site == rom_base + device_return_site) return device_call_returned();
    if (enter_rom_entry(site) || host_site(site)) return;
    if (site >= rom_base && site < rom_base + 256 * 8 && (site & 7) == 0)
        return serve(int(intno), true, site, r);
    if (vec == default_vec) return serve(int(intno), false, site, r);
    software_int(int(intno), r);
}

std::uint16_t cpu::add_entry(entry_fn fn) {
    if (entries_.size() >= max_rom_entries) throw std::logic_error("too many entry points in the ROM");
    entries_.push_back(std::move(fn));
    return std::uint16_t(rom_entries + (entries_.size() - 1) * 4);
}

// A far call that reached one of the ROM's entry points; the RETF after
// the site returns to the caller.
bool cpu::enter_rom_entry(std::uint32_t site) {
    std::uint32_t first = rom_base + rom_entries;
    if (site < first || site >= first + entries_.size() * 4 || (site & 3)) return false;
    const entry_fn& fn = entries_[(site - first) / 4];
    x86_regs32 live = regs32();
    x86_regs32 r = live;
    switch (fn(r)) {
    case service_result::exit:
        request_stop(stop_reason::exit);
        return true;
    case service_result::idle:
        request_stop(stop_reason::idle);
        break;
    default:
        break;
    }
    write_changed32(live, r);
    return true;
}

bool cpu::host_site(std::uint32_t site) {
    if (site < rom_base || site >= rom_base + 0x10000) return false;
    auto it = sites_.find(std::uint16_t(site - rom_base));
    if (it == sites_.end()) return false;
    it->second();
    return true;
}

bool cpu::rm_vector_default(int n) {
    return peek16(std::uint32_t(n) * 4) == n * 8 && peek16(std::uint32_t(n) * 4 + 2) == rom_segment;
}

// One of our services, as the ROM's trap site runs it (BIOS data kept up).
service_result cpu::real_service(int intno, x86_regs& r) {
    const service_fn& fn = services_[intno & 0xFF];
    service_result res = service_result::done;
    if (fn)
        res = fn(r);
    else if (intno == 0x00) {
        // DOS's handler of INT 0 (a program's own INT 0, or one reflected
        // from protected mode): the program ends, as on a division's fault.
        set_fault(exception_text(0));
        return service_result::exit;
    } else {
        unsupported(intno, r.ax);
        r.flags |= flag_cf;
    }
    if (intno == 0x10) {
        sync_bios_data(); // the mode, columns and cursor the video BIOS just set
        follow_window();  // and the window of its mode
    }
    return res;
}

// INT n through the program's vector table. r: the registers at the INT.
void cpu::software_int(int intno, x86_regs r) {
    const x86_regs before = r;
    interrupt_through(r, intno);
    write_changed(before, r);
}

// A service of ours, live: the registers at the INT. From the ROM's trap
// site the caller's flags are on the stack, and its IRET takes them back:
// results go there.
void cpu::serve(int intno, bool from_rom, std::uint32_t site, x86_regs live) {
    if (intno == 0x08 || intno == 0x09) {
        // The machine's own handler of the line, below this program's.
        call_machine_isr(intno - 8);
        // The BIOS's handler ends the interrupt: one a protected-mode
        // handler reflected here is over.
        if (pm_in_service_ & (1u << (intno - 8))) pm_irq_ended(intno - 8);
        return;
    }
    x86_regs r = live;
    std::uint32_t stacked = std::uint32_t(live.ss) * 16 + std::uint16_t(live.sp + 4);
    if (from_rom) r.flags = peek16(stacked);
    service_result res = real_service(intno, r);
    switch (res) {
    case service_result::done:
        break;
    case service_result::idle:
        request_stop(stop_reason::idle); // answered, then asleep until the next interrupt
        break;
    case service_result::wait_key:
        // The INT runs again after the wait, with interrupts enabled meanwhile.
        live.ip = std::uint16_t(site - std::uint32_t(live.cs) * 16);
        live.flags |= flag_if;
        write_changed(regs(), live);
        return request_stop(stop_reason::wait_key);
    case service_result::exit:
        return request_stop(stop_reason::exit);
    case service_result::jump:
        return write_changed(live, r);
    }
    if (from_rom) {
        poke16(stacked, r.flags);
        r.flags = live.flags;
    }
    write_changed(live, r);
}

} // namespace pc
