// Shared by the tests that prove a lazily loaded object reads its file once when several
// threads ask for it at the same time.
#pragma once

#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads.h"

namespace concurrent_load_test {

// True while the thread tid is blocked in a futex wait on a word inside the object, as the
// kernel shows the system call a blocked thread is in and its arguments.
inline bool waitsOn(pid_t tid, const void* object, size_t size) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string address;
    if (!(in >> number >> address) || number != SYS_futex)
        return false;
    const uintptr_t word = std::strtoull(address.c_str(), nullptr, 16);
    const uintptr_t base = reinterpret_cast<uintptr_t>(object);
    return word >= base && word - base < size;
}

// Runs load on `threads` threads that all find the object unloaded: the pool mutex of object is
// held until every thread is seen waiting on it. Returns how often file was opened meanwhile;
// results receives each thread's answer.
inline int opensOfConcurrentLoads(const std::string& file, const void* object, int threads,
                                  const std::function<bool()>& load, std::vector<char>& results) {
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watcher, 0);
    // Opens and closes alternate, so identical events are never merged.
    EXPECT_GE(inotify_add_watch(watcher, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    std::vector<std::thread> workers;
    results.assign(static_cast<size_t>(threads), 0);
    std::vector<std::atomic<pid_t>> tids(static_cast<size_t>(threads));
    {
        Mutex* mutex = mutexPool().mutexFor(object);
        MutexLock hold(mutex);
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&, i] {
                tids[i] = ::gettid();
                results[i] = load();
            });
        std::vector<bool> seen(static_cast<size_t>(threads), false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::count(seen.begin(), seen.end(), true) < threads &&
               std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < threads; ++i)
                seen[i] = seen[i] || (tids[i] != 0 && waitsOn(tids[i], mutex, sizeof(Mutex)));
            std::this_thread::yield();
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), threads) << "threads seen waiting on the mutex";
    }
    for (auto& t : workers)
        t.join();

    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(watcher, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (e->mask & IN_OPEN) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    ::close(watcher);
    return opens;
}

}  // namespace concurrent_load_test
