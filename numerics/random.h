#pragma once

#include <cstdint>

// Sample draws for the robust estimators: a linear congruential generator with the 15-bit range
// (0 to kRandom15Max) that sample counts and thresholds were tuned for. Each thread has its own
// state, so estimators on different threads neither share nor disturb one; a thread's state
// starts from seed 1, and seedRandom15 sets it (tests seed it to repeat a run).
//
// Which state a parallel loop must use: a work item's draws may not depend on which thread runs
// it or on what that thread ran before, or the stage's result changes with the thread count and
// from run to run. So every work item that draws (a pair's verification, a camera's resection, a
// block pair's similarity) opens a ScopedRandom15 seeded with itemSeed(stage, its index or key)
// before its first draw; the estimators it calls then draw from that item's sequence. The same
// holds for sequential steps of a stage that runs more than once in a process (each candidate of
// a search seeds from its own identity), since the calling thread's state is what earlier work
// left behind. Only a caller that asks for the thread's own sequence (a test or benchmark that
// seeds it with seedRandom15 and calls an estimator directly) draws from it unscoped.
constexpr int kRandom15Max = 32767;

// The next draw of the calling thread's generator.
int random15();
void seedRandom15(std::uint32_t seed);

// The seed of one work item: a hash of the stage's own constant and the item's identity (an
// index or key; a pair gives both of its members), so that neighbouring items and different
// stages draw unrelated sequences. The same arguments give the same seed on every run.
std::uint32_t itemSeed(std::uint64_t stage, std::uint64_t item, std::uint64_t second = 0);

// For its lifetime, the calling thread's draws come from a generator started at seed; the
// thread's own state is restored when it ends, so the work item leaves nothing behind for the
// next one. Scopes nest; each belongs to the thread that opened it.
class ScopedRandom15 {
public:
    explicit ScopedRandom15(std::uint32_t seed);
    ~ScopedRandom15();
    ScopedRandom15(const ScopedRandom15&) = delete;
    ScopedRandom15& operator=(const ScopedRandom15&) = delete;

private:
    std::uint32_t saved_;
};
