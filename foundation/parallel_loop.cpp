#include "foundation/parallel_loop.h"

#include <omp.h>
#include <pthread.h>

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
//
// A child made by fork() has only the thread that forked, so the crew lets its helpers go before
// a fork: the child gets a crew without threads, whose condition variables count no sleepers that
// are not there (waking or destroying one would never return) and whose locks and the
// allocator's no helper holds, and makes helpers of its own at its first loop; the parent makes
// them again at its next. A fork made while a loop runs beside it cannot wait for the helpers:
// that child leaves the crew it inherited alone, also at its exit. (A child forked from inside a
// piece cannot end that loop at all: pieces the helpers held are not in it.)
// The forking thread's OpenMP threads are let go likewise, or the child's first OpenMP region
// would wait for the parent's threads for ever.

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
        if (Crew* crew = current_.load(std::memory_order_acquire)) {
            return *crew;
        }
        std::lock_guard<std::mutex> lock(making_);
        if (current_.load(std::memory_order_relaxed) == nullptr) {
            current_.store(new Crew, std::memory_order_release);
        }
        return *current_.load(std::memory_order_relaxed);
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
                for (;;) {
                    if (stop_) {
                        if (++left_ == helpers_.size()) {
                            allLeft_.notify_all();
                        }
                        return;
                    }
                    for (const std::shared_ptr<CrewJob>& j : jobs_) {
                        if (j->open()) {
                            job = j;
                            break;
                        }
                    }
                    if (job != nullptr) {
                        break;
                    }
                    wake_.wait(lock);
                }
            }
            const int seat = job->seats.fetch_add(1, std::memory_order_relaxed);
            if (seat < job->team) {
                job->work(seat);
            }
        }
    }

    // Made as the program starts: it ends the crew of this process at exit (and only that one),
    // and readies the crew and OpenMP at every fork, also before the first loop.
    struct Owner {
        Owner() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }
        ~Owner() { delete current_.exchange(nullptr); }
    };

    // Ends the helpers unless a loop runs, and holds the crew's lock across the fork. A loop
    // started meanwhile on another thread runs on its caller alone.
    static void beforeFork() {
        making_.lock();
        if (Crew* crew = current_.load(std::memory_order_relaxed)) {
            std::unique_lock<std::mutex> lock(crew->mutex_);
            if (crew->jobs_.empty() && !crew->helpers_.empty()) {
                crew->stop_ = true;
                crew->wake_.notify_all();
                crew->allLeft_.wait(lock, [crew] { return crew->left_ == crew->helpers_.size(); });
                // They touch the crew no more, but may still be ending.
                for (std::thread& t : crew->helpers_) {
                    t.join();
                }
                crew->helpers_.clear();
                crew->left_ = 0;
                crew->stop_ = false;
            }
            lock.release();
        }
        // Fails (and does nothing) inside an OpenMP region.
        omp_pause_resource_all(omp_pause_soft);
    }
    static void afterForkInParent() {
        if (Crew* crew = current_.load(std::memory_order_relaxed)) {
            crew->mutex_.unlock();
        }
        making_.unlock();
    }
    // Allocates nothing: a thread of the parent outside the crew may have held the allocator's
    // lock at the fork.
    static void afterForkInChild() {
        if (Crew* crew = current_.load(std::memory_order_relaxed)) {
            // A loop's entry is another thread's, which the child does not have.
            if (crew->helpers_.empty() && crew->jobs_.empty()) {
                crew->mutex_.unlock();
            } else {
                current_.store(nullptr, std::memory_order_relaxed);
                crew->inheritedBefore_ = inherited_;
                inherited_ = crew;
            }
        }
        making_.unlock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable allLeft_;  // told when the last helper leaves at a stop
    std::vector<std::shared_ptr<CrewJob>> jobs_;
    std::vector<std::thread> helpers_;
    std::size_t left_ = 0;  // helpers that left at the stop
    bool stop_ = false;
    Crew* inheritedBefore_ = nullptr;

    static inline std::atomic<Crew*> current_{nullptr};
    static inline std::mutex making_;
    // Crews made by the processes this one was forked from, kept reachable and never touched.
    static inline Crew* inherited_ = nullptr;
    static inline Owner owner_;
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
