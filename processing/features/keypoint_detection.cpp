#include "processing/features/keypoint_detection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kGrid = 8;
constexpr int kCells = kGrid * kGrid;

struct Scored {
    std::uint64_t index;
    float score;
};

// Max-heap of one grid cell. A pushed entry rises only past parents of strictly smaller score.
class CellHeap {
public:
    void push(Scored s) {
        entries_.push_back(s);
        std::size_t i = entries_.size() - 1;
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!(entries_[parent].score < entries_[i].score))
                break;
            std::swap(entries_[parent], entries_[i]);
            i = parent;
        }
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    Scored pop() {
        const Scored top = entries_.front();
        entries_.front() = entries_.back();
        entries_.pop_back();
        const std::size_t n = entries_.size();
        std::size_t i = 0;
        for (;;) {
            const std::size_t l = 2 * i + 1, r = l + 1;
            std::size_t largest = i;
            if (l < n && entries_[largest].score < entries_[l].score)
                largest = l;
            if (r < n && entries_[largest].score < entries_[r].score)
                largest = r;
            if (largest == i)
                break;
            std::swap(entries_[i], entries_[largest]);
            i = largest;
        }
        return top;
    }

private:
    std::vector<Scored> entries_;
};

// The grid coordinate of v in an image side of length side, or -1 outside 0..7. NaN (a zero
// side) lands outside too.
int gridCell(float v, std::uint64_t side) {
    const float c = std::trunc(v * static_cast<float>(kGrid) / static_cast<float>(side));
    return c >= 0.0f && c <= static_cast<float>(kGrid - 1) ? static_cast<int>(c) : -1;
}

// The per-cell quota for the counts of the 64 cells.
std::uint64_t cellQuota(std::array<std::uint64_t, kCells> counts, std::int64_t limit, std::uint64_t total) {
    if (limit <= 0)
        return total;
    std::sort(counts.begin(), counts.end());
    std::uint64_t passed = 0;
    const auto L = static_cast<std::uint64_t>(limit);
    for (int i = 0; i < kCells; ++i) {
        const auto rest = static_cast<std::uint64_t>(kCells - i);
        if (L < counts[static_cast<std::size_t>(i)] * rest + passed)
            return (L - passed) / rest;
        passed += counts[static_cast<std::size_t>(i)];
    }
    return total;
}

// in with descriptors computed by descriptor on pyramid, written to out even when out is in.
bool describeInto(GradientGrid& descriptor, const ScalePyramid& pyramid, const FeatureSet& in,
                  FeatureSet& out) {
    if (&in != &out)
        return descriptor.describe(pyramid, in, out);
    FeatureSet described;
    if (!descriptor.describe(pyramid, in, described))
        return false;
    described.width = in.width;
    described.height = in.height;
    out.swap(described);
    return true;
}

}  // namespace

void selectKeypointsByGrid(const FeatureSet& in, FeatureSet& out, std::int64_t limit, bool scoreByResponse) {
    out.clear();
    const std::uint64_t n = in.size();
    if (n == 0)
        return;
    std::vector<CellHeap> heaps(kCells);
    std::array<std::uint64_t, kCells> counts{};
    const Keypoint* k = in.keypoints();
    for (std::uint64_t i = 0; i < n; ++i) {
        const int cx = gridCell(k[i].x, in.width);
        const int cy = gridCell(k[i].y, in.height);
        if (cx < 0 || cy < 0)
            continue;
        const int cell = cy * kGrid + cx;
        heaps[static_cast<std::size_t>(cell)].push({i, scoreByResponse ? k[i].response : k[i].size});
        ++counts[static_cast<std::size_t>(cell)];
    }
    const std::uint64_t quota = cellQuota(counts, limit, n);
    std::vector<unsigned char> marked(n, 0);
    std::uint64_t kept = 0;
    for (CellHeap& heap : heaps) {
        for (std::uint64_t taken = 0; taken < quota && !heap.empty(); ++taken) {
            marked[heap.pop().index] = 1;
            ++kept;
        }
    }
    const std::uint64_t D = in.descriptorSize();
    if (!out.resize(kept, D))
        throw std::bad_alloc();
    std::uint64_t j = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!marked[i])
            continue;
        out.keypoints()[j] = k[i];
        if (D != 0)
            std::memcpy(out.descriptors() + j * D, in.descriptors() + i * D, D * sizeof(float));
        ++j;
    }
    out.width = in.width;
    out.height = in.height;
}

BlobDetector::BlobDetector(int factor, float threshold)
    : descriptor_(4, 8), detector_(factor, 6, 3, 1.6, threshold, 10) {}

bool BlobDetector::detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                          std::uint64_t height, FeatureSet& out) {
    const bool ok = detector_.detect(samples, rowStride, width, height, out);
    out.width = width;
    out.height = height;
    return ok;
}

void BlobDetector::select(const FeatureSet& in, FeatureSet& out, std::int64_t limit) {
    selectKeypointsByGrid(in, out, limit, false);
}

bool BlobDetector::describe(const FeatureSet& in, FeatureSet& out) {
    return describeInto(descriptor_, detector_.pyramid(), in, out);
}

CornerDetector::CornerDetector(int factor, float threshold)
    : descriptor_(4, 8),
      detector_(std::max(factor, 1), threshold, 0.06f),
      pyramid_(std::max(factor, 1), 1, 5, 3, 1.6) {}

bool CornerDetector::detect(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                            std::uint64_t height, FeatureSet& out) {
    const bool ok = detector_.detect(samples, rowStride, width, height, out) &&
                    pyramid_.build(samples, rowStride, width, height);
    out.width = width;
    out.height = height;
    return ok;
}

void CornerDetector::select(const FeatureSet& in, FeatureSet& out, std::int64_t limit) {
    selectKeypointsByGrid(in, out, limit, true);
}

bool CornerDetector::describe(const FeatureSet& in, FeatureSet& out) {
    return describeInto(descriptor_, pyramid_, in, out);
}
