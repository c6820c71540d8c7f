#include "processing/features/descriptor_index.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "numerics/random.h"
#include "numerics/squared_distance.h"
#include "processing/features/descriptor_matching.h"

namespace {

constexpr int kMeanSample = 100;
constexpr int kTopDimensions = 5;
// The stage constant of the trees' shuffles and split choices.
constexpr std::uint64_t kTreeDraws = 0x6b64747265650001ull;

// floor(r 2^-15 k) for the next 15-bit draw r: an index below k.
int randomBelow(int k) {
    return static_cast<int>(random15() * (1.0 / 32768.0) * k);
}

// A range still to divide.
struct Pending {
    std::int32_t node;
    int start;
    int count;
};

}  // namespace

void KdForest::clear() {
    std::vector<ForestNode>().swap(nodes_);
    std::vector<std::int32_t>().swap(roots_);
    std::vector<std::int32_t>().swap(used_);
    points_ = nullptr;
    n_ = d_ = 0;
}

void KdForest::build(const float* points, int n, int d, int treeCount, bool parallel) {
    clear();
    if (!points || n <= 0 || d <= 0 || treeCount <= 0 || n > INT_MAX / 2 / treeCount)
        return;
    try {
        nodes_.assign(static_cast<std::size_t>(2) * n * treeCount, ForestNode{});
        roots_.resize(static_cast<std::size_t>(treeCount));
        used_.assign(static_cast<std::size_t>(treeCount), 0);
    } catch (const std::bad_alloc&) {
        clear();
        return;
    }
    points_ = points;
    n_ = n;
    d_ = d;
    for (int t = 0; t < treeCount; ++t)
        roots_[static_cast<std::size_t>(t)] = t * 2 * n;
    // One draw of the caller's generator; each tree then draws from its own sequence, so the
    // forest does not depend on which thread builds which tree.
    const auto forestSeed = static_cast<std::uint64_t>(random15());
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    for (int t = 0; t < treeCount; ++t)
        if (!buildTree(t, forestSeed))
            roots_[static_cast<std::size_t>(t)] = -1;
}

bool KdForest::buildTree(int t, std::uint64_t forestSeed) {
    // Order and scratch of this tree only; the mean and spread rows start on 16 bytes.
    const std::size_t row = (static_cast<std::size_t>(d_) + 3) & ~std::size_t{3};
    std::unique_ptr<std::int32_t[]> order(new (std::nothrow) std::int32_t[static_cast<std::size_t>(n_)]);
    void* scratch = nullptr;
    if (!order || posix_memalign(&scratch, 16, 2 * row * sizeof(float)) != 0)
        return false;
    std::unique_ptr<void, decltype(&std::free)> scratchOwner(scratch, &std::free);
    float* mean = static_cast<float*>(scratch);
    float* spread = mean + row;

    const ScopedRandom15 draws(itemSeed(kTreeDraws, forestSeed, static_cast<std::uint64_t>(t)));
    for (int i = 0; i < n_; ++i)
        order[static_cast<std::size_t>(i)] = i;
    for (int k = n_; k >= 1; --k)
        std::swap(order[static_cast<std::size_t>(k - 1)], order[static_cast<std::size_t>(randomBelow(k))]);
    const std::int32_t root = roots_[static_cast<std::size_t>(t)] + used_[static_cast<std::size_t>(t)]++;
    try {
        divide(t, root, 0, n_, order.get(), mean, spread);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void KdForest::divide(int t, std::int32_t rootNode, int rootStart, int rootCount, std::int32_t* order,
                      float* mean, float* spread) {
    // Depth-first with the left range first, as a recursion would; a stack of our own keeps
    // lopsided trees off the thread's stack.
    std::vector<Pending> stack{{rootNode, rootStart, rootCount}};
    const std::int32_t base = roots_[static_cast<std::size_t>(t)];
    std::int32_t& used = used_[static_cast<std::size_t>(t)];
    auto row = [&](int i) { return points_ + static_cast<std::ptrdiff_t>(order[i]) * d_; };
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        ForestNode& node = nodes_[static_cast<std::size_t>(p.node)];
        if (p.count == 1) {
            node.left = node.right = -1;
            node.dim = order[p.start];
            continue;
        }
        const int sample = std::min(p.count, kMeanSample);
        std::fill(mean, mean + d_, 0.0f);
        std::fill(spread, spread + d_, 0.0f);
        for (int i = 0; i < sample; ++i) {
            const float* x = row(p.start + i);
            for (int k = 0; k < d_; ++k)
                mean[k] += x[k];
        }
        const float inv = 1.0f / static_cast<float>(sample);
        for (int k = 0; k < d_; ++k)
            mean[k] *= inv;
        for (int i = 0; i < sample; ++i) {
            const float* x = row(p.start + i);
            for (int k = 0; k < d_; ++k)
                spread[k] += (x[k] - mean[k]) * (x[k] - mean[k]);
        }
        // The highest spreads in descending order; ties keep the lower dimension ahead.
        int top[kTopDimensions];
        int topCount = 0;
        for (int k = 0; k < d_; ++k) {
            if (topCount == kTopDimensions && !(spread[k] > spread[top[topCount - 1]]))
                continue;
            int j = topCount < kTopDimensions ? topCount++ : topCount - 1;
            while (j > 0 && spread[k] > spread[top[j - 1]]) {
                top[j] = top[j - 1];
                --j;
            }
            top[j] = k;
        }
        const int dim = top[randomBelow(topCount)];
        const float split = mean[dim];
        node.dim = dim;
        node.split = split;

        int i = p.start, j = p.start + p.count - 1;
        while (i <= j) {
            if (row(i)[dim] < split)
                ++i;
            else
                std::swap(order[i], order[j--]);
        }
        int left = i - p.start;
        if (left == 0 || left == p.count)
            left = p.count / 2;
        node.left = base + used;
        node.right = base + used + 1;
        used += 2;
        stack.push_back({node.right, p.start + left, p.count - left});
        stack.push_back({node.left, p.start, left});
    }
}

int KdForest::search(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap,
                     std::int32_t* stamps, std::int32_t stamp) const {
    heap.clear();
    for (std::int32_t root : roots_)
        if (root >= 0)
            heap.push(0.0f, root);
    int found = 0;
    float bound = FLT_MAX;
    int remaining = checks;
    while (!heap.empty() && remaining > 0) {
        const SearchHeap::Entry e = heap.pop();
        if (bound <= e.key)
            break;
        const ForestNode* node = &nodes_[static_cast<std::size_t>(e.node)];
        while (node->left != -1) {
            const float diff = q[node->dim] - node->split;
            const std::int32_t nearChild = diff < 0.0f ? node->left : node->right;
            const std::int32_t farChild = diff < 0.0f ? node->right : node->left;
            const float key = e.key + diff * diff;
            if (bound > key)
                heap.push(key, farChild);
            node = &nodes_[static_cast<std::size_t>(nearChild)];
        }
        const std::int32_t p = node->dim;
        if (stamps[p] == stamp)
            continue;
        stamps[p] = stamp;
        --remaining;
        const float* x = points_ + static_cast<std::ptrdiff_t>(p) * d_;
        if (found < 2) {
            best[found] = p;
            distance[found] = squaredDistance(q, x, d_);
            ++found;
        } else {
            const float s = squaredDistanceBounded(q, x, d_, distance[1]);
            if (s < distance[1]) {
                best[1] = p;
                distance[1] = s;
            }
        }
        if (found == 2) {
            if (distance[1] < distance[0]) {
                std::swap(best[0], best[1]);
                std::swap(distance[0], distance[1]);
            }
            bound = distance[1];
        }
    }
    return found;
}

std::int32_t KdForest::leafOf(const float* q) const {
    for (const std::int32_t root : roots_) {
        if (root < 0)
            continue;
        const ForestNode* node = &nodes_[static_cast<std::size_t>(root)];
        while (node->left != -1)
            node = &nodes_[static_cast<std::size_t>(q[node->dim] < node->split ? node->left : node->right)];
        return static_cast<std::int32_t>(node - nodes_.data());
    }
    return 0;
}

bool DescriptorIndex::build(const FeatureSet& set, bool parallel) {
    forests_.clear();
    classStart_.clear();
    descriptorLength_ = set.descriptorSize();
    const int classes = descriptor_matching::classCount(set);
    if (classes == 0 || descriptorLength_ == 0 || descriptorLength_ > static_cast<std::uint64_t>(INT_MAX) ||
        set.size() > static_cast<std::uint64_t>(INT_MAX))
        return true;
    forests_.resize(static_cast<std::size_t>(classes));
    classStart_.assign(static_cast<std::size_t>(classes), 0);
    const int d = static_cast<int>(descriptorLength_);
    descriptor_matching::forEachClassRun(set, classes, [&](int c, std::int64_t first, std::int64_t count) {
        forests_[static_cast<std::size_t>(c)].build(set.descriptors() + first * d, static_cast<int>(count), d,
                                                    treeCount_, parallel);
        classStart_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(first);
    });
    return true;
}

namespace {

// A matching thread's heap and visited stamps.
class ForestSearcher {
public:
    ForestSearcher(const std::vector<KdForest>& forests, int checks, int largestClass)
        : forests_(forests),
          checks_(checks),
          stamps_(new (std::nothrow) std::int32_t[static_cast<std::size_t>(largestClass) + 1]()) {}
    bool ready() const { return heap_.ready() && stamps_; }
    int search(int c, const float* q, std::int32_t stamp, std::int32_t best[2], float distance[2]) {
        return forests_[static_cast<std::size_t>(c)].search(q, best, distance, checks_, heap_, stamps_.get(),
                                                            stamp);
    }

private:
    const std::vector<KdForest>& forests_;
    int checks_;
    SearchHeap heap_;
    std::unique_ptr<std::int32_t[]> stamps_;
};

}  // namespace

bool DescriptorIndex::match(const FeatureSet& query, std::int32_t* out, bool parallel) const {
    int largest = 0;
    for (const KdForest& f : forests_)
        largest = std::max(largest, f.pointCount());
    descriptor_matching::matchAll(
        query, out, parallel, descriptorLength_, classStart_, ratio_,
        [&] { return ForestSearcher(forests_, checks_, largest); },
        [&](int c, const float* q) { return forests_[static_cast<std::size_t>(c)].leafOf(q); });
    return true;
}

int descriptor_matching::classCount(const FeatureSet& set) {
    int highest = -1;
    const Keypoint* k = set.keypoints();
    for (std::uint64_t i = 0; i < set.size(); ++i)
        if (k[i].classId >= 0 && k[i].classId <= kMaxClass)
            highest = std::max(highest, k[i].classId);
    return highest + 1;
}
