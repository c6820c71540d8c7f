// Small octree point files the dataset and conversion tests write: nodes given as point lists
// in a tree of parent links, written in node order.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "document/products/oc3_file.h"

namespace oc3_test {

struct Point {
    uint8_t x, y, z;
    int8_t nx, ny, nz;
    uint8_t r, g, b, cls;
};

struct Node {
    int32_t parent;  // -1 for the root (node 0)
    int octant;      // child number under the parent
    std::vector<Point> points;
};

// Writes the nodes (node i's parent below i, depth-first order) under a root cell at origin with
// the side extent; bounds default to the root cell.
inline bool writeFile(const std::string& path, const std::vector<Node>& nodes, const vector3d& origin,
                      const vector3d& extent, const matrix4d& transform = matrix4d(),
                      const CoordinateSystem& crs = CoordinateSystem(), box3d bounds = box3d::empty()) {
    DenseOctree octree;
    octree.origin = origin;
    octree.rootExtent = extent;
    octree.transform = transform;
    octree.crs = crs;
    octree.bounds = bounds.isEmpty() ? box3d{origin, origin + extent} : bounds;
    octree.nodes.resize(nodes.size());
    uint32_t depth = 1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        octree.nodes[i].parent = nodes[i].parent;
        if (nodes[i].parent >= 0)
            octree.nodes[static_cast<size_t>(nodes[i].parent)].children[nodes[i].octant] =
                static_cast<int32_t>(i);
        uint32_t d = 1;
        for (int32_t p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
            ++d;
        depth = std::max(depth, d);
    }
    octree.storedDepth = depth;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!writeOc3Header(out))
        return false;
    for (const Node& node : nodes) {
        std::vector<uint8_t> positions, colours, classes;
        std::vector<int8_t> normals;
        for (const Point& p : node.points) {
            positions.insert(positions.end(), {p.x, p.y, p.z});
            normals.insert(normals.end(), {p.nx, p.ny, p.nz});
            colours.insert(colours.end(), {p.r, p.g, p.b});
            classes.push_back(p.cls);
        }
        const auto start = static_cast<uint64_t>(out.tellp());
        if (!writeOc3Node(positions, normals, colours, classes, out))
            return false;
        octree.offsets.push_back(start);
        octree.sizes.push_back(static_cast<uint32_t>(static_cast<uint64_t>(out.tellp()) - start));
    }
    return writeOc3Octree(octree, out) && static_cast<bool>(out.flush());
}

}  // namespace oc3_test
