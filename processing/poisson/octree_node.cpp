/*
 * Builds and walks an octree whose nodes pack their depth and offsets into a key, so a node's cell
 * and its children's keys come from arithmetic alone. Child blocks come from new[] or from the
 * installed NodeBlockAllocator, and that process-wide pointer also decides whether a node frees
 * its block. The walks climb through parent links and so need no stack. DepthSortedNodes::build
 * counts the tree with such a walk, lays the nodes out by depth, sorts each depth by z and only
 * then overwrites nodeIndex.
 */
#include "processing/poisson/octree_node.h"

#include <algorithm>
#include <stdexcept>

#include "processing/poisson/allocation.h"

namespace poisson6 {

std::int32_t OctNode::nodeCounter = 0;

namespace {

// Not owned. Nodes consult it when they free as well as when they allocate, so a tree has to drop
// its child links before the allocator is swapped.
NodeBlockAllocator* installedNodeAllocator = nullptr;

}  // namespace

void centreAndWidth(std::uint64_t key, Point3f& centre, float& width) {
    int depth, x, y, z;
    decodeKey(key, depth, x, y, z);
    // At depth 2 with x = 1 the width is 0.25 and centre.x is 1.5 * 0.25 = 0.375.
    width = 1.0f / static_cast<float>(1 << depth);
    centre.x = (static_cast<float>(x) + 0.5f) * width;
    centre.y = (static_cast<float>(y) + 0.5f) * width;
    centre.z = (static_cast<float>(z) + 0.5f) * width;
}

OctNode::OctNode() : nodeIndex(nodeCounter++) {}

OctNode::~OctNode() {
    destroyChildren();
}

void OctNode::installAllocator(NodeBlockAllocator* allocator) {
    installedNodeAllocator = allocator;
}

NodeBlockAllocator* OctNode::installedAllocator() {
    return installedNodeAllocator;
}

void OctNode::initChildren() {
    if (installedNodeAllocator != nullptr) {
        children = installedNodeAllocator->take(8);
    } else {
        if (children != nullptr) {
            delete[] children;
            // Cleared before the new[] below, so that if it throws, the destructor does not free
            // the old block again.
            children = nullptr;
        }
        children = new OctNode[8];
    }
    if (children == nullptr) {
        throw std::runtime_error("Failed to initialize children in OctNode::initChildren");
    }
    int depth, x, y, z;
    decodeKey(key, depth, x, y, z);
    for (int c = 0; c < 8; ++c) {
        OctNode& child = children[c];
        child.parent = this;
        child.children = nullptr;
        // Bits 0, 1 and 2 of c pick the x, y and z half. For a parent at depth 1 with offsets (1,
        // 1, 1), c = 6 gives depth 2 and offsets (2, 3, 3).
        child.key = encodeKey(depth + 1, 2 * x + (c & 1), 2 * y + ((c >> 1) & 1), 2 * z + ((c >> 2) & 1));
    }
}

void OctNode::destroyChildren() {
    // A block from the allocator can start in the middle of a larger array, where delete[] would
    // be invalid. For a block of its own, delete[] runs the destructor of its 8 nodes and so frees
    // the subtree recursively.
    if (installedNodeAllocator == nullptr && children != nullptr) {
        delete[] children;
    }
    children = nullptr;
    parent = nullptr;
}

// Keeps parent, unlike destroyChildren, so a walk can still climb from this node.
void OctNode::removeChildren() {
    if (installedNodeAllocator == nullptr && children != nullptr) {
        delete[] children;
    }
    children = nullptr;
}

void OctNode::refineToDepth(int depth) {
    if (depth <= 0) {
        return;
    }
    if (children == nullptr) {
        initChildren();
    }
    for (int c = 0; c < 8; ++c) {
        children[c].refineToDepth(depth - 1);
    }
}

std::int64_t OctNode::subtreeLeafCount() const {
    if (children == nullptr) {
        return 1;
    }
    std::int64_t count = 0;
    for (int c = 0; c < 8; ++c) {
        count += children[c].subtreeLeafCount();
    }
    return count;
}

std::int64_t OctNode::subtreeNodeCount() const {
    if (children == nullptr) {
        return 1;
    }
    std::int64_t count = 1;
    for (int c = 0; c < 8; ++c) {
        count += children[c].subtreeNodeCount();
    }
    return count;
}

int OctNode::subtreeDepth() const {
    if (children == nullptr) {
        return 0;
    }
    int depth = 0;
    for (int c = 0; c < 8; ++c) {
        depth = std::max(depth, children[c].subtreeDepth());
    }
    return depth + 1;
}

OctNode* nextAfterSubtree(const OctNode* root, const OctNode* current) {
    // Climbs until a node has a later sibling. From the last child (position 7) of the root's
    // child 3 it steps up to child 3 and returns child 4. Testing against root keeps a walk of a
    // subtree from leaving it through root's own parent.
    while (current->parent != nullptr && current != root) {
        const int position = current->childPosition();
        if (position != 7) {
            return current->parent->children + position + 1;
        }
        current = current->parent;
    }
    return nullptr;
}

OctNode* nextInWalk(const OctNode* root, const OctNode* current) {
    if (current == nullptr) {
        return const_cast<OctNode*>(root);
    }
    if (current->children != nullptr) {
        return current->children;
    }
    return nextAfterSubtree(root, current);
}

SubtreeCounts countSubtree(const OctNode* root, std::int64_t stride, const std::function<void()>& heard) {
    SubtreeCounts counts;
    const int top = root->depth();
    stride = std::max<std::int64_t>(stride, 1);
    for (const OctNode* node = nextInWalk(root, nullptr); node != nullptr; node = nextInWalk(root, node)) {
        if (heard && counts.nodes > 0 && counts.nodes % stride == 0) {
            heard();
        }
        ++counts.nodes;
        if (node->children == nullptr) {
            ++counts.leaves;
            counts.depth = std::max(counts.depth, node->depth() - top);
        }
    }
    return counts;
}

NodeBlockAllocator::~NodeBlockAllocator() {
    release();
    if (installedNodeAllocator == this) {
        installedNodeAllocator = nullptr;
    }
}

void NodeBlockAllocator::configure(int size) {
    release();
    blockSize = size;
    blockIndex = -1;
    remaining = 0;
}

void NodeBlockAllocator::release(const std::function<void()>& heard) {
    std::size_t freed = 0;
    for (std::unique_ptr<OctNode[]>& block : blocks) {
        if (!block) {
            continue;
        }
        // The reset below runs the node destructors. With no allocator installed they would call
        // delete[] on child links that point into these blocks, so the links go first.
        for (int i = 0; i < blockSize; ++i) {
            block[i].children = nullptr;
        }
        // Freed before heard is called: if that throws, this entry is null and the next release
        // skips it, while blockSize still holds the count the loop above needs.
        block.reset();
        if (heard && ++freed % 64 == 0) {
            heard();
        }
    }
    blocks.clear();
    blockSize = 0;
    blockIndex = -1;
    remaining = 0;
}

OctNode* NodeBlockAllocator::take(int n) {
    if (n == 0) {
        return nullptr;
    }
    if (n > blockSize) {
        throw BadAllocation();
    }
    if (remaining < n) {
        if (blockIndex == static_cast<int>(blocks.size()) - 1) {
            try {
                blocks.emplace_back(new OctNode[static_cast<std::size_t>(blockSize)]);
            } catch (const std::bad_alloc&) {
                throw BadAllocation();
            }
        }
        ++blockIndex;
        remaining = blockSize;
    }
    // With blockSize 13 and 5 remaining, the offset is 8, just past the nodes already handed out.
    OctNode* result = blocks[static_cast<std::size_t>(blockIndex)].get() + (blockSize - remaining);
    remaining -= n;
    return result;
}

void DepthSortedNodes::build(OctNode* root, std::vector<int>* oldIndex, const std::function<void()>& heard,
                             std::int64_t stride) {
    const auto beat = [&heard] {
        if (heard) {
            heard();
        }
    };
    stride = std::max<std::int64_t>(stride, 1);
    // Within a pass: before every stride items but the first.
    const auto tick = [&heard, stride](std::int64_t i) {
        if (heard && i > 0 && i % stride == 0) {
            heard();
        }
    };
    // With the old arrays gone first, two tables are not held at once, and size() is 0 if the
    // counting walk throws.
    nodes.reset();
    nodeCount.reset();
    sliceStart.reset();
    levels = 0;

    const SubtreeCounts counts = countSubtree(root, stride, heard);
    beat();
    const int depthCount = counts.depth + 1;
    const std::int64_t total = counts.nodes;
    nodeCount = newArray<int>(static_cast<std::size_t>(depthCount) + 1);
    nodes = newArray<OctNode*>(static_cast<std::size_t>(total));
    levels = depthCount;

    nodeCount[0] = 0;
    nodeCount[1] = 1;
    nodes[0] = root;
    for (int d = 1; d < levels; ++d) {
        // nodeCount[d + 1] serves as the write position while depth d is filled and ends as that
        // depth's end. A root with 8 leaves gives 0, 1, 9.
        nodeCount[d + 1] = nodeCount[d];
        for (int i = nodeCount[d - 1]; i < nodeCount[d]; ++i) {
            tick(i);
            OctNode* node = nodes[i];
            if (node->children == nullptr) {
                continue;
            }
            for (int c = 0; c < 8; ++c) {
                nodes[nodeCount[d + 1]++] = node->children + c;
            }
        }
    }
    beat();
    sortSlices(root, heard, stride);
    beat();

    const int count = nodeCount[levels];
    // Has to run before the renumbering below, which overwrites the old indices.
    if (oldIndex != nullptr) {
        oldIndex->resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            tick(i);
            (*oldIndex)[i] = nodes[i]->nodeIndex;
        }
    }
    beat();
    for (int i = 0; i < count; ++i) {
        tick(i);
        nodes[i]->nodeIndex = i;
    }
}

void DepthSortedNodes::sortSlices(OctNode* root, const std::function<void()>& heard, std::int64_t stride) {
    stride = std::max<std::int64_t>(stride, 1);
    sliceStart = newArray<std::unique_ptr<int[]>>(static_cast<std::size_t>(levels));
    for (int d = 0; d < levels; ++d) {
        const int slices = 1 << d;
        sliceStart[d] = newArray<int>(static_cast<std::size_t>(slices) + 1);
        int* starts = sliceStart[d].get();
        for (int i = nodeCount[d]; i < nodeCount[d + 1]; ++i) {
            int depth, x, y, z;
            decodeKey(nodes[i]->key, depth, x, y, z);
            // A counting sort by z, which relies on the new array starting at zero. Four nodes
            // each in slices 0 and 1 of depth 2 give counts 4, 4, 0, 0, sums 4, 8, 8, 8 and, after
            // the shift, starts 0, 4, 8, 8, 8.
            ++starts[z];
        }
        for (int z = 1; z < slices; ++z) {
            starts[z] += starts[z - 1];
        }
        // Shift up by one: entry z becomes the count of nodes below slice z.
        for (int z = slices; z > 0; --z) {
            starts[z] = starts[z - 1];
        }
        starts[0] = 0;
    }

    // Placing a node advances its slice's entry, which ends at the slice's end.
    std::int64_t walked = 0;
    // Follows the child links, not nodes, because nodes is being overwritten. Placing in walk
    // order is what keeps that order within a slice.
    for (OctNode* node = nextInWalk(root, nullptr); node != nullptr; node = nextInWalk(root, node)) {
        if (heard && walked > 0 && walked % stride == 0) {
            heard();
        }
        ++walked;
        int depth, x, y, z;
        decodeKey(node->key, depth, x, y, z);
        nodes[nodeCount[depth] + sliceStart[depth][z]++] = node;
    }

    for (int d = 0; d < levels; ++d) {
        // Each entry now holds the start of the next slice, such as 4, 8, 8, 8, 8; shifting up
        // once more restores 0, 4, 8, 8, 8.
        int* starts = sliceStart[d].get();
        for (int z = 1 << d; z > 0; --z) {
            starts[z] = starts[z - 1];
        }
        starts[0] = 0;
    }
}

void DepthSortedNodes::sliceRange(int a, int s, int d, int& first, int& end) const {
    // One slice of depth a spans 2^(d - a) slices of depth d: a = 1, s = 1, d = 3 reads entries 4
    // and 8. d has to be below levels and s below 2^a.
    const int scale = 1 << (d - a);
    first = nodeCount[d] + sliceStart[d][s * scale];
    end = nodeCount[d] + sliceStart[d][(s + 1) * scale];
}

}  // namespace poisson6
