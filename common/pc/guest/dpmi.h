// A DPMI 0.9 host for DOS programs: found on INT 2Fh 1687h, entered through
// its mode switch entry, serving INT 31h (descriptors, DOS memory, interrupt
// and exception vectors, calls into real mode and real-mode callbacks, memory
// blocks, the virtual interrupt flag). 16-bit and 32-bit clients run at
// ring 0 (their selectors have RPL 0), without paging: linear addresses
// are physical ones. The host's GDT, IDT, LDT and stack are in memory of its
// own, mapped far above the PC's; its code is the ROM's trap sites.
//
// Interrupts in protected mode come to the host (cpu's pm_host): an INT n
// goes to the client's handler of vector n, or by default is reflected to
// real mode (our services there at once, a real-mode handler through a real
// switch of the CPU's mode); faults to the client's exception handlers; IRQ
// 0 and 1 to the client's handlers of INT 8 and 9, or to real mode.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pc/guest/cpu.h"

namespace pc {

class extended_blocks;

class dpmi_host final : public pm_host {
  public:
    dpmi_host(cpu& c, extended_blocks& memory);
    ~dpmi_host() override;
    dpmi_host(const dpmi_host&) = delete;
    dpmi_host& operator=(const dpmi_host&) = delete;

    bool active() const override { return active_.load(); }
    void interrupt(std::uint32_t intno, bool soft, std::uint32_t error) override;
    void irq(int line, bool waited) override;
    bool hooked(int line) const override { return (hooked_lines_.load() >> line) & 1; }
    void device_call(const guest_call& call) override;
    // DOS ends the program of this PSP (from real mode).
    void program_ended(std::uint16_t psp);

  private:
    struct far_ptr {
        std::uint16_t sel = 0;
        std::uint32_t off = 0;
        bool operator==(const far_ptr&) const = default;
    };
    // A call into real mode under way: the client's registers to return to,
    // and what to make of the real-mode registers the call ends with.
    struct rm_return {
        x86_regs32 pm;
        std::function<void(const x86_regs32& rm, x86_regs32& pm)> done;
        std::uint32_t host_sp;
    };
    // A real-mode callback of the client's (0303h).
    struct callback {
        bool used = false;
        far_ptr proc, regs;     // the procedure, the real-mode call structure
        std::uint16_t rm_stack; // a selector on the real-mode stack, for the procedure
    };
    // A callback being run: the host stack it took.
    struct callback_call {
        int index;
        std::uint32_t host_sp;
    };

    // A client whose child program became a client of its own: its state,
    // put back when the child ends.
    struct client_context {
        bool client32;
        std::uint16_t host_seg, psp, env_seg;
        std::uint32_t host_rm_sp, host_sp;
        std::array<bool, 8192> ldt_used;
        std::map<std::uint16_t, std::uint16_t> segment_selectors;
        std::array<far_ptr, 256> pm_vectors;
        std::array<far_ptr, 32> exceptions;
        std::array<callback, 32> callbacks;
        std::vector<rm_return> returns;
        std::vector<callback_call> callback_calls;
        std::set<int> blocks;
        std::map<std::uint16_t, int> dos_blocks;
        std::vector<std::uint8_t> area; // its GDT, IDT, LDT and host stack
    };
    void save_client();
    void restore_client();

    // INT 2Fh 1687h and 1686h, and the mode switch entry.
    service_result int2f(x86_regs& r);
    service_result enter(x86_regs32& r);
    void reset_tables();
    void terminate(x86_regs32& r);

    // The CPU's mode switched through the ROM's stubs, then the registers.
    void switch_to(bool pm, const x86_regs32& target);
    void arrived();

    // Interrupts.
    void soft_interrupt(std::uint8_t n, x86_regs32& r, bool from_rom);
    void default_handler(std::uint8_t n, x86_regs32& r, bool from_rom);
    bool served_at_once(std::uint8_t n, std::uint32_t eax) const;
    void reflect(std::uint8_t n, x86_regs32& r);
    service_result serve_at_once(std::uint8_t n, x86_regs32& rm);
    void stop_for(service_result res, x86_regs32& r);
    void push_frame(x86_regs32& r, const std::uint32_t* words, int n, bool wide);
    void to_client_handler(x86_regs32& r, const far_ptr& h);
    void exception(std::uint32_t intno, std::uint32_t error, x86_regs32& r);
    void exception_returned();
    void irq_via_client(const far_ptr& h, x86_regs32& r);
    std::uint32_t host_stack_top() const;

    // Calls into real mode.
    x86_regs32 rm_view(const x86_regs32& pm);
    void rm_call(x86_regs32 rm, const x86_regs32& pm, bool push_flags, bool clear_if,
                 const std::vector<std::uint16_t>& words,
                 std::function<void(const x86_regs32&, x86_regs32&)> done);
    void rm_returned();
    void read_call_struct(std::uint32_t at, x86_regs32& rm);
    void write_call_struct(std::uint32_t at, const x86_regs32& rm);
    void callback_entered(int index);
    void callback_returned();

    // INT 31h.
    void service(x86_regs32& r);
    bool descriptors(x86_regs32& r, std::uint16_t ax);
    bool dos_memory(x86_regs32& r, std::uint16_t ax);
    bool vectors(x86_regs32& r, std::uint16_t ax);
    bool real_mode(x86_regs32& r, std::uint16_t ax);
    bool memory(x86_regs32& r, std::uint16_t ax);

    // The LDT.
    std::uint8_t* ldt_entry(std::uint16_t sel);
    bool client_selector(std::uint16_t sel) const;
    std::uint16_t allocate_selectors(int count);
    void set_descriptor(std::uint16_t sel, std::uint32_t base, std::uint32_t limit, std::uint8_t access,
                        std::uint8_t flags);
    std::uint32_t base_of(std::uint16_t sel);
    void reload(std::uint16_t sel); // segment registers holding it load it anew after the service
    std::uint16_t rm_segment_of(std::uint16_t sel);
    std::uint32_t linear(std::uint16_t sel, std::uint32_t off);
    std::uint32_t off(std::uint32_t reg) const { return client32_ ? reg : reg & 0xFFFF; }
    std::uint16_t code_sel() const;
    void update_hooked();

    cpu& c_;
    extended_blocks& memory_;
    cpu::zeroed area_; // GDT, IDT, LDT and the host's stack
    service_fn next2f_;
    std::uint16_t entry_ = 0;
    std::atomic<bool> active_{false};
    std::atomic<std::uint32_t> hooked_lines_{0};
    bool client32_ = false;
    x86_regs32 target_{};          // the registers a mode switch ends in
    std::uint16_t host_seg_ = 0;   // the client's host data: the real-mode stack of reflections
    std::uint32_t host_rm_sp_ = 0; // its next free top
    std::uint32_t host_sp_ = 0;    // the top of the host's protected-mode stack not in use
    std::uint16_t psp_ = 0, env_seg_ = 0;
    std::array<bool, 8192> ldt_used_{};
    std::map<std::uint16_t, std::uint16_t> segment_selectors_; // 0002h: by real-mode segment
    std::array<far_ptr, 256> pm_vectors_{};
    std::array<far_ptr, 32> exceptions_{};
    std::array<callback, 32> callbacks_{};
    std::vector<rm_return> returns_;
    std::vector<callback_call> callback_calls_;
    std::set<int> blocks_;                    // the client's memory blocks (0501h)
    std::map<std::uint16_t, int> dos_blocks_; // 0100h: the first selector, how many
    bool switched_ = false;                   // the service switched the CPU's mode: its registers are set
    std::vector<std::uint16_t> reloads_;
    std::vector<client_context> parents_; // clients whose children are clients now, innermost last
    std::string reported_;                // functions of INT 31h reported as missing
};

} // namespace pc
