#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "processing/dense/dense_test_scene.h"
#include "processing/dense/pair_range_estimator.h"

namespace {

using namespace dense_test;

// The rectified frames of a pair 1 apart along x: a point with tangent tau1 and row angle phi in
// the first frame, at distance rho from the baseline, has tangent tau1 - 1 / rho in the second.
const matrix4d T1 = translation({0, 0, 0}), T2 = translation({1, 0, 0});

struct Model {
    double r, s, c, d;
    double J(double phi) const { return r + c * std::cos(phi) + d * std::sin(phi); }
};

// Points whose corrected angle difference atan((tau1 + J) e^s) - atan((tau2 - J) e^-s) is v0 for
// every point: tau1 over [-0.3, 0.5] and phi over [-phiMax, phiMax], one in ten at phi = phiAtZero.
std::vector<vector3f> modelPoints(const Model& m, double phiMax, double phiAtZero, double v0 = 0.15) {
    std::vector<vector3f> points;
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 10; ++k) {
            const double tau1 = -0.3 + 0.8 * i / 11.0;
            const double phi = k == 9 ? phiAtZero : -phiMax + 2.0 * phiMax * k / 8.0;
            const double J = m.J(phi);
            const double tau2 = std::tan(std::atan((tau1 + J) * std::exp(m.s)) - v0) * std::exp(m.s) + J;
            const double rho = 1.0 / (tau1 - tau2);
            points.push_back({static_cast<float>(tau1 * rho), static_cast<float>(rho * std::sin(phi)),
                              static_cast<float>(rho * std::cos(phi))});
        }
    return points;
}

double interval(PairRangeEstimator& e, const std::vector<vector3f>& points, const CorrectedCalibration& C1,
                const CorrectedCalibration& C2) {
    double lower, upper;
    EXPECT_TRUE(e.disparityBounds(points, {}, T1, T2, C1, C2, lower, upper));
    return upper - lower;
}

TEST(RectificationCorrection, FitsAKnownOffsetCosAndSinModel) {
    // J <= 0 everywhere and 0 at one row angle, so the target (the 5 % point of the uncorrected
    // differences) is v0 itself and the model fits exactly.
    const struct {
        const char* name;
        Model truth;
        double phiMax, phiAtZero;
        bool cosActive;
    } cases[] = {
        {"within 45 degrees: no cos term", {-0.05 * std::sin(0.6), 0.0, 0.0, 0.05}, 0.6, 0.6, false},
        {"beyond 45 degrees: all three",
         {-0.04, 0.0, 0.04 * std::cos(0.3), 0.04 * std::sin(0.3)},
         1.2,
         0.3,
         true},
    };
    for (const auto& c : cases) {
        const Model truth = c.truth;
        const std::vector<vector3f> points = modelPoints(truth, c.phiMax, c.phiAtZero);
        PairRangeEstimator e;
        CorrectedCalibration C1 = rectifiedGrid(1000), C2 = rectifiedGrid(1000);
        ASSERT_TRUE(e.fitCorrection(T1, T2, C1, C2, points, false)) << c.name;
        EXPECT_NEAR(C1.offset, truth.r, 1e-4) << c.name;
        EXPECT_NEAR(C1.sinTerm, truth.d, 1e-4) << c.name;
        if (c.cosActive)
            EXPECT_NEAR(C1.cosTerm, truth.c, 1e-4) << c.name;
        else
            EXPECT_EQ(C1.cosTerm, 0.0) << c.name;
        EXPECT_EQ(C1.logScale, 0.0);
        EXPECT_EQ(C2.offset, -C1.offset);
        EXPECT_EQ(C2.sinTerm, -C1.sinTerm);
        EXPECT_EQ(C2.cosTerm, -C1.cosTerm);
        EXPECT_LT(e.correctionCost(T1, T2, 0.15, C1.offset, 0.0, C1.cosTerm, C1.sinTerm, points), 1e-8);

        // Through the whole step: adopted, since the interval narrows to the bare margins.
        CorrectedCalibration D1 = rectifiedGrid(1000), D2 = rectifiedGrid(1000);
        const double before = interval(e, points, D1, D2);
        e.optimizeRectification(T1, T2, D1, D2, points, {});
        EXPECT_NEAR(D1.offset, truth.r, 1e-4) << c.name;
        EXPECT_GT(before, 80.0) << c.name;
        EXPECT_NEAR(interval(e, points, D1, D2), 64.0, 1.0) << c.name;
    }
}

TEST(RectificationCorrection, ScaleBeyondAThirdIsRefittedWithoutIt) {
    // Models with a scale and a sin term. The fit with scale finds about 0.15, 0.53 and 0.52; the
    // last two are refitted without it, which narrows the interval with the stronger sin term and
    // widens it with the weaker one, so that correction is dropped.
    enum Outcome { WithScale, WithoutScale, Dropped };
    const struct {
        double scale, sinTerm;
        Outcome outcome;
    } cases[] = {{0.15, 0.1, WithScale}, {0.5, 0.5, WithoutScale}, {0.5, 0.2, Dropped}};
    for (const auto& c : cases) {
        const std::vector<vector3f> points =
            modelPoints({-c.sinTerm * std::sin(0.6), c.scale, 0.0, c.sinTerm}, 0.6, 0.6);
        PairRangeEstimator e;
        CorrectedCalibration S1 = rectifiedGrid(1000), S2 = S1, N1 = S1, N2 = S1;
        ASSERT_TRUE(e.fitCorrection(T1, T2, S1, S2, points, true));
        EXPECT_NEAR(S1.logScale, c.scale, 0.05);
        EXPECT_EQ(S2.logScale, -S1.logScale);
        ASSERT_TRUE(e.fitCorrection(T1, T2, N1, N2, points, false));
        EXPECT_EQ(N1.logScale, 0.0);
        CorrectedCalibration C1 = rectifiedGrid(1000), C2 = C1;
        const double before = interval(e, points, C1, C2);
        e.optimizeRectification(T1, T2, C1, C2, points, {});
        const CorrectedCalibration none = rectifiedGrid(1000);
        const CorrectedCalibration& expected = c.outcome == WithScale      ? S1
                                               : c.outcome == WithoutScale ? N1
                                                                           : none;
        EXPECT_EQ(C1.logScale, expected.logScale) << c.scale << " " << c.sinTerm;
        EXPECT_EQ(C1.offset, expected.offset) << c.scale << " " << c.sinTerm;
        EXPECT_EQ(C1.sinTerm, expected.sinTerm) << c.scale << " " << c.sinTerm;
        if (c.outcome == Dropped)
            EXPECT_EQ(interval(e, points, C1, C2), before);
        else
            EXPECT_LT(interval(e, points, C1, C2), before) << c.scale;
    }
}

TEST(RectificationCorrection, ResolutionFollowsTheSmallestOversampling) {
    // Preset terms that every point already makes uniform: no fit can narrow the interval, so the
    // records keep their terms and only the resolution step acts. Points with tangents 1 and -1
    // (half way between the centres, 0.5 from the baseline) oversample 1.6 times in columns in both
    // images and sqrt(2) times in rows.
    std::vector<vector3f> between;
    for (int k = 0; k < 5; ++k) {
        const double phi = -0.4 + 0.2 * k;
        between.push_back(
            {0.5f, static_cast<float>(0.5 * std::sin(phi)), static_cast<float>(0.5 * std::cos(phi))});
    }
    // A point of the same corrected disparity whose first image does not oversample in columns
    // (tangent 0.25, ratio 1).
    const double tau2 = std::tan(std::atan(-0.25) - 2.0 * std::atan(0.5)) - 0.5, rho = 1.0 / (0.25 - tau2);
    std::vector<vector3f> withFar = between;
    withFar.push_back({static_cast<float>(0.25 * rho), 0.0f, static_cast<float>(rho)});
    const struct {
        const char* name;
        std::vector<vector3f> markers;
        uint64_t K, width, height;
    } cases[] = {
        // Ratios in single precision: 1000 / 1.6f is just below 625.
        {"shrinks by the smallest ratios", between, 1000, 624, 1414},
        {"one point at 1.1 or less keeps the width", withFar, 1000, 1000, 2000},
        {"never below one pixel", between, 1, 1, 1},
    };
    for (const auto& c : cases) {
        PairRangeEstimator e;
        CorrectedCalibration C1 = rectifiedGrid(c.K), C2 = rectifiedGrid(c.K);
        C1.offset = -0.5;
        C2.offset = 0.5;
        float column, row;
        PairRangeEstimator::samplingRatios(invertMatrix4x4(T2), C2, between[2], column, row);
        EXPECT_FLOAT_EQ(column, 1.6f);
        EXPECT_FLOAT_EQ(row, std::sqrt(2.0f));
        e.optimizeRectification(T1, T2, C1, C2, {}, c.markers);
        EXPECT_EQ(C1.offset, -0.5) << c.name;  // the correction is not replaced
        for (const CorrectedCalibration* C : {&C1, &C2}) {
            EXPECT_EQ(C->width, c.width) << c.name;
            EXPECT_EQ(C->height, c.height) << c.name;
        }
        if (c.width != c.K) {
            EXPECT_EQ(C2.cx, c.width / 2.0);
            EXPECT_DOUBLE_EQ(C2.fx, c.width / M_PI);
            EXPECT_EQ(C1.cy, c.height / 2.0);
            EXPECT_DOUBLE_EQ(C1.fy, c.height / (2.0 * M_PI));
        }
    }
    // Nothing to fit from.
    CorrectedCalibration C1 = rectifiedGrid(1000), C2 = C1;
    PairRangeEstimator e;
    e.optimizeRectification(T1, T2, C1, C2, {}, {});
    EXPECT_EQ(C1.width, 1000u);
    EXPECT_FALSE(e.fitCorrection(T1, T2, C1, C2, {}, true));
}

}  // namespace
