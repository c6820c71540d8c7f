#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "processing/poisson/point3.h"

// The node of the solver's adaptive octree over the unit cube [0, 1]^3, its block allocator and
// the depth-first walks over a subtree.
//
// A node's key packs its depth d (bits 0-4) and its offsets (x, y, z) within depth d, 0 <= o < 2^d,
// in 19-bit fields at bits 5, 24 and 43, so depths up to 19 are representable. A node at depth d
// has width 1 / 2^d and centre ((o + 0.5) / 2^d) per axis, both in single precision. Children sit
// in blocks of eight in child order c = bx + 2 by + 4 bz, bx, by, bz the child's half along each
// axis, and child c has offsets 2o + b.
//
// Process-wide state: every constructed node takes the value of OctNode::nodeCounter as its index
// and increments it, and initChildren takes its blocks from the installed allocator. One tree is
// built and used at a time in a process; neither is guarded.

namespace poisson6 {

class NodeBlockAllocator;

inline constexpr int keyDepthBits = 5;
inline constexpr int keyOffsetBits = 19;
inline constexpr std::uint64_t keyDepthMask = 0x1F;
inline constexpr std::uint64_t keyOffsetMask = 0x7FFFF;
inline constexpr int keyXShift = keyDepthBits;
inline constexpr int keyYShift = keyDepthBits + keyOffsetBits;
inline constexpr int keyZShift = keyDepthBits + 2 * keyOffsetBits;
// The deepest depth whose offsets fit their fields.
inline constexpr int maxKeyDepth = keyOffsetBits;

inline std::uint64_t encodeKey(int depth, int x, int y, int z) {
    return (std::uint64_t(depth) & keyDepthMask) | ((std::uint64_t(x) & keyOffsetMask) << keyXShift) |
           ((std::uint64_t(y) & keyOffsetMask) << keyYShift) |
           ((std::uint64_t(z) & keyOffsetMask) << keyZShift);
}

inline int keyDepth(std::uint64_t key) {
    return static_cast<int>(key & keyDepthMask);
}

inline void decodeKey(std::uint64_t key, int& depth, int& x, int& y, int& z) {
    depth = keyDepth(key);
    x = static_cast<int>((key >> keyXShift) & keyOffsetMask);
    y = static_cast<int>((key >> keyYShift) & keyOffsetMask);
    z = static_cast<int>((key >> keyZShift) & keyOffsetMask);
}

// The cell of a key: width 1 / 2^d, centre (o + 0.5) * width per axis, in single precision.
void centreAndWidth(std::uint64_t key, Point3f& centre, float& width);

class OctNode {
public:
    // Packed depth and offsets.
    std::uint64_t key = 0;
    OctNode* parent = nullptr;
    // A block of 8 children in child order, or null for a leaf.
    OctNode* children = nullptr;
    // The node's entries in the per-node arrays.
    std::int32_t nodeIndex;

    // The index the next constructed node takes. The solver resets it to 0 for each new input.
    static std::int32_t nodeCounter;

    // Takes the counter's value as nodeIndex; key 0 (the root's), no parent, no children.
    OctNode();
    ~OctNode();
    OctNode(const OctNode&) = delete;
    OctNode& operator=(const OctNode&) = delete;

    // Installs the allocator initChildren takes blocks from; null: one allocation per block.
    static void installAllocator(NodeBlockAllocator* allocator);
    static NodeBlockAllocator* installedAllocator();

    int depth() const { return keyDepth(key); }
    void offsets(int& x, int& y, int& z) const {
        int d;
        decodeKey(key, d, x, y, z);
    }
    void centreAndWidth(Point3f& centre, float& width) const { poisson6::centreAndWidth(key, centre, width); }
    // The position in the parent's block (0 for the root).
    int childPosition() const { return parent != nullptr ? static_cast<int>(this - parent->children) : 0; }

    // Gives the node a block of 8 children with this node as parent and the child keys. With an
    // allocator installed the block is taken from it (a previous block stays with the allocator);
    // otherwise a previous block is freed and 8 new nodes take the next 8 counter values. Throws
    // std::runtime_error "Failed to initialize children in OctNode::initChildren" when no block
    // was had (the node then has no children); allocation failures propagate.
    void initChildren();
    // Clears children and parent; without an allocator installed, frees the children block (and
    // the blocks below it) first.
    void destroyChildren();
    // Makes the node a leaf. A block of the installed allocator stays there, unreachable; a block
    // of its own is freed.
    void removeChildren();

    // Gives every node down to depth levels below this one children; 0 does nothing.
    void refineToDepth(int depth);

    // Counts over the subtree of this node: leaves, nodes (itself included), and the depth below
    // it (0 for a leaf).
    std::int64_t subtreeLeafCount() const;
    std::int64_t subtreeNodeCount() const;
    int subtreeDepth() const;
};

// Depth-first pre-order within the subtree of root: null current yields root, a node with
// children its first child, any other node nextAfterSubtree. A whole walk starts with null and
// ends at null.
OctNode* nextInWalk(const OctNode* root, const OctNode* current);
// The node after current's whole subtree in that walk, or null.
OctNode* nextAfterSubtree(const OctNode* root, const OctNode* current);

// The counts of OctNode's subtree functions for root, in one walk that calls heard (may be empty)
// before every stride nodes but the first, where a cancel may be thrown: the recursive counts
// take seconds with no way to report on tens of millions of nodes.
struct SubtreeCounts {
    int depth = 0;  // below root
    std::int64_t nodes = 0, leaves = 0;
};
SubtreeCounts countSubtree(const OctNode* root, std::int64_t stride, const std::function<void()>& heard);

// Children blocks in bulk: blocks of blockSize constructed nodes (which take their node indices
// when the block is made), handed out a few at a time and freed together.
class NodeBlockAllocator {
public:
    int blockSize = 0;
    // The block handed out from; -1 before the first.
    int blockIndex = -1;
    // Nodes still free in that block.
    int remaining = 0;
    std::vector<std::unique_ptr<OctNode[]>> blocks;

    NodeBlockAllocator() = default;
    // Releases the blocks, and uninstalls the allocator when it is the installed one.
    ~NodeBlockAllocator();
    NodeBlockAllocator(const NodeBlockAllocator&) = delete;
    NodeBlockAllocator& operator=(const NodeBlockAllocator&) = delete;

    // release, then blocks of the given size, none allocated yet.
    void configure(int size);
    // Frees every block (the links between their nodes are dropped first, so nothing is freed
    // twice whichever allocator is installed); size 0, nothing remaining, blockIndex -1. heard
    // (may be empty) is called every 64 blocks freed: tens of millions of nodes take a second. What
    // it throws leaves the blocks not yet freed to the next release.
    void release(const std::function<void()>& heard = {});
    // n consecutive nodes of the current block, or of a new block when fewer than n remain there
    // (the rest of the old block is never handed out); null for n = 0. n above blockSize throws
    // BadAllocation ("bad allocation").
    OctNode* take(int n);
};

// The tree's nodes breadth first, depth by depth, each depth's segment ordered by z slice.
// After build a node's nodeIndex is its position in nodes.
class DepthSortedNodes {
public:
    // One pointer per node.
    std::unique_ptr<OctNode*[]> nodes;
    // nodeCount[d]: the position of the first node of depth d; nodeCount[levels] the node total.
    std::unique_ptr<int[]> nodeCount;
    // Depths present: the depth below the root + 1.
    int levels = 0;
    // Per depth d, 2^d + 1 entries: the first position of each z slice relative to
    // nodeCount[d]; the last entry is the depth's node count.
    std::unique_ptr<std::unique_ptr<int[]>[]> sliceStart;

    // Rebuilds the table for the subtree of root: depth segments, slice order, then the new node
    // indices. oldIndex, when given, receives for each new index the node's index before.
    // Allocation failures throw BadAllocation and leave the table incomplete. heard (may be
    // empty) is called between the passes (each most of a second on tens of millions of nodes)
    // and every stride nodes within them, where a cancel may be thrown, leaving the table
    // incomplete.
    void build(OctNode* root, std::vector<int>* oldIndex, const std::function<void()>& heard = {},
               std::int64_t stride = std::int64_t(1) << 16);
    // Orders every depth's segment by z offset (within a slice in depth-first walk order) and
    // fills sliceStart; build calls it once the segments are filled, heard as build's.
    void sortSlices(OctNode* root, const std::function<void()>& heard = {},
                    std::int64_t stride = std::int64_t(1) << 16);
    // The positions [first, end) of the depth-d nodes whose z offset lies in slice s of depth
    // a <= d.
    void sliceRange(int a, int s, int d, int& first, int& end) const;
    // The node total, 0 before the first build.
    int size() const { return nodeCount ? nodeCount[levels] : 0; }
};

}  // namespace poisson6
