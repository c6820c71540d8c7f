#pragma once

// Progress of the structure-from-motion code, kept apart from the application's
// ProgressCallback so that the solvers and filters never see it. Every object of the family is
// a local of the function that runs a step and is never deleted through the interface.

namespace SFM {

class Progress {
public:
    // Progress of the current operation, 0 to 100 percent.
    virtual void progress(double percent) = 0;
    // Stage text of the current operation.
    virtual void status(const char* text) = 0;

protected:
    ~Progress() = default;
};

// Maps a sub-step's 0 to 100 percent linearly onto start..end of a parent, which may be null
// (then both operations do nothing). No clamping: values outside 0 to 100 map outside the
// range, and start > end maps decreasingly. Holds no mutable state and takes no lock.
class ProgressAdaptor final : public Progress {
public:
    ProgressAdaptor(Progress* parent, double start, double end) : parent(parent), start(start), end(end) {}

    void progress(double percent) override;
    void status(const char* text) override;

    Progress* parent;  // not owned
    double start;
    double end;
};

}  // namespace SFM
