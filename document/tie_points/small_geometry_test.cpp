/*
 * Checks the small matrix and vector operations on inputs whose results can be worked out by hand,
 * comparing for exact equality and covering shared storage and values beyond the float range.
 */
#include "document/tie_points/small_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(SmallGeometry, ProductsAndTransforms) {
    const double I3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double B[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    double C[12];
    matrixProduct3x4(I3, B, C);
    EXPECT_EQ(std::vector<double>(C, C + 12), std::vector<double>(B, B + 12));
    // Row 0 of A picks row 1 of B, row 1 doubles row 0, and row 2 adds rows 0 and 2, so the last
    // result row starts with 1 + 9 = 10.
    const double A[9] = {0, 1, 0, 2, 0, 0, 1, 0, 1};
    EXPECT_EQ(matrixProduct3x4(A, B, C), C);
    EXPECT_EQ(std::vector<double>(C, C + 12), (std::vector<double>{5, 6, 7, 8, 2, 4, 6, 8, 10, 12, 14, 16}));

    const float M[16] = {1, 2, 0, 1, 0, 1, 0, 2, 0, 0, 3, 3, 0, 0, 0, 2};
    const float v[4] = {1, 1, 1, 2};
    float r[4];
    transformPoint4(M, v, r);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{5, 5, 9, 4}));
    const float p[3] = {1, 1, 1};
    projectPoint(M, p, r);  // w = 2
    // The second row gives 1 + 2 = 3 before the division by w and 1.5 after it.
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{2, 1.5f, 3}));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    projectPoint(identity, p, r);
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{1, 1, 1}));
    // The first three rows as a 3x4 matrix: the translation column does not act on directions.
    transformDirection3x4(M, p, r);
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{3, 1, 3}));

    // The last element exceeds the largest float, about 3.4e38, so it narrows to infinity.
    const double D[16] = {0.1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1e40};
    float F[16];
    toFloatMatrix4(D, F);
    EXPECT_EQ(F[0], 0.1f);
    EXPECT_EQ(F[14], 14.0f);
    EXPECT_TRUE(std::isinf(F[15]));
}

TEST(SmallGeometry, NormalizeVector3) {
    struct Case {
        std::vector<float> in, out;
    };
    // The limit applies to the length, not to its square: 1e-21 becomes the zero vector, while
    // 2e-20 is scaled to length 1.
    const std::vector<Case> cases = {
        {{3, 0, 4}, {0.6f, 0, 0.8f}}, {{0, 0, 0}, {0, 0, 0}},
        {{1e-21f, 0, 0}, {0, 0, 0}},  {{0, 2e-20f, 0}, {0, 1, 0}},  // just above the limit
        {{0, 0, -3e30f}, {0, 0, -1}},                               // squares past the float range
    };
    for (const Case& c : cases) {
        float r[3];
        normalizeVector3(c.in.data(), r);
        EXPECT_EQ(std::vector<float>(r, r + 3), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    }
    float v[3] = {0, 4, 3};
    normalizeVector3(v, v);  // in place
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0.8f, 0.6f}));
}

}  // namespace
