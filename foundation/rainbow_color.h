// Colour ramp of the mesh and depth views.
#pragma once

#include <array>

// t clamped to [0, 1] on a ramp from blue (51, 51, 221) at 0 through cyan, green and yellow to red
// (221, 51, 51) at 1; components stay within 51..221.
inline std::array<unsigned char, 3> rainbowColor(float t) {
    if (!(t > 0.0f))  // also NaN
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    // Hue index 0 is red and 160 blue; four segments of 40 steps each.
    const int hue = static_cast<int>((1.0f - t) * 160.0f);
    const int lo = 51, hi = 221;
    const int span = hi - lo;
    const int segment = hue / 40;
    const int step = hue % 40;
    const int rise = lo + span * step / 40;
    const int fall = hi - span * step / 40;
    int r = lo, g = lo, b = lo;
    switch (segment) {
        case 0:  // red to yellow
            r = hi;
            g = rise;
            break;
        case 1:  // yellow to green
            r = fall;
            g = hi;
            break;
        case 2:  // green to cyan
            g = hi;
            b = rise;
            break;
        case 3:  // cyan to blue
            g = fall;
            b = hi;
            break;
        default:  // hue 160: blue
            b = hi;
            break;
    }
    return {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)};
}
