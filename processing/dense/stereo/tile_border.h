// The border pixels of a tile, in the order the hole filler hands them out as scan-line starts:
// the top row from column 0 to width - 2, the bottom row from column width - 1 down to 1, the
// right column from row 0 to height - 2, the left column from row height - 1 down to 1. A tile
// one pixel wide or high lists each of its pixels once, so that no line starts twice.
#pragma once

#include <cstdint>

inline std::int64_t tileBorderCount(int width, int height) {
    if (width <= 0 || height <= 0)
        return 0;
    if (width == 1)
        return height;
    if (height == 1)
        return width;
    return 2 * static_cast<std::int64_t>(width) + 2 * static_cast<std::int64_t>(height) - 4;
}

// Border pixel i (0 <= i < tileBorderCount) as tile column u and row t.
inline void tileBorderPixel(std::int64_t i, int width, int height, int& u, int& t) {
    if (width == 1) {
        u = 0;
        t = static_cast<int>(i);
        return;
    }
    if (height == 1) {
        u = static_cast<int>(i);
        t = 0;
        return;
    }
    if (i < width - 1) {
        u = static_cast<int>(i);
        t = 0;
        return;
    }
    i -= width - 1;
    if (i < width - 1) {
        u = width - 1 - static_cast<int>(i);
        t = height - 1;
        return;
    }
    i -= width - 1;
    if (i < height - 1) {
        u = width - 1;
        t = static_cast<int>(i);
        return;
    }
    i -= height - 1;
    u = 0;
    t = height - 1 - static_cast<int>(i);
}
