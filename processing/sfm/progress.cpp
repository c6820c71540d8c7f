/*
 * Forwards a sub-step's progress to its parent: in the range 80 to 40, 25 percent arrives as 70.
 */
#include "processing/sfm/progress.h"

namespace SFM {

void ProgressAdaptor::progress(double percent) {
    if (parent != nullptr)
        parent->progress(start + (end - start) * percent / 100);
}

void ProgressAdaptor::status(const char* text) {
    if (parent != nullptr)
        parent->status(text);
}

}  // namespace SFM
