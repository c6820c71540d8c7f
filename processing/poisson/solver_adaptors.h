#pragma once

#include <cstdint>

#include "processing/poisson/poisson_interfaces.h"

// The solver's own progress and point-source interfaces, and the adaptors that connect them to
// the caller's (poisson_interfaces.h) and map a stage's progress into a range of its parent's.

namespace poisson6 {

class Progress {
public:
    virtual ~Progress() = default;
    virtual void report(double percent) = 0;
};

// Maps 0..100 to start..end of target; passes nothing on without a target.
class ProgressAdaptor : public Progress {
public:
    Progress* target = nullptr;
    double start = 0;
    double end = 100;

    ProgressAdaptor() = default;
    ProgressAdaptor(Progress* target_, double start_, double end_)
        : target(target_), start(start_), end(end_) {}
    void report(double percent) override;
};

// The reports of a stage made of passes over the tree's nodes, total nodes in all: before each
// span of nodes it reports the share done so far, 0 to 100, so that a cancel is heard a bounded
// amount of work apart however large the tree. Used from the calling thread only.
class PassProgress {
public:
    // Nodes of a pass each thread of the team takes between two reports: a few milliseconds of
    // the set-up's heaviest per-node work.
    static constexpr std::int64_t nodesPerReport = 4096;

    PassProgress(Progress* target, std::int64_t total) : target_(target), total_(total) {}
    // The nodes of a pass between two reports on a team of threads.
    static std::int64_t span(int threads) { return nodesPerReport * (threads > 1 ? threads : 1); }
    // Reports the share done, then counts nodes as done (the span about to run).
    void advance(std::int64_t nodes) {
        if (target_ != nullptr) {
            target_->report(total_ > 0 && done_ < total_ ? 100.0 * double(done_) / double(total_) : 100.0);
        }
        done_ += nodes;
    }

private:
    Progress* target_;
    std::int64_t total_;
    std::int64_t done_ = 0;
};

// Passes reports unchanged to the caller's sink, when there is one.
class PoissonProgressAdaptor : public Progress {
public:
    PoissonProgressInterface* target = nullptr;

    explicit PoissonProgressAdaptor(PoissonProgressInterface* target_) : target(target_) {}
    void report(double percent) override;
};

template <class Real>
class PointStream {
public:
    virtual ~PointStream() = default;
    // Back to the first point.
    virtual void restart() = 0;
    // The next point's position and normal, three values each; false at the end.
    virtual bool readPoint(Real position[3], Real normal[3]) = 0;
};

// Reads the caller's source through buffers of its own, so the outputs are written only when a
// point was read. The colour is dropped.
class PoissonPointStreamAdaptor : public PointStream<float> {
public:
    PoissonPointStreamInterface* source;

    explicit PoissonPointStreamAdaptor(PoissonPointStreamInterface* source_) : source(source_) {}
    void restart() override;
    bool readPoint(float position[3], float normal[3]) override;
};

}  // namespace poisson6
