/*
 * Groups detections that carry no identity into markers by geometry and size. Detections are first
 * prepared with their camera data, and those that may not take part are marked as used. Pairs of
 * free detections, and single ones on station cameras, then propose targets, and each proposal
 * collects the detections that agree with it. Finally the best-supported proposal is turned into a
 * marker again and again, each time marking its detections as used. That flag is the state shared
 * by all stages; the support lists are built once and filtered by it afterwards.
 */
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

// A camera's calibration and world-to-camera matrix, read once: the same reprojection errors as
// CameraBase::reprojectionError without its calibration copy and matrix inversion per call.
struct CameraModel {
    const CameraBase* camera = nullptr;
    Calibration calibration;
    matrix4d worldToCamera;
    // Numbers the cameras without gaps from 0, so that it can index a plain array of projected
    // points.
    std::size_t index = 0;  // in the order the cameras were met

    CameraModel(const CameraBase& c, std::size_t i)
        : camera(&c), calibration(c.calibration()), worldToCamera(invertMatrix4x4(c.transform())), index(i) {}

    // X is homogeneous and is not divided by its last component. With X[3] = 0 the translation
    // drops out and the result is a pure direction, which is how station proposals are projected.
    vector3d cameraCoordinates(const vector4d& X) const {
        vector3d p;
        for (int i = 0; i < 3; ++i)
            p[i] = worldToCamera(i, 0) * X[0] + worldToCamera(i, 1) * X[1] + worldToCamera(i, 2) * X[2] +
                   worldToCamera(i, 3) * X[3];
        return p;
    }
    double squaredError(const vector4d& X, double x, double y) const {
        const ImagePoint e = calibration.error(cameraCoordinates(X), ImagePoint(x, y));
        return e.u * e.u + e.v * e.v;
    }
    // The projection error takes as the pixel minus the observation, except on panoramas, whose
    // error wraps at the seam.
    bool errorIsDifference() const { return calibration.type != Calibration::Spherical; }
};

// What a detection needs, computed once.
struct PreparedDetection {
    // Points into the caller's map of models, whose elements keep their addresses as others are
    // inserted; the map must outlive the prepared detections.
    const CameraModel* camera = nullptr;
    std::int32_t cameraKey = 0;
    // The station group the camera belongs to, or -1.
    std::int32_t stationKey = -1;
    bool aligned = false;
    // Set when the detection can't take part from the outset, and later when a marker takes it.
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

double distance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return std::sqrt(dot(d, d));
}

// Groups of another type count as no group, so their cameras are paired and triangulated like
// ungrouped ones.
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

std::vector<PreparedDetection> prepare(const Frame& frame, const std::vector<CameraDetection>& detections,
                                       std::map<std::int32_t, CameraModel>& models) {
    const auto existing = existingProjections(frame);
    std::vector<PreparedDetection> prepared(detections.size());
    for (std::size_t j = 0; j < detections.size(); ++j) {
        PreparedDetection& d = prepared[j];
        const Camera& camera = *detections[j].camera;
        d.cameraKey = camera.key();
        // The map's size is read before the insertion, so new cameras get 0, 1, 2 and so on. For a
        // known key no second model is built and the calibration and inversion are not repeated.
        d.camera = &models.try_emplace(d.cameraKey, *camera.base(), models.size()).first->second;
        d.stationKey = stationGroupKey(camera);
        d.aligned = camera.base()->aligned();
        d.x = detections[j].detection.x;
        d.y = detections[j].detection.y;
        if (!d.aligned) {
            // Leaves ray, centre and matrix at their defaults; the later stages skip used
            // detections and so don't read them.
            d.used = true;
            continue;
        }
        const auto found = existing.find(d.cameraKey);
        if (found != existing.end())
            for (const auto& p : found->second) {
                const double dx = p[0] - d.x, dy = p[1] - d.y;
                // Compares squared distances: a detection 4.9 pixels away (24.01) is taken, one at
                // exactly 5 pixels (25) stays free.
                if (dx * dx + dy * dy < 25.0) {
                    d.used = true;
                    break;
                }
            }
        if (d.used)
            continue;
        const Calibration& calibration = d.camera->calibration;
        d.ray = calibration.unproject(d.x, d.y);
        // Radius over the mean focal length: 20 pixels at fx = fy = 1000 give 0.02.
        d.angularRadius = detections[j].detection.radius * 2.0 / (calibration.fx + calibration.fy);
        if (calibration.type >= Calibration::Pinhole && calibration.type <= Calibration::EquisolidFisheye &&
            d.ray.z > 0) {
            // Scaled to z = 1, the ray's length is the distance to a point per unit of depth.
            // Dividing by it makes angular radius times distance equal to pixel radius times depth
            // over focal length. A ray (0.75, 0, 1) has length 1.25, so 0.02 becomes 0.016. The
            // type test above depends on the order of the enumerators.
            const vector3d r = (1.0 / d.ray.z) * d.ray;
            d.angularRadius /= std::sqrt(dot(r, r));
        }
        d.P = camera.base()->inverseTransform();
        d.centre = camera.base()->center();
    }
    return prepared;
}

std::vector<Proposal> propose(const std::vector<PreparedDetection>& detections, double c) {
    std::vector<Proposal> proposals;
    const double c2 = c * c;
    for (std::size_t j = 0; j < detections.size(); ++j) {
        const PreparedDetection& a = detections[j];
        // Covers unaligned cameras too, since prepare marks their detections as used.
        if (a.used)
            continue;
        for (std::size_t l = j + 1; l < detections.size(); ++l) {
            const PreparedDetection& b = detections[l];
            if (b.used || !b.aligned || b.cameraKey == a.cameraKey)
                continue;
            // Cameras of one station group are treated as sharing a centre, which leaves no
            // baseline to triangulate from; the direction proposals below serve them instead.
            if (b.stationKey >= 0 && b.stationKey == a.stationKey)
                continue;
            double cameras[24], rays[6] = {a.ray.x, a.ray.y, a.ray.z, b.ray.x, b.ray.y, b.ray.z};
            std::copy(a.P.begin(), a.P.end(), cameras);
            std::copy(b.P.begin(), b.P.end(), cameras + 12);
            vector4d X;
            triangulatePoint(X.data(), 2, cameras, rays);
            // Written so that a point at infinity (NaN errors) fails too.
            if (!(a.camera->squaredError(X, a.x, a.y) <= c2) ||
                !(b.camera->squaredError(X, b.x, b.y) <= c2) || X[3] == 0.0)
                continue;
            Proposal p;
            // Brings the last component to 1, so that distances to camera centres can be measured;
            // the test above has ruled out a division by zero.
            p.position = {X[0] / X[3], X[1] / X[3], X[2] / X[3], 1.0};
            const vector3d point(p.position[0], p.position[1], p.position[2]);
            const double S = distance(point, a.centre), Z = distance(point, b.centre);
            // Each product estimates the physical radius from one camera. With 0.02 at distance 10
            // and 0.019 at distance 10.5 the size is (0.2 + 0.1995) / 2 = 0.19975.
            p.size = (Z * b.angularRadius + S * a.angularRadius) / 2;
            proposals.push_back(std::move(p));
        }
        if (a.stationKey >= 0) {
            // A world-space direction, stored below with last component 0. No partner is needed
            // here: a direction that finds no second detection is dropped later for lack of
            // support.
            const vector3d direction = a.camera->camera->unproject(ImagePoint(a.x, a.y)) - a.centre;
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
                    const std::map<std::int32_t, CameraModel>& models, double c) {
    // The square of 2c, as the errors compared with it are squared: c = 5 allows 10 pixels, so the
    // bound is 100.
    const double bound = 4 * c * c;
    // Each proposal is projected once per camera; the errors follow by difference.
    std::vector<ImagePoint> projected(models.size());
    for (Proposal& p : proposals) {
        for (const auto& [key, model] : models)
            projected[model.index] = model.calibration.project(model.cameraCoordinates(p.position));
        const vector3d point(p.position[0], p.position[1], p.position[2]);
        for (std::size_t j = 0; j < detections.size(); ++j) {
            const PreparedDetection& d = detections[j];
            // A direction is meaningful only from its own station, while a triangulated point may
            // be supported from any camera, stations included.
            if (d.used || !d.aligned || (p.key >= 0 && d.stationKey != p.key))
                continue;
            double e2;
            if (d.camera->errorIsDifference()) {
                const ImagePoint& q = projected[d.camera->index];
                const double eu = q.u - d.x, ev = q.v - d.y;
                e2 = eu * eu + ev * ev;
            } else {
                e2 = d.camera->squaredError(p.position, d.x, d.y);
            }
            // The negated form also rejects a NaN error.
            if (!(e2 <= bound))
                continue;
            // A point's size is a length, so the angular radius is multiplied by the distance. A
            // direction has no distance, and angular radii are compared directly.
            const double estimate = p.key < 0 ? d.angularRadius * distance(d.centre, point) : d.angularRadius;
            // For a size of 0.2, estimates from about 0.18 to 0.22 pass. The two detections behind
            // a proposal get no exemption and can fail this test themselves.
            if (std::fabs(estimate - p.size) <= 0.1 * p.size)
                p.support.emplace_back(static_cast<int>(j), e2);
        }
    }
}

// The detections of a proposal's support still free, at most one per camera, into set, and their
// error sum.
double currentSet(const Proposal& p, const std::vector<PreparedDetection>& detections,
                  std::vector<int>& set) {
    set.clear();
    double sum = 0;
    for (const auto& [j, e2] : p.support) {
        if (detections[j].used)
            continue;
        bool cameraTaken = false;
        for (const int k : set)
            cameraTaken = cameraTaken || detections[k].cameraKey == detections[j].cameraKey;
        // Support is in detection order, so the first free detection of a camera wins even if a
        // later one has a smaller error.
        if (cameraTaken)
            continue;
        set.push_back(j);
        sum += e2;
    }
    return sum;
}

// The largest current set (then the smallest error sum, then the earliest proposal). Proposals
// whose set fell below two are dropped from live for good, since sets only shrink.
std::vector<int> bestSet(const std::vector<Proposal>& proposals,
                         const std::vector<PreparedDetection>& detections, std::vector<std::size_t>& live) {
    std::vector<int> best, set;
    double bestSum = 0;
    std::size_t kept = 0;
    for (const std::size_t i : live) {
        const Proposal& p = proposals[i];
        // The support's length is an upper limit for the current set. Equal length is still
        // examined, because a smaller error sum can win the tie. A skipped proposal stays live for
        // later rounds.
        if (p.support.size() < best.size()) {  // cannot win this round
            live[kept++] = i;
            continue;
        }
        const double sum = currentSet(p, detections, set);
        if (set.size() < 2)
            continue;
        live[kept++] = i;
        // The strict comparison of sums leaves a full tie with the earlier proposal, which works
        // because compacting live keeps its order.
        if (set.size() > best.size() || (set.size() == best.size() && sum < bestSum)) {
            best.swap(set);
            bestSum = sum;
        }
    }
    live.resize(kept);
    return best;
}

}  // namespace

NonCodedMarkerCounts createNonCodedMarkers(Frame& frame, const std::vector<CameraDetection>& detections,
                                           int tolerance) {
    // Tolerance 0 gives 1 pixel, 50 gives 5 and 100 gives 9.
    const double c = tolerance * 8.0 / 100.0 + 1.0;
    std::map<std::int32_t, CameraModel> models;
    std::vector<PreparedDetection> prepared = prepare(frame, detections, models);
    std::vector<Proposal> proposals = propose(prepared, c);
    collectSupport(proposals, prepared, models, c);

    NonCodedMarkerCounts counts;
    std::vector<std::size_t> live(proposals.size());
    for (std::size_t i = 0; i < live.size(); ++i)
        live[i] = i;
    // Ends because each completed round uses up at least two detections.
    for (;;) {
        const std::vector<int> best = bestSet(proposals, prepared, live);
        if (best.size() < 2)
            break;
        const std::shared_ptr<Marker> marker = frame.addMarker();
        if (!marker)
            break;
        for (const int j : best) {
            const TargetDetection& t = detections[j].detection;
            // Stores the position as detected, not the reprojection of the proposed target.
            marker->setProjection(*detections[j].camera,
                                  MarkerProjection{static_cast<float>(t.x), static_cast<float>(t.y), true});
            prepared[j].used = true;
        }
        ++counts.markers;
        counts.used += static_cast<int>(best.size());
    }
    // Everything that did not become a projection counts, whether it was excluded at the start or
    // found no partners.
    counts.discarded = static_cast<int>(detections.size()) - counts.used;
    std::printf("created %d markers (%d projections used, %d projections discarded)\n", counts.markers,
                counts.used, counts.discarded);
    std::fflush(stdout);
    return counts;
}
