// Colour ramp of the mesh and depth views, the UV-mapping analysis and the processing report.
#pragma once

#include <array>
#include <cmath>

// v clamped to [0, 1] on a ramp from blue (51, 51, 221) at 0 through cyan (51, 221, 221), green
// (51, 221, 51) and yellow (221, 221, 51) to red (221, 51, 51) at 1. The ramp has 160 steps,
// s = trunc((1 - v) * 160) in single precision (so 0.999 is still red and 0.99 is one step on), and
// its byte values come from integer arithmetic that callers rely on: a rising component runs 51, 55,
// 59, 64, ... 217 over a band of 40 steps, a falling one 221, 217, 213, 208, ... 55. A NaN counts as
// 1 (red).
inline std::array<unsigned char, 3> rainbowColor(float v) {
    if (v < 0.0f)
        v = 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    int s = std::isnan(v) ? 0 : static_cast<int>((1.0f - v) * 160.0f);
    if (s < 0)
        s = 0;
    if (s > 160)
        s = 160;
    const int r = s % 40;
    // All divisions truncate toward zero on signed 32-bit values, as the stored byte values expect.
    const int rising = ((38528 * r + 20) / 40 * 255 + 2950080) / 57600;
    const int falling = ((20 - 38528 * r) / 40 * 255 + 12774720) / 57600;
    const int lo = 51, hi = 221;
    int red = lo, green = lo, blue = lo;
    switch (s / 40) {
        case 0:  // red to yellow
            red = hi;
            green = rising;
            break;
        case 1:  // yellow to green
            red = falling;
            green = hi;
            break;
        case 2:  // green to cyan
            green = hi;
            blue = rising;
            break;
        case 3:  // cyan to blue
            green = falling;
            blue = hi;
            break;
        default:  // s = 160: blue, its red the rising value at 0
            red = rising;
            blue = hi;
            break;
    }
    return {static_cast<unsigned char>(red), static_cast<unsigned char>(green),
            static_cast<unsigned char>(blue)};
}
