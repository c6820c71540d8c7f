#include "numerics/median.h"

#include <cstddef>
#include <utility>

namespace {

using Index = std::ptrdiff_t;

// Compare-exchange: afterwards element i holds the smaller value.
inline void sortPair(double* v, Index stride, int i, int j) {
    double& a = v[i * stride];
    double& b = v[j * stride];
    if (a > b)
        std::swap(a, b);
}

template <std::size_t N>
void runNetwork(double* v, Index stride, const int (&pairs)[N][2]) {
    for (const auto& p : pairs)
        sortPair(v, stride, p[0], p[1]);
}

constexpr int kNetwork3[][2] = {{0, 1}, {1, 2}, {0, 1}};
constexpr int kNetwork5[][2] = {{0, 1}, {3, 4}, {0, 3}, {1, 4}, {1, 2}, {2, 3}, {1, 2}};
constexpr int kNetwork7[][2] = {{0, 5}, {0, 3}, {1, 6}, {2, 4}, {0, 1}, {3, 5}, {2, 6},
                                {2, 3}, {3, 6}, {4, 5}, {1, 4}, {1, 3}, {3, 4}};
constexpr int kNetwork9[][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
// Sorts four values; the lower middle ends at 1.
constexpr int kNetwork4[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};

// Moves a middle value of a group of up to five to the group's first place.
void groupMedianToFront(double* v, Index stride, int size) {
    int middle = 0;
    switch (size) {
        case 5:
            runNetwork(v, stride, kNetwork5);
            middle = 2;
            break;
        case 4:
            runNetwork(v, stride, kNetwork4);
            middle = 1;
            break;
        case 3:
            runNetwork(v, stride, kNetwork3);
            middle = 1;
            break;
        default:
            return;
    }
    std::swap(v[0], v[middle * stride]);
}

}  // namespace

double median3(double* values) {
    runNetwork(values, 1, kNetwork3);
    return values[1];
}

double median5(double* values) {
    runNetwork(values, 1, kNetwork5);
    return values[2];
}

double median7(double* values) {
    runNetwork(values, 1, kNetwork7);
    return values[3];
}

double median9(double* values) {
    runNetwork(values, 1, kNetwork9);
    return values[4];
}

double median(double* values, int count) {
    if (count < 1)
        return 0.0;
    const int h = (count + 1) / 2;
    switch (h) {
        case 1:
            return values[0];
        case 2:
            return median3(values);
        case 3:
            return median5(values);
        case 4:
            return median7(values);
        case 5:
            return median9(values);
        default:
            return selectKth(values, 2 * h - 1, h - 1, 1);
    }
}

namespace {

Index partitionStrided(double* values, Index count, double pivot, Index s) {
    Index smaller = 0;  // end of the smaller region
    Index equal = 0;    // end of the equal region, which follows it
    for (Index i = 0; i < count; ++i) {
        const double v = values[i * s];
        if (v < pivot) {
            values[i * s] = values[equal * s];
            values[equal * s] = values[smaller * s];
            values[smaller * s] = v;
            ++smaller;
            ++equal;
        } else if (v == pivot) {
            std::swap(values[i * s], values[equal * s]);
            ++equal;
        }
    }
    return smaller;
}

// Strides grow fivefold with each level of recursion, hence the wide types.
double selectKthStrided(double* values, Index count, Index k, Index stride) {
    while (count > 1) {
        const Index groups = (count + 4) / 5;
        for (Index g = 0; g < groups; ++g) {
            const Index size = count - 5 * g < 5 ? count - 5 * g : 5;
            groupMedianToFront(values + 5 * g * stride, stride, static_cast<int>(size));
        }
        const double pivot = selectKthStrided(values, groups, (groups - 1) / 2, 5 * stride);
        // A not-a-number pivot equals nothing, so no value would ever be dropped.
        if (pivot != pivot)
            return pivot;

        const Index smaller = partitionStrided(values, count, pivot, stride);
        if (k < smaller) {
            count = smaller;
            continue;
        }
        Index end = smaller;  // one past the run of values equal to the pivot
        while (end < count && values[end * stride] == pivot)
            ++end;
        if (k < end)
            return pivot;
        values += end * stride;
        k -= end;
        count -= end;
    }
    return values[0];
}

}  // namespace

int partitionThreeWay(double* values, int count, double pivot, int stride) {
    return static_cast<int>(partitionStrided(values, count, pivot, stride));
}

double selectKth(double* values, int count, int k, int stride) {
    if (count < 1)
        return 0.0;
    if (k < 0)
        k = 0;
    if (k > count - 1)
        k = count - 1;
    return selectKthStrided(values, count, k, stride);
}
