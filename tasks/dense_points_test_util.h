// The live points of a dense cloud's deepest level, and a test of whether a surface point lies near
// one of them, for the real-photo meshing and texturing tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "document/products/dense_cloud.h"
#include "numerics/matrix.h"

namespace dense_points_test {

// The live points of the cloud's deepest level in chunk coordinates.
inline std::vector<vector3d> densePoints(const DenseCloud& cloud) {
    std::vector<vector3d> points;
    const std::int32_t deepest = cloud.depth() - 1;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (it.level() != deepest)
            continue;
        for (std::uint64_t i = 0; i < it.pointCount(); ++i)
            if (!it.points()[i].removed())
                points.push_back(transformPointProjective(cloud.transform(), it.point(i)));
    }
    return points;
}

// Whether some point lies within a given distance: the points bucketed in cubes of that side.
class NearPoints {
public:
    NearPoints(const std::vector<vector3d>& points, double side) : side_(side), count_(points.size()) {
        for (const vector3d& p : points)
            cells_[key(cell(p.x), cell(p.y), cell(p.z))].push_back(p);
    }
    std::size_t size() const { return count_; }
    bool operator()(const vector3d& p) const {
        const std::int64_t i = cell(p.x), j = cell(p.y), k = cell(p.z);
        for (std::int64_t di = -1; di <= 1; ++di)
            for (std::int64_t dj = -1; dj <= 1; ++dj)
                for (std::int64_t dk = -1; dk <= 1; ++dk) {
                    const auto at = cells_.find(key(i + di, j + dj, k + dk));
                    if (at != cells_.end())
                        for (const vector3d& q : at->second)
                            if (dot(q - p, q - p) <= side_ * side_)
                                return true;
                }
        return false;
    }

private:
    std::int64_t cell(double x) const { return std::int64_t(std::floor(x / side_)); }
    static std::uint64_t key(std::int64_t i, std::int64_t j, std::int64_t k) {
        return (std::uint64_t(i & 0x1fffff) << 42) | (std::uint64_t(j & 0x1fffff) << 21) |
               std::uint64_t(k & 0x1fffff);
    }
    double side_;
    std::size_t count_;
    std::unordered_map<std::uint64_t, std::vector<vector3d>> cells_;
};

}  // namespace dense_points_test
