/*
 * Estimates a fundamental or essential matrix from correspondences with outliers by solving small
 * random samples and scoring each candidate on all the data. The three RANSAC functions share
 * ransac, where the sample size and the dimension in Views select the solver and the candidate
 * with the most inliers wins. lmedsFundamental runs the same kind of loop but ranks candidates by
 * their median distance, then refits on the inliers. In both loops a new best model can lower the
 * trial limit, and a model that fits everything ends the search. Masks are filled from the final
 * model, after the search.
 */
#include "numerics/geometry/robust_two_view.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "numerics/geometry/five_point.h"
#include "numerics/geometry/fundamental.h"
#include "numerics/geometry/sample_draw.h"

namespace {

constexpr int kTrialLimit = 500;

// Correspondences as homogeneous 3-vectors: image points get w = 1.
struct Views {
    const double* first;
    const double* second;
    int dim;  // 2 for points, 3 for rays

    void get(const double* p, int i, double* q) const {
        const double* s = p + static_cast<std::ptrdiff_t>(dim) * i;
        q[0] = s[0];
        q[1] = s[1];
        q[2] = dim == 3 ? s[2] : 1.0;
    }
};

// Squared distances are compared without square roots: x2 within t2 of M·x1
// and x1 within t1 of Mᵀ·x2, both strict.
bool passes(const double* M, const double* a, const double* b, double t1sq, double t2sq) {
    // l = M·a is the epipolar line in the second view, r the residual bᵀ·M·a, and m = Mᵀ·b the
    // line in the first view. The third component of m is not needed, since only the line's normal
    // enters the distance.
    const double l0 = M[0] * a[0] + M[1] * a[1] + M[2] * a[2];
    const double l1 = M[3] * a[0] + M[4] * a[1] + M[5] * a[2];
    const double l2 = M[6] * a[0] + M[7] * a[1] + M[8] * a[2];
    const double r = b[0] * l0 + b[1] * l1 + b[2] * l2;
    const double m0 = M[0] * b[0] + M[3] * b[1] + M[6] * b[2];
    const double m1 = M[1] * b[0] + M[4] * b[1] + M[7] * b[2];
    const double r2 = r * r;
    // Multiplying out r²/(l0² + l1²) < t2² avoids a division by zero. On a vanishing line the
    // right side is 0 and the strict comparison fails, as it does for a NaN, so such a
    // correspondence is an outlier.
    return r2 < t2sq * (l0 * l0 + l1 * l1) && r2 < t1sq * (m0 * m0 + m1 * m1);
}

// Marks (when marks is not null) and counts the inliers of M.
int countInliers(const double* M, const Views& v, int n, double t1sq, double t2sq, unsigned char* marks) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        double a[3], b[3];
        v.get(v.first, i, a);
        v.get(v.second, i, b);
        const bool in = passes(M, a, b, t1sq, t2sq);
        count += in;
        if (marks)
            marks[i] = in ? 1 : 0;
    }
    return count;
}

// limit = min(limit, log(1 − p)/log(1 − wˢ)) for 0 < p < 1.
void lowerTrialLimit(int& limit, double p, int count, int n, int s) {
    if (!(p > 0.0 && p < 1.0))
        return;
    // With p = 0.99 and 140 inliers of 200, w = 0.7: samples of 7 give −4.605/−0.0859 = 53.6, so a
    // limit of 53, and samples of 5 give 25. A count of 0 makes the logarithm 0 and leaves the
    // limit as it is. Both callers handle count = n themselves.
    const double den = std::log(1.0 - std::pow(static_cast<double>(count) / n, s));
    // wˢ below rounding makes the denominator 0, and the quotient says nothing.
    if (!(den < 0.0))
        return;
    const double q = std::log(1.0 - p) / den;
    if (q < limit)
        limit = static_cast<int>(q);
}

// Runs the minimal solver of the member on the sampled correspondences.
int solveSample(const Views& v, const int* idx, int s, double* out) {
    // Sized for the largest case, seven 3-vectors; image points are packed two doubles apart and
    // fill only the front.
    double a[7 * 3], b[7 * 3];
    for (int k = 0; k < s; ++k)
        for (int c = 0; c < v.dim; ++c) {
            a[v.dim * k + c] = v.first[static_cast<std::ptrdiff_t>(v.dim) * idx[k] + c];
            b[v.dim * k + c] = v.second[static_cast<std::ptrdiff_t>(v.dim) * idx[k] + c];
        }
    // The sample size alone identifies the fundamental members; the five-point ones are told apart
    // by the dimension.
    if (s == 7)
        return fundamentalSevenPoint(out, a, b);
    return v.dim == 3 ? essentialFivePointRays(out, a, b) : essentialFivePoint(out, a, b);
}

int ransac(double* model, const Views& v, int n, unsigned char* mask, int s, int maxSolutions, double t1,
           double t2, double p) {
    if (n < 8)
        return 0;
    const double t1sq = t1 * t1, t2sq = t2 * t2;
    int limit = kTrialLimit, best = 0;
    bool all = false;
    for (int trial = 0; trial < limit && !all; ++trial) {
        int idx[7];
        // A failed draw still uses up a trial, so the loop ends even if no sample can be drawn.
        if (!drawDistinctSample(idx, s, n))
            continue;
        // Room for ten 3x3 matrices, the largest maxSolutions passed in.
        double candidates[90];
        const int count = solveSample(v, idx, s, candidates);
        if (count < 1 || count > maxSolutions)
            continue;
        for (int k = 0; k < count && !all; ++k) {
            const double* M = candidates + 9 * k;
            const int inliers = countInliers(M, v, n, t1sq, t2sq, nullptr);
            // On a tie the earlier model stays. As best starts at 0, a model without inliers is
            // never copied out.
            if (inliers <= best)
                continue;
            std::copy(M, M + 9, model);
            best = inliers;
            if (inliers == n)
                all = true;
            else
                lowerTrialLimit(limit, p, inliers, n, s);
        }
    }
    // The counts above were taken without marks, so one more pass over the winner writes the mask.
    if (mask && best > 0)
        countInliers(model, v, n, t1sq, t2sq, mask);
    return best;
}

}  // namespace

int ransacFundamentalSevenPoint(double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                                double threshold, double confidence) {
    return ransac(F, Views{x1, x2, 2}, n, mask, 7, 3, threshold, threshold, confidence);
}

int ransacEssentialFivePoint(double* E, const double* x1, const double* x2, int n, unsigned char* mask,
                             double t1, double t2, double confidence) {
    return ransac(E, Views{x1, x2, 2}, n, mask, 5, 10, t1, t2, confidence);
}

int ransacEssentialFivePointRays(double* E, const double* rays1, const double* rays2, int n,
                                 unsigned char* mask, double t1, double t2, double confidence) {
    return ransac(E, Views{rays1, rays2, 3}, n, mask, 5, 10, t1, t2, confidence);
}

int lmedsFundamental(double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                     double threshold, double confidence) {
    if (n < 8)
        return 0;
    // Allocation failure is reported like a search without result, not thrown. The array is
    // refilled for each candidate because nth_element reorders it.
    std::unique_ptr<float[]> dist(new (std::nothrow) float[n]);
    if (!dist)
        return 0;
    const Views v{x1, x2, 2};
    const double tsq = threshold * threshold;

    int limit = kTrialLimit, bestCount = 0;
    double bestMedian = DBL_MAX;
    bool all = false;
    for (int trial = 0; trial < limit && !all; ++trial) {
        int idx[7];
        if (!drawDistinctSample(idx, 7, n))
            continue;
        double candidates[27];
        const int count = solveSample(v, idx, 7, candidates);
        if (count < 1 || count > 3)
            continue;
        for (int k = 0; k < count && !all; ++k) {
            const double* M = candidates + 9 * k;
            int m = 0;
            for (int i = 0; i < n; ++i) {
                double a[3], b[3];
                v.get(x1, i, a);
                v.get(x2, i, b);
                // The third coordinate is 1 for image points, so it is left out of these products.
                const double l0 = M[0] * a[0] + M[1] * a[1] + M[2];
                const double l1 = M[3] * a[0] + M[4] * a[1] + M[5];
                const double l2 = M[6] * a[0] + M[7] * a[1] + M[8];
                const double r = b[0] * l0 + b[1] * l1 + l2;
                const double m0 = M[0] * b[0] + M[3] * b[1] + M[6];
                const double m1 = M[1] * b[0] + M[4] * b[1] + M[7];
                const double d2 = r * r / (l0 * l0 + l1 * l1);
                const double d1 = r * r / (m0 * m0 + m1 * m1);
                // A vanishing line gives NaN or infinity here, and neither passes the comparison.
                if (d2 < tsq && d1 < tsq)
                    ++m;
                // 0/0 on a vanishing line would break the ordering of the median.
                const float d = static_cast<float>(d1 + d2);
                dist[i] = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
            }
            // Index n / 2 is the upper median for even n: with n = 8 it is the fifth smallest
            // value.
            std::nth_element(dist.get(), dist.get() + n / 2, dist.get() + n);
            const double median = dist[n / 2];
            // An infinite median is not below DBL_MAX, so a model with too many undefined
            // distances is never selected.
            if (!(median < bestMedian))
                continue;
            bestMedian = median;
            std::copy(M, M + 9, F);
            // The count belongs to the model of smallest median and may be lower than that of an
            // earlier one. It steers the trial limit but not the selection.
            bestCount = m;
            if (m == n)
                all = true;
            else
                lowerTrialLimit(limit, confidence, m, n, 7);
        }
    }
    // The model of smallest median can still have no inliers, for instance with a zero threshold.
    // The result is then 0, the mask stays untouched and F holds that model.
    if (bestCount == 0)
        return 0;

    // Refit on the inliers while their number grows.
    std::vector<unsigned char> marks(static_cast<std::size_t>(n));
    double current[9];
    std::copy(F, F + 9, current);
    int outCount = 0;
    // The first round scores the selected model itself. Each further round must gain at least one
    // inlier, so the loop ends after at most n gains, and F and outCount change together only on a
    // gain.
    for (;;) {
        const int count = countInliers(current, v, n, tsq, tsq, marks.data());
        if (count <= outCount)
            break;
        std::copy(current, current + 9, F);
        outCount = count;
        if (!fundamentalEightPoint(current, x1, x2, n, marks.data()))
            break;
    }
    // marks may describe the last refit, which was rejected, so the mask is computed afresh from
    // F.
    if (mask)
        countInliers(F, v, n, tsq, tsq, mask);
    return outCount;
}
