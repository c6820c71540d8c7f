/*
 * Refines the poses of two or three cameras by turning them into a sparse least-squares problem
 * and handing it to the Levenberg-Marquardt optimiser. The common body moves the cameras into the
 * first camera's frame, splits them into fixed intrinsics and a shared vector of rotations and
 * centres, and triangulates a start point for each correspondence in use. The optimiser gets
 * callbacks that rebuild the moving cameras from the shared vector and fill in predictions or
 * derivatives for the points. Afterwards the cameras are composed again from the shared vector,
 * while the refined points are dropped. Setup, callbacks and write-back must agree on the
 * parameter order.
 */
#include "numerics/geometry/bundle_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/geometry/projection.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/levenberg_marquardt.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

// One moving camera K·R(rot)·[I | −C] with what its derivatives need.
struct MovingCamera {
    // K and C are borrowed from the arrays passed to buildCamera, so a camera is valid only while
    // those live and must be rebuilt when the shared parameters change.
    const double* K;
    double M[9];    // K·R
    double P[12];   // K·R·[I | −C]
    // Three row-major 3x3 blocks one after the other, filled only when the camera is built with
    // derivatives.
    double dR[27];  // ∂R/∂rot0, ∂R/∂rot1, ∂R/∂rot2
    const double* C;
};

// shared holds (rot, C) of the camera; K its nine intrinsics.
void buildCamera(const double* shared, const double* K, bool derivatives, MovingCamera& cam) {
    matrix3<double> R;
    angleAxisToRotation(shared, R, derivatives ? cam.dR : nullptr);
    cam.K = K;
    cam.C = shared + 3;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cam.M[3 * i + j] = K[3 * i] * R[j] + K[3 * i + 1] * R[3 + j] + K[3 * i + 2] * R[6 + j];
    composeProjectionMatrix(cam.P, K, R.m, cam.C);
}

// (g, h, s) = P·(x, y, 1, r).
void projectHomogeneous(const double* P, const double* X, double* ghs) {
    // The third coordinate is the constant 1 and the fourth is r, so column 2 is added as it
    // stands and column 3 is multiplied by X[2].
    for (int i = 0; i < 3; ++i)
        ghs[i] = P[4 * i] * X[0] + P[4 * i + 1] * X[1] + P[4 * i + 2] + P[4 * i + 3] * X[2];
}

// (g, h, s) = K·(x, y, 1).
void projectFirst(const double* K, const double* X, double* ghs) {
    // The first camera sits at the origin, so its fourth column is zero and r has no influence on
    // this view.
    for (int i = 0; i < 3; ++i)
        ghs[i] = K[3 * i] * X[0] + K[3 * i + 1] * X[1] + K[3 * i + 2];
}

// out = (d(g/s), d(h/s)) from d = d(g, h, s).
void quotientDerivative(const double* ghs, const double* d, double* out) {
    // Quotient rule. With ghs = (4, 2, 2) and d = (1, 0, 1), out is (1/2 - 4/4, 0 - 2/4) = (-0.5,
    // -0.5).
    const double s = ghs[2];
    out[0] = d[0] / s - ghs[0] * d[2] / (s * s);
    out[1] = d[1] / s - ghs[1] * d[2] / (s * s);
}

// The user data is the K array filled in refineCalibrated; view v starts at element 9 * v.
const double* intrinsics(const SparseProblem* problem) {
    return static_cast<const double*>(problem->userData);
}

// Predictions of `views` views (2 or 3): the first through K1, the others
// through the moving cameras of the shared block.
int viewResiduals(const SparseProblem* problem, int views, const double* shared, const double* points,
                  double* out) {
    const double* K = intrinsics(problem);
    // Room for the moving cameras of three views. View v is at index v - 1, because the first view
    // has no pose parameters.
    MovingCamera cams[2];
    for (int v = 1; v < views; ++v)
        buildCamera(shared + 6 * (v - 1), K + 9 * v, false, cams[v - 1]);
    const uint64_t stride = problem->pointStride;
    // Two predictions per view, in the same order as the measurements are collected.
    const int l = 2 * views;
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* X = points + i * stride;
        double* o = out + i * l;
        double ghs[3];
        projectFirst(K, X, ghs);
        o[0] = ghs[0] / ghs[2];
        o[1] = ghs[1] / ghs[2];
        for (int v = 1; v < views; ++v) {
            projectHomogeneous(cams[v - 1].P, X, ghs);
            o[2 * v] = ghs[0] / ghs[2];
            o[2 * v + 1] = ghs[1] / ghs[2];
        }
    }
    return 0;
}

// Per point: 6 (views − 1) camera parameters, then x, y, r, each with the 2·views
// derivatives of the predictions. Camera v acts only on the predictions of view v.
int viewJacobian(const SparseProblem* problem, int views, const double* shared, const double* points,
                 double* out) {
    const double* K = intrinsics(problem);
    MovingCamera cams[2];
    for (int v = 1; v < views; ++v)
        buildCamera(shared + 6 * (v - 1), K + 9 * v, true, cams[v - 1]);
    const uint64_t stride = problem->pointStride;
    const int l = 2 * views;
    const int cameraParams = 6 * (views - 1);
    // Doubles per point: (6 + 3) * 4 = 36 for two views and (12 + 3) * 6 = 90 for three. Each
    // parameter owns a run of l consecutive derivatives.
    const int block = (cameraParams + 3) * l;
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* X = points + i * stride;
        double* J = out + i * block;
        // Later writes touch just the entries that can differ from zero. The derivatives of one
        // view by another camera's pose, and those of the first view by r, rely on this fill.
        std::fill(J, J + block, 0.0);
        double* Jx = J + cameraParams * l;
        double* Jy = Jx + l;
        double* Jr = Jy + l;

        double ghs[3];
        projectFirst(K, X, ghs);
        // Columns 0 and 1 of K, the derivatives of K·(x, y, 1) by x and y.
        const double dx1[3] = {K[0], K[3], K[6]};
        const double dy1[3] = {K[1], K[4], K[7]};
        quotientDerivative(ghs, dx1, Jx);
        quotientDerivative(ghs, dy1, Jy);

        for (int v = 1; v < views; ++v) {
            const MovingCamera& cam = cams[v - 1];
            // Start of this camera's six runs. For the second moving camera of three views this is
            // J + 36, and its first written entry is J[40], since its predictions begin at offset
            // 4.
            double* Jcam = J + 6 * (v - 1) * l;
            projectHomogeneous(cam.P, X, ghs);
            // (x, y, 1) − r·C, the point relative to the centre before rotation.
            const double rel[3] = {X[0] - X[2] * cam.C[0], X[1] - X[2] * cam.C[1], 1.0 - X[2] * cam.C[2]};
            // Only R depends on the rotation, so the derivative is K·(dR·rel): t is the inner
            // product and d the outer one.
            for (int k = 0; k < 3; ++k) {
                const double* dR = cam.dR + 9 * k;
                double t[3], d[3];
                for (int a = 0; a < 3; ++a)
                    t[a] = dR[3 * a] * rel[0] + dR[3 * a + 1] * rel[1] + dR[3 * a + 2] * rel[2];
                for (int a = 0; a < 3; ++a)
                    d[a] = cam.K[3 * a] * t[0] + cam.K[3 * a + 1] * t[1] + cam.K[3 * a + 2] * t[2];
                quotientDerivative(ghs, d, Jcam + k * l + 2 * v);
            }
            // The projection equals M·((x, y, 1) − r·C), so its derivative by C[k] is −r times
            // column k of M. A point with r = 0 lies at infinity and does not constrain the
            // centre.
            for (int k = 0; k < 3; ++k) {
                const double d[3] = {-X[2] * cam.M[k], -X[2] * cam.M[3 + k], -X[2] * cam.M[6 + k]};
                quotientDerivative(ghs, d, Jcam + (3 + k) * l + 2 * v);
            }
            // Columns 0, 1 and 3 of P belong to x, y and r; column 2 goes with the constant 1 and
            // has no derivative.
            const double dx[3] = {cam.P[0], cam.P[4], cam.P[8]};
            const double dy[3] = {cam.P[1], cam.P[5], cam.P[9]};
            const double dr[3] = {cam.P[3], cam.P[7], cam.P[11]};
            quotientDerivative(ghs, dx, Jx + 2 * v);
            quotientDerivative(ghs, dy, Jy + 2 * v);
            quotientDerivative(ghs, dr, Jr + 2 * v);
        }
    }
    return 0;
}

bool isUsed(const unsigned char* mask, int i) {
    return !mask || mask[i] != 0;
}

// The (x, y, r) parameters of the homogeneous point X; false when the point
// lies in the first camera's principal plane (Z = 0) or is not finite, where
// (x, y, 1, r) cannot express it and would poison the whole optimisation.
bool pointParameters(const double* X, double* out) {
    if (X[2] == 0.0)
        return false;
    out[0] = X[0] / X[2];
    out[1] = X[1] / X[2];
    out[2] = X[3] / X[2];
    // Catches what the test for exactly 0 lets through: NaN input, and a tiny Z whose quotients
    // overflow. The values are already in out by then, so the caller must not use them on false.
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// The common body of the two- and three-view refinements. cams holds the views'
// cameras (in and out), x their point arrays.
void refineCalibrated(int views, double* const* cams, const double* const* x, int n,
                      const unsigned char* mask, double tolerance, int maxIterations) {
    // The work is done on copies; the caller's cameras are overwritten only at the end, after
    // optimisation.
    double canonical[3][12];
    for (int v = 0; v < views; ++v)
        std::copy(cams[v], cams[v] + 12, canonical[v]);
    if (views == 2)
        canonicalizeCameraPair(canonical[0], canonical[1]);
    else
        canonicalizeCameraTriple(canonical[0], canonical[1], canonical[2]);

    // Nine doubles per view in view order, the layout the callbacks index. It must outlive the
    // optimiser call, which gets a pointer to it.
    double K[27];
    std::vector<double> shared(6 * (views - 1));
    for (int v = 0; v < views; ++v) {
        double R[9], C[3];
        decomposeProjectionMatrix(canonical[v], K + 9 * v, R, C);
        // Only the intrinsics of the first camera are kept: its pose defines the frame and is not
        // a parameter.
        if (v == 0)
            continue;
        matrix3<double> Rm;
        std::copy(R, R + 9, Rm.m);
        // Six values per moving camera, rotation first and centre at offset 3, as buildCamera
        // reads them.
        rotationToAngleAxis(Rm, &shared[6 * (v - 1)]);
        std::copy(C, C + 3, &shared[6 * (v - 1) + 3]);
    }

    const int l = 2 * views;
    std::vector<double> measurements, points;
    // A negative n counts as no correspondences.
    const int count = std::max(n, 0);
    for (int i = 0; i < count; ++i) {
        if (!isUsed(mask, i))
            continue;
        // In the two-view case the array x has only two elements, so x[2] must not be read.
        const double* p[3] = {x[0] + 2 * i, x[1] + 2 * i, views == 3 ? x[2] + 2 * i : nullptr};
        double X[4] = {0.0, 0.0, 0.0, 0.0};
        // Triangulating with the canonical cameras gives the start point in the first camera's
        // frame, the one the parameters are defined in.
        const bool formed = views == 2 ? triangulateTwoViews(X, canonical[0], canonical[1], p[0], p[1])
                                       : triangulateInverseDepthThreeViews(X, canonical[0], canonical[1],
                                                                           canonical[2], p[0], p[1], p[2]);
        double params[3];
        if (!formed || !pointParameters(X, params))
            continue;
        // Point and measurements are appended together or not at all, so entry i of one belongs to
        // entry i of the other. Skipped correspondences leave no gap, so these indices can differ
        // from the caller's.
        points.insert(points.end(), params, params + 3);
        for (int v = 0; v < views; ++v)
            measurements.insert(measurements.end(), p[v], p[v] + 2);
    }

    SparseProblem problem{};
    problem.sharedCount = shared.size();
    problem.pointParamCount = 3;
    problem.pointStride = 3;
    problem.residualsPerPoint = static_cast<uint64_t>(l);
    problem.pointCount = points.size() / 3;
    // The problem holds raw pointers into the vectors, so they are taken after the last insertion
    // and the vectors must not grow from here on. The optimised poses are read back from shared.
    problem.sharedParams = shared.data();
    problem.pointParams = points.data();
    problem.measurements = measurements.data();
    problem.residualFunction = views == 2 ? twoViewResiduals : threeViewResiduals;
    problem.jacobianFunction = views == 2 ? twoViewJacobian : threeViewJacobian;
    problem.userData = K;
    problem.verbosity = optimizerVerbosity();
    problem.tolerance = tolerance;
    problem.maxIterations = maxIterations;
    levenbergMarquardtSparse(problem);

    // The first camera becomes [K1 | 0] in the caller's array too, so that all returned cameras
    // share one frame.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            cams[0][4 * r + c] = K[3 * r + c];
        cams[0][4 * r + 3] = 0.0;
    }
    for (int v = 1; v < views; ++v) {
        matrix3<double> R;
        angleAxisToRotation(&shared[6 * (v - 1)], R, nullptr);
        composeProjectionMatrix(cams[v], K + 9 * v, R.m, &shared[6 * (v - 1) + 3]);
    }
}

}  // namespace

// The result is always true; correspondences that had to be left out are not reported.
bool refineTwoViewCalibrated(double* P1, double* P2, const double* x1, const double* x2, int n,
                             const unsigned char* mask, double tolerance, int maxIterations) {
    double* cams[2] = {P1, P2};
    const double* x[2] = {x1, x2};
    refineCalibrated(2, cams, x, n, mask, tolerance, maxIterations);
    return true;
}

bool refineThreeViewCalibrated(double* P1, double* P2, double* P3, const double* x1, const double* x2,
                               const double* x3, int n, const unsigned char* mask, double tolerance,
                               int maxIterations) {
    double* cams[3] = {P1, P2, P3};
    const double* x[3] = {x1, x2, x3};
    refineCalibrated(3, cams, x, n, mask, tolerance, maxIterations);
    return true;
}

// The callback signature has no view count and the user data holds only intrinsics, so each count
// needs its own function. The number given here must match the problem's residualsPerPoint, 4 for
// two views.
int twoViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                     double* predictions) {
    return viewResiduals(problem, 2, shared, points, predictions);
}

int twoViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                    double* jacobian) {
    return viewJacobian(problem, 2, shared, points, jacobian);
}

// Here residualsPerPoint is 6 and the shared vector has 12 entries.
int threeViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                       double* predictions) {
    return viewResiduals(problem, 3, shared, points, predictions);
}

int threeViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                      double* jacobian) {
    return viewJacobian(problem, 3, shared, points, jacobian);
}
