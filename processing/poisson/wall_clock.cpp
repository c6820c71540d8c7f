/*
 * Truncates the steady clock to whole milliseconds and returns them as seconds: 12345 ms gives 12
 * + 0.345 = 12.345.
 */
#include "processing/poisson/wall_clock.h"

#include <chrono>

namespace poisson6 {

double wallSeconds() {
    using namespace std::chrono;
    const auto milliseconds =
        duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<double>(milliseconds.count() / 1000) +
           static_cast<double>(milliseconds.count() % 1000) / 1000.0;
}

}  // namespace poisson6
