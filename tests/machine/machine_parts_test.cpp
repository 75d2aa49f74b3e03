// The machine's parts on their own: the port map, the bounded interrupt
// workers, how the machine tells that another process has gone, and its end
// reaching a program that never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "pc.h"
#include "pc/machine/liveness.h"
#include "pc/machine/ports.h"
#include "pc/machine/vm.h"
#include "pc/machine/workers.h"
#include "pc/testing/testing.h"

namespace {

TEST(PortMap, EachPortGoesToTheDeviceThatRegisteredIt) {
    pc::port_map p;
    std::uint8_t latch = 0;
    int writes_to_61 = 0;
    p.on_read(0x40, [&] { return latch; });
    p.on_write(0x40, [&](std::uint8_t v) { latch = v; });
    p.on_write(0x61, [&](std::uint8_t) { ++writes_to_61; });
    p.write(0x40, 0x5A);
    EXPECT_EQ(p.read(0x40), 0x5A);
    p.write(0x61, 1);
    EXPECT_EQ(writes_to_61, 1);
    EXPECT_EQ(p.read(0x61), 0xFF) << "a port that is only written reads as an open bus";
    EXPECT_EQ(p.read(0x41), 0xFF);
    p.write(0x41, 7); // nothing answers: ignored
    EXPECT_TRUE(p.answers(0x40));
    EXPECT_FALSE(p.answers(0x41));
    EXPECT_FALSE(p.answers(0xFFFF));
}

TEST(PortMap, TheMachineAnswersTheDevicePortsAndNoOthers) {
    pc::testing::session s;
    s.run([&] {
        pc::port_map& p = pc::vm::current().ports();
        struct row {
            std::uint16_t port;
            bool answers;
        };
        for (row r : {row{0x20, true}, row{0x60, true}, row{0x3C7, true}, row{0x3C8, true}, row{0x3C9, true},
                      row{0x3DA, true}, row{0x40, true}, row{0x43, true}, row{0x61, true}, row{0x64, true},
                      row{0x3C6, true}, row{0x3D4, true}, row{0x21, true}, row{0xA0, true}, row{0xA1, true},
                      row{0x44, false}, row{0x278, false}, row{0x3B4, false}})
            EXPECT_EQ(p.answers(r.port), r.answers) << std::hex << r.port;
        // inportb and outportb are the port map's.
        pc::outportb(0x3C8, 17);
        EXPECT_EQ(pc::inportb(0x3C8), 17);
        EXPECT_EQ(p.read(0x3C8), 17);
    });
}

std::set<std::string> thread_names() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "comm");
        std::string name;
        std::getline(in, name);
        out.insert(name);
    }
    return out;
}

// Jobs that block until released, as a handler waiting for keys does.
struct gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int running = 0;
    int done = 0;
    void pass() {
        std::unique_lock lk(mu);
        ++running;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
        --running;
        ++done;
        cv.notify_all();
    }
    template <class F> bool wait_for(F f) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), f);
    }
};

TEST(Workers, EachKindOfWorkHasABoundedSetOfNamedThreads) {
    gate g;
    pc::worker_pool pool([&](const pc::work_job&) { g.pass(); });
    constexpr int per_line = pc::worker_pool::line_workers;
    constexpr int calls = pc::worker_pool::call_workers;
    // More blocking jobs than the bounds allow: the rest wait for a free worker.
    for (int i = 0; i < per_line + 3; ++i) {
        pool.post(pc::work_job{false, 0, std::uint64_t(i), {}, 0, false, 0});
        pool.post(pc::work_job{false, 1, std::uint64_t(i), {}, 0, false, 0});
    }
    for (int i = 0; i < calls + 2; ++i)
        pool.post(pc::work_job{true, 1, std::uint64_t(i), {}, 0, false, i % calls});
    ASSERT_TRUE(g.wait_for([&] { return g.running == 2 * per_line + calls; }));
    EXPECT_EQ(pool.threads(), 2 * per_line + calls);
    auto names = thread_names();
    for (const char* n : {"pc-irq0-1", "pc-irq0-4", "pc-irq1-1", "pc-irq1-4", "pc-call-1", "pc-call-8"})
        EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(names.count("pc-irq1-5"), 0u);
    {
        std::lock_guard lk(g.mu);
        g.open = true;
    }
    g.cv.notify_all();
    const int total = 2 * (per_line + 3) + calls + 2;
    ASSERT_TRUE(g.wait_for([&] { return g.done == total; }));
    // Many more rounds of work start no more threads.
    for (int round = 0; round < 50; ++round)
        pool.post(pc::work_job{false, round % 2, std::uint64_t(round), {}, 0, false, 0});
    ASSERT_TRUE(g.wait_for([&] { return g.done == total + 50; }));
    EXPECT_EQ(pool.threads(), 2 * per_line + calls);
}

TEST(ProcessWatch, AProcessIsGoneOnceItExitsEvenBeforeItIsReaped) {
    pc::process_watch watch;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_FALSE(watch.gone(child));
    EXPECT_FALSE(pc::process_gone_by_pid(child));
    kill(child, SIGKILL);
    // Dead and not reaped: a zombie counts as gone.
    for (int i = 0; i < 10000 && !watch.gone(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.gone(child));
    EXPECT_TRUE(pc::process_gone_by_pid(child));
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(watch.gone(child)) << "the pidfd keeps telling, whoever gets the number next";
    watch.forget(child);
    EXPECT_TRUE(watch.gone(child)) << "a pid with no process is gone";
    EXPECT_FALSE(watch.gone(getpid()));
    close(ready[0]);
    close(ready[1]);
}

// The machine ends (a host key, a script that failed) while its program is
// in a loop that comes to no wait point (a DOS program's CPU held inside a
// service): the clock's tick still ends it, with the end's status, a few
// seconds later.
TEST(MachineEnd, ReachesAProgramThatNeverComesToAWaitPoint) {
    struct row {
        const char* what;
        bool from_other_thread;
        int status;
    };
    const row rows[] = {{"a front end's thread", true, 130}, {"the program's own thread", false, 7}};
    for (const row& x : rows) {
        SCOPED_TRACE(x.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            pc::vm m{pc::vm::options{}};
            std::thread ender;
            if (x.from_other_thread)
                ender = std::thread([&m, &x] { m.request_end(x.status); });
            else
                m.request_end(x.status);
            std::atomic<unsigned> spin{0};
            for (;;)
                spin.fetch_add(1, std::memory_order_relaxed);
        }
        int st = 0;
        pid_t got = 0;
        for (int i = 0; i < 1000 && got == 0; ++i) {
            got = waitpid(child, &st, WNOHANG);
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (got == 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        ASSERT_EQ(got, child) << "the program did not end in 10 s";
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), x.status);
    }
}

} // namespace
