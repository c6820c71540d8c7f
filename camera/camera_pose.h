#pragma once

// Camera pose from correspondences between known world points and the pixels
// at which a calibrated camera observes them. Two variants share one shape:
// the full pose (rotation and centre, P3P samples of three) and the
// rotation-only pose (centre fixed at the world origin, samples of two). Each
// has a RANSAC driver, a least-squares refinement and an inlier update;
// callers alternate refinement and re-marking until no flag changes.
//
// A pose is twelve doubles [R | t], row-major, with x = R·X + t for a world
// point X and the camera centre C = −Rᵀ·t. Only the first
// n = min(points.size(), pixels.size()) correspondences are used; an inlier
// array, where taken, holds one byte for each of them (1 inlier, 0 outlier).
// A correspondence is an inlier when its reprojection residual e (from
// Calibration::error) satisfies e.u² + e.v² < τ², strictly.
//
// Nothing here keeps state or prints; samples come from the calling thread's
// random15 generator, so different cameras may be posed on different threads.

#include <vector>

#include "camera/calibration.h"
#include "numerics/levenberg_marquardt.h"
#include "numerics/matrix.h"

// ---- Minimal solvers ----

// Poses [R | t] (twelve doubles each) that map the three world points onto the
// three camera rays (any nonzero length), written to poses (room for four);
// returns how many (0 to 4). Two world points closer than 1e-4 or two rays
// nearly parallel give 0.
int solveP3P(const vector3d worldPoints[3], const vector3d rays[3], double* poses);

// The rigid motion that best maps the world points onto the camera-frame
// points: cameraPoints[k] ≈ R·(worldPoints[k] − C), R a proper rotation.
void rigidTransformFromThreePoints(const vector3d worldPoints[3], const vector3d cameraPoints[3], matrix3d& R,
                                   vector3d& C);

// The rotation with R·di along ei for two world directions and two camera
// rays, each of any length. Returns 1.
int rotationFromTwoDirections(const vector3d& d1, const vector3d& d2, const vector3d& e1, const vector3d& e2,
                              matrix3d& R);

// ---- RANSAC drivers ----

// Best inlier count over at most 500 trials, the winning pose in pose (twelve
// doubles). A confidence in (0, 1) lowers the trial count as the inlier share
// grows; the search stops when every correspondence is an inlier. When a pose
// is found the inlier flags (if given) are set by it; otherwise pose and flags
// are left alone. Fewer than three correspondences return 0 at once.
unsigned ransacPose(double* pose, const Calibration& calibration, const std::vector<vector3d>& points,
                    const std::vector<ImagePoint>& pixels, unsigned char* inliers, double threshold,
                    double confidence);

// The same for a camera at the world origin (x = R·X); needs two correspondences.
unsigned ransacRotation(matrix3d& R, const Calibration& calibration, const std::vector<vector3d>& points,
                        const std::vector<ImagePoint>& pixels, unsigned char* inliers, double threshold,
                        double confidence);

// ---- Inlier updates ----

// Rewrites every flag by the inlier test and returns how many changed.
unsigned markPoseInliers(const double* pose, const Calibration& calibration,
                         const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels,
                         unsigned char* inliers, double threshold);
unsigned markRotationInliers(const matrix3d& R, const Calibration& calibration,
                             const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels,
                             unsigned char* inliers, double threshold);

// ---- Refinement ----

// Least-squares refinement of the pose over the flagged correspondences (all
// when inliers is null), with the optimiser's relative-change tolerance and
// limit on trial steps. Needs at least three used correspondences. Returns
// true when the refined pose was written back; on false it is unchanged.
bool refinePose(double* pose, const Calibration& calibration, const std::vector<vector3d>& points,
                const std::vector<ImagePoint>& pixels, const unsigned char* inliers, double tolerance,
                int maxIterations);

// The same for the rotation; needs at least two used correspondences.
bool refineRotation(matrix3d& R, const Calibration& calibration, const std::vector<vector3d>& points,
                    const std::vector<ImagePoint>& pixels, const unsigned char* inliers, double tolerance,
                    int maxIterations);

// ---- Least-squares callbacks ----

// The user data of the callbacks below. The problem's target holds the
// observed pixels (u0, v0, u1, v1, ...), one pair per world point.
struct PoseRefinementData {
    const Calibration* calibration;
    const vector3d* worldPoints;
};

// Predicted pixels, two values per point: the observed pixel plus the
// residual, so that the spherical wrap is taken relative to the observation.
// Parameters (w0, w1, w2, C0, C1, C2): the angle-axis rotation and the centre.
int poseResiduals(const LmProblem* problem, const double* parameters, double* out);
// Their derivatives, one row of six per predicted value.
int poseJacobian(const LmProblem* problem, const double* parameters, double* jacobian);

// The same for the angle-axis rotation alone (three parameters).
int rotationResiduals(const LmProblem* problem, const double* parameters, double* out);
int rotationJacobian(const LmProblem* problem, const double* parameters, double* jacobian);
