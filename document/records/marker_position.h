// Where a marker lies in its chunk, from its projections and its reference location, and the
// camera record and point problem that the small least-squares fits of markers share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "numerics/lm_solvers.h"
#include "numerics/matrix.h"

class CameraBase;
class Chunk;
class Marker;
class MarkerBase;

// A fixed camera of a small least-squares problem: world-to-camera rotation, centre and
// calibration, copied by value so a problem reads no document object while it runs.
struct ProblemCamera {
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // R, row-major
    double centre[3] = {0, 0, 0};                      // C
    Calibration calibration;

    // Calibration::error of the camera point R·(X − C) against the observed pixel: projected
    // minus observed, in pixels.
    ImagePoint residual(const vector3d& point, const ImagePoint& observed) const;
    // The derivatives of the projected column (jx) and row (jy) with respect to the world point:
    // Calibration::projectWithJacobian's point columns times R. Zero for the models that define
    // no point derivatives.
    void residualJacobian(const vector3d& point, vector3d& jx, vector3d& jy) const;
};

// R from the inverse of the camera-to-chunk transform with its columns normalised, C the last
// column of the transform divided by its bottom-right element.
ProblemCamera makeProblemCamera(const matrix4d& transform, const Calibration& calibration);

// One pixel observation of a point: an index into the problem's camera list and the pixel.
struct ProjectionObservation {
    int64_t camera = 0;
    double x = 0.0;
    double y = 0.0;
};

// One 3D point from its observations, optionally pulled towards a prior position: the cost is
// wp²·|X − P|² (with the prior) plus wo²·Σ |residual|². Solved by the dense solver from the
// starting point in p (10 attempts, no change threshold, silent).
class PointFromProjectionsProblem : public DenseLMSolver<PointFromProjectionsProblem> {
public:
    std::vector<ProblemCamera> cameras;
    std::vector<ProjectionObservation> observations;
    double prior[3] = {0, 0, 0};
    bool hasPrior = false;
    double priorWeight = 0.0;
    double observationWeight = 1.0;

    // Silent, three parameters, 10 attempts, threshold 0; sizes the arrays.
    void init();

    double cost(const double* p) const;
    void linearize(const double* p);
};

// The camera's reference position (FrameBase::cameraReferencePosition, world coordinates) when
// the chunk is present and the camera has a reference location or rotation with the reference
// enabled; false, out untouched, otherwise.
bool cameraReferenceIfSet(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<CameraBase>& camera,
                          vector3d& out);
// The marker's reference position (FrameBase::markerReferencePosition) when the chunk is present
// and the reference location is set and enabled; false, out untouched, otherwise.
bool markerReferenceIfSet(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<MarkerBase>& marker,
                          vector3d& out);

// The marker's position in the chunk's internal coordinates as a homogeneous point.
//
// Observations are the marker's projections on the cameras of its frame that are aligned and
// have a sensor. The reference location, when enabled and set and the chunk transform has all
// three parts, is a prior: the reference carried into internal coordinates. With fewer than two
// viewpoints (the cameras of one station group count once) the estimate starts at the prior;
// without one it is the unit mean viewing direction (w = 0), returned without refinement. With
// two or more the point is triangulated linearly. A point estimate is then refined against the
// observations (the prior, if used, weighted 1e-10, so a single ray only fixes the direction).
// False, with position untouched, without a chunk, without observations and prior, or when the
// rays meet only at infinity.
bool estimateMarkerPosition(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Marker>& marker,
                            vector4d& position);

// The marker's position in internal coordinates with the reference weighed against the
// projections by the chunk's accuracies: the prior has weight 1 / accuracy_markers (in internal
// units, divided by the chunk scale), each observation 1 / accuracy_projections. A marker
// accuracy of 0 returns the prior exactly; a projection accuracy of 0 weighs the observations
// 1e10 (a finite stand-in for exact). Without a prior at least two observations are needed and
// the point starts triangulated. False, with position untouched, without chunk, marker or frame,
// or without enough data.
bool estimateMarkerPositionWeighted(const std::shared_ptr<Chunk>& chunk,
                                    const std::shared_ptr<Marker>& marker, vector3d& position);

// The weight of a reference accuracy: 1 / accuracy, and the finite exact weight 1e10 for an
// accuracy of exactly 0.
double accuracyWeight(double accuracy);
