// The machine handle of one process: the state block, its clock, the
// interrupt lines and the devices around them.
//
// Two clocks. The real clock runs devices on threads: a timer thread raises
// IRQ 0 on absolute deadlines and interrupt chains run on worker threads
// beside the program. The virtual clock (in-process tests) has no threads:
// time moves only at the program's wait points, which deliver due events
// and run interrupt chains nested on the waiting thread, as a single CPU
// would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc.h"
#include "pc/frontend.h"
#include "pc/script.h"
#include "pc/state.h"

namespace pc {

enum class clock_kind { real, virtual_clock };

// Thrown by pc::exit when the machine runs inside a test process, so the
// program's stack unwinds back to the test instead of ending the process.
struct program_exit {
    int status;
    bool by_machine;
};

// 1 193 182 / 65 536 Hz, as nanoseconds since boot of tick k.
std::uint64_t tick_time_ns(std::uint64_t k);
constexpr std::uint64_t frame_ns = 1000000000ull / 70;     // one 70 Hz refresh
constexpr std::uint64_t retrace_ns = frame_ns / 10;        // vertical retrace at the start of a frame
constexpr std::uint64_t waitfor_limit_ns = 10000000000ull; // each waitfor waits 10 s at most
constexpr std::uint64_t script_grace_ns = 2000000000ull;   // machine ends 2 s after its script, if headless

class vm final : public frontend_host {
  public:
    struct options {
        clock_kind clock = clock_kind::real;
        std::unique_ptr<frontend> fe;  // nullptr: none
        std::unique_ptr<script> scr;   // nullptr: no script
        bool in_process_test = false;  // pc::exit throws program_exit
        bool end_after_script = false; // headless: end once the script is over
        bool shared = false;           // the block in memory that programs started by system() attach to
        int attach_fd = -1;            // attach to the machine of a parent program
    };
    // Attaches to the machine named in the environment (PC_MACHINE), if
    // there is one and it is alive; returns the descriptor or -1.
    static int machine_from_environment();
    explicit vm(options opts);
    ~vm() override;
    vm(const vm&) = delete;
    vm& operator=(const vm&) = delete;

    // The machine the pc.h functions use; boots one from the environment on
    // first use in a program.
    static vm& current();
    static void set_current(vm* m);

    machine_state& st() { return *state_; }
    clock_kind clock() const { return clock_; }
    std::uint64_t now_ns() const;
    const std::string& start_dir() const { return start_dir_; }
    script* scr() { return script_.get(); }

    // frontend_host
    const machine_state& state() const override { return *state_; }
    spinlock& state_lock() const override { return state_->lock; }
    void send_scancodes(const std::uint8_t* bytes, std::size_t n) override;
    void request_end(int status) override;
    bool ending() const override;

    // Scan codes into the keyboard controller. Returns how many fitted.
    std::size_t push_scancodes(const std::uint8_t* bytes, std::size_t n);

    // ---- interrupts ----
    void raise_irq(int line);
    void call_isr(isr h); // "as an interrupt"
    void eoi();
    void cli();
    void sti();
    void sti_quiet(); // sti without delivering what waits
    isr get_vector(int n);
    void set_vector(int n, isr h);
    std::uint32_t handler_number(handler_fn fn);
    std::uint32_t own_slot() const { return own_slot_; }
    bool creator() const { return creator_; }
    bool slot_alive(std::uint32_t slot) const;
    bool slot_callable(std::uint32_t slot) const; // alive and not stopped by a capture
    int slot_index(std::uint32_t slot) const;     // -1 when no such process is attached
    void unhook_slot(std::uint32_t slot);         // a process has gone: bypass its handlers

    // ---- files being written (for a script's waitfor file) ----
    void file_creating();      // before the file is made
    void file_created(int fd); // made (or not: -1)
    void file_closing(int fd);
    bool being_written(std::uint64_t dev, std::uint64_t ino) const;

    // ---- wait points (the program found nothing to do) ----
    void idle_poll();                    // a repeated poll (kbhit, a port) found nothing
    void wait_key();                     // getch: the BIOS buffer is empty
    void wait_until_ns(std::uint64_t t); // busy-wait for a moment (the retrace)
    void check_ending();                 // at every wait point
    void key_consumed();                 // a key left the BIOS buffer

    // Ends the program: vectors of this process put back, front end
    // stopped, then the process ends (or program_exit is thrown in tests).
    [[noreturn]] void exit_program(int status, bool by_machine = false);
    // A message of the machine's own (failed waitfor, ...): standard error,
    // or the test's record.
    void report(const std::string& msg);
    std::string reports() const;
    void end_machine(int status); // ask the program to end at its next wait point
    void shutdown();              // front end stopped, child processes ended
    void at_exit();               // the program returned from main

    // The random generator and the time of day it is seeded from.
    std::uint32_t rand_seed = 1;
    std::uint64_t time_of_day_seconds() const;

    // A child started through system(): killed with the machine. PC
    // programs attached after child_started_at were started by it.
    int child_pgid = 0;
    std::uint32_t child_started_at = 0;

    // Console state of this process: the text attribute of later output
    // (-1 until first used: then the cell under the cursor), and the scan
    // code that getch returns after the 0 of an extended key.
    int conio_attr = -1;
    int pending_scan = -1;

    // The command that system() runs: stopped while a handler of this
    // process goes on after ending its interrupt, as the CPU would not run it.
    void freeze_child();

  private:
    struct job {
        bool call; // a call from another process, else an interrupt
        int line;
        std::uint64_t inv;
        isr entry;
        std::uint32_t call_id;
        bool caller_if;
        int box; // the call's mailbox in this process
    };
    void dispatch();                           // deliver what can be delivered now
    void deliver(int line, std::uint64_t inv); // run a chain (nested or on a worker)
    void run_chain(int line, std::uint64_t inv);
    void run_job(const job& j);
    void queue_job(const job& j); // to a worker of this process
    void call_remote(isr h);      // a handler of another process
    void mail_thread_main(std::stop_token st);
    void reap_dead_slots(bool then_dispatch);
    void release_slot();
    void release_held_files(std::uint64_t inv); // an interrupt of this process has ended
    void thaw_child();
    std::vector<int> programs_of_command(int pg) const; // outside its process group
    void wait_for_handlers();                           // this process's interrupt work, up to 5 s
    void machine_handler(std::uint32_t vec);
    void bios_keyboard();
    void bios_timer();
    bool keyboard_deliverable() const;      // under lock
    bool virtual_step(std::uint64_t limit); // virtual clock: one event
    bool process_due();
    std::uint64_t next_event_ns();
    void timer_thread_main(std::stop_token st);
    void script_thread_main(std::stop_token st);
    void worker_main();

    std::unique_ptr<machine_state> owned_state_;
    machine_state* state_;
    int memfd_ = -1;
    bool creator_ = true;
    std::uint32_t own_slot_ = 1;
    int own_index_ = 0;
    clock_kind clock_;
    std::unique_ptr<frontend> fe_;
    std::unique_ptr<script> script_;
    bool in_process_test_;
    bool end_after_script_;
    std::string start_dir_;
    std::uint64_t boot_ns_ = 0; // real clock: steady time at boot
    std::uint64_t vnow_ = 0;    // virtual clock
    std::uint64_t script_done_ns_ = UINT64_MAX;
    std::vector<handler_fn> handlers_;
    std::mutex handlers_mu_;

    // Real-clock workers.
    std::mutex work_mu_;
    std::condition_variable work_cv_;
    std::deque<job> jobs_;
    int idle_workers_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::jthread timer_thread_;
    std::jthread script_thread_;
    std::jthread mail_thread_;
    std::atomic<int> frozen_pgid_{0};
    std::vector<int> frozen_others_;
    std::atomic<int> held_files_{0}; // files of this process closed inside a handler still running
    std::atomic<int> active_jobs_{0};
    std::uint8_t frozen_dac_[5] = {};

    mutable std::mutex report_mu_;
    std::string reports_;
    std::atomic<bool> shut_down_{false};
    std::atomic<bool> released_{false};
};

} // namespace pc
