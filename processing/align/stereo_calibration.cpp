/*
 * Calibrates a two-lens camera from the tie points its two images share, and places both cameras
 * and the points in space. alignStereoChunk checks the chunk and runs StereoPairCalibrator, which
 * loads the matches, picks inliers, triangulates them and alternates match selection with a bundle
 * adjustment of the rig. The pixel, track, point and valid arrays run parallel by match index, and
 * valid decides which points count. Geometry is solved with a baseline of 1 and scaled at the end.
 * Sensors and cameras are written only after the calibration succeeds.
 */
#include "processing/align/stereo_calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/projective_refinement.h"
#include "numerics/geometry/robust_two_view.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/random.h"
#include "numerics/sparse_problem.h"

namespace {

// The stage constant of the rig's inlier selection draws.
constexpr std::uint64_t kStereoDraws = 0x73746572656f0001ull;

// Camera strings as the two-lens cameras write them into Exif.
struct StereoCameraName {
    const char* make;
    const char* model;  // null: any model of the make takes the rig path
};
// The row with a null model is the one isStereoRigMake reads; the rows with a model are the ones
// isKnownStereoModel reads. A new make therefore needs a null row to take the rig path, and a
// model row to get its per-view starting calibration.
const StereoCameraName kStereoCameras[] = {
    {"FUJIFILM", nullptr},
    {"FUJIFILM", "FinePix REAL 3D W1"},
    {"FUJIFILM", "FinePix REAL 3D W3"},
};

bool isKnownStereoModel(const std::string& model) {
    // Only the model string is compared, exactly and with case; the make of the row plays no part.
    for (const StereoCameraName& name : kStereoCameras)
        if (name.model && model == name.model)
            return true;
    return false;
}

// In pixels; the functions that test reprojection errors square it first.
constexpr double kInlierThreshold = 2.0;
constexpr int kMaxRefinementRounds = 5;

void multiply3(const double* A, const double* B, double* out) {
    // Row-major 3 x 3 product. out is written while A and B are still being read, so it must not
    // overlap either of them.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = A[3 * r] * B[c] + A[3 * r + 1] * B[3 + c] + A[3 * r + 2] * B[6 + c];
}

// Five fixed-point steps that invert the radial model d = 1 + k1 r² + k2 r⁴.
void undistort(double u, double v, double f, double cx, double cy, double k1, double k2, double* out) {
    const double x = (u - cx) / f, y = (v - cy) / f;
    double r2 = x * x + y * y;
    double s = 1;
    // Each step evaluates the distortion at the latest undistorted radius. With k1 = 0.1, k2 = 0
    // and a distorted radius of 1, s runs 0.909, 0.924, 0.921 and settles near 0.9217, where s (1
    // + 0.1 s²) = 1.
    for (int i = 0; i < 5; ++i) {
        s = 1.0 / (1.0 + k1 * r2 + k2 * r2 * r2);
        r2 = (s * x) * (s * x) + (s * y) * (s * y);
    }
    // The result is again in pixels, with the same focal length and centre, so it can be compared
    // with the distortion-free matrices of projectionMatrices.
    out[0] = s * x * f + cx;
    out[1] = s * y * f + cy;
}

double squaredError(const double* X, const double* P, const double* pixel) {
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
    // An infinite error fails every threshold, so a point in the principal plane is never accepted
    // by addStereoPoints.
    if (h[2] == 0)
        return INFINITY;
    const double dx = h[0] / h[2] - pixel[0], dy = h[1] / h[2] - pixel[1];
    return dx * dx + dy * dy;
}

// What the adjustment hands its residual function.
struct RigProblem {
    // Supplies the values that are not adjusted, and the flags that say how the shared block is
    // laid out.
    StereoRig rig;
};

// Rig parameters of the adjustment: the free angles, df, dcy, then the free radial terms.
StereoRig rigFromShared(const StereoRig& base, const double* shared, double* df, double* dcy) {
    // The order read here must match the one adjustStereoRig writes and the columns of
    // cameraDerivatives. With only c free and one radial term the block is {c, df, dcy, k1}. df
    // and dcy are returned apart from the rig because the two cameras take them with opposite
    // signs.
    StereoRig rig = base;
    int i = 0;
    if (rig.optimiseA)
        rig.a = shared[i++];
    if (rig.optimiseB)
        rig.b = shared[i++];
    if (rig.optimiseC)
        rig.c = shared[i++];
    *df = shared[i++];
    *dcy = shared[i++];
    if (rig.radialCount >= 1)
        rig.k1 = shared[i++];
    if (rig.radialCount >= 2)
        rig.k2 = shared[i++];
    return rig;
}

// The four pixel coordinates of one point under the rig of the shared parameters.
void predictPoint(const StereoRig& rig, double df, double dcy, const double* X, double* out) {
    // A point in the principal plane has no image. The constant 0 keeps the residual finite and
    // agrees with the zero derivatives that cameraDerivatives gives in the same case.
    if (!projectStereoPoint(rig, 0, X, df, dcy, out))
        out[0] = out[1] = 0;
    if (!projectStereoPoint(rig, 1, X, df, dcy, out + 2))
        out[2] = out[3] = 0;
}

int rigPredictions(const SparseProblem* problem, const double* shared, const double* pointParams,
                   double* predictions) {
    const auto* data = static_cast<const RigProblem*>(problem->userData);
    double df = 0, dcy = 0;
    const StereoRig rig = rigFromShared(data->rig, shared, &df, &dcy);
    const int64_t n = static_cast<int64_t>(problem->pointCount);
#pragma omp parallel for schedule(static)
    // Each point writes only its own four values, so the iterations can run in parallel without
    // locking.
    for (int64_t i = 0; i < n; ++i)
        predictPoint(rig, df, dcy, pointParams + 4 * i, predictions + 4 * i);
    return 0;
}

// Derivatives of one camera's pixel (u, v) by the rig parameters (in the order of the shared
// block) and by the point's four coordinates; zero when the point lies in the principal plane.
void cameraDerivatives(const StereoRig& rig, int camera, const double* X, double df, double (*dShared)[2],
                       double (*dPoint)[2]) {
    // Applies the chain rule in three stages: parameter to camera-space point p, p to the ratios s
    // and t, and these through the radial model to the pixel. The projection here has to stay the
    // same as in projectStereoPoint, or the solver would follow derivatives of another function.
    double R[9], dB[9] = {}, dC[9];
    double d[3] = {X[0], X[1], X[2]};
    const double centreX = camera == 0 ? 0.0 : 1.0;
    if (camera == 0) {
        stereoRotations(rig, R, nullptr, dC);
    } else {
        stereoRotations(rig, nullptr, R, nullptr, dB, dC);
        // The right camera's centre is (1, 0, 0), and for a homogeneous point the difference is X
        // − W C, so W is subtracted instead of 1. The common scale of X cancels in the later
        // division by depth.
        d[0] -= X[3];
    }
    const auto rotate = [&d](const double* M, double* out) {
        for (int r = 0; r < 3; ++r)
            out[r] = M[3 * r] * d[0] + M[3 * r + 1] * d[1] + M[3 * r + 2] * d[2];
    };
    double p[3];
    rotate(R, p);
    int count = 0;
    const int sharedCount = rig.optimiseA + rig.optimiseB + rig.optimiseC + 2 + rig.radialCount;
    for (int i = 0; i < sharedCount; ++i)
        dShared[i][0] = dShared[i][1] = 0;
    for (int i = 0; i < 4; ++i)
        dPoint[i][0] = dPoint[i][1] = 0;
    if (p[2] == 0)
        return;
    const double s = p[0] / p[2], t = p[1] / p[2];
    const double r2 = s * s + t * t;
    const double k = 1 + rig.k1 * r2 + rig.k2 * r2 * r2;
    const double dk = 2 * (rig.k1 + 2 * rig.k2 * r2);  // dk/ds = dk * s, dk/dt = dk * t
    const double sign = camera == 0 ? 1.0 : -1.0;
    // df lengthens the left focal length and shortens the right one by the same amount, hence the
    // sign.
    const double f = (camera == 0 ? rig.fLeft : rig.fRight) + sign * df;
    // Pixel by p: chain through (s, t).
    const double duds = f * (k + s * dk * s), dudt = f * s * dk * t;
    const double dvds = f * t * dk * s, dvdt = f * (k + t * dk * t);
    const auto byP = [&](const double* dp, double* out) {
        // Quotient rule for s = p0 / p2 and t = p1 / p2.
        const double ds = (dp[0] - s * dp[2]) / p[2], dt = (dp[1] - t * dp[2]) / p[2];
        out[0] = duds * ds + dudt * dt;
        out[1] = dvds * ds + dvdt * dt;
    };
    double dp[3];
    // The column stays zero but must still be counted, or the columns after it would move out of
    // step with rigFromShared.
    if (rig.optimiseA)
        ++count;  // enters no projection
    if (rig.optimiseB) {
        // dB is still all zero for the left camera, whose rotation does not depend on b, so its
        // column comes out zero.
        rotate(dB, dp);
        byP(dp, dShared[count++]);
    }
    if (rig.optimiseC) {
        rotate(dC, dp);
        byP(dp, dShared[count++]);
    }
    dShared[count][0] = sign * k * s;  // df
    dShared[count++][1] = sign * k * t;
    // Moves only the v coordinate; the u entry keeps its zero.
    dShared[count++][1] = sign;  // dcy
    if (rig.radialCount >= 1) {
        dShared[count][0] = f * s * r2;
        dShared[count++][1] = f * t * r2;
    }
    if (rig.radialCount >= 2) {
        dShared[count][0] = f * s * r2 * r2;
        dShared[count++][1] = f * t * r2 * r2;
    }
    for (int j = 0; j < 3; ++j) {
        // p is R times the shifted point, so its derivative by coordinate j is column j of R.
        const double column[3] = {R[j], R[3 + j], R[6 + j]};
        byP(column, dPoint[j]);
    }
    // W enters only through the camera centre: the derivative is minus the first column of R for
    // the right camera and zero for the left, whose centre is the origin.
    const double wColumn[3] = {-centreX * R[0], -centreX * R[3], -centreX * R[6]};
    byP(wColumn, dPoint[3]);
}

// One point's block: for each shared parameter, then each point coordinate, the four derivatives
// (left u, left v, right u, right v).
void pointJacobian(const StereoRig& rig, double df, const double* X, int sharedCount, double* out) {
    // Seven is the largest shared block: three angles, df, dcy and two radial terms. Another free
    // parameter needs a larger array here.
    double dShared[2][7][2], dPoint[2][4][2];
    for (int camera = 0; camera < 2; ++camera)
        cameraDerivatives(rig, camera, X, df, dShared[camera], dPoint[camera]);
    // Stored parameter by parameter, with the four pixel derivatives side by side: parameter 1,
    // right camera, u goes to 4 * 1 + 2 * 1 + 0 = 6.
    for (int j = 0; j < sharedCount + 4; ++j)
        for (int camera = 0; camera < 2; ++camera)
            for (int axis = 0; axis < 2; ++axis)
                out[4 * j + 2 * camera + axis] =
                    j < sharedCount ? dShared[camera][j][axis] : dPoint[camera][j - sharedCount][axis];
}

int rigJacobian(const SparseProblem* problem, const double* shared, const double* pointParams,
                double* jacobian) {
    const auto* data = static_cast<const RigProblem*>(problem->userData);
    double df = 0, dcy = 0;
    const StereoRig rig = rigFromShared(data->rig, shared, &df, &dcy);
    const int64_t n = static_cast<int64_t>(problem->pointCount);
    const int c = static_cast<int>(problem->sharedCount);
    // Doubles per point: five shared parameters and four coordinates give 9 * 4 = 36.
    const int64_t stride = (c + 4) * 4;
#pragma omp parallel for schedule(static)
    // dcy is not passed on because it only shifts the pixel, so no derivative depends on its
    // value.
    for (int64_t i = 0; i < n; ++i)
        pointJacobian(rig, df, pointParams + 4 * i, c, jacobian + stride * i);
    return 0;
}

}  // namespace

int stereoRigParameterCount(const StereoRig& rig) {
    // The 2 stands for df and dcy, which are always free. The flags are added as numbers, so they
    // must be 0 or 1.
    return rig.optimiseA + rig.optimiseB + rig.optimiseC + 2 + rig.radialCount;
}

void stereoRigPredictions(const StereoRig& rig, const double* shared, const double* X, double* pixels) {
    double df = 0, dcy = 0;
    const StereoRig moved = rigFromShared(rig, shared, &df, &dcy);
    predictPoint(moved, df, dcy, X, pixels);
}

void stereoRigJacobian(const StereoRig& rig, const double* shared, const double* X, double* jacobian) {
    double df = 0, dcy = 0;
    const StereoRig moved = rigFromShared(rig, shared, &df, &dcy);
    pointJacobian(moved, df, X, stereoRigParameterCount(rig), jacobian);
}

bool isStereoRigMake(const std::string& make) {
    for (const StereoCameraName& name : kStereoCameras)
        if (!name.model && make == name.make)
            return true;
    return false;
}

void stereoRotations(const StereoRig& rig, double* left, double* right, double* dLeftC, double* dRightB,
                     double* dRightC) {
    const double cc = std::cos(rig.c), sc = std::sin(rig.c);
    const double cb = std::cos(rig.b), sb = std::sin(rig.b);
    // The right camera rolls by c in the opposite sense to the left, whose matrix L is the
    // transpose of this one. The roll between the images is thus 2c, split evenly. The angle b
    // turns only the right camera, before its roll, and the angle a is not used.
    const double roll[9] = {cc, sc, 0, -sc, cc, 0, 0, 0, 1};
    // Element-wise derivatives of the matrix by its angle. The constant 1 becomes 0, so these are
    // not rotations themselves.
    const double dRoll[9] = {-sc, cc, 0, -cc, -sc, 0, 0, 0, 0};
    const double turn[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
    const double dTurn[9] = {-sb, 0, cb, 0, 0, 0, -cb, 0, -sb};
    if (left) {
        const double L[9] = {cc, -sc, 0, sc, cc, 0, 0, 0, 1};
        std::memcpy(left, L, sizeof L);
    }
    if (dLeftC) {
        const double dL[9] = {-sc, -cc, 0, cc, -sc, 0, 0, 0, 0};
        std::memcpy(dLeftC, dL, sizeof dL);
    }
    if (right)
        multiply3(roll, turn, right);
    if (dRightB)
        multiply3(roll, dTurn, dRightB);
    if (dRightC)
        multiply3(dRoll, turn, dRightC);
}

bool projectStereoPoint(const StereoRig& rig, int camera, const double* X, double df, double dcy,
                        double* pixel) {
    double R[9];
    double d[3] = {X[0], X[1], X[2]};
    if (camera == 0) {
        stereoRotations(rig, R, nullptr);
    } else {
        stereoRotations(rig, nullptr, R);
        d[0] -= X[3];
    }
    double p[3];
    for (int r = 0; r < 3; ++r)
        p[r] = R[3 * r] * d[0] + R[3 * r + 1] * d[1] + R[3 * r + 2] * d[2];
    // Only a depth of exactly zero is refused, and then pixel is left unwritten. A point behind
    // the camera still projects.
    if (p[2] == 0)
        return false;
    const double s = p[0] / p[2], t = p[1] / p[2];
    const double r2 = s * s + t * t;
    const double k = 1 + rig.k1 * r2 + rig.k2 * r2 * r2;
    // The corrections keep the sum of both focal lengths fixed: with 2000 on each side, df = 5
    // gives 2005 and 1995. The vertical centres below are handled the same way.
    const double f = camera == 0 ? rig.fLeft + df : rig.fRight - df;
    const double cx = camera == 0 ? rig.cxLeft : rig.cxRight;
    const double cy = camera == 0 ? rig.cyLeft + dcy : rig.cyRight - dcy;
    pixel[0] = f * k * s + cx;
    pixel[1] = f * k * t + cy;
    return true;
}

uint64_t StereoPairCalibrator::selectStereoInliers(double threshold) {
    const int n = static_cast<int>(matchCount);
    // Cleared first, so an early return leaves no flags from a previous run.
    std::fill(valid.begin(), valid.end(), uint8_t(0));
    if (n < 8)
        return 0;
    double F[9] = {};
    // The same draws on every run, whatever the calling thread drew before.
    const ScopedRandom15 draws(itemSeed(kStereoDraws, static_cast<std::uint64_t>(n)));
    if (ransacFundamentalSevenPoint(F, leftPixels.data(), rightPixels.data(), n, valid.data(), threshold,
                                    0.99) == 0)
        return 0;
    // Alternates between fitting F to the marked matches and marking the matches again under the
    // new F, for at most five rounds.
    for (int round = 0; round < 5; ++round) {
        refineFundamentalGoldStandard(F, leftPixels.data(), rightPixels.data(), n, valid.data(), 1e-6, 20);
        if (markEpipolarInliers(F, leftPixels.data(), rightPixels.data(), n, valid.data(), threshold) == 0)
            break;
    }
    return static_cast<uint64_t>(std::count(valid.begin(), valid.end(), uint8_t(1)));
}

// P = K [R | -R C] of both cameras, without distortion.
void StereoPairCalibrator::projectionMatrices(double* P, double* Q) const {
    double RL[9], RR[9];
    stereoRotations(rig, RL, RR);
    // The camera centre is (centreX, 0, 0), so −K R C is just the first column of K R times
    // −centreX: zero for the left camera, the negated column for the right.
    const auto fill = [](double* M, const double* R, double f, double cx, double cy, double centreX) {
        const double K[9] = {f, 0, cx, 0, f, cy, 0, 0, 1};
        double KR[9];
        multiply3(K, R, KR);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                M[4 * r + c] = KR[3 * r + c];
            M[4 * r + 3] = -KR[3 * r] * centreX;
        }
    };
    fill(P, RL, rig.fLeft, rig.cxLeft, rig.cyLeft, 0);
    fill(Q, RR, rig.fRight, rig.cxRight, rig.cyRight, 1);
}

void StereoPairCalibrator::triangulateStereoPoints() {
    double P[12], Q[12];
    projectionMatrices(P, Q);
    for (uint64_t i = 0; i < matchCount; ++i)
        if (valid[i])
            triangulateTwoViews(&points[4 * i], P, Q, &leftPixels[2 * i], &rightPixels[2 * i]);
}

uint64_t StereoPairCalibrator::addStereoPoints(double threshold) {
    double P[12], Q[12];
    projectionMatrices(P, Q);
    uint64_t added = 0;
    for (uint64_t i = 0; i < matchCount; ++i) {
        // Tests only matches that are currently out, so one dropped by an earlier round can return
        // once the rig has improved.
        if (valid[i])
            continue;
        double l[2], r[2];
        undistort(leftPixels[2 * i], leftPixels[2 * i + 1], rig.fLeft, rig.cxLeft, rig.cyLeft, rig.k1, rig.k2,
                  l);
        undistort(rightPixels[2 * i], rightPixels[2 * i + 1], rig.fRight, rig.cxRight, rig.cyRight, rig.k1,
                  rig.k2, r);
        double* X = &points[4 * i];
        triangulateTwoViews(X, P, Q, l, r);
        // The mean of both squared errors decides, while removeFarMatches tests each image alone.
        // Without distortion, errors of 1 and 6 square pixels average 3.5 and pass the limit of 4
        // here, but the second one then removes the match. A rejected match has its point
        // overwritten too, which does no harm while valid is 0.
        if (0.5 * (squaredError(X, P, l) + squaredError(X, Q, r)) < threshold * threshold) {
            valid[i] = 1;
            ++added;
        }
    }
    return added;
}

uint64_t StereoPairCalibrator::removeFarMatches(double threshold) {
    const double limit = threshold * threshold;
    uint64_t removed = 0;
    for (uint64_t i = 0; i < matchCount; ++i) {
        if (!valid[i])
            continue;
        const double* X = &points[4 * i];
        bool far = false;
        for (int camera = 0; camera < 2 && !far; ++camera) {
            const double* observed = camera == 0 ? &leftPixels[2 * i] : &rightPixels[2 * i];
            double pixel[2];
            // Projects with distortion and compares with the measured pixels directly. df and dcy
            // are 0 because adjustStereoRig has already folded its corrections into the rig.
            if (!projectStereoPoint(rig, camera, X, 0, 0, pixel)) {
                far = true;
                break;
            }
            const double dx = pixel[0] - observed[0], dy = pixel[1] - observed[1];
            far = dx * dx + dy * dy > limit;
        }
        if (far) {
            valid[i] = 0;
            ++removed;
        }
    }
    return removed;
}

bool StereoPairCalibrator::adjustStereoRig() {
    // The push order has to mirror rigFromShared, which reads the same flags to take the block
    // apart.
    std::vector<double> shared;
    if (rig.optimiseA)
        shared.push_back(rig.a);
    if (rig.optimiseB)
        shared.push_back(rig.b);
    if (rig.optimiseC)
        shared.push_back(rig.c);
    // Both corrections start at zero in every adjustment, since the rig already contains the
    // earlier ones.
    shared.push_back(0);  // df
    shared.push_back(0);  // dcy
    if (rig.radialCount >= 1)
        shared.push_back(rig.k1);
    if (rig.radialCount >= 2)
        shared.push_back(rig.k2);

    std::vector<uint64_t> used;
    std::vector<double> pointParams, observations;
    for (uint64_t i = 0; i < matchCount; ++i) {
        if (!valid[i])
            continue;
        // Maps the packed blocks of the solver back to match indices; the points are written back
        // through it at the end.
        used.push_back(i);
        const double* X = &points[4 * i];
        // A homogeneous point has a free scale, so it is brought to unit length to keep the
        // parameters of near and very distant points at a similar size. (0, 3, 4, 0), a point at
        // infinity, becomes (0, 0.6, 0.8, 0) and stays finite.
        const double norm = std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2] + X[3] * X[3]);
        for (int k = 0; k < 4; ++k)
            pointParams.push_back(norm < 1e-20 ? 0.0 : X[k] / norm);
        observations.insert(observations.end(), {leftPixels[2 * i], leftPixels[2 * i + 1], rightPixels[2 * i],
                                                 rightPixels[2 * i + 1]});
    }
    if (used.empty())
        return false;

    // The solver works on copies of the rig, the parameters and the points, so a failure below
    // leaves the calibrator's state as it was. The vectors must not be resized from here on,
    // because the problem holds pointers into them.
    RigProblem data{rig};
    SparseProblem problem{};
    problem.sharedCount = shared.size();
    problem.pointParamCount = 4;
    problem.pointStride = 4;
    problem.residualsPerPoint = 4;
    problem.pointCount = used.size();
    problem.sharedParams = shared.data();
    problem.pointParams = pointParams.data();
    problem.measurements = observations.data();
    problem.residualFunction = rigPredictions;
    problem.jacobianFunction = rigJacobian;
    problem.userData = &data;
    problem.tolerance = 1e-6;
    problem.maxIterations = 100;
    if (levenbergMarquardtSparse(problem) < 0)
        return false;

    double df = 0, dcy = 0;
    const StereoRig solved = rigFromShared(rig, shared.data(), &df, &dcy);
    rig = solved;
    // Same signs as in projectStereoPoint, so projecting with zero corrections now gives what the
    // solver predicted.
    rig.fLeft += df;
    rig.fRight -= df;
    rig.cyLeft += dcy;
    rig.cyRight -= dcy;
    for (size_t j = 0; j < used.size(); ++j)
        std::copy_n(&pointParams[4 * j], 4, &points[4 * used[j]]);
    return true;
}

int StereoPairCalibrator::refinementPass() {
    int rounds = 0;
    for (int round = 0; round < kMaxRefinementRounds; ++round) {
        ++rounds;
        const uint64_t added = addStereoPoints(kInlierThreshold);
        const uint64_t removed = removeFarMatches(kInlierThreshold);
        // The first round adjusts even if no match changed, because the caller may just have freed
        // another radial term. Later rounds stop as soon as the set of matches is stable.
        if (round > 0 && added == 0 && removed == 0)
            break;
        adjustStereoRig();
    }
    return rounds;
}

uint64_t StereoPairCalibrator::solveStereoRig(const Calibration& left, const Calibration& right,
                                              double leftHeight) {
    // Starts from a fresh rig, so nothing carries over from an earlier solve. Both cameras share
    // one focal length, the mean of the four given, and both vertical centres start at half the
    // left image's height, not at the calibrations' cy.
    rig = StereoRig();
    rig.b = convergenceAngle;
    rig.fLeft = rig.fRight = static_cast<float>((left.fx + left.fy + right.fx + right.fy) / 4);
    rig.cxLeft = static_cast<float>(left.cx);
    rig.cxRight = static_cast<float>(right.cx);
    rig.cyLeft = rig.cyRight = leftHeight / 2;
    rig.k1 = (left.k1 + right.k1) / 2;
    rig.k2 = (left.k2 + right.k2) / 2;
    rig.optimiseC = 1;
    refinementPasses = 0;

    // A result of 0 does not end the solve: the first adjustment then has nothing to do, and
    // addStereoPoints still tries every match against the starting rig.
    const uint64_t inliers = selectStereoInliers(kInlierThreshold);
    std::cout << "radial distortion calibration: " << (radialCalibration ? "enabled" : "disabled")
              << std::endl;
    std::cout << "using " << inliers << " of " << matchCount << " matches" << std::endl;
    // The adjustment needs starting points, so triangulation has to come first.
    triangulateStereoPoints();
    adjustStereoRig();
    refinementPass();
    refinementPasses = 1;
    if (radialCalibration) {
        // Frees k1 first and then k1 and k2 together, each time starting from the rig already
        // found. With radial calibration on, refinementPasses ends at 3.
        for (int count = 1; count <= 2; ++count) {
            rig.radialCount = count;
            refinementPass();
            ++refinementPasses;
        }
    }
    const uint64_t reconstructed = static_cast<uint64_t>(std::count(valid.begin(), valid.end(), uint8_t(1)));
    std::cout << reconstructed << " points reconstructed" << std::endl;
    return reconstructed;
}

bool StereoPairCalibrator::loadStereoMatches(const std::vector<std::shared_ptr<Camera>>& cameras,
                                             const PointCloud& pointCloud) {
    if (cameras.size() != 2 || !cameras[0] || !cameras[1])
        return false;
    if (!pointCloud.frame())
        return false;
    const std::shared_ptr<PointCloud::Tracks> tracks = pointCloud.tracks();
    const std::shared_ptr<PointCloud::Projections> left = pointCloud.projections(cameras[0]);
    const std::shared_ptr<PointCloud::Projections> right = pointCloud.projections(cameras[1]);
    if (!tracks || !left || !right)
        return false;
    leftPixels.clear();
    rightPixels.clear();
    trackIds.clear();
    // Both lists ascend by track: one merge walk finds the shared tracks.
    const auto& l = left->records();
    const auto& r = right->records();
    const uint64_t trackCount = tracks->records().size();
    size_t i = 0, j = 0;
    // Left tracks 1, 3, 4 and right tracks 3, 4, 7 give matches for 3 and 4. A shared track whose
    // id lies past the track list is stepped over on both sides without a match.
    while (i < l.size() && j < r.size()) {
        if (l[i].track < r[j].track) {
            ++i;
        } else if (r[j].track < l[i].track) {
            ++j;
        } else {
            if (l[i].track < trackCount) {
                leftPixels.insert(leftPixels.end(), {l[i].x, l[i].y});
                rightPixels.insert(rightPixels.end(), {r[j].x, r[j].y});
                trackIds.push_back(l[i].track);
            }
            ++i;
            ++j;
        }
    }
    // No shared track at all still returns true; solveStereoRig then reports 0 points and
    // calibrateStereoPairs fails.
    matchCount = trackIds.size();
    points.assign(4 * matchCount, 0.0);
    valid.assign(matchCount, 0);
    return true;
}

bool StereoPairCalibrator::initialStereoCalibration(const Camera& camera, Calibration& calibration) {
    const std::shared_ptr<Sensor> sensor = camera.sensor();
    if (!sensor)
        return false;
    // A calibration set by the user wins over the metadata, and the metadata over the sensor's own
    // estimate.
    if (sensor->userCalibrationSet) {
        calibration = sensor->userCalibration;
        return true;
    }
    const std::shared_ptr<Photo> photo = camera.photo();
    const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
    if (meta && isKnownStereoModel(meta->value("Exif/Model", ""))) {
        // The metadata's model formulas shift the principal point by view: the file's first
        // image is the left view, any other the right.
        const std::shared_ptr<MetaData> view = meta->clone();
        view->setValue("MPF/IndividualNum", photo->layer() == 0 ? "1" : "2");
        calibration = view->initialCalibration();
        return true;
    }
    calibration = sensor->initialCalibration();
    return true;
}

void StereoPairCalibrator::storeStereoCamera(const Camera& camera, const double* K, const double* R,
                                             const double* C) {
    Calibration calibration;
    calibration.type = Calibration::Frame;
    calibration.fx = K[0];
    calibration.fy = K[4];
    calibration.cx = K[2];
    calibration.cy = K[5];
    calibration.skew = K[1];
    calibration.k1 = rig.k1;
    calibration.k2 = rig.k2;
    if (const std::shared_ptr<Sensor> sensor = camera.sensor())
        sensorCalibrations[sensor->key()] = calibration;
    matrix4d transform;
    // R maps world to camera, while the transform maps camera to world, so R is transposed and the
    // camera centre becomes the last column.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            transform(r, c) = R[3 * c + r];
        transform(r, 3) = C[r];
    }
    transform(3, 3) = 1;
    cameraTransforms[camera.key()] = transform;
}

bool StereoPairCalibrator::calibrateStereoPairs(const std::vector<std::shared_ptr<Camera>>& cameras,
                                                PointCloud& pointCloud, ProgressCallback* /*progress*/) {
    if (!loadStereoMatches(cameras, pointCloud))
        return false;
    Calibration left, right;
    if (!initialStereoCalibration(*cameras[0], left) || !initialStereoCalibration(*cameras[1], right))
        return false;
    const std::shared_ptr<Photo> leftPhoto = cameras[0]->photo();
    const std::shared_ptr<MetaData> leftMeta = leftPhoto ? leftPhoto->meta() : nullptr;
    const std::shared_ptr<Sensor> leftSensor = cameras[0]->sensor();
    double height = leftMeta ? static_cast<double>(leftMeta->imageHeight()) : 0.0;
    if (height <= 0)
        height = static_cast<double>(leftSensor->height);
    // Returns before anything in the point cloud has been changed.
    if (solveStereoRig(left, right, height) == 0)
        return false;

    const double degrees = 180.0 / M_PI;
    std::cout << "rotation: " << rig.a * degrees << " " << rig.b * degrees << " " << rig.c * degrees
              << std::endl;
    std::cout << "f = " << rig.fLeft << " cx = " << rig.cxLeft << " cy = " << rig.cyLeft << " k1 = " << rig.k1
              << " k2 = " << rig.k2 << std::endl;
    std::cout << "f = " << rig.fRight << " cx = " << rig.cxRight << " cy = " << rig.cyRight
              << " k1 = " << rig.k1 << " k2 = " << rig.k2 << std::endl;

    // Without a recorded baseline the right camera and every point would collapse onto the
    // origin; the rig's own unit baseline keeps the result usable.
    double scale = baseline;
    // Written as a negation so that NaN is caught along with zero and negative lengths.
    if (!(scale > 0)) {
        std::cout << "Warning: no baseline length recorded, using baseline 1" << std::endl;
        scale = 1;
    }

    double RL[9], RR[9];
    stereoRotations(rig, RL, RR);
    const double KL[9] = {rig.fLeft, 0, rig.cxLeft, 0, rig.fLeft, rig.cyLeft, 0, 0, 1};
    const double KR[9] = {rig.fRight, 0, rig.cxRight, 0, rig.fRight, rig.cyRight, 0, 0, 1};
    const double origin[3] = {0, 0, 0};
    const double rightCentre[3] = {scale, 0, 0};
    storeStereoCamera(*cameras[0], KL, RL, origin);
    storeStereoCamera(*cameras[1], KR, RR, rightCentre);

    auto part = std::make_shared<PointCloud::Points>();
    for (uint64_t i = 0; i < matchCount; ++i) {
        if (!valid[i])
            continue;
        const double* X = &points[4 * i];
        PointCloud::Point p;
        // Dividing by X[3] gives coordinates in units of the baseline, and scale turns them into
        // its length unit. X = (2, 0, 10, 4) with a baseline of 75 becomes (37.5, 0, 187.5),
        // matching the right camera's centre at (75, 0, 0).
        p.x = static_cast<float>(X[0] / X[3] * scale);
        p.y = static_cast<float>(X[1] / X[3] * scale);
        p.z = static_cast<float>(X[2] / X[3] * scale);
        p.flags = PointCloud::Valid;
        p.track = trackIds[i];
        part->records().push_back(p);
    }
    pointCloud.setPoints(part);
    pointCloud.updatePointCount();
    pointCloud.emitModified();
    return true;
}

void readStereoRigMetadata(const MetaData& meta, StereoPairCalibrator& calibrator) {
    // A missing or unreadable angle becomes 0, which means parallel cameras. The angle is
    // converted to radians for the rig: 2.2 degrees give about 0.0384.
    const float degrees = std::strtof(meta.value("MPF/ConvergenceAngle", "0").c_str(), nullptr);
    calibrator.convergenceAngle = degrees * 3.1415927f / 180.0f;
    if (meta.contains("MPF/BaselineLength"))
        calibrator.baseline = std::strtof(meta.value("MPF/BaselineLength", "0").c_str(), nullptr);
}

bool alignStereoChunk(Chunk& chunk, std::vector<std::shared_ptr<CameraBase>> selected,
                      ProgressCallback* progress) {
    if (!chunk.isStereo() || selected.size() != 2 || !selected[0] || !selected[1])
        return false;
    // The camera with the lower key becomes the left one, whatever the order of selection. The
    // vector is passed by value, so the caller's order is untouched.
    std::sort(selected.begin(), selected.end(),
              [](const auto& a, const auto& b) { return a->key() < b->key(); });
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud)
        return false;
    const std::vector<std::shared_ptr<Camera>> cameras = {frame->matchingCamera(selected[0]),
                                                          frame->matchingCamera(selected[1])};
    if (!cameras[0] || !cameras[1])
        return false;
    const std::shared_ptr<Photo> first = cameras[0]->photo();
    const std::shared_ptr<MetaData> firstMeta = first ? first->meta() : nullptr;
    if (!firstMeta || !isStereoRigMake(firstMeta->value("Exif/Make", "")))
        return false;

    StereoPairCalibrator calibrator;
    const std::shared_ptr<Photo> second = cameras[1]->photo();
    // The make is checked on the first image, but angle and baseline are read from the second.
    // Without metadata there, the calibrator keeps its defaults.
    if (const std::shared_ptr<MetaData> meta = second ? second->meta() : nullptr)
        readStereoRigMetadata(*meta, calibrator);
    calibrator.radialCalibration = 1;
    if (!calibrator.calibrateStereoPairs(cameras, *cloud, progress))
        return false;
    // Results are looked up by key, and a key the chunk does not know is skipped.
    for (const auto& entry : calibrator.sensorCalibrations)
        if (const std::shared_ptr<Sensor> sensor = chunk.sensor(entry.first))
            sensor->setCalibration(entry.second);
    for (const auto& entry : calibrator.cameraTransforms)
        if (const std::shared_ptr<CameraBase> camera = chunk.camera(entry.first))
            camera->setTransform(entry.second);
    return true;
}
