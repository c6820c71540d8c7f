// Read-only measures of the sparse cloud: bounds, principal axes, reprojection errors, counts.
#include <algorithm>
#include <cmath>

#include "camera/calibration.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "numerics/quick_select.h"
#include "numerics/svd.h"

namespace {

uint64_t countValid(const PointCloud::Points* part) {
    return part ? part->validCount() : 0;
}

// The first position at or after i whose point has a track index of at least t, in a list sorted
// by track: a galloping search (steps of 1, 2, 4 ... from i, then halving), so that a camera that
// sees few of many points skips the rest in a few probes near the cursor, and one that sees them
// all steps one by one.
size_t advanceTo(const std::vector<PointCloud::Point>& points, size_t i, uint32_t t) {
    const size_t n = points.size();
    // The result never lies before i, so a caller that passes the last result back in moves only
    // forward.
    if (i >= n || points[i].track >= t)
        return i;
    size_t below = i;  // the last position known to be below t
    size_t step = 1;
    // With tracks 0, 2, 4 ... and i = 0, t = 11, the probes hit positions 1, 3 and 7. Position 7
    // holds 14 and stops the loop with below = 3, and the search over positions 4 to 6 returns 6,
    // whose track is 12.
    while (below + step < n && points[below + step].track < t) {
        below += step;
        step *= 2;
    }
    const auto first = points.begin() + static_cast<std::ptrdiff_t>(below + 1);
    // The end of the range is either n or a position already found to be at least t, so returning
    // it when nothing earlier fits is correct.
    const auto last = points.begin() + static_cast<std::ptrdiff_t>(std::min(below + step, n));
    const auto found = std::lower_bound(
        first, last, t, [](const PointCloud::Point& p, uint32_t track) { return p.track < track; });
    return static_cast<size_t>(found - points.begin());
}

}  // namespace

// Works in two ways. With a region it gives the exact bounds of the valid points inside; without
// one it takes percentiles per axis, so that a few stray points do not stretch the box. The box is
// in the transform's output coordinates, and it stays empty when too few points qualify.
box3d PointCloud::boundsOf(const WorldTransform& transform, const Region& region) const {
    box3d box = box3d::empty();
    const auto part = points();
    if (!part)
        return box;
    const auto& records = part->records();
    if (!region.isNull()) {
        for (const Point& point : records) {
            const vector3d p(point.x, point.y, point.z);
            // The region is tested in the cloud's own coordinates, before the mapping.
            if (!(point.flags & Valid) || !region.contains(p))
                continue;
            const vector3d q = transform.toWorld(p);
            expandBoundingBox(box, box3d{q, q});
        }
        return box;
    }
    const uint64_t n = part->validCount();
    // Percentiles need at least two valid points; with fewer the box stays empty.
    if (n < 2)
        return box;
    std::vector<float> axes[3];
    for (auto& axis : axes)
        axis.reserve(n);
    for (const Point& point : records) {
        if (!(point.flags & Valid))
            continue;
        const vector3d q = transform.toWorld(vector3d(point.x, point.y, point.z));
        for (int a = 0; a < 3; ++a)
            axes[a].push_back(static_cast<float>(q[a]));
    }
    const int count = static_cast<int>(n);
    for (int a = 0; a < 3; ++a) {
        // For n = 10 these are ranks 1 and 9 counted from 0, so the smallest value is cut off but
        // the largest is kept. For n = 2 they are ranks 0 and 1, the plain minimum and maximum.
        // Each axis is ranked by itself, so a corner need not be a point of the cloud.
        box.min[a] = quickSelect(axes[a].data(), count, static_cast<int>(n / 10));
        box.max[a] = quickSelect(axes[a].data(), count, static_cast<int>(9 * n / 10));
    }
    return box;
}

box3d PointCloud::boundsOf(const matrix4d& matrix, const Region& region) const {
    return boundsOf(WorldTransform(matrix), region);
}

// Returns the axes as rows, the direction of largest spread first, from the singular vectors of
// the scatter matrix about the mean. Without valid points the result is the identity.
matrix3d PointCloud::principalAxes() const {
    matrix3d axes;
    identityMatrix3x3(axes);
    const auto part = points();
    if (!part)
        return axes;
    vector3d mean;
    uint64_t n = 0;
    for (const Point& point : part->records()) {
        if (point.flags & Valid) {
            mean = mean + vector3d(point.x, point.y, point.z);
            ++n;
        }
    }
    if (n == 0)
        return axes;
    // The mean has to be complete before the second pass; otherwise the distance of the cloud from
    // the origin would count as spread.
    mean = (1.0 / static_cast<double>(n)) * mean;
    double S[9] = {};
    for (const Point& point : part->records()) {
        if (!(point.flags & Valid))
            continue;
        const vector3d d = vector3d(point.x, point.y, point.z) - mean;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                S[3 * i + j] += d[i] * d[j];
    }
    double w[3], U[9], work[6];
    computeSvd(S, 3, 3, 3, w, U, 3, nullptr, 3, work);
    const vector3d a1(U[0], U[1], U[2]), a2(U[3], U[4], U[5]);
    // The third axis is a cross product instead of the third singular vector, so the rows form a
    // right-handed system whatever signs the decomposition gives.
    const vector3d a3 = cross(a1, a2);
    for (int j = 0; j < 3; ++j) {
        axes(0, j) = a1[j];
        axes(1, j) = a2[j];
        axes(2, j) = a3[j];
    }
    return axes;
}

void PointCloud::cameraError(const std::shared_ptr<Camera>& camera, uint64_t& count, double& rms,
                             double& max) const {
    // Cleared before any return, so a missing, unaligned or unobserved camera reports zeros.
    count = 0;
    rms = 0;
    max = 0;
    if (!camera || !camera->base()->aligned())
        return;
    const CameraBase& base = *camera->base();
    // The inverse takes points from the cloud's coordinates into the camera's.
    const matrix4d M = invertMatrix4x4(base.transform());
    const Calibration calibration = base.calibration();
    const auto list = projections(camera->key());
    if (!list)
        return;
    double sum = 0, largest = 0;
    const auto accumulate = [&](const vector3d& q, const Projection& projection) {
        const ImagePoint e = calibration.error(q, ImagePoint(projection.x, projection.y));
        // Squares are collected for both results; the roots are taken once at the end.
        const double s = e.u * e.u + e.v * e.v;
        sum += s;
        largest = std::max(largest, s);
        ++count;
    };
    if (const auto part = points()) {
        const auto& records = part->records();
        size_t i = 0;
        for (const Projection& projection : list->records()) {
            // Both lists must be in track order, because the cursor never goes back: with
            // projections of tracks 0, 3, 1 the last finds no match. The cursor stays on a match,
            // so a repeated track is measured against the same point again.
            i = advanceTo(records, i, projection.track);
            if (i == records.size() || records[i].track != projection.track || !(records[i].flags & Valid))
                continue;
            const Point& p = records[i];
            double c[4];
            for (int r = 0; r < 4; ++r)
                c[r] = M(r, 0) * p.x + M(r, 1) * p.y + M(r, 2) * p.z + M(r, 3);
            accumulate(vector3d(c[0] / c[3], c[1] / c[3], c[2] / c[3]), projection);
        }
    }
    // A station camera's group points are directions from the camera centre.
    const auto group = camera->group();
    const auto directions =
        group && group->type() == CameraGroup::Station ? groupPoints(group->key()) : nullptr;
    if (directions) {
        const auto& records = directions->records();
        size_t i = 0;
        for (const Projection& projection : list->records()) {
            i = advanceTo(records, i, projection.track);
            if (i == records.size() || records[i].track != projection.track || !(records[i].flags & Valid))
                continue;
            const Point& d = records[i];
            double q[3];
            // Directions have no position, so the translation column of M is left out and there is
            // no division by a fourth coordinate.
            for (int r = 0; r < 3; ++r)
                q[r] = M(r, 0) * d.x + M(r, 1) * d.y + M(r, 2) * d.z;
            accumulate(vector3d(q[0], q[1], q[2]), projection);
        }
    }
    if (count > 0) {
        rms = std::sqrt(sum / static_cast<double>(count));
        max = std::sqrt(largest);
    }
}

void PointCloud::reprojectionError(uint64_t& count, double& rms, double& max) const {
    count = 0;
    rms = 0;
    max = 0;
    const auto owner = frame();
    if (!owner)
        return;
    double total = 0;
    for (const auto& camera : owner->camerasByKeys(cameraKeys())) {
        uint64_t n;
        double r, m;
        cameraError(camera, n, r, m);
        // n * r * r gives back the camera's sum of squares, so cameras weigh by their number of
        // projections. Two errors of 1 and two of 2 add 2 and 8, and the overall rms is sqrt(10 /
        // 4).
        total += static_cast<double>(n) * r * r;
        count += n;
        max = std::max(max, m);
    }
    if (count > 0)
        rms = std::sqrt(total / static_cast<double>(count));
}

uint64_t PointCloud::countValidPoints() const {
    uint64_t count = countValid(points().get());
    for (int32_t id : groupIds())
        count += countValid(groupPoints(id).get());
    return count;
}

int64_t PointCloud::validPointCount() {
    // -1 stands for not counted yet. Changing flags directly does not refresh the cached number;
    // updatePointCount does.
    if (validCount_ == -1)
        validCount_ = static_cast<int64_t>(countValidPoints());
    return validCount_;
}

void PointCloud::updatePointCount() {
    validCount_ = static_cast<int64_t>(countValidPoints());
}

double PointCloud::effectiveOverlap() const {
    const auto trackPart = tracksRef();
    const size_t tracks = trackPart ? trackPart->records().size() : 0;
    if (tracks == 0)
        return 0;
    uint64_t projections = 0;
    // Counts projection records in memory, whether or not their points are valid, so a list whose
    // file was not read adds nothing.
    for (int32_t key : cameraKeys())
        if (const auto part = projectionsRef(key))
            projections += part->records().size();
    return static_cast<double>(projections) / static_cast<double>(tracks);
}
