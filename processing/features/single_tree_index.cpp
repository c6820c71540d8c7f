/*
 * Builds balanced kd-trees over descriptor rows and answers two-nearest queries from them best bin
 * first. KdTree::build() fixes the shape with layout(), sorts points into it with repeated passes
 * of split(), then lets setBounds() store the cell extents; only then does complete_ open the tree
 * to searches. The float and byte searches share walk() and differ in the distance taken at a
 * leaf. SingleTreeIndex keeps a tree per class, and match() hands matchAll() a factory of
 * searchers, each with its own heap, while the trees are only read.
 */
#include "processing/features/single_tree_index.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <memory>
#include <new>

#include "numerics/cpu_features.h"
#include "numerics/quick_select.h"
#include "numerics/squared_distance.h"
#include "processing/features/byte_descriptors.h"
#include "processing/features/descriptor_matching.h"

void KdTree::clear() {
    // Swapping with an empty vector gives the memory back, which vector::clear() would not do.
    std::vector<TreeNode>().swap(nodes_);
    nodeCount_ = 0;
    points_ = nullptr;
    d_ = n_ = 0;
    complete_ = false;
    std::vector<std::uint8_t>().swap(bytes_);
    std::vector<double>().swap(inverseLengths_);
}

// Numbers the subtree of count points from node on and returns the index just past it. A subtree
// of k points takes 2k - 1 nodes: with 5 points at node 0, the left child is node 1 with 3 points,
// the right is node 6 with 2, and 9 is returned. dim -1 marks a node not yet split, first -1 one
// whose range is not yet known.
int KdTree::layout(int node, int count) {
    TreeNode& n = nodes_[static_cast<std::size_t>(node)];
    n.leafCount = count;
    n.dim = -1;
    n.first = -1;
    n.left = n.right = -1;
    if (count <= 1)
        return node + 1;
    const int leftCount = (count + 1) / 2;
    const int left = node + 1;
    const int right = layout(left, leftCount);
    n.left = left;
    n.right = right;
    return layout(right, count - leftCount);
}

// Partitions the node's range of order between its children. Nodes split at the same time own
// disjoint ranges, and values is indexed by point, so threads share both arrays without touching
// the same element; sums is scratch for one thread.
void KdTree::split(TreeNode& node, std::int32_t* order, float* values, float* sums) {
    const int k = node.leafCount;
    const int first = node.first;
    float* sum = sums;
    float* sumsq = sums + d_;
    std::fill(sums, sums + 2 * d_, 0.0f);
    for (int i = 0; i < k; ++i) {
        const float* x = points_ + static_cast<std::ptrdiff_t>(order[first + i]) * d_;
        for (int j = 0; j < d_; ++j) {
            sum[j] += x[j];
            sumsq[j] += x[j] * x[j];
        }
    }
    // Ties go to the lowest dimension; with no positive spread the dimension is 0.
    int dim = 0;
    float widest = 0.0f;
    for (int j = 0; j < d_; ++j) {
        // This is k times the variance, which ranks dimensions as the variance does: 1, 2 and 6
        // give 41 - 81 / 3 = 14.
        const float spread = sumsq[j] - sum[j] * sum[j] / static_cast<float>(k);
        if (spread > widest) {
            widest = spread;
            dim = j;
        }
    }
    std::int32_t* range = order + first;
    for (int i = 0; i < k; ++i)
        values[range[i]] = points_[static_cast<std::ptrdiff_t>(range[i]) * d_ + dim];
    // h must equal the leftCount of layout(), or the ranges would not fit the children's sizes. As
    // k is at least 2 here, h is below k and range[h] exists.
    const int h = (k + 1) / 2;
    quickSelectByValue(values, range, k, h);
    float a = values[range[0]];
    for (int i = 1; i < h; ++i)
        a = std::max(a, values[range[i]]);
    node.dim = dim;
    // The plane lies halfway between the left part's largest value and the value at h: for 1, 2,
    // 4, 7, 9, h is 3 and the split (4 + 7) / 2 = 5.5.
    node.split = (a + values[range[h]]) * 0.5f;
    // Publishing the children's ranges is the last step: it makes them splittable.
    __atomic_store_n(&nodes_[static_cast<std::size_t>(node.left)].first, first, __ATOMIC_RELEASE);
    __atomic_store_n(&nodes_[static_cast<std::size_t>(node.right)].first, first + h, __ATOMIC_RELEASE);
}

// Walks down with the current cell in low and high, narrowing one side for each child and
// restoring it afterwards, so one pair of arrays serves the whole recursion.
void KdTree::setBounds(int index, float* low, float* high, const std::int32_t* order) {
    TreeNode& node = nodes_[static_cast<std::size_t>(index)];
    if (node.leafCount <= 1) {
        // Until here a leaf's first is a position in order; it becomes the point's index, so order
        // can go after the build. A second run over the same tree would translate it twice.
        node.first = order[node.first];
        return;
    }
    const int dim = node.dim;
    node.cellLow = low[dim];
    node.cellHigh = high[dim];
    const float savedHigh = high[dim];
    high[dim] = node.split;
    setBounds(node.left, low, high, order);
    high[dim] = savedHigh;
    const float savedLow = low[dim];
    low[dim] = node.split;
    setBounds(node.right, low, high, order);
    low[dim] = savedLow;
}

void KdTree::build(const float* points, int n, int d, bool parallel) {
    clear();
    if (!points || n <= 0 || d <= 0 || n > INT_MAX / 2)
        return;
    std::vector<std::int32_t> order;
    std::vector<float> values, low, high;
    try {
        nodes_.assign(static_cast<std::size_t>(2) * n, TreeNode{});
        order.resize(static_cast<std::size_t>(n));
        values.resize(static_cast<std::size_t>(n));
        low.assign(static_cast<std::size_t>(d), -FLT_MAX);
        high.assign(static_cast<std::size_t>(d), FLT_MAX);
    } catch (const std::bad_alloc&) {
        clear();
        return;
    }
    points_ = points;
    n_ = n;
    d_ = d;
    layout(0, n);
    nodeCount_ = 2 * n - 1;
    nodes_[0].first = 0;
    for (int i = 0; i < n; ++i)
        order[static_cast<std::size_t>(i)] = i;

    std::atomic<bool> failed{false};
    // Each pass splits the nodes whose range is known. Children come after their parent in
    // pre-order, so a pass may split several levels; a child visited before its parent has
    // published waits for the next pass. A pass without a split ends the build.
    for (;;) {
        int splits = 0;
#pragma omp parallel if (parallel) reduction(+ : splits)
        {
            // Allocated inside the region to give each thread its own sums, and without throwing,
            // as an exception must not leave a parallel region. A thread without sums still enters
            // the loop, which the whole team has to reach, but splits nothing.
            std::unique_ptr<float[]> sums(new (std::nothrow) float[2 * static_cast<std::size_t>(d)]);
            if (!sums)
                failed = true;
#pragma omp for schedule(dynamic, 1)
            for (int i = 0; i < nodeCount_; ++i) {
                TreeNode& node = nodes_[static_cast<std::size_t>(i)];
                if (sums && node.leafCount > 1 && node.dim == -1 &&
                    __atomic_load_n(&node.first, __ATOMIC_ACQUIRE) >= 0) {
                    split(node, order.data(), values.data(), sums.get());
                    ++splits;
                }
            }
        }
        if (failed || splits == 0)
            break;
    }
    // complete_ stays false, so searches of the partly split tree return 0.
    if (failed)
        return;
    setBounds(0, low.data(), high.data(), order.data());
    complete_ = true;
}

// full(p) gives the distance of a point; bounded(p, limit) may give anything not below limit once
// the point cannot beat it, since such a result is dropped. With two candidates held, distance[0]
// <= distance[1].
template <typename Full, typename Bounded>
inline int KdTree::walk(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap,
                        Full&& full, Bounded&& bounded) const {
    if (!complete_)
        return 0;
    heap.clear();
    heap.push(0.0f, 0);
    int found = 0;
    float bound = FLT_MAX;
    while (!heap.empty() && checks > 0) {
        --checks;
        // Until two candidates exist the bound stays at FLT_MAX, so that a single near point does
        // not cut off the search for the second.
        if (found == 2)
            bound = distance[1];
        const SearchHeap::Entry e = heap.pop();
        // The heap yields its smallest key first, so the cells still waiting cannot hold anything
        // nearer either.
        if (bound <= e.key)
            break;
        std::int32_t index = e.node;
        for (;;) {
            const TreeNode& node = nodes_[static_cast<std::size_t>(index)];
            if (node.leafCount <= 1)
                break;
            const float v = q[node.dim];
            const float diff = v - node.split;
            // The far cell replaces the query's distance to this cell in dim.
            const bool right = diff > 0.0f;
            const float out = right ? v - node.cellHigh : node.cellLow - v;
            // e.key holds for the whole descent, as the near child keeps the side of the cell
            // closest to q. For a cell [2, 10] split at 4 and v = 1, q is already 1 outside, so
            // the far cell's key is e.key + 9 - 1.
            float key = e.key + diff * diff;
            if (out > 0.0f)
                key -= out * out;
            if (bound > key)
                heap.push(key, right ? node.left : node.right);
            index = right ? node.right : node.left;
        }
        const std::int32_t p = nodes_[static_cast<std::size_t>(index)].first;
        if (found < 2) {
            best[found] = p;
            distance[found] = full(p);
            if (++found == 2 && distance[1] < distance[0]) {
                std::swap(best[0], best[1]);
                std::swap(distance[0], distance[1]);
            }
            continue;
        }
        const float s = bounded(p, distance[1]);
        // Written as a negation so that a NaN distance is dropped too.
        if (!(s < distance[1]))
            continue;
        // From distances 4 and 9, s = 3 leaves 3 and 4, while s = 6 leaves 4 and 6.
        if (s < distance[0]) {
            best[1] = best[0];
            distance[1] = distance[0];
            best[0] = p;
            distance[0] = s;
        } else {
            best[1] = p;
            distance[1] = s;
        }
    }
    return found;
}

int KdTree::search(const float* q, std::int32_t best[2], float distance[2], int checks,
                   SearchHeap& heap) const {
    const auto row = [&](std::int32_t p) { return points_ + static_cast<std::ptrdiff_t>(p) * d_; };
    return walk(
        q, best, distance, checks, heap, [&](std::int32_t p) { return squaredDistance(q, row(p), d_); },
        [&](std::int32_t p, float bound) { return squaredDistanceBounded(q, row(p), d_, bound); });
}

template <typename Dot>
inline int KdTree::walkBytes(const float* q, const ByteRow& bytes, std::int32_t best[2], float distance[2],
                             int checks, SearchHeap& heap, Dot&& dot) const {
    // The cell keys in walk() come from the float q and these distances from unit-length bytes;
    // the two are compared directly, so pruning relies on both having the same scale.
    const auto leaf = [&](std::int32_t p) {
        const auto at = static_cast<std::size_t>(p);
        ByteRow row;
        row.bytes = bytes_.data() + at * static_cast<std::size_t>(d_);
        row.inverseLength = inverseLengths_[at];
        row.unit = row.inverseLength > 0.0 ? 1.0 : 0.0;
        return unitSquaredDistance(bytes, row, dot(bytes.bytes, row.bytes, d_));
    };
    // The limit is ignored: the integer dot product is taken over the whole row in either case.
    return walk(q, best, distance, checks, heap, leaf, [&](std::int32_t p, float) { return leaf(p); });
}

// Flattened so that the AVX2 dot product inlines into the loop compiled for AVX2 (without FMA,
// which the double arithmetic around it must not take).
__attribute__((target("avx2"), flatten)) int KdTree::walkBytesAvx2(const float* q, const ByteRow& bytes,
                                                                   std::int32_t best[2], float distance[2],
                                                                   int checks, SearchHeap& heap) const {
    return walkBytes(q, bytes, best, distance, checks, heap, &byteDotAvx2);
}

int KdTree::search(const float* q, const ByteRow& bytes, std::int32_t best[2], float distance[2], int checks,
                   SearchHeap& heap) const {
    if (bytes_.empty())
        return 0;
    // The processor is asked at run time, since walkBytesAvx2() must not run without AVX2.
    if (cpuFeatures() & kCpuAvx2)
        return walkBytesAvx2(q, bytes, best, distance, checks, heap);
    return walkBytes(q, bytes, best, distance, checks, heap, &byteDotPortable);
}

void KdTree::quantiseRows() {
    std::vector<std::uint8_t>().swap(bytes_);
    std::vector<double>().swap(inverseLengths_);
    if (!complete_)
        return;
    const auto n = static_cast<std::size_t>(n_);
    const auto d = static_cast<std::size_t>(d_);
    // Both arrays are obtained or neither is kept, so a non-empty bytes_ implies an inverse length
    // for each row.
    try {
        bytes_.resize(n * d);
        inverseLengths_.resize(n);
    } catch (const std::bad_alloc&) {
        std::vector<std::uint8_t>().swap(bytes_);
        std::vector<double>().swap(inverseLengths_);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        quantiseDescriptor(points_ + i * d, d_, bytes_.data() + i * d);
        inverseLengths_[i] = inverseByteLength(bytes_.data() + i * d, d_);
    }
}

std::int32_t KdTree::leafOf(const float* q) const {
    if (!complete_)
        return 0;
    std::int32_t index = 0;
    for (;;) {
        const TreeNode& node = nodes_[static_cast<std::size_t>(index)];
        if (node.leafCount <= 1)
            return index;
        // The same test as in walk(), so this is the first leaf a search of q reaches. The result
        // is a node index, not a point index.
        index = q[node.dim] - node.split > 0.0f ? node.right : node.left;
    }
}

bool SingleTreeIndex::build(const FeatureSet& set, bool parallel) {
    trees_.clear();
    classStart_.clear();
    descriptorLength_ = set.descriptorSize();
    // match() follows this copy, so a later setByteDescriptors() cannot ask for byte rows the
    // trees lack.
    builtWithBytes_ = byteDescriptors_;
    const int classes = descriptor_matching::classCount(set);
    // Nothing to index, or sizes beyond an int, leaves no trees and still counts as success.
    if (classes == 0 || descriptorLength_ == 0 || descriptorLength_ > static_cast<std::uint64_t>(INT_MAX) ||
        set.size() > static_cast<std::uint64_t>(INT_MAX))
        return true;
    trees_.resize(static_cast<std::size_t>(classes));
    classStart_.assign(static_cast<std::size_t>(classes), 0);
    const int d = static_cast<int>(descriptorLength_);
    descriptor_matching::forEachClassRun(set, classes, [&](int c, std::int64_t first, std::int64_t count) {
        KdTree& tree = trees_[static_cast<std::size_t>(c)];
        // The tree numbers points from the start of its class: with first = 40, its point 3 is row
        // 43 of the set. A class without points keeps an incomplete tree, which finds nothing.
        tree.build(set.descriptors() + first * d, static_cast<int>(count), d, parallel);
        if (builtWithBytes_)
            tree.quantiseRows();
        classStart_[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(first);
    });
    return true;
}

namespace {

// A matching thread's heap, and in the byte form the bytes of the query it searches.
class TreeSearcher {
public:
    TreeSearcher(const std::vector<KdTree>& trees, int checks, bool bytes, std::uint64_t length)
        : trees_(trees), checks_(checks), bytes_(bytes) {
        if (bytes_)
            query_.resize(static_cast<std::size_t>(length));
    }
    bool ready() const { return heap_.ready(); }
    void searchBatch(const descriptor_matching::Query* queries, int count,
                     descriptor_matching::Answer* answers) {
        // The heap and query_ are reused from query to query: walk() empties the heap first, and
        // each row is searched before the next is made.
        for (int i = 0; i < count; ++i) {
            descriptor_matching::Answer& a = answers[i];
            const KdTree& tree = trees_[static_cast<std::size_t>(queries[i].c)];
            if (!bytes_) {
                a.found = tree.search(queries[i].descriptor, a.best, a.distance, checks_, heap_);
                continue;
            }
            const ByteRow row = byteQuery(queries[i].descriptor, queries[i].bytes,
                                          static_cast<int>(query_.size()), query_.data());
            a.found = tree.search(queries[i].descriptor, row, a.best, a.distance, checks_, heap_);
        }
    }

private:
    const std::vector<KdTree>& trees_;
    int checks_;
    bool bytes_;
    std::vector<std::uint8_t> query_;
    SearchHeap heap_;
};

}  // namespace

// checks_ and ratio_ are read here, so changing them needs no new build. Query bytes are passed on
// only when the trees have the byte form.
bool SingleTreeIndex::match(const FeatureSet& query, std::int32_t* out, bool parallel,
                            const std::uint8_t* queryBytes) const {
    descriptor_matching::matchAll(
        query, builtWithBytes_ ? queryBytes : nullptr, out, parallel, descriptorLength_, classStart_, ratio_,
        [&] { return TreeSearcher(trees_, checks_, builtWithBytes_, descriptorLength_); },
        [&](int c, const float* q) { return trees_[static_cast<std::size_t>(c)].leafOf(q); });
    return true;
}
