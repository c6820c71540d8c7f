#include "processing/features/descriptor_index.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/random.h"
#include "numerics/squared_distance.h"
#include "processing/features/search_heap.h"
#include "processing/features/single_tree_index.h"

namespace {

constexpr int kLength = 16;

using Row = std::vector<float>;

void add(FeatureSet& set, int classId, const Row& row) {
    Keypoint k;
    k.classId = classId;
    ASSERT_TRUE(set.append(k, row.data()));
}

FeatureSet& emptySet(FeatureSet& set, std::uint64_t length = kLength) {
    EXPECT_TRUE(set.resize(0, length));
    return set;
}

Row rowWith(std::initializer_list<std::pair<int, float>> entries) {
    Row r(kLength, 0.0f);
    for (const auto& e : entries)
        r[static_cast<size_t>(e.first)] = e.second;
    return r;
}

// Runs one index kind: build over indexed, match query, return out (one entry past the query
// size carries a sentinel that must survive).
using Matcher = std::function<std::vector<std::int32_t>(const FeatureSet&, const FeatureSet&, int checks)>;

struct Kind {
    const char* name;
    Matcher run;
};

std::vector<std::int32_t> runMatch(const FeatureSet& query, const std::function<void(std::int32_t*)>& match) {
    std::vector<std::int32_t> out(query.size() + 1, 12345);
    match(out.data());
    EXPECT_EQ(out.back(), 12345) << "wrote past the query count";
    out.pop_back();
    return out;
}

const Kind kKinds[] = {
    {"forest",
     [](const FeatureSet& indexed, const FeatureSet& query, int checks) {
         DescriptorIndex index;
         index.setTreeCount(4);
         index.setChecks(checks);
         index.build(indexed, true);
         return runMatch(query, [&](std::int32_t* out) { EXPECT_TRUE(index.match(query, out, true)); });
     }},
    {"single tree",
     [](const FeatureSet& indexed, const FeatureSet& query, int checks) {
         SingleTreeIndex index;
         index.setChecks(checks);
         index.build(indexed, true);
         return runMatch(query, [&](std::int32_t* out) { EXPECT_TRUE(index.match(query, out, true)); });
     }},
};

// The contract both index kinds share, as a table of indexed sets, queries and answers.
TEST(DescriptorIndexes, SharedContract) {
    const Row origin(kLength, 0.0f);
    const Row far = rowWith({{5, 30.0f}});
    struct Case {
        const char* what;
        std::vector<std::pair<int, Row>> indexed;  // grouped by class
        std::vector<std::pair<int, Row>> queries;
        int checks;
        std::vector<std::int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"class -1, above the highest, beyond 255, and a control of class 1",
         {{0, far}, {1, rowWith({{0, 4.0f}, {1, 4.0f}, {2, 4.0f}})}, {1, rowWith({{3, 10.0f}})}, {1, far}},
         {{-1, origin}, {2, origin}, {256, origin}, {1, origin}},
         100,
         {-1, -1, -1, 1}},
        {"a class of one keypoint never matches",
         {{0, origin}, {1, far}, {1, rowWith({{2, 1.0f}})}},
         {{0, origin}},
         100,
         {-1}},
        {"two identical nearest descriptors", {{0, origin}, {0, origin}, {0, far}}, {{0, origin}}, 100, {-1}},
        {"best 48 against second 100 passes 0.49",
         {{0, far}, {0, rowWith({{10, 10.0f}})}, {0, rowWith({{0, 4.0f}, {1, 4.0f}, {2, 4.0f}})}},
         {{0, origin}},
         100,
         {2}},
        {"best 49 against second 100 does not",
         {{0, far}, {0, rowWith({{10, 10.0f}})}, {0, rowWith({{0, 7.0f}})}},
         {{0, origin}},
         100,
         {-1}},
        {"one check compares one point only",
         {{0, rowWith({{10, 10.0f}})}, {0, rowWith({{0, 1.0f}})}},
         {{0, origin}},
         1,
         {-1}},
        {"two checks reach both points of a class",
         {{0, rowWith({{10, 10.0f}})}, {0, rowWith({{0, 1.0f}})}},
         {{0, origin}},
         2,
         {1}},
        {"an empty query", {{0, origin}, {0, far}}, {}, 100, {}},
    };
    for (const Kind& kind : kKinds)
        for (const Case& c : cases) {
            FeatureSet indexed, query;
            emptySet(indexed);
            emptySet(query);
            for (const auto& e : c.indexed)
                add(indexed, e.first, e.second);
            for (const auto& e : c.queries)
                add(query, e.first, e.second);
            EXPECT_EQ(kind.run(indexed, query, c.checks), c.expected) << kind.name << ": " << c.what;
        }
}

TEST(DescriptorIndexes, QueriesOfAnotherLengthOrAgainstNothingGetMinusOne) {
    for (const Kind& kind : kKinds) {
        FeatureSet indexed, query, shorter, none;
        emptySet(indexed);
        emptySet(query);
        emptySet(shorter, 8);
        emptySet(none);
        add(indexed, 0, Row(kLength, 0.0f));
        add(indexed, 0, rowWith({{3, 5.0f}}));
        add(query, 0, Row(kLength, 0.0f));
        add(shorter, 0, Row(8, 0.0f));
        EXPECT_EQ(kind.run(indexed, query, 10), std::vector<std::int32_t>{0}) << kind.name;
        EXPECT_EQ(kind.run(indexed, shorter, 10), std::vector<std::int32_t>{-1}) << kind.name;
        EXPECT_EQ(kind.run(none, query, 10), std::vector<std::int32_t>{-1}) << kind.name;
    }
}

TEST(SearchHeap, PopsInKeyOrderAndGrowsPastItsFirstArray) {
    SearchHeap heap(2);
    std::mt19937 rng(1);
    std::vector<float> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(static_cast<float>(rng() % 17));
        heap.push(keys.back(), i);
    }
    EXPECT_EQ(heap.size(), 100);
    std::sort(keys.begin(), keys.end());
    for (float k : keys) {
        const SearchHeap::Entry e = heap.pop();
        ASSERT_EQ(e.key, k);
    }
    EXPECT_TRUE(heap.empty());
}

// Number of leaves under a node of a forest tree.
int forestLeaves(const KdForest& f, std::int32_t node) {
    const ForestNode& n = f.nodes()[static_cast<size_t>(node)];
    return n.left == -1 ? 1 : forestLeaves(f, n.left) + forestLeaves(f, n.right);
}

TEST(KdForest, EqualValuesAreHalvedAndEveryPointIsALeafOfEveryTree) {
    const std::vector<float> zeros(9 * kLength, 0.0f);
    KdForest forest;
    forest.build(zeros.data(), 9, kLength, 3, false);
    ASSERT_EQ(forest.nodes().size(), 2u * 9 * 3);
    for (int t = 0; t < 3; ++t) {
        const ForestNode& root = forest.nodes()[static_cast<size_t>(forest.root(t))];
        EXPECT_EQ(forest.root(t), t * 18);
        EXPECT_EQ(forestLeaves(forest, root.left), 4);  // 9 / 2
        EXPECT_EQ(forestLeaves(forest, root.right), 5);
    }
    KdForest single;
    single.build(zeros.data(), 1, kLength, 2, false);
    EXPECT_EQ(single.nodes()[0].left, -1);
    EXPECT_EQ(single.nodes()[0].dim, 0);
}

TEST(KdTree, SplitsAtTheMedianAndQueriesOnTheSplitGoLeft) {
    // Values 3.0 and 1.0 in dimension 2: split 2.0 with the 1.0 point on the left.
    std::vector<float> two(2 * kLength, 0.0f);
    two[2] = 3.0f;
    two[kLength + 2] = 1.0f;
    KdTree tree;
    tree.build(two.data(), 2, kLength, false);
    ASSERT_TRUE(tree.complete());
    ASSERT_EQ(tree.nodeCount(), 3);
    EXPECT_EQ(tree.nodes()[0].dim, 2);
    EXPECT_EQ(tree.nodes()[0].split, 2.0f);
    EXPECT_EQ(tree.nodes()[1].first, 1);
    Row q(kLength, 0.0f);
    q[2] = 2.0f;
    SearchHeap heap;
    std::int32_t best[2];
    float distance[2];
    ASSERT_EQ(tree.search(q.data(), best, distance, 1, heap), 1);
    EXPECT_EQ(best[0], 1);
    EXPECT_EQ(distance[0], 1.0f);
    ASSERT_EQ(tree.search(q.data(), best, distance, 2, heap), 2);

    // Three points: two on the left, one on the right.
    std::vector<float> three(3 * kLength, 0.0f);
    three[0] = 5.0f;
    three[kLength] = 1.0f;
    three[2 * kLength] = 3.0f;
    tree.build(three.data(), 3, kLength, false);
    ASSERT_EQ(tree.nodeCount(), 5);
    EXPECT_EQ(tree.nodes()[1].leafCount, 2);
    EXPECT_EQ(tree.nodes()[tree.nodes()[0].right].leafCount, 1);
    EXPECT_EQ(tree.nodes()[tree.nodes()[0].right].first, 0);
    EXPECT_EQ(tree.nodes()[0].split, 4.0f);
}

TEST(KdTree, AllZeroDescriptorsStayBalanced) {
    const int n = 11;
    const std::vector<float> zeros(n * kLength, 0.0f);
    KdTree tree;
    tree.build(zeros.data(), n, kLength, true);
    ASSERT_TRUE(tree.complete());
    std::vector<int> seen(n, 0);
    for (int i = 0; i < tree.nodeCount(); ++i) {
        const TreeNode& node = tree.nodes()[static_cast<size_t>(i)];
        if (node.leafCount <= 1) {
            ++seen[static_cast<size_t>(node.first)];
            continue;
        }
        EXPECT_EQ(node.dim, 0);
        EXPECT_EQ(node.split, 0.0f);
        EXPECT_EQ(tree.nodes()[static_cast<size_t>(node.left)].leafCount, (node.leafCount + 1) / 2);
        EXPECT_EQ(tree.nodes()[static_cast<size_t>(node.right)].leafCount, node.leafCount / 2);
    }
    for (int s : seen)
        EXPECT_EQ(s, 1);
}

// Descriptors of low intrinsic dimension (as gradient histograms are): non-negative mixtures of
// eight random directions, unit length.
std::vector<float> descriptorCloud(int count, int length, std::mt19937& rng) {
    static std::vector<float> basis;
    std::normal_distribution<float> normal(0.0f, 1.0f);
    if (basis.empty()) {
        std::mt19937 fixed(99);
        for (int i = 0; i < 8 * length; ++i)
            basis.push_back(std::fabs(normal(fixed)));
    }
    std::vector<float> out(static_cast<size_t>(count) * length);
    for (int i = 0; i < count; ++i) {
        float z[8];
        for (float& v : z)
            v = std::fabs(normal(rng)) + 0.05f * normal(rng);
        float norm = 0.0f;
        float* row = &out[static_cast<size_t>(i) * length];
        for (int k = 0; k < length; ++k) {
            float v = 0.0f;
            for (int j = 0; j < 8; ++j)
                v += z[j] * basis[static_cast<size_t>(j * length + k)];
            row[k] = v * v;
            norm += row[k] * row[k];
        }
        for (int k = 0; k < length; ++k)
            row[k] /= std::sqrt(norm);
    }
    return out;
}

struct MatchingScene {
    FeatureSet indexed, query;
    std::vector<std::int32_t> truth;  // brute force with the ratio test
};

// n indexed descriptors in two classes; queries are noisy copies of every fifth one and as many
// unrelated descriptors.
void makeScene(MatchingScene& s, int n, int length) {
    std::mt19937 rng(17);
    const std::vector<float> reference = descriptorCloud(n, length, rng);
    const std::vector<float> distractors = descriptorCloud(n / 5, length, rng);
    std::normal_distribution<float> noise(0.0f, 0.004f);
    ASSERT_TRUE(s.indexed.resize(0, static_cast<std::uint64_t>(length)));
    ASSERT_TRUE(s.query.resize(0, static_cast<std::uint64_t>(length)));
    const int half = n / 2;
    Keypoint k;
    for (int i = 0; i < n; ++i) {
        k.classId = i < half ? 0 : 1;
        ASSERT_TRUE(s.indexed.append(k, &reference[static_cast<size_t>(i) * length]));
    }
    std::vector<float> row(static_cast<size_t>(length));
    for (int i = 0; i < n; i += 5) {
        for (int j = 0; j < length; ++j)
            row[static_cast<size_t>(j)] = reference[static_cast<size_t>(i) * length + j] + noise(rng);
        k.classId = i < half ? 0 : 1;
        ASSERT_TRUE(s.query.append(k, row.data()));
        k.classId = (i / 5) % 2;
        ASSERT_TRUE(s.query.append(k, &distractors[static_cast<size_t>(i / 5) * length]));
    }
    const float* ref = s.indexed.descriptors();
    for (std::uint64_t q = 0; q < s.query.size(); ++q) {
        const float* d = s.query.descriptors() + q * length;
        const int c = s.query.keypoints()[q].classId;
        const int from = c == 0 ? 0 : half, to = c == 0 ? half : n;
        float best = INFINITY, second = INFINITY;
        int bestIndex = -1;
        for (int i = from; i < to; ++i) {
            const float dist = squaredDistance(d, ref + static_cast<size_t>(i) * length, length);
            if (dist < best) {
                second = best;
                best = dist;
                bestIndex = i;
            } else if (dist < second) {
                second = dist;
            }
        }
        s.truth.push_back(best < 0.49f * second ? bestIndex : -1);
    }
}

double agreement(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    int same = 0;
    for (size_t i = 0; i < a.size(); ++i)
        same += a[i] == b[i];
    return static_cast<double>(same) / static_cast<double>(a.size());
}

// At the budgets photo matching uses, both kinds agree with brute force on nearly every query.
TEST(DescriptorIndexes, AgreeWithBruteForceAtTheMatchingBudgets) {
    MatchingScene s;
    makeScene(s, 5000, 128);
    int matches = 0;
    for (std::int32_t t : s.truth)
        matches += t >= 0;
    ASSERT_GT(matches, 700);  // most noisy copies pass the ratio test, distractors do not

    std::vector<std::int32_t> out(s.query.size());
    DescriptorIndex forest;
    forest.setTreeCount(8);
    forest.setChecks(64);
    forest.build(s.indexed, true);
    forest.match(s.query, out.data(), true);
    EXPECT_GE(agreement(out, s.truth), 0.95) << "8 trees, 64 checks";

    SingleTreeIndex tree;
    tree.setChecks(200);
    tree.build(s.indexed, true);
    tree.match(s.query, out.data(), true);
    EXPECT_GE(agreement(out, s.truth), 0.95) << "one tree, 200 checks";

    // With a budget of every point the single tree is exact.
    tree.setChecks(2500);
    tree.match(s.query, out.data(), false);
    EXPECT_EQ(out, s.truth);
}

// A cut search ends where its first cut.checks points leave the nearest not below cut.ratio times
// the second, which a search of that budget tells; any other query keeps its answer. In both
// forms, every way of searching, instruction set and thread count.
TEST(DescriptorIndexes, ACutGivesUpExactlyTheQueriesWhoseFirstPointsFailItsRatio) {
    MatchingScene s;
    makeScene(s, 6000, 128);
    const SearchCut cuts[] = {{2, 0.5f}, {8, 0.6f}, {24, 0.9f}, {64, 0.6f}, {65, 0.49f}};
    for (const bool bytes : {false, true}) {
        DescriptorIndex forest;
        forest.setTreeCount(8);
        forest.setChecks(64);
        forest.setByteDescriptors(bytes);
        {
            const ScopedRandom15 draws(4711);
            forest.build(s.indexed, true);
        }
        std::vector<std::int32_t> uncut(s.query.size());
        forest.match(s.query, uncut.data(), true);
        SearchHeap heap;
        std::vector<std::int32_t> stamps(s.indexed.size(), 0);
        std::vector<std::uint8_t> buffer(s.query.descriptorSize());
        std::int32_t stamp = 0;
        for (const SearchCut& cut : cuts) {
            std::vector<std::int32_t> expected = uncut;
            int dropped = 0;
            for (std::uint64_t i = 0; i < s.query.size(); ++i) {
                const float* q = s.query.descriptors() + i * s.query.descriptorSize();
                const ByteRow row = byteQuery(q, nullptr, 128, buffer.data());
                std::int32_t best[2];
                float distance[2];
                const int found = forest.forest(s.query.keypoints()[i].classId)
                                      .search(q, best, distance, cut.checks, heap, stamps.data(), ++stamp,
                                              bytes ? &row : nullptr);
                if (found == 2 && !(distance[0] < cut.ratio * distance[1])) {
                    dropped += expected[i] >= 0;
                    expected[i] = -1;
                }
            }
            const std::string name = std::string(bytes ? "bytes" : "floats") + ", cut at " +
                                     std::to_string(cut.checks) + " points, ratio " +
                                     std::to_string(cut.ratio);
            if (cut.checks == 2) {
                EXPECT_GT(dropped, 20) << name;
            }
            if (cut.checks >= 64) {
                EXPECT_EQ(expected, uncut) << name;
            }
            forest.setCut(cut);
            const int threads = omp_get_max_threads();
            for (const int mask : {~0, ~kCpuAvx2})
                for (const auto searches :
                     {DescriptorIndex::Searches::SideBySide, DescriptorIndex::Searches::OneByOne})
                    for (const int t : {1, 4}) {
                        const int previous = limitCpuFeatures(mask);
                        omp_set_num_threads(t);
                        forest.setSearches(searches);
                        std::vector<std::int32_t> out(s.query.size());
                        forest.match(s.query, out.data(), true);
                        limitCpuFeatures(previous);
                        EXPECT_EQ(out, expected)
                            << name << ", " << (mask == ~0 ? "any" : "no AVX2") << ", "
                            << (searches == DescriptorIndex::Searches::OneByOne ? "one by one"
                                                                                : "side by side")
                            << ", " << t << " threads";
                    }
            omp_set_num_threads(threads);
            forest.setCut({});
            forest.setSearches(DescriptorIndex::Searches::BySize);
        }
    }
}

TEST(DescriptorIndexes, SeededSequentialForestRepeatsAndParallelTreeBuildsAgree) {
    MatchingScene s;
    makeScene(s, 1000, 32);
    std::vector<std::vector<std::int32_t>> runs;
    std::vector<std::vector<ForestNode>> nodes;
    // Sequential twice, then parallel on four threads from another state of the worker threads'
    // generators: the same forest each time.
    const int threads = omp_get_max_threads();
    for (int run = 0; run < 3; ++run) {
        const bool parallel = run == 2;
        omp_set_num_threads(parallel ? 4 : 1);
#pragma omp parallel
        seedRandom15(static_cast<std::uint32_t>(100 + omp_get_thread_num()));
        seedRandom15(4711);
        DescriptorIndex forest;
        forest.setTreeCount(4);
        forest.setChecks(32);
        forest.build(s.indexed, parallel);
        std::vector<std::int32_t> out(s.query.size());
        forest.match(s.query, out.data(), true);
        runs.push_back(out);
        nodes.push_back(forest.forest(1).nodes());
    }
    omp_set_num_threads(threads);
    for (int run = 1; run < 3; ++run) {
        EXPECT_EQ(runs[0], runs[run]) << run;
        ASSERT_EQ(nodes[0].size(), nodes[run].size());
        for (size_t i = 0; i < nodes[0].size(); ++i) {
            ASSERT_EQ(nodes[0][i].dim, nodes[run][i].dim) << run;
            ASSERT_EQ(nodes[0][i].split, nodes[run][i].split) << run;
            ASSERT_EQ(nodes[0][i].left, nodes[run][i].left) << run;
        }
    }

    SingleTreeIndex sequential, parallel;
    sequential.build(s.indexed, false);
    parallel.build(s.indexed, true);
    for (int c = 0; c < 2; ++c) {
        const std::vector<TreeNode>& a = sequential.tree(c).nodes();
        const std::vector<TreeNode>& b = parallel.tree(c).nodes();
        ASSERT_EQ(sequential.tree(c).nodeCount(), 999);
        for (int i = 0; i < sequential.tree(c).nodeCount(); ++i) {
            const TreeNode &x = a[static_cast<size_t>(i)], &y = b[static_cast<size_t>(i)];
            ASSERT_EQ(x.leafCount, y.leafCount);
            ASSERT_EQ(x.first, y.first);
            ASSERT_EQ(x.dim, y.dim) << i;
            ASSERT_EQ(x.split, y.split);
            ASSERT_EQ(x.cellLow, y.cellLow);
            ASSERT_EQ(x.cellHigh, y.cellHigh);
        }
    }
}

// FNV-1a over the answers.
std::uint64_t digest(const std::vector<std::int32_t>& out) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::int32_t v : out)
        for (int b = 0; b < 4; ++b) {
            h ^= (static_cast<std::uint32_t>(v) >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    return h;
}

// The answers of one search per query in query order, on one thread, with the ratio test of
// matching: what match must give whatever order or thread count it searches in.
template <typename Search>
std::vector<std::int32_t> searchOneByOne(const FeatureSet& indexed, const FeatureSet& query,
                                         Search&& search) {
    std::vector<std::int32_t> classStart(2, 0);
    for (std::uint64_t i = indexed.size(); i-- > 0;)
        classStart[static_cast<size_t>(indexed.keypoints()[i].classId)] = static_cast<std::int32_t>(i);
    std::vector<std::int32_t> out(query.size(), -1);
    for (std::uint64_t i = 0; i < query.size(); ++i) {
        const int c = query.keypoints()[i].classId;
        std::int32_t best[2];
        float distance[2];
        const int found = search(c, query.descriptors() + i * query.descriptorSize(),
                                 static_cast<std::int32_t>(i + 1), best, distance);
        if (found == 2 && distance[0] < 0.49f * distance[1])
            out[i] = classStart[static_cast<size_t>(c)] + best[0];
    }
    return out;
}

// Both kinds give, at 1 and 8 threads, the answers of a plain loop of searches in query order,
// and the answers they gave before queries were reordered for cache locality (the digests, taken
// then): a faster search must find the same matches bit for bit. The budgets are below those of
// photo matching, so that the answers are approximate and depend on every step of the search.
TEST(DescriptorIndexes, MatchesEqualOneSearchPerQueryAndTheRecordedAnswersAtAnyThreadCount) {
    constexpr int kForestChecks = 12, kTreeChecks = 16;
    MatchingScene s;
    makeScene(s, 6000, 128);
    DescriptorIndex forest;
    forest.setTreeCount(8);
    forest.setChecks(kForestChecks);
    {
        const ScopedRandom15 draws(4711);
        forest.build(s.indexed, true);
    }
    SingleTreeIndex tree;
    tree.setChecks(kTreeChecks);
    tree.build(s.indexed, true);

    SearchHeap heap;
    std::vector<std::int32_t> stamps(6000, 0);
    const std::vector<std::int32_t> forestReference = searchOneByOne(
        s.indexed, s.query,
        [&](int c, const float* q, std::int32_t stamp, std::int32_t* best, float* distance) {
            return forest.forest(c).search(q, best, distance, kForestChecks, heap, stamps.data(), stamp);
        });
    const std::vector<std::int32_t> treeReference = searchOneByOne(
        s.indexed, s.query, [&](int c, const float* q, std::int32_t, std::int32_t* best, float* distance) {
            return tree.tree(c).search(q, best, distance, kTreeChecks, heap);
        });
    int matched = 0;
    for (const std::int32_t m : forestReference)
        matched += m >= 0;
    ASSERT_GT(matched, 800);
    ASSERT_NE(forestReference, s.truth);
    ASSERT_NE(treeReference, s.truth);
    EXPECT_EQ(digest(forestReference), 9839062410496236514ull) << "8 trees";
    EXPECT_EQ(digest(treeReference), 171913383183746609ull) << "one tree";

    const int threads = omp_get_max_threads();
    for (const int t : {1, 8}) {
        omp_set_num_threads(t);
        std::vector<std::int32_t> out(s.query.size());
        forest.match(s.query, out.data(), true);
        EXPECT_EQ(out, forestReference) << t << " threads, forest";
        tree.match(s.query, out.data(), true);
        EXPECT_EQ(out, treeReference) << t << " threads, single tree";
    }
    omp_set_num_threads(threads);
}

// The AVX2 and the portable distances lead the forest to the same answers, through match (queries
// searched side by side) and through one search per query, on sets where distances tie: values on
// a coarse grid (many equal distances, equal nearest and second nearest), indexed rows repeated
// (a query on a repeated row has two nearest at distance 0), and values whose sums round
// differently in another order. A search budget near the point count makes every distance count.
TEST(DescriptorIndexes, EveryInstructionSetFindsTheSameMatches) {
    struct Case {
        const char* name;
        float step;   // grid of the values, 0 for none
        int repeats;  // copies of each indexed row
        float scale;
    };
    const Case cases[] = {
        {"coarse grid", 0.25f, 1, 1.0f},
        {"repeated rows", 0.0f, 2, 1.0f},
        {"grid and repeats", 0.5f, 3, 1.0f},
        {"wide range", 0.0f, 1, 1e3f},
    };
    constexpr int kRows = 300, kLength128 = 128, kChecks = 40;
    for (const Case& c : cases) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        FeatureSet indexed, query;
        ASSERT_TRUE(indexed.resize(0, kLength128));
        ASSERT_TRUE(query.resize(0, kLength128));
        Row row(kLength128);
        Keypoint k;
        k.classId = 0;
        for (int i = 0; i < kRows; ++i) {
            for (float& v : row) {
                v = u(rng);
                v = (c.step > 0 ? std::floor(v / c.step) * c.step : v) * c.scale;
            }
            for (int r = 0; r < c.repeats; ++r)
                ASSERT_TRUE(indexed.append(k, row.data()));
            // Every third query is an indexed row itself, the others near one.
            for (float& v : row)
                v +=
                    i % 3 == 0 ? 0.0f : (c.step > 0 ? c.step * static_cast<float>(rng() % 2) : u(rng) * 0.1f);
            ASSERT_TRUE(query.append(k, row.data()));
        }
        DescriptorIndex forest;
        forest.setTreeCount(4);
        forest.setChecks(kChecks);
        {
            const ScopedRandom15 draws(99);
            forest.build(indexed, false);
        }
        std::vector<std::vector<std::int32_t>> answers;
        SearchHeap heap;
        for (const int mask : {~0, ~kCpuAvx2}) {
            const int previous = limitCpuFeatures(mask);
            std::vector<std::int32_t> stamps(indexed.size(), 0);
            std::vector<std::int32_t> out(query.size());
            forest.match(query, out.data(), true);
            answers.push_back(out);
            answers.push_back(searchOneByOne(
                indexed, query,
                [&](int cls, const float* q, std::int32_t stamp, std::int32_t* best, float* d) {
                    return forest.forest(cls).search(q, best, d, kChecks, heap, stamps.data(), stamp);
                }));
            limitCpuFeatures(previous);
        }
        int matched = 0;
        for (const std::int32_t m : answers[0])
            matched += m >= 0;
        // A repeated row is two equal nearest: never a match.
        if (c.repeats > 1)
            EXPECT_EQ(matched, 0) << c.name;
        else
            EXPECT_GT(matched, kRows / 3) << c.name;
        for (std::size_t a = 1; a < answers.size(); ++a)
            EXPECT_EQ(answers[a], answers[0]) << c.name << ", answer set " << a;
    }
}

// The split dimensions the build picks among the highest spreads are the same with and without
// AVX2: equal spreads on a grid (ties go to the lower dimension), lengths with a tail past the
// blocks of eight the AVX2 choice tests together, and fewer dimensions than it keeps.
TEST(KdForest, EveryInstructionSetBuildsTheSameTrees) {
    struct Case {
        const char* name;
        int length;
        float step;  // grid of the values, 0 for none
    };
    const Case cases[] = {
        {"random rows", 128, 0.0f},      {"coarse grid", 128, 0.5f},    {"tail of five", 21, 0.0f},
        {"grid with a tail", 13, 0.25f}, {"three dimensions", 3, 0.0f},
    };
    constexpr int kRows = 500, kTrees = 3;
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float> points(static_cast<std::size_t>(kRows * c.length));
        for (float& v : points) {
            v = u(rng);
            if (c.step > 0)
                v = std::floor(v / c.step) * c.step;
        }
        std::vector<std::vector<ForestNode>> built;
        for (const int mask : {~0, ~kCpuAvx2}) {
            const int previous = limitCpuFeatures(mask);
            const ScopedRandom15 draws(7);
            KdForest forest;
            forest.build(points.data(), kRows, c.length, kTrees, false);
            limitCpuFeatures(previous);
            ASSERT_EQ(forest.treeCount(), kTrees) << c.name;
            built.push_back(forest.nodes());
        }
        ASSERT_EQ(built[0].size(), built[1].size()) << c.name;
        for (std::size_t i = 0; i < built[0].size(); ++i) {
            const ForestNode &a = built[0][i], &b = built[1][i];
            ASSERT_EQ(a.dim, b.dim) << c.name << ", node " << i;
            ASSERT_EQ(a.split, b.split) << c.name << ", node " << i;
            ASSERT_EQ(a.left, b.left) << c.name << ", node " << i;
            ASSERT_EQ(a.right, b.right) << c.name << ", node " << i;
        }
    }
}

}  // namespace

namespace {

// The longest path from a root to a leaf over the forest's trees.
int deepest(const KdForest& forest) {
    int deepest = 0;
    for (int t = 0; t < forest.treeCount(); ++t) {
        if (forest.root(t) < 0)
            continue;
        std::vector<std::pair<std::int32_t, int>> stack{{forest.root(t), 0}};
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            const ForestNode& n = forest.nodes()[static_cast<std::size_t>(node)];
            deepest = std::max(deepest, depth);
            if (n.left != -1) {
                stack.push_back({n.left, depth + 1});
                stack.push_back({n.right, depth + 1});
            }
        }
    }
    return deepest;
}

// Matching, with the searches side by side or one by one, on 1 and 4 threads and with either
// instruction set, gives the answers of one heap search per query, on sets that test the order
// of the search's steps: random rows, values on a coarse grid and repeated rows (equal keys and
// distances), classes of one to five rows (a root that is a leaf), a budget below the tree count
// (the search ends among the roots), more trees than the side-by-side root descents take, and
// trees too deep for them. The ratio is 1, so that every query with two distinct nearest
// distances gives its nearest.
TEST(DescriptorIndexes, EveryWayOfSearchingGivesTheHeapSearchsAnswers) {
    struct Case {
        const char* name;
        int rows;  // per class; 0: class c holds c + 1 rows, for five classes
        int length;
        int trees;
        int checks;
        float step;     // grid of the values, 0 for none
        int repeats;    // copies of each indexed row
        bool lopsided;  // row i a multiple of unit vector i, which each split takes alone
        SearchCut cut = {};
    };
    const Case cases[] = {
        {"random", 2500, 128, 8, 64, 0.0f, 1, false},
        {"checks below the trees", 1500, 128, 8, 3, 0.0f, 1, false},
        {"coarse grid", 1500, 24, 8, 40, 0.25f, 1, false},
        {"repeated rows", 600, 24, 6, 24, 0.0f, 3, false},
        {"grid and repeats", 600, 8, 8, 32, 0.5f, 2, false},
        {"tiny classes", 0, 16, 8, 64, 0.0f, 1, false},
        {"more trees than walked together", 800, 16, 20, 30, 0.0f, 1, false},
        {"lopsided trees", 128, 128, 4, 20, 0.0f, 1, true},
        {"cut, random", 2500, 128, 8, 64, 0.0f, 1, false, {6, 0.01f}},
        {"cut, grid and repeats", 600, 8, 8, 32, 0.5f, 2, false, {3, 0.5f}},
        {"cut, more trees than walked together", 800, 16, 20, 30, 0.0f, 1, false, {25, 0.02f}},
        {"cut, lopsided trees", 128, 128, 4, 20, 0.0f, 1, true, {4, 0.0005f}},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        FeatureSet indexed, query;
        ASSERT_TRUE(indexed.resize(0, static_cast<std::uint64_t>(c.length)));
        ASSERT_TRUE(query.resize(0, static_cast<std::uint64_t>(c.length)));
        const int classes = c.rows > 0 ? 1 : 5;
        std::vector<std::int32_t> classStart;
        Row row(static_cast<std::size_t>(c.length));
        Keypoint k;
        for (int cls = 0; cls < classes; ++cls) {
            k.classId = cls;
            classStart.push_back(static_cast<std::int32_t>(indexed.size()));
            const int rows = c.rows > 0 ? c.rows : cls + 1;
            for (int i = 0; i < rows; ++i) {
                if (c.lopsided) {
                    std::fill(row.begin(), row.end(), 0.0f);
                    row[static_cast<std::size_t>(i % c.length)] = 1.0f + 0.01f * static_cast<float>(i);
                } else {
                    for (float& v : row) {
                        v = u(rng);
                        v = c.step > 0 ? std::floor(v / c.step) * c.step : v;
                    }
                }
                for (int r = 0; r < c.repeats; ++r)
                    ASSERT_TRUE(indexed.append(k, row.data()));
                // Every third query is an indexed row itself, the others near one.
                for (int q = 0; q < (c.rows > 0 ? 1 : 3); ++q) {
                    Row near = row;
                    if ((i + q) % 3 != 0)
                        for (float& v : near)
                            v += c.step > 0 ? c.step * static_cast<float>(rng() % 2) : u(rng) * 0.1f * v;
                    ASSERT_TRUE(query.append(k, near.data()));
                }
            }
        }
        DescriptorIndex forest;
        forest.setTreeCount(c.trees);
        forest.setChecks(c.checks);
        forest.setRatio(1.0f);
        forest.setCut(c.cut);
        {
            const ScopedRandom15 draws(5);
            forest.build(indexed, true);
        }
        if (c.lopsided) {
            ASSERT_GT(deepest(forest.forest(0)), 64) << c.name;
        }

        SearchHeap heap;
        std::vector<std::int32_t> stamps(indexed.size(), 0);
        std::vector<std::int32_t> reference(query.size(), -1);
        int matched = 0, cut = 0;
        for (std::uint64_t i = 0; i < query.size(); ++i) {
            const int cls = query.keypoints()[i].classId;
            std::int32_t best[2];
            float distance[2];
            const int found = forest.forest(cls).search(query.descriptors() + i * query.descriptorSize(),
                                                        best, distance, c.checks, heap, stamps.data(),
                                                        static_cast<std::int32_t>(i + 1), nullptr, c.cut);
            cut += c.cut.checks > 0 && found == 1;
            if (found == 2 && distance[0] < distance[1]) {
                reference[i] = classStart[static_cast<std::size_t>(cls)] + best[0];
                ++matched;
            }
        }
        if (c.cut.checks > 0) {
            EXPECT_GT(cut, 0) << c.name;
        }
        // A repeated row is two equal nearest: rarely a match.
        if (c.repeats == 1 && c.cut.checks == 0) {
            EXPECT_GT(matched, static_cast<int>(query.size()) / 4) << c.name;
        }

        const int threads = omp_get_max_threads();
        for (const int mask : {~0, ~kCpuAvx2})
            for (const auto searches :
                 {DescriptorIndex::Searches::SideBySide, DescriptorIndex::Searches::OneByOne})
                for (const int t : {1, 4}) {
                    const int previous = limitCpuFeatures(mask);
                    omp_set_num_threads(t);
                    forest.setSearches(searches);
                    std::vector<std::int32_t> out(query.size());
                    forest.match(query, out.data(), true);
                    limitCpuFeatures(previous);
                    EXPECT_EQ(out, reference)
                        << c.name << ", " << (mask == ~0 ? "any" : "no AVX2") << ", "
                        << (searches == DescriptorIndex::Searches::OneByOne ? "one by one" : "side by side")
                        << ", " << t << " threads";
                }
        omp_set_num_threads(threads);
    }
}

}  // namespace
