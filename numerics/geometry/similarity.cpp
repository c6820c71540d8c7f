/*
 * Fits a rotation, a translation and optionally one scale between paired 3D points, in closed form
 * through an SVD, and builds two robust searches on that fit. Both searches draw three pairs from
 * the per-thread generator, fit them and score the result on every pair, so the outcome depends on
 * the generator's state at the call. RANSAC ranks transforms by the number of pairs under a
 * threshold, least median by the median squared residual. The winning three-pair transform is
 * returned as it is, with no refit to its inliers.
 */
#include "numerics/geometry/similarity.h"

#include <cmath>
#include <vector>

#include "numerics/geometry/sample_draw.h"
#include "numerics/median.h"
#include "numerics/svd.h"

namespace {

constexpr int kMaxTrials = 1000;
// The fewest points estimateSimilarityTransform accepts. The w * w * w in ransacLoop is this size
// written as a power, so the two have to change together.
constexpr int kSampleSize = 3;

// |T·p − q|² with the first three rows of T.
double squaredResidual(const double* T, const double* p, const double* q) {
    double e = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double d = T[4 * r] * p[0] + T[4 * r + 1] * p[1] + T[4 * r + 2] * p[2] + T[4 * r + 3] - q[r];
        e += d * d;
    }
    return e;
}

// Packs the chosen pairs, since the fit reads its points consecutively. False means the fit
// refused them, as it does for three coincident source points when scale is asked for.
bool estimateFromSample(double* T, const double* P, const double* Q, const std::size_t* sample,
                        bool withScale) {
    double p[3 * kSampleSize], q[3 * kSampleSize];
    for (int k = 0; k < kSampleSize; ++k)
        for (int j = 0; j < 3; ++j) {
            p[3 * k + j] = P[3 * sample[k] + j];
            q[3 * k + j] = Q[3 * sample[k] + j];
        }
    return estimateSimilarityTransform(T, p, q, kSampleSize, nullptr, withScale, nullptr);
}

// The RANSAC loop of both estimators; isInlier(i, squared residual of pair i) decides.
template <class IsInlier>
std::uint64_t ransacLoop(double* T, const double* P, const double* Q, std::size_t count, unsigned char* mask,
                         double confidence, bool withScale, IsInlier isInlier) {
    // With 0 points drawIndex would divide by zero, and with 1 or 2 a third distinct index could
    // not be drawn.
    if (count < static_cast<std::size_t>(kSampleSize))
        return 0;
    auto countInliers = [&](const double* M) {
        std::uint64_t c = 0;
        for (std::size_t i = 0; i < count; ++i)
            c += isInlier(i, squaredResidual(M, P + 3 * i, Q + 3 * i)) ? 1 : 0;
        return c;
    };
    int limit = kMaxTrials;
    std::uint64_t best = 0;
    for (int trial = 0; trial < limit; ++trial) {
        std::size_t sample[kSampleSize];
        double candidate[16];
        // A failed draw or fit still uses up a trial, so degenerate data cannot loop for ever.
        if (!drawDistinctSample(sample, kSampleSize, count) ||
            !estimateFromSample(candidate, P, Q, sample, withScale))
            continue;
        const std::uint64_t c = countInliers(candidate);
        if (c <= best)
            continue;
        for (int k = 0; k < 16; ++k)
            T[k] = candidate[k];
        best = c;
        // No later sample could beat this, as ties lose. Leaving here also keeps w below 1 in the
        // logarithm that follows.
        if (c == count)
            break;
        if (confidence > 0.0 && confidence < 1.0) {
            // Example: 80 of 100 inliers at confidence 0.99 give w³ = 0.512 and log(0.01) /
            // log(0.488) = 6.42, so the limit becomes 6, and the loop ends at once if it has
            // already run that many.
            const double w = static_cast<double>(c) / static_cast<double>(count);
            const double needed = std::log(1.0 - confidence) / std::log(1.0 - w * w * w);
            // NaN and infinity compare false and leave the limit.
            if (limit > needed)
                limit = static_cast<int>(needed);
        }
    }
    if (mask && best > 0)
        for (std::size_t i = 0; i < count; ++i)
            mask[i] = isInlier(i, squaredResidual(T, P + 3 * i, Q + 3 * i)) ? 1 : 0;
    return best;
}

double determinant3(const double* M) {
    return M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
           M[2] * (M[3] * M[7] - M[4] * M[6]);
}

}  // namespace

bool estimateSimilarityTransform(double* T, const double* P, const double* Q, int count,
                                 const unsigned char* mask, bool withScale, const double* weights) {
    // Any non-zero mask byte counts once, and a point of weight 0 still counts towards the three.
    int used = 0;
    for (int i = 0; i < count; ++i)
        used += !mask || mask[i];
    if (used < 3)
        return false;

    double wsum = 0.0, pc[3] = {}, qc[3] = {};
    for (int i = 0; i < count; ++i) {
        if (mask && !mask[i])
            continue;
        const double w = weights ? weights[i] : 1.0;
        wsum += w;
        for (int j = 0; j < 3; ++j) {
            pc[j] += w * P[3 * i + j];
            qc[j] += w * Q[3 * i + j];
        }
    }
    for (int j = 0; j < 3; ++j) {
        pc[j] = wsum != 0.0 ? pc[j] / wsum : 0.0;
        qc[j] = wsum != 0.0 ? qc[j] / wsum : 0.0;
    }

    double H[9] = {}, sp = 0.0, sq = 0.0;
    for (int i = 0; i < count; ++i) {
        if (mask && !mask[i])
            continue;
        const double w = weights ? weights[i] : 1.0;
        double u[3], v[3];
        for (int j = 0; j < 3; ++j) {
            // Both deviations carry the weight, so it enters H and the two spreads squared.
            u[j] = w * (P[3 * i + j] - pc[j]);
            v[j] = w * (Q[3 * i + j] - qc[j]);
        }
        // Rows follow the source and columns the target, which is why the rotation below is V·Uᵀ.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                H[3 * a + b] += u[a] * v[b];
        sp += u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        sq += v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    }
    // Coincident source points have no spread to scale; the ratio would be
    // infinite or NaN.
    if (withScale && sp == 0.0)
        return false;
    // The scale needs no rotation: a target spread four times the source's gives 2.
    const double s = withScale ? std::sqrt(sq / sp) : 1.0;

    // H = U·diag(d)·Vᵀ with the singular vectors as rows of Ut and Vt.
    double d[3], Ut[9], Vt[9], work[6];
    computeSvd(H, 3, 3, 3, d, Ut, 3, Vt, 3, work);
    double R[9];
    auto formRotation = [&]() {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R[3 * i + j] = Vt[i] * Ut[j] + Vt[3 + i] * Ut[3 + j] + Vt[6 + i] * Ut[6 + j];
    };
    formRotation();
    // A negative determinant means the best orthogonal fit is a reflection. Negating one row of Vt
    // changes the sign, and formRotation sees the new row because it captures by reference.
    if (determinant3(R) < 0.0) {
        for (int j = 0; j < 3; ++j)
            Vt[6 + j] = -Vt[6 + j];
        formRotation();
    }

    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            T[4 * i + j] = s * R[3 * i + j];
        // Sends the source centroid onto the target one. It reads the row of T just written, so
        // the scale is already included.
        T[4 * i + 3] = qc[i] - (T[4 * i] * pc[0] + T[4 * i + 1] * pc[1] + T[4 * i + 2] * pc[2]);
    }
    T[12] = T[13] = T[14] = 0.0;
    T[15] = 1.0;
    return true;
}

int ransacSimilarityTransform(double* T, const double* P, const double* Q, int count, unsigned char* mask,
                              double threshold, double confidence, bool withScale) {
    const double threshold2 = threshold * threshold;
    // A negative count becomes 0 here, because the cast alone would turn it into a huge size.
    return static_cast<int>(ransacLoop(T, P, Q, count < 0 ? 0 : static_cast<std::size_t>(count), mask,
                                       confidence, withScale,
                                       [&](std::size_t, double e) { return e < threshold2; }));
}

std::uint64_t ransacSimilarityTransform(double* T, const double* P, const double* Q, std::size_t count,
                                        unsigned char* mask, const double* thresholds, double confidence) {
    return ransacLoop(T, P, Q, count, mask, confidence, true,
                      [&](std::size_t i, double e) { return thresholds[i] * thresholds[i] > e; });
}

int lmedsSimilarityTransform(double* T, const double* P, const double* Q, int count, unsigned char* mask,
                             bool withScale) {
    if (count < kSampleSize)
        return 0;
    // The largest double stands for no fit yet. A NaN median compares false below and is passed
    // over.
    double bestMedian = 1.7976931348623157e308;
    double best[16];
    std::vector<double> residuals(count);
    for (int trial = 0; trial < kMaxTrials; ++trial) {
        std::size_t sample[kSampleSize];
        double candidate[16];
        if (!drawDistinctSample(sample, kSampleSize, count) ||
            !estimateFromSample(candidate, P, Q, sample, withScale))
            continue;
        for (int i = 0; i < count; ++i)
            residuals[i] = squaredResidual(candidate, P + 3 * i, Q + 3 * i);
        const double m = median(residuals.data(), count);
        if (m < bestMedian) {
            bestMedian = m;
            for (int k = 0; k < 16; ++k)
                best[k] = candidate[k];
        }
    }
    if (bestMedian == 1.7976931348623157e308)
        return 0;
    for (int k = 0; k < 16; ++k)
        T[k] = best[k];
    // With a median of exactly 0 the strict test would reject every point,
    // even those the transform fits exactly.
    const double limit = 3.0 * bestMedian;
    int inliers = 0;
    for (int i = 0; i < count; ++i) {
        const double e = squaredResidual(T, P + 3 * i, Q + 3 * i);
        // With a best median of 0.25 the limit is 0.75: a point 0.8 away (0.64) is in, one 0.9
        // away (0.81) is out.
        const bool inlier = bestMedian > 0.0 ? e < limit : e == 0.0;
        inliers += inlier;
        if (mask)
            mask[i] = inlier;
    }
    return inliers;
}

int updateTransformInliers(const double* T, const double* P, const double* Q, int count, unsigned char* mask,
                           double threshold) {
    const double threshold2 = threshold * threshold;
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char inlier = threshold2 > squaredResidual(T, P + 3 * i, Q + 3 * i);
        // Has to run before the store below, since mask holds the previous answer as well as the
        // new one.
        changed += (mask[i] != 0) != (inlier != 0);
        mask[i] = inlier;
    }
    return changed;
}
