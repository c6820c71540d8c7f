/*
 * Checks the transform estimators by working backwards: source points are pushed through a known
 * matrix, and the estimator under test must recover that matrix from the pairs. Exact pairs,
 * masked outliers, degenerate inputs and RANSAC scenes with 30 % outliers are covered in turn.
 * Generated points come from generators with fixed seeds, so they repeat from run to run. Matrices
 * are compared element by element without rescaling, which works because each true matrix has 1 as
 * its last element.
 */
#include "numerics/geometry/homography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "numerics/random.h"

namespace {

// With coordinates in ±100 the divisor w = 2e-4·x − 1e-4·y + 1 stays between 0.97 and 1.03, so no
// generated point maps near infinity.
const double kH[9] = {1.2, 0.1, 30.0, -0.05, 0.9, -12.0, 2e-4, -1e-4, 1.0};

void mapPoint2D(const double* H, const double* s, double* d) {
    const double w = H[6] * s[0] + H[7] * s[1] + H[8];
    d[0] = (H[0] * s[0] + H[1] * s[1] + H[2]) / w;
    d[1] = (H[3] * s[0] + H[4] * s[1] + H[5]) / w;
}

// The loop takes one x, y pair per step, so S must hold an even number of values.
std::vector<double> mapAll(const double* H, const std::vector<double>& S) {
    std::vector<double> D(S.size());
    for (size_t i = 0; i < S.size(); i += 2)
        mapPoint2D(H, &S[i], &D[i]);
    return D;
}

std::vector<double> randomPoints(int n, int dim, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-100, 100);
    std::vector<double> S(dim * n);
    for (double& v : S)
        v = u(rng);
    return S;
}

void expectMatrix(const double* A, const double* B, int size, double tolerance) {
    for (int k = 0; k < size; ++k)
        EXPECT_NEAR(A[k], B[k], tolerance) << "element " << k;
}

TEST(EstimateHomography, ExactCorrespondencesGiveTheHomography) {
    std::mt19937 rng(1);
    // Four points just fix the eight free elements; 5 and 12 give more equations than unknowns,
    // but consistent ones, so the same matrix must come out.
    for (int n : {4, 5, 12}) {
        const std::vector<double> S = randomPoints(n, 2, rng);
        double H[9];
        // The temporary vector from mapAll lives until the end of the full expression, so its
        // data() stays valid during the call.
        ASSERT_TRUE(estimateHomography(H, S.data(), mapAll(kH, S).data(), n, nullptr)) << n;
        EXPECT_EQ(H[8], 1.0);
        expectMatrix(H, kH, 9, 1e-8);
    }
}

TEST(EstimateHomography, MaskSkipsOutliers) {
    std::mt19937 rng(2);
    const std::vector<double> S = randomPoints(6, 2, rng);
    std::vector<double> D = mapAll(kH, S);
    // Index 4 is the x of point 2, the one point the mask turns off; five exact pairs remain, one
    // more than the minimum.
    D[4] += 50;
    const unsigned char mask[6] = {1, 1, 0, 1, 1, 1};
    double H[9];
    ASSERT_TRUE(estimateHomography(H, S.data(), D.data(), 6, mask));
    expectMatrix(H, kH, 9, 1e-8);
}

TEST(EstimateProjective3D, ExactCorrespondencesGiveTheTransform) {
    const double T[16] = {0.9, 0.1,  -0.2, 3.0, 0.05, 1.1,  0.1,   -1.0,
                          0.2, -0.1, 1.0,  2.0, 0.01, 0.02, -0.01, 1.0};
    std::mt19937 rng(3);
    for (int n : {5, 9}) {
        std::vector<double> S = randomPoints(n, 3, rng), D(3 * n);
        // Shrinks the coordinates to ±5, which keeps w between 0.8 and 1.2. At ±100 the terms
        // 0.01, 0.02 and −0.01 could add up to −4 and take w through zero.
        for (double& v : S)
            v /= 20;
        for (int i = 0; i < n; ++i) {
            const double* s = &S[3 * i];
            const double w = T[12] * s[0] + T[13] * s[1] + T[14] * s[2] + T[15];
            for (int r = 0; r < 3; ++r)
                D[3 * i + r] =
                    (T[4 * r] * s[0] + T[4 * r + 1] * s[1] + T[4 * r + 2] * s[2] + T[4 * r + 3]) / w;
        }
        double H[16];
        ASSERT_TRUE(estimateProjective3D(H, S.data(), D.data(), n, nullptr)) << n;
        EXPECT_EQ(H[15], 1.0);
        expectMatrix(H, T, 16, 1e-8);
    }
}

TEST(EstimateSimilarityAndAffine2D, ExactCorrespondences) {
    std::mt19937 rng(4);
    const std::vector<double> S = randomPoints(7, 2, rng);
    const double similarity[9] = {0.8, -0.6, 5.0, 0.6, 0.8, -3.0, 0, 0, 1};
    const double affine[9] = {1.1, 0.3, -7.0, -0.2, 0.7, 4.0, 0, 0, 1};
    double H[9];
    ASSERT_TRUE(estimateSimilarity2D(H, S.data(), mapAll(similarity, S).data(), 7, nullptr));
    expectMatrix(H, similarity, 9, 1e-10);
    // A count of 2 reads just the first two of the seven points: four equations for the four
    // unknowns a, b, tx and ty.
    ASSERT_TRUE(estimateSimilarity2D(H, S.data(), mapAll(similarity, S).data(), 2, nullptr));
    expectMatrix(H, similarity, 9, 1e-10);
    ASSERT_TRUE(estimateAffine2D(H, S.data(), mapAll(affine, S).data(), 7, nullptr));
    expectMatrix(H, affine, 9, 1e-10);
    // Three points give six equations for the six affine unknowns, the smallest sample that fixes
    // the map.
    ASSERT_TRUE(estimateAffine2D(H, S.data(), mapAll(affine, S).data(), 3, nullptr));
    expectMatrix(H, affine, 9, 1e-10);
}

TEST(PlaneEstimators, DegenerateInputsReturnFalse) {
    const double twoSame[4] = {3, 4, 3, 4};
    const double collinear[8] = {0, 0, 1, 1, 2, 2, 5, 5};
    const double spread[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    const double flatU[8] = {2, 0, 2, 1, 2, 3, 2, 7};  // all destinations at u = 2
    const unsigned char three[4] = {1, 1, 0, 1};
    using Estimator = bool (*)(double*, const double*, const double*, int, const unsigned char*);
    struct Case {
        const char* name;
        Estimator estimate;
        const double* S;
        const double* D;
        int count;
        const unsigned char* mask;
    } cases[] = {
        {"similarity, identical sources", estimateSimilarity2D, twoSame, spread, 2, nullptr},
        {"similarity, one point", estimateSimilarity2D, spread, spread, 1, nullptr},
        {"affine, collinear sources", estimateAffine2D, collinear, spread, 3, nullptr},
        {"affine, no point", estimateAffine2D, spread, spread, 0, nullptr},
        {"homography, three points", estimateHomography, spread, spread, 3, nullptr},
        {"homography, three in the mask", estimateHomography, spread, spread, 4, three},
        {"homography, destinations on a line u = const", estimateHomography, spread, flatU, 4, nullptr},
    };
    for (const Case& c : cases) {
        double H[9];
        // 9.0 is a marker value: if it survives in all nine elements, the failing estimator left H
        // untouched.
        std::fill(H, H + 9, 9.0);
        EXPECT_FALSE(c.estimate(H, c.S, c.D, c.count, c.mask)) << c.name;
        for (double v : H)
            EXPECT_EQ(v, 9.0) << c.name;
    }
    double H[16];
    // Read as 3D points, the two requested here take six of the eight doubles; two points are
    // below the minimum of 5.
    EXPECT_FALSE(estimateProjective3D(H, collinear, collinear, 2, nullptr));
}

// 200 correspondences; the first 140 exact, the rest moved far away.
struct OutlierScene {
    // Each outlier moves by at least 30 on both axes, so by 42 or more in distance. Against a
    // threshold of 1e-3 none of them can count as an inlier of the true transform.
    OutlierScene(const double* H) {
        std::mt19937 rng(5);
        S = randomPoints(200, 2, rng);
        D = mapAll(H, S);
        std::uniform_real_distribution<double> far(30, 60);
        for (int i = 140; i < 200; ++i) {
            D[2 * i] += far(rng);
            D[2 * i + 1] -= far(rng);
        }
    }
    std::vector<double> S, D;
};

TEST(RansacPlaneEstimators, FindInliersAmongOutliers) {
    const double similarity[9] = {0.8, -0.6, 5.0, 0.6, 0.8, -3.0, 0, 0, 1};
    using Ransac = int (*)(double*, const double*, const double*, int, unsigned char*, double, double);
    struct Case {
        const char* name;
        Ransac ransac;
        const double* truth;
    } cases[] = {{"homography", ransacHomography, kH}, {"similarity", ransacSimilarity2D, similarity}};
    for (const Case& c : cases) {
        const OutlierScene scene(c.truth);
        // The RANSAC functions take no seed argument, so a fixed one is set here before each case.
        seedRandom15(42);
        double H[9];
        // The fill value 3 is neither 0 nor 1, so an entry that the call fails to write shows up
        // whichever result is expected.
        std::vector<unsigned char> mask(200, 3);
        EXPECT_EQ(c.ransac(H, scene.S.data(), scene.D.data(), 200, mask.data(), 1e-3, 0.99), 140) << c.name;
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(mask[i], i < 140 ? 1 : 0) << c.name << " " << i;
        expectMatrix(H, c.truth, 9, 1e-6);
    }
}

TEST(RansacPlaneEstimators, CleanDataAndTooFewPoints) {
    std::mt19937 rng(6);
    const std::vector<double> S = randomPoints(30, 2, rng);
    const std::vector<double> D = mapAll(kH, S);
    double H[9];
    seedRandom15(7);
    // A confidence of 0 lies outside the open range that shortens the search, and the null mask
    // checks that the count is returned without one.
    EXPECT_EQ(ransacHomography(H, S.data(), D.data(), 30, nullptr, 1e-3, 0.0), 30);

    // The successful call above wrote H, so the marker is set again before the calls that must
    // leave it alone.
    std::fill(H, H + 9, 9.0);
    EXPECT_EQ(ransacHomography(H, S.data(), D.data(), 3, nullptr, 1e-3, 0.99), 0);
    EXPECT_EQ(ransacSimilarity2D(H, S.data(), D.data(), 1, nullptr, 1e-3, 0.99), 0);
    EXPECT_EQ(H[0], 9.0);
}

TEST(UpdateHomographyInliers, CountsChangedEntries) {
    std::mt19937 rng(8);
    const std::vector<double> S = randomPoints(4, 2, rng);
    std::vector<double> D = mapAll(kH, S);
    D[2] += 2.0;  // point 1 two pixels off
    // Point 0 goes from 2 to 1, which is not counted because both mean used; point 1 drops to 0
    // and point 2 rises to 1, which makes the 2 changes expected. Point 3 stays 1.
    unsigned char mask[4] = {2, 1, 0, 1};
    EXPECT_EQ(updateHomographyInliers(kH, S.data(), D.data(), 4, mask, 1.0), 2);
    EXPECT_EQ(std::vector<unsigned char>(mask, mask + 4), (std::vector<unsigned char>{1, 0, 1, 1}));
    // The mask now agrees with H, so a second pass must find nothing to change.
    EXPECT_EQ(updateHomographyInliers(kH, S.data(), D.data(), 4, mask, 1.0), 0);
}

}  // namespace
