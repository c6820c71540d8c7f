/*
 * Brings one camera block into the coordinates of another. estimateTransformTo pairs points by
 * global track id, estimatePointSetTransform fits a similarity T to the pairs by RANSAC and
 * repeated trimming, and appendBlock applies T to the stations and rotations it copies in. T maps
 * the other block's coordinates to this block's, and both steps depend on that direction. An
 * estimate that returns 0 gives no transform to append with.
 */
#include "processing/sfm/block_merging.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "numerics/geometry/similarity.h"
#include "numerics/matrix.h"

namespace {

constexpr int kRefinePasses = 5;

bool isValid(const BlockPoint& p) {
    return (p.flags & kBlockValid) != 0;
}

// T ⊗ X: the homogeneous image of X divided by its fourth component.
void transformPoint(const double* T, const double* X, double* out) {
    // The whole of y is ready before out is written, so out may be the same array as X.
    double y[4];
    for (int r = 0; r < 4; ++r)
        y[r] = T[4 * r] * X[0] + T[4 * r + 1] * X[1] + T[4 * r + 2] * X[2] + T[4 * r + 3];
    for (int i = 0; i < 3; ++i)
        out[i] = y[i] / y[3];
}

double squaredDistance(const double* T, const double* source, const double* target) {
    double y[3];
    transformPoint(T, source, y);
    double d = 0.0;
    for (int i = 0; i < 3; ++i)
        d += (y[i] - target[i]) * (y[i] - target[i]);
    return d;
}

}  // namespace

// Pairs are matched by index, and entries beyond the shortest input are ignored. Returns the
// number of pairs within their limit under the final T, or 0 on failure, when T must not be used.
std::uint64_t estimatePointSetTransform(double T[16], const std::vector<BlockPoint>& source,
                                        const std::vector<BlockPoint>& target,
                                        const std::vector<double>& thresholds,
                                        const AlignSettings& settings) {
    const std::size_t n = std::min({source.size(), target.size(), thresholds.size()});
    std::vector<double> P, Q, limit;
    for (std::size_t k = 0; k < n; ++k) {
        if (!isValid(source[k]) || !isValid(target[k]))
            continue;
        // P, Q and limit grow together, so pair k has its coordinates at 3k and its limit at k.
        P.insert(P.end(), source[k].position, source[k].position + 3);
        Q.insert(Q.end(), target[k].position, target[k].position + 3);
        limit.push_back(thresholds[k]);
    }
    const std::size_t m = limit.size();
    // Two points leave the rotation about the line through them open; three are the least that can
    // fix a similarity.
    if (m < 3) {
        std::cout << "Not enough points to align" << std::endl;
        return 0;
    }
    std::cout << "Aligning groups by " << m << " points" << std::endl;
    std::vector<unsigned char> mask(m, 0);
    if (ransacSimilarityTransform(T, P.data(), Q.data(), m, mask.data(), limit.data(), settings.confidence) ==
        0)
        return 0;
    std::uint64_t inliers = 0;
    // A pass fits T to the masked pairs, then unmasks those beyond their limit. The last trim uses
    // the final T, so the returned count agrees with it.
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        if (!estimateSimilarityTransform(T, P.data(), Q.data(), static_cast<int>(m), mask.data(), true,
                                         nullptr))
            return 0;
        double error = 0.0;
        inliers = 0;
        for (std::size_t k = 0; k < m; ++k) {
            if (!mask[k])
                continue;
            // Summed before this pass trims, so the printed error belongs to the pairs T was
            // fitted to.
            error += squaredDistance(T, &P[3 * k], &Q[3 * k]);
            ++inliers;
        }
        if (inliers == 0)
            return 0;
        std::cout << "iteration " << pass << ": " << inliers << " points, "
                  << std::sqrt(error / static_cast<double>(inliers)) << " error" << std::endl;
        // Outliers of this pass stay out of every later one.
        for (std::size_t k = 0; k < m; ++k)
            if (mask[k] && squaredDistance(T, &P[3 * k], &Q[3 * k]) > limit[k] * limit[k])
                mask[k] = 0;
    }
    return static_cast<std::uint64_t>(
        std::count_if(mask.begin(), mask.end(), [](unsigned char b) { return b != 0; }));
}

// The walk needs both point arrays in ascending order of global track id, as in sharedPointCount.
// The other block's points are the source and this block's the target.
std::uint64_t CameraBlock::estimateTransformTo(const CameraBlock& other, double T[16],
                                               const AlignSettings& settings) const {
    const auto globalId = [](const CameraBlock& block, const BlockPoint& point) -> std::int64_t {
        return point.track < block.tracks.size() ? std::int64_t(block.tracks[point.track]) : -1;
    };
    std::vector<BlockPoint> source, target;
    std::vector<double> thresholds;
    std::size_t i = 0;
    for (const BlockPoint& p : points) {
        if (!isValid(p))
            continue;
        const std::int64_t g = globalId(*this, p);
        while (i < other.points.size() && globalId(other, other.points[i]) < g)
            ++i;
        // Ids here do not fall, so once the other block has run out no later point can match.
        if (i == other.points.size())
            break;
        const BlockPoint& q = other.points[i];
        if (globalId(other, q) == g && isValid(q)) {
            source.push_back(q);
            target.push_back(p);
            // Scale 0.05 and a modelThreshold of 3 give a limit of 0.15 units in this block's
            // coordinates. computePointScales has to fill the scales beforehand; a scale of 0
            // leaves a limit of 0.
            thresholds.push_back(p.scale * settings.modelThreshold);
        }
    }
    return estimatePointSetTransform(T, source, target, thresholds, settings);
}

void CameraBlock::appendBlock(const CameraBlock& other, const double T[16]) {
    // Taken before the inserts: these sizes are the offsets that turn the other block's indices
    // into indices here. Points, lines, markers and tracks are not appended.
    const std::size_t s0 = sensors.size(), c0 = cameras.size(), t0 = stations.size();
    sensors.insert(sensors.end(), other.sensors.begin(), other.sensors.end());
    stations.insert(stations.end(), other.stations.begin(), other.stations.end());
    cameras.insert(cameras.end(), other.cameras.begin(), other.cameras.end());
    for (std::size_t s = t0; s < stations.size(); ++s) {
        BlockStation& station = stations[s];
        if (!station.valid)
            continue;
        const double X[3] = {station.position[0], station.position[1], station.position[2]};
        transformPoint(T, X, station.position);
    }
    matrix4d M;
    std::copy(T, T + 16, M.data());
    // A camera maps X to R·(X − P). With X = T⁻¹·X′ the new rotation is R times the rotation of
    // T⁻¹. Leaving out the scale keeps R a pure rotation: scale 2 turns a depth of 10 into 20, and
    // the pixel stays where it was.
    const matrix3d Q = rotationWithoutScale(invertMatrix4x4(M));
    for (std::size_t c = c0; c < cameras.size(); ++c) {
        BlockCamera& camera = cameras[c];
        // Shifted before the valid test, so invalid cameras also refer to their own station and
        // sensor.
        camera.station += t0;
        camera.sensor += s0;
        if (!camera.valid)
            continue;
        matrix3d R;
        std::copy(camera.rotation, camera.rotation + 9, R.data());
        R = multiplyMatrix3x3(R, Q);
        std::copy(R.data(), R.data() + 9, camera.rotation);
    }
}
