#pragma once

// Progress reporting and cancellation of long operations: the callback interface they report
// to, the adaptor that hands part of a range to a sub-step, and the exceptions of a cancelled
// run and of a missing OpenCL run time.

#include <stdexcept>

// Interface every long operation reports to, through an optional pointer (null:
// nobody listens). progress() is also where a run is paused (the call blocks) and
// cancelled (the call throws aborted); callers let both happen.
class ProgressCallback {
public:
    virtual ~ProgressCallback();
    // How far the current range is done, 0 to 100.
    virtual void progress(double percent) = 0;
    // From now on progress values cover the part lo..hi percent of the whole.
    virtual void subrange(double lo, double hi) = 0;
    // The stage that starts now; the text stays valid for the whole run.
    virtual void status(const char* text) = 0;
};

// Hands the part lo..hi of a parent's range to a sub-step. In mapping mode it scales
// each progress value into lo..hi itself and drops nested subranges; in subrange mode
// it declares lo..hi to the parent at construction and passes values through.
// Lives on the stack of the operation that splits its range; adds no locking.
class ProgressCallbackAdaptor : public ProgressCallback {
public:
    ProgressCallbackAdaptor(ProgressCallback* parent, double lo, double hi, bool subrangeMode);

    void progress(double percent) override;
    void subrange(double lo, double hi) override;
    void status(const char* text) override;

private:
    ProgressCallback* parent_;
    double lo_;
    double hi_;
    bool subrangeMode_;
};

// The user cancelled the running operation.
class aborted : public std::runtime_error {
public:
    aborted();
};

// OpenCL devices were requested but the OpenCL run time is missing.
class opencl_not_found : public std::runtime_error {
public:
    opencl_not_found();
};
