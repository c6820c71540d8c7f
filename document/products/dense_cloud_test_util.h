#pragma once

// Test helper: two dense clouds compared point for point over the leaves of their deepest level,
// as a save and a reopen must give them back. Header-only.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"

namespace dense_cloud_testing {

struct LeafPoints {
    std::string path;
    std::vector<DensePoint> points;  // live points, class bytes cut to the class bits files keep
};

// The deepest level's leaves in depth-first order with their live points in stored order.
inline std::vector<LeafPoints> liveLeafPoints(const DenseCloud& cloud) {
    std::vector<LeafPoints> leaves;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (it.level() != cloud.depth() - 1)
            continue;
        LeafPoints leaf{it.path(), {}};
        for (uint64_t i = 0; i < it.pointCount(); ++i) {
            DensePoint p = it.points()[i];
            if (p.removed())
                continue;
            p.classByte &= kDenseClassMask;
            leaf.points.push_back(p);
        }
        if (!leaf.points.empty())
            leaves.push_back(leaf);
    }
    return leaves;
}

inline std::string describePoint(const DensePoint& p) {
    std::ostringstream text;
    text << "(" << int(p.x) << " " << int(p.y) << " " << int(p.z) << " | " << int(p.nx) << " " << int(p.ny)
         << " " << int(p.nz) << " | " << int(p.red) << " " << int(p.green) << " " << int(p.blue) << " | "
         << int(p.classByte) << ")";
    return text.str();
}

// Empty when grid, count and every live leaf point (position, normal, colour, class) are equal;
// otherwise the first difference.
inline std::string firstDifference(const DenseCloud& a, const DenseCloud& b) {
    std::ostringstream text;
    if (!(a.origin() == b.origin()) || !(a.cellSize() == b.cellSize()) || a.depth() != b.depth())
        return "the grids differ";
    if (a.pointCount() != b.pointCount()) {
        text << "point counts " << a.pointCount() << " and " << b.pointCount();
        return text.str();
    }
    const std::vector<LeafPoints> la = liveLeafPoints(a), lb = liveLeafPoints(b);
    if (la.size() != lb.size()) {
        text << la.size() << " and " << lb.size() << " leaves";
        return text.str();
    }
    for (size_t i = 0; i < la.size(); ++i) {
        if (la[i].path != lb[i].path) {
            text << "leaf " << i << " has other paths";
            return text.str();
        }
        if (la[i].points.size() != lb[i].points.size()) {
            text << "leaf " << i << " holds " << la[i].points.size() << " and " << lb[i].points.size()
                 << " points";
            return text.str();
        }
        for (size_t j = 0; j < la[i].points.size(); ++j) {
            const DensePoint& p = la[i].points[j];
            const DensePoint& q = lb[i].points[j];
            if (p.x != q.x || p.y != q.y || p.z != q.z || p.nx != q.nx || p.ny != q.ny || p.nz != q.nz ||
                p.red != q.red || p.green != q.green || p.blue != q.blue || p.classByte != q.classByte) {
                text << "leaf " << i << " point " << j << ": " << describePoint(p) << " and "
                     << describePoint(q);
                return text.str();
            }
        }
    }
    return {};
}

}  // namespace dense_cloud_testing
