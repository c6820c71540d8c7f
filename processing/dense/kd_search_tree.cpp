#include "processing/dense/kd_search_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "numerics/squared_distance.h"

namespace kd_search {
namespace {

// Ranges at least this long build their left subtree as a task of its own.
constexpr std::int32_t kTaskPoints = 1 << 15;

// Leaves of a subtree of s points, with those of s + 1: the two sizes every level of a balanced
// split holds, so the recursion stays linear in the depth.
std::pair<std::int64_t, std::int64_t> leafCounts(std::int64_t s) {
    if (s + 1 <= kBucketSize)
        return {1, 1};
    if (s <= kBucketSize)
        return {1, 2};
    const std::int64_t t = s / 2;
    const auto [lt, lt1] = leafCounts(t);
    if (s % 2 == 0)
        return {2 * lt, lt1 + lt};
    return {lt1 + lt, 2 * lt1};
}

// Nodes of a subtree of s points.
std::int64_t nodeCount(std::int64_t s) {
    return 2 * leafCounts(s).first - 1;
}

// Build items: point indices read through the point array for any dimension, or for the
// dimension Dim records carrying their coordinates, which the median selection then moves along
// in contiguous memory.
struct IndexItems {
    const float* points;
    int dim;
    using Item = std::int32_t;
    float coordinate(Item item, int d) const { return points[static_cast<std::ptrdiff_t>(item) * dim + d]; }
    static std::int32_t index(Item item) { return item; }
};

template <int Dim>
struct RecordItems {
    struct Item {
        float x[Dim];
        std::int32_t index;
    };
    static float coordinate(const Item& item, int d) { return item.x[d]; }
    static std::int32_t index(const Item& item) { return item.index; }
};

// Floyd and Rivest's selection: afterwards item k is the one a sort by less would put there,
// those before it are not greater and those after it not smaller. less must be a strict total
// order. Large ranges first select within a sample around k, so the partitions that follow move
// little beyond it.
template <class Item, class Less>
void selectNth(Item* items, std::int64_t left, std::int64_t right, std::int64_t k, const Less& less) {
    while (right > left) {
        if (right - left > 600) {
            const double n = static_cast<double>(right - left + 1), i = static_cast<double>(k - left + 1);
            const double z = std::log(n), s = 0.5 * std::exp(2.0 * z / 3.0);
            const double sd = 0.5 * std::sqrt(z * s * (n - s) / n) * (i - n / 2 < 0 ? -1.0 : 1.0);
            const auto newLeft = std::max(left, static_cast<std::int64_t>(std::floor(k - i * s / n + sd)));
            const auto newRight =
                std::min(right, static_cast<std::int64_t>(std::floor(k + (n - i) * s / n + sd)));
            selectNth(items, newLeft, newRight, k, less);
        }
        const Item t = items[k];
        std::int64_t i = left, j = right;
        std::swap(items[left], items[k]);
        if (less(t, items[right]))
            std::swap(items[right], items[left]);
        while (i < j) {
            std::swap(items[i], items[j]);
            ++i;
            --j;
            while (less(items[i], t))
                ++i;
            while (less(t, items[j]))
                --j;
        }
        if (!less(items[left], t) && !less(t, items[left])) {
            std::swap(items[left], items[j]);
        } else {
            ++j;
            std::swap(items[j], items[right]);
        }
        if (j <= k)
            left = j + 1;
        if (k <= j)
            right = j - 1;
    }
}

// Dimensions whose extents one pass over a node's points gathers.
constexpr int kMaxPassDimensions = 8;

template <class Items>
struct Builder {
    using Item = typename Items::Item;
    Items items;
    int dim;
    std::vector<Node>& nodes;
    Item* work;

    // The subtree of the tree-order positions [begin, end) at node index; a node of s > bucket
    // points splits at the median of its widest dimension (the first of equally wide ones), the
    // left child taking (s + 1) / 2. Equal coordinates are ordered by point index, so the tree
    // does not depend on how the selection is carried out.
    void node(std::int32_t index, std::int32_t begin, std::int32_t end) {
        Node& nd = nodes[static_cast<std::size_t>(index)];
        nd.begin = begin;
        nd.end = end;
        if (end - begin <= kBucketSize)
            return;
        // The extent of every dimension in one pass over the range.
        float low[kMaxPassDimensions], high[kMaxPassDimensions];
        int widest = 0;
        float widestExtent = -1.0f;
        for (int d0 = 0; d0 < dim; d0 += kMaxPassDimensions) {
            const int count = std::min(kMaxPassDimensions, dim - d0);
            std::fill_n(low, count, FLT_MAX);
            std::fill_n(high, count, -FLT_MAX);
            for (std::int32_t i = begin; i < end; ++i)
                for (int d = 0; d < count; ++d) {
                    const float v = items.coordinate(work[i], d0 + d);
                    low[d] = std::min(low[d], v);
                    high[d] = std::max(high[d], v);
                }
            for (int d = 0; d < count; ++d)
                if (high[d] - low[d] > widestExtent) {
                    widestExtent = high[d] - low[d];
                    widest = d0 + d;
                }
        }
        const std::int32_t middle = begin + (end - begin + 1) / 2;
        selectNth(work, begin, end - 1, middle, [&](const Item& a, const Item& b) {
            const float va = items.coordinate(a, widest), vb = items.coordinate(b, widest);
            return va < vb || (va == vb && Items::index(a) < Items::index(b));
        });
        float leftHigh = -FLT_MAX;
        for (std::int32_t i = begin; i < middle; ++i)
            leftHigh = std::max(leftHigh, items.coordinate(work[i], widest));
        nd.dim = widest;
        nd.leftHigh = leftHigh;
        nd.rightLow = items.coordinate(work[middle], widest);
        nd.right = static_cast<std::int32_t>(index + 1 + nodeCount(middle - begin));
        const std::int32_t right = nd.right;
        if (end - begin >= kTaskPoints) {
#pragma omp task default(shared) firstprivate(index, begin, middle)
            node(index + 1, begin, middle);
            node(right, middle, end);
#pragma omp taskwait
        } else {
            node(index + 1, begin, middle);
            node(right, middle, end);
        }
    }

    void run(std::int32_t n) {
#pragma omp parallel if (n >= 2 * kTaskPoints)
#pragma omp single
        node(0, 0, n);
    }
};

// Builds with coordinate records of Dim floats; fills the order and the coordinates in tree order.
template <int Dim>
void buildWithRecords(const float* points, std::int32_t n, std::vector<Node>& nodes, std::int32_t* order,
                      float* coords) {
    using Items = RecordItems<Dim>;
    std::vector<typename Items::Item> work(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        std::copy_n(points + static_cast<std::ptrdiff_t>(i) * Dim, Dim, work[static_cast<std::size_t>(i)].x);
        work[static_cast<std::size_t>(i)].index = i;
    }
    Builder<Items>{Items{}, Dim, nodes, work.data()}.run(n);
    for (std::int32_t i = 0; i < n; ++i) {
        order[i] = work[static_cast<std::size_t>(i)].index;
        std::copy_n(work[static_cast<std::size_t>(i)].x, Dim, coords + static_cast<std::ptrdiff_t>(i) * Dim);
    }
}

// Coordinates as unsigned keys in the order of the floats, both zeros alike as they compare
// equal; the order of NaNs is left open as the comparison's is.
inline std::uint32_t orderedKey(float v) {
    v += 0.0f;
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Point indices written to out in ascending (coordinate d, index): three stable counting passes
// of 11 bits each over indices taken in ascending order.
void sortByCoordinate(const float* points, int dim, int d, std::int32_t n, std::int32_t* out,
                      std::uint32_t* keys0, std::uint32_t* keys1, std::int32_t* index0,
                      std::int32_t* index1) {
    constexpr int kBits = 11, kBuckets = 1 << kBits;
    constexpr std::uint32_t kMask = kBuckets - 1;
    std::vector<std::int32_t> start(3 * kBuckets, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t key = orderedKey(points[static_cast<std::ptrdiff_t>(i) * dim + d]);
        keys0[i] = key;
        ++start[key & kMask];
        ++start[kBuckets + ((key >> kBits) & kMask)];
        ++start[2 * kBuckets + (key >> 2 * kBits)];
    }
    for (int pass = 0; pass < 3; ++pass) {
        std::int32_t sum = 0;
        for (int b = 0; b < kBuckets; ++b) {
            const std::int32_t c = start[pass * kBuckets + b];
            start[pass * kBuckets + b] = sum;
            sum += c;
        }
    }
    std::int32_t* at = start.data();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t key = keys0[i];
        const std::int32_t slot = at[key & kMask]++;
        keys1[slot] = key;
        index1[slot] = i;
    }
    at += kBuckets;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t key = keys1[i];
        const std::int32_t slot = at[(key >> kBits) & kMask]++;
        keys0[slot] = key;
        index0[slot] = index1[i];
    }
    at += kBuckets;
    for (std::int32_t i = 0; i < n; ++i)
        out[at[keys0[i] >> 2 * kBits]++] = index0[i];
}

// The same tree as Builder, from the points sorted once along every dimension: a node's extents
// are the ends of its lists, the median is the middle of the list of the split dimension, and
// the other lists are split stably by a left/right mark per point, so every child's lists stay
// sorted. List d of a node lies in buffer (side >> d) & 1; the split dimension's list stays put.
template <int Dim>
struct PresortedBuilder {
    const float* points;  // by the labels the lists hold, which the leaves write to order
    std::vector<Node>& nodes;
    std::int32_t* lists[Dim][2];
    std::uint8_t* isLeft;
    std::int32_t* order;

    float coordinate(std::int32_t p, int d) const { return points[static_cast<std::ptrdiff_t>(p) * Dim + d]; }

    void node(std::int32_t index, std::int32_t begin, std::int32_t end, unsigned side) {
        Node& nd = nodes[static_cast<std::size_t>(index)];
        nd.begin = begin;
        nd.end = end;
        if (end - begin <= kBucketSize) {
            const std::int32_t* list = lists[0][side & 1u];
            std::copy(list + begin, list + end, order + begin);
            return;
        }
        int widest = 0;
        float widestExtent = -1.0f;
        for (int d = 0; d < Dim; ++d) {
            const std::int32_t* list = lists[d][(side >> d) & 1u];
            const float extent = coordinate(list[end - 1], d) - coordinate(list[begin], d);
            if (extent > widestExtent) {
                widestExtent = extent;
                widest = d;
            }
        }
        const std::int32_t middle = begin + (end - begin + 1) / 2;
        const std::int32_t* split = lists[widest][(side >> widest) & 1u];
        nd.dim = widest;
        nd.leftHigh = coordinate(split[middle - 1], widest);
        nd.rightLow = coordinate(split[middle], widest);
        nd.right = static_cast<std::int32_t>(index + 1 + nodeCount(middle - begin));
        // Locals, as the byte stores could otherwise alias the members.
        std::uint8_t* const mark = isLeft;
        for (std::int32_t i = begin; i < middle; ++i)
            mark[split[i]] = 1;
        for (std::int32_t i = middle; i < end; ++i)
            mark[split[i]] = 0;
        unsigned childSide = side;
        for (int d = 0; d < Dim; ++d) {
            if (d == widest)
                continue;
            const unsigned from = (side >> d) & 1u;
            const std::int32_t* const src = lists[d][from];
            std::int32_t* const dst = lists[d][from ^ 1u];
            std::int32_t l = begin, r = middle;
            for (std::int32_t i = begin; i < end; ++i) {
                const std::int32_t p = src[i];
                const std::int32_t left = mark[p];
                // Without a branch: which side a point falls on is not predictable.
                dst[r + ((l - r) & -left)] = p;
                l += left;
                r += 1 - left;
            }
            childSide ^= 1u << d;
        }
        const std::int32_t right = nd.right;
        if (end - begin >= kTaskPoints) {
#pragma omp task default(shared) firstprivate(index, begin, middle, childSide)
            node(index + 1, begin, middle, childSide);
            node(right, middle, end, childSide);
#pragma omp taskwait
        } else {
            node(index + 1, begin, middle, childSide);
            node(right, middle, end, childSide);
        }
    }
};

// Builds from sorted lists; fills the order and the coordinates in tree order. The lists hold
// labels, the points' ranks along dimension 0: a node's labels then lie in the band of its extent
// along that dimension, so the marks of a deep node are near each other in memory.
template <int Dim>
void buildPresorted(const float* points, std::int32_t n, std::vector<Node>& nodes, std::int32_t* order,
                    float* coords) {
    const auto count = static_cast<std::size_t>(n);
    std::vector<std::int32_t> storage(2 * Dim * count);
    std::vector<std::int32_t> pointOfLabel(count);
    std::vector<float> byLabel(count * Dim);
    std::vector<std::uint8_t> isLeft(count);
    PresortedBuilder<Dim> builder{byLabel.data(), nodes, {}, isLeft.data(), order};
    for (int d = 0; d < Dim; ++d)
        for (int b = 0; b < 2; ++b)
            builder.lists[d][b] = storage.data() + (2 * d + b) * count;
    {
        std::vector<std::uint32_t> keys(2 * count);
        // The second buffers are free until the split: the sort's index scratch.
        for (int d = 0; d < Dim; ++d)
            sortByCoordinate(points, Dim, d, n, builder.lists[d][0], keys.data(), keys.data() + count,
                             builder.lists[0][1], builder.lists[Dim - 1][1]);
    }
    std::int32_t* const xList = builder.lists[0][0];
    std::int32_t* const labelOf = builder.lists[0][1];
    for (std::int32_t l = 0; l < n; ++l) {
        const std::int32_t p = xList[l];
        pointOfLabel[static_cast<std::size_t>(l)] = p;
        labelOf[p] = l;
        std::copy_n(points + static_cast<std::ptrdiff_t>(p) * Dim, Dim,
                    byLabel.data() + static_cast<std::ptrdiff_t>(l) * Dim);
        xList[l] = l;
    }
    for (int d = 1; d < Dim; ++d)
        for (std::int32_t i = 0; i < n; ++i)
            builder.lists[d][0][i] = labelOf[builder.lists[d][0][i]];
#pragma omp parallel if (n >= 2 * kTaskPoints)
#pragma omp single
    builder.node(0, 0, n, 0u);
    // The leaves wrote labels.
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t l = order[i];
        order[i] = pointOfLabel[static_cast<std::size_t>(l)];
        std::copy_n(byLabel.data() + static_cast<std::ptrdiff_t>(l) * Dim, Dim,
                    coords + static_cast<std::ptrdiff_t>(i) * Dim);
    }
}

// One search: the k best so far in (distance, index) order, the leaves left to visit, and the
// squared offset of the query from the current cell along each dimension.
struct Search {
    const float* query;
    const float* coords;
    const std::int32_t* order;
    const Node* nodes;
    int dim;
    int k;
    std::int32_t* indices;
    float* distances;
    float* offsets;
    int found = 0;
    int checks;

    float worst() const { return found == k ? distances[k - 1] : FLT_MAX; }

    void offer(float d, std::int32_t index) {
        int slot;
        if (found < k) {
            slot = found++;
        } else {
            if (d > distances[k - 1] || (d == distances[k - 1] && index > indices[k - 1]))
                return;
            slot = k - 1;
        }
        for (;
             slot > 0 && (d < distances[slot - 1] || (d == distances[slot - 1] && index < indices[slot - 1]));
             --slot) {
            distances[slot] = distances[slot - 1];
            indices[slot] = indices[slot - 1];
        }
        distances[slot] = d;
        indices[slot] = index;
    }

    void leaf(const Node& nd) {
        --checks;
        for (std::int32_t i = nd.begin; i < nd.end; ++i) {
            const float d = squaredDistance(query, coords + static_cast<std::ptrdiff_t>(i) * dim, dim);
            if (found < k || d <= distances[k - 1])
                offer(d, order[i]);
        }
    }

    // bound: the squared distance from the query to the cell of node index, as far as the
    // offsets tell.
    void visit(std::int32_t index, float bound) {
        const Node& nd = nodes[index];
        if (nd.dim < 0) {
            leaf(nd);
            return;
        }
        const float v = query[nd.dim];
        const float toLeft = v - nd.leftHigh, toRight = v - nd.rightLow;
        const bool nearLeft = toLeft + toRight < 0.0f;
        const float cut = nearLeft ? toRight : toLeft;
        visit(nearLeft ? index + 1 : nd.right, bound);
        if (checks <= 0)
            return;
        const float saved = offsets[nd.dim];
        const float farBound = bound - saved + cut * cut;
        // At the k-th distance a point can still win on its index; the slack covers the rounding
        // of the bound's running sum, so no point at or below the k-th distance is cut off.
        if (farBound <= worst() * (1.0f + 1e-5f)) {
            offsets[nd.dim] = cut * cut;
            visit(nearLeft ? nd.right : index + 1, farBound);
            offsets[nd.dim] = saved;
        }
    }
};

}  // namespace
}  // namespace kd_search

bool KdSearchTree::build(const float* points, int dimension, int n) {
    nodes_.clear();
    order_.clear();
    coords_.clear();
    dimension_ = 0;
    if (!points || dimension <= 0 || n <= 0)
        return false;
    try {
        nodes_.resize(static_cast<std::size_t>(kd_search::nodeCount(n)));
        order_.resize(static_cast<std::size_t>(n));
        coords_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(dimension));
        if (dimension == 2) {
            kd_search::buildPresorted<2>(points, n, nodes_, order_.data(), coords_.data());
        } else if (dimension == 3) {
            kd_search::buildWithRecords<3>(points, n, nodes_, order_.data(), coords_.data());
        } else {
            for (int i = 0; i < n; ++i)
                order_[static_cast<std::size_t>(i)] = i;
            kd_search::Builder<kd_search::IndexItems>{{points, dimension}, dimension, nodes_, order_.data()}
                .run(n);
            for (std::size_t i = 0; i < order_.size(); ++i)
                std::copy_n(points + static_cast<std::ptrdiff_t>(order_[i]) * dimension, dimension,
                            coords_.data() + i * static_cast<std::size_t>(dimension));
        }
    } catch (const std::bad_alloc&) {
        nodes_ = {};
        order_ = {};
        coords_ = {};
        return false;
    }
    dimension_ = dimension;
    return true;
}

int KdSearchTree::knnSearch(const float* query, std::int32_t* indices, float* distances, int k, int maxChecks,
                            KdSearchHeap* heap) const {
    if (!query || !indices || !distances || !heap)
        return -1;
    if (nodes_.empty() || k < 1 || maxChecks < 1)
        return 0;
    constexpr int kStackDimensions = 64;
    float stackOffsets[kStackDimensions] = {};
    std::vector<float> heapOffsets;
    if (dimension_ > kStackDimensions)
        heapOffsets.assign(static_cast<std::size_t>(dimension_), 0.0f);
    kd_search::Search search{query,
                             coords_.data(),
                             order_.data(),
                             nodes_.data(),
                             dimension_,
                             k,
                             indices,
                             distances,
                             dimension_ > kStackDimensions ? heapOffsets.data() : stackOffsets,
                             0,
                             maxChecks};
    search.visit(0, 0.0f);
    return search.found;
}
