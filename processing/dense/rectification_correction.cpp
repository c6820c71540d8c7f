// The correction of a rectified pair's column mapping and the pair's rectified resolution.

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/dense_solvers.h"
#include "processing/dense/pair_range_estimator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A point's row angle and tangent along the baseline in one rectified frame.
void rowAngleAndTangent(const matrix4d& inverseT, const vector3f& p, double& phi, double& tau) {
    // The baseline is the x axis of the rectified frame: a point at (1, 0, 2) has row angle 0 and
    // tangent 1 / 2.
    const vector3d q = transformPointProjective(inverseT, vector3d{p.x, p.y, p.z});
    phi = std::atan2(q.y, q.z);
    tau = q.x / std::sqrt(q.y * q.y + q.z * q.z);
}

// The parameters in the order r, s, c, d.
enum { kOffset, kScale, kCos, kSin, kParameters };

}  // namespace

void PairRangeEstimator::pairGeometry(const matrix4d& T1, const matrix4d& T2,
                                      const std::vector<vector3f>& points) {
    const matrix4d inverse1 = invertMatrix4x4(T1), inverse2 = invertMatrix4x4(T2);
    geometry_.clear();
    for (const vector3f& p : points) {
        double phi1, phi2, tau1, tau2;
        rowAngleAndTangent(inverse1, p, phi1, tau1);
        rowAngleAndTangent(inverse2, p, phi2, tau2);
        geometry_.push_back({(phi1 + phi2) / 2.0, tau1, tau2});
    }
}

// The residual has to stay the same expression as in the loop of fitCorrection, where a step is
// accepted by comparing this sum with the cost added up there.
double PairRangeEstimator::costOf(double target, const double* p) const {
    const double L = std::exp(p[kScale]), M = std::exp(-p[kScale]);
    double cost = 0.0;
    for (const PairGeometry& g : geometry_) {
        const double J = p[kOffset] + p[kCos] * std::cos(g.phi) + p[kSin] * std::sin(g.phi);
        const double residual = std::atan((g.tau1 + J) * L) - std::atan((g.tau2 - J) * M) - target;
        cost += residual * residual;
    }
    return cost;
}

double PairRangeEstimator::correctionCost(const matrix4d& T1, const matrix4d& T2, double target, double r,
                                          double s, double c, double d, const std::vector<vector3f>& points) {
    pairGeometry(T1, T2, points);
    const double p[kParameters] = {r, s, c, d};
    return costOf(target, p);
}

// Gauss-Newton fit that draws the angle differences of the points to one target. It starts from
// zero terms, not from those in C1 and C2, and writes the records only on success. It overwrites
// geometry_ and values_.
bool PairRangeEstimator::fitCorrection(const matrix4d& T1, const matrix4d& T2, CorrectedCalibration& C1,
                                       CorrectedCalibration& C2, const std::vector<vector3f>& points,
                                       bool withScale) {
    if (points.empty())
        return false;
    pairGeometry(T1, T2, points);
    // The target: the 5 % point of the uncorrected angle differences.
    values_.clear();
    double largestAngle = 0.0;
    for (const PairGeometry& g : geometry_) {
        values_.push_back(static_cast<float>(std::atan(g.tau1) - std::atan(g.tau2)));
        largestAngle = std::max(largestAngle, std::fabs(g.phi));
    }
    std::sort(values_.begin(), values_.end());
    // Integer division: 120 points give index 6, the seventh smallest, and fewer than 20 give the
    // smallest.
    const double target = values_[values_.size() / 20];

    // Maps the k unknowns of the solver to their places in p; a parameter left out stays 0.
    // Without scale and within 45 degrees it holds kOffset and kSin, and k is 2.
    int active[kParameters];
    int k = 0;
    active[k++] = kOffset;
    if (withScale)
        active[k++] = kScale;
    // Planes within 45 degrees of the middle one cannot tell a cos term from the offset.
    if (largestAngle > kPi / 4.0)
        active[k++] = kCos;
    active[k++] = kSin;

    double p[kParameters] = {0.0, 0.0, 0.0, 0.0};
    int accepted = 0;
    for (;;) {
        // Normal equations of the Gauss-Newton step.
        double A[kParameters * kParameters] = {}, g[kParameters] = {}, delta[kParameters] = {};
        double cost = 0.0;
        const double L = std::exp(p[kScale]), M = std::exp(-p[kScale]);
        for (const PairGeometry& q : geometry_) {
            const double cosPhi = std::cos(q.phi), sinPhi = std::sin(q.phi);
            const double J = p[kOffset] + p[kCos] * cosPhi + p[kSin] * sinPhi;
            const double E = q.tau1 + J, D = q.tau2 - J;
            const double residual = std::atan(E * L) - std::atan(D * M) - target;
            // P and O are the derivatives of atan at E * L and D * M. J raises E and lowers D, and
            // the second atan is subtracted, so both parts add up in dOffset.
            const double P = 1.0 / ((E * L) * (E * L) + 1.0), O = 1.0 / ((D * M) * (D * M) + 1.0);
            const double dOffset = O * M + P * L;
            // The scale derivative without its factors L and M, as the fit has always taken it.
            const double full[kParameters] = {dOffset, E * P + D * O, cosPhi * dOffset, sinPhi * dOffset};
            double row[kParameters];
            for (int i = 0; i < k; ++i)
                row[i] = full[active[i]];
            // A is packed with row length k, not kParameters: three unknowns use its first 9
            // entries. g is negated so that delta is added to the parameters.
            for (int i = 0; i < k; ++i) {
                for (int j = 0; j < k; ++j)
                    A[i * k + j] += row[i] * row[j];
                g[i] -= residual * row[i];
            }
            cost += residual * residual;
        }
        gaussianEliminationSolve(A, g, delta, k);

        double trial[kParameters];
        double trialCost = 0.0;
        bool lowered = false;
        // Tries the full step, then 1/2, 1/4 and 1/8 of it, and takes the first that lowers the
        // cost. A NaN cost compares false and counts as not lowered.
        for (double e = 1.0; e >= 0.125; e /= 2.0) {
            std::copy(p, p + kParameters, trial);
            for (int i = 0; i < k; ++i)
                trial[active[i]] += e * delta[i];
            trialCost = costOf(target, trial);
            if (trialCost < cost) {
                lowered = true;
                break;
            }
        }
        // The fit then ends with the parameters so far, or fails if no step was accepted. Points
        // that already fit exactly also give false, since nothing is below a cost of 0.
        if (!lowered) {
            if (accepted == 0)
                return false;
            break;
        }
        std::copy(trial, trial + kParameters, p);
        for (double v : p)
            if (!std::isfinite(v))
                return false;
        ++accepted;
        // cost is the value before this step: a fall from 2 to 1.999999 is less than 2e-6 and
        // stops the loop.
        if (std::fabs(trialCost - cost) < 1e-6 * cost || accepted == 10)
            break;
    }
    // The residual uses tau2 - J and e^-s, so the second record gets the negated terms: -0.04 in
    // C1 is 0.04 in C2.
    C1.offset = p[kOffset];
    C2.offset = -p[kOffset];
    C1.logScale = p[kScale];
    C2.logScale = -p[kScale];
    C1.cosTerm = p[kCos];
    C2.cosTerm = -p[kCos];
    C1.sinTerm = p[kSin];
    C2.sinTerm = -p[kSin];
    return true;
}

// The column ratio is the derivative of the corrected angle by the viewing angle atan(tau), 1
// without a correction. The row ratio is the point's distance from the centre over its distance
// from the baseline. Tangent 1, correction -0.5 and scale 1 give 2 / 1.25 = 1.6 and sqrt(2).
void PairRangeEstimator::samplingRatios(const matrix4d& inverseT, const CorrectedCalibration& C,
                                        const vector3f& point, float& columnRatio, float& rowRatio) {
    double phi, tau;
    rowAngleAndTangent(inverseT, point, phi, tau);
    const double scale = std::exp(C.logScale);
    const double corrected = (tau + C.correction(std::cos(phi), std::sin(phi))) * scale;
    rowRatio = static_cast<float>(std::sqrt(1.0 + tau * tau));
    columnRatio = static_cast<float>((1.0 + tau * tau) * scale / (1.0 + corrected * corrected));
}

void PairRangeEstimator::collectInliers(const std::vector<vector3f>& tiePoints,
                                        const std::vector<vector3f>& markers, const matrix4d& T1,
                                        const matrix4d& T2, const CorrectedCalibration& C1,
                                        const CorrectedCalibration& C2, double lower, double upper) {
    // Markers are kept whatever their disparity; tie points have to lie within the bounds, ends
    // included, which a NaN disparity does not.
    inliers_.assign(markers.begin(), markers.end());
    pointDisparities(tiePoints, invertMatrix4x4(T1), invertMatrix4x4(T2), C1, C2, values_);
    for (std::size_t i = 0; i < tiePoints.size(); ++i)
        if (lower <= values_[i] && values_[i] <= upper)
            inliers_.push_back(tiePoints[i]);
}

// Fits on the inliers of the current bounds, adopts the result only if it narrows the disparity
// interval, then reduces the grid size. Without initial bounds nothing changes, the size included.
void PairRangeEstimator::optimizeRectification(const matrix4d& T1, const matrix4d& T2,
                                               CorrectedCalibration& C1, CorrectedCalibration& C2,
                                               const std::vector<vector3f>& tiePoints,
                                               const std::vector<vector3f>& markers) {
    double lower, upper;
    if (!disparityBounds(tiePoints, markers, T1, T2, C1, C2, lower, upper))
        return;
    collectInliers(tiePoints, markers, T1, T2, C1, C2, lower, upper);

    // A scale beyond e^0.33 is more likely a poor fit than the geometry: fit without it then.
    CorrectedCalibration fitted1 = C1, fitted2 = C2;
    bool fitted =
        fitCorrection(T1, T2, fitted1, fitted2, inliers_, true) && std::fabs(fitted1.logScale) <= 0.33;
    if (!fitted) {
        fitted1 = C1;
        fitted2 = C2;
        fitted = fitCorrection(T1, T2, fitted1, fitted2, inliers_, false);
    }
    double fittedLower, fittedUpper;
    // The fitted bounds are read only after disparityBounds has returned true. An interval of
    // equal width keeps the old terms.
    if (fitted && disparityBounds(tiePoints, markers, T1, T2, fitted1, fitted2, fittedLower, fittedUpper) &&
        fittedUpper - fittedLower < upper - lower) {
        C1 = fitted1;
        C2 = fitted2;
        collectInliers(tiePoints, markers, T1, T2, C1, C2, fittedLower, fittedUpper);
    }

    // Lower the resolution where both images oversample the photos at every point.
    if (inliers_.empty())
        return;
    const matrix4d inverse1 = invertMatrix4x4(T1), inverse2 = invertMatrix4x4(T2);
    // The smallest ratio over both images counts, so one point at 1.1 or less keeps the size. NaN
    // never compares smaller; if no ratio is finite, the infinity stays and the size is kept.
    float columnRatio = std::numeric_limits<float>::infinity(), rowRatio = columnRatio;
    for (const vector3f& p : inliers_)
        for (int image = 0; image < 2; ++image) {
            float c, r;
            samplingRatios(image == 0 ? inverse1 : inverse2, image == 0 ? C1 : C2, p, c, r);
            if (c < columnRatio)
                columnRatio = c;
            if (r < rowRatio)
                rowRatio = r;
        }
    if (columnRatio > 1.1 && std::isfinite(columnRatio)) {
        // Both records take the size derived from C1. The cast truncates: 1000 over the
        // single-precision 1.6, which is slightly above 1.6, gives 624.
        const uint64_t width =
            std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(C1.width) / columnRatio));
        for (CorrectedCalibration* C : {&C1, &C2}) {
            // Centre and focal length follow the width, as the columns span pi: 624 columns give
            // cx 312 and fx about 198.6 pixels per radian.
            C->width = width;
            C->cx = width / 2.0;
            C->fx = width / kPi;
        }
    }
    if (rowRatio > 1.1 && std::isfinite(rowRatio)) {
        const uint64_t height =
            std::max<uint64_t>(1, static_cast<uint64_t>(static_cast<double>(C1.height) / rowRatio));
        for (CorrectedCalibration* C : {&C1, &C2}) {
            C->height = height;
            C->cy = height / 2.0;
            C->fy = height / (2.0 * kPi);
        }
    }
}
