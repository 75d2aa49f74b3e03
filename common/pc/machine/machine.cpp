// The machine's block, attaching to it, process slots and the machine's end.
#include "pc/machine/vm.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fileio/palettes.h"
#include "pc/devices/a20.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/mouse.h"
#include "pc/devices/pic.h"
#include "pc/devices/pit.h"
#include "pc/devices/vga_regs.h"
#include "pc/devices/video.h"
#include "pc/machine/irq_context.h"
#include "pc/machine/speed.h"
#include "pc/native/files.h"

namespace pc {

namespace {
vm* g_current = nullptr;
using guard = std::lock_guard<machine_lock>;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
} // namespace

void vm::set_current(vm* m) {
    g_current = m;
}
vm* current_machine_or_null() {
    return g_current;
}

vm::vm(options opts)
    : fe_(std::move(opts.fe)), script_(std::move(opts.scr)), in_process_test_(opts.in_process_test),
      end_after_script_(opts.end_after_script), freezer_(*this), workers_([this](const work_job& j) {
          run_job(j);
          dispatch_after_job();
      }) {
    std::error_code ec;
    start_dir_ = std::filesystem::current_path(ec).string();
    handlers_.push_back(nullptr); // number 0 is never a handler
    map_block(opts);
    if (creator_) power_on();
    take_slot();
    register_devices();
    clock_ = make_clock(opts.clock, *this);
    clock_->start();
    if (fe_) fe_->start(*this);
}

void vm::map_block(const options& opts) {
    constexpr std::size_t size = sizeof(machine_state);
    if (opts.attach_fd >= 0) {
        // A program started by another one's system(): the same machine.
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, opts.attach_fd, 0);
        if (p == MAP_FAILED) fail("cannot attach to the machine");
        state_ = static_cast<machine_state*>(p);
        memfd_ = opts.attach_fd; // inherited by this program's children too, at any depth
        creator_ = false;
    } else if (opts.shared) {
        // An unnamed memory file: private to this user, gone with its last user.
        memfd_ = int(::syscall(SYS_memfd_create, "pc-machine", 0u));
        if (memfd_ < 0 || ::ftruncate(memfd_, size) != 0) fail("cannot make the machine's memory");
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
        if (p == MAP_FAILED) fail("cannot map the machine's memory");
        state_ = new (p) machine_state();
    } else {
        owned_state_ = std::make_unique<machine_state>();
        state_ = owned_state_.get();
    }
}

void vm::power_on() {
    // The block is plain data: it starts from zero, then the power-on state.
    machine_state& m = *state_;
    m.magic = machine_magic;
    m.size = sizeof(machine_state);
    m.creator_pid = self_pid();
    for (int i = 0; i < vector_count; ++i)
        m.vectors[i] = {0, std::uint32_t(i)};
    // The machine refused a bad PC_CYCLES when it booted (boot.cpp).
    m.speed.booted = speed::parse(std::getenv("PC_CYCLES")).value_or(speed::default_cycles);
    m.speed.cycles.store(m.speed.booted);
    m.video.mode = mode_text;
    std::copy_n(text_mode_dac, 768, &m.video.dac[0][0]);
    std::fill(std::begin(m.video.text), std::end(m.video.text), std::uint16_t(0x0720));
    if (memfd_ >= 0) {
        char env[64];
        std::snprintf(env, sizeof env, "%d:%d", memfd_, int(m.creator_pid));
        ::setenv("PC_MACHINE", env, 1);
    }
}

void vm::take_slot() {
    machine_state& m = *state_;
    guard g(m.lock);
    int free_slot = -1;
    for (int i = 0; i < max_processes && free_slot < 0; ++i)
        if (m.procs[i].pid == 0) free_slot = i;
    if (free_slot < 0) throw std::runtime_error("too many programs on one machine");
    process_slot& ps = m.procs[free_slot];
    ps.pid = self_pid();
    ps.attach_seq = ++m.attach_counter;
    ps.cli = 0;
    ps.creating = 0;
    ps.irq_mail[0] = ps.irq_mail[1] = 0;
    ps.park.store(0);
    ps.frozen = 0;
    for (auto& c : ps.calls) {
        c.id = 0;
        c.done.store(0);
        c.busy.store(0);
    }
    // A slot's number is never used again, so a handler of a gone
    // process is never mistaken for one of its successor.
    own_slot_ = ps.attach_seq;
    own_index_ = free_slot;
    freezer::install_park_handler(&ps);
}

// Each device answers its own ports.
void vm::register_devices() {
    a20::register_ports(*this);
    pic::register_ports(*this);
    keyboard::register_ports(*this);
    video::register_ports(*this);
    pit::register_ports(*this);
    vga_regs::register_ports(*this);
}

void vm::eoi_command_written() {
    relay_thread::hand_over();
    freezer_.freeze();
}

void vm::send_scancodes(const std::uint8_t* bytes, std::size_t n) {
    keyboard::push_scancodes(*this, bytes, n);
}

void vm::send_typed_key(const std::uint8_t* bytes, std::size_t n) {
    keyboard::push_scancodes(*this, bytes, n, true);
}

int vm::change_speed(int direction) {
    auto& c = state_->speed.cycles;
    int now = c.load();
    while (!c.compare_exchange_weak(now, speed::step(now, direction))) {
    }
    return speed::step(now, direction);
}

void vm::mouse_motion(int dx, int dy) {
    mouse::motion(*this, dx, dy);
}
void vm::mouse_place(double fx, double fy) {
    mouse::place(*this, fx, fy);
}
void vm::mouse_buttons(std::uint8_t held) {
    mouse::set_buttons(*this, held);
}

int vm::machine_from_environment() {
    const char* env = std::getenv("PC_MACHINE");
    if (!env) return -1;
    int fd = -1, pid = 0;
    if (std::sscanf(env, "%d:%d", &fd, &pid) != 2 || fd < 0 || pid <= 0) return -1;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || sb.st_size != off_t(sizeof(machine_state))) return -1;
    if (process_gone_by_pid(pid)) return -1;
    std::uint32_t head[3] = {};
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) return -1;
    if (head[0] != machine_magic || head[1] != sizeof(machine_state) || std::int32_t(head[2]) != pid)
        return -1;
    return fd;
}

vm::~vm() {
    if (fe_) fe_->stop();
    clock_->stop();
    workers_.stop();
    release_slot();
    if (g_current == this) g_current = nullptr;
    if (!owned_state_ && state_) {
        ::munmap(state_, sizeof(machine_state));
        if (memfd_ >= 0) ::close(memfd_);
    }
}

// ---- ending ----------------------------------------------------------------

bool vm::ending() const {
    return state_->ending != 0;
}

void vm::request_end(int status) {
    end_machine(status);
}

void vm::end_machine(int status) {
    {
        guard g(state_->lock);
        if (state_->ending) return;
        state_->ending = 1;
        state_->end_status = status;
    }
    bump(state_->key_seq);
    bump(state_->irq_seq);
    for (auto& ps : state_->procs)
        bump(ps.mail_seq);
}

void vm::check_ending() {
    if (state_->ending && !shut_down_) exit_program(state_->end_status, true);
}

void vm::shutdown() {
    if (shut_down_.exchange(true)) return;
    if (fe_) fe_->stop();
    {
        std::lock_guard g(report_mu_);
        if (!in_process_test_ && !reports_.empty()) (void)!::write(2, reports_.data(), reports_.size());
    }
    if (child_pgid > 0) {
        ::kill(-child_pgid, SIGHUP);
        ::kill(-child_pgid, SIGCONT);
    }
    freezer::release_all(*state_); // held programs see the end and go
}

// Every way out: the command continued, this process's vectors put back,
// and the machine ended with the program that made it.
void vm::leave(int status, bool by_machine) {
    if (!by_machine) wait_for_handlers();
    flush_file_writes();
    // What each file the program created came to (a capture that failed
    // showed its error only on a screen that has moved on since).
    for (const std::string& line : files_.summary())
        report(line);
    if (creator_ && !by_machine && script_ && !script_->done() && !ending()) {
        int line = script_->pending_line();
        report(line > 0
                   ? "script line " + std::to_string(line) + " and after: not run, the program ended first"
                   : std::string("script steps not run: the program ended first"));
    }
    if (tl_ctx.froze) freezer_.thaw();
    release_slot();
    if (creator_) end_machine(status);
}

void vm::at_exit() {
    if (shut_down_) return;
    leave(0, false);
    clock_->stop();
    shutdown();
    // A program that returns from main after the machine failed (a script
    // that failed) ends with the machine's status, not its own 0.
    if (!in_process_test_ && state_->ending && state_->end_status != 0) {
        std::fflush(nullptr);
        _exit(state_->end_status);
    }
}

void vm::exit_program(int status, bool by_machine) {
    if (in_process_test_) {
        flush_file_writes();
        unhook_slot(own_slot());
        {
            guard g(state_->lock);
            state_->ending = 1;
            state_->end_status = status;
        }
        throw program_exit{status, by_machine};
    }
    leave(status, by_machine);
    shutdown();
    std::fflush(nullptr);
    _exit(status);
}

void vm::report(const std::string& msg) {
    if (in_process_test_) {
        std::lock_guard g(report_mu_);
        reports_ += msg;
        reports_ += '\n';
        return;
    }
    std::string line = msg + "\n";
    if (fe_ && std::strcmp(fe_->name(), "terminal") == 0 && !shut_down_) {
        // The terminal's alternate screen would swallow it: say it afterwards.
        std::lock_guard g(report_mu_);
        reports_ += line;
        return;
    }
    (void)!::write(2, line.data(), line.size());
}

std::string vm::reports() const {
    std::lock_guard g(report_mu_);
    return reports_;
}

} // namespace pc
