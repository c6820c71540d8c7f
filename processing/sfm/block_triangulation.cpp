#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <omp.h>

#include "foundation/parallel_loop.h"
#include "numerics/geometry/triangulation.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/reference_transform.h"

namespace {

const BlockCamera* alignedCamera(const CameraBlock& block, std::uint32_t index) {
    return index < block.cameras.size() && block.cameras[index].valid ? &block.cameras[index] : nullptr;
}

vector3d rotate(const double* R, const double* v) {
    return {R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
            R[6] * v[0] + R[7] * v[1] + R[8] * v[2]};
}

double squaredError(const Calibration& calibration, const vector3d& Y, const BlockObservation& o) {
    const ImagePoint e = calibration.error(Y, ImagePoint(o.x, o.y));
    return e.u * e.u + e.v * e.v;
}

bool triangulateOne(const CameraBlock& block, BlockPoint& point, double threshold2) {
    std::vector<double> projections, rays;
    std::vector<const BlockObservation*> kept;
    bool twoStations = false;
    const auto range = block.trackObservations(point.track);
    for (std::uint64_t k = range.first; k < range.second; ++k) {
        const BlockObservation& o = block.obs[k];
        const BlockCamera* camera = alignedCamera(block, o.camera);
        if (!camera)
            continue;
        const double* R = camera->rotation;
        const vector3d RC = rotate(R, block.stations[camera->station].position);
        for (int r = 0; r < 3; ++r)
            projections.insert(projections.end(), {R[3 * r], R[3 * r + 1], R[3 * r + 2], -RC[r]});
        const vector3d ray = block.sensors[camera->sensor].calibration.unproject(o.x, o.y);
        rays.insert(rays.end(), {ray.x, ray.y, ray.z});
        if (!kept.empty() && block.cameras[kept.front()->camera].station != camera->station)
            twoStations = true;
        kept.push_back(&o);
    }
    if (kept.size() < 2 || !twoStations)
        return false;
    double H[4];
    triangulatePoint(H, static_cast<int>(kept.size()), projections.data(), rays.data());
    const double X[3] = {H[0] / H[3], H[1] / H[3], H[2] / H[3]};
    double e = 0.0;
    for (const BlockObservation* o : kept) {
        const BlockCamera& camera = block.cameras[o->camera];
        const double* C = block.stations[camera.station].position;
        const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
        e += squaredError(block.sensors[camera.sensor].calibration, rotate(camera.rotation, d), *o);
    }
    // A point at infinity gives a non-finite error, which fails the test.
    if (!(threshold2 > e / static_cast<double>(kept.size())))
        return false;
    std::copy(X, X + 3, point.position);
    return true;
}

bool triangulateOne(const CameraBlock& block, BlockLine& line, double threshold2) {
    std::vector<const BlockObservation*> directions;
    double D[3] = {0, 0, 0};
    const auto range = block.trackObservations(line.track);
    for (std::uint64_t k = range.first; k < range.second; ++k) {
        const BlockObservation& o = block.obs[k];
        const BlockCamera* camera = alignedCamera(block, o.camera);
        if (!camera || camera->station != line.station)
            continue;
        const vector3d u = block.sensors[camera->sensor].calibration.unproject(o.x, o.y);
        const double* R = camera->rotation;
        // Rᵀ·u, normalised.
        double w[3];
        for (int i = 0; i < 3; ++i)
            w[i] = R[i] * u.x + R[3 + i] * u.y + R[6 + i] * u.z;
        const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int i = 0; i < 3; ++i)
            D[i] += n < 1e-20 ? 0.0 : w[i] / n;
        directions.push_back(&o);
    }
    if (directions.size() < 2)
        return false;
    const double n = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    for (double& d : D)
        d = n < 1e-20 ? 0.0 : d / n;
    double e = 0.0;
    for (const BlockObservation* o : directions) {
        const BlockCamera& camera = block.cameras[o->camera];
        e += squaredError(block.sensors[camera.sensor].calibration, rotate(camera.rotation, D), *o);
    }
    if (!(threshold2 > e / static_cast<double>(directions.size())))
        return false;
    std::copy(D, D + 3, line.direction);
    return true;
}

// Triangulates the items with neither the valid nor the fixed bit, in parallel when there are
// enough of them to pay for the region.
template <class Item>
std::uint64_t triangulateAll(const CameraBlock& block, std::vector<Item>& items, double threshold) {
    const double threshold2 = threshold * threshold;
    const std::int64_t n = static_cast<std::int64_t>(items.size());
    const int threads = n > 1000 ? omp_get_max_threads() : 1;
    std::vector<std::uint64_t> made(static_cast<std::size_t>(threads), 0);
    parallel::parallelFor(
        threads, 0, n,
        [&](std::int64_t i, int thread) {
            Item& item = items[static_cast<std::size_t>(i)];
            if (item.flags & (kBlockValid | kBlockFixed))
                return;
            if (triangulateOne(block, item, threshold2)) {
                item.flags |= kBlockValid;
                ++made[static_cast<std::size_t>(thread)];
            }
        },
        100);
    std::uint64_t total = 0;
    for (const std::uint64_t m : made)
        total += m;
    return total;
}

}  // namespace

std::uint64_t CameraBlock::triangulatePoints(double threshold) {
    return triangulateAll(*this, points, threshold);
}

std::uint64_t CameraBlock::triangulateLines(double threshold) {
    return triangulateAll(*this, lines, threshold);
}

void CameraBlock::triangulateMarkers() {
    ::triangulateMarkers(*this);
}
