/*
 * Checks the closed-form fit, the two robust searches and the inlier update on point pairs made
 * mostly by applying a known similarity, some of them then pushed off by a known amount. The
 * expected scale, rotation and translation are kept apart in a small struct, so they do not depend
 * on the matrix code under test. Tests of the robust searches seed the per-thread generator first,
 * because the sampled triples, and so the trial count, follow from its state.
 */
#include "numerics/geometry/similarity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/sample_draw.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace {

struct Similarity {
    double s;
    double R[9];
    double t[3];

    // q must not overlap p: q[0] is stored before p[0] is read again for the next row.
    void apply(const double* p, double* q) const {
        for (int r = 0; r < 3; ++r)
            q[r] = s * (R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2]) + t[r];
    }
};

Similarity makeSimilarity(double s) {
    const double w[3] = {0.4, -0.7, 0.25};
    matrix3<double> R;
    angleAxisToRotation(w, R, nullptr);
    Similarity T{s, {}, {1.5, -2.0, 0.75}};
    std::copy(R.m, R.m + 9, T.R);
    return T;
}

// The generator is taken by reference, so a second call would continue the sequence. Random points
// are practically never on one line, where the rotation about that line would be undetermined.
std::vector<double> randomPoints(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5, 5);
    std::vector<double> P(3 * n);
    for (double& v : P)
        v = u(rng);
    return P;
}

std::vector<double> transformAll(const Similarity& T, const std::vector<double>& P) {
    std::vector<double> Q(P.size());
    for (size_t i = 0; i < P.size(); i += 3)
        T.apply(&P[i], &Q[i]);
    return Q;
}

void expectTransform(const double* M, const Similarity& T, double tolerance) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(M[4 * r + c], T.s * T.R[3 * r + c], tolerance) << r << "," << c;
        EXPECT_NEAR(M[4 * r + 3], T.t[r], tolerance) << "t" << r;
    }
    // The last row is assigned as constants, so it is compared without tolerance.
    EXPECT_EQ(M[12], 0.0);
    EXPECT_EQ(M[13], 0.0);
    EXPECT_EQ(M[14], 0.0);
    EXPECT_EQ(M[15], 1.0);
}

double determinant3x3Of4x4(const double* M) {
    return M[0] * (M[5] * M[10] - M[6] * M[9]) - M[1] * (M[4] * M[10] - M[6] * M[8]) +
           M[2] * (M[4] * M[9] - M[5] * M[8]);
}

TEST(SimilarityTransform, ThreePointsGiveExactTransform) {
    std::mt19937 rng(1);
    const std::vector<double> P = randomPoints(3, rng);
    // Scale 1.0 runs with scale estimation off and 2.5 with it on. Three centred points span only
    // a plane, so the determinant check in the fit settles the direction of the third axis.
    for (double scale : {1.0, 2.5}) {
        const Similarity T = makeSimilarity(scale);
        double M[16];
        ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), transformAll(T, P).data(), 3, nullptr,
                                                scale != 1.0, nullptr));
        expectTransform(M, T, 1e-10);
    }
}

TEST(SimilarityTransform, WithoutScaleRotationStaysExactAndTranslationMatchesCentroids) {
    std::mt19937 rng(2);
    const std::vector<double> P = randomPoints(6, rng);
    // Scaling the target by 3 multiplies the singular values of H but leaves the rotation alone.
    // The translation does differ from T.t, since the fit without scale carries the source
    // centroid to the target centroid, and that is what is checked below.
    const Similarity T = makeSimilarity(3.0);
    const std::vector<double> Q = transformAll(T, P);
    double M[16];
    ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), Q.data(), 6, nullptr, false, nullptr));
    double pc[3] = {}, qc[3] = {};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) {
            pc[k] += P[3 * i + k] / 6;
            qc[k] += Q[3 * i + k] / 6;
        }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(M[4 * r + c], T.R[3 * r + c], 1e-10);
        EXPECT_NEAR(M[4 * r] * pc[0] + M[4 * r + 1] * pc[1] + M[4 * r + 2] * pc[2] + M[4 * r + 3], qc[r],
                    1e-10);
    }
}

TEST(SimilarityTransform, MirroredTargetGivesProperRotation) {
    std::mt19937 rng(3);
    const std::vector<double> P = randomPoints(8, rng);
    std::vector<double> Q = P;
    // Negating x makes the best orthogonal match a reflection, which takes the fit into its sign
    // correction.
    for (size_t i = 0; i < Q.size(); i += 3)
        Q[i] = -Q[i];
    for (bool withScale : {false, true}) {
        double M[16];
        ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), Q.data(), 8, nullptr, withScale, nullptr));
        // The first column of s·R has length s, and det(s·R) is s³ for a proper rotation, so the
        // quotient is +1 there and −1 for a reflection.
        const double s = std::sqrt(M[0] * M[0] + M[4] * M[4] + M[8] * M[8]);
        EXPECT_NEAR(determinant3x3Of4x4(M) / (s * s * s), 1.0, 1e-10);
    }
}

TEST(SimilarityTransform, MaskAndWeightsSelectPoints) {
    std::mt19937 rng(4);
    std::vector<double> P = randomPoints(6, rng);
    const Similarity T = makeSimilarity(1.7);
    std::vector<double> Q = transformAll(T, P);
    Q[15] += 40;  // point 5 is an outlier

    const unsigned char mask[6] = {1, 1, 1, 1, 1, 0};
    double M[16];
    ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), Q.data(), 6, mask, true, nullptr));
    expectTransform(M, T, 1e-10);

    // Weight 0 removes point 5 as the mask did. The other weights can be uneven because those five
    // pairs fit exactly under any weighting.
    const double weights[6] = {1, 2, 0.5, 1, 3, 0};
    ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), Q.data(), 6, nullptr, true, weights));
    expectTransform(M, T, 1e-10);

    // All weights zero: both centroids are zero, so is the translation.
    const double zero[6] = {};
    // Scale stays off: with zero weights the source spread is 0 and the fit would return false. H
    // is zero too, so the rotation is left unchecked.
    ASSERT_TRUE(estimateSimilarityTransform(M, P.data(), Q.data(), 6, nullptr, false, zero));
    EXPECT_EQ(M[3], 0.0);
    EXPECT_EQ(M[7], 0.0);
    EXPECT_EQ(M[11], 0.0);
}

TEST(SimilarityTransform, DegenerateInputsLeaveTransformUntouched) {
    // The coordinate sums 3, 6 and 9 divide by 3 exactly, so the deviations and the source spread
    // are exactly 0.
    const double P[9] = {1, 2, 3, 1, 2, 3, 1, 2, 3};  // one point three times
    const double Q[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const unsigned char two[3] = {1, 0, 1};
    const double zero[3] = {};
    // The first two cases fail on the number of points, the last two on the zero source spread.
    struct Case {
        const char* name;
        int count;
        const unsigned char* mask;
        bool withScale;
        const double* weights;
    } cases[] = {
        {"two points", 2, nullptr, false, nullptr},
        {"two in the mask", 3, two, false, nullptr},
        {"coincident source with scale", 3, nullptr, true, nullptr},
        {"zero weights with scale", 3, nullptr, true, zero},
    };
    for (const Case& c : cases) {
        double M[16];
        std::fill(M, M + 16, 9.0);
        EXPECT_FALSE(estimateSimilarityTransform(M, P, Q, c.count, c.mask, c.withScale, c.weights)) << c.name;
        for (double v : M)
            EXPECT_EQ(v, 9.0) << c.name;
    }
}

// 100 correspondences, the first 70 exact (up to small noise), the rest far off.
struct OutlierScene {
    explicit OutlierScene(double noise) : T(makeSimilarity(2.0)) {
        std::mt19937 rng(5);
        P = randomPoints(100, rng);
        Q = transformAll(T, P);
        std::normal_distribution<double> n(0.0, noise);
        // Each axis moves by at least 20, so an outlier lies at least √1200 = 34.6 from where the
        // transform puts it.
        std::uniform_real_distribution<double> far(20, 40);
        for (int i = 0; i < 100; ++i)
            for (int k = 0; k < 3; ++k)
                Q[3 * i + k] += i < 70 ? n(rng) : far(rng) * (k == 1 ? -1 : 1);
    }
    Similarity T;
    std::vector<double> P, Q;
};

TEST(RansacSimilarityTransform, FindsInliersAmongOutliers) {
    const OutlierScene scene(0.0);
    seedRandom15(42);
    double M[16];
    std::vector<unsigned char> mask(100, 7);
    // At 70 inliers w³ is 0.343, and log(0.01) / log(0.657) = 10.96 cuts the limit to 10 trials.
    // Only about a third of the samples hold no outlier, so the fixed seed is what makes the
    // result repeatable.
    const int inliers =
        ransacSimilarityTransform(M, scene.P.data(), scene.Q.data(), 100, mask.data(), 1e-6, 0.99, true);
    EXPECT_EQ(inliers, 70);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mask[i], i < 70 ? 1 : 0) << i;
    expectTransform(M, scene.T, 1e-9);
}

TEST(RansacSimilarityTransform, CleanDataAndTooFewPoints) {
    std::mt19937 rng(6);
    const std::vector<double> P = randomPoints(20, rng);
    const std::vector<double> Q = transformAll(makeSimilarity(1.0), P);
    double M[16];
    seedRandom15(1);
    // Confidence 0 keeps the limit at 1000, but the loop ends once one transform holds all 20
    // points.
    EXPECT_EQ(ransacSimilarityTransform(M, P.data(), Q.data(), 20, nullptr, 1e-6, 0.0, false), 20);

    std::fill(M, M + 16, 9.0);
    unsigned char mask[2] = {5, 5};
    EXPECT_EQ(ransacSimilarityTransform(M, P.data(), Q.data(), 2, mask, 1e-6, 0.99, false), 0);
    EXPECT_EQ(M[0], 9.0);
    EXPECT_EQ(mask[0], 5);
}

// Per-pair thresholds: 40 of 100 pairs far off, the thresholds of the others differing.
TEST(RansacSimilarityTransformPerPair, RejectsOutliersAndKeepsSmallInputs) {
    const Similarity T = makeSimilarity(1.5);
    std::mt19937 rng(9);
    const std::vector<double> P = randomPoints(100, rng);
    std::vector<double> Q = transformAll(T, P), thresholds(100);
    for (std::size_t i = 0; i < 100; ++i) {
        // Thresholds cycle through 1e-6, 2e-6 and 3e-6. Outliers move along one axis only, from
        // 1.1 at pair 60 to 1.49 at pair 99, well past all three.
        thresholds[i] = 1e-6 * (1 + i % 3);
        if (i >= 60)
            Q[3 * i + i % 3] += 0.5 + 0.01 * i;
    }
    seedRandom15(7);
    double M[16];
    std::vector<unsigned char> mask(100, 7);
    EXPECT_EQ(ransacSimilarityTransform(M, P.data(), Q.data(), 100, mask.data(), thresholds.data(), 0.99),
              60u);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ(mask[i], i < 60 ? 1 : 0) << i;
    expectTransform(M, T, 1e-9);

    // Three exact pairs: all inliers, the exact transform.
    std::fill(mask.begin(), mask.end(), 0);
    // Only the first three pairs are passed, so just three mask entries are written, and the one
    // possible triple ends the loop with every pair an inlier.
    EXPECT_EQ(ransacSimilarityTransform(M, P.data(), Q.data(), 3, mask.data(), thresholds.data(), 0.99), 3u);
    EXPECT_EQ(std::vector<unsigned char>(mask.begin(), mask.begin() + 3), std::vector<unsigned char>(3, 1));
    expectTransform(M, T, 1e-9);

    // Two pairs: nothing found, nothing written.
    std::fill(M, M + 16, 9.0);
    std::fill(mask.begin(), mask.end(), 5);
    EXPECT_EQ(ransacSimilarityTransform(M, P.data(), Q.data(), 2, mask.data(), thresholds.data(), 0.99), 0u);
    EXPECT_EQ(M[5], 9.0);
    EXPECT_EQ(mask[0], 5);
}

// Pair 3 lies exactly at its threshold from the transform of the other three, whose centroids
// are 0 so that the fitted translation is exactly 0: it is an outlier.
TEST(RansacSimilarityTransformPerPair, DistanceEqualToTheThresholdIsOutside) {
    // The first three points sum to (0, 0, 0) in small integers, so no rounding enters the
    // centroid whatever the sample order. Point 3 is the origin and maps to the translation, 0,
    // which leaves it 0.5 from its target; 0.5² > 0.25 is false.
    const double P[12] = {1, 0, 0, -1, 1, 0, 0, -1, 0, 0, 0, 0};
    const double Q[12] = {1, 0, 0, -1, 1, 0, 0, -1, 0, 0.5, 0, 0};
    const double thresholds[4] = {1e-9, 2e-9, 3e-9, 0.5};
    double M[16];
    unsigned char mask[4];
    seedRandom15(3);
    EXPECT_EQ(ransacSimilarityTransform(M, P, Q, 4, mask, thresholds, 0.0), 3u);
    EXPECT_EQ(std::vector<unsigned char>(mask, mask + 4), (std::vector<unsigned char>{1, 1, 1, 0}));
    EXPECT_EQ(M[3], 0.0);
}

// The trials a run took, found by replaying its sample draws from the same seed until the
// generator stands where the run left it.
int trialsTaken(std::uint32_t seed, std::size_t count, const std::vector<int>& after) {
    // The bound lies above 1000 so that a run of a few trials too many is reported as its number
    // and not as −1.
    for (int trials = 0; trials <= 1100; ++trials) {
        seedRandom15(seed);
        std::size_t sample[3];
        for (int t = 0; t < trials; ++t)
            drawDistinctSample(sample, 3, count);
        // Reading these values moves the generator on, so each trial count starts again from the
        // seed. Several values are compared because a single 15-bit one could match by chance.
        std::vector<int> next(after.size());
        for (int& v : next)
            v = random15();
        if (next == after)
            return trials;
    }
    return -1;
}

// Two groups of three pairs under different transforms: the first sample of one group gives an
// inlier ratio of 0.5, which at confidence 0.99 leaves log(0.01) / log(0.875) = 34.49 -> 34
// trials; confidence 0 or 1 keeps all 1000.
TEST(RansacSimilarityTransformPerPair, ConfidenceLowersTheTrialLimit) {
    std::mt19937 rng(4);
    const std::vector<double> P = randomPoints(6, rng);
    const std::vector<double> A = transformAll(makeSimilarity(1.0), P);
    Similarity other = makeSimilarity(2.0);
    other.t[0] += 3.0;
    const std::vector<double> B = transformAll(other, P);
    // Nine doubles are three points: pairs 0 to 2 follow A, pairs 3 to 5 follow B.
    std::vector<double> Q(A.begin(), A.begin() + 9);
    Q.insert(Q.end(), B.begin() + 9, B.end());
    const std::vector<double> thresholds(6, 1e-6);
    const struct {
        double confidence;
        int trials;
    } cases[] = {{0.99, 34}, {0.0, 1000}, {1.0, 1000}};
    for (const auto& c : cases) {
        const std::uint32_t seed = 12;
        seedRandom15(seed);
        double M[16];
        EXPECT_EQ(
            ransacSimilarityTransform(M, P.data(), Q.data(), 6, nullptr, thresholds.data(), c.confidence),
            3u);
        // Read straight after the run, since any draw in between would shift the position
        // trialsTaken looks for.
        std::vector<int> after(4);
        for (int& v : after)
            v = random15();
        EXPECT_EQ(trialsTaken(seed, 6, after), c.trials) << c.confidence;
    }
}

TEST(LmedsSimilarityTransform, FitsTheMajority) {
    const OutlierScene scene(1e-3);
    seedRandom15(42);
    double M[16];
    std::vector<unsigned char> mask(100, 7);
    // With 30 of 100 pairs wrong, the median residual of a good fit still belongs to a correct
    // pair, which is what least median needs.
    const int inliers = lmedsSimilarityTransform(M, scene.P.data(), scene.Q.data(), 100, mask.data(), true);
    // The threshold is three times the median squared residual, so some noisy
    // inliers fall outside; no outlier comes in.
    EXPECT_GT(inliers, 40);
    EXPECT_LE(inliers, 70);
    int marked = 0;
    for (int i = 0; i < 100; ++i) {
        marked += mask[i];
        if (i >= 70) {
            EXPECT_EQ(mask[i], 0) << i;
        }
    }
    EXPECT_EQ(marked, inliers);
    // The tolerance is wide because the transform comes from three noisy points and is not
    // refitted to the rest.
    expectTransform(M, scene.T, 0.05);
}

TEST(LmedsSimilarityTransform, ExactFitMarksEveryPoint) {
    // Every pair is the same point: each sample fits all of them with residual
    // exactly 0, so the best median is 0.
    std::vector<double> P(30), Q(30);
    for (int i = 0; i < 10; ++i) {
        P[3 * i] = 1, P[3 * i + 1] = 2, P[3 * i + 2] = 3;
        Q[3 * i] = 1, Q[3 * i + 1] = 2, Q[3 * i + 2] = 3;
    }
    double M[16];
    std::vector<unsigned char> mask(10, 0);
    seedRandom15(3);
    // Scale must be off, as coincident source points would make every sample fail. The count of 10
    // comes from the e == 0.0 branch.
    EXPECT_EQ(lmedsSimilarityTransform(M, P.data(), Q.data(), 10, mask.data(), false), 10);
    EXPECT_EQ(mask, std::vector<unsigned char>(10, 1));
}

TEST(UpdateTransformInliers, CountsChangedEntries) {
    std::mt19937 rng(8);
    const std::vector<double> P = randomPoints(4, rng);
    const Similarity T = makeSimilarity(1.0);
    std::vector<double> Q = transformAll(T, P);
    Q[3] += 1.0;  // point 1 off by 1
    const double M[16] = {T.R[0], T.R[1], T.R[2], T.t[0], T.R[3], T.R[4],
                          T.R[5], T.t[1], T.R[6], T.R[7], T.R[8], T.t[2]};
    // A non-zero entry counts as an inlier: 2 → 1 is no change.
    unsigned char mask[4] = {2, 1, 0, 1};
    // Point 1 is 1 away, so at threshold 0.5 it goes from 1 to 0, while point 2 goes from 0 to 1:
    // two changes.
    EXPECT_EQ(updateTransformInliers(M, P.data(), Q.data(), 4, mask, 0.5), 2);
    EXPECT_EQ(std::vector<unsigned char>(mask, mask + 4), (std::vector<unsigned char>{1, 0, 1, 1}));
    EXPECT_EQ(updateTransformInliers(M, P.data(), Q.data(), 4, mask, 0.5), 0);
    // At threshold 2 point 1 comes back in, the only change.
    EXPECT_EQ(updateTransformInliers(M, P.data(), Q.data(), 4, mask, 2.0), 1);
}

}  // namespace
