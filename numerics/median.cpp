/*
 * Finds medians and k-th smallest values in place, without sorting the whole array. Groups of 3,
 * 5, 7 and 9 values go through fixed compare-exchange networks; larger counts go through a
 * selection that takes the median of group medians as pivot, partitions around it and keeps only
 * the part that holds the wanted rank. The templates in the unnamed namespaces do the work, and
 * the public overloads only fix the element type. Data must be writable, since every route
 * reorders it.
 */
#include "numerics/median.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// One implementation serves the double, float and 32-bit integer forms: the same networks and the
// same median of medians.

namespace {

using Index = std::ptrdiff_t;

// Compare-exchange: afterwards element i holds the smaller value.
template <typename T>
inline void sortPair(T* v, Index stride, int i, int j) {
    // The comparison is strict, so equal values stay put, and so does a pair containing NaN.
    T& a = v[i * stride];
    T& b = v[j * stride];
    if (a > b)
        std::swap(a, b);
}

template <typename T, std::size_t N>
void runNetwork(T* v, Index stride, const int (&pairs)[N][2]) {
    for (const auto& p : pairs)
        sortPair(v, stride, p[0], p[1]);
}

constexpr int kNetwork3[][2] = {{0, 1}, {1, 2}, {0, 1}};
// Only the middle place is guaranteed, not a full sort: {1, 2, 0, 3, 4} ends as {1, 0, 2, 3, 4},
// with the median 2 at index 2.
constexpr int kNetwork5[][2] = {{0, 1}, {3, 4}, {0, 3}, {1, 4}, {1, 2}, {2, 3}, {1, 2}};
constexpr int kNetwork7[][2] = {{0, 5}, {0, 3}, {1, 6}, {2, 4}, {0, 1}, {3, 5}, {2, 6},
                                {2, 3}, {3, 6}, {4, 5}, {1, 4}, {1, 3}, {3, 4}};
// The pairs {4, 2} and {6, 4} are reversed on purpose: the smaller value goes to the first index
// named. The median ends at index 4.
constexpr int kNetwork9[][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2},
                                {4, 5}, {7, 8}, {0, 3}, {5, 8}, {4, 7}, {3, 6}, {1, 4},
                                {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};
// Sorts four values; the lower middle ends at 1.
constexpr int kNetwork4[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};

// Moves a middle value of a group of up to five to the group's first place.
template <typename T>
void groupMedianToFront(T* v, Index stride, int size) {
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
            // For one or two values the first is used as it stands. The selection needs only some
            // element of the data as pivot; its rank affects speed, not the result.
            return;
    }
    std::swap(v[0], v[middle * stride]);
}

}  // namespace

namespace {

// While scanning, [0, smaller) holds values below the pivot, [smaller, equal) those equal to it
// and [equal, i) the rest. NaN fails both tests and so stays in the rest.
template <typename T>
Index partitionStrided(T* values, Index count, T pivot, Index s) {
    Index smaller = 0;  // end of the smaller region
    Index equal = 0;    // end of the equal region, which follows it
    for (Index i = 0; i < count; ++i) {
        const T v = values[i * s];
        if (v < pivot) {
            // Rotates three slots: the first of the rest moves to i, the first equal value takes
            // its place, and v fills the gap. Storing v last keeps this right when regions are
            // empty and the slots coincide.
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
template <typename T>
T selectKthStrided(T* values, Index count, Index k, Index stride) {
    // Throughout the loop the answer is the k-th smallest, counted from 0, of the count values
    // starting at values.
    while (count > 1) {
        // Rounds up, so a short last group counts too: 12 values give groups of 5, 5 and 2.
        const Index groups = (count + 4) / 5;
        for (Index g = 0; g < groups; ++g) {
            const Index size = count - 5 * g < 5 ? count - 5 * g : 5;
            groupMedianToFront(values + 5 * g * stride, stride, static_cast<int>(size));
        }
        // The group medians now stand at every fifth strided place, so the recursion selects among
        // them in place with a stride five times as large.
        const T pivot = selectKthStrided(values, groups, (groups - 1) / 2, 5 * stride);
        // A not-a-number pivot equals nothing, so no value would ever be dropped.
        if constexpr (std::is_floating_point<T>::value) {
            if (pivot != pivot)
                return pivot;
        }

        const Index smaller = partitionStrided(values, count, pivot, stride);
        // The pivot is itself one of the values, so smaller is less than count and the range
        // shrinks.
        if (k < smaller) {
            count = smaller;
            continue;
        }
        Index end = smaller;  // one past the run of values equal to the pivot
        while (end < count && values[end * stride] == pivot)
            ++end;
        if (k < end)
            return pivot;
        // Drops everything up to the pivot's run and rebases the rank: k = 5 with end = 3 becomes
        // k = 2 in what remains.
        values += end * stride;
        k -= end;
        count -= end;
    }
    return values[0];
}

template <typename T>
T selectKthClamped(T* values, int count, int k, int stride) {
    // An empty input returns before values is read.
    if (count < 1)
        return T(0);
    if (k < 0)
        k = 0;
    if (k > count - 1)
        k = count - 1;
    return selectKthStrided(values, count, k, stride);
}

template <typename T>
T median3Of(T* values) {
    runNetwork(values, 1, kNetwork3);
    return values[1];
}

template <typename T>
T median5Of(T* values) {
    runNetwork(values, 1, kNetwork5);
    return values[2];
}

template <typename T>
T median7Of(T* values) {
    runNetwork(values, 1, kNetwork7);
    return values[3];
}

template <typename T>
T median9Of(T* values) {
    runNetwork(values, 1, kNetwork9);
    return values[4];
}

template <typename T>
T medianOfFirstOdd(T* values, int count) {
    if (count < 1)
        return T(0);
    // Counts 3 and 4 both give h = 2 and use the first three values; 11 and 12 give h = 6 and
    // select rank 5 of the first 11.
    const int h = (count + 1) / 2;
    switch (h) {
        case 1:
            return values[0];
        case 2:
            return median3Of(values);
        case 3:
            return median5Of(values);
        case 4:
            return median7Of(values);
        case 5:
            return median9Of(values);
        default:
            return selectKthClamped(values, 2 * h - 1, h - 1, 1);
    }
}

}  // namespace

double median3(double* values) {
    return median3Of(values);
}
double median5(double* values) {
    return median5Of(values);
}
double median7(double* values) {
    return median7Of(values);
}
double median9(double* values) {
    return median9Of(values);
}
double median(double* values, int count) {
    return medianOfFirstOdd(values, count);
}
int partitionThreeWay(double* values, int count, double pivot, int stride) {
    // The result cannot exceed count, so narrowing it to int loses nothing.
    return static_cast<int>(partitionStrided(values, count, pivot, stride));
}
double selectKth(double* values, int count, int k, int stride) {
    return selectKthClamped(values, count, k, stride);
}

float medianOf3(float* values) {
    return median3Of(values);
}
float medianOf5(float* values) {
    return median5Of(values);
}
float medianOf7(float* values) {
    return median7Of(values);
}
float medianOf9(float* values) {
    return median9Of(values);
}
float medianOfOdd(float* values, int count) {
    return medianOfFirstOdd(values, count);
}
float selectKth(float* values, int count, int k, int stride) {
    return selectKthClamped(values, count, k, stride);
}
int partitionThreeWay(float* values, int count, float pivot, int stride) {
    return static_cast<int>(partitionStrided(values, count, pivot, stride));
}

std::int32_t medianOf3(std::int32_t* values) {
    return median3Of(values);
}
std::int32_t medianOf5(std::int32_t* values) {
    return median5Of(values);
}
std::int32_t medianOf7(std::int32_t* values) {
    return median7Of(values);
}
std::int32_t medianOf9(std::int32_t* values) {
    return median9Of(values);
}
std::int32_t medianOfOdd(std::int32_t* values, int count) {
    return medianOfFirstOdd(values, count);
}
std::int32_t selectKth(std::int32_t* values, int count, int k, int stride) {
    return selectKthClamped(values, count, k, stride);
}
