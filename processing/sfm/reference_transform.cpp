#include "processing/sfm/reference_transform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/geometry/similarity.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/levenberg_marquardt.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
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
    if (index < 0)
        return false;
    const std::size_t i = static_cast<std::size_t>(index);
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
    if (!estimateSimilarityTransform(M.data(), sources.data(), targets.data(),
                                     static_cast<int>(weights.size()), nullptr, true, weights.data()))
        return false;
    M(3, 0) = M(3, 1) = M(3, 2) = 0.0;
    M(3, 3) = 1.0;
    block.transform.setMatrix(M);
    return true;
}

void fitScale(CameraBlock& block) {
    double sum = 0.0, total = 0.0;
    for (const BlockScalebar& bar : block.scalebars) {
        vector3d p0, p1;
        if (!scalebarEnd(block, bar.end0, bar.end0IsCamera != 0, p0) ||
            !scalebarEnd(block, bar.end1, bar.end1IsCamera != 0, p1))
            continue;
        const double d = norm(p0 - p1);
        if (d > kTiny && bar.distance > kTiny) {
            sum += bar.weight * bar.distance / d;
            total += bar.weight;
        }
    }
    if (total > kTiny) {
        block.transform.storedScale = sum / total;
        block.transform.scaleSet = true;
    }
}

// ---- Refinement ----

// The similarity and the marker positions as one parameter vector: rotation as
// an angle-axis vector, scale, translation (each only when set), then three
// coordinates per taken marker.
class TransformRefinement {
public:
    explicit TransformRefinement(CameraBlock& block) : block_(block) {
        const ChunkTransform& t = block.transform;
        rotation_ = t.rotationSet;
        scale_ = t.scaleSet;
        translation_ = t.translationSet;
        complete_ = rotation_ && scale_ && translation_;
        if (rotation_) {
            double w[3];
            rotationToAngleAxis(t.storedRotation, w);
            parameters_.insert(parameters_.end(), w, w + 3);
        }
        if (scale_)
            parameters_.push_back(t.storedScale);
        if (translation_)
            parameters_.insert(parameters_.end(),
                               {t.storedTranslation.x, t.storedTranslation.y, t.storedTranslation.z});
        transformSize_ = parameters_.size();
        takeMarkers();
        takeCameraReferences();
        takeScalebars();
    }

    // False, with the block unchanged, when nothing is set, the optimiser fails
    // or the result is not finite.
    bool run() {
        if (transformSize_ == 0 || rows_ == 0)
            return false;
        LmProblem problem{};
        problem.parameterCount = parameters_.size();
        problem.residualCount = rows_;
        problem.residualMajorJacobian = 1;
        problem.parameters = parameters_.data();
        problem.residualFunction = &residuals;
        problem.jacobianFunction = &jacobian;
        problem.userData = this;
        problem.tolerance = 1e-6;
        problem.maxIterations = 50;
        if (levenbergMarquardt(&problem) != 0)
            return false;
        for (const double p : parameters_)
            if (!std::isfinite(p))
                return false;
        writeBack();
        return true;
    }

private:
    struct Projection {
        std::size_t point;
        const BlockCamera* camera;
        vector3d centre;
        const Calibration* calibration;
        double x, y, weight;
    };
    struct Reference {
        std::size_t point;  // marker point, or npos for a camera
        vector3d source;    // the camera's station position
        vector3d target;
        double weight;
    };
    struct Bar {
        std::size_t point0, point1;  // npos for a fixed (station) end
        vector3d fixed0, fixed1;
        double distance, weight;
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    void takeMarkers() {
        for (std::size_t m = 0; m < block_.markers.size(); ++m) {
            const BlockMarker& marker = block_.markers[m];
            if (!marker.valid || marker.singleStation)
                continue;
            std::vector<Projection> seen;
            for (const BlockMarkerProjection& p : marker.projections) {
                const BlockCamera* camera = validCamera(block_, p.camera);
                const double* centre = camera ? stationPosition(block_, *camera) : nullptr;
                const Calibration* calibration = camera ? cameraCalibration(block_, *camera) : nullptr;
                if (centre && calibration)
                    seen.push_back(
                        {0, camera, toVector(centre), calibration, p.x, p.y, marker.projectionWeight});
            }
            const bool referenced = complete_ && marker.hasReference;
            if (seen.size() < 2 && !(referenced && seen.size() == 1))
                continue;
            const std::size_t point = markerOfPoint_.size();
            markerOfPoint_.push_back(m);
            pointOfMarker_.resize(block_.markers.size(), kNone);
            pointOfMarker_[m] = point;
            parameters_.insert(parameters_.end(), marker.position, marker.position + 3);
            for (Projection& p : seen) {
                p.point = point;
                projections_.push_back(p);
            }
            if (referenced) {
                references_.push_back({point, vector3d(), toVector(marker.reference),
                                       marker.referenceExact ? kExactWeight : marker.referenceWeight});
            }
        }
        rows_ += 2 * projections_.size();
    }

    void takeCameraReferences() {
        if (complete_) {
            for (const BlockCamera& camera : block_.cameras) {
                const double* station = stationPosition(block_, camera);
                if (camera.valid && camera.hasReference && station)
                    references_.push_back(
                        {kNone, toVector(station), toVector(camera.reference), camera.referenceWeight});
            }
        }
        rows_ += 3 * references_.size();
    }

    // A marker end must be a taken marker; a camera end a valid station.
    bool barEnd(std::int32_t index, bool isCamera, std::size_t& point, vector3d& position) const {
        if (isCamera) {
            point = kNone;
            return scalebarEnd(block_, index, true, position);
        }
        if (index < 0 || static_cast<std::size_t>(index) >= pointOfMarker_.size() ||
            pointOfMarker_[index] == kNone)
            return false;
        point = pointOfMarker_[index];
        position = toVector(block_.markers[index].position);
        return true;
    }

    void takeScalebars() {
        if (!scale_)
            return;
        for (const BlockScalebar& bar : block_.scalebars) {
            Bar b{};
            if (!barEnd(bar.end0, bar.end0IsCamera != 0, b.point0, b.fixed0) ||
                !barEnd(bar.end1, bar.end1IsCamera != 0, b.point1, b.fixed1))
                continue;
            // Coinciding ends have no direction to differentiate along.
            if (norm(b.fixed0 - b.fixed1) <= kTiny)
                continue;
            b.distance = bar.distance;
            b.weight = bar.weight;
            bars_.push_back(b);
        }
        rows_ += bars_.size();
    }

    // The current transform parts from x.
    void transformOf(const double* x, matrix3d& R, double* dR, double& s, vector3d& t) const {
        std::size_t k = 0;
        if (rotation_) {
            angleAxisToRotation(x, R, dR);
            k = 3;
        } else {
            identityMatrix3x3(R);
        }
        s = scale_ ? x[k++] : 1.0;
        t = translation_ ? toVector(x + k) : vector3d();
    }

    vector3d pointOf(const double* x, std::size_t point) const {
        return toVector(x + transformSize_ + 3 * point);
    }

    // One evaluation: the parameters, the transform they hold, and the outputs
    // filled row by row.
    struct Evaluation {
        const double* x;
        double* f;
        double* J;  // null when only the residuals are wanted
        std::size_t columns;
        matrix3d R;
        double dR[27];
        double s;
        vector3d t;
        std::size_t row = 0;

        double* jacobianRow(std::size_t offset) const { return J + (row + offset) * columns; }
    };

    // Model values f (residuals) and, when J is not null, their derivatives,
    // residual by residual.
    void evaluate(const double* x, double* f, double* J) const {
        Evaluation e{x, f, J, parameters_.size(), matrix3d(), {}, 1.0, vector3d()};
        if (J)
            std::fill(J, J + rows_ * e.columns, 0.0);
        transformOf(x, e.R, J ? e.dR : nullptr, e.s, e.t);
        evaluateProjections(e);
        evaluateReferences(e);
        evaluateBars(e);
    }

    void evaluateProjections(Evaluation& e) const {
        for (const Projection& p : projections_) {
            const matrix3d Rc = toMatrix(p.camera->rotation);
            vector3d local;
            transformVector3(Rc, pointOf(e.x, p.point) - p.centre, false, local);
            const ImagePoint error = p.calibration->error(local, ImagePoint(p.x, p.y));
            e.f[e.row] = p.weight * error.u;
            e.f[e.row + 1] = p.weight * error.v;
            if (e.J) {
                CalibrationJacobian cj;
                p.calibration->projectWithJacobian(local, cj);
                const std::size_t column = transformSize_ + 3 * p.point;
                for (int c = 0; c < 3; ++c) {
                    double du = 0.0, dv = 0.0;
                    for (int k = 0; k < 3; ++k) {
                        du += cj.du(CalibrationJacobian::X + k) * Rc(k, c);
                        dv += cj.dv(CalibrationJacobian::X + k) * Rc(k, c);
                    }
                    e.jacobianRow(0)[column + c] = p.weight * du;
                    e.jacobianRow(1)[column + c] = p.weight * dv;
                }
            }
            e.row += 2;
        }
    }

    void evaluateReferences(Evaluation& e) const {
        const std::size_t scaleColumn = rotation_ ? 3 : 0;
        const std::size_t translationColumn = scaleColumn + (scale_ ? 1 : 0);
        for (const Reference& r : references_) {
            const vector3d X = r.point == kNone ? r.source : pointOf(e.x, r.point);
            vector3d RX;
            transformVector3(e.R, X, false, RX);
            const vector3d residual = r.weight * (e.s * RX + e.t - r.target);
            for (int i = 0; i < 3; ++i)
                e.f[e.row + i] = residual[i];
            for (int i = 0; e.J && i < 3; ++i) {
                double* Jrow = e.jacobianRow(i);
                if (rotation_)
                    for (int k = 0; k < 3; ++k) {
                        const double* dRk = e.dR + 9 * k + 3 * i;
                        Jrow[k] = r.weight * e.s * (dRk[0] * X.x + dRk[1] * X.y + dRk[2] * X.z);
                    }
                if (scale_)
                    Jrow[scaleColumn] = r.weight * RX[i];
                if (translation_)
                    Jrow[translationColumn + i] = r.weight;
                if (r.point != kNone)
                    for (int c = 0; c < 3; ++c)
                        Jrow[transformSize_ + 3 * r.point + c] = r.weight * e.s * e.R(i, c);
            }
            e.row += 3;
        }
    }

    // Bars exist only while the scale is fitted.
    void evaluateBars(Evaluation& e) const {
        const std::size_t scaleColumn = rotation_ ? 3 : 0;
        for (const Bar& b : bars_) {
            const vector3d P0 = b.point0 == kNone ? b.fixed0 : pointOf(e.x, b.point0);
            const vector3d P1 = b.point1 == kNone ? b.fixed1 : pointOf(e.x, b.point1);
            const vector3d d = P0 - P1;
            const double length = norm(d);
            e.f[e.row] = b.weight * (e.s * length - b.distance);
            if (e.J && length > kTiny) {
                double* Jrow = e.jacobianRow(0);
                Jrow[scaleColumn] = b.weight * length;
                const vector3d u = (b.weight * e.s / length) * d;
                for (int c = 0; c < 3; ++c) {
                    if (b.point0 != kNone)
                        Jrow[transformSize_ + 3 * b.point0 + c] += u[c];
                    if (b.point1 != kNone)
                        Jrow[transformSize_ + 3 * b.point1 + c] -= u[c];
                }
            }
            ++e.row;
        }
    }

    static int residuals(const LmProblem* problem, const double* x, double* out) {
        static_cast<const TransformRefinement*>(problem->userData)->evaluate(x, out, nullptr);
        return 0;
    }

    static int jacobian(const LmProblem* problem, const double* x, double* out) {
        const auto* self = static_cast<const TransformRefinement*>(problem->userData);
        std::vector<double> f(self->rows_);
        self->evaluate(x, f.data(), out);
        return 0;
    }

    void writeBack() {
        matrix3d R;
        double s;
        vector3d t;
        transformOf(parameters_.data(), R, nullptr, s, t);
        ChunkTransform& transform = block_.transform;
        if (rotation_)
            transform.storedRotation = R;
        if (scale_)
            transform.storedScale = s;
        if (translation_)
            transform.storedTranslation = t;
        for (std::size_t point = 0; point < markerOfPoint_.size(); ++point)
            store(pointOf(parameters_.data(), point), block_.markers[markerOfPoint_[point]].position);
    }

    CameraBlock& block_;
    bool rotation_ = false, scale_ = false, translation_ = false, complete_ = false;
    std::vector<double> parameters_;
    std::size_t transformSize_ = 0;
    std::vector<std::size_t> markerOfPoint_;
    std::vector<std::size_t> pointOfMarker_;
    std::vector<Projection> projections_;
    std::vector<Reference> references_;
    std::vector<Bar> bars_;
    std::size_t rows_ = 0;
};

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
            transformVector3(R, ray, true, world);
            directionSum = directionSum + (1.0 / norm(world)) * world;
            if (count == 0)
                firstStation = camera->station;
            oneStation = oneStation && camera->station == firstStation;
            ++count;
        }
        marker.valid = 0;
        marker.singleStation = 0;
        if (count < 2)
            continue;
        vector3d position;
        if (oneStation) {
            position = (1.0 / norm(directionSum)) * directionSum;
        } else {
            double X[4];
            triangulatePoint(X, static_cast<int>(count), cameras.data(), rays.data());
            if (X[3] == 0.0)
                continue;
            position = vector3d(X[0] / X[3], X[1] / X[3], X[2] / X[3]);
        }
        if (!isFinite(position))
            continue;
        store(position, marker.position);
        marker.singleStation = oneStation ? 1 : 0;
        marker.valid = 1;
    }
}

void estimateReferenceTransform(CameraBlock& block) {
    ChunkTransform& transform = block.transform;
    transform.translationSet = transform.rotationSet = transform.scaleSet = false;
    triangulateMarkers(block);
    if (!fitSimilarity(block))
        fitScale(block);
    TransformRefinement(block).run();
}
