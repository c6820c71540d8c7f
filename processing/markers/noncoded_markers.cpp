#include "processing/markers/noncoded_markers.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "numerics/geometry/triangulation.h"

namespace {

// What a detection needs, computed once.
struct PreparedDetection {
    const CameraBase* camera = nullptr;
    std::int32_t cameraKey = 0;
    // The station group the camera belongs to, or -1.
    std::int32_t stationKey = -1;
    bool aligned = false;
    bool used = false;
    double x = 0, y = 0;
    std::array<double, 12> P{};  // world to camera
    vector3d ray;                // the pixel's direction in camera coordinates
    vector3d centre;
    double angularRadius = 0;
};

// A candidate target: a point with a physical radius (key -1), or a direction from a station
// with an angular radius (key = the station group's).
struct Proposal {
    vector4d position{};
    double size = 0;
    std::int32_t key = -1;
    std::vector<std::pair<int, double>> support;  // detection index, squared error
};

double squaredError(const CameraBase& camera, const vector4d& X, double x, double y) {
    const ImagePoint e = camera.reprojectionError(X, ImagePoint(x, y));
    return e.u * e.u + e.v * e.v;
}

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

std::int32_t stationGroupKey(const Camera& camera) {
    const std::shared_ptr<CameraGroup> group = camera.group();
    return group && group->type() == CameraGroup::Station ? group->key() : -1;
}

// Existing projections by camera key.
std::map<std::int32_t, std::vector<std::array<double, 2>>> existingProjections(const Frame& frame) {
    std::map<std::int32_t, std::vector<std::array<double, 2>>> points;
    for (const std::shared_ptr<Marker>& marker : frame.markers())
        for (const std::int32_t key : marker->cameraKeys()) {
            const MarkerProjection p = marker->projectionByKey(key);
            points[key].push_back({p.x, p.y});
        }
    return points;
}

std::vector<PreparedDetection> prepare(const Frame& frame, const std::vector<CameraDetection>& detections) {
    const auto existing = existingProjections(frame);
    std::vector<PreparedDetection> prepared(detections.size());
    for (std::size_t j = 0; j < detections.size(); ++j) {
        PreparedDetection& d = prepared[j];
        const Camera& camera = *detections[j].camera;
        d.camera = camera.base().get();
        d.cameraKey = camera.key();
        d.stationKey = stationGroupKey(camera);
        d.aligned = d.camera->aligned();
        d.x = detections[j].detection.x;
        d.y = detections[j].detection.y;
        if (!d.aligned) {
            d.used = true;
            continue;
        }
        const auto found = existing.find(d.cameraKey);
        if (found != existing.end())
            for (const auto& p : found->second) {
                const double dx = p[0] - d.x, dy = p[1] - d.y;
                if (dx * dx + dy * dy < 25.0) {
                    d.used = true;
                    break;
                }
            }
        if (d.used)
            continue;
        const Calibration calibration = d.camera->calibration();
        d.ray = calibration.unproject(d.x, d.y);
        d.angularRadius = detections[j].detection.radius * 2.0 / (calibration.fx + calibration.fy);
        if (calibration.type >= Calibration::Pinhole && calibration.type <= Calibration::EquisolidFisheye &&
            d.ray.z > 0) {
            const vector3d r = (1.0 / d.ray.z) * d.ray;
            d.angularRadius /= std::sqrt(dot(r, r));
        }
        d.P = d.camera->inverseTransform();
        d.centre = d.camera->center();
    }
    return prepared;
}

std::vector<Proposal> propose(const std::vector<PreparedDetection>& detections, double c) {
    std::vector<Proposal> proposals;
    const double c2 = c * c;
    for (std::size_t j = 0; j < detections.size(); ++j) {
        const PreparedDetection& a = detections[j];
        if (a.used)
            continue;
        for (std::size_t l = j + 1; l < detections.size(); ++l) {
            const PreparedDetection& b = detections[l];
            if (b.used || !b.aligned || b.cameraKey == a.cameraKey)
                continue;
            if (b.stationKey >= 0 && b.stationKey == a.stationKey)
                continue;
            double cameras[24], rays[6] = {a.ray.x, a.ray.y, a.ray.z, b.ray.x, b.ray.y, b.ray.z};
            std::copy(a.P.begin(), a.P.end(), cameras);
            std::copy(b.P.begin(), b.P.end(), cameras + 12);
            vector4d X;
            triangulatePoint(X.data(), 2, cameras, rays);
            // Written so that a point at infinity (NaN errors) fails too.
            if (!(squaredError(*a.camera, X, a.x, a.y) <= c2) ||
                !(squaredError(*b.camera, X, b.x, b.y) <= c2) || X[3] == 0.0)
                continue;
            Proposal p;
            p.position = {X[0] / X[3], X[1] / X[3], X[2] / X[3], 1.0};
            const vector3d point(p.position[0], p.position[1], p.position[2]);
            const double S = distance(point, a.centre), Z = distance(point, b.centre);
            p.size = (Z * b.angularRadius + S * a.angularRadius) / 2;
            proposals.push_back(std::move(p));
        }
        if (a.stationKey >= 0) {
            const vector3d direction = a.camera->unproject(ImagePoint(a.x, a.y)) - a.centre;
            Proposal p;
            p.position = {direction.x, direction.y, direction.z, 0.0};
            p.size = a.angularRadius;
            p.key = a.stationKey;
            proposals.push_back(std::move(p));
        }
    }
    return proposals;
}

void collectSupport(std::vector<Proposal>& proposals, const std::vector<PreparedDetection>& detections,
                    double c) {
    const double bound = 4 * c * c;
    for (Proposal& p : proposals) {
        const vector3d point(p.position[0], p.position[1], p.position[2]);
        for (std::size_t j = 0; j < detections.size(); ++j) {
            const PreparedDetection& d = detections[j];
            if (d.used || !d.aligned)
                continue;
            double estimate = d.angularRadius;
            if (p.key < 0)
                estimate *= distance(d.centre, point);
            else if (d.stationKey != p.key)
                continue;
            const double e2 = squaredError(*d.camera, p.position, d.x, d.y);
            if (e2 <= bound && std::fabs(estimate - p.size) <= 0.1 * p.size)
                p.support.emplace_back(static_cast<int>(j), e2);
        }
    }
}

// The detections of a proposal's support still free, at most one per camera, and their error sum.
std::vector<int> currentSet(const Proposal& p, const std::vector<PreparedDetection>& detections,
                            double& sum) {
    std::vector<int> set;
    sum = 0;
    for (const auto& [j, e2] : p.support) {
        if (detections[j].used)
            continue;
        bool cameraTaken = false;
        for (const int k : set)
            cameraTaken = cameraTaken || detections[k].cameraKey == detections[j].cameraKey;
        if (cameraTaken)
            continue;
        set.push_back(j);
        sum += e2;
    }
    return set;
}

}  // namespace

NonCodedMarkerCounts createNonCodedMarkers(Frame& frame, const std::vector<CameraDetection>& detections,
                                           int tolerance) {
    const double c = tolerance * 8.0 / 100.0 + 1.0;
    std::vector<PreparedDetection> prepared = prepare(frame, detections);
    std::vector<Proposal> proposals = propose(prepared, c);
    collectSupport(proposals, prepared, c);

    NonCodedMarkerCounts counts;
    for (;;) {
        std::vector<int> best;
        double bestSum = 0;
        for (const Proposal& p : proposals) {
            double sum;
            std::vector<int> set = currentSet(p, prepared, sum);
            if (set.size() > best.size() || (!set.empty() && set.size() == best.size() && sum < bestSum)) {
                best = std::move(set);
                bestSum = sum;
            }
        }
        if (best.size() < 2)
            break;
        const std::shared_ptr<Marker> marker = frame.addMarker();
        if (!marker)
            break;
        for (const int j : best) {
            const TargetDetection& t = detections[j].detection;
            marker->setProjection(*detections[j].camera,
                                  MarkerProjection{static_cast<float>(t.x), static_cast<float>(t.y), true});
            prepared[j].used = true;
        }
        ++counts.markers;
        counts.used += static_cast<int>(best.size());
    }
    counts.discarded = static_cast<int>(detections.size()) - counts.used;
    std::printf("created %d markers (%d projections used, %d projections discarded)\n", counts.markers,
                counts.used, counts.discarded);
    std::fflush(stdout);
    return counts;
}
