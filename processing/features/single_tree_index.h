#pragma once

// Descriptor matching through one balanced kd-tree per keypoint class: the tree with exact cell
// bounds (KdTree) and the index over every class of a keypoint set (SingleTreeIndex), the
// single-tree counterpart of the forests in descriptor_index.h.

#include <cstdint>
#include <vector>

#include "processing/features/byte_descriptors.h"
#include "processing/features/feature_set.h"
#include "processing/features/search_heap.h"

// A node of a balanced kd-tree. Inner nodes split dim at split and remember the extent of
// their cell in dim ([cellLow, cellHigh], +-FLT_MAX where unbounded); nodes with at most one
// point are leaves, whose first is the index of their point within the class.
struct TreeNode {
    std::int32_t leafCount = 0;
    std::int32_t dim = 0;
    float cellLow = 0.0f;
    float cellHigh = 0.0f;
    float split = 0.0f;
    std::int32_t first = 0;
    std::int32_t left = 0;
    std::int32_t right = 0;
};

// One balanced kd-tree over the descriptors of one class: every node splits the dimension of
// largest spread at the median of its points (left gets ceil(k / 2)), nodes in pre-order. The
// stored cell bounds make the key of every unexplored cell an exact lower bound of its
// distance (Arya and Mount, "Algorithms for fast vector quantization", DCC 1993). The points
// are not owned.
class KdTree {
public:
    // Builds over n points of d floats (rows d floats apart); parallel splits the nodes of one
    // pass concurrently and gives the same tree. Nothing is built for missing points, n or d
    // not positive, or 2 n beyond an int32; a tree whose memory cannot be obtained is left
    // incomplete and is never searched.
    void build(const float* points, int n, int d, bool parallel);
    void clear();

    // Best-bin-first search for q taking at most checks heap entries (each leads to one new
    // leaf). Writes up to two candidates, nearest first, and returns their number.
    int search(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap) const;

    // The byte form of the rows (quantiseDescriptor), kept beside the tree; dropped by build
    // and clear, and absent when the tree is not complete or its memory cannot be obtained.
    void quantiseRows();
    bool hasByteRows() const { return !bytes_.empty(); }
    // search() walking the tree with q and comparing the byte form of q (bytes) with the byte
    // rows: leaf distances are those of the rows' unit-length forms, from exact integer dot
    // products (unitSquaredDistance), so every instruction set gives the same answer. 0 without
    // byte rows.
    int search(const float* q, const ByteRow& bytes, std::int32_t best[2], float distance[2], int checks,
               SearchHeap& heap) const;

    // The leaf node q reaches (ties go left, as in search), 0 for a tree that is not complete;
    // a key that sorts queries of nearby descriptors together.
    std::int32_t leafOf(const float* q) const;

    bool complete() const { return complete_; }
    int pointCount() const { return n_; }
    int nodeCount() const { return nodeCount_; }
    const std::vector<TreeNode>& nodes() const { return nodes_; }

private:
    template <typename Full, typename Bounded>
    int walk(const float* q, std::int32_t best[2], float distance[2], int checks, SearchHeap& heap,
             Full&& full, Bounded&& bounded) const;
    template <typename Dot>
    int walkBytes(const float* q, const ByteRow& bytes, std::int32_t best[2], float distance[2], int checks,
                  SearchHeap& heap, Dot&& dot) const;
    int walkBytesAvx2(const float* q, const ByteRow& bytes, std::int32_t best[2], float distance[2],
                      int checks, SearchHeap& heap) const;
    int layout(int node, int count);
    void split(TreeNode& node, std::int32_t* order, float* values, float* sums);
    void setBounds(int node, float* low, float* high, const std::int32_t* order);

    std::vector<TreeNode> nodes_;
    int nodeCount_ = 0;
    const float* points_ = nullptr;
    int d_ = 0;
    int n_ = 0;
    bool complete_ = false;
    std::vector<std::uint8_t> bytes_;     // n x d, by point index
    std::vector<double> inverseLengths_;  // per point, 0 for an all-zero row
};

// Nearest-neighbour matching with a ratio test through one KdTree per keypoint class; the same
// contract as DescriptorIndex (class buckets, -1 for unanswered queries, the indexed set must
// outlive the index unchanged).
class SingleTreeIndex {
public:
    SingleTreeIndex() = default;

    void setChecks(int checks) { checks_ = checks; }
    void setRatio(float ratio) { ratio_ = ratio; }
    // Compares descriptors in one byte per element (quantiseDescriptor of the indexed rows once,
    // of each query as it is searched) by the distance of their unit-length forms; the trees
    // are those of the float rows. For rows that are unit-length expansions of byte descriptors
    // (expandKeypoints) the distances are theirs, computed exactly. Takes effect at build.
    void setByteDescriptors(bool bytes) { byteDescriptors_ = bytes; }
    bool byteDescriptors() const { return byteDescriptors_; }
    int checks() const { return checks_; }
    float ratio() const { return ratio_; }

    // Always true.
    bool build(const FeatureSet& set, bool parallel);
    // out must hold query.size() entries; queryBytes as in DescriptorIndex::match. Always true.
    bool match(const FeatureSet& query, std::int32_t* out, bool parallel,
               const std::uint8_t* queryBytes = nullptr) const;

    int classCount() const { return static_cast<int>(trees_.size()); }
    const KdTree& tree(int c) const { return trees_[static_cast<std::size_t>(c)]; }

private:
    int checks_ = 200;
    float ratio_ = 0.49f;
    bool byteDescriptors_ = false;
    bool builtWithBytes_ = false;
    std::uint64_t descriptorLength_ = 0;
    std::vector<KdTree> trees_;
    std::vector<std::int32_t> classStart_;
};
