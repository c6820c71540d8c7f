#include "numerics/quick_select.h"

#include <utility>

void quickSelectByValue(const float* values, std::int32_t* indices, int count, int k) {
    if (count < 2 || k < 0 || k >= count)
        return;
    auto value = [&](int i) { return values[indices[i]]; };
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        // Median of three: the ends then bound both scans, so neither runs off the range.
        const int mid = lo + (hi - lo) / 2;
        if (value(mid) < value(lo))
            std::swap(indices[mid], indices[lo]);
        if (value(hi) < value(lo))
            std::swap(indices[hi], indices[lo]);
        if (value(hi) < value(mid))
            std::swap(indices[hi], indices[mid]);
        const float pivot = value(mid);
        int i = lo, j = hi;
        while (i <= j) {
            while (value(i) < pivot)
                ++i;
            while (pivot < value(j))
                --j;
            if (i <= j) {
                std::swap(indices[i], indices[j]);
                ++i;
                --j;
            }
        }
        // [lo, j] holds values <= pivot, [i, hi] values >= pivot, anything between equals it.
        if (k <= j)
            hi = j;
        else if (k >= i)
            lo = i;
        else
            return;
    }
}
