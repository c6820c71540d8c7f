/*
 * Refines a fundamental matrix by adjusting a second camera and all the 3D points together so that
 * the predicted image points approach the measured ones. The start values come from cameras
 * derived from F and from triangulating each used pair; the sparse Levenberg-Marquardt solver then
 * calls the residual and Jacobian functions below. The refined camera is finally turned back into
 * a matrix of unit norm. A point is stored as (x, y, r), meaning the homogeneous point (x, y, 1,
 * r), and all functions here must agree on that.
 */
#include "numerics/geometry/projective_refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/levenberg_marquardt.h"

namespace {

// (g, h, s) = P·(x, y, 1, r).
void project(const double* P, const double* X, double* ghs) {
    // The fixed 1 is the third coordinate, so column 2 is added unscaled and the parameter r in
    // X[2] multiplies column 3.
    for (int i = 0; i < 3; ++i)
        ghs[i] = P[4 * i] * X[0] + P[4 * i + 1] * X[1] + P[4 * i + 2] + P[4 * i + 3] * X[2];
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
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

}  // namespace

bool refineFundamentalGoldStandard(double* F, const double* x1, const double* x2, int n,
                                   const unsigned char* mask, double tolerance, int maxIterations) {
    double P1[12], P2[12];
    canonicalCamerasFromFundamental(F, P1, P2);

    std::vector<double> measurements, points;
    for (int i = 0; i < n; ++i) {
        if (mask && mask[i] == 0)
            continue;
        const double* p = x1 + 2 * i;
        const double* q = x2 + 2 * i;
        double X[4];
        triangulateTwoViews(X, nullptr, P2, p, q);
        double params[3];
        if (!pointParameters(X, params))
            continue;
        // Both arrays grow only once a point has passed the check, so entry i of each belongs to
        // the same pair even when earlier pairs were skipped.
        points.insert(points.end(), params, params + 3);
        measurements.insert(measurements.end(), {p[0], p[1], q[0], q[1]});
    }

    SparseProblem problem{};
    // All twelve entries of P2 are free, while P1 is not handed to the solver and stays fixed.
    problem.sharedCount = 12;
    problem.pointParamCount = 3;
    problem.pointStride = 3;
    problem.residualsPerPoint = 4;
    problem.pointCount = points.size() / 3;
    problem.sharedParams = P2;
    // These pointers stay valid because neither vector grows after this point.
    problem.pointParams = points.data();
    problem.measurements = measurements.data();
    problem.residualFunction = projectiveTwoViewResiduals;
    problem.jacobianFunction = projectiveTwoViewJacobian;
    problem.verbosity = optimizerVerbosity();
    problem.tolerance = tolerance;
    problem.maxIterations = maxIterations;
    // The solver works through the pointers set above; the result is read from P2 afterwards.
    levenbergMarquardtSparse(problem);

    double refined[9];
    fundamentalFromCameras(refined, P1, P2);
    double norm = 0.0;
    for (double v : refined)
        norm += v * v;
    norm = std::sqrt(norm);
    // A zero matrix has no direction to scale to unit norm.
    if (!(norm > 0.0) || !std::isfinite(norm))
        return false;
    // F is first written here, after the norm check, so a false return leaves it as it was. The
    // negated test above also catches a NaN norm.
    for (int k = 0; k < 9; ++k)
        F[k] = refined[k] / norm;
    return true;
}

int projectiveTwoViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                               double* predictions) {
    const uint64_t stride = problem->pointStride;
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* X = points + i * stride;
        double* o = predictions + 4 * i;
        double ghs[3];
        project(shared, X, ghs);
        // The order x1, y1, x2, y2 must match the measurements. The first image needs no division,
        // because (x, y, 1, r) projects to (x, y) there.
        o[0] = X[0];
        o[1] = X[1];
        o[2] = ghs[0] / ghs[2];
        o[3] = ghs[1] / ghs[2];
    }
    return 0;
}

int projectiveTwoViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                              double* jacobian) {
    const double* P = shared;
    const uint64_t stride = problem->pointStride;
    for (uint64_t i = 0; i < problem->pointCount; ++i) {
        const double* X = points + i * stride;
        // A point has 60 values: 15 parameters (12 of P2, then x, y, r) times 4 predictions. The
        // derivative of prediction m by parameter k sits at 4·k + m; for example P2[1][2] is
        // parameter 6, and its effect on y2 is J[27] = 1/s.
        double* J = jacobian + 60 * i;
        // Only non-zero derivatives are written below; the rest, such as those of the first image
        // by P2, rely on this fill.
        std::fill(J, J + 60, 0.0);
        double ghs[3];
        project(P, X, ghs);
        const double g = ghs[0], h = ghs[1], s = ghs[2];
        const double Xh[4] = {X[0], X[1], 1.0, X[2]};
        for (int j = 0; j < 4; ++j) {
            J[4 * j + 2] = Xh[j] / s;                   // P2[0][j] acts on x2
            J[4 * (4 + j) + 3] = Xh[j] / s;             // P2[1][j] acts on y2
            J[4 * (8 + j) + 2] = -g * Xh[j] / (s * s);  // P2[2][j] on both
            J[4 * (8 + j) + 3] = -h * Xh[j] / (s * s);
        }
        // x, y and r enter the second image through columns 0, 1 and 3 of P2.
        const int columns[3] = {0, 1, 3};
        for (int k = 0; k < 3; ++k) {
            double* Jk = J + 4 * (12 + k);
            const int c = columns[k];
            // Quotient rule for g/s: the parameter moves the numerator through P[c] and the
            // divisor through P[8 + c].
            Jk[2] = P[c] / s - g * P[8 + c] / (s * s);
            Jk[3] = P[4 + c] / s - h * P[8 + c] / (s * s);
        }
        // In the first image x moves only x1 and y only y1; r moves neither, so its entries there
        // stay 0.
        J[4 * 12 + 0] = 1.0;
        J[4 * 13 + 1] = 1.0;
    }
    return 0;
}
