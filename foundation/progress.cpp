/*
 * Passes progress from a sub-step to a parent callback, rescaled in one of two ways fixed at
 * construction, and drops it when the parent is null.
 */
#include "foundation/progress.h"

ProgressCallback::~ProgressCallback() = default;

ProgressCallbackAdaptor::ProgressCallbackAdaptor(ProgressCallback* parent, double lo, double hi,
                                                 bool subrangeMode)
    : parent_(parent), lo_(lo), hi_(hi), subrangeMode_(subrangeMode) {
    if (parent_ && subrangeMode_)
        parent_->subrange(lo_, hi_);
}

void ProgressCallbackAdaptor::progress(double percent) {
    if (!parent_)
        return;
    if (subrangeMode_) {
        parent_->progress(percent);
    } else {
        // With 20..60, 50 percent gives 40 * 50 / 100 + 20 = 40; nothing is clamped, so 150 gives
        // 80.
        parent_->progress((hi_ - lo_) * percent / 100 + lo_);
    }
}

void ProgressCallbackAdaptor::subrange(double lo, double hi) {
    // In mapping mode the parent's range is fixed, so a nested range has nowhere to go.
    if (!parent_ || !subrangeMode_)
        return;
    // Nested ranges compose: 50..100 within 20..60 becomes 40..60.
    parent_->subrange((hi_ - lo_) * lo / 100 + lo_, (hi_ - lo_) * hi / 100 + lo_);
}

void ProgressCallbackAdaptor::status(const char* text) {
    if (parent_)
        parent_->status(text);
}

aborted::aborted() : std::runtime_error("aborted by user") {}

opencl_not_found::opencl_not_found() : std::runtime_error("opencl not found") {}
