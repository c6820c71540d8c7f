/*
 * Fits the block's transform (rotation, scale, translation) together with its marker positions,
 * while cameras and stations stay fixed. The run copies the usable data into working lists of four
 * kinds of terms, lets BundleAdjuster minimise their sum through the methods below, and writes the
 * result to the block only on success. Two numberings hold it together: constraint ids run through
 * camera references, marker references, marker projections and scalebars in that order, and
 * parameter blocks start with the transform, if any part of it is free, followed by one block per
 * marker point.
 */
#include "processing/sfm/transform_optimizer.h"

#include <algorithm>
#include <cmath>

#include "numerics/matrix.h"
#include "numerics/rotation.h"
#include "processing/sfm/block_terms.h"
#include "processing/sfm/bundle_adjuster.h"

namespace SFM {

namespace {

// An exact marker reference is a reference of this weight.
constexpr double kExactWeight = 1e10;

// Columns of weight·(s·R·X + t) by the fitted parts of the transform, 3 rows each; dR holds
// dR/dw_k, nine doubles each.
double* transformColumns(bool rotation, bool scale, bool translation, double s, const matrix3d& R,
                         const double* dR, const double* X, double weight, double* out) {
    // Parts that are not fitted take no columns at all. The order rotation, scale, translation is
    // shared with scalebarTerm and applyStepTo; changing it in one place alone would apply steps
    // to the wrong parameters.
    if (rotation) {
        for (int k = 0; k < 3; ++k) {
            const double* D = dR + 9 * k;
            for (int i = 0; i < 3; ++i)
                *out++ = weight * s * (D[3 * i] * X[0] + D[3 * i + 1] * X[1] + D[3 * i + 2] * X[2]);
        }
    }
    if (scale) {
        // The derivative by s is R·X, without s itself.
        for (int i = 0; i < 3; ++i)
            *out++ = weight * (R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2]);
    }
    if (translation) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                *out++ = i == k ? weight : 0.0;
    }
    // The first free slot, where referenceTerm goes on with the columns of the point.
    return out;
}

// r = weight·(s·R·X + t − reference).
void mappedResidual(const matrix3d& R, double s, const double* t, const double* X, const double* reference,
                    double weight, double* r) {
    // With s = 2, R the identity, X = (1, 0, 0), t = (0, 0, 1), reference (2, 0, 0) and weight 10,
    // the residual is (0, 0, 10).
    for (int i = 0; i < 3; ++i)
        r[i] = weight * (s * (R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2]) + t[i] - reference[i]);
}

double distance3(const double* a, const double* b) {
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The transform as the terms read it: its free parts, s, t, R_w and dR_w/dw_k.
struct Mapping {
    // The flags only say which parts have columns; s, t and R enter the residual even when their
    // part is held fixed.
    bool rotation = false;
    bool scale = false;
    bool translation = false;
    double s = 1.0;
    const double* t = nullptr;
    matrix3d R;
    // Filled only when a Jacobian is wanted.
    double dR[27] = {};

    // 7 with all parts free, 1 with the scale alone.
    int size() const { return 3 * (rotation + translation) + scale; }
};

// weight·(s·R·X + t − reference), 3 rows: columns of the transform's free parts, then of the
// point X when it is a block.
void referenceTerm(const Mapping& T, const double* X, const double* reference, double weight, bool pointBlock,
                   double* error, double* residual, double* jacobian) {
    double r[3];
    mappedResidual(T.R, T.s, T.t, X, reference, weight, r);
    finishTerm(r, 3, error, residual);
    if (jacobian == nullptr)
        return;
    double* out = transformColumns(T.rotation, T.scale, T.translation, T.s, T.R, T.dR, X, weight, jacobian);
    // Moving X along axis k moves the mapped point by s times column k of R. With all parts free
    // these columns start at jacobian[21], after 7 columns of 3 rows. A camera centre is fixed and
    // has none.
    for (int k = 0; pointBlock && k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            *out++ = weight * T.s * T.R(i, k);
}

// weight·Calibration::error at R·(X − C) against (x, y), 2 rows: the columns of the point X.
void projectionTerm(const double* R, const double* C, const Calibration& calibration, const double* X,
                    double x, double y, double weight, double* error, double* residual, double* jacobian) {
    // The transform plays no part here: markers and cameras share the block's own coordinates, so
    // projections hold the markers in place there while the references tie those coordinates to
    // the outside.
    const double v[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
    double p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = R[3 * i] * v[0] + R[3 * i + 1] * v[1] + R[3 * i + 2] * v[2];
    const vector3d point(p[0], p[1], p[2]);
    const ImagePoint e = calibration.error(point, ImagePoint(x, y));
    const double r[2] = {weight * e.u, weight * e.v};
    finishTerm(r, 2, error, residual);
    if (jacobian == nullptr)
        return;
    using C3 = CalibrationJacobian;
    CalibrationJacobian J;
    // The observed pixel is constant, so the derivative of the error is that of the projection,
    // taken at the same point in camera coordinates.
    calibration.projectWithJacobian(point, J);
    // Column k: weight·J·(column k of R).
    for (int k = 0; k < 3; ++k) {
        // Chain rule: the projection's derivative by camera coordinates times column k of R, which
        // is how the camera coordinates change with X[k].
        double du = 0.0, dv = 0.0;
        for (int i = 0; i < 3; ++i) {
            du += J.du(C3::X + i) * R[3 * i + k];
            dv += J.dv(C3::X + i) * R[3 * i + k];
        }
        jacobian[2 * k] = weight * du;
        jacobian[2 * k + 1] = weight * dv;
    }
}

// weight·(s·|P0 − P1| − distance), 1 row: the transform's columns, then those of each marker
// end. A mixed bar, or ends that met during the fit, has no residual.
void scalebarTerm(const Mapping& T, const TransformScalebar& bar, const double* p0, const double* p1,
                  double* error, double* residual, double* jacobian) {
    const double length = distance3(p0, p1);
    double r = 0.0;
    // The length check must precede the division by length further down; ends that were apart when
    // the bar was taken can still meet during the fit. The zero row is written in full because
    // constraintBlocks lists the same blocks for this bar: with 7 transform columns and two marker
    // ends that makes 13 zeros.
    if (bar.end0IsCamera != bar.end1IsCamera || length < kCoincidentBarEnds) {
        finishTerm(&r, 1, error, residual);
        const int n = T.size() + (bar.end0IsCamera ? 0 : 3) + (bar.end1IsCamera ? 0 : 3);
        for (int c = 0; jacobian != nullptr && c < n; ++c)
            jacobian[c] = 0.0;
        return;
    }
    // A bar 0.6 long in the block with s = 2, distance 1 and weight 10 leaves 10·(1.2 − 1) = 2.
    r = bar.weight * (T.s * length - bar.distance);
    finishTerm(&r, 1, error, residual);
    if (jacobian == nullptr)
        return;
    double* out = jacobian;
    // Turning or shifting both ends leaves their distance as it was, so these columns are zero,
    // but they must be there to keep the later ones in place.
    for (int c = 0; T.rotation && c < 3; ++c)
        *out++ = 0.0;
    if (T.scale)
        *out++ = bar.weight * length;
    for (int c = 0; T.translation && c < 3; ++c)
        *out++ = 0.0;
    // The length changes with p0 by the unit vector (p0 − p1) / length, and with p1 by its
    // opposite. Station ends are fixed and get no columns.
    const double f = bar.weight * T.s / length;
    for (int i = 0; !bar.end0IsCamera && i < 3; ++i)
        *out++ = f * (p0[i] - p1[i]);
    for (int i = 0; !bar.end1IsCamera && i < 3; ++i)
        *out++ = -f * (p0[i] - p1[i]);
}

}  // namespace

bool TransformOptimizer::run(TransformOptimizerOptions runOptions) {
    options = runOptions;
    build();
    BundleAdjuster solver(*this);
    solver.verbosity = options.verbosity;
    solver.maxIterations = options.iterations;
    solver.tolerance = options.tolerance;
    // On failure the block keeps its transform and markers, since the solver has only changed the
    // working copies.
    if (!solver.bundle_adjust(nullptr))
        return false;
    ChunkTransform& target = block.transform;
    // Only parts that were set at the start are written. A part that was set but held fixed goes
    // back with its starting value, the rotation by way of its angle-axis form.
    if (target.rotationSet) {
        matrix3d R;
        angleAxisToRotation(transform.w, R, nullptr);
        target.storedRotation = R;
    }
    if (target.scaleSet)
        target.storedScale = transform.s;
    if (target.translationSet)
        target.storedTranslation = vector3d(transform.t[0], transform.t[1], transform.t[2]);
    for (std::size_t p = 0; p < points.size(); ++p) {
        // pointMarker leads from a working point back to its marker; markers that were not taken
        // keep their positions.
        for (int i = 0; i < 3; ++i)
            block.markers[pointMarker[p]].position[i] = points[p][i];
    }
    return true;
}

void TransformOptimizer::build() {
    const ChunkTransform& source = block.transform;
    // Parts that are not set in the block keep the defaults of FitTransform.
    transform = FitTransform();
    if (source.rotationSet) {
        rotationToAngleAxis(source.rotation(), transform.w);
        transform.rotation = true;
    }
    if (source.scaleSet) {
        transform.s = source.scale();
        transform.scale = true;
    }
    if (source.translationSet) {
        const vector3d t = source.translation();
        transform.t[0] = t.x;
        transform.t[1] = t.y;
        transform.t[2] = t.z;
        transform.translation = true;
    }
    // References are compared with fully mapped positions, so they count only when all three parts
    // are set. This must be read before freeReachedParts clears flags.
    const bool complete = transform.rotation && transform.scale && transform.translation;

    // Block index to working index, -1 for what is left out: a valid, an invalid and a valid
    // station give 0, -1, 1. Scalebar ends are looked up here.
    stationMap.assign(block.stations.size(), -1);
    for (std::size_t i = 0; i < block.stations.size(); ++i) {
        if (!block.stations[i].valid)
            continue;
        stationMap[i] = static_cast<std::int64_t>(stations.size());
        const double* p = block.stations[i].position;
        stations.push_back({p[0], p[1], p[2]});
    }
    cameraMap.assign(block.cameras.size(), -1);
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        const BlockCamera& camera = block.cameras[c];
        // The index checks guard the two lookups below; a camera that fails them keeps -1 in
        // cameraMap, and its marker projections are skipped as well.
        if (!camera.valid || camera.station >= block.stations.size() || camera.sensor >= block.sensors.size())
            continue;
        WorkingCamera working;
        std::copy(camera.rotation, camera.rotation + 9, working.R);
        std::copy(block.stations[camera.station].position, block.stations[camera.station].position + 3,
                  working.C);
        working.calibration = block.sensors[camera.sensor].calibration;
        cameraMap[c] = static_cast<std::int64_t>(cameras.size());
        cameras.push_back(working);
        if (complete && camera.hasReference) {
            TransformCameraReference term;
            term.camera = cameras.size() - 1;
            std::copy(camera.reference, camera.reference + 3, term.reference);
            term.weight = camera.referenceWeight;
            cameraReferences.push_back(term);
        }
    }
    // The order matters: markers look up cameraMap, bars look up stationMap and markerPoint, and
    // freeReachedParts needs all the term lists complete.
    takeMarkers(complete);
    if (transform.scale)
        takeScalebars();
    freeReachedParts();
}

// A part of the transform that no term can change would leave zero rows in the reduced system,
// singular at every damping: it stays out of the block and is written back as it was.
// References reach every part (they need all three), bars only the scale.
void TransformOptimizer::freeReachedParts() {
    const bool references = !cameraReferences.empty() || !markerReferences.empty();
    const bool bars = std::any_of(scalebars.begin(), scalebars.end(), [](const TransformScalebar& b) {
        // Mixed bars do not count: scalebarTerm gives them a zero row, so they cannot hold the
        // scale.
        return b.end0IsCamera == b.end1IsCamera;
    });
    transform.rotation = transform.rotation && references;
    transform.translation = transform.translation && references;
    // With bars but no references, only the scale stays free and the transform block has size 1.
    transform.scale = transform.scale && (references || bars);
}

void TransformOptimizer::takeMarkers(bool complete) {
    markerPoint.assign(block.markers.size(), -1);
    // The range check comes first, as a projection may name a camera index beyond the map.
    auto takenCamera = [&](std::uint64_t c) { return c < cameraMap.size() && cameraMap[c] >= 0; };
    for (std::size_t k = 0; k < block.markers.size(); ++k) {
        const BlockMarker& marker = block.markers[k];
        // A single-station marker stores a direction: a fit of positions would overwrite it.
        if (!marker.valid || marker.singleStation)
            continue;
        std::size_t seen = 0;
        for (const BlockMarkerProjection& projection : marker.projections)
            seen += takenCamera(projection.camera) ? 1 : 0;
        const bool referenced = complete && marker.hasReference;
        // A point has 3 unknowns. Two projections give 4 rows and one projection with a reference
        // gives 5, while a single projection gives only 2 and would leave the depth of the point
        // open. A reference without any projection does not bring a marker in either.
        if (seen < 2 && !(seen >= 1 && referenced))
            continue;
        const std::uint64_t point = points.size();
        // markerPoint and pointMarker are inverse to each other, so points and pointMarker must
        // grow together.
        markerPoint[k] = static_cast<std::int64_t>(point);
        points.push_back({marker.position[0], marker.position[1], marker.position[2]});
        pointMarker.push_back(k);
        if (referenced) {
            TransformMarkerReference term;
            term.point = point;
            std::copy(marker.reference, marker.reference + 3, term.reference);
            // An exact reference is still a soft term: being off by 1e-6 already makes a residual
            // of 1e4, so the fit is held very close to it without a separate kind of constraint.
            term.weight = marker.referenceExact ? kExactWeight : marker.referenceWeight;
            markerReferences.push_back(term);
        }
        for (const BlockMarkerProjection& projection : marker.projections) {
            if (!takenCamera(projection.camera))
                continue;
            TransformMarkerProjection term;
            term.point = point;
            term.camera = static_cast<std::uint64_t>(cameraMap[projection.camera]);
            term.x = projection.x;
            term.y = projection.y;
            term.weight = marker.projectionWeight;
            markerProjections.push_back(term);
        }
    }
}

void TransformOptimizer::takeScalebars() {
    auto working = [&](std::int32_t end, std::int32_t isCamera) -> std::int64_t {
        const std::vector<std::int64_t>& map = isCamera ? stationMap : markerPoint;
        // Gives -1 for an end that is unset, out of range or not taken. The sign test must come
        // before the cast, which would turn -1 into a huge index. A camera end counts in stations,
        // not in cameras.
        return end >= 0 && static_cast<std::size_t>(end) < map.size() ? map[end] : -1;
    };
    for (const BlockScalebar& bar : block.scalebars) {
        const std::int64_t end0 = working(bar.end0, bar.end0IsCamera);
        const std::int64_t end1 = working(bar.end1, bar.end1IsCamera);
        // A bar needs both ends in the fit; one left-out end drops the whole bar.
        if (end0 < 0 || end1 < 0)
            continue;
        TransformScalebar term;
        term.end0 = static_cast<std::int32_t>(end0);
        term.end1 = static_cast<std::int32_t>(end1);
        term.end0IsCamera = bar.end0IsCamera != 0;
        term.end1IsCamera = bar.end1IsCamera != 0;
        const double* p0 = term.end0IsCamera ? stations[end0].data() : points[end0].data();
        const double* p1 = term.end1IsCamera ? stations[end1].data() : points[end1].data();
        // Coincident ends give the bar no direction: its derivatives would divide by 0.
        if (term.end0IsCamera == term.end1IsCamera && distance3(p0, p1) < kCoincidentBarEnds)
            continue;
        term.distance = bar.distance;
        term.weight = bar.weight;
        scalebars.push_back(term);
    }
}

std::uint64_t TransformOptimizer::constraintCount() const {
    // With 2 camera references, 1 marker reference, 4 projections and 1 bar, the ids are 0 to 1,
    // 2, 3 to 6 and 7. The methods that take an id rely on this order.
    return cameraReferences.size() + markerReferences.size() + markerProjections.size() + scalebars.size();
}

std::uint64_t TransformOptimizer::reducedBlockCount() {
    // Without a free part the transform has no block, and the points start at block 0.
    return (transform.any() ? 1 : 0) + points.size();
}

std::uint64_t TransformOptimizer::pointBlockCount() {
    // Marker points stay in the reduced system, since a scalebar can join two of them and they are
    // then not independent of each other. The observation methods are therefore empty.
    return 0;
}

std::uint64_t TransformOptimizer::blockSize(std::uint64_t b) {
    // Seven free transform parameters and two points give sizes 7, 3, 3; an index past the end
    // gives 0.
    if (transform.any()) {
        if (b == 0)
            return static_cast<std::uint64_t>(transform.size());
        --b;
    }
    return b < points.size() ? 3 : 0;
}

std::uint64_t TransformOptimizer::constraintSize(std::uint64_t id) {
    // The counts follow the order of the ids. The terms write 3, 3, 2 and 1 rows, which the sizes
    // have to match.
    const std::uint64_t counts[4] = {cameraReferences.size(), markerReferences.size(),
                                     markerProjections.size(), scalebars.size()};
    return constraintRows(id, counts);
}

std::uint64_t TransformOptimizer::observationSize(std::uint64_t, std::uint64_t) {
    return 0;
}

void TransformOptimizer::listConstraints(std::vector<std::uint64_t>& ids) {
    listConstraintIds(constraintCount(), ids);
}

void TransformOptimizer::listObservations(std::uint64_t, std::vector<std::uint64_t>& ids) {
    ids.clear();
}

// The blocks must come in the order in which the term writes its Jacobian columns: the transform
// first, then the points, end0 before end1.
void TransformOptimizer::constraintBlocks(std::uint64_t id, std::vector<std::uint64_t>& blocks) {
    blocks.clear();
    const bool hasTransform = transform.any();
    if (id < cameraReferences.size()) {
        if (hasTransform)
            blocks.push_back(0);
        return;
    }
    id -= cameraReferences.size();
    if (id < markerReferences.size()) {
        if (hasTransform)
            blocks.push_back(0);
        blocks.push_back(pointBlock(markerReferences[id].point));
        return;
    }
    id -= markerReferences.size();
    if (id < markerProjections.size()) {
        // No transform block, even when there is one: projectionTerm writes columns for the point
        // alone.
        blocks.push_back(pointBlock(markerProjections[id].point));
        return;
    }
    id -= markerProjections.size();
    if (id < scalebars.size()) {
        const TransformScalebar& bar = scalebars[id];
        if (hasTransform)
            blocks.push_back(0);
        // A bar between two stations depends on the transform alone.
        if (!bar.end0IsCamera)
            blocks.push_back(pointBlock(static_cast<std::uint64_t>(bar.end0)));
        if (!bar.end1IsCamera)
            blocks.push_back(pointBlock(static_cast<std::uint64_t>(bar.end1)));
    }
}

void TransformOptimizer::observationBlocks(std::uint64_t, std::uint64_t, std::vector<std::uint64_t>& blocks) {
    blocks.clear();
}

void TransformOptimizer::evaluateConstraint(std::uint64_t id, double* error, double* residual,
                                            double* jacobian) {
    evaluateWith(transform, points, id, error, residual, jacobian);
}

void TransformOptimizer::evaluateObservation(std::uint64_t, std::uint64_t, double*, double*, double*) {}

// Works on the transform and points it is given rather than on the members, so that totalError can
// try a step without committing it. Taking off the size of each list turns the id into an index
// within its kind: with 2 camera and 1 marker references, id 5 is projection 2.
void TransformOptimizer::evaluateWith(const FitTransform& T, const std::vector<Point>& at, std::uint64_t id,
                                      double* error, double* residual, double* jacobian) const {
    Mapping map;
    map.rotation = T.rotation;
    map.scale = T.scale;
    map.translation = T.translation;
    map.s = T.s;
    map.t = T.t;
    // The derivatives of R are worked out only when a Jacobian is asked for, which spares the
    // error sums that cost.
    angleAxisToRotation(T.w, map.R, jacobian != nullptr ? map.dR : nullptr);
    if (id < cameraReferences.size()) {
        const TransformCameraReference& term = cameraReferences[id];
        referenceTerm(map, cameras[term.camera].C, term.reference, term.weight, false, error, residual,
                      jacobian);
        return;
    }
    id -= cameraReferences.size();
    if (id < markerReferences.size()) {
        const TransformMarkerReference& term = markerReferences[id];
        referenceTerm(map, at[term.point].data(), term.reference, term.weight, true, error, residual,
                      jacobian);
        return;
    }
    id -= markerReferences.size();
    if (id < markerProjections.size()) {
        const TransformMarkerProjection& term = markerProjections[id];
        const WorkingCamera& camera = cameras[term.camera];
        projectionTerm(camera.R, camera.C, camera.calibration, at[term.point].data(), term.x, term.y,
                       term.weight, error, residual, jacobian);
        return;
    }
    id -= markerProjections.size();
    // An id past the last bar leaves the outputs untouched.
    if (id >= scalebars.size())
        return;
    const TransformScalebar& bar = scalebars[id];
    const double* p0 = bar.end0IsCamera ? stations[bar.end0].data() : at[bar.end0].data();
    const double* p1 = bar.end1IsCamera ? stations[bar.end1].data() : at[bar.end1].data();
    scalebarTerm(map, bar, p0, p1, error, residual, jacobian);
}

void TransformOptimizer::applyStepTo(FitTransform& T, std::vector<Point>& at, const double* step) const {
    // The step holds values for the free parts only, then 3 for each point, in block order. Point
    // 0 starts at step[7] with all parts free, and at step[1] when only the scale is.
    const double* d = step;
    if (T.rotation) {
        for (int i = 0; i < 3; ++i)
            T.w[i] += *d++;
    }
    if (T.scale)
        T.s += *d++;
    if (T.translation) {
        for (int i = 0; i < 3; ++i)
            T.t[i] += *d++;
    }
    for (Point& p : at) {
        for (int i = 0; i < 3; ++i)
            p[i] += *d++;
    }
}

double TransformOptimizer::totalError(const double* step) {
    FitTransform T = transform;
    // A null step gives the error at the current state without copying the points.
    const std::vector<Point>* at = &points;
    std::vector<Point> moved;
    if (step != nullptr) {
        moved = points;
        applyStepTo(T, moved, step);
        at = &moved;
    }
    double sum = 0.0;
    for (std::uint64_t id = 0; id < constraintCount(); ++id) {
        double e = 0.0;
        evaluateWith(T, *at, id, &e, nullptr, nullptr);
        sum += e;
    }
    return sum;
}

void TransformOptimizer::applyStep(const double* step) {
    // Shares its code with the trial in totalError, so a step that is taken leads to the very
    // state whose error was measured.
    applyStepTo(transform, points, step);
}

}  // namespace SFM
