// The machine handle of one process: the shared state block, attaching to
// it, interrupts and vectors, processes, and the way out. The devices keep
// their ports and state in files of their own (pc/devices/).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc.h"
#include "pc/frontends/frontend.h"
#include "pc/machine/clock.h"
#include "pc/machine/file_log.h"
#include "pc/machine/freeze.h"
#include "pc/machine/liveness.h"
#include "pc/machine/ports.h"
#include "pc/machine/state.h"
#include "pc/machine/workers.h"
#include "pc/script/script.h"

namespace pc {

// Thrown by pc::exit when the machine runs inside a test process, so the
// program's stack unwinds back to the test instead of ending the process.
struct program_exit {
    int status;
    bool by_machine;
};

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
    std::uint64_t now_ns() const { return clock_->now_ns(); }
    std::uint64_t time_of_day_seconds() const { return clock_->time_of_day_seconds(); }
    const std::string& start_dir() const { return start_dir_; }
    script* scr() { return script_.get(); }
    bool end_after_script() const { return end_after_script_; }
    bool in_process_test() const { return in_process_test_; }
    port_map& ports() { return ports_; }

    // frontend_host
    const machine_state& state() const override { return *state_; }
    machine_lock& state_lock() const override { return state_->lock; }
    void send_scancodes(const std::uint8_t* bytes, std::size_t n) override;
    void mouse_motion(int dx, int dy) override;
    void mouse_place(double fx, double fy) override;
    void mouse_buttons(std::uint8_t held) override;
    void send_typed_key(const std::uint8_t* bytes, std::size_t n) override;
    void request_end(int status) override;
    bool ending() const override;
    int change_speed(int direction) override;

    // ---- interrupts ----
    void raise_irq(int line);
    // IRQ 0 on absolute deadlines, raised by the timer thread, or by a
    // thread that sleeps to its next deadline itself (a CPU in HLT).
    std::uint64_t next_irq0_ns(); // the deadline after the last one raised
    // Raises IRQ 0 for the deadline t if nobody did since `last` (the one
    // before t); true if this call did.
    bool raise_irq0(std::uint64_t last, std::uint64_t t);
    // On the sleeper's thread: raises IRQ 0 if its deadline has come (those
    // passed meanwhile are dropped), its chain run on this thread.
    bool raise_irq0_due();
    void claim_irq0(bool sleeping); // this process sleeps to IRQ 0's deadlines, or no longer
    void dispatch();                // deliver everything that can be delivered now
    bool dispatch_one();            // deliver one interrupt, if one can be
    bool interrupt_deliverable() const;
    void run_chain(int line, std::uint64_t inv); // on this thread
    void call_isr(isr h);                        // "as an interrupt"
    void cli();
    void sti();
    void sti_quiet(); // sti without delivering what waits
    isr get_vector(int n);
    void set_vector(int n, isr h);
    std::uint32_t handler_number(handler_fn fn);
    void machine_handler(std::uint32_t vec); // the machine's own handler of a vector

    // A device's state changed so that an interrupt may now be delivered (a
    // line freed, a scan code or key taken): the clock looks again.
    void interrupts_may_run() { clock_->interrupts_may_run(); }
    // A program wrote an EOI command: a handler that ends its interrupt may
    // go on for long, so the job of a thread that ran it inline (timer, mail)
    // goes to a new thread, and a capture's freeze takes hold until it returns.
    void eoi_command_written();

    // ---- processes ----
    std::uint32_t own_slot() const { return own_slot_; }
    int own_index() const { return own_index_; }
    bool creator() const { return creator_; }
    bool slot_alive(std::uint32_t slot) const;
    bool slot_callable(std::uint32_t slot) const; // alive and not stopped by a capture
    int slot_index(std::uint32_t slot) const;     // -1 when no such process is attached
    void unhook_slot(std::uint32_t slot);         // a process has gone: bypass its handlers
    void reap_dead_slots(bool then_dispatch);
    void route_interrupt(int line, std::uint64_t inv);        // to the owner's process, or a worker here
    bool command_frozen() const { return freezer_.frozen(); } // a capture holds the command's programs
    void start_mail_thread();
    void stop_mail_thread();

    // ---- files being written (for a script's waitfor file) ----
    void file_creating();      // before the file is made
    void file_created(int fd); // made (or not: -1)
    void file_closing(int fd);
    bool being_written(std::uint64_t dev, std::uint64_t ino) const;
    // What became of each file this process created: listed on standard
    // error when the program ends.
    file_log& files() { return files_; }

    // ---- wait points (the program found nothing to do) ----
    void idle_poll() { clock_->idle_poll(); }                         // a poll (kbhit, a port) found nothing
    void wait_key() { clock_->wait_key(); }                           // getch: the BIOS buffer is empty
    void wait_until_ns(std::uint64_t t) { clock_->wait_until_ns(t); } // busy-wait for a moment (the retrace)
    void check_ending();                                              // at every wait point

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

    // A child started through system(): killed with the machine. PC
    // programs attached after child_started_at were started by it.
    int child_pgid = 0;
    std::uint32_t child_started_at = 0;

    // Console state of this process: the text attribute of later output
    // (-1 until first used: then the cell under the cursor), and the scan
    // code that getch returns after the 0 of an extended key.
    int conio_attr = -1;
    int pending_scan = -1;

  private:
    void map_block(const options& o);
    void power_on();
    void take_slot();
    void register_devices();
    void queue_job(const work_job& j); // to a worker of this process
    void dispatch_after_job();         // a worker's: what is due next it may run itself
    void run_job(const work_job& j);
    void call_local(std::uint32_t num);
    bool next_of_bypassed(isr& h) const; // what a gone or stopped handler replaced
    void call_remote(isr h);             // a handler of another process
    void mail_thread_main(relay_thread& r);
    bool collect_mail(std::vector<work_job>& got, std::uint32_t* last_call);
    void free_dead_slot(int index);
    void release_slot();
    void release_held_files(std::uint64_t inv); // an interrupt of this process has ended
    void wait_for_handlers();                   // this process's interrupt work, up to 5 s
    void leave(int status, bool by_machine);    // what every way out does before the process ends
    void bios_timer();

    std::unique_ptr<machine_state> owned_state_;
    machine_state* state_ = nullptr;
    int memfd_ = -1;
    bool creator_ = true;
    std::uint32_t own_slot_ = 1;
    int own_index_ = 0;
    std::unique_ptr<frontend> fe_;
    std::unique_ptr<script> script_;
    bool in_process_test_;
    bool end_after_script_;
    std::string start_dir_;
    std::vector<handler_fn> handlers_;
    std::mutex handlers_mu_;
    port_map ports_;
    mutable process_watch watch_;
    freezer freezer_;
    worker_pool workers_;
    relay_thread mail_;
    death_watch creator_watch_;
    std::atomic<int> active_jobs_{0}; // interrupt work of this process under way
    std::atomic<int> held_files_{0};  // files of this process closed inside a handler still running
    file_log files_;
    std::unique_ptr<machine_clock> clock_;

    mutable std::mutex report_mu_;
    std::string reports_;
    std::atomic<bool> shut_down_{false};
    std::atomic<bool> released_{false};

    friend class freezer;
};

} // namespace pc
