/*
 * Finds a marker's place in chunk coordinates by gathering its pixels on usable cameras, choosing
 * a start point from the reference or from linear triangulation, and refining it by least squares.
 * The plain estimator uses the reference only when viewpoints are too few and may answer with a
 * bare direction; the weighted one balances reference against pixels by the chunk's accuracies.
 * Both refine through the same point problem, which works on copied cameras and is initialised,
 * given its start and then solved. Its cost and linearisation must describe the same sum, or the
 * solver's steps would not match the cost it is judged by.
 */
#include "document/records/marker_position.h"

#include <cmath>
#include <set>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "numerics/geometry/triangulation.h"

namespace {

// Computes R·(X − C) with R stored by rows. With no rotation and the centre at (1, 0, 0), the
// point (0.5, 0.25, 2) becomes (-0.5, 0.25, 2).
vector3d cameraPoint(const ProblemCamera& camera, const vector3d& point) {
    const double d[3] = {point.x - camera.centre[0], point.y - camera.centre[1], point.z - camera.centre[2]};
    const double* R = camera.rotation;
    return {R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
            R[6] * d[0] + R[7] * d[1] + R[8] * d[2]};
}

// Scales v to unit length; shorter than 1e-20 becomes the zero vector.
vector3d normalizedOrZero(const vector3d& v) {
    const double length = std::sqrt(dot(v, v));
    // Avoids dividing by a zero or vanishing length, which would spread infinities or NaN into the
    // sums built from the result.
    if (length < 1e-20)
        return {};
    return (1.0 / length) * v;
}

// A camera that observes the marker, with its projection.
struct ObservingCamera {
    // Shared ownership keeps the camera record alive for as long as the estimate uses it.
    std::shared_ptr<CameraBase> camera;
    ImagePoint pixel;
};

// The marker's projections on the aligned cameras with sensors of its frame, in key order.
std::vector<ObservingCamera> observingCameras(const Frame& frame, const Marker& marker) {
    std::vector<ObservingCamera> result;
    for (const auto& perFrame : frame.camerasByKeys(marker.cameraKeys())) {
        if (!perFrame)
            continue;
        const auto& camera = perFrame->base();
        // Both are needed further on: the transform places the ray in the chunk and the sensor
        // supplies the calibration that turns a pixel into a ray.
        if (!camera->aligned() || !camera->hasSensor())
            continue;
        const MarkerProjection p = marker.projectionByKey(camera->key());
        result.push_back({camera, ImagePoint(p.x, p.y)});
    }
    return result;
}

// Station groups count once, every other camera once each.
std::size_t viewpointCount(const std::vector<ObservingCamera>& observing) {
    std::size_t singles = 0;
    // A set of group keys, so repeats collapse: cameras 0, 1 and 2 in station group 7 give one
    // viewpoint, and an ungrouped camera 3 raises the count to two.
    std::set<int32_t> stations;
    for (const auto& o : observing) {
        const auto group = o.camera->group();
        if (group && group->type() == CameraGroup::Station)
            stations.insert(group->key());
        else
            ++singles;
    }
    return singles + stations.size();
}

// The reference carried into internal coordinates, when the chunk transform is complete.
bool referencePrior(const std::shared_ptr<Chunk>& chunk, const Marker& marker, vector3d& prior) {
    const ChunkTransform& transform = chunk->frameBase()->transform();
    if (!(transform.translationSet && transform.rotationSet && transform.scaleSet))
        return false;
    vector3d world;
    if (!markerReferenceIfSet(chunk, marker.base(), world))
        return false;
    // The chunk transform leads from internal to world coordinates, hence the inverse. With scale
    // 2, shift (1, 2, 3) and no rotation, the world point (2.5, 3, 8) becomes (0.75, 0.5, 2.5).
    prior = transformPointProjective(invertMatrix4x4(transform.matrix()), world);
    return true;
}

// The unit mean of the viewing directions in chunk coordinates.
vector3d meanViewingDirection(const std::vector<ObservingCamera>& observing) {
    vector3d sum;
    for (const auto& o : observing) {
        const vector3d ray = o.camera->calibration().unproject(o.pixel);
        const matrix4d& T = o.camera->transform();
        // Only the upper-left 3×3 part is applied, because a direction must not be shifted by the
        // camera's position. Any scale in it goes away in the normalisation below.
        const vector3d chunkRay(T(0, 0) * ray.x + T(0, 1) * ray.y + T(0, 2) * ray.z,
                                T(1, 0) * ray.x + T(1, 1) * ray.y + T(1, 2) * ray.z,
                                T(2, 0) * ray.x + T(2, 1) * ray.y + T(2, 2) * ray.z);
        sum = sum + normalizedOrZero(chunkRay);
    }
    // The list must not be empty, as its size is the divisor; the caller checks this first.
    // Directions that cancel out give the zero vector.
    return normalizedOrZero((1.0 / static_cast<double>(observing.size())) * sum);
}

// Linear triangulation of every observation; false when the rays meet only at infinity.
bool triangulateObservations(const std::vector<ObservingCamera>& observing, vector3d& point) {
    std::vector<double> cameras, rays;
    for (const auto& o : observing) {
        const auto P = o.camera->inverseTransform();
        cameras.insert(cameras.end(), P.begin(), P.end());
        const vector3d ray = o.camera->calibration().unproject(o.pixel);
        rays.insert(rays.end(), {ray.x, ray.y, ray.z});
    }
    double X[4];
    triangulatePoint(X, static_cast<int>(observing.size()), cameras.data(), rays.data());
    // A w of exactly zero yields infinite or NaN coordinates, which the finiteness check turns
    // into a failure before the output is written.
    const vector3d result(X[0] / X[3], X[1] / X[3], X[2] / X[3]);
    if (!std::isfinite(result.x) || !std::isfinite(result.y) || !std::isfinite(result.z))
        return false;
    point = result;
    return true;
}

// Refines start against the observations, with the prior when given.
vector3d refinePoint(const std::vector<ObservingCamera>& observing, const vector3d& start,
                     const vector3d* prior, double priorWeight, double observationWeight) {
    PointFromProjectionsProblem problem;
    for (const auto& o : observing) {
        // The index is the camera count before the push below, so it names the camera about to be
        // added. Swapping the two statements would make each index one too high.
        problem.observations.push_back({static_cast<int64_t>(problem.cameras.size()), o.pixel.u, o.pixel.v});
        problem.cameras.push_back(makeProblemCamera(o.camera->transform(), o.camera->calibration()));
    }
    // Without a prior, hasPrior stays false and the prior weight passed in has no effect.
    if (prior) {
        problem.hasPrior = true;
        problem.prior[0] = prior->x;
        problem.prior[1] = prior->y;
        problem.prior[2] = prior->z;
    }
    problem.priorWeight = priorWeight;
    problem.observationWeight = observationWeight;
    problem.init();
    // The start goes in after init, which sizes the solver's arrays.
    problem.p = {start.x, start.y, start.z};
    problem.solve();
    return {problem.p[0], problem.p[1], problem.p[2]};
}

}  // namespace

ImagePoint ProblemCamera::residual(const vector3d& point, const ImagePoint& observed) const {
    return calibration.error(cameraPoint(*this, point), observed);
}

void ProblemCamera::residualJacobian(const vector3d& point, vector3d& jx, vector3d& jy) const {
    CalibrationJacobian J;
    calibration.projectWithJacobian(cameraPoint(*this, point), J);
    const double* R = rotation;
    for (int j = 0; j < 3; ++j) {
        // Chain rule: the camera point changes with the world point by R, so entry j combines the
        // three point derivatives with column j of R. For a plain pinhole with focal length 128,
        // no rotation and camera point (0.5, 0.25, 2), jx is (64, 0, -16) and jy is (0, 64, -8).
        jx[j] = J.du(CalibrationJacobian::X) * R[j] + J.du(CalibrationJacobian::Y) * R[3 + j] +
                J.du(CalibrationJacobian::Z) * R[6 + j];
        jy[j] = J.dv(CalibrationJacobian::X) * R[j] + J.dv(CalibrationJacobian::Y) * R[3 + j] +
                J.dv(CalibrationJacobian::Z) * R[6 + j];
    }
}

ProblemCamera makeProblemCamera(const matrix4d& transform, const Calibration& calibration) {
    ProblemCamera camera;
    // The transform leads from camera to chunk, so its inverse holds the world-to-camera rotation.
    // Dropping the scale merely stretches the camera point along its ray.
    const matrix3d R = rotationWithoutScale(invertMatrix4x4(transform));
    for (int i = 0; i < 9; ++i)
        camera.rotation[i] = R[i];
    for (int i = 0; i < 3; ++i)
        camera.centre[i] = transform(i, 3) / transform(3, 3);
    camera.calibration = calibration;
    return camera;
}

void PointFromProjectionsProblem::init() {
    // The name hides the base class's init, so the call has to be qualified.
    DenseLMSolver::init(3, 10, 0.0, 0);
}

double PointFromProjectionsProblem::cost(const double* p) const {
    const vector3d X(p[0], p[1], p[2]);
    double sum = 0.0;
    if (hasPrior) {
        const vector3d d = X - vector3d(prior[0], prior[1], prior[2]);
        sum += priorWeight * priorWeight * dot(d, d);
    }
    const double wo2 = observationWeight * observationWeight;
    for (const auto& o : observations) {
        const ImagePoint e = cameras[static_cast<std::size_t>(o.camera)].residual(X, ImagePoint(o.x, o.y));
        // Weights enter squared: a weight of 10 and a pixel error of (0.3, 0.4) add 100 · 0.25 =
        // 25.
        sum += wo2 * (e.u * e.u + e.v * e.v);
    }
    return sum;
}

// Builds the Gauss-Newton system for cost(): A is the weighted sum of JᵀJ and g is minus half the
// gradient. The factor 2 is left out of both, so the step is unchanged.
void PointFromProjectionsProblem::linearize(const double* p) {
    const vector3d X(p[0], p[1], p[2]);
    // Cleared on every call, since the loops below only add to the entries.
    A.assign(9, 0.0);
    g.assign(3, 0.0);
    if (hasPrior) {
        const double wp2 = priorWeight * priorWeight;
        for (int i = 0; i < 3; ++i) {
            // Indices 0, 4 and 8 are the diagonal of the row-major 3×3 matrix.
            A[4 * i] += wp2;
            g[i] += wp2 * (prior[i] - p[i]);
        }
    }
    const double wo2 = observationWeight * observationWeight;
    for (const auto& o : observations) {
        const ProblemCamera& camera = cameras[static_cast<std::size_t>(o.camera)];
        const ImagePoint e = camera.residual(X, ImagePoint(o.x, o.y));
        vector3d jx, jy;
        camera.residualJacobian(X, jx, jy);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                A[3 * i + j] += wo2 * (jx[i] * jx[j] + jy[i] * jy[j]);
            // Subtracted because the residual is projected minus observed, whereas the prior term
            // above is already written as target minus current. Both then point downhill.
            g[i] -= wo2 * (e.u * jx[i] + e.v * jy[i]);
        }
    }
}

double accuracyWeight(double accuracy) {
    // An accuracy of 0.005 gives 200. The finite value for 0 keeps the squared weight at 1e20,
    // where a division would put infinity into the normal equations.
    return accuracy == 0.0 ? 1e10 : 1.0 / accuracy;
}

bool cameraReferenceIfSet(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<CameraBase>& camera,
                          vector3d& out) {
    if (!chunk || !camera)
        return false;
    const CameraReference& reference = camera->reference;
    // Either part of the reference is enough here, while a marker needs its location.
    if (!((reference.locationSet || reference.rotationSet) && reference.enabled))
        return false;
    out = chunk->frameBase()->cameraReferencePosition(camera);
    return true;
}

bool markerReferenceIfSet(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<MarkerBase>& marker,
                          vector3d& out) {
    if (!chunk || !marker || !(marker->reference.locationSet && marker->reference.enabled))
        return false;
    out = chunk->frameBase()->markerReferencePosition(marker);
    return true;
}

bool estimateMarkerPosition(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Marker>& marker,
                            vector4d& position) {
    if (!chunk || !marker)
        return false;
    const auto frame = marker->frame();
    if (!frame)
        return false;
    vector3d prior;
    const bool withPrior = referencePrior(chunk, *marker, prior);
    const std::vector<ObservingCamera> observing = observingCameras(*frame, *marker);

    vector3d estimate;
    bool usePrior = withPrior;
    // Counts viewpoints, not cameras: three cameras of one station group still take this branch,
    // and no triangulation is tried on them.
    if (viewpointCount(observing) < 2) {
        if (!withPrior) {
            // Also guards the mean direction below against dividing by zero observations.
            if (observing.empty())
                return false;
            const vector3d d = meanViewingDirection(observing);
            position = {d.x, d.y, d.z, 0.0};
            return true;
        }
        estimate = prior;
    } else {
        // With two viewpoints a failed triangulation ends the estimate, even if a reference is
        // available.
        if (!triangulateObservations(observing, estimate))
            return false;
        // From here the projections alone decide, so a reference that disagrees with them cannot
        // pull the point.
        usePrior = false;
    }
    // One pixel gives two equations for three unknowns and leaves the depth along the ray open.
    // The prior's squared weight of 1e-20 is far too small to hold the point off the ray. With no
    // observations the prior is returned as it is.
    if (!observing.empty())
        estimate = refinePoint(observing, estimate, usePrior ? &prior : nullptr, 1e-10, 1.0);
    position = {estimate.x, estimate.y, estimate.z, 1.0};
    return true;
}

bool estimateMarkerPositionWeighted(const std::shared_ptr<Chunk>& chunk,
                                    const std::shared_ptr<Marker>& marker, vector3d& position) {
    if (!chunk || !marker)
        return false;
    const auto frame = marker->frame();
    if (!frame)
        return false;
    const auto frameBase = chunk->frameBase();
    vector3d prior;
    const bool withPrior = referencePrior(chunk, *marker, prior);
    double markerAccuracy = frameBase->accuracyMarkers;
    if (withPrior) {
        // Answered before any projection is gathered, so an exact reference wins even over pixels
        // that contradict it.
        if (markerAccuracy == 0.0) {
            position = prior;
            return true;
        }
        // Turns the accuracy from world into internal units, to match the prior: 0.01 at scale 2
        // becomes 0.005, a weight of 200.
        markerAccuracy /= frameBase->transform().scale();
    }
    const std::vector<ObservingCamera> observing = observingCameras(*frame, *marker);
    vector3d estimate = prior;
    // With a prior the fit starts there and needs no triangulation, so a single observation or
    // none will do. Without one, observations are counted rather than viewpoints, so two cameras
    // of one station group get as far as the triangulation.
    if (!withPrior && (observing.size() < 2 || !triangulateObservations(observing, estimate)))
        return false;
    if (!observing.empty())
        estimate =
            refinePoint(observing, estimate, withPrior ? &prior : nullptr, accuracyWeight(markerAccuracy),
                        accuracyWeight(frameBase->accuracyProjections));
    position = estimate;
    return true;
}
