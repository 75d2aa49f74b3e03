#include "pc/freeze.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

#include "pc/cpu_context.h"
#include "pc/vm.h"

namespace pc {

namespace {

constexpr int freeze_attempts = 100; // then the handler runs without freezing rather than deadlock
constexpr int stop_checks = 200;     // looks, 100 us apart, for every process to have stopped
constexpr int lock_tries = 50;       // 100 us apart
constexpr unsigned check_pause_us = 100;
constexpr unsigned retry_pause_us = 1000;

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

bool stopped(char state) {
    return state == 'T' || state == 't' || state == 'Z';
}

void signal_all(int pg, const std::vector<int>& others, int sig) {
    ::kill(-pg, sig);
    for (int pid : others)
        ::kill(pid, sig);
}

} // namespace

// PC programs the command started outside its process group.
std::vector<int> freezer::programs_of_command(int pg) const {
    std::vector<int> out;
    const machine_state& st = m_.state();
    for (int i = 0; i < max_processes; ++i) {
        const process_slot& ps = st.procs[i];
        char state = 0;
        int pgrp = 0;
        if (i != m_.own_index() && ps.pid != 0 && ps.attach_seq > m_.child_started_at &&
            read_proc_stat(ps.pid, state, pgrp) && pgrp != pg)
            out.push_back(ps.pid);
    }
    return out;
}

std::vector<freezer::member> freezer::wait_until_stopped(int pg, const std::vector<int>& others) const {
    std::vector<member> members;
    for (int look = 0; look < stop_checks; ++look) {
        members = group_members(pg);
        for (int pid : others) {
            char state = 0;
            int pgrp = 0;
            if (read_proc_stat(pid, state, pgrp)) members.emplace_back(pid, state);
        }
        if (std::all_of(members.begin(), members.end(), [](const member& p) { return stopped(p.second); }))
            break;
        ::usleep(check_pause_us);
    }
    return members;
}

bool freezer::mark_if_safe(const std::vector<member>& members) {
    machine_state& st = m_.st();
    // A stopped process may hold the lock: never wait for it here.
    bool locked = false;
    for (int t = 0; t < lock_tries && !(locked = st.lock.try_lock()); ++t)
        ::usleep(check_pause_us);
    if (!locked) return false;
    auto slot_of = [&](int pid) -> process_slot* {
        for (auto& ps : st.procs)
            if (ps.pid == pid) return &ps;
        return nullptr;
    };
    bool safe = std::none_of(members.begin(), members.end(), [&](const member& p) {
        process_slot* ps = slot_of(p.first);
        return ps && ps->cli > 0;
    });
    if (safe) {
        for (const member& p : members)
            if (process_slot* ps = slot_of(p.first)) ps->frozen = 1;
        const video_state& v = st.video;
        saved_dac_[0] = v.dac_read_index;
        saved_dac_[1] = v.dac_read_comp;
        saved_dac_[2] = v.dac_write_index;
        saved_dac_[3] = v.dac_write_comp;
        saved_dac_[4] = v.dac_read_mode;
    }
    st.lock.unlock();
    return safe;
}

void freezer::freeze() {
    int pg = m_.child_pgid;
    if (pg <= 0 || tl_ctx.line < 0 || tl_ctx.froze || frozen_pgid_) return;
    for (int attempt = 0; attempt < freeze_attempts; ++attempt) {
        std::vector<int> others = programs_of_command(pg);
        signal_all(pg, others, SIGSTOP);
        if (mark_if_safe(wait_until_stopped(pg, others))) {
            frozen_others_ = others;
            frozen_pgid_ = pg;
            tl_ctx.froze = true;
            return;
        }
        signal_all(pg, others, SIGCONT);
        ::usleep(retry_pause_us);
    }
}

void freezer::thaw() {
    int pg = frozen_pgid_.exchange(0);
    tl_ctx.froze = false;
    if (pg <= 0) return;
    {
        machine_state& st = m_.st();
        std::lock_guard g(st.lock);
        for (auto& ps : st.procs)
            ps.frozen = 0;
        video_state& v = st.video;
        v.dac_read_index = saved_dac_[0];
        v.dac_read_comp = saved_dac_[1];
        v.dac_write_index = saved_dac_[2];
        v.dac_write_comp = saved_dac_[3];
        v.dac_read_mode = saved_dac_[4];
    }
    signal_all(pg, frozen_others_, SIGCONT);
    frozen_others_.clear();
}

} // namespace pc
