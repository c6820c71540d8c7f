#pragma once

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
