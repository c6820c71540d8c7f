/*
 * Checks the recovered camera pairs against synthetic scenes whose rotation and translation are
 * known. The first test feeds normalised points and bearing rays with identity intrinsics, the
 * second pixel points with two different intrinsic matrices and a mask. Both compare through
 * expectPose, which expects the one true pose and not merely one of the four decompositions.
 */
#include "numerics/geometry/relative_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/two_view_test_scene.h"

namespace {

// P2 must be K2·[R | t/|t|] and P1 K1·[I | 0].
void expectPose(const TwoViewScene& s, const double* K1, const double* K2, const double* P1, const double* P2,
                double tol) {
    // The epipolar geometry does not reveal the length of the translation, so the true one is
    // scaled to unit length before comparing.
    const double len = std::sqrt(s.t[0] * s.t[0] + s.t[1] * s.t[1] + s.t[2] * s.t[2]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(P1[4 * i + j], K1[3 * i + j], tol);
            double kr = 0.0;
            for (int k = 0; k < 3; ++k)
                kr += K2[3 * i + k] * s.R[3 * k + j];
            // The tolerance grows with the entry: at tol = 1e-7 an entry of 1200 may be off by
            // about 1.2e-4, one near zero by 1e-7.
            EXPECT_NEAR(P2[4 * i + j], kr, tol * (1 + std::fabs(kr)));
        }
        // Exact equality holds because this column is set to zero and never computed.
        EXPECT_EQ(P1[4 * i + 3], 0.0);
        double kt = 0.0;
        for (int k = 0; k < 3; ++k)
            kt += K2[3 * i + k] * s.t[k] / len;
        EXPECT_NEAR(P2[4 * i + 3], kt, tol * (1 + std::fabs(kt)));
    }
}

TEST(RelativePose, RecoversRotationAndTranslationDirection) {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::mt19937 rng(53);
    for (int trial = 0; trial < 10; ++trial) {
        const TwoViewScene s = makeTwoViewScene(rng, 30);
        const int n = s.size();
        double negE[9];
        for (int k = 0; k < 9; ++k)
            negE[k] = -s.E[k];
        // E and −E describe the same epipolar geometry and must lead to the same pose. The cast
        // gives both list elements one type, without which the loop would not compile.
        for (const double* E : {s.E, static_cast<const double*>(negE)}) {
            double P1[12], P2[12];
            ASSERT_TRUE(relativePoseFromFundamental(E, P1, P2, I, I, s.x1.data(), s.x2.data(), n, nullptr));
            expectPose(s, I, I, P1, P2, 1e-9);
            ASSERT_TRUE(
                relativePoseFromFundamentalRays(E, P1, P2, I, I, s.r1.data(), s.r2.data(), n, nullptr));
            expectPose(s, I, I, P1, P2, 1e-9);
        }
    }
}

TEST(RelativePose, PixelPointsWithIntrinsics) {
    const double K1[9] = {800, 0, 320, 0, 810, 240, 0, 0, 1};
    const double K2[9] = {1200, 0, 600, 0, 1190, 400, 0, 0, 1};
    // F = K2⁻ᵀ·E·K1⁻¹, written out for these upper-triangular K.
    const double K1i[9] = {1 / 800.0, 0, -320 / 800.0, 0, 1 / 810.0, -240 / 810.0, 0, 0, 1};
    const double K2i[9] = {1 / 1200.0, 0, -600 / 1200.0, 0, 1 / 1190.0, -400 / 1190.0, 0, 0, 1};
    std::mt19937 rng(59);
    for (int trial = 0; trial < 5; ++trial) {
        const TwoViewScene s = makeTwoViewScene(rng, 30);
        double EK[9], F[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EK[3 * i + j] =
                    s.E[3 * i] * K1i[j] + s.E[3 * i + 1] * K1i[3 + j] + s.E[3 * i + 2] * K1i[6 + j];
        // K2i is read down its columns here, which applies its transpose.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                F[3 * i + j] = K2i[i] * EK[j] + K2i[3 + i] * EK[3 + j] + K2i[6 + i] * EK[6 + j];
        std::vector<double> p1, p2;
        std::vector<unsigned char> mask;
        for (int i = 0; i < s.size(); ++i) {
            p1.push_back(K1[0] * s.x1[2 * i] + K1[2]);
            p1.push_back(K1[4] * s.x1[2 * i + 1] + K1[5]);
            p2.push_back(K2[0] * s.x2[2 * i] + K2[2]);
            p2.push_back(K2[4] * s.x2[2 * i + 1] + K2[5]);
            // Leaves out indices 0, 3, 6 and so on, so 20 of the 30 correspondences vote.
            mask.push_back(i % 3 != 0);
        }
        double P1[12], P2[12];
        ASSERT_TRUE(
            relativePoseFromFundamental(F, P1, P2, K1, K2, p1.data(), p2.data(), s.size(), mask.data()));
        // Looser than the 1e-9 of the normalised test, as the entries now pass through the
        // intrinsics and their inverses.
        expectPose(s, K1, K2, P1, P2, 1e-7);
    }
}

}  // namespace
