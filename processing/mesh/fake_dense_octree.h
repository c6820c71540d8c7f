// An out-of-core octree held in memory for the tests of the point stream and the Poisson driver:
// root box [0, 4]³, two branches of three levels, nodes 1 and 2 (box [0, 1]³) in the lowest
// octant and nodes 3 and 4 (box [3, 4]³) in the highest. Every node has three points: one of
// class 2, one of class 5 and one removed. Records which nodes were read; a node may be made to
// fail after writing part of its record.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "processing/mesh/poisson_point_stream.h"

class FakeDenseOctree : public DenseOctreeSource {
public:
    FakeDenseOctree() {
        index_.buildFromMasks({0x81, 0x01, 0x00, 0x80, 0x00});
        index_.origin = {0, 0, 0};
        index_.rootExtent = {4, 4, 4};
        for (int i = 0; i < 4; ++i)
            index_.transform(i, i) = 1;
    }

    DenseOctree& index() { return index_; }
    const DenseOctree& octree() const override { return index_; }

    // Point k of a node sits at byte (32 + 64k, 128, node x 10) of the node's grid; its colour is
    // (node, k, 9) and its normal +z.
    bool readNode(int32_t node, NodePoints& points) override {
        read.insert(node);
        const box3d box = index_.nodeBounds(node);
        points.minimum = box.min;
        points.cellSize = (1.0 / 256) * (box.max - box.min);
        points.positions.clear();
        points.normals.clear();
        points.colours.clear();
        points.classes.clear();
        const uint8_t classes[3] = {2, 5, 2 | kDenseRemovedBit};
        for (int k = 0; k < 3; ++k) {
            points.positions.insert(points.positions.end(), {uint8_t(32 + 64 * k), 128, uint8_t(node * 10)});
            points.normals.insert(points.normals.end(), {0, 0, 127});
            points.colours.insert(points.colours.end(), {uint8_t(node), uint8_t(k), 9});
            points.classes.push_back(classes[k]);
        }
        return node != failing;
    }

    std::set<int32_t> read;
    int32_t failing = -1;

private:
    DenseOctree index_;
};
