#pragma once

// The input of the grid height-field builders: points in grid-plane coordinates (the frame of
// the chunk's region) with the transform into that frame, a point-class filter and the point
// spacing that sizes the grid. The points are either the source's own (smoothed by a
// 9-neighbour median of heights) or those of a bound dense cloud, which the grid interpolation
// reads directly.

#include <memory>
#include <set>
#include <vector>

#include "numerics/matrix.h"

class DenseCloud;
class PointCloud;

struct HeightFieldPoint {
    float x, y, z;
};

class HeightFieldSource {
public:
    // Classes the dense-cloud rasteriser keeps; empty keeps every class.
    std::set<int> classes;
    // Chunk coordinates to the grid plane, applied projectively; all zero until the builder sets it.
    matrix4d transform;
    std::vector<HeightFieldPoint> points;

    double resolution() const { return resolution_; }
    const DenseCloud* denseCloud() const { return denseCloud_.get(); }

    // Binds the cloud, with the resolution from its "dense_cloud/resolution" metadata or else
    // estimated from the source's own points. False, with nothing bound, when no positive
    // resolution comes out.
    bool setDenseCloud(const std::shared_ptr<const DenseCloud>& cloud);

    // Fills points with the valid tie points of the cloud mapped by transform, smooths their
    // heights and estimates the spacing. False when the cloud's points or tracks are not
    // available, or when filtering or the spacing estimate fails (no valid point).
    bool extractSparsePoints(const PointCloud& cloud);

    // Replaces every height by the median of the heights of its 9 nearest neighbours in (x, y)
    // (the point itself among them, nearest first, an even count leaving out the farthest; at
    // most 50 leaf checks). Prints "filtering point cloud... " and the time. False without
    // points or when the search tree cannot be built.
    bool filterSourcePoints();
    // resolution = the median over the points of sqrt(6.283 sum d^2) / m over their m <= 16
    // nearest points in 3-D (the point itself included). False, resolution 0, without points.
    bool estimatePointSpacing();

private:
    double resolution_ = 0.0;
    std::shared_ptr<const DenseCloud> denseCloud_;
};
