/*
 * Prepares the points and the point spacing from which a height grid is built. Tie points are
 * mapped into the grid plane by transform, their heights smoothed against neighbours in that
 * plane, and the spacing then measured on the smoothed points, so each stage relies on what the
 * one before left in points. A dense cloud is bound rather than copied into points, and brings its
 * spacing along when its metadata holds one.
 */
#include "processing/dense/height_field_source.h"

#include <omp.h>

#include <chrono>
#include <iostream>

#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "numerics/median.h"
#include "numerics/quick_select.h"
#include "processing/dense/box_kd_tree.h"
#include "processing/dense/kd_search_tree.h"

namespace {}  // namespace

bool HeightFieldSource::setDenseCloud(const std::shared_ptr<const DenseCloud>& cloud) {
    if (!cloud)
        return false;
    const MetaData& meta = *cloud->meta();
    if (meta.contains("dense_cloud/resolution"))
        resolution_ = parseDouble(meta.value("dense_cloud/resolution", ""));
    else if (!estimatePointSpacing())
        return false;
    // A negative or not-a-number value sizes no grid either.
    if (!(resolution_ > 0.0))
        return false;
    // The binding comes last, so a failed call leaves denseCloud_ as it was, although resolution_
    // may already have changed.
    denseCloud_ = cloud;
    return true;
}

// transform must be set before this call: while it is all zero, w below is 0 and no usable
// coordinate comes out.
bool HeightFieldSource::extractSparsePoints(const PointCloud& cloud) {
    const auto start = std::chrono::steady_clock::now();
    const auto tiePoints = cloud.points();
    const auto tracks = cloud.tracks();
    if (!tiePoints || !tracks)
        return false;
    points.clear();
    points.reserve(tiePoints->records().size());
    const matrix4d& m = transform;
    for (const PointCloudPoint& p : tiePoints->records()) {
        if (!(p.flags & 1u))
            continue;
        const double x = p.x, y = p.y, z = p.z;
        const double w = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
        points.push_back({float((m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3)) / w),
                          float((m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3)) / w),
                          float((m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3)) / w)});
    }
    std::cout << points.size() << " points extracted in " << secondsSince(start) << " sec" << std::endl;
    return filterSourcePoints() && estimatePointSpacing();
}

bool HeightFieldSource::filterSourcePoints() {
    const auto start = std::chrono::steady_clock::now();
    std::cout << "filtering point cloud... " << std::flush;
    if (points.empty())
        return false;
    const int n = static_cast<int>(points.size());
    std::vector<float> xy(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        xy[2 * i] = points[i].x;
        xy[2 * i + 1] = points[i].y;
    }
    KdSearchTree tree;
    if (!tree.build(xy.data(), 2, n))
        return false;
    // Medians go to a separate array because the threads still read neighbouring z values from
    // points; writing in place would feed smoothed heights into other medians.
    std::vector<float> heights(points.size());
#pragma omp parallel
    {
        KdSearchHeap heap;
        std::int32_t indices[9];
        float distances[9], values[9];
#pragma omp for schedule(dynamic, 10)
        for (int i = 0; i < n; ++i) {
            const int found = tree.knnSearch(&xy[2 * std::size_t(i)], indices, distances, 9, 50, &heap);
            for (int k = 0; k < found; ++k)
                values[k] = points[std::size_t(indices[k])].z;
            heights[std::size_t(i)] = found > 0 ? medianOfOdd(values, found) : points[std::size_t(i)].z;
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i].z = heights[i];
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

bool HeightFieldSource::estimatePointSpacing() {
    if (points.empty()) {
        resolution_ = 0.0;
        return false;
    }
    static_assert(sizeof(HeightFieldPoint) == 3 * sizeof(float), "points are float triples");
    const float* table = &points[0].x;
    BoxKdTree3 tree;
    tree.build(table, points.size(), 16, 64);
    const std::int64_t n = static_cast<std::int64_t>(points.size());
    std::vector<float> spacing(points.size());
#pragma omp parallel
    {
        std::vector<BoxKdTree3::Neighbour> result;
#pragma omp for schedule(dynamic, 10)
        for (std::int64_t i = 0; i < n; ++i) {
            nearest(tree, table, table + 3 * i, result, 16);
            // Summed farthest first, as the heap hands them out.
            float sum = 0.0f;
            // The count is taken before the loop, which empties result.
            const std::size_t m = result.size();
            while (!result.empty()) {
                std::pop_heap(result.begin(), result.end());
                sum += result.back().first;
                result.pop_back();
            }
            // On a flat lattice with spacing 1, the 16 nearest points have squared distances 0,
            // four times 1, 2 and 4, and three times 5, in sum 43, so this gives sqrt(6.283 * 43)
            // / 16 = 1.03, close to the lattice spacing.
            spacing[std::size_t(i)] = std::sqrt(6.283f * sum) / float(m);
        }
    }
    // Taking the middle value keeps a few isolated points from stretching the resolution, as they
    // would a mean.
    resolution_ = quickSelect(spacing.data(), static_cast<int>(n), static_cast<int>(n / 2));
    return true;
}
