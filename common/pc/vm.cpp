#include "pc/vm.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pc/keys.h"
#include "pc/palettes.h"
#include "pc/script.h"

namespace pc {

namespace {

// What the CPU is doing on this thread: the interrupt line being served
// (-1 for the program's own flow) and the interrupt flag of that context.
struct cpu_context {
    int line = -1;
    std::uint64_t inv = 0;
    bool if_flag = true;
    bool froze = false; // this handler froze the command of system()
};
thread_local cpu_context tl_ctx;
thread_local std::uint32_t tl_poll_seq = 0;
thread_local int tl_jobs = 0; // interrupt work running on this thread

vm* g_current = nullptr;

std::uint64_t steady_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

void sleep_until_steady(std::uint64_t t) {
    timespec ts{time_t(t / 1000000000ull), long(t % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

using guard = std::lock_guard<spinlock>;

} // namespace

std::uint64_t tick_time_ns(std::uint64_t k) {
    return std::uint64_t((unsigned __int128)k * 65536u * 1000000000u / 1193182u);
}

void vm::set_current(vm* m) {
    g_current = m;
}
vm* current_machine_or_null() {
    return g_current;
}

vm::vm(options opts)
    : state_(nullptr), clock_(opts.clock), fe_(std::move(opts.fe)), script_(std::move(opts.scr)),
      in_process_test_(opts.in_process_test), end_after_script_(opts.end_after_script) {
    std::error_code ec;
    start_dir_ = std::filesystem::current_path(ec).string();
    handlers_.push_back(nullptr); // number 0 is never a handler
    boot_ns_ = steady_ns();
    if (opts.attach_fd >= 0) {
        // A program started by another one's system(): the same machine.
        void* p =
            ::mmap(nullptr, sizeof(machine_state), PROT_READ | PROT_WRITE, MAP_SHARED, opts.attach_fd, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error(std::string("cannot attach to the machine: ") + std::strerror(errno));
        state_ = static_cast<machine_state*>(p);
        memfd_ = opts.attach_fd;
        ::fcntl(memfd_, F_SETFD, FD_CLOEXEC); // this process's children find it through the creator's copy
        creator_ = false;
    } else if (opts.shared) {
        // An unnamed memory file: private to this user, gone with its last user.
        memfd_ = int(::syscall(SYS_memfd_create, "pc-machine", 0u));
        if (memfd_ < 0 || ::ftruncate(memfd_, sizeof(machine_state)) != 0)
            throw std::runtime_error(std::string("cannot make the machine's memory: ") +
                                     std::strerror(errno));
        void* p = ::mmap(nullptr, sizeof(machine_state), PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error(std::string("cannot map the machine's memory: ") + std::strerror(errno));
        state_ = new (p) machine_state();
    } else {
        owned_state_ = std::make_unique<machine_state>();
        state_ = owned_state_.get();
    }
    machine_state& m = *state_;
    if (creator_) {
        // The block is plain data: start from zero, then the power-on state.
        m.magic = machine_magic;
        m.size = sizeof(machine_state);
        m.creator_pid = self_pid();
        for (int i = 0; i < vector_count; ++i)
            m.vectors[i] = {0, std::uint32_t(i)};
        m.video.mode = mode_text;
        std::copy_n(text_mode_dac, 768, &m.video.dac[0][0]);
        std::fill(std::begin(m.video.text), std::end(m.video.text), std::uint16_t(0x0720));
        if (memfd_ >= 0) {
            char env[64];
            std::snprintf(env, sizeof env, "%d:%d", memfd_, int(m.creator_pid));
            ::setenv("PC_MACHINE", env, 1);
        }
    }
    {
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
        for (auto& c : ps.calls) {
            c.id = 0;
            c.done.store(0);
            c.busy.store(0);
        }
        // A slot's number is never used again, so a handler of a gone
        // process is never mistaken for one of its successor.
        own_slot_ = ps.attach_seq;
        own_index_ = free_slot;
    }
    if (clock_ == clock_kind::real) {
        if (creator_) {
            timer_thread_ = std::jthread([this](std::stop_token st) { timer_thread_main(st); });
            if (script_)
                script_thread_ = std::jthread([this](std::stop_token st) { script_thread_main(st); });
        }
        mail_thread_ = std::jthread([this](std::stop_token st) { mail_thread_main(st); });
    }
    if (fe_) fe_->start(*this);
}

int vm::machine_from_environment() {
    const char* env = std::getenv("PC_MACHINE");
    if (!env) return -1;
    int fd = -1, pid = 0;
    if (std::sscanf(env, "%d:%d", &fd, &pid) != 2 || fd < 0 || pid <= 0) return -1;
    struct stat sb;
    if (::fstat(fd, &sb) != 0 || sb.st_size != off_t(sizeof(machine_state))) return -1;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return -1;
    std::uint32_t head[3] = {};
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head)) return -1;
    if (head[0] != machine_magic || head[1] != sizeof(machine_state) || std::int32_t(head[2]) != pid)
        return -1;
    return fd;
}

vm::~vm() {
    if (fe_) fe_->stop();
    timer_thread_ = {};
    script_thread_ = {};
    mail_thread_ = {};
    {
        std::lock_guard g(work_mu_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : workers_)
        t.join();
    release_slot();
    if (g_current == this) g_current = nullptr;
    if (!owned_state_ && state_) {
        ::munmap(state_, sizeof(machine_state));
        if (memfd_ >= 0) ::close(memfd_);
    }
}

std::uint64_t vm::now_ns() const {
    return clock_ == clock_kind::virtual_clock ? vnow_ : steady_ns() - boot_ns_;
}

std::uint64_t vm::time_of_day_seconds() const {
    if (clock_ == clock_kind::virtual_clock) return 1000000 + vnow_ / 1000000000ull;
    return std::uint64_t(::time(nullptr));
}

// ---- keyboard controller ---------------------------------------------------

std::size_t vm::push_scancodes(const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    {
        guard g(state_->lock);
        keyboard_state& k = state_->kbd;
        while (done < n) {
            std::uint16_t next = std::uint16_t((k.kbc_tail + 1) % kbc_queue_size);
            if (next == k.kbc_head) break;
            k.kbc[k.kbc_tail] = bytes[done++];
            k.kbc_tail = next;
        }
    }
    if (clock_ == clock_kind::real) dispatch();
    return done;
}

void vm::send_scancodes(const std::uint8_t* bytes, std::size_t n) {
    push_scancodes(bytes, n);
}

bool vm::keyboard_deliverable() const {
    const keyboard_state& k = state_->kbd;
    if (k.kbc_head == k.kbc_tail) return false;
    // Held while the BIOS buffer is full, so that scripted typing is not lost.
    return (k.tail + 1) % bios_buffer_size != k.head;
}

void vm::key_consumed() {
    if (clock_ == clock_kind::real) dispatch();
}

// ---- interrupts ------------------------------------------------------------

void vm::raise_irq(int line) {
    {
        guard g(state_->lock);
        irq_state& q = state_->irq;
        // A tick whose predecessor is still waiting or being served is dropped.
        if (q.pending[line] || (line == 0 && q.in_service[0])) {
            q.dropped[line]++;
            return;
        }
        q.pending[line] = 1;
    }
    if (clock_ == clock_kind::real) dispatch();
}

void vm::dispatch() {
    for (;;) {
        int line = -1;
        std::uint64_t inv = 0;
        {
            guard g(state_->lock);
            machine_state& m = *state_;
            irq_state& q = m.irq;
            if (q.cli_count > 0 || m.ending) return;
            if (q.pending[0] && !q.in_service[0]) {
                q.pending[0] = 0;
                line = 0;
            } else if (!q.in_service[1] && keyboard_deliverable()) {
                keyboard_state& k = m.kbd;
                k.port60 = k.kbc[k.kbc_head];
                k.kbc_head = std::uint16_t((k.kbc_head + 1) % kbc_queue_size);
                line = 1;
            } else {
                return;
            }
            inv = ++q.next_invocation;
            q.in_service[line] = inv;
            q.delivered[line]++;
            q.raised_ns[line] = steady_ns();
        }
        deliver(line, inv);
        if (clock_ == clock_kind::virtual_clock) return;
    }
}

int vm::slot_index(std::uint32_t slot) const {
    for (int i = 0; i < max_processes; ++i)
        if (state_->procs[i].pid != 0 && state_->procs[i].attach_seq == slot) return i;
    return -1;
}

bool vm::slot_callable(std::uint32_t slot) const {
    if (slot == 0 || slot == own_slot_) return true;
    int i = slot_index(slot);
    return i >= 0 && !state_->procs[i].frozen;
}

bool vm::slot_alive(std::uint32_t slot) const {
    if (slot == 0 || slot == own_slot_) return true;
    return slot_index(slot) >= 0;
}

void vm::deliver(int line, std::uint64_t inv) {
    if (clock_ == clock_kind::virtual_clock) {
        run_chain(line, inv);
        return;
    }
    // The chain runs in the process whose handler is on top of the vector.
    std::uint32_t owner = get_vector(line == 0 ? 8 : 9).slot;
    if (owner != 0 && owner != own_slot_ && slot_alive(owner) &&
        ::kill(state_->procs[slot_index(owner)].pid, 0) != 0 && errno == ESRCH) {
        // Its process has just gone: unhook it now rather than at the next tick.
        reap_dead_slots(false);
        owner = get_vector(line == 0 ? 8 : 9).slot;
    }
    if (line == 0 && owner != 0 && owner != own_slot_ && slot_alive(owner) &&
        state_->procs[slot_index(owner)].frozen) {
        // A tick for a stopped program is dropped, not queued.
        guard g(state_->lock);
        if (state_->irq.in_service[0] == inv) state_->irq.in_service[0] = 0;
        state_->irq.dropped[0]++;
        return;
    }
    if (owner != 0 && owner != own_slot_ && slot_callable(owner)) {
        process_slot& ps = state_->procs[slot_index(owner)];
        {
            guard g(state_->lock);
            ps.irq_mail[line] = inv;
        }
        bump(ps.mail_seq);
        return;
    }
    queue_job(job{false, line, inv, {}, 0, false, 0});
}

void vm::queue_job(const job& j) {
    std::lock_guard g(work_mu_);
    jobs_.push_back(j);
    if (idle_workers_ == 0)
        workers_.emplace_back([this] { worker_main(); });
    else
        work_cv_.notify_one();
}

void vm::worker_main() {
    std::unique_lock lk(work_mu_);
    for (;;) {
        ++idle_workers_;
        work_cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
        --idle_workers_;
        if (stopping_) return;
        job j = jobs_.front();
        jobs_.pop_front();
        lk.unlock();
        run_job(j);
        dispatch();
        lk.lock();
    }
}

void vm::run_job(const job& j) {
    struct busy {
        std::atomic<int>& n;
        busy(std::atomic<int>& c) : n(c) {
            ++n;
            ++tl_jobs;
        }
        ~busy() {
            --n;
            --tl_jobs;
        }
    } b(active_jobs_);
    if (!j.call) {
        run_chain(j.line, j.inv);
        return;
    }
    // A call from another process: it goes on in the caller's interrupt
    // context, whose interrupt flag it took over.
    cpu_context saved = tl_ctx;
    tl_ctx = cpu_context{j.line, j.inv, true};
    if (!j.caller_if) cli();
    call_isr(j.entry);
    if (tl_ctx.froze) thaw_child();
    release_held_files(j.inv);
    if (!tl_ctx.if_flag) sti_quiet();
    tl_ctx = saved;
    remote_call& c = state_->procs[own_index_].calls[j.box];
    c.done.store(j.call_id);
    futex_wake_all(c.done);
}

void vm::run_chain(int line, std::uint64_t inv) {
    struct restore {
        vm* self;
        cpu_context saved;
        ~restore() {
            if (tl_ctx.froze) self->thaw_child();
            self->release_held_files(tl_ctx.inv);
            {
                guard g(self->state_->lock);
                irq_state& q = self->state_->irq;
                if (!tl_ctx.if_flag) {
                    q.cli_count--;
                    self->state_->procs[self->own_index_].cli--;
                }
                if (q.in_service[tl_ctx.line] == tl_ctx.inv) q.in_service[tl_ctx.line] = 0;
                self->state_->procs[self->own_index_].serving[tl_ctx.line] = 0;
            }
            tl_ctx = saved;
            bump(self->state_->irq_seq);
        }
    } r{this, tl_ctx};
    tl_ctx = cpu_context{line, inv, true};
    {
        guard g(state_->lock);
        state_->procs[own_index_].serving[line] = inv;
    }
    cli(); // the chain starts with interrupts disabled
    call_isr(get_vector(line == 0 ? 8 : 9));
}

void vm::cli() {
    if (!tl_ctx.if_flag) return;
    guard g(state_->lock);
    state_->irq.cli_count++;
    state_->procs[own_index_].cli++;
    tl_ctx.if_flag = false;
}

void vm::sti_quiet() {
    if (tl_ctx.if_flag) return;
    guard g(state_->lock);
    state_->irq.cli_count--;
    state_->procs[own_index_].cli--;
    tl_ctx.if_flag = true;
}

void vm::sti() {
    if (tl_ctx.if_flag) return;
    sti_quiet();
    if (clock_ == clock_kind::real) dispatch();
}

void vm::eoi() {
    {
        guard g(state_->lock);
        irq_state& q = state_->irq;
        if (tl_ctx.line >= 0) {
            // A handler ends its own interrupt, if that is still in service.
            if (q.in_service[tl_ctx.line] == tl_ctx.inv) q.in_service[tl_ctx.line] = 0;
        } else {
            // From the program's own flow: the highest-priority line in service.
            for (auto& s : q.in_service)
                if (s) {
                    s = 0;
                    break;
                }
        }
    }
    if (clock_ == clock_kind::real) dispatch();
}

isr vm::get_vector(int n) {
    isr h;
    if (n < 0 || n >= vector_count) return h;
    guard g(state_->lock);
    h.slot = state_->vectors[n].slot;
    h.num = state_->vectors[n].num;
    return h;
}

void vm::set_vector(int n, isr h) {
    if (n < 0 || n >= vector_count) return;
    guard g(state_->lock);
    machine_state& m = *state_;
    vector_entry self{h.slot, h.num};
    if (h.slot != 0) {
        handler_record* rec = nullptr;
        for (auto& r : m.handlers)
            if (r.used && r.self == self && r.vector == n) rec = &r;
        if (!rec)
            for (auto& r : m.handlers)
                if (!r.used) {
                    rec = &r;
                    break;
                }
        if (rec && !(m.vectors[n] == self)) {
            *rec = handler_record{self, m.vectors[n], std::uint8_t(n), true};
        }
    }
    m.vectors[n] = self;
}

std::uint32_t vm::handler_number(handler_fn fn) {
    std::lock_guard g(handlers_mu_);
    for (std::size_t i = 1; i < handlers_.size(); ++i)
        if (handlers_[i] == fn) return std::uint32_t(i);
    handlers_.push_back(fn);
    return std::uint32_t(handlers_.size() - 1);
}

void vm::call_isr(isr h) {
    // Calling "as an interrupt" saves the flags and the handler's return
    // restores them, whatever the handler did with the interrupt flag.
    struct flags_restore {
        vm* self;
        bool saved;
        ~flags_restore() {
            if (tl_ctx.if_flag == saved) return;
            if (saved)
                self->sti();
            else
                self->cli();
        }
    } fr{this, tl_ctx.if_flag};
    for (int hops = 0; hops < max_handlers; ++hops) {
        if (h.slot == 0) {
            machine_handler(h.num);
            return;
        }
        if (h.slot == own_slot()) {
            handler_fn fn = nullptr;
            {
                std::lock_guard g(handlers_mu_);
                if (h.num < handlers_.size()) fn = handlers_[h.num];
            }
            if (fn) fn();
            return;
        }
        if (clock_ == clock_kind::real && slot_callable(h.slot)) {
            call_remote(h);
            return;
        }
        // A handler of a process that has gone, or is stopped by a capture:
        // call what it replaced.
        vector_entry next{0, 0};
        bool found = false;
        {
            guard g(state_->lock);
            for (auto& r : state_->handlers)
                if (r.used && r.self == vector_entry{h.slot, h.num}) {
                    next = r.replaced;
                    found = true;
                    break;
                }
        }
        if (!found) return;
        h.slot = next.slot;
        h.num = next.num;
    }
}

// ---- files being written ---------------------------------------------------

void vm::file_creating() {
    guard g(state_->lock);
    state_->procs[own_index_].creating = 1;
}

void vm::file_created(int fd) {
    struct stat sb;
    bool made = fd >= 0 && ::fstat(fd, &sb) == 0;
    guard g(state_->lock);
    state_->procs[own_index_].creating = 0;
    if (!made) return;
    for (auto& w : state_->writes)
        if (w.slot == 0 || slot_index(w.slot) < 0) {
            // A full table only means a waitfor looks at existence alone.
            w = open_write{own_slot_, fd, std::uint64_t(sb.st_dev), std::uint64_t(sb.st_ino), 0};
            return;
        }
}

void vm::file_closing(int fd) {
    guard g(state_->lock);
    for (auto& w : state_->writes)
        if (w.slot == own_slot_ && w.fd == fd && w.held_by == 0) {
            if (tl_ctx.line >= 0 && tl_ctx.inv != 0) {
                w.held_by = tl_ctx.inv;
                w.fd = -1;
                ++held_files_;
            } else {
                w.slot = 0;
            }
            return;
        }
}

void vm::release_held_files(std::uint64_t inv) {
    if (held_files_.load() == 0) return; // the common case: no lock taken at every interrupt's end
    guard g(state_->lock);
    for (auto& w : state_->writes)
        if (w.slot == own_slot_ && w.held_by == inv) {
            w.slot = 0;
            --held_files_;
        }
}

bool vm::being_written(std::uint64_t dev, std::uint64_t ino) const {
    guard g(state_->lock);
    for (const auto& ps : state_->procs)
        if (ps.pid != 0 && ps.creating) return true; // it may be this file
    for (const auto& w : state_->writes)
        if (w.slot != 0 && w.dev == dev && w.ino == ino && slot_alive(w.slot)) return true;
    return false;
}

void vm::unhook_slot(std::uint32_t slot) {
    guard g(state_->lock);
    machine_state& m = *state_;
    for (int v = 0; v < vector_count; ++v) {
        // Unhooking the slot may uncover a handler of a process gone before.
        auto gone = [&](std::uint32_t s) { return s == slot || !slot_alive(s); };
        for (int hops = 0; gone(m.vectors[v].slot) && hops < max_handlers; ++hops) {
            vector_entry cur = m.vectors[v];
            vector_entry repl{0, std::uint32_t(v)};
            for (auto& r : m.handlers)
                if (r.used && r.self == cur && r.vector == v) repl = r.replaced;
            m.vectors[v] = repl;
        }
        if (gone(m.vectors[v].slot)) m.vectors[v] = {0, std::uint32_t(v)};
    }
    // Records stay while another process's records still name them as replaced.
    for (auto& r : m.handlers)
        if (r.used && r.self.slot == slot) {
            bool referenced = false;
            for (auto& o : m.handlers)
                if (o.used && o.self.slot != slot && o.replaced == r.self) referenced = true;
            if (!referenced) r.used = false;
        }
}

// ---- processes ---------------------------------------------------------------

void vm::call_remote(isr h) {
    int index = slot_index(h.slot);
    if (index < 0) return;
    process_slot& ps = state_->procs[index];
    // The call takes a mailbox of the target's: one each, as interrupts may
    // nest and enter the same handler again while an earlier call runs.
    remote_call* box = nullptr;
    while (!box) {
        for (auto& c : ps.calls) {
            std::uint32_t expected = 0;
            if (c.busy.compare_exchange_strong(expected, 1)) {
                box = &c;
                break;
            }
        }
        if (box) break;
        futex_wait(ps.calls[max_calls - 1].busy, 1, 1000000);
        if (!slot_alive(h.slot)) return;
    }
    // The callee goes on in this context: a cleared interrupt flag moves
    // with the call to the callee's process, and comes back on return.
    bool caller_if = tl_ctx.if_flag;
    if (!caller_if) sti_quiet();
    std::uint32_t id;
    {
        guard g(state_->lock);
        id = box->id + 1;
        if (id == 0) id = 1;
        box->id = id;
        box->entry = {h.slot, h.num};
        box->line = tl_ctx.line;
        box->inv = tl_ctx.inv;
        box->caller_if = caller_if;
    }
    bump(ps.mail_seq);
    // Wait for it to return; the owner's death counts as a return.
    for (;;) {
        std::uint32_t done = box->done.load();
        if (done == id || !slot_alive(h.slot)) break;
        futex_wait(box->done, done, 50000000);
    }
    box->busy.store(0);
    futex_wake_all(box->busy);
    if (!caller_if) cli();
}

void vm::mail_thread_main(std::stop_token st) {
    process_slot& me = state_->procs[own_index_];
    std::uint32_t last_call[max_calls] = {};
    while (!st.stop_requested()) {
        std::uint32_t seq = me.mail_seq.load();
        std::vector<job> got;
        {
            guard g(state_->lock);
            for (int line = 0; line < 2; ++line)
                if (me.irq_mail[line]) {
                    got.push_back(job{false, line, me.irq_mail[line], {}, 0, false, 0});
                    me.irq_mail[line] = 0;
                }
            for (int b = 0; b < max_calls; ++b) {
                remote_call& c = me.calls[b];
                if (c.id == last_call[b] || !c.busy.load()) continue;
                last_call[b] = c.id;
                isr e;
                e.slot = c.entry.slot;
                e.num = c.entry.num;
                got.push_back(job{true, c.line, c.inv, e, c.id, c.caller_if != 0, b});
            }
        }
        for (auto& j : got)
            queue_job(j);
        if (!got.empty()) continue;
        if (state_->ending && !in_process_test_) {
            // The machine is ending: so does every program attached to it.
            if (!creator_) exit_program(state_->end_status, true);
        }
        if (!creator_ && ::kill(state_->creator_pid, 0) != 0 && errno == ESRCH) {
            // The program that made the machine has gone without ending it.
            exit_program(1, true);
        }
        futex_wait(me.mail_seq, seq, 100000000);
    }
}

void vm::reap_dead_slots(bool then_dispatch) {
    for (int i = 0; i < max_processes; ++i) {
        std::int32_t pid = state_->procs[i].pid;
        if (pid == 0 || i == own_index_) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        // Gone without unhooking: its handlers are bypassed from now on.
        std::uint32_t slot = state_->procs[i].attach_seq;
        {
            guard g(state_->lock);
            process_slot& ps = state_->procs[i];
            state_->irq.cli_count -= ps.cli;
            ps.cli = 0;
            // An interrupt posted to it or being served by it will not end: free the line.
            for (int line = 0; line < 2; ++line) {
                std::uint64_t& s = state_->irq.in_service[line];
                if (s && (s == ps.irq_mail[line] || s == ps.serving[line])) s = 0;
            }
            ps.irq_mail[0] = ps.irq_mail[1] = ps.serving[0] = ps.serving[1] = 0;
            ps.pid = 0;
        }
        for (auto& c : state_->procs[i].calls)
            futex_wake_all(c.done);
        unhook_slot(slot);
        if (then_dispatch) dispatch();
    }
}

void vm::release_slot() {
    if (released_.exchange(true)) return;
    unhook_slot(own_slot_);
    guard g(state_->lock);
    process_slot& ps = state_->procs[own_index_];
    state_->irq.cli_count -= ps.cli;
    ps.cli = 0;
    ps.pid = 0;
    for (auto& w : state_->writes)
        if (w.slot == own_slot_) w.slot = 0;
    held_files_ = 0;
}

namespace {
// The processes of a process group, with their state letters.
std::vector<std::pair<int, char>> group_members(int pgid) {
    std::vector<std::pair<int, char>> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        int pid = std::atoi(e->d_name);
        char state = 0;
        int pgrp = 0;
        if (pid > 0 && read_proc_stat(pid, state, pgrp) && pgrp == pgid) out.emplace_back(pid, state);
    }
    ::closedir(d);
    return out;
}
} // namespace

std::vector<int> vm::programs_of_command(int pg) const {
    std::vector<int> out;
    for (int i = 0; i < max_processes; ++i) {
        const process_slot& ps = state_->procs[i];
        char state = 0;
        int pgrp = 0;
        if (i != own_index_ && ps.pid != 0 && ps.attach_seq > child_started_at &&
            read_proc_stat(ps.pid, state, pgrp) && pgrp != pg)
            out.push_back(ps.pid);
    }
    return out;
}

void vm::freeze_child() {
    int pg = child_pgid;
    if (clock_ != clock_kind::real || pg <= 0 || tl_ctx.line < 0 || tl_ctx.froze || frozen_pgid_) return;
    // Stop the command's processes, and the programs of this machine it
    // started elsewhere (in a session of their own), but never inside a
    // machine operation: not holding the machine's lock, not with
    // interrupts disabled.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::vector<int> others = programs_of_command(pg);
        auto signal_all = [&](int sig) {
            ::kill(-pg, sig);
            for (int pid : others)
                ::kill(pid, sig);
        };
        signal_all(SIGSTOP);
        std::vector<std::pair<int, char>> members;
        for (int wait = 0; wait < 200; ++wait) {
            members = group_members(pg);
            for (int pid : others) {
                char state = 0;
                int pgrp = 0;
                if (read_proc_stat(pid, state, pgrp)) members.emplace_back(pid, state);
            }
            bool all = std::all_of(members.begin(), members.end(), [](auto& p) {
                return p.second == 'T' || p.second == 't' || p.second == 'Z';
            });
            if (all) break;
            ::usleep(100);
        }
        // A stopped process may hold the lock: never wait for it here.
        bool locked = false;
        for (int t = 0; t < 50 && !(locked = state_->lock.try_lock()); ++t)
            ::usleep(100);
        bool safe = locked;
        if (locked) {
            for (auto& m : members)
                for (auto& ps : state_->procs)
                    if (ps.pid == m.first && ps.cli > 0) safe = false;
            if (safe) {
                for (auto& m : members)
                    for (auto& ps : state_->procs)
                        if (ps.pid == m.first) ps.frozen = 1;
                const video_state& v = state_->video;
                frozen_dac_[0] = v.dac_read_index;
                frozen_dac_[1] = v.dac_read_comp;
                frozen_dac_[2] = v.dac_write_index;
                frozen_dac_[3] = v.dac_write_comp;
                frozen_dac_[4] = v.dac_read_mode;
            }
            state_->lock.unlock();
        }
        if (safe) {
            frozen_others_ = others;
            frozen_pgid_ = pg;
            tl_ctx.froze = true;
            return;
        }
        signal_all(SIGCONT);
        ::usleep(1000);
    }
}

void vm::thaw_child() {
    int pg = frozen_pgid_.exchange(0);
    tl_ctx.froze = false;
    if (pg <= 0) return;
    {
        // What the capture did to the DAC's index state is undone.
        guard g(state_->lock);
        for (auto& ps : state_->procs)
            ps.frozen = 0;
        video_state& v = state_->video;
        v.dac_read_index = frozen_dac_[0];
        v.dac_read_comp = frozen_dac_[1];
        v.dac_write_index = frozen_dac_[2];
        v.dac_write_comp = frozen_dac_[3];
        v.dac_read_mode = frozen_dac_[4];
    }
    ::kill(-pg, SIGCONT);
    for (int pid : frozen_others_)
        ::kill(pid, SIGCONT);
    frozen_others_.clear();
}

// ---- the machine's own handlers --------------------------------------------

void vm::machine_handler(std::uint32_t vec) {
    switch (vec) {
    case 0x08:
        bios_timer();
        break;
    case 0x09:
        bios_keyboard();
        break;
    case 0x1B: { // Ctrl-Break: DOS notes the request
        guard g(state_->lock);
        state_->kbd.break_flag = 1;
        break;
    }
    case 0x23: // Ctrl-C: DOS ends the program
        exit_program(130);
    default:
        break;
    }
}

void vm::bios_timer() {
    {
        guard g(state_->lock);
        state_->bios_tick++;
    }
    call_isr(get_vector(0x1C));
    eoi();
}

void vm::bios_keyboard() {
    keys::translation t;
    {
        guard g(state_->lock);
        keyboard_state& k = state_->kbd;
        keys::shift_state s{k.flags, k.e0, k.e1};
        t = keys::translate(s, k.port60);
        k.flags = s.flags;
        k.e0 = s.e0;
        k.e1 = s.e1;
        std::uint16_t code = t.code;
        if (t.act == keys::translation::action::ctrl_break) code = 0;
        if (t.act != keys::translation::action::none) {
            std::uint8_t next = std::uint8_t((k.tail + 1) % bios_buffer_size);
            if (next != k.head) { // a full buffer drops the key, as a PC beeps
                k.buffer[k.tail] = code;
                k.tail = next;
            }
        }
    }
    if (t.act != keys::translation::action::none) bump(state_->key_seq);
    if (t.act == keys::translation::action::ctrl_break) call_isr(get_vector(0x1B));
    eoi();
}

// ---- time ------------------------------------------------------------------

bool vm::process_due() {
    machine_state& m = *state_;
    if (tick_time_ns(m.ticks_fired + 1) <= vnow_) {
        {
            guard g(m.lock);
            m.ticks_fired++;
        }
        raise_irq(0);
        dispatch();
        return true;
    }
    {
        bool any;
        {
            guard g(m.lock);
            any = (m.irq.pending[0] && !m.irq.in_service[0]) ||
                  (!m.irq.in_service[1] && keyboard_deliverable());
            any = any && m.irq.cli_count == 0 && !m.ending;
        }
        if (any) {
            dispatch();
            return true;
        }
    }
    if (script_ && !script_->done()) {
        auto s = script_->run(*this, vnow_);
        if (s == script::status::failed) {
            end_machine(1);
            return true;
        }
        if (s == script::status::progressed || s == script::status::done) return true;
    }
    if ((!script_ || script_->done()) && script_done_ns_ == UINT64_MAX) script_done_ns_ = vnow_;
    if (end_after_script_ && script_done_ns_ != UINT64_MAX && vnow_ >= script_done_ns_ + script_grace_ns &&
        !m.ending) {
        end_machine(0);
        return true;
    }
    return false;
}

std::uint64_t vm::next_event_ns() {
    std::uint64_t t = tick_time_ns(state_->ticks_fired + 1);
    if (script_ && !script_->done()) t = std::min(t, std::max(script_->wake_ns(), vnow_));
    if (end_after_script_ && script_done_ns_ != UINT64_MAX)
        t = std::min(t, script_done_ns_ + script_grace_ns);
    return t;
}

bool vm::virtual_step(std::uint64_t limit) {
    if (process_due()) return true;
    std::uint64_t t = std::min(next_event_ns(), limit);
    if (t > vnow_) vnow_ = t;
    return process_due();
}

void vm::check_ending() {
    if (state_->ending && !shut_down_) exit_program(state_->end_status, true);
}

void vm::idle_poll() {
    check_ending();
    if (clock_ == clock_kind::virtual_clock) {
        virtual_step(UINT64_MAX);
    } else {
        // Park until the next interrupt chain completes, unless one already
        // has since this thread last polled.
        std::uint32_t s = tl_poll_seq;
        if (state_->irq_seq.load() == s) futex_wait(state_->irq_seq, s, 60000000);
        tl_poll_seq = state_->irq_seq.load();
    }
    check_ending();
}

void vm::wait_key() {
    check_ending();
    if (clock_ == clock_kind::virtual_clock) {
        virtual_step(UINT64_MAX);
    } else {
        std::uint32_t s = state_->key_seq.load();
        bool empty;
        {
            guard g(state_->lock);
            empty = state_->kbd.head == state_->kbd.tail;
        }
        if (empty) futex_wait(state_->key_seq, s, 100000000);
    }
    check_ending();
}

void vm::wait_until_ns(std::uint64_t t) {
    check_ending();
    if (clock_ == clock_kind::virtual_clock) {
        while (vnow_ < t) {
            virtual_step(t);
            check_ending();
        }
    } else {
        std::uint64_t now = now_ns();
        if (t > now) sleep_until_steady(boot_ns_ + std::min<std::uint64_t>(t, now + 100000000ull));
    }
    check_ending();
}

void vm::timer_thread_main(std::stop_token st) {
    std::uint64_t k = 0;
    std::uint64_t ending_seen = 0;
    while (!st.stop_requested()) {
        sleep_until_steady(boot_ns_ + tick_time_ns(k + 1));
        if (st.stop_requested()) break;
        ++k;
        {
            guard g(state_->lock);
            state_->ticks_fired = k;
        }
        raise_irq(0);
        reap_dead_slots(true);
        // A program that does not reach a wait point within 3 s of the
        // machine's end is ended from here.
        if (state_->ending && !in_process_test_) {
            if (!ending_seen) ending_seen = k;
            if (k - ending_seen > 55) exit_program(state_->end_status, true);
        }
    }
}

void vm::script_thread_main(std::stop_token st) {
    while (!st.stop_requested()) {
        auto s = script_->run(*this, now_ns());
        if (s == script::status::failed) {
            end_machine(1);
            return;
        }
        if (script_->done()) break;
        std::uint64_t now = now_ns();
        std::uint64_t wake = std::min<std::uint64_t>(std::max(script_->wake_ns(), now), now + 5000000ull);
        if (s != script::status::progressed) sleep_until_steady(boot_ns_ + wake);
    }
    if (!end_after_script_) return;
    std::uint64_t until = now_ns() + script_grace_ns;
    while (!st.stop_requested() && now_ns() < until)
        sleep_until_steady(boot_ns_ + now_ns() + 20000000ull);
    if (!st.stop_requested()) end_machine(0);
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
    for (const auto& ps : state_->procs)
        if (ps.pid != 0 && ps.frozen) ::kill(ps.pid, SIGCONT); // they see the end and go
}

void vm::wait_for_handlers() {
    // On a PC the program goes on only when its interrupt handlers have
    // returned: a capture being written finishes before the program ends.
    for (int i = 0; i < 5000 && active_jobs_.load() > tl_jobs; ++i)
        ::usleep(1000);
}

void vm::at_exit() {
    if (shut_down_) return;
    wait_for_handlers();
    if (tl_ctx.froze) thaw_child();
    release_slot();
    if (creator_) end_machine(0);
    for (std::jthread* t : {&timer_thread_, &script_thread_, &mail_thread_})
        if (t->joinable() && t->get_id() != std::this_thread::get_id()) {
            t->request_stop();
            if (t == &mail_thread_) bump(state_->procs[own_index_].mail_seq);
            t->join();
        }
    shutdown();
}

void vm::exit_program(int status, bool by_machine) {
    if (in_process_test_) {
        unhook_slot(own_slot());
        {
            guard g(state_->lock);
            state_->ending = 1;
            state_->end_status = status;
        }
        throw program_exit{status, by_machine};
    }
    if (!by_machine) wait_for_handlers();
    if (tl_ctx.froze) thaw_child();
    release_slot();
    // The machine ends with the program that made it; attached ones end too.
    if (creator_) end_machine(status);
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
