// The machine's lock across processes: a holder that dies does not leave it
// held for good.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <new>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/machine/lock.h"

namespace {

using namespace std::chrono_literals;

TEST(SharedLock, ALockLeftByADeadProcessIsTakenOverNotOneOfALiveProcess) {
    void* mem =
        mmap(nullptr, sizeof(pc::machine_lock), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* lock = new (mem) pc::machine_lock();
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        lock->lock();
        (void)!write(held[1], "x", 1);
        pause(); // holds the lock until killed
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    EXPECT_FALSE(lock->try_lock());
    EXPECT_EQ(lock->owner(), child);

    // The waiter takes the lock, tells who holds it then, and lets it go:
    // the thread that locks is the one that unlocks.
    auto taken = std::async(std::launch::async, [lock] {
        lock->lock();
        std::int32_t holder = lock->owner();
        lock->unlock();
        return holder;
    });
    // A while passes with the holder alive: it keeps the lock.
    EXPECT_EQ(taken.wait_for(300ms), std::future_status::timeout);
    // Killed and not yet reaped (its parent might be the one waiting).
    kill(child, SIGKILL);
    ASSERT_EQ(taken.wait_for(10s), std::future_status::ready)
        << "the lock of the dead process was not taken over";
    EXPECT_EQ(taken.get(), getpid());
    EXPECT_EQ(lock->owner(), 0);
    EXPECT_TRUE(lock->try_lock());
    lock->unlock();

    waitpid(child, nullptr, 0);
    close(held[0]);
    close(held[1]);
    munmap(mem, sizeof(pc::machine_lock));
}

} // namespace
