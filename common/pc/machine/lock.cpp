#include "pc/machine/lock.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pc/machine/futex.h"

namespace pc {

machine_lock::machine_lock() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&mutex_, &a);
    pthread_mutexattr_destroy(&a);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot make the machine's lock: ") + std::strerror(rc));
}

machine_lock::~machine_lock() {
    pthread_mutex_destroy(&mutex_);
}

void machine_lock::taken(int rc) {
    // The holder died inside a locked section: the block is as it left it,
    // which every section keeps usable (plain stores of whole fields).
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&mutex_);
    owner_.store(self_pid(), std::memory_order_relaxed);
}

void machine_lock::lock() {
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0 && rc != EOWNERDEAD) throw std::runtime_error("the machine's lock is broken");
    taken(rc);
}

bool machine_lock::try_lock() {
    int rc = pthread_mutex_trylock(&mutex_);
    if (rc != 0 && rc != EOWNERDEAD) return false;
    taken(rc);
    return true;
}

void machine_lock::unlock() {
    owner_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
}

} // namespace pc
