#pragma once

#include "numerics/random.h"

// Draws m distinct indices below count into sample, each random15() modulo
// count, redrawing one that repeats an earlier index. False when one index
// needs more than 1000 redraws; the caller then skips the trial.
inline bool drawDistinctSample(int* sample, int m, int count) {
    for (int i = 0; i < m; ++i) {
        int redraws = 0;
        for (;;) {
            const int index = random15() % count;
            bool repeated = false;
            for (int j = 0; j < i; ++j)
                repeated = repeated || sample[j] == index;
            if (!repeated) {
                sample[i] = index;
                break;
            }
            if (++redraws > 1000)
                return false;
        }
    }
    return true;
}
