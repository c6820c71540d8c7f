/*
 * Forwards solver calls to targets the adaptors point to without owning; a progress target may be
 * null, a point source may not.
 */
#include "processing/poisson/solver_adaptors.h"

namespace poisson6 {

void ProgressAdaptor::report(double percent) {
    if (target != nullptr) {
        // Percent is not clamped: for a range of 10 to 75, 50 gives 42.5 and 120 gives 88.
        target->report((end - start) * percent / 100 + start);
    }
}

void PoissonProgressAdaptor::report(double percent) {
    if (target != nullptr) {
        target->progress(percent);
    }
}

void PoissonPointStreamAdaptor::restart() {
    source->reset();
}

bool PoissonPointStreamAdaptor::readPoint(float position[3], float normal[3]) {
    float p[3];
    float n[3];
    unsigned char colour[3];
    if (!source->nextPoint(p, n, colour)) {
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        position[a] = p[a];
        normal[a] = n[a];
    }
    return true;
}

}  // namespace poisson6
