/*
 * Runs jobs on threads of their own, counts the running ones under a mutex and joins them all on
 * request.
 */
#include "foundation/aside_releases.h"

#include <chrono>

bool AsideReleases::start(const std::function<void()>& job) {
    // Held until the count is raised, so that a quick job cannot lower it first.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        threads_.emplace_back([this, job] {
            job();
            std::lock_guard<std::mutex> done(mutex_);
            --running_;
            finished_.notify_all();
        });
    } catch (...) {
        return false;
    }
    ++running_;
    return true;
}

void AsideReleases::joinAll(const std::function<void()>& heard) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (heard && running_ > 0) {
            finished_.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            heard();
            lock.lock();
        }
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    // Joined without the lock, which a finishing thread still needs.
    for (std::thread& t : threads) {
        t.join();
    }
}
