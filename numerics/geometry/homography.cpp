/*
 * Fits planar and spatial point maps from S to D by least squares and wraps the planar ones in a
 * RANSAC loop. The projective estimators share one linear solver for two and three dimensions,
 * while similarity and affine maps come from closed-form normal equations over running sums.
 * ransac2D receives an estimator as a function pointer, calls it on small samples without a mask
 * and keeps the candidate with the most inliers. The estimators return false on degenerate input
 * and write H only once a solution is complete. Planar matrices are row-major 3x3.
 */
#include "numerics/geometry/homography.h"

#include <cmath>
#include <vector>

#include "numerics/geometry/sample_draw.h"
#include "numerics/kernels/polyfit.h"
#include "numerics/svd.h"

namespace {

constexpr int kMaxTrials = 1000;

int countUsed(int count, const unsigned char* mask) {
    int used = 0;
    for (int i = 0; i < count; ++i)
        used += !mask || mask[i];
    return used;
}

// Per-axis mean and mean absolute deviation of the used points. False when an
// axis has no spread: the normalised coordinates would divide by zero.
bool destinationNormalisation(const double* D, int dim, int count, const unsigned char* mask, int used,
                              double* mean, double* spread) {
    for (int k = 0; k < dim; ++k) {
        mean[k] = 0.0;
        spread[k] = 0.0;
    }
    for (int i = 0; i < count; ++i)
        if (!mask || mask[i])
            for (int k = 0; k < dim; ++k)
                mean[k] += D[dim * i + k];
    for (int k = 0; k < dim; ++k)
        mean[k] /= used;
    for (int i = 0; i < count; ++i)
        if (!mask || mask[i])
            for (int k = 0; k < dim; ++k)
                spread[k] += std::fabs(D[dim * i + k] - mean[k]);
    for (int k = 0; k < dim; ++k) {
        spread[k] /= used;
        // Reached when the used points agree on one axis, for example all on the line y = 5, even
        // if they are spread along the other.
        if (spread[k] == 0.0)
            return false;
    }
    return true;
}

// The right singular vector of the smallest singular value of the rows x cols
// design matrix A: from A itself when it has fewer rows than columns, from the
// cols x cols normal matrix AᵀA otherwise.
std::vector<double> smallestRightVector(std::vector<double>& A, int rows, int cols) {
    std::vector<double> w(cols), V(cols * cols), work(2 * cols);
    // Four planar points give 8 rows for 9 columns and are decomposed directly; five give 10 rows
    // and go through the 9x9 normal matrix, whose size no longer depends on the number of points.
    if (rows < cols) {
        computeSvd(A.data(), cols, rows, cols, w.data(), nullptr, 0, V.data(), cols, work.data());
    } else {
        std::vector<double> N(cols * cols);
        multiplyTransposed(A.data(), cols, N.data(), cols, nullptr, 0, cols, rows, 0, 1.0);
        computeSvd(N.data(), cols, cols, cols, w.data(), nullptr, 0, V.data(), cols, work.data());
    }
    return std::vector<double>(V.end() - cols, V.end());
}

// Projective DLT in dim dimensions (2: 3x3 H, 3: 4x4 H).
bool estimateProjective(double* H, const double* S, const double* D, int dim, int count,
                        const unsigned char* mask) {
    const int used = countUsed(count, mask);
    // Each point gives dim equations for (dim + 1)² − 1 unknowns: four points give 8 for 8 in the
    // plane, five give 15 for 15 in space.
    if (used < dim + 2)
        return false;
    double mean[3], spread[3];
    if (!destinationNormalisation(D, dim, count, mask, used, mean, spread))
        return false;

    const int n = dim + 1, cols = n * n, rows = dim * used;
    std::vector<double> A(static_cast<size_t>(rows) * cols, 0.0);
    int row = 0;
    for (int i = 0; i < count; ++i) {
        if (mask && !mask[i])
            continue;
        double x[4];
        for (int k = 0; k < dim; ++k)
            x[k] = S[dim * i + k];
        x[dim] = 1.0;
        // Row r states h_r·x − d·h_last·x = 0, the projection equation multiplied by its
        // denominator, which makes it linear in h. Only destination coordinates are normalised; x
        // enters as given.
        for (int r = 0; r < dim; ++r, ++row) {
            double* a = A.data() + static_cast<size_t>(row) * cols;
            const double d = (D[dim * i + r] - mean[r]) / spread[r];
            for (int k = 0; k < n; ++k) {
                a[n * r + k] = x[k];
                a[n * dim + k] = -d * x[k];
            }
        }
    }
    std::vector<double> h = smallestRightVector(A, rows, cols);
    // A solution with a zero last element maps every point to infinity.
    const double last = h[cols - 1];
    if (last == 0.0)
        return false;
    for (double& e : h)
        e /= last;

    // Undo the normalisation: H = N⁻¹·H'.
    for (int r = 0; r < dim; ++r)
        for (int k = 0; k < n; ++k)
            H[n * r + k] = spread[r] * h[n * r + k] + mean[r] * h[n * dim + k];
    for (int k = 0; k < n; ++k)
        H[n * dim + k] = h[n * dim + k];
    H[cols - 1] = 1.0;
    return true;
}

// Measures the error in the destination image only. If w is 0 the result is infinite or not a
// number, and the comparisons with a threshold then count the point as an outlier.
double squaredTransferError(const double* H, const double* s, const double* d) {
    const double w = H[6] * s[0] + H[7] * s[1] + H[8];
    const double u = (H[0] * s[0] + H[1] * s[1] + H[2]) / w - d[0];
    const double v = (H[3] * s[0] + H[4] * s[1] + H[5]) / w - d[1];
    return u * u + v * v;
}

using Estimator2D = bool (*)(double*, const double*, const double*, int, const unsigned char*);

int ransac2D(double* H, const double* S, const double* D, int count, unsigned char* mask, double threshold,
             double confidence, int m, Estimator2D estimate) {
    if (count < m)
        return 0;
    const double threshold2 = threshold * threshold;
    int limit = kMaxTrials, best = 0;
    for (int trial = 0; trial < limit; ++trial) {
        // Sized for the largest sample in use, four points; a larger m would overrun these arrays.
        int sample[4];
        // A failed draw or a degenerate sample still uses up a trial, so the loop ends even when
        // no sample works.
        if (!drawDistinctSample(sample, m, count))
            continue;
        double s[8], d[8], candidate[9];
        for (int k = 0; k < m; ++k) {
            s[2 * k] = S[2 * sample[k]], s[2 * k + 1] = S[2 * sample[k] + 1];
            d[2 * k] = D[2 * sample[k]], d[2 * k + 1] = D[2 * sample[k] + 1];
        }
        if (!estimate(candidate, s, d, m, nullptr))
            continue;
        int c = 0;
        for (int i = 0; i < count; ++i)
            c += squaredTransferError(candidate, S + 2 * i, D + 2 * i) < threshold2;
        // On a tie the earlier candidate stays. H is first written when a candidate has at least
        // one inlier, so a return of 0 leaves both H and mask untouched.
        if (c <= best)
            continue;
        for (int k = 0; k < 9; ++k)
            H[k] = candidate[k];
        best = c;
        // No candidate can do better, and stopping here also keeps log(0) out of the formula
        // below.
        if (c == count)
            break;
        // Trials needed to draw one sample of inliers alone with the given confidence. With
        // confidence 0.99, m = 4 and half the points inliers, log(0.01)/log(1 − 0.0625) is about
        // 71.4, so the limit becomes 71. The limit only ever falls, and a confidence outside (0,
        // 1) leaves it at kMaxTrials.
        if (confidence > 0.0 && confidence < 1.0) {
            const double needed =
                std::log(1.0 - confidence) / std::log(1.0 - std::pow(static_cast<double>(c) / count, m));
            if (limit > needed)
                limit = static_cast<int>(needed);
        }
    }
    // The loop keeps counts but no flags, so the flags are computed again from the winning H. They
    // mark exactly best points, since the test is the same.
    if (mask && best > 0)
        for (int i = 0; i < count; ++i)
            mask[i] = squaredTransferError(H, S + 2 * i, D + 2 * i) < threshold2;
    return best;
}

}  // namespace

bool estimateHomography(double* H, const double* S, const double* D, int count, const unsigned char* mask) {
    return estimateProjective(H, S, D, 2, count, mask);
}

bool estimateProjective3D(double* H, const double* S, const double* D, int count, const unsigned char* mask) {
    return estimateProjective(H, S, D, 3, count, mask);
}

// Solves u = a·x − b·y + tx, v = b·x + a·y + ty in the least-squares sense. Mapping (0, 0) to (1,
// 1) and (1, 0) to (1, 3) gives delta = 1, tx = ty = 1, a = 0 and b = 2: a quarter turn, scale 2
// and a shift.
bool estimateSimilarity2D(double* H, const double* S, const double* D, int count, const unsigned char* mask) {
    double n = 0, sx = 0, sy = 0, su = 0, sv = 0, s2 = 0, sxu = 0, sxv = 0;
    for (int i = 0; i < count; ++i) {
        if (mask && !mask[i])
            continue;
        const double x = S[2 * i], y = S[2 * i + 1], u = D[2 * i], v = D[2 * i + 1];
        n += 1;
        sx += x, sy += y, su += u, sv += v;
        s2 += x * x + y * y;
        sxu += x * u + y * v;
        sxv += x * v - y * u;
    }
    if (n < 2)
        return false;
    // Equals n times the summed squared distance of the source points from their centroid, so it
    // vanishes when they all coincide.
    const double delta = n * s2 - sx * sx - sy * sy;
    if (s2 == 0.0 || delta == 0.0)
        return false;
    const double tx = (sy * sxv + s2 * su - sx * sxu) / delta;
    const double ty = (s2 * sv - sy * sxu - sx * sxv) / delta;
    const double a = (sxu - sx * tx - sy * ty) / s2;
    const double b = (sxv + sy * tx - sx * ty) / s2;
    const double result[9] = {a, -b, tx, b, a, ty, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        H[k] = result[k];
    return true;
}

bool estimateAffine2D(double* H, const double* S, const double* D, int count, const unsigned char* mask) {
    double n = 0, sx = 0, sy = 0, su = 0, sv = 0, sxx = 0, sxy = 0, syy = 0, sxu = 0, syu = 0, sxv = 0,
           syv = 0;
    for (int i = 0; i < count; ++i) {
        if (mask && !mask[i])
            continue;
        const double x = S[2 * i], y = S[2 * i + 1], u = D[2 * i], v = D[2 * i + 1];
        n += 1;
        sx += x, sy += y, su += u, sv += v;
        sxx += x * x, sxy += x * y, syy += y * y;
        sxu += x * u, syu += y * u, sxv += x * v, syv += y * v;
    }
    if (n == 0)
        return false;
    // Sums of products about the centroids, which take the translation out of the system and leave
    // two 2x2 systems with one common matrix.
    const double cxx = sxx - sx * sx / n, cxy = sxy - sx * sy / n, cyy = syy - sy * sy / n;
    const double cxu = sxu - sx * su / n, cyu = syu - sy * su / n;
    const double cxv = sxv - sx * sv / n, cyv = syv - sy * sv / n;
    const double det = cxx * cyy - cxy * cxy;
    // An exact zero means the source points lie on one line or coincide, so the map across that
    // line is undetermined.
    if (det == 0.0)
        return false;
    const double h00 = (cyy * cxu - cxy * cyu) / det, h01 = (cxx * cyu - cxy * cxu) / det;
    const double h10 = (cyy * cxv - cxy * cyv) / det, h11 = (cxx * cyv - cxy * cxv) / det;
    // The translation terms make the source centroid map onto the destination centroid.
    const double result[9] = {
        h00, h01, (su - h00 * sx - h01 * sy) / n, h10, h11, (sv - h10 * sx - h11 * sy) / n, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
        H[k] = result[k];
    return true;
}

// Reclassifies the points under H and returns how many changed sides, so 0 tells a caller that the
// inlier set has settled. The mask is read before it is written and must therefore be non-null and
// filled in beforehand.
int updateHomographyInliers(const double* H, const double* S, const double* D, int count, unsigned char* mask,
                            double threshold) {
    const double threshold2 = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char inlier = threshold2 > squaredTransferError(H, S + 2 * i, D + 2 * i);
        // Compares truth values: an old byte of 255 and a new 1 are no change, although the stored
        // byte becomes 1.
        changed += (mask[i] != 0) != (inlier != 0);
        mask[i] = inlier;
    }
    return changed;
}

int ransacHomography(double* H, const double* S, const double* D, int count, unsigned char* mask,
                     double threshold, double confidence) {
    return ransac2D(H, S, D, count, mask, threshold, confidence, 4, estimateHomography);
}

int ransacSimilarity2D(double* H, const double* S, const double* D, int count, unsigned char* mask,
                       double threshold, double confidence) {
    return ransac2D(H, S, D, count, mask, threshold, confidence, 2, estimateSimilarity2D);
}

// Scales in place and returns the same pointer, so the call can be used inside an expression.
double* scaleMatrix3x3(double* M, double factor) {
    for (int k = 0; k < 9; ++k)
        M[k] *= factor;
    return M;
}
