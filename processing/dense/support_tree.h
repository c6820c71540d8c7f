#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Points of a moving-least-squares surface and the neighbourhoods a query gathers.

// One oriented point: position, unit normal (or zero) and support radius before scaling (positive).
struct MlsPoint {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float radius = 0;
};

// A point whose support ball holds the query position, with its squared distance from the query and
// the weight the surface gives it.
struct MlsNeighbour {
    int32_t index = 0;
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float radius = 0;
    float squaredDistance = 0;
    float weight = 0;
};

// Cleared and refilled by every query; one per thread serves any number of queries without new
// allocations once it has grown.
using MlsNeighbourhood = std::vector<MlsNeighbour>;

struct SupportTreeNode {
    float split = 0;
    uint8_t axis = 0;
    bool leaf = true;
    // Inner nodes: the halves below and above the split value.
    std::unique_ptr<SupportTreeNode[]> children;
    // Leaves: the points whose ball meets the leaf's box.
    std::unique_ptr<int32_t[]> indices;
    uint32_t count = 0;
};

// Finds, in one descent without backtracking, every point whose support ball (centre the point's
// position, radius its radius × radiusScale) holds a query position: a partition of space by
// axis-aligned planes whose leaves list every point whose ball meets the leaf's box, so a point may
// be listed in several leaves. The points must outlive the tree and stay unchanged between build
// and queries. build runs on one thread; then any number of threads may query at once, each with
// its own neighbourhood.
class SupportTree {
public:
    explicit SupportTree(const std::vector<MlsPoint>& points) : points_(points) {}

    float radiusScale = 1.0f;
    int32_t maxDepth = 48;
    // A node with fewer indices becomes a leaf.
    int32_t leafSize = 24;

    // Builds (or rebuilds) the tree over all points with the current settings.
    void build();
    // The points whose ball holds q strictly (a point at exactly the ball radius is left out), in
    // the leaf's order, weights unset. Requires a built tree.
    void neighbours(const float q[3], MlsNeighbourhood& neighbourhood) const;

    const SupportTreeNode* root() const { return root_.get(); }

private:
    void buildNode(SupportTreeNode& node, std::vector<int32_t>& indices, const float box[6], int32_t depth);

    const std::vector<MlsPoint>& points_;
    std::unique_ptr<SupportTreeNode> root_;
};
