// The octree point file (.oc3) as a viewer dataset: the octree's nodes are the tiles, and each
// node's quantised points become one point geometry with per-point normals and colours.
#pragma once

#include <string>
#include <vector>

#include "document/products/oc3_file.h"
#include "viewer/datasets/dataset.h"

class DatasetOC3 : public Dataset {
public:
    DatasetOC3() = default;

    int kind() const override { return 1; }
    // False when the file does not open or its header, index or trailer is refused; takes the
    // file's transform and coordinate system.
    bool open(const std::string& path) override;
    // A geode with one GL_POINTS geometry, two pixels wide; an empty geometry for a node without
    // points; null for a node whose record cannot be read (the record's length is checked against
    // the index and the file before anything is allocated).
    osg::ref_ptr<osg::Node> loadTile(int index) override;
    // The node's cell clipped to the cloud's bounds.
    box3d tileBounds(int index) const override;
    // One quantisation step: the mean of the cell's x and y extents over 256.
    double tileResolution(int index) const override;
    std::vector<int> tileChildren(int index) const override;
    bool hasChildren(int index) const override;

    const DenseOctree& octree() const { return octree_; }

private:
    bool validIndex(int index) const {
        return index >= 0 && static_cast<size_t>(index) < octree_.nodes.size();
    }

    DenseOctree octree_;
};
