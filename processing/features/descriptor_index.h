#pragma once

// Descriptor matching through randomised kd-tree forests: the forest over the descriptors of one
// keypoint class (KdForest) and the index over every class of a keypoint set (DescriptorIndex),
// which pairs each query keypoint with its nearest indexed one under a ratio test.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "processing/features/byte_descriptors.h"
#include "processing/features/feature_set.h"
#include "processing/features/monotone_queue.h"
#include "processing/features/search_heap.h"

class ScanQueue;

// Where a forest search may give up: once it has compared `checks` distinct points, a search
// whose nearest candidate is not nearer than ratio times the second (squared distances) ends
// there, returning its nearest only; so the rest of the budget goes to the queries that look
// like matches by then. checks <= 0 never cuts.
struct SearchCut {
    int checks = 0;
    float ratio = 1.0f;
};

// A node of a randomised kd-tree: an inner node splits dimension dim at split; a leaf (left
// -1) holds in dim the index of its point within the class.
struct ForestNode {
    std::int32_t dim = 0;
    float split = 0.0f;
    std::int32_t left = 0;
    std::int32_t right = 0;
};

// Randomised kd-trees over the descriptors of one class (Silpa-Anan and Hartley, "Optimised
// KD-trees for fast image descriptor matching", CVPR 2008): every tree shuffles the points,
// splits each range at the mean of one of the five dimensions of highest spread (estimated on
// up to 100 points), picked at random. Tree t owns nodes [t 2n, t 2n + 2n). The points are not
// owned.
class KdForest {
public:
    // Builds treeCount trees over n points of d floats at points (rows d floats apart).
    // Takes one draw of the calling thread's random15 generator; tree t then draws from a
    // generator seeded from that draw and t, so a build repeats for a given state of the caller's
    // generator at any thread count, parallel or not. A tree whose working
    // memory cannot be obtained is left out; nothing is built when 2 n treeCount does not fit
    // an int32 or the node array cannot be allocated.
    void build(const float* points, int n, int d, int treeCount, bool parallel);
    void clear();

    // Best-bin-first search of all trees at once for query q under a budget of checks distinct
    // points, each point counted once per query through stamps (one entry per point, compared
    // with stamp). Writes up to two candidates, nearest first, and returns their number. Uses
    // AVX2 where the processor has it (cpuFeatures()); every path gives the same answer.
    // With bytes (the byte form of q), the leaves compare it with the byte rows (quantiseRows)
    // by the distance of their unit-length forms from exact integer dot products
    // (unitSquaredDistance); the walk through the trees stays that of q. 0 without byte rows.
    // A search given up at cut returns 1.
    int search(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap,
               std::int32_t* stamps, std::int32_t stamp, const ByteRow* bytes = nullptr,
               SearchCut cut = {}) const;

    // search() through a MonotoneQueue: the same answer, or -1 where the queue cannot tell that
    // it pops what the heap would (then search() gives it; stamp must be a new one there).
    int searchQuickly(const float* q, std::int32_t best[2], float distance[2], int checks,
                      MonotoneQueue& queue, std::int32_t* stamps, std::int32_t stamp,
                      const ByteRow* bytes = nullptr, SearchCut cut = {}) const;

    // Keeps the byte form of the rows (quantiseDescriptor) beside the search form; dropped by
    // build and clear, absent when there is no search form or its memory cannot be obtained.
    void quantiseRows();
    bool hasByteRows() const { return byteRows_ != nullptr; }

    // The node of the leaf q reaches in the first tree built, 0 without one; a key that sorts
    // queries of nearby descriptors together.
    std::int32_t leafOf(const float* q) const;

    int pointCount() const { return n_; }
    int treeCount() const { return static_cast<int>(roots_.size()); }
    const std::vector<ForestNode>& nodes() const { return nodes_; }
    // Root node of tree t, -1 for a tree left out.
    std::int32_t root(int t) const { return roots_[static_cast<std::size_t>(t)]; }

private:
    // The trees as the search walks them, derived from nodes_ after the build: inner nodes only,
    // each tree in depth-first order (the near child often the next node); a child below 0 is
    // the leaf of the point at position ~child of the first tree's leaf order, where that
    // point's descriptor is copied, so that the queries that follow one leaf read neighbouring
    // memory.
    struct SearchNode {
        std::int32_t dim;
        float split;
        std::int32_t child[2];
    };
    struct FreeMemory {
        void operator()(void* p) const { std::free(p); }
    };
    // search() with the distance kernels of one instruction set.
    // search() with the distance kernels of one instruction set and the queue of entries given:
    // a SearchHeap, or a MonotoneQueue, with which it returns -1 when the queue could not follow
    // the heap.
    template <typename Kernels, typename Queue>
    int walk(const float* q, const ByteRow* bytes, std::int32_t best[2], float distance[2], int checks,
             Queue& queue, std::int32_t* stamps, std::int32_t stamp, SearchCut cut) const;
    int walkAvx2(const float* q, const ByteRow* bytes, std::int32_t best[2], float distance[2], int checks,
                 SearchHeap& heap, std::int32_t* stamps, std::int32_t stamp, SearchCut cut) const;
    int walkAvx2(const float* q, const ByteRow* bytes, std::int32_t best[2], float distance[2], int checks,
                 MonotoneQueue& queue, std::int32_t* stamps, std::int32_t stamp, SearchCut cut) const;
    // The distance from q (its byte form where bytes is given) to the row at leaf position s;
    // the float form stops early above bound where bounded.
    template <typename Kernels>
    float leafDistance(const float* q, const ByteRow* bytes, std::int32_t s, bool bounded, float bound) const;
    void startQueue(SearchHeap& heap) const;
    void startQueue(MonotoneQueue& queue) const;
    void startQueue(ScanQueue& queue) const;

    friend class ForestLanes;

    bool buildTree(int t, std::uint64_t forestSeed);
    void buildSearchForm();
    void divide(int t, std::int32_t node, int start, int count, std::int32_t* order, float* mean,
                float* spread);

    const float* points_ = nullptr;
    int n_ = 0;
    int d_ = 0;
    std::vector<ForestNode> nodes_;
    std::vector<std::int32_t> roots_;
    std::vector<std::int32_t> used_;

    std::unique_ptr<SearchNode[], FreeMemory> searchNodes_;
    std::unique_ptr<float[], FreeMemory> rows_;             // descriptors by leaf position
    std::unique_ptr<std::uint8_t[], FreeMemory> byteRows_;  // their byte form, by leaf position
    std::vector<double> inverseLengths_;                    // of the byte rows, 0 for all zero
    std::vector<std::int32_t> searchRoots_;                 // per built tree, a node or ~position
    std::vector<std::int32_t> rootOrder_;                   // searchRoots_ in the order SearchHeap pops them
    std::vector<std::int32_t> pointOf_;                     // leaf position -> point index
};

// Nearest-neighbour matching of descriptors with a ratio test through one KdForest per
// keypoint class. Built over a reference FeatureSet grouped by class (FeatureSet::sortByClass);
// the index points into that set's descriptors, so the set must outlive the index unchanged.
class DescriptorIndex {
public:
    DescriptorIndex() = default;

    void setTreeCount(int trees) { treeCount_ = trees; }
    void setChecks(int checks) { checks_ = checks; }
    void setRatio(float ratio) { ratio_ = ratio; }
    // How match() runs a thread's searches: side by side where a forest outgrows the caches and
    // one by one below (BySize), or one way throughout; every way gives the same answers.
    enum class Searches { BySize, OneByOne, SideBySide };
    void setSearches(Searches searches) { searches_ = searches; }
    // Compares descriptors in one byte per element (quantiseDescriptor of the indexed rows once,
    // of each query as it is searched) by the distance of their unit-length forms; the trees
    // are those of the float rows. For rows that are unit-length expansions of byte descriptors
    // (expandKeypoints) the distances are theirs, computed exactly. Takes effect at build.
    void setByteDescriptors(bool bytes) { byteDescriptors_ = bytes; }
    bool byteDescriptors() const { return byteDescriptors_; }
    // Gives up a query's search as SearchCut says; a query given up gets -1, any other the
    // answer it has without the cut. Off by default.
    void setCut(SearchCut cut) { cut_ = cut; }
    SearchCut cut() const { return cut_; }

    int treeCount() const { return treeCount_; }
    int checks() const { return checks_; }
    float ratio() const { return ratio_; }

    // Indexes every run of equal classId in 0..255; other classes are ignored. Always true.
    bool build(const FeatureSet& set, bool parallel);

    // For each query keypoint i, out[i] = the index in the indexed set of its nearest
    // descriptor of the same class when that is nearer than ratio times the second nearest
    // (squared distances, strict), else -1. out must hold query.size() entries. Always true.
    // In the byte form, queryBytes may give the query rows' bytes (query.size() rows of the
    // descriptor length, each quantiseDescriptor of its float row, as compactFeatureSet stores
    // them) so that they are not quantised again; the answers are the same.
    bool match(const FeatureSet& query, std::int32_t* out, bool parallel,
               const std::uint8_t* queryBytes = nullptr) const;

    int classCount() const { return static_cast<int>(forests_.size()); }
    const KdForest& forest(int c) const { return forests_[static_cast<std::size_t>(c)]; }

private:
    int treeCount_ = 10;
    int checks_ = 100;
    float ratio_ = 0.49f;
    Searches searches_ = Searches::BySize;
    bool byteDescriptors_ = false;
    bool builtWithBytes_ = false;
    SearchCut cut_;
    std::uint64_t descriptorLength_ = 0;
    std::vector<KdForest> forests_;
    std::vector<std::int32_t> classStart_;
};
