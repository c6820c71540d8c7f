#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads freeing what a step left on its way out by an exception (gigabytes take seconds to give
// back), so that a cancel returns at once; the next such step joins them before it takes as much,
// and the owner's destruction at exit joins the rest.
class AsideReleases {
public:
    AsideReleases() = default;
    AsideReleases(const AsideReleases&) = delete;
    AsideReleases& operator=(const AsideReleases&) = delete;
    ~AsideReleases() { joinAll(); }
    // Runs job on a thread of its own; false when no thread could be started.
    bool start(const std::function<void()>& job);
    // heard, when set, is called between short waits while a release runs, so that a cancel is
    // heard meanwhile; it may throw, leaving the threads be.
    void joinAll(const std::function<void()>& heard = {});

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int running_ = 0;
    std::vector<std::thread> threads_;
};
