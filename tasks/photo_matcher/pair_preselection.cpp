// Pair preselection before matching: nearest cameras by reference position (moved to the ground
// along the optical axis when the ground altitude is known), and the view-volume test of cameras
// that are already oriented.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "numerics/matrix.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// v divided by its length; the zero vector when the length is below 1e-20.
vector3d normalized(const vector3d& v) {
    const double length = std::sqrt(dot(v, v));
    return length < 1e-20 ? vector3d() : (1.0 / length) * v;
}

// Where the camera's optical axis meets the ground at groundAltitude, seen from the reference
// position p: the height above the ground comes from the local east-north-up frame of the chunk's
// system at p, the axis from the reference transform. A horizontal axis never reaches the ground,
// so p stays.
vector3d groundPoint(const FrameBase& frameBase, const CoordinateSystem& crs,
                     const std::shared_ptr<CameraBase>& camera, const vector3d& p, double groundAltitude) {
    const matrix4d T = frameBase.cameraReferenceTransform(camera);
    const vector3d d = normalized({T(0, 2), T(1, 2), T(2, 2)});
    const matrix4d L = crs.localFrame(p);
    const double h = (L(2, 0) * p.x + L(2, 1) * p.y + L(2, 2) * p.z + L(2, 3)) /
                         (L(3, 0) * p.x + L(3, 1) * p.y + L(3, 2) * p.z + L(3, 3)) -
                     groundAltitude;
    // The local up axis in world coordinates is the third row of the map into the local frame.
    const vector3d up = normalized({L(2, 0), L(2, 1), L(2, 2)});
    const double slope = dot(up, d);
    if (!(std::abs(slope) >= 1e-12))
        return p;
    return p - (h / slope) * d;
}

// The k nearest cameras j != i among those with a position, as pairs (min, max).
void nearestPairs(const std::vector<vector3d>& positions, const std::vector<char>& known, int i,
                  int neighbours, CameraPairs& out) {
    const int n = static_cast<int>(positions.size());
    if (!known[static_cast<std::size_t>(i)]) {
        for (int j = 0; j < n; ++j)
            if (j != i)
                out.emplace_back(std::min(i, j), std::max(i, j));
        return;
    }
    if (neighbours <= 0)
        return;
    const vector3d& p = positions[static_cast<std::size_t>(i)];
    std::vector<std::pair<double, int>> distances;
    for (int j = 0; j < n; ++j) {
        if (j == i || !known[static_cast<std::size_t>(j)])
            continue;
        const vector3d v = positions[static_cast<std::size_t>(j)] - p;
        distances.emplace_back(dot(v, v), j);
    }
    const std::size_t k = std::min(static_cast<std::size_t>(neighbours), distances.size());
    // Ties go to the lower index: pairs compare by distance, then by index.
    std::partial_sort(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k), distances.end());
    for (std::size_t m = 0; m < k; ++m)
        out.emplace_back(std::min(i, distances[m].second), std::max(i, distances[m].second));
}

}  // namespace

void PhotoMatcher::selectPairsByAltitude(const std::shared_ptr<Chunk>& chunk, const CameraList& cameras,
                                         CameraPairs& pairs, int neighbours) {
    pairs.clear();
    if (!chunk)
        return;
    const int n = static_cast<int>(cameras.size());
    const CoordinateSystem crs = chunk->crs();
    const auto meta = chunk->meta();
    const bool groundKnown = meta && meta->contains("ground_altitude");
    const double groundAltitude = groundKnown ? parseDouble(meta->value("ground_altitude", "")) : 0.0;
    const std::shared_ptr<FrameBase> frameBase = chunk->frameBase();

    std::vector<vector3d> positions(static_cast<std::size_t>(n));
    std::vector<char> known(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const auto& camera = cameras[static_cast<std::size_t>(i)];
        const std::shared_ptr<CameraBase> base = camera ? camera->base() : nullptr;
        if (!base || !base->reference.locationSet)
            continue;
        vector3d p = frameBase->cameraReferencePosition(base);
        if (groundKnown && base->reference.rotationSet)
            p = groundPoint(*frameBase, crs, base, p, groundAltitude);
        positions[static_cast<std::size_t>(i)] = p;
        known[static_cast<std::size_t>(i)] = 1;
    }

    // Each camera's pairs on their own, joined in camera order.
    std::vector<CameraPairs> perCamera(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < n; ++i)
        nearestPairs(positions, known, i, neighbours, perCamera[static_cast<std::size_t>(i)]);
    for (const CameraPairs& own : perCamera)
        pairs.insert(pairs.end(), own.begin(), own.end());
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

void PhotoMatcher::countFrustumIntersections(const CameraList& cameras, CameraPairs& pairs) {
    const auto aligned = [&cameras](int i) -> const CameraBase* {
        if (i < 0 || static_cast<std::size_t>(i) >= cameras.size() || !cameras[static_cast<std::size_t>(i)])
            return nullptr;
        const CameraBase* base = cameras[static_cast<std::size_t>(i)]->base().get();
        return base && base->aligned() ? base : nullptr;
    };
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(pairs.size());
    std::vector<char> keep(pairs.size(), 1);
#pragma omp parallel for schedule(dynamic, 64)
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const CameraBase* a = aligned(pairs[static_cast<std::size_t>(k)].first);
        const CameraBase* b = aligned(pairs[static_cast<std::size_t>(k)].second);
        if (a && b && !a->frustumsIntersect(*b))
            keep[static_cast<std::size_t>(k)] = 0;
    }
    CameraPairs kept;
    kept.reserve(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k)
        if (keep[k])
            kept.push_back(pairs[k]);
    std::cout << "found " << kept.size() << " frustum intersections" << std::endl;
    pairs = std::move(kept);
}
