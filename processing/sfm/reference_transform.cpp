/*
 * Fits the transform that takes block coordinates to the reference frame. Markers are triangulated
 * first, because the pairs of the closed-form similarity and the ends of scale bars read their
 * positions. The similarity uses referenced cameras and markers together; when it cannot be
 * estimated, the scale bars give a scale alone. The refinement starts from what these steps left
 * in the block, so it runs last.
 */
#include "processing/sfm/reference_transform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/geometry/similarity.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/matrix.h"
#include "processing/sfm/transform_optimizer.h"

namespace {

// Lengths and weight totals not above this count as zero in fitScale.
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
// Replaces referenceWeight for markers flagged exact, whose own weight may be 0.
constexpr double kExactWeight = 1e10;

vector3d toVector(const double* p) {
    return {p[0], p[1], p[2]};
}

void store(const vector3d& v, double* p) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

matrix3d toMatrix(const double* m) {
    matrix3d R;
    for (int i = 0; i < 9; ++i)
        R[i] = m[i];
    return R;
}

double norm(const vector3d& v) {
    return std::sqrt(dot(v, v));
}

bool isFinite(const vector3d& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

const BlockCamera* validCamera(const CameraBlock& block, std::uint64_t index) {
    // The range test comes first, so the camera is read only at an index that exists.
    return index < block.cameras.size() && block.cameras[index].valid ? &block.cameras[index] : nullptr;
}

const double* stationPosition(const CameraBlock& block, const BlockCamera& camera) {
    return camera.station < block.stations.size() ? block.stations[camera.station].position : nullptr;
}

const Calibration* cameraCalibration(const CameraBlock& block, const BlockCamera& camera) {
    return camera.sensor < block.sensors.size() ? &block.sensors[camera.sensor].calibration : nullptr;
}

// A scale-bar end in block coordinates: a valid marker's position, or a valid
// station's.
bool scalebarEnd(const CameraBlock& block, std::int32_t index, bool isCamera, vector3d& position) {
    // Tested before the cast, which would turn -1 into a huge index.
    if (index < 0)
        return false;
    const std::size_t i = static_cast<std::size_t>(index);
    // Camera ends are numbered by station, not by camera.
    if (isCamera) {
        if (i >= block.stations.size() || !block.stations[i].valid)
            return false;
        position = toVector(block.stations[i].position);
    } else {
        if (i >= block.markers.size() || !block.markers[i].valid)
            return false;
        position = toVector(block.markers[i].position);
    }
    return true;
}

// ---- Closed-form first estimate ----

bool fitSimilarity(CameraBlock& block) {
    std::vector<double> sources, targets, weights;
    const auto add = [&](const double* source, const double* target, double weight) {
        sources.insert(sources.end(), source, source + 3);
        targets.insert(targets.end(), target, target + 3);
        weights.push_back(weight);
    };
    for (const BlockCamera& camera : block.cameras) {
        const double* station = stationPosition(block, camera);
        if (camera.valid && camera.hasReference && station)
            add(station, camera.reference, camera.referenceWeight);
    }
    for (const BlockMarker& marker : block.markers) {
        if (marker.valid && marker.hasReference)
            add(marker.position, marker.reference,
                marker.referenceExact ? kExactWeight : marker.referenceWeight);
    }
    matrix4d M;
    // On failure, such as with only two pairs, the block's transform is left untouched for
    // fitScale.
    if (!estimateSimilarityTransform(M.data(), sources.data(), targets.data(),
                                     static_cast<int>(weights.size()), nullptr, true, weights.data()))
        return false;
    M(3, 0) = M(3, 1) = M(3, 2) = 0.0;
    M(3, 3) = 1.0;
    block.transform.setMatrix(M);
    return true;
}

// Weighted mean of reference length over block length. Bars measuring 5 and 8 with references 10
// and 20 and weights 1 and 3 give (2 + 7.5) / 4 = 2.375.
void fitScale(CameraBlock& block) {
    double sum = 0.0, total = 0.0;
    for (const BlockScalebar& bar : block.scalebars) {
        vector3d p0, p1;
        if (!scalebarEnd(block, bar.end0, bar.end0IsCamera != 0, p0) ||
            !scalebarEnd(block, bar.end1, bar.end1IsCamera != 0, p1))
            continue;
        const double d = norm(p0 - p1);
        // Coinciding ends would divide by zero; a NaN length fails this test too.
        if (d > kTiny && bar.distance > kTiny) {
            sum += bar.weight * bar.distance / d;
            total += bar.weight;
        }
    }
    // Without a usable bar, or with weights summing to 0, scaleSet stays cleared.
    if (total > kTiny) {
        block.transform.storedScale = sum / total;
        block.transform.scaleSet = true;
    }
}

}  // namespace

void triangulateMarkers(CameraBlock& block) {
    std::vector<double> cameras, rays;
    for (BlockMarker& marker : block.markers) {
        cameras.clear();
        rays.clear();
        vector3d directionSum;
        std::uint64_t firstStation = 0;
        bool oneStation = true;
        std::size_t count = 0;
        for (const BlockMarkerProjection& p : marker.projections) {
            const BlockCamera* camera = validCamera(block, p.camera);
            const double* centre = camera ? stationPosition(block, *camera) : nullptr;
            const Calibration* calibration = camera ? cameraCalibration(block, *camera) : nullptr;
            // Skipped projections do not count towards the two that a position needs.
            if (!centre || !calibration)
                continue;
            const matrix3d R = toMatrix(camera->rotation);
            const vector3d ray = calibration->unproject(p.x, p.y);
            // [R | -R·C]
            vector3d RC;
            transformVector3(R, toVector(centre), false, RC);
            for (int r = 0; r < 3; ++r) {
                cameras.insert(cameras.end(), {R(r, 0), R(r, 1), R(r, 2), -RC[r]});
                rays.push_back(ray[r]);
            }
            vector3d world;
            // The transposed rotation turns the ray from camera axes to world axes.
            transformVector3(R, ray, true, world);
            // Unit length gives each ray the same say in the mean, whatever length unproject
            // returns.
            directionSum = directionSum + (1.0 / norm(world)) * world;
            if (count == 0)
                firstStation = camera->station;
            oneStation = oneStation && camera->station == firstStation;
            ++count;
        }
        // Cleared before the exits below, so a marker valid from an earlier run cannot stay so;
        // its old position remains.
        marker.valid = 0;
        marker.singleStation = 0;
        if (count < 2)
            continue;
        vector3d position;
        // Rays from one centre have no baseline and so no depth: only their direction can be kept.
        if (oneStation) {
            position = (1.0 / norm(directionSum)) * directionSum;
        } else {
            double X[4];
            triangulatePoint(X, static_cast<int>(count), cameras.data(), rays.data());
            if (X[3] == 0.0)
                continue;
            position = vector3d(X[0] / X[3], X[1] / X[3], X[2] / X[3]);
        }
        // Also catches opposite rays whose sum is zero: 1/0 times 0 gives NaN.
        if (!isFinite(position))
            continue;
        store(position, marker.position);
        marker.singleStation = oneStation ? 1 : 0;
        marker.valid = 1;
    }
}

void CameraBlock::estimateReferenceTransform() {
    // fitScale sets scaleSet alone, so translation and rotation flags of an earlier fit would
    // otherwise survive it.
    transform.translationSet = transform.rotationSet = transform.scaleSet = false;
    triangulateMarkers();
    if (!fitSimilarity(*this))
        fitScale(*this);
}

void CameraBlock::optimizeTransform() {
    SFM::TransformOptimizerOptions options;
    options.verbosity = 0;
    options.iterations = 50;
    options.tolerance = 1e-6;
    SFM::TransformOptimizer(*this).run(options);
}

void CameraBlock::fitTransform() {
    estimateReferenceTransform();
    optimizeTransform();
}
