// The emulated x86 CPU that DOS programs run on: a 32-bit CPU booted into
// real mode, 640 KB of RAM, the machine's VGA at A000h-BFFFh (its planes
// through the device, mode 13h's window and the text screen mapped in with
// no copy), and a ROM at F000h with one trap site per vector. IN and OUT go
// through the machine's port map; IRQ 0 and 1 come from the machine's
// vectors 08h and 09h, delivered into the program's own handlers: through
// the vector table in real mode, through the program's IDT when it has
// switched to protected mode by itself.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pc.h"
#include "pc/machine/futex.h"
#include "pc/machine/irq_context.h"

struct uc_struct;
struct uc_context;

namespace pc {

class vm;

struct x86_regs {
    std::uint16_t ax, bx, cx, dx, si, di, bp, sp;
    std::uint16_t ds, es, ss, cs, ip, flags;
    bool operator==(const x86_regs&) const = default;
};

// The registers as a protected-mode program has them.
struct x86_regs32 {
    std::uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
    std::uint32_t eip, eflags;
    std::uint16_t cs, ds, es, fs, gs, ss;
    bool operator==(const x86_regs32&) const = default;
};

// A segment descriptor of the GDT or LDT, decoded.
struct descriptor {
    std::uint32_t base = 0, limit = 0; // limit in bytes, the granularity applied
    std::uint8_t access = 0;           // present, DPL, S, type
    std::uint8_t flags = 0;            // G, D/B, L, AVL (the high nibble of byte 6)
    bool present() const { return access & 0x80; }
    int dpl() const { return (access >> 5) & 3; }
    bool big() const { return flags & 0x4; } // 32-bit code, or a stack of ESP
    bool code() const { return (access & 0x18) == 0x18; }
};

inline std::uint8_t high(std::uint16_t w) {
    return std::uint8_t(w >> 8);
}
inline std::uint8_t low(std::uint16_t w) {
    return std::uint8_t(w);
}
inline void set_high(std::uint16_t& w, std::uint8_t v) {
    w = std::uint16_t((w & 0x00FF) | v << 8);
}
inline void set_low(std::uint16_t& w, std::uint8_t v) {
    w = std::uint16_t((w & 0xFF00) | v);
}

constexpr std::uint16_t flag_cf = 0x0001;
constexpr std::uint16_t flag_zf = 0x0040;
constexpr std::uint16_t flag_tf = 0x0100;
constexpr std::uint16_t flag_if = 0x0200;

constexpr std::uint32_t ram_size = 0xA0000;   // 640 KB
constexpr std::uint32_t video_base = 0xA0000; // the VGA's memory windows, A000h-BFFFh
constexpr std::uint32_t video_end = 0xC0000;
constexpr std::uint16_t rom_segment = 0xF000;       // trap sites, 8 bytes a vector
constexpr std::uint16_t irq_return_site = 0x800;    // where a delivered IRQ's handler returns to
constexpr std::uint16_t device_return_site = 0x808; // where a device's call into the program returns to
constexpr std::uint16_t rom_boot = 0x900;           // the stub that takes the CPU from protected to real mode
constexpr std::uint16_t rom_fault_check = 0x960; // faults the start-up check of unicorn's fault state makes
constexpr std::uint16_t rom_entries = 0xA00;     // far-call entry points, 4 bytes each
constexpr int max_rom_entries = 64;
constexpr int default_cycles = 20000; // instructions per millisecond
constexpr int default_memory_mb = 16; // the PC's memory, the first megabyte included
constexpr int max_memory_mb = 64;
constexpr std::uint32_t hma_base = 0x100000; // FFFFh:0010h and up: extended memory, or 0 while A20 wraps
constexpr std::uint32_t hma_size = 0x10000;

class cpu;

// A routine of the program that a device calls from its interrupt, as a
// mouse driver calls the program's event handler: where, and the registers
// it gets (the others are those of the program it interrupted).
struct guest_call {
    std::uint16_t seg = 0, off = 0;
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// A device of this process with an interrupt of its own, served on the
// CPU's thread: looked at every round of the run loop, and when it asks
// (cpu::raise_device_irq), at the next block the program runs with IF set.
class device_irq {
  public:
    virtual ~device_irq() = default;
    // Cheap: something may be due.
    virtual bool due() = 0;
    // The program's IF is set: the call to make now, if there is one.
    virtual bool next(guest_call& call) = 0;
    // The call has returned.
    virtual void returned() = 0;
};

// What a service asks of the run loop.
enum class service_result {
    done,
    wait_key, // nothing to read yet: the INT runs again once a key may have come
    idle,     // answered, but a poll keeps finding nothing: sleep until the next interrupt
    exit,     // the program ended (cpu::exit_status)
    jump,     // the service set every register: the program goes on elsewhere (exec, a child's end)
};
// One interrupt number's services. The registers are the program's at the
// INT; the flags written back are those the caller sees after its IRET.
using service_fn = std::function<service_result(x86_regs&)>;
// A far-call entry point in the ROM (a driver's, the DPMI host's): the
// caller's registers, all 32 bits of them; the entry's RETF returns.
using entry_fn = std::function<service_result(x86_regs32&)>;

// A protected-mode host of the machine's own (the DPMI host): while a
// client of it runs, it takes every interrupt, fault and IRQ of protected
// mode instead of the program's IDT.
class pm_host {
  public:
    virtual ~pm_host() = default;
    virtual bool active() const = 0;
    // INT n (soft) or a fault in protected mode, in the interrupt hook.
    virtual void interrupt(std::uint32_t intno, bool soft, std::uint32_t error) = 0;
    // An IRQ due while the CPU is in protected mode with IF set.
    virtual void irq(int line, bool waited) = 0;
    // Whether the client takes the line itself (any thread).
    virtual bool hooked(int line) const = 0;
    // A device's call into real-mode code (the mouse driver's to the
    // program's handler) while the client runs: made in real mode, as the
    // client's IRQ reflected there would make it; cpu::device_call_done
    // once it returned.
    virtual void device_call(const guest_call& call) = 0;
};

class cpu {
  public:
    struct options {
        int cycles = default_cycles;       // instruction budget a millisecond; 0: none
        bool virtual_time = false;         // time moves by instructions (in-process tests)
        bool machine_speed = false;        // the budget follows the machine's speed (the host keys)
        int memory_mb = default_memory_mb; // 1 to max_memory_mb: above the first, extended memory
    };
    cpu(vm& m, options o);
    ~cpu();
    cpu(const cpu&) = delete;
    cpu& operator=(const cpu&) = delete;

    vm& machine() { return m_; }
    std::uint8_t* ram() { return ram_.get(); }
    // Guest memory at a linear address: RAM, the video windows, the ROM;
    // nullptr where nothing is mapped.
    std::uint8_t* at(std::uint32_t linear, std::uint32_t len = 1);
    // Memory by physical address whatever the A20 gate does (what a driver
    // copies, INT 15h 87h, XMS), and where the PC's memory ends.
    std::uint8_t* physical_at(std::uint32_t address, std::uint32_t len = 1);
    std::uint32_t memory_end() const { return hma_base + ext_size_; }
    // The A20 gate may have moved (a port, a driver): the memory map follows
    // at the next block.
    void a20_moved();
    // The gate opened or closed by a driver of ours, the mapping following.
    void set_a20(bool open);
    bool a20_open() const { return a20_mapped_; }
    std::uint16_t peek16(std::uint32_t linear);
    void poke16(std::uint32_t linear, std::uint16_t v);
    // The host wrote guest memory that may hold code: drop what was translated.
    void code_written(std::uint32_t linear, std::uint32_t len);

    x86_regs regs();
    void set_regs(const x86_regs& r); // every register
    // Protected mode: the registers, the descriptor of a selector (false
    // when it is outside its table), a segment's base (selector x 16 in
    // real mode), and guest memory by linear address through the program's
    // page tables where it has paging on (false where nothing is mapped).
    bool protected_mode();
    bool real_mode_regs(x86_regs& r);
    x86_regs32 regs32();
    void write_changed32(const x86_regs32& before, const x86_regs32& after);
    bool read_descriptor(std::uint16_t selector, descriptor& d);
    std::uint32_t segment_base(std::uint16_t selector);
    bool read_linear(std::uint32_t linear, void* out, std::uint32_t len);
    bool write_linear(std::uint32_t linear, const void* in, std::uint32_t len);
    void on_service(int intno, service_fn fn) { services_[intno & 0xFF] = std::move(fn); }
    const service_fn& service(int intno) const { return services_[intno & 0xFF]; }
    // A new far-call entry point: its offset in the ROM's segment (F000h).
    std::uint16_t add_entry(entry_fn fn);
    // An INT at this offset of the ROM, in either mode, is a trap of the
    // host's: the function runs in the interrupt hook.
    void on_site(std::uint16_t offset, std::function<void()> fn) { sites_[offset] = std::move(fn); }
    // Memory of the host's own mapped at a linear address beyond the PC's.
    void map_region(std::uint32_t base, std::uint32_t size, std::uint8_t* host);
    void set_pm_host(pm_host* h) { pm_host_ = h; }

    // Runs the program until it ends; returns its exit status. A fault ends
    // it with status -1 and fault() naming it and CS:IP.
    int run();
    const std::string& fault() const { return fault_; }
    void exit(int status) { exit_status_ = status; }
    // Reports a service this machine lacks, once per number, on standard error.
    void unsupported(int intno, std::uint16_t ax);
    const std::string& name() const { return name_; }
    void set_name(std::string n) { name_ = std::move(n); }

    // While a service waits on the host (a host command runs), interrupts go
    // straight on to the machine's handlers below this program's; pending
    // ones are dropped, as a tick that cannot be delivered is.
    void step_aside();
    void come_back() { away_.store(false); }

    // An empty poll (of the keyboard, the retrace): true when the previous
    // one was only a few instructions ago, so the program is only waiting.
    bool repeated_poll();
    void follow_machine_speed();
    // Instructions run so far (counted a block at a time, as unicorn
    // translated it).
    std::uint64_t instructions() const { return executed_; }
    bool virtual_time() const { return opt_.virtual_time; }

    // A device's interrupt into the program (cpu_irq.cpp): the device is
    // looked at by the run loop; raise_device_irq, from any thread, has it
    // looked at as soon as the program's IF lets it in.
    void attach_device(device_irq* d) { device_ = d; }
    // A device's call made by the protected-mode host has returned.
    void device_call_done() {
        if (device_) device_->returned();
    }
    void raise_device_irq();

    // ---- used by the hooks of cpu.cpp and cpu_irq.cpp ----
    void on_block(std::uint64_t address, std::uint32_t size);
    void on_block_made(std::uint64_t address, std::uint32_t size, std::uint32_t count);
    void on_interrupt(std::uint32_t intno);
    std::uint32_t on_in(std::uint32_t port, int size);
    void on_out(std::uint32_t port, int size, std::uint32_t value);
    void irq_entry(int line); // the machine's vector 08h/09h, in this process
    // Mode 13h's window goes through the counting callbacks (not plain RAM).
    bool window_callbacks() const { return video_[0].kind == piece_kind::counted; }

  private:
    friend class dpmi_host;
    struct uc_closer {
        void operator()(uc_struct* uc) const;
    };
    struct context_closer {
        void operator()(uc_context* c) const;
    };
    // Zeroed memory from the kernel, only taken where the program touches it.
    struct zeroed {
        std::uint8_t* p = nullptr;
        std::size_t size = 0;
        explicit zeroed(std::size_t n);
        ~zeroed();
        zeroed(const zeroed&) = delete;
        zeroed& operator=(const zeroed&) = delete;
    };
    enum class stop_reason { none, budget, irq, wait_key, idle, exit, fault, remap };
    // A translated block: where it starts, its bytes and its instructions.
    struct block_info {
        std::uint32_t address = ~0u;
        std::uint16_t size = 0, count = 0;
    };
    static constexpr std::size_t block_slots = 1 << 14;
    static std::size_t block_slot(std::uint32_t address) {
        return (address ^ address >> 14) & (block_slots - 1);
    }
    // An IRQ given to the program: the interrupt context it runs in, taken
    // over from the thread that delivers it, until its handler returns.
    struct irq_frame {
        int line;
        irq_context saved;    // this thread's own context, back when the handler returns
        bool waited;          // a thread waits for this handler to return
        bool pm = false;      // given to a protected-mode handler: over at its EOI
        std::uint64_t at = 0; // the machine's time (ns) it was given at, for a pm one
    };

    void map_memory();
    // ---- the video window (cpu_video.cpp) ----
    // A000h-BFFFh as three pieces (A0000h 64 KB, B0000h and B8000h 32 KB
    // each), each mapped as the VGA's graphics controller and sequencer say:
    // the planes themselves where the window is mode 13h's chain-4 fast path
    // (plain RAM, or callbacks that count the accesses while the program
    // mostly stores: whichever costs less), the text screen (the text
    // modes), the device's callbacks (planar, CGA and unchained modes), or
    // plain memory where no window is.
    enum class piece_kind : std::uint8_t { none, filler, planes, counted, text, device };
    struct video_piece {
        cpu* owner;
        std::uint32_t base, size;
        piece_kind kind;
        std::uint32_t offset; // into the window (device), the planes or the text screen
    };
    // Maps the pieces as the VGA places the window; the first time, between
    // one piece and the next, calls `between` (map_memory's stretches).
    void map_video(const std::function<void()>& between = nullptr);
    void map_piece(video_piece& p, const video_piece& next);
    static std::uint64_t video_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* piece);
    static void video_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* piece);
    static std::uint64_t counted_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* piece);
    static void counted_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* piece);
    // Maps the window anew when a mode set or a register write moved it.
    void follow_window();
    std::uint8_t* video_at(std::uint32_t linear, std::uint32_t len);
    // A block that starts with a REP STOS or MOVS whose source or
    // destination is the device's window: the whole string through the
    // device at once, the registers as the instruction leaves them (so the
    // instruction finds CX at 0). Per element through the callbacks it costs
    // two calls a byte; this is what keeps planar fills and latch copies at
    // a VGA's pace.
    void video_string(std::uint64_t address);
    void map_hma(bool open);
    void follow_a20();
    std::uint32_t block_count(std::uint64_t address, std::uint32_t size);
    void review_window();
    void build_rom();
    void boot();
    void find_fault_state();
    std::uint32_t take_fault();
    void hook();
    void install_vectors();
    void restore_vectors();
    void request_stop(stop_reason why);
    bool run_slice();
    void after_stop();
    void pace();
    void restart_pace(std::uint64_t now);
    void keep_cache_room();
    void sleep_for_interrupt(bool until_key);
    void set_fault(const std::string& what);
    // The program ends on a fault: what it was, where, and the run stops.
    void end_on_fault(const std::string& what) {
        set_fault(what);
        request_stop(stop_reason::fault);
    }
    void serve(int intno, bool from_rom, std::uint32_t site, x86_regs live);
    void software_int(int intno, x86_regs r);
    // FLAGS, CS and IP pushed as an INT pushes them, IF and TF cleared, on
    // to cs:ip, or to the handler of a vector of the program's table.
    void interrupt_to(x86_regs& r, std::uint16_t cs, std::uint16_t ip);
    void interrupt_through(x86_regs& r, int vec);
    void push16(x86_regs& r, std::uint16_t v);
    bool guest_hooked(int line);
    bool irq0_self_timed();
    void claim_irq0(bool sleeping);
    bool read_only_loop(std::uint32_t address, std::uint32_t size);
    void deliver_pending();
    void enter_irq(int line, bool waited, x86_regs r);
    void irq_returned();
    // Protected mode (pm_interrupts.cpp): INT n and exceptions, IRQs through
    // the program's IDT, and the end of an IRQ it handles there.
    static const char* exception_text(std::uint32_t intno);
    // The two bytes before the return address are the INT n, INT3 or INTO
    // that raised intno: a software interrupt, not a CPU exception.
    static bool raised_by_int(const std::uint8_t* before, std::uint32_t intno);
    void on_interrupt_pm(std::uint32_t intno);
    bool deliver_gate(int vec, bool soft, bool has_error, std::uint32_t error);
    bool enter_irq_pm(int line, bool waited);
    void pm_irq_ended(int line);
    void expire_pm_irqs();
    bool physical(std::uint32_t linear, std::uint32_t& phys);
    std::uint8_t irq_vector(int line);
    void enter_device_call(const guest_call& call, x86_regs r);
    void device_call_returned();
    void sync_bios_data();
    void write_changed(const x86_regs& before, const x86_regs& after);

    vm& m_;
    options opt_;
    std::unique_ptr<uc_struct, uc_closer> uc_;
    // The CPU state as uc_context_save copies it, where the fault in flight
    // and its error code are (fault_known_ once checked at start).
    std::unique_ptr<uc_context, context_closer> fault_ctx_;
    std::size_t fault_end_ = 0;
    bool fault_known_ = false;
    std::unique_ptr<std::uint8_t[]> ram_, rom_, upper_;
    std::uint32_t ext_size_ = 0; // extended memory from 1 MB
    zeroed ext_;
    std::unique_ptr<std::uint8_t[]> no_hma_; // what FFFFh:0010h shows with A20 on and no extended memory
    bool hma_mapped_ = false, a20_mapped_ = false, a20_pending_ = false;
    std::unique_ptr<std::uint8_t[]> filler_; // behind the blocks that hold unicorn's address space apart
    std::array<service_fn, 256> services_;
    std::vector<entry_fn> entries_;
    std::map<std::uint16_t, std::function<void()>> sites_;
    struct region {
        std::uint32_t base, size;
        std::uint8_t* host;
    };
    std::vector<region> regions_;
    pm_host* pm_host_ = nullptr;
    bool host_site(std::uint32_t site);
    bool rm_vector_default(int n);
    service_result real_service(int intno, x86_regs& r);
    void begin_irq_frame(int line, bool waited, bool pm = false);
    void call_machine_isr(int line);
    bool enter_rom_entry(std::uint32_t site);
    bool reported_[65536] = {};
    std::string name_ = "PROGRAM";
    std::string fault_;
    int exit_status_ = -1;

    std::thread::id cpu_thread_;
    stop_reason stop_ = stop_reason::none; // a stop asked: the next block start stops too
    std::uint64_t executed_ = 0;
    // Instructions a block, from unicorn's own count when it translates one:
    // every block it made, and a table by address in front for the block hook.
    std::unordered_map<std::uint32_t, block_info> blocks_;
    std::unique_ptr<block_info[]> block_front_;
    std::uint64_t translated_ = 0; // instructions translated since the cache was last emptied
    std::uint64_t last_poll_ = 0;
    std::uint64_t last_block_ = ~0ull; // the block run before, and how often in a row
    std::uint32_t same_block_ = 0;
    std::uint64_t idle_checked_ = ~0ull; // the last loop decoded, and whether it only reads
    bool idle_loop_ = false;
    std::uint64_t budget_end_ = 0; // instruction count at which the slice ends
    std::uint64_t pace_start_ns_ = 0, pace_start_count_ = 0, pace_start_cpu_ns_ = 0;
    std::uint64_t video_bump_ns_ = 0;
    // Mode 13h's window: its accesses through the counting callbacks, and
    // since when it is mapped as it is.
    std::uint64_t window_loads_ = 0, window_stores_ = 0, window_since_ns_ = 0;

    // IRQs: requests from the machine's vectors, and their frames.
    std::atomic<std::uint32_t> irq_request_{0}; // bit per line waiting for the program's IF
    private_word wake_;                         // bumped when an interrupt may want the CPU
    private_word irq_done_[2];
    std::atomic<bool> ended_{false};
    std::atomic<bool> away_{false}; // a service waits on the host: interrupts go past the program
    bool irq0_claimed_ = false;     // this thread sleeps to IRQ 0's deadlines and raises it
    std::mutex irq_mu_;
    irq_context request_ctx_[2]; // the context an IRQ's handler runs in, both ways
    bool request_waited_[2] = {};
    std::vector<irq_frame> frames_;
    isr old_vectors_[2];
    std::atomic<bool> pm_seen_{false}; // the program has been in protected mode
    std::uint32_t pm_in_service_ = 0;  // lines given to protected-mode handlers, not yet ended
    // The lines those hold back, as the PIC's priorities do: the highest in
    // service and every line below it.
    std::uint32_t irq_blocked() const { return ~((pm_in_service_ & -pm_in_service_) - 1); }
    // A device's interrupt: the device, and the registers of the program
    // each of its calls interrupted.
    device_irq* device_ = nullptr;
    std::vector<x86_regs> device_frames_;

    std::array<video_piece, 3> video_{};
    std::uint32_t window_seen_ = 0; // machine_state::window_seq when the window was mapped
    int device_pieces_ = 0;         // pieces mapped through the device
};

} // namespace pc
