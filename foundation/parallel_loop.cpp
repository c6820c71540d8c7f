#include "foundation/parallel_loop.h"

#include <omp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

// The helper crew of the parallel loops. An OpenMP region ends at a barrier that waits for every
// thread of its team, also for one the machine has not yet run: beside a busy program the
// extraction's thousands of short loops each waited there for a descheduled thread, and four
// threads took longer than one. Here a loop ends when its last piece has, so a helper that comes
// late finds nothing left and goes back to sleep without holding anyone up.

namespace parallel {
namespace detail {

namespace {

// One loop: its pieces, the seats handed to helpers and the count of finished pieces.
struct CrewJob {
    int team = 1;
    std::int64_t count = 0;
    void (*call)(void*, std::int64_t, int) = nullptr;
    void* context = nullptr;
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> finished{0};
    std::atomic<int> seats{1};
    std::mutex mutex;
    std::condition_variable allFinished;

    bool open() const {
        return seats.load(std::memory_order_relaxed) < team && next.load(std::memory_order_relaxed) < count;
    }
    // Claims and runs pieces until none is left. call and context are touched only for a claimed
    // piece: the caller waits for those, not for this thread.
    void work(int seat) {
        for (;;) {
            const std::int64_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= count) {
                return;
            }
            call(context, k, seat);
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                std::lock_guard<std::mutex> lock(mutex);
                allFinished.notify_all();
            }
        }
    }
};

thread_local bool insidePiece = false;

class Crew {
public:
    static Crew& instance() {
        static Crew crew;
        return crew;
    }

    ~Crew() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : helpers_) {
            t.join();
        }
    }

    void run(const std::shared_ptr<CrewJob>& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Without a thread to be had the loop runs on those there are; the caller alone
            // would do.
            try {
                while (static_cast<int>(helpers_.size()) < job->team - 1) {
                    helpers_.emplace_back([this] { serve(); });
                }
            } catch (const std::system_error&) {
            }
            jobs_.push_back(job);
        }
        for (int i = 1; i < job->team; ++i) {
            wake_.notify_one();
        }
        insidePiece = true;
        job->work(0);
        insidePiece = false;
        if (job->finished.load(std::memory_order_acquire) < job->count) {
            std::unique_lock<std::mutex> lock(job->mutex);
            job->allFinished.wait(lock, [&] { return job->finished.load(std::memory_order_acquire) == job->count; });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < jobs_.size(); ++i) {
            if (jobs_[i] == job) {
                jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }

private:
    // A helper sleeps until a loop has a free seat and pieces left, then works through them.
    void serve() {
        insidePiece = true;
        for (;;) {
            std::shared_ptr<CrewJob> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] {
                    if (stop_) {
                        return true;
                    }
                    for (const std::shared_ptr<CrewJob>& j : jobs_) {
                        if (j->open()) {
                            job = j;
                            return true;
                        }
                    }
                    return false;
                });
                if (job == nullptr) {
                    return;
                }
            }
            const int seat = job->seats.fetch_add(1, std::memory_order_relaxed);
            if (seat < job->team) {
                job->work(seat);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<CrewJob>> jobs_;
    std::vector<std::thread> helpers_;
    bool stop_ = false;
};

}  // namespace

void runOnCrew(int team, std::int64_t count, void (*call)(void*, std::int64_t, int), void* context) {
    if (team <= 1 || count <= 1 || insidePiece || omp_in_parallel()) {
        for (std::int64_t k = 0; k < count; ++k) {
            call(context, k, 0);
        }
        return;
    }
    auto job = std::make_shared<CrewJob>();
    job->team = team;
    job->count = count;
    job->call = call;
    job->context = context;
    Crew::instance().run(job);
}

}  // namespace detail
}  // namespace parallel
