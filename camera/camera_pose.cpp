/*
 * Estimates where a calibrated camera stands, or only how it is turned, from world points paired
 * with the pixels that show them. A RANSAC driver unprojects each pixel once, solves small random
 * samples with a minimal solver, scores every candidate by reprojection error and keeps the one
 * with the most inliers. The refiners then start from such an estimate and minimise the pixel
 * error of the flagged pairs with Levenberg-Marquardt, through callbacks that get their points
 * from the problem's userData. An inlier array, one byte per pair, carries the selection from the
 * drivers or mark functions to the refiners. Poses are row-major 3x4 arrays [R | t] mapping world
 * to camera coordinates.
 */
#include "camera/camera_pose.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "numerics/geometry/sample_draw.h"
#include "numerics/polynomial_roots.h"
#include "numerics/rotation.h"
#include "numerics/svd.h"

namespace {

// Both drivers start from this many trials; lowerTrialLimit can only reduce it.
constexpr int kTrialLimit = 500;
// Compared with squared distances, so sample points closer than 1e-4 world units count as
// coincident.
constexpr double kMinSquaredDistance = 1e-8;
// Two unit rays with a cosine above this are about 1.4e-4 radians apart or less, too close to fix
// a triangle.
constexpr double kMaxRayCosine = 0.99999999;

// Pairs are matched by index, so surplus entries at the end of the longer vector are ignored. The
// inlier arrays follow this same count.
std::size_t pairCount(const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels) {
    return std::min(points.size(), pixels.size());
}

// A vector too short to carry a direction becomes the zero vector instead of being divided by a
// vanishing length.
vector3d unit(const vector3d& v) {
    const double len = std::sqrt(dot(v, v));
    if (len < 1e-20)
        return {0.0, 0.0, 0.0};
    return (1.0 / len) * v;
}

double squaredDistance(const vector3d& a, const vector3d& b) {
    const vector3d d = a - b;
    return dot(d, d);
}

// Takes nine values in row-major order. Transposing a matrix keeps its determinant, so the
// transposed SVD factors can be passed as they are.
double determinant(const double* M) {
    return M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
           M[2] * (M[3] * M[7] - M[4] * M[6]);
}

// Maps world points into the camera frame: a full pose, or a rotation about
// the world origin.
struct PoseMap {
    const double* P;
    vector3d operator()(const vector3d& X) const {
        return {P[0] * X.x + P[1] * X.y + P[2] * X.z + P[3], P[4] * X.x + P[5] * X.y + P[6] * X.z + P[7],
                P[8] * X.x + P[9] * X.y + P[10] * X.z + P[11]};
    }
};

struct RotationMap {
    const matrix3d* R;
    vector3d operator()(const vector3d& X) const {
        vector3d x;
        transformVector3(*R, X, false, x);
        return x;
    }
};

// The comparison is strict: with a threshold of 2 pixels, an error of (0, 2) gives 4 < 4 and is an
// outlier. A NaN error also compares false and is rejected.
bool isInlier(const Calibration& calibration, const vector3d& x, const ImagePoint& observed,
              double squaredThreshold) {
    const ImagePoint e = calibration.error(x, observed);
    return e.u * e.u + e.v * e.v < squaredThreshold;
}

// The inlier count of a candidate when it exceeds best; any count not above
// best otherwise, since scoring stops once best is out of reach.
template <class Map>
std::size_t scoreCandidate(const Map& map, const Calibration& calibration, const vector3d* points,
                           const ImagePoint* pixels, std::size_t n, double squaredThreshold,
                           std::size_t best) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Even if all n − i remaining points fit, the candidate could not beat best. With n = 10,
        // best = 7 and 2 hits in the first 5 points, 2 + 5 is not above 7, so scoring ends there.
        if (count + (n - i) <= best)
            return count;
        count += isInlier(calibration, map(points[i]), pixels[i], squaredThreshold) ? 1 : 0;
    }
    return count;
}

// Overwrites the flags of the first n pairs and returns how many of them flipped, so a caller can
// iterate marking and refining until the result is 0. The array must hold n bytes, and it is
// written without a null check.
template <class Map>
unsigned markInliers(const Map& map, const Calibration& calibration, const std::vector<vector3d>& points,
                     const std::vector<ImagePoint>& pixels, unsigned char* inliers, double threshold) {
    const std::size_t n = pairCount(points, pixels);
    const double squaredThreshold = threshold * threshold;
    unsigned changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool in = isInlier(calibration, map(points[i]), pixels[i], squaredThreshold);
        // The old flag has to be read before the next line replaces it. Any nonzero byte counts as
        // set.
        changed += (inliers[i] != 0) != in ? 1 : 0;
        inliers[i] = in ? 1 : 0;
    }
    return changed;
}

// Lowers the trial limit once a share w of inliers is known. log1p keeps
// log(1 − wˢ) from rounding to zero for tiny shares, which would turn the
// bound into −∞ instead of a count far above the limit.
void lowerTrialLimit(int& maxTrials, std::size_t best, std::size_t n, int sampleSize, double confidence) {
    // Written as a negated conjunction so that NaN is refused too; the trial limit then stays as
    // it was.
    if (!(confidence > 0.0 && confidence < 1.0))
        return;
    const double w = static_cast<double>(best) / static_cast<double>(n);
    // Number of samples after which at least one is all inliers with the given probability. For 50
    // inliers of 100, samples of 3 and confidence 0.99, this is log(0.01) / log(1 − 0.125), about
    // 34.5, so the limit becomes 34. Callers make sure that best < n, which keeps w below 1 and
    // the divisor finite.
    const double k = std::log(1.0 - confidence) / std::log1p(-std::pow(w, sampleSize));
    // The cast happens only when k is below the current limit, so a huge k cannot overflow the
    // int.
    if (static_cast<double>(maxTrials) > k)
        maxTrials = static_cast<int>(k);
}

// The world points of the used correspondences and their pixels as one
// measurement vector (u0, v0, u1, v1, ...). Returns their number.
std::size_t collectUsed(const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels,
                        std::size_t n, const unsigned char* inliers, std::vector<vector3d>& usedPoints,
                        std::vector<double>& measurements) {
    for (std::size_t i = 0; i < n; ++i) {
        // A null inlier array selects every pair. The refiners rely on usedCount applying the same
        // rule.
        if (inliers && inliers[i] == 0)
            continue;
        // Point k must stay aligned with measurements 2k and 2k + 1, because the callbacks find
        // both by that index. The vectors are appended to, so callers pass them in empty.
        usedPoints.push_back(points[i]);
        measurements.push_back(pixels[i].u);
        measurements.push_back(pixels[i].v);
    }
    return usedPoints.size();
}

// Lets the refiners turn down too small a selection before they copy any points.
std::size_t usedCount(std::size_t n, const unsigned char* inliers) {
    if (!inliers)
        return n;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i)
        m += inliers[i] != 0 ? 1 : 0;
    return m;
}

// Hands the selected pairs to the solver, which works on parameters in place; callers therefore
// pass a local copy and convert it back only on success.
bool runRefinement(double* parameters, int parameterCount, const Calibration& calibration,
                   const std::vector<vector3d>& usedPoints, const std::vector<double>& measurements,
                   LmResidualFunction residuals, LmJacobianFunction jacobian, double tolerance,
                   int maxIterations) {
    // Holds plain pointers to the calibration and the points. It lives on this stack frame, which
    // is enough because the solver call below ends before the frame does.
    PoseRefinementData data{&calibration, usedPoints.data()};
    LmProblem problem{};
    problem.parameterCount = static_cast<std::uint64_t>(parameterCount);
    problem.residualCount = measurements.size();
    // Each residual owns one contiguous row of derivatives, the layout in which poseDerivatives
    // fills the array.
    problem.residualMajorJacobian = 1;
    problem.parameters = parameters;
    problem.target = measurements.data();
    problem.residualFunction = residuals;
    problem.jacobianFunction = jacobian;
    problem.userData = &data;
    problem.verbosity = 0;  // estimation of a pose prints nothing
    problem.tolerance = tolerance;
    problem.maxIterations = maxIterations;
    return levenbergMarquardt(&problem) == 0;
}

void poseRotation(const double* pose, matrix3d& R) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = pose[4 * r + c];
}

// [R | −R·C].
void writePose(double* pose, const matrix3d& R, const vector3d& C) {
    vector3d RC;
    transformVector3(R, C, false, RC);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            pose[4 * r + c] = R(r, c);
        pose[4 * r + 3] = -RC[r];
    }
}

// Orthonormal frame of two directions: their normal, their bisector, and the
// third axis, as columns.
matrix3d directionFrame(const vector3d& a, const vector3d& b) {
    // The normal is perpendicular to both directions and so to their bisector. With the third axis
    // taken as n × s the frame is right-handed with determinant +1. This needs directions that are
    // not parallel, since otherwise the normal has no direction.
    const vector3d n = unit(cross(a, b));
    const vector3d s = unit(a + b);
    const vector3d t = cross(n, s);
    matrix3d B;
    for (int r = 0; r < 3; ++r) {
        B(r, 0) = n[r];
        B(r, 1) = s[r];
        B(r, 2) = t[r];
    }
    return B;
}

// The cast relies on runRefinement having stored a PoseRefinementData in userData, so the
// callbacks fit only problems built that way.
const PoseRefinementData& refinementData(const LmProblem* problem) {
    return *static_cast<const PoseRefinementData*>(problem->userData);
}

// Predicted pixels of x_k = R·(X_k − C) for every point of the problem.
int predictPixels(const LmProblem* problem, const matrix3d& R, const vector3d& C, double* out) {
    const PoseRefinementData& data = refinementData(problem);
    const std::size_t m = problem->residualCount / 2;
    for (std::size_t k = 0; k < m; ++k) {
        vector3d x;
        transformVector3(R, data.worldPoints[k] - C, false, x);
        const ImagePoint observed(problem->target[2 * k], problem->target[2 * k + 1]);
        const ImagePoint e = data.calibration->error(x, observed);
        // The calibration reports predicted minus observed. Adding the observation back gives the
        // prediction the solver compares with target, and keeps refinement on the same projection
        // as the inlier test.
        out[2 * k] = observed.u + e.u;
        out[2 * k + 1] = observed.v + e.v;
    }
    return 0;
}

// Rows of the predicted pixels' derivatives by the rotation (three columns)
// and, when withCentre, by the centre (three more).
int poseDerivatives(const LmProblem* problem, const double* w, const vector3d& C, bool withCentre,
                    double* jacobian) {
    const PoseRefinementData& data = refinementData(problem);
    matrix3d R;
    // Three consecutive row-major 3x3 blocks; block j is the derivative of R by component j of the
    // angle-axis vector.
    double dR[27];
    angleAxisToRotation(w, R, dR);
    const int columns = withCentre ? 6 : 3;
    const std::size_t m = problem->residualCount / 2;
    for (std::size_t k = 0; k < m; ++k) {
        const vector3d d = data.worldPoints[k] - C;
        vector3d x;
        transformVector3(R, d, false, x);
        CalibrationJacobian J;
        data.calibration->projectWithJacobian(x, J);
        // Derivatives of u and v by the camera-space point. The chain rule below multiplies them
        // with the derivatives of that point by each parameter.
        const double rows[2][3] = {
            {J.du(CalibrationJacobian::X), J.du(CalibrationJacobian::Y), J.du(CalibrationJacobian::Z)},
            {J.dv(CalibrationJacobian::X), J.dv(CalibrationJacobian::Y), J.dv(CalibrationJacobian::Z)}};
        // Point k fills rows 2k for u and 2k + 1 for v, matching the order of the measurement
        // vector.
        for (int i = 0; i < 2; ++i) {
            const double* Ji = rows[i];
            double* row = jacobian + (2 * k + i) * columns;
            for (int j = 0; j < 3; ++j) {
                // D·d is the derivative of x = R·d by rotation parameter j, and its product with
                // the projection row gives the matrix entry.
                const double* D = dR + 9 * j;
                double g = 0.0;
                for (int r = 0; r < 3; ++r)
                    g += Ji[r] * (D[3 * r] * d.x + D[3 * r + 1] * d.y + D[3 * r + 2] * d.z);
                row[j] = g;
                // Since x = R·(X − C), its derivative by centre component j is minus column j of
                // R.
                if (withCentre)
                    row[3 + j] = -(Ji[0] * R(0, j) + Ji[1] * R(1, j) + Ji[2] * R(2, j));
            }
        }
    }
    return 0;
}

}  // namespace

// ---- Minimal solvers ----

int solveP3P(const vector3d worldPoints[3], const vector3d rays[3], double* poses) {
    const vector3d& X1 = worldPoints[0];
    const vector3d& X2 = worldPoints[1];
    const vector3d& X3 = worldPoints[2];
    const double dAB2 = squaredDistance(X1, X2);
    const double dBC2 = squaredDistance(X2, X3);
    const double dAC2 = squaredDistance(X1, X3);
    if (dAB2 < kMinSquaredDistance || dBC2 < kMinSquaredDistance || dAC2 < kMinSquaredDistance)
        return 0;

    vector3d b[3];
    for (int k = 0; k < 3; ++k) {
        const double len = std::sqrt(dot(rays[k], rays[k]));
        // The negated test catches both a zero and a NaN length; isfinite catches an infinite one.
        if (!(len > 0.0) || !std::isfinite(len))
            return 0;  // an unprojection that gave no direction
        b[k] = (1.0 / len) * rays[k];
    }
    const double cab = dot(b[0], b[1]);
    const double cbc = dot(b[1], b[2]);
    const double cac = dot(b[0], b[2]);
    if (cab > kMaxRayCosine || cbc > kMaxRayCosine || cac > kMaxRayCosine)
        return 0;

    // Ratios of squared side lengths do not depend on scale, so the unknown distance dA cancels
    // and only the ratios x = dB / dA and dC / dA remain. Squared sides AB = 4, BC = 9 and AC = 6
    // give K1 = 1.5 and K2 = 2.25.
    const double K1 = dBC2 / dAC2;
    const double K2 = dBC2 / dAB2;
    const double K12 = K1 * K2;
    const double a = K12 - K1 - K2;
    const double c = K12 + K1 - K2;
    const double e = K12 - K1 + K2;
    double G[5];
    // Eliminating dC / dA from the two law-of-cosines equations leaves a quartic in x. G[0]
    // belongs to x⁴ and G[4] is the constant term.
    G[0] = a * a - 4.0 * K12 * cbc * cbc;
    G[1] = 4.0 * a * K2 * (1.0 - K1) * cab + 4.0 * K1 * cbc * (e * cac + 2.0 * K2 * cab * cbc);
    const double h = 2.0 * K2 * (1.0 - K1) * cab;
    G[2] =
        h * h + 2.0 * c * a +
        4.0 * K1 *
            ((K1 - K2) * cbc * cbc + K1 * (1.0 - K2) * cac * cac - 2.0 * (1.0 + K1) * K2 * cab * cac * cbc);
    G[3] = 4.0 * c * K2 * (1.0 - K1) * cab + 4.0 * K1 * (e * cac * cbc + 2.0 * K12 * cab * cac * cac);
    G[4] = c * c - 4.0 * K1 * K12 * cac * cac;

    double roots[4];
    const int rootCount = polynomialRoots(G, 5, roots);
    int written = 0;
    for (int i = 0; i < rootCount && i < 4; ++i) {
        const double x = roots[i];
        // x is a ratio of two distances along the rays, so zero and negative roots put a point at
        // or behind the centre. The negated form drops NaN as well.
        if (!(x > 0.0))
            continue;
        // Side AB restores the scale. With cab = 0, dAB2 = 5 and x = 2 the divisor is 5, so dA = 1
        // and dB = 2. The ray cosine check above keeps the divisor positive.
        const double dA = std::sqrt(dAB2 / (x * x - 2.0 * x * cab + 1.0));
        const double dB = x * dA;
        // With y = dC / dA, the two remaining equations are m·y² + 2·(K1·cac − x·cbc)·y + q = 0
        // and y² − 2·x·cbc·y + q2 = 0. Combining them to cancel the constant terms leaves y as the
        // quotient used for dC.
        const double q = x * x - K1;
        const double q2 = x * x * (1.0 - K2) + 2.0 * x * K2 * cab - K2;
        const double m = 1.0 - K1;
        // This difference is the divisor of dC, so a root that makes it zero is skipped.
        if (q == m * q2)
            continue;
        const double dC = dA * (2.0 * x * cbc * q + 2.0 * (K1 * cac - x * cbc) * q2) / (q - m * q2);
        const vector3d P[3] = {dA * b[0], dB * b[1], dC * b[2]};
        matrix3d R;
        vector3d C;
        rigidTransformFromThreePoints(worldPoints, P, R, C);
        // Uses written rather than i, so skipped roots leave no gaps in the output.
        writePose(poses + 12 * written, R, C);
        ++written;
    }
    return written;
}

// Least-squares alignment by SVD: finds R and C such that cameraPoints are close to R·(worldPoints
// − C). Removing both centroids first separates the rotation from the position.
void rigidTransformFromThreePoints(const vector3d worldPoints[3], const vector3d cameraPoints[3], matrix3d& R,
                                   vector3d& C) {
    const vector3d Xm = (1.0 / 3.0) * (worldPoints[0] + worldPoints[1] + worldPoints[2]);
    const vector3d Pm = (1.0 / 3.0) * (cameraPoints[0] + cameraPoints[1] + cameraPoints[2]);
    double H[9] = {};
    for (int k = 0; k < 3; ++k) {
        const vector3d x = worldPoints[k] - Xm;
        const vector3d p = cameraPoints[k] - Pm;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                H[3 * r + c] += x[r] * p[c];
    }
    // Singular vectors come back as rows: Ut = Uᵀ and Vt = Vᵀ.
    double w[3], Ut[9], Vt[9], work[6];
    computeSvd(H, 3, 3, 3, w, Ut, 3, Vt, 3, work);
    // V·Uᵀ could be a reflection. Three centred points lie in a plane, so H has rank 2 at most,
    // and negating the singular vector of the zero singular value makes the determinant +1 without
    // worsening the fit. That vector is the third row, with singular values sorted largest first.
    if (determinant(Ut) * determinant(Vt) <= 0.0) {
        for (int c = 0; c < 3; ++c)
            Ut[6 + c] = -Ut[6 + c];
    }
    // R = V·Uᵀ.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = Vt[r] * Ut[c] + Vt[3 + r] * Ut[3 + c] + Vt[6 + r] * Ut[6 + c];
    vector3d RtP;
    transformVector3(R, Pm, true, RtP);
    // The centroids correspond, so Pm = R·(Xm − C), which gives C = Xm − Rᵀ·Pm.
    C = Xm - RtP;
}

int rotationFromTwoDirections(const vector3d& d1, const vector3d& d2, const vector3d& e1, const vector3d& e2,
                              matrix3d& R) {
    // The bisector is only the bisector of the directions when both vectors of
    // a pair have one length; world points and unprojected pixels have not.
    const matrix3d Bd = directionFrame(unit(d1), unit(d2));
    const matrix3d Be = directionFrame(unit(e1), unit(e2));
    // Bdᵀ takes world directions into the shared frame and Be takes them on to the camera.
    // Matching bisectors splits a disagreement in angle evenly: if the d pair is 40 degrees apart
    // and the e pair 44, each direction misses by 2.
    R = multiplyMatrix3x3(Be, transposeMatrix3x3(Bd));
    return 1;
}

// ---- RANSAC drivers ----

unsigned ransacPose(double* pose, const Calibration& calibration, const std::vector<vector3d>& points,
                    const std::vector<ImagePoint>& pixels, unsigned char* inliers, double threshold,
                    double confidence) {
    const std::size_t n = pairCount(points, pixels);
    if (n < 3)
        return 0;
    std::vector<vector3d> rays(n);
    for (std::size_t i = 0; i < n; ++i)
        rays[i] = calibration.unproject(pixels[i]);

    const double squaredThreshold = threshold * threshold;
    int maxTrials = kTrialLimit;
    std::size_t best = 0;
    // Room for the four poses solveP3P can return; each trial reuses it.
    double candidates[4 * 12];
    for (int trial = 0; trial < maxTrials && best < n; ++trial) {
        std::size_t idx[3];
        // A failed draw still uses up a trial, so the loop ends even if drawing keeps failing.
        if (!drawDistinctSample(idx, 3, n))
            continue;
        const vector3d X[3] = {points[idx[0]], points[idx[1]], points[idx[2]]};
        const vector3d b[3] = {rays[idx[0]], rays[idx[1]], rays[idx[2]]};
        const int count = solveP3P(X, b, candidates);
        for (int c = 0; c < count && best < n; ++c) {
            const double* candidate = candidates + 12 * c;
            const std::size_t score = scoreCandidate(PoseMap{candidate}, calibration, points.data(),
                                                     pixels.data(), n, squaredThreshold, best);
            // Must come before the copy: a score not above best may be a partial count from an
            // early stop. Ties keep the earlier pose.
            if (score <= best)
                continue;
            std::copy(candidate, candidate + 12, pose);
            best = score;
            // With every pair an inlier there is nothing left to improve, and both loops stop on
            // best < n.
            if (best < n)
                lowerTrialLimit(maxTrials, best, n, 3, confidence);
        }
    }
    // Scoring keeps no flags, so the winner is evaluated once more over all pairs.
    if (inliers && best > 0)
        markPoseInliers(pose, calibration, points, pixels, inliers, threshold);
    return static_cast<unsigned>(best);
}

// Same search as ransacPose for a camera centred at the world origin. There a world point's own
// vector is its viewing direction, so two pairs fix the rotation and each sample gives a single
// candidate. R is written only when a candidate improves on the best count.
unsigned ransacRotation(matrix3d& R, const Calibration& calibration, const std::vector<vector3d>& points,
                        const std::vector<ImagePoint>& pixels, unsigned char* inliers, double threshold,
                        double confidence) {
    const std::size_t n = pairCount(points, pixels);
    if (n < 2)
        return 0;
    std::vector<vector3d> rays(n);
    for (std::size_t i = 0; i < n; ++i)
        rays[i] = calibration.unproject(pixels[i]);

    const double squaredThreshold = threshold * threshold;
    int maxTrials = kTrialLimit;
    std::size_t best = 0;
    for (int trial = 0; trial < maxTrials && best < n; ++trial) {
        std::size_t idx[2];
        if (!drawDistinctSample(idx, 2, n))
            continue;
        matrix3d candidate;
        rotationFromTwoDirections(points[idx[0]], points[idx[1]], rays[idx[0]], rays[idx[1]], candidate);
        const std::size_t score = scoreCandidate(RotationMap{&candidate}, calibration, points.data(),
                                                 pixels.data(), n, squaredThreshold, best);
        if (score <= best)
            continue;
        R = candidate;
        best = score;
        if (best < n)
            lowerTrialLimit(maxTrials, best, n, 2, confidence);
    }
    if (inliers && best > 0)
        markRotationInliers(R, calibration, points, pixels, inliers, threshold);
    return static_cast<unsigned>(best);
}

// ---- Inlier updates ----

unsigned markPoseInliers(const double* pose, const Calibration& calibration,
                         const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels,
                         unsigned char* inliers, double threshold) {
    return markInliers(PoseMap{pose}, calibration, points, pixels, inliers, threshold);
}

unsigned markRotationInliers(const matrix3d& R, const Calibration& calibration,
                             const std::vector<vector3d>& points, const std::vector<ImagePoint>& pixels,
                             unsigned char* inliers, double threshold) {
    return markInliers(RotationMap{&R}, calibration, points, pixels, inliers, threshold);
}

// ---- Refinement ----

bool refinePose(double* pose, const Calibration& calibration, const std::vector<vector3d>& points,
                const std::vector<ImagePoint>& pixels, const unsigned char* inliers, double tolerance,
                int maxIterations) {
    const std::size_t n = pairCount(points, pixels);
    if ((inliers && n == 0) || usedCount(n, inliers) <= 2)
        return false;

    matrix3d R;
    poseRotation(pose, R);
    double p[6];
    rotationToAngleAxis(R, p);
    const vector3d t(pose[3], pose[7], pose[11]);
    vector3d C;
    // The true argument applies Rᵀ, which inverts writePose: C = −Rᵀ·t. With R the identity and t
    // = (0, 0, 5), the centre is (0, 0, −5).
    transformVector3(R, t, true, C);
    p[3] = -C.x;
    p[4] = -C.y;
    p[5] = -C.z;

    std::vector<vector3d> usedPoints;
    std::vector<double> measurements;
    collectUsed(points, pixels, n, inliers, usedPoints, measurements);
    if (!runRefinement(p, 6, calibration, usedPoints, measurements, poseResiduals, poseJacobian, tolerance,
                       maxIterations))
        return false;

    // Rebuilding R from three parameters yields a proper rotation again, which adjusting nine
    // matrix entries separately would not ensure. The null argument means no derivatives are
    // wanted.
    angleAxisToRotation(p, R, nullptr);
    writePose(pose, R, vector3d(p[3], p[4], p[5]));
    return true;
}

// Only the three angle-axis parameters vary. One point gives two measurements, too few for them,
// so at least two points are required. R changes only when the solver succeeds.
bool refineRotation(matrix3d& R, const Calibration& calibration, const std::vector<vector3d>& points,
                    const std::vector<ImagePoint>& pixels, const unsigned char* inliers, double tolerance,
                    int maxIterations) {
    const std::size_t n = pairCount(points, pixels);
    if ((inliers && n == 0) || usedCount(n, inliers) <= 1)
        return false;

    double w[3];
    rotationToAngleAxis(R, w);
    std::vector<vector3d> usedPoints;
    std::vector<double> measurements;
    collectUsed(points, pixels, n, inliers, usedPoints, measurements);
    if (!runRefinement(w, 3, calibration, usedPoints, measurements, rotationResiduals, rotationJacobian,
                       tolerance, maxIterations))
        return false;

    angleAxisToRotation(w, R, nullptr);
    return true;
}

// ---- Least-squares callbacks ----

int poseResiduals(const LmProblem* problem, const double* parameters, double* out) {
    matrix3d R;
    angleAxisToRotation(parameters, R, nullptr);
    return predictPixels(problem, R, vector3d(parameters[3], parameters[4], parameters[5]), out);
}

int poseJacobian(const LmProblem* problem, const double* parameters, double* jacobian) {
    return poseDerivatives(problem, parameters, vector3d(parameters[3], parameters[4], parameters[5]), true,
                           jacobian);
}

int rotationResiduals(const LmProblem* problem, const double* parameters, double* out) {
    matrix3d R;
    angleAxisToRotation(parameters, R, nullptr);
    return predictPixels(problem, R, vector3d(), out);
}

// The centre is a constant here, so the rows have three columns, matching the parameter count that
// refineRotation passes.
int rotationJacobian(const LmProblem* problem, const double* parameters, double* jacobian) {
    return poseDerivatives(problem, parameters, vector3d(), false, jacobian);
}
