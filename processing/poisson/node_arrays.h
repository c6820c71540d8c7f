#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/poisson/octree_node.h"
#include "processing/poisson/point3.h"

// Per-node arrays of the solver, indexed by node index. While the tree grows, node indices are
// bounded by OctNode::nodeCounter, and the index arrays are grown to it with -1 (no entry); the
// depth-sorted renumbering then moves them to the final node indices.

namespace poisson6 {

// The splatted normal field: per node the index of its normal (-1: none) and the normals.
struct NormalField {
    std::vector<int> indices;
    std::vector<Point3f> normals;

    void release() {
        std::vector<int>().swap(indices);
        std::vector<Point3f>().swap(normals);
    }
};

// A point the screening term pulls the solution towards: the mean position of the samples that
// passed through a node, the solution's value there (filled by the transfers between depths) and
// the screening weight.
struct ScreeningPoint {
    float x = 0;
    float y = 0;
    float z = 0;
    float value = 0;
    float weight = 0;
};

// Per node the index of its screening point (-1: none) and the points.
struct ScreeningPoints {
    std::vector<int> indices;
    std::vector<ScreeningPoint> points;

    void release() {
        std::vector<int>().swap(indices);
        std::vector<ScreeningPoint>().swap(points);
    }
};

// The table's entry for the node, or -1 when its index lies outside the table.
inline int lookupIndex(const std::vector<int>& table, const OctNode* node) {
    return node->nodeIndex >= 0 && static_cast<std::size_t>(node->nodeIndex) < table.size()
               ? table[static_cast<std::size_t>(node->nodeIndex)]
               : -1;
}

// Grows an index table to the node counter, new entries -1.
inline void growIndexTable(std::vector<int>& table) {
    if (table.size() < static_cast<std::size_t>(OctNode::nodeCounter)) {
        table.resize(static_cast<std::size_t>(OctNode::nodeCounter), -1);
    }
}

}  // namespace poisson6
