#include "processing/features/descriptor_index.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include <immintrin.h>
#include <sys/mman.h>
#include <utility>

#include "numerics/cpu_features.h"
#include "numerics/random.h"
#include "numerics/squared_distance.h"
#include "processing/features/byte_descriptors.h"
#include "processing/features/descriptor_matching.h"
#include "processing/features/monotone_queue.h"
#include "processing/features/scan_queue.h"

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

// The mean of the sample rows points + order[i] d (i below sample) and the sums of their squared
// deviations from it, per dimension, each a sum in row order. Inline, so that the AVX2 form below
// takes wider registers for the same operations, which give the same values.
inline void meanAndSpread(const float* points, const std::int32_t* order, int sample, int d, float* mean,
                          float* spread) {
    std::fill(mean, mean + d, 0.0f);
    std::fill(spread, spread + d, 0.0f);
    for (int i = 0; i < sample; ++i) {
        const float* x = points + static_cast<std::ptrdiff_t>(order[i]) * d;
        for (int k = 0; k < d; ++k)
            mean[k] += x[k];
    }
    const float inv = 1.0f / static_cast<float>(sample);
    for (int k = 0; k < d; ++k)
        mean[k] *= inv;
    for (int i = 0; i < sample; ++i) {
        const float* x = points + static_cast<std::ptrdiff_t>(order[i]) * d;
        for (int k = 0; k < d; ++k)
            spread[k] += (x[k] - mean[k]) * (x[k] - mean[k]);
    }
}

// Without FMA, which would round the squares and sums differently.
__attribute__((target("avx2"), flatten)) void meanAndSpreadAvx2(const float* points,
                                                                const std::int32_t* order, int sample, int d,
                                                                float* mean, float* spread) {
    meanAndSpread(points, order, sample, d, mean, spread);
}

// Puts dimension k into top (topCount of kTopDimensions, highest spread first) when its spread is
// higher than one there or top has room; ties keep the lower dimension ahead.
inline void offerSpread(const float* spread, int k, int* top, int& topCount) {
    if (topCount == kTopDimensions && !(spread[k] > spread[top[topCount - 1]]))
        return;
    int j = topCount < kTopDimensions ? topCount++ : topCount - 1;
    while (j > 0 && spread[k] > spread[top[j - 1]]) {
        top[j] = top[j - 1];
        --j;
    }
    top[j] = k;
}

// The dimensions of the kTopDimensions highest spreads in descending order, each dimension
// offered in ascending order; returns their number.
int topSpreads(const float* spread, int d, int* top) {
    int topCount = 0;
    for (int k = 0; k < d; ++k)
        offerSpread(spread, k, top, topCount);
    return topCount;
}

// topSpreads testing eight dimensions at once against the last of the full list: the last only
// rises, so a dimension not above it then would be turned away when offered; the others are
// offered in the same order.
__attribute__((target("avx2"))) int topSpreadsAvx2(const float* spread, int d, int* top) {
    int topCount = 0;
    int k = 0;
    for (; k < d && topCount < kTopDimensions; ++k)
        offerSpread(spread, k, top, topCount);
    for (; k + 8 <= d; k += 8) {
        const __m256 last = _mm256_set1_ps(spread[top[kTopDimensions - 1]]);
        auto above = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(spread + k), last, _CMP_GT_OQ)));
        while (above != 0) {
            offerSpread(spread, k + __builtin_ctz(above), top, topCount);
            above &= above - 1;
        }
    }
    for (; k < d; ++k)
        offerSpread(spread, k, top, topCount);
    return topCount;
}

}  // namespace

void KdForest::clear() {
    searchNodes_.reset();
    rows_.reset();
    byteRows_.reset();
    std::vector<double>().swap(inverseLengths_);
    std::vector<std::int32_t>().swap(searchRoots_);
    std::vector<std::int32_t>().swap(rootOrder_);
    std::vector<std::int32_t>().swap(pointOf_);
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
    buildSearchForm();
}

namespace {

// Memory for the search form: on a 2 MiB boundary with transparent huge pages asked for once it
// is that large, as the searches read it at random and would otherwise miss the TLB on most
// reads; cache-line aligned below that. Null when it cannot be obtained.
void* searchMemory(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t alignment = bytes >= kHuge ? kHuge : 64;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, bytes) != 0)
        return nullptr;
#if defined(MADV_HUGEPAGE)
    if (alignment == kHuge)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

}  // namespace

void KdForest::buildSearchForm() {
    std::int32_t first = -1;
    for (const std::int32_t root : roots_)
        if (root >= 0) {
            first = root;
            break;
        }
    if (first < 0)
        return;
    const auto n = static_cast<std::size_t>(n_);
    const auto d = static_cast<std::size_t>(d_);
    // Leaf order of the first built tree, left before right; every tree holds every point once.
    std::vector<std::int32_t> position(n, -1);
    pointOf_.clear();
    pointOf_.reserve(n);
    std::vector<std::int32_t> stack{first};
    while (!stack.empty()) {
        const ForestNode& node = nodes_[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (node.left == -1) {
            if (position[static_cast<std::size_t>(node.dim)] < 0) {
                position[static_cast<std::size_t>(node.dim)] = static_cast<std::int32_t>(pointOf_.size());
                pointOf_.push_back(node.dim);
            }
            continue;
        }
        stack.push_back(node.right);
        stack.push_back(node.left);
    }
    rows_.reset(static_cast<float*>(searchMemory(n * d * sizeof(float))));
    const std::size_t trees = roots_.size();
    searchNodes_.reset(static_cast<SearchNode*>(searchMemory(trees * (n - 1) * sizeof(SearchNode) + 1)));
    if (!rows_ || !searchNodes_ || pointOf_.size() != n) {
        rows_.reset();
        searchNodes_.reset();
        pointOf_.clear();
        return;
    }
    for (std::size_t s = 0; s < n; ++s)
        std::copy_n(points_ + static_cast<std::size_t>(pointOf_[s]) * d, d, rows_.get() + s * d);

    // Each tree's inner nodes in depth-first order; a reference is filled in when its node is
    // numbered.
    struct Visit {
        std::int32_t node;
        std::int32_t* ref;
    };
    std::vector<Visit> visits;
    std::int32_t next = 0;
    // Trees left out of the build take no part in the search; the reserve keeps the references
    // into searchRoots_ valid.
    searchRoots_.clear();
    searchRoots_.reserve(trees);
    for (std::size_t t = 0; t < trees; ++t) {
        if (roots_[t] < 0)
            continue;
        searchRoots_.push_back(0);
        visits.push_back({roots_[t], &searchRoots_.back()});
        while (!visits.empty()) {
            const Visit v = visits.back();
            visits.pop_back();
            const ForestNode& node = nodes_[static_cast<std::size_t>(v.node)];
            if (node.left == -1) {
                *v.ref = ~position[static_cast<std::size_t>(node.dim)];
                continue;
            }
            *v.ref = next;
            SearchNode& out = searchNodes_[static_cast<std::size_t>(next++)];
            out.dim = node.dim;
            out.split = node.split;
            visits.push_back({node.right, &out.child[1]});
            visits.push_back({node.left, &out.child[0]});
        }
    }
    rootOrder_.clear();
    for (const std::int32_t t : MonotoneQueue::rootPopOrder(static_cast<int>(searchRoots_.size())))
        rootOrder_.push_back(searchRoots_[static_cast<std::size_t>(t)]);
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
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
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
        if (avx2)
            meanAndSpreadAvx2(points_, order + p.start, sample, d_, mean, spread);
        else
            meanAndSpread(points_, order + p.start, sample, d_, mean, spread);
        int top[kTopDimensions];
        const int topCount = avx2 ? topSpreadsAvx2(spread, d_, top) : topSpreads(spread, d_, top);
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

namespace {

struct PortableKernels {
    static SearchHeap::Entry pop(ScanQueue& queue) { return queue.pop(); }
    static float full(const float* a, const float* b, int d) { return squaredDistancePortable(a, b, d); }
    static float bounded(const float* a, const float* b, int d, float bound) {
        return squaredDistanceBoundedPortable(a, b, d, bound);
    }
    static std::uint32_t dot(const std::uint8_t* a, const std::uint8_t* b, int d) {
        return byteDotPortable(a, b, d);
    }
};

// The descriptors' 128 floats take the form that sums their groups side by side, the bounded
// searches included: those only compare the result with the bound.
struct Avx2Kernels {
    __attribute__((target("avx2"))) static SearchHeap::Entry pop(ScanQueue& queue) { return queue.popAvx2(); }
    __attribute__((target("avx2"))) static float full(const float* a, const float* b, int d) {
        return d == 128 ? squaredDistance128Avx2(a, b) : squaredDistanceAvx2(a, b, d);
    }
    __attribute__((target("avx2"))) static float bounded(const float* a, const float* b, int d, float bound) {
        return d == 128 ? squaredDistance128Avx2(a, b) : squaredDistanceBoundedAvx2(a, b, d, bound);
    }
    __attribute__((target("avx2"))) static std::uint32_t dot(const std::uint8_t* a, const std::uint8_t* b,
                                                             int d) {
        return byteDotAvx2(a, b, d);
    }
};

}  // namespace

namespace {

bool queueTied(const SearchHeap&) {
    return false;
}

bool queueTied(const MonotoneQueue& queue) {
    return queue.tied();
}

}  // namespace

inline void KdForest::startQueue(SearchHeap& heap) const {
    heap.clear();
    for (const std::int32_t root : searchRoots_)
        heap.push(0.0f, root);
}

inline void KdForest::startQueue(MonotoneQueue& queue) const {
    queue.startWithRoots(rootOrder_.data(), static_cast<int>(rootOrder_.size()));
}

inline void KdForest::startQueue(ScanQueue& queue) const {
    queue.startWithRoots(rootOrder_.data(), static_cast<int>(rootOrder_.size()));
}

template <typename Kernels>
inline float KdForest::leafDistance(const float* q, const ByteRow* bytes, std::int32_t s, bool bounded,
                                    float bound) const {
    if (bytes) {
        ByteRow row;
        row.bytes = byteRows_.get() + static_cast<std::ptrdiff_t>(s) * d_;
        row.inverseLength = inverseLengths_[static_cast<std::size_t>(s)];
        row.unit = row.inverseLength > 0.0 ? 1.0 : 0.0;
        return unitSquaredDistance(*bytes, row, Kernels::dot(bytes->bytes, row.bytes, d_));
    }
    const float* x = rows_.get() + static_cast<std::ptrdiff_t>(s) * d_;
    return bounded ? Kernels::bounded(q, x, d_, bound) : Kernels::full(q, x, d_);
}

template <typename Kernels, typename Queue>
inline int KdForest::walk(const float* q, const ByteRow* bytes, std::int32_t best[2], float distance[2],
                          int checks, Queue& heap, std::int32_t* stamps, std::int32_t stamp,
                          SearchCut cut) const {
    startQueue(heap);
    int found = 0;
    float bound = FLT_MAX;
    int remaining = checks;
    const SearchNode* nodes = searchNodes_.get();
    // The descents from the roots (popped first, at key 0, in rootOrder_) read nodes only: they
    // run side by side, tree beside tree, so that their loads overlap, and each root's pop then
    // replays its descent's pushes (under the bound of that moment) and its leaf.
    constexpr int kSideBySide = 16;
    constexpr int kRootSteps = 64;
    SearchHeap::Entry rootFar[kSideBySide][kRootSteps];
    int rootFarCount[kSideBySide];
    std::int32_t rootLeaf[kSideBySide];
    const int rootCount = static_cast<int>(rootOrder_.size());
    int replayed = rootCount <= kSideBySide ? 0 : rootCount;
    if (replayed == 0) {
        bool open = false;
        for (int t = 0; t < rootCount; ++t) {
            rootLeaf[t] = rootOrder_[static_cast<std::size_t>(t)];
            rootFarCount[t] = 0;
            open |= rootLeaf[t] >= 0;
        }
        for (int k = 0; open && k < kRootSteps; ++k) {
            open = false;
            for (int t = 0; t < rootCount; ++t) {
                const std::int32_t ref = rootLeaf[t];
                if (ref < 0)
                    continue;
                const SearchNode& node = nodes[ref];
                const std::int32_t left = node.child[0], right = node.child[1];
                const float x = q[node.dim];
                const bool below = x < node.split;
                const float diff = x - node.split;
                rootFar[t][k] = {0.0f + diff * diff, below ? right : left};
                rootFarCount[t] = k + 1;
                rootLeaf[t] = below ? left : right;
                open |= rootLeaf[t] >= 0;
            }
        }
        if (open)
            replayed = rootCount;  // a tree deeper than the steps held: every root descends below
    }
    while (!heap.empty() && remaining > 0) {
        const SearchHeap::Entry e = heap.pop();
        if (bound <= e.key)
            break;
        std::int32_t ref = e.node;
        if (replayed < rootCount && e.key == 0.0f && ref == rootOrder_[static_cast<std::size_t>(replayed)]) {
            const int t = replayed++;
            for (int k = 0; k < rootFarCount[t]; ++k)
                if (bound > rootFar[t][k].key)
                    heap.push(rootFar[t][k].key, rootFar[t][k].node);
            ref = rootLeaf[t];
        }
        while (ref >= 0) {
            const SearchNode& node = nodes[ref];
            // The near child of a left turn is the next node; the far one of a right turn is
            // fetched while the query's element is compared, off the walk's chain of loads.
            const std::int32_t left = node.child[0], right = node.child[1];
            __builtin_prefetch(nodes + std::max(right, 0));
            // The turn follows from the comparison itself (the difference is negative exactly
            // where the element is below the split) and picks between children already read,
            // so that no load waits on it but the next node's.
            const float x = q[node.dim];
            const bool below = x < node.split;
            const float diff = x - node.split;
            const float key = e.key + diff * diff;
            if (bound > key)
                heap.push(key, below ? right : left);
            ref = below ? left : right;
        }
        const std::int32_t s = ~ref;
        if (stamps[s] == stamp)
            continue;
        stamps[s] = stamp;
        --remaining;
        if (found < 2) {
            best[found] = s;
            distance[found] = leafDistance<Kernels>(q, bytes, s, false, 0.0f);
            ++found;
        } else {
            const float dist = leafDistance<Kernels>(q, bytes, s, true, distance[1]);
            if (dist < distance[1]) {
                best[1] = s;
                distance[1] = dist;
            }
        }
        if (found == 2) {
            if (distance[1] < distance[0]) {
                std::swap(best[0], best[1]);
                std::swap(distance[0], distance[1]);
            }
            bound = distance[1];
            if (checks - remaining == cut.checks && !(distance[0] < cut.ratio * distance[1])) {
                found = 1;
                break;
            }
        }
    }
    if (queueTied(heap))
        return -1;
    for (int k = 0; k < found; ++k)
        best[k] = pointOf_[static_cast<std::size_t>(best[k])];
    return found;
}

// Flattened so that the AVX2 kernels inline into the loop compiled for AVX2 (without FMA, which
// the byte distances' double arithmetic must not take).
__attribute__((target("avx2"), flatten)) int KdForest::walkAvx2(const float* q, const ByteRow* bytes,
                                                                std::int32_t best[2], float distance[2],
                                                                int checks, SearchHeap& heap,
                                                                std::int32_t* stamps, std::int32_t stamp,
                                                                SearchCut cut) const {
    return walk<Avx2Kernels>(q, bytes, best, distance, checks, heap, stamps, stamp, cut);
}

__attribute__((target("avx2"), flatten)) int KdForest::walkAvx2(const float* q, const ByteRow* bytes,
                                                                std::int32_t best[2], float distance[2],
                                                                int checks, MonotoneQueue& queue,
                                                                std::int32_t* stamps, std::int32_t stamp,
                                                                SearchCut cut) const {
    return walk<Avx2Kernels>(q, bytes, best, distance, checks, queue, stamps, stamp, cut);
}

int KdForest::search(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap,
                     std::int32_t* stamps, std::int32_t stamp, const ByteRow* bytes, SearchCut cut) const {
    if (!rows_ || (bytes && !byteRows_))
        return 0;
    if (cpuFeatures() & kCpuAvx2)
        return walkAvx2(q, bytes, best, distance, checks, heap, stamps, stamp, cut);
    return walk<PortableKernels>(q, bytes, best, distance, checks, heap, stamps, stamp, cut);
}

int KdForest::searchQuickly(const float* q, std::int32_t best[2], float distance[2], int checks,
                            MonotoneQueue& queue, std::int32_t* stamps, std::int32_t stamp,
                            const ByteRow* bytes, SearchCut cut) const {
    if (!rows_ || (bytes && !byteRows_))
        return 0;
    if (cpuFeatures() & kCpuAvx2)
        return walkAvx2(q, bytes, best, distance, checks, queue, stamps, stamp, cut);
    return walk<PortableKernels>(q, bytes, best, distance, checks, queue, stamps, stamp, cut);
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

void KdForest::quantiseRows() {
    byteRows_.reset();
    std::vector<double>().swap(inverseLengths_);
    if (!rows_)
        return;
    const auto n = static_cast<std::size_t>(n_);
    const auto d = static_cast<std::size_t>(d_);
    byteRows_.reset(static_cast<std::uint8_t*>(searchMemory(n * d)));
    try {
        inverseLengths_.resize(n);
    } catch (const std::bad_alloc&) {
        byteRows_.reset();
    }
    if (!byteRows_) {
        std::vector<double>().swap(inverseLengths_);
        return;
    }
    for (std::size_t s = 0; s < n; ++s) {
        std::uint8_t* b = byteRows_.get() + s * d;
        quantiseDescriptor(rows_.get() + s * d, d_, b);
        inverseLengths_[s] = inverseByteLength(b, d_);
    }
}

bool DescriptorIndex::build(const FeatureSet& set, bool parallel) {
    forests_.clear();
    classStart_.clear();
    descriptorLength_ = set.descriptorSize();
    builtWithBytes_ = byteDescriptors_;
    const int classes = descriptor_matching::classCount(set);
    if (classes == 0 || descriptorLength_ == 0 || descriptorLength_ > static_cast<std::uint64_t>(INT_MAX) ||
        set.size() > static_cast<std::uint64_t>(INT_MAX))
        return true;
    forests_.resize(static_cast<std::size_t>(classes));
    classStart_.assign(static_cast<std::size_t>(classes), 0);
    const int d = static_cast<int>(descriptorLength_);
    descriptor_matching::forEachClassRun(set, classes, [&](int c, std::int64_t first, std::int64_t count) {
        KdForest& forest = forests_[static_cast<std::size_t>(c)];
        forest.build(set.descriptors() + first * d, static_cast<int>(count), d, treeCount_, parallel);
        if (builtWithBytes_)
            forest.quantiseRows();
        classStart_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(first);
    });
    return true;
}

// A matching thread's searches, run several at a time: each lane carries one query's search
// (the steps of KdForest::search, in the same order) and lanes take one step in turn, a node or
// a leaf, after asking for the memory of their next step; so one lane's cache misses are waited
// for while the others work. A lane counts its visited points in a small
// table of its own in place of the stamps, which would need an array per lane, and keeps its
// entries in a ScanQueue in place of the heap; a query whose queue cannot tell that it pops as
// the heap would is searched again by KdForest::search once the batch is done.
class ForestLanes {
public:
    // byteLength: the descriptor length of the byte form, 0 for the float form.
    ForestLanes(const std::vector<KdForest>& forests, int checks, int largestClass, int byteLength,
                SearchCut cut);
    bool ready() const { return ready_; }
    void searchBatch(const descriptor_matching::Query* queries, int count,
                     descriptor_matching::Answer* answers);

private:
    static constexpr int kLanes = 8;
    // The root descents of one query walked side by side (forests of more trees, or trees
    // deeper than this, take the steps one by one).
    static constexpr int kRootTrees = 16;
    static constexpr int kRootDepth = 64;
    struct Lane {
        const KdForest* forest;
        const float* q;
        const ByteRow* bytes;  // the byte form of q, null in the float form
        ByteRow byteRow;
        std::uint8_t* byteBuffer;
        int query;  // position in the batch, -1 when idle
        enum State { Roots, RootLeaf, Pop, Descend, Leaf } state;
        std::int32_t ref;
        float key;
        int remaining;
        float bound;
        descriptor_matching::Answer answer;
        std::int32_t* visited;  // table of tableSize_ entries, position + 1 or 0
        ScanQueue* queue;
        // The root descents, in the order the roots pop: tree i is at node (in the end leaf)
        // leaf[i] after depth[i] nodes, whose far children and their keys are
        // far[i kRootDepth + k] and farKey[i kRootDepth + k].
        int root;  // next level of Roots, next tree of RootLeaf
        std::int32_t leaf[kRootTrees];
        int depth[kRootTrees];
        std::int32_t* far;
        float* farKey;
    };
    template <typename Kernels>
    void run(const descriptor_matching::Query* queries, int count, descriptor_matching::Answer* answers);
    void runAvx2(const descriptor_matching::Query* queries, int count, descriptor_matching::Answer* answers);
    void start(Lane& lane, const descriptor_matching::Query& query, int position);
    // Marks position s visited; false when it already was.
    bool visit(Lane& lane, std::int32_t s) const;
    void moveTo(Lane& lane, std::int32_t ref);
    // Asks for the row at leaf position s in the form the lane compares.
    static void prefetchRow(const KdForest& f, const Lane& lane, std::int32_t s);
    void startRoots(Lane& lane) const;
    void stepRoots(Lane& lane) const;
    // The distance to the lane's leaf at position s, kept when among the two nearest.
    template <typename Kernels>
    void reach(Lane& lane, std::int32_t s) const;
    // Pops the lane's next entry into e; false when the search ends (nothing left, no checks
    // left, or the entry lies beyond the bound).
    template <typename Kernels>
    static bool popNext(Lane& lane, ScanQueue& queue, SearchHeap::Entry& e);
    template <typename Kernels>
    bool step(Lane& lane);

    const std::vector<KdForest>& forests_;
    int checks_;
    SearchCut cut_;
    bool ready_ = false;
    std::unique_ptr<ScanQueue[]> queues_;
    std::unique_ptr<std::int32_t[]> tables_;
    std::unique_ptr<std::int32_t[]> far_;
    std::unique_ptr<float[]> farKey_;
    int byteLength_ = 0;
    std::unique_ptr<std::uint8_t[]> byteBuffers_;  // kLanes + 1 rows: the lanes', the searches again
    std::uint32_t tableSize_ = 0;
    Lane lanes_[kLanes];
    // The searches done again: the heap and stamps of KdForest::search.
    SearchHeap heap_;
    std::unique_ptr<std::int32_t[]> stamps_;
    std::int32_t stamp_ = 0;
};

ForestLanes::ForestLanes(const std::vector<KdForest>& forests, int checks, int largestClass, int byteLength,
                         SearchCut cut)
    : forests_(forests), checks_(checks), cut_(cut), byteLength_(byteLength) {
    // A query visits at most min(checks, points) distinct points; at most half the table fills.
    const std::int64_t distinct = std::max(1, std::min(checks, largestClass));
    std::uint32_t size = 16;
    while (size < 2 * distinct && size < (1u << 30))
        size *= 2;
    tableSize_ = size;
    queues_.reset(new (std::nothrow) ScanQueue[kLanes]);
    tables_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(size) * kLanes]);
    stamps_.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(std::max(1, largestClass))]());
    constexpr std::size_t kPath = static_cast<std::size_t>(kRootTrees) * kRootDepth;
    far_.reset(new (std::nothrow) std::int32_t[kPath * kLanes]);
    farKey_.reset(new (std::nothrow) float[kPath * kLanes]);
    byteBuffers_.reset(new (std::nothrow)
                           std::uint8_t[static_cast<std::size_t>(byteLength_) * (kLanes + 1) + 1]);
    if (!queues_ || !tables_ || !stamps_ || !far_ || !farKey_ || !byteBuffers_ || !heap_.ready() ||
        2 * distinct > static_cast<std::int64_t>(size))
        return;
    for (int l = 0; l < kLanes; ++l) {
        if (!queues_[l].ready())
            return;
        lanes_[l].visited = tables_.get() + static_cast<std::size_t>(size) * static_cast<std::size_t>(l);
        lanes_[l].queue = &queues_[l];
        lanes_[l].far = far_.get() + kPath * static_cast<std::size_t>(l);
        lanes_[l].farKey = farKey_.get() + kPath * static_cast<std::size_t>(l);
        lanes_[l].byteBuffer =
            byteBuffers_.get() + static_cast<std::size_t>(byteLength_) * static_cast<std::size_t>(l);
    }
    ready_ = true;
}

void ForestLanes::start(Lane& lane, const descriptor_matching::Query& query, int position) {
    const KdForest& forest = forests_[static_cast<std::size_t>(query.c)];
    lane.forest = &forest;
    lane.q = query.descriptor;
    lane.bytes = nullptr;
    if (byteLength_ > 0) {
        lane.byteRow = byteQuery(query.descriptor, query.bytes, byteLength_, lane.byteBuffer);
        lane.bytes = &lane.byteRow;
    }
    lane.query = position;
    lane.remaining = forest.rows_ ? checks_ : 0;
    lane.bound = FLT_MAX;
    lane.answer.found = 0;
    forest.startQueue(*lane.queue);
    std::fill(lane.visited, lane.visited + tableSize_, 0);
    startRoots(lane);
}

// The root descents before the first pop below the roots: they do not depend on one another,
// so they go down side by side, a level of every tree per step of the lane, which asks for the
// next level's nodes. Their pushes wait for RootLeaf, which makes them in the order and under the
// bound the search has there.
inline void ForestLanes::startRoots(Lane& lane) const {
    const KdForest& f = *lane.forest;
    lane.state = Lane::Pop;
    const int trees = static_cast<int>(f.rootOrder_.size());
    if (!f.rows_ || checks_ <= 0 || trees > kRootTrees)
        return;
    lane.state = Lane::Roots;
    lane.root = 0;
    for (int i = 0; i < trees; ++i) {
        lane.leaf[i] = f.rootOrder_[static_cast<std::size_t>(i)];
        lane.depth[i] = 0;
    }
}

// One level of the root descents; on the last, the leaves' rows are asked for and RootLeaf
// follows. Trees deeper than kRootDepth leave the lane to take their steps one by one, as nothing
// was pushed yet.
inline void ForestLanes::stepRoots(Lane& lane) const {
    const KdForest& f = *lane.forest;
    const int trees = static_cast<int>(f.rootOrder_.size());
    const KdForest::SearchNode* nodes = f.searchNodes_.get();
    const float* q = lane.q;
    const int k = lane.root;
    if (k == kRootDepth) {
        lane.state = Lane::Pop;
        return;
    }
    int open = 0;
    for (int i = 0; i < trees; ++i) {
        const std::int32_t ref = lane.leaf[i];
        if (ref < 0)
            continue;
        const KdForest::SearchNode& node = nodes[ref];
        const float diff = q[node.dim] - node.split;
        const int side = diff < 0.0f ? 0 : 1;
        lane.far[i * kRootDepth + k] = node.child[1 - side];
        lane.farKey[i * kRootDepth + k] = 0.0f + diff * diff;  // the root's key plus the square
        const std::int32_t next = node.child[side];
        lane.leaf[i] = next;
        lane.depth[i] = k + 1;
        if (next >= 0) {
            __builtin_prefetch(&nodes[next]);
            ++open;
        }
    }
    lane.root = k + 1;
    if (open > 0)
        return;
    for (int i = 0; i < trees; ++i)
        prefetchRow(f, lane, ~lane.leaf[i]);
    lane.state = Lane::RootLeaf;
    lane.root = 0;
}

inline void ForestLanes::prefetchRow(const KdForest& f, const Lane& lane, std::int32_t s) {
    if (lane.bytes) {
        const std::uint8_t* x = f.byteRows_.get() + static_cast<std::ptrdiff_t>(s) * f.d_;
        for (int k = 0; k < f.d_; k += 64)
            __builtin_prefetch(x + k);
        return;
    }
    const float* x = f.rows_.get() + static_cast<std::ptrdiff_t>(s) * f.d_;
    for (int k = 0; k < f.d_; k += 16)
        __builtin_prefetch(x + k);
}

inline bool ForestLanes::visit(Lane& lane, std::int32_t s) const {
    const std::uint32_t mask = tableSize_ - 1;
    std::uint32_t h = (static_cast<std::uint32_t>(s) * 0x9e3779b1u) & mask;
    while (lane.visited[h] != 0) {
        if (lane.visited[h] == s + 1)
            return false;
        h = (h + 1) & mask;
    }
    lane.visited[h] = s + 1;
    return true;
}

// Takes the lane to ref: a node is asked for from memory; a leaf is marked visited now (nothing
// else of the lane happens before its distance), and only a new one is asked for, while a
// revisited leaf sends the lane back to the heap, as a search that reached it would go on.
inline void ForestLanes::moveTo(Lane& lane, std::int32_t ref) {
    const KdForest& f = *lane.forest;
    lane.ref = ref;
    if (ref >= 0) {
        lane.state = Lane::Descend;
        __builtin_prefetch(&f.searchNodes_[static_cast<std::size_t>(ref)]);
        return;
    }
    if (!visit(lane, ~ref)) {
        lane.state = Lane::Pop;
        return;
    }
    lane.state = Lane::Leaf;
    prefetchRow(f, lane, ~ref);
}

// One step of the lane's search; false once its search is over.
template <typename Kernels>
inline bool ForestLanes::popNext(Lane& lane, ScanQueue& queue, SearchHeap::Entry& e) {
    if (queue.empty() || lane.remaining <= 0)
        return false;
    e = Kernels::pop(queue);
    return !(lane.bound <= e.key);
}

template <typename Kernels>
inline bool ForestLanes::step(Lane& lane) {
    const KdForest& f = *lane.forest;
    ScanQueue& queue = *lane.queue;
    switch (lane.state) {
        case Lane::Roots:
            stepRoots(lane);
            return true;
        case Lane::Pop: {
            SearchHeap::Entry e;
            if (!popNext<Kernels>(lane, queue, e))
                return false;
            lane.key = e.key;
            moveTo(lane, e.node);
            return true;
        }
        case Lane::Descend: {
            const KdForest::SearchNode& node = f.searchNodes_[static_cast<std::size_t>(lane.ref)];
            const float diff = lane.q[node.dim] - node.split;
            const int side = diff < 0.0f ? 0 : 1;
            const float key = lane.key + diff * diff;
            if (lane.bound > key)
                queue.push(key, node.child[1 - side]);
            moveTo(lane, node.child[side]);
            return true;
        }
        case Lane::RootLeaf: {
            // The pop of the next root, its descent's pushes and its leaf, as Pop, Descend and
            // Leaf take them.
            SearchHeap::Entry e;
            if (!popNext<Kernels>(lane, queue, e))
                return false;
            const int i = lane.root++;
            const std::int32_t* far = lane.far + i * kRootDepth;
            const float* farKey = lane.farKey + i * kRootDepth;
            queue.pushAll(farKey, far, lane.depth[i], lane.bound);
            if (lane.root == static_cast<int>(f.rootOrder_.size()))
                lane.state = Lane::Pop;
            if (visit(lane, ~lane.leaf[i]))
                reach<Kernels>(lane, ~lane.leaf[i]);
            return true;
        }
        case Lane::Leaf:
            break;
    }
    lane.state = Lane::Pop;
    reach<Kernels>(lane, ~lane.ref);
    return true;
}

template <typename Kernels>
inline void ForestLanes::reach(Lane& lane, std::int32_t s) const {
    const KdForest& f = *lane.forest;
    --lane.remaining;
    descriptor_matching::Answer& a = lane.answer;
    if (a.found < 2) {
        a.best[a.found] = s;
        a.distance[a.found] = f.leafDistance<Kernels>(lane.q, lane.bytes, s, false, 0.0f);
        ++a.found;
    } else {
        const float dist = f.leafDistance<Kernels>(lane.q, lane.bytes, s, true, a.distance[1]);
        if (dist < a.distance[1]) {
            a.best[1] = s;
            a.distance[1] = dist;
        }
    }
    if (a.found == 2) {
        if (a.distance[1] < a.distance[0]) {
            std::swap(a.best[0], a.best[1]);
            std::swap(a.distance[0], a.distance[1]);
        }
        lane.bound = a.distance[1];
        if (checks_ - lane.remaining == cut_.checks && !(a.distance[0] < cut_.ratio * a.distance[1])) {
            a.found = 1;
            lane.remaining = 0;
        }
    }
}

template <typename Kernels>
inline void ForestLanes::run(const descriptor_matching::Query* queries, int count,
                             descriptor_matching::Answer* answers) {
    int next = 0, active = 0;
    for (Lane& lane : lanes_) {
        lane.query = -1;
        if (next < count) {
            start(lane, queries[next], next);
            ++next;
            ++active;
        }
    }
    while (active > 0) {
        for (Lane& lane : lanes_) {
            if (lane.query < 0 || step<Kernels>(lane))
                continue;
            descriptor_matching::Answer& a = answers[lane.query];
            a = lane.answer;
            if (lane.queue->tied())
                a.found = -1;  // searched again below
            for (int k = 0; k < a.found; ++k)
                a.best[k] = lane.forest->pointOf_[static_cast<std::size_t>(a.best[k])];
            lane.query = -1;
            if (next < count) {
                start(lane, queries[next], next);
                ++next;
            } else {
                --active;
            }
        }
    }
    for (int q = 0; q < count; ++q)
        if (answers[q].found < 0) {
            descriptor_matching::Answer& a = answers[q];
            ByteRow row;
            if (byteLength_ > 0)
                row = byteQuery(queries[q].descriptor, queries[q].bytes, byteLength_,
                                byteBuffers_.get() + static_cast<std::size_t>(byteLength_) * kLanes);
            // One stamp per search; a thread's searches of one match call stay far below INT_MAX.
            a.found = forests_[static_cast<std::size_t>(queries[q].c)].search(
                queries[q].descriptor, a.best, a.distance, checks_, heap_, stamps_.get(), ++stamp_,
                byteLength_ > 0 ? &row : nullptr, cut_);
        }
}

__attribute__((target("avx2"), flatten)) void ForestLanes::runAvx2(const descriptor_matching::Query* queries,
                                                                   int count,
                                                                   descriptor_matching::Answer* answers) {
    run<Avx2Kernels>(queries, count, answers);
}

void ForestLanes::searchBatch(const descriptor_matching::Query* queries, int count,
                              descriptor_matching::Answer* answers) {
    if (cpuFeatures() & kCpuAvx2)
        runAvx2(queries, count, answers);
    else
        run<PortableKernels>(queries, count, answers);
}

// A matching thread's searches one after the other, each as KdForest::search runs it (through a
// MonotoneQueue, again with the heap where the queue cannot follow it): faster than
// the lanes while a forest and its rows stay in the processor's caches, where there are no misses
// to overlap and the lanes' switching is all cost.
class ForestOneByOne {
public:
    ForestOneByOne(const std::vector<KdForest>& forests, int checks, int largestClass, int byteLength,
                   SearchCut cut)
        : forests_(forests),
          checks_(checks),
          cut_(cut),
          byteLength_(byteLength),
          stamps_(new (std::nothrow) std::int32_t[static_cast<std::size_t>(std::max(1, largestClass))]()),
          byteBuffer_(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(byteLength) + 1]) {}
    bool ready() const { return stamps_ && byteBuffer_ && heap_.ready() && queue_.ready(); }
    void searchBatch(const descriptor_matching::Query* queries, int count,
                     descriptor_matching::Answer* answers) {
        for (int q = 0; q < count; ++q) {
            descriptor_matching::Answer& a = answers[q];
            const KdForest& forest = forests_[static_cast<std::size_t>(queries[q].c)];
            ByteRow row;
            if (byteLength_ > 0)
                row = byteQuery(queries[q].descriptor, queries[q].bytes, byteLength_, byteBuffer_.get());
            const ByteRow* bytes = byteLength_ > 0 ? &row : nullptr;
            // One stamp per search; a thread's searches of one match call stay far below INT_MAX.
            a.found = forest.searchQuickly(queries[q].descriptor, a.best, a.distance, checks_, queue_,
                                           stamps_.get(), ++stamp_, bytes, cut_);
            if (a.found < 0)
                a.found = forest.search(queries[q].descriptor, a.best, a.distance, checks_, heap_,
                                        stamps_.get(), ++stamp_, bytes, cut_);
        }
    }

private:
    const std::vector<KdForest>& forests_;
    int checks_;
    SearchCut cut_;
    int byteLength_;
    SearchHeap heap_;
    MonotoneQueue queue_;
    std::unique_ptr<std::int32_t[]> stamps_;
    std::unique_ptr<std::uint8_t[]> byteBuffer_;
    std::int32_t stamp_ = 0;
};

// Up to this size of a class's rows and search nodes the searches run one by one (measured on
// 40,000 and 2,048 keypoints of 128 floats: the lanes are 15 % faster over 12 MB, the plain
// searches 10 % faster over 0.6 MB).
constexpr std::uint64_t kCachedForestBytes = std::uint64_t{1} << 20;

bool DescriptorIndex::match(const FeatureSet& query, std::int32_t* out, bool parallel,
                            const std::uint8_t* queryBytes) const {
    int largest = 0;
    std::uint64_t largestBytes = 0;
    for (const KdForest& f : forests_) {
        largest = std::max(largest, f.pointCount());
        largestBytes = std::max(largestBytes, static_cast<std::uint64_t>(f.pointCount()) *
                                                  (descriptorLength_ * (builtWithBytes_ ? 1 : sizeof(float)) +
                                                   static_cast<std::uint64_t>(f.treeCount()) * 16));
    }
    const int byteLength = builtWithBytes_ ? static_cast<int>(descriptorLength_) : 0;
    const auto leafOf = [&](int c, const float* q) {
        return forests_[static_cast<std::size_t>(c)].leafOf(q);
    };
    if (searches_ == Searches::OneByOne ||
        (searches_ == Searches::BySize && largestBytes <= kCachedForestBytes)) {
        descriptor_matching::matchAll(
            query, builtWithBytes_ ? queryBytes : nullptr, out, parallel, descriptorLength_, classStart_,
            ratio_, [&] { return ForestOneByOne(forests_, checks_, largest, byteLength, cut_); }, leafOf);
        return true;
    }
    descriptor_matching::matchAll(
        query, builtWithBytes_ ? queryBytes : nullptr, out, parallel, descriptorLength_, classStart_, ratio_,
        [&] { return ForestLanes(forests_, checks_, largest, byteLength, cut_); }, leafOf);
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
