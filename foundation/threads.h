#pragma once

// Threads and locks of the system's own objects: a base for objects that run their body on a
// thread of their own, a re-entrant mutex with its scope guard, and the process-wide pool of
// mutexes for objects that carry no lock of their own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Base of an object that runs its own body (run) on one thread. The owner drives
// it from one thread: start, then wait (join) or close (let the thread go on its
// own). The destructor only closes; an owner that must not outlive the body calls
// wait first. Messages and failures go to standard output, never as exceptions.
class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // The thread body; the base does nothing.
    virtual void run();

    // Releases a handle left from an earlier start (without waiting), then runs
    // run() on a new thread; false, with the failure reported, when no thread could be made.
    bool start();
    // Blocks until the thread has ended, then releases the handle.
    void wait();
    // Releases the handle without waiting.
    void close();

protected:
    // Where the "thread started" and "thread deleted" lines go: standard output unless set (a
    // server's sessions, one per connection, hold them to a rate).
    using Report = void (*)(const char* line);
    void setReport(Report report) { report_ = report; }

private:
    std::unique_ptr<std::thread> handle_;
    Report report_ = nullptr;
};

// A re-entrant lock: the owning thread may lock again and must unlock as often.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // Takes the lock without waiting; false when another thread holds it.
    bool tryLock();

private:
    std::recursive_mutex mutex_;
};

// Scope guard: unlocks on destruction, and only when it took the lock.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex, bool lockNow = true);
    // A null mutex is never locked.
    explicit MutexLock(Mutex* mutex, bool lockNow = true);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* mutex_;
    bool held_ = false;
};

// A striped pool of mutexes for objects without a lock of their own. Objects in one
// 16-byte block share a slot, as do unrelated objects whose slots collide; a slot's
// mutex is created on first use and lives as long as the pool.
class MutexPool {
public:
    explicit MutexPool(std::uint64_t slotCount);
    ~MutexPool();
    MutexPool(const MutexPool&) = delete;
    MutexPool& operator=(const MutexPool&) = delete;

    // The mutex of slot (address >> 4) % slotCount; never null. The address is used
    // only as a number.
    Mutex* mutexFor(const void* address);

private:
    Mutex lock_;
    std::unique_ptr<std::unique_ptr<Mutex>[]> slots_;
    std::uint64_t slotCount_;
};

// The global pool of 256 slots, built during static initialisation.
MutexPool& mutexPool();

// The processors the calling thread may run on: its affinity mask, so that a run started under
// taskset or in a container limited to two cores sizes its thread pools for two, not for every
// core of the machine. At least 1.
int usableProcessorCount();

// The numbers of those processors in ascending order, for pinning threads inside the mask rather
// than on processors the run was not given. Never empty.
std::vector<int> usableProcessors();
