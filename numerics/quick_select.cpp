#include "numerics/quick_select.h"

#include <utility>

namespace {

// Hoare quickselect over positions [0, count) seen through value(i), exchanging with swap(i, j).
template <class Value, class Swap>
void selectInPlace(int count, int k, Value value, Swap swap) {
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        // Median of three: the ends then bound both scans, so neither runs off the range.
        const int mid = lo + (hi - lo) / 2;
        if (value(mid) < value(lo))
            swap(mid, lo);
        if (value(hi) < value(lo))
            swap(hi, lo);
        if (value(hi) < value(mid))
            swap(hi, mid);
        const float pivot = value(mid);
        int i = lo, j = hi;
        while (i <= j) {
            while (value(i) < pivot)
                ++i;
            while (pivot < value(j))
                --j;
            if (i <= j) {
                swap(i, j);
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

}  // namespace

void quickSelectByValue(const float* values, std::int32_t* indices, int count, int k) {
    if (count < 2 || k < 0 || k >= count)
        return;
    selectInPlace(
        count, k, [&](int i) { return values[indices[i]]; },
        [&](int a, int b) { std::swap(indices[a], indices[b]); });
}

float quickSelect(float* values, int count, int k) {
    if (count < 1)
        return 0.0f;
    k = k < 0 ? 0 : (k >= count ? count - 1 : k);
    selectInPlace(
        count, k, [&](int i) { return values[i]; }, [&](int a, int b) { std::swap(values[a], values[b]); });
    return values[k];
}
