#include "foundation/threads.h"

#include <sched.h>

#include <algorithm>
#include <iostream>
#include <system_error>

namespace {

void report(const char* text) {
    std::cout << text << std::endl;
}

void reportError(const char* text, const std::system_error& e) {
    std::cout << text << static_cast<unsigned>(e.code().value()) << std::endl;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
    close();
}

void Thread::run() {}

bool Thread::start() {
    close();
    try {
        handle_ = std::make_unique<std::thread>([this] { run(); });
    } catch (const std::system_error& e) {
        handle_.reset();
        reportError("CreateThread failed, error = ", e);
        return false;
    }
    (report_ ? report_ : report)("thread started");
    return true;
}

void Thread::wait() {
    if (!handle_)
        return;
    try {
        handle_->join();
    } catch (const std::system_error& e) {
        reportError("WaitForSingleObject failed, error = ", e);
    }
    close();
}

void Thread::close() {
    if (!handle_)
        return;
    // A joined thread has nothing left to release; a running one goes on detached.
    if (handle_->joinable()) {
        try {
            handle_->detach();
        } catch (const std::system_error& e) {
            reportError("CloseHandle failed, error = ", e);
            return;
        }
    }
    handle_.reset();
    (report_ ? report_ : report)("thread deleted");
}

Mutex::Mutex() = default;

Mutex::~Mutex() = default;

void Mutex::lock() {
    mutex_.lock();
}

void Mutex::unlock() {
    mutex_.unlock();
}

bool Mutex::tryLock() {
    return mutex_.try_lock();
}

MutexLock::MutexLock(Mutex& mutex, bool lockNow) : MutexLock(&mutex, lockNow) {}

MutexLock::MutexLock(Mutex* mutex, bool lockNow) : mutex_(mutex) {
    if (lockNow && mutex_) {
        mutex_->lock();
        held_ = true;
    }
}

MutexLock::~MutexLock() {
    if (held_)
        mutex_->unlock();
}

// A pool without slots would divide by zero; it gets one slot instead.
MutexPool::MutexPool(std::uint64_t slotCount)
    : slots_(new std::unique_ptr<Mutex>[slotCount ? slotCount : 1]), slotCount_(slotCount ? slotCount : 1) {}

MutexPool::~MutexPool() = default;

Mutex* MutexPool::mutexFor(const void* address) {
    MutexLock guard(lock_);
    std::unique_ptr<Mutex>& slot = slots_[(reinterpret_cast<std::uintptr_t>(address) >> 4) % slotCount_];
    if (!slot)
        slot = std::make_unique<Mutex>();
    return slot.get();
}

MutexPool& mutexPool() {
    // Built on first use so that other static initialisers may already ask for it.
    static MutexPool pool(256);
    return pool;
}

namespace {
// Builds the global pool during static initialisation, before the program entry.
[[maybe_unused]] const MutexPool& globalPoolAtStartup = mutexPool();
}  // namespace

int usableProcessorCount() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) == 0)
        return std::max(1, CPU_COUNT(&mask));
    // Without a mask (more processors than cpu_set_t holds), the count the library knows.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<int> usableProcessors() {
    std::vector<int> processors;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof(mask), &mask) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mask))
                processors.push_back(c);
    }
    if (processors.empty())
        for (int c = 0; c < usableProcessorCount(); ++c)
            processors.push_back(c);
    return processors;
}
