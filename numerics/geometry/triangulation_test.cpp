/*
 * Checks the triangulation routines against synthetic scenes in which the true point is known. The
 * fixture builds five cameras and ten world points, and its tests project the points, add noise
 * where needed and compare the recovered result with the truth or with another method. The
 * remaining tests use hand-written cameras for null, distant and degenerate configurations.
 * Results are homogeneous, so comparisons divide out the scale or check the norm separately.
 */
#include "numerics/geometry/triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/projection.h"
#include "numerics/rotation.h"

namespace {

// Cameras on an arc about 10 units from the origin, all looking at it.
std::vector<double> makeCameras(int n) {
    std::vector<double> cameras(12 * n);
    // Unequal focal lengths, a slight skew and an offset centre put the image points in pixel
    // units, hundreds rather than fractions, which is what the tolerances have to allow for.
    const double K[9] = {900, 0.3, 320, 0, 880, 240, 0, 0, 1};
    for (int i = 0; i < n; ++i) {
        // Symmetric about zero: five cameras get −0.3, −0.15, 0, 0.15 and 0.3 radians.
        const double angle = 0.15 * (i - 0.5 * (n - 1));
        // The x and z parts grow with i, so the cameras also tilt and roll and do not share one
        // plane of motion.
        const double w[3] = {0.02 * i, -angle, 0.01 * i};
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        // Centre at C = −10·(third row of R) so the optical axis meets the origin.
        const double C[3] = {-10 * R.m[6], -10 * R.m[7], -10 * R.m[8]};
        composeProjectionMatrix(cameras.data() + 12 * i, K, R.m, C);
    }
    return cameras;
}

void projectHomogeneous(const double* P, const double* X, double* x) {
    for (int r = 0; r < 3; ++r)
        x[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3] * X[3];
}

// The third homogeneous coordinate must not be zero. The scale and sign of X cancel in the
// division, so unit-length results can be passed as they are.
void project(const double* P, const double* X, double* p) {
    double x[3];
    projectHomogeneous(P, X, x);
    p[0] = x[0] / x[2];
    p[1] = x[1] / x[2];
}

// Sum over the views of the squared image distance of X's projection.
double reprojectionError(const double* X, int n, const double* cameras, const double* points) {
    // A sum, not a mean, in squared pixels. The cameras must be contiguous, which is why tests
    // that use separate views copy them into a block first.
    double e = 0;
    for (int i = 0; i < n; ++i) {
        double p[2];
        project(cameras + 12 * i, X, p);
        e += std::pow(p[0] - points[2 * i], 2) + std::pow(p[1] - points[2 * i + 1], 2);
    }
    return e;
}

// Expects X to be the finite point Y = (y0, y1, y2) in homogeneous form.
void expectSamePoint(const double* X, const double* Y, double tolerance) {
    // Guards the division below. A failing ASSERT leaves this helper but not the calling test,
    // which continues with its next statement.
    ASSERT_NE(X[3], 0.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(X[k] / X[3], Y[k], tolerance) << "coordinate " << k;
}

double norm4(const double* X) {
    return std::sqrt(X[0] * X[0] + X[1] * X[1] + X[2] * X[2] + X[3] * X[3]);
}

// The fixture is built anew for each test, and the fixed seed gives the same points each time.
class TriangulationTest : public ::testing::Test {
protected:
    void SetUp() override {
        cameras = makeCameras(5);
        std::mt19937 rng(7);
        // Coordinates within ±2 keep a point at most about 3.5 from the origin, well in front of
        // cameras that stand 10 away.
        std::uniform_real_distribution<double> u(-2, 2);
        for (int k = 0; k < 10; ++k)
            worldPoints.push_back({u(rng), u(rng), u(rng), 1.0});
    }

    // Image points of X in the first n cameras, packed as (x, y): view i starts at index 2i, so
    // &p[6] belongs to camera(3).
    std::vector<double> observe(const std::array<double, 4>& X, int n) const {
        std::vector<double> points(2 * n);
        for (int i = 0; i < n; ++i)
            project(camera(i), X.data(), points.data() + 2 * i);
        return points;
    }

    const double* camera(int i) const { return cameras.data() + 12 * i; }

    std::vector<double> cameras;
    // W is 1 throughout, so the first three entries are the finite point that expectSamePoint
    // compares with.
    std::vector<std::array<double, 4>> worldPoints;
};

TEST_F(TriangulationTest, LinearRoutinesRecoverNoiseFreePoints) {
    for (const auto& X : worldPoints) {
        const std::vector<double> p = observe(X, 5);
        // Homogeneous observations with an arbitrary scale per view.
        std::vector<double> h(15);
        for (int i = 0; i < 5; ++i) {
            // Scales from 0.5 to 4.5; with exact observations they must not affect the recovered
            // point.
            const double w = 0.5 + i;
            h[3 * i] = w * p[2 * i], h[3 * i + 1] = w * p[2 * i + 1], h[3 * i + 2] = w;
        }
        double R[4];
        ASSERT_TRUE(triangulateTwoViews(R, camera(0), camera(3), &p[0], &p[6]));
        EXPECT_NEAR(norm4(R), 1.0, 1e-12);
        expectSamePoint(R, X.data(), 1e-8);
        // Homogeneous points have a stride of 3, so h[3] and h[12] are views 1 and 4.
        ASSERT_TRUE(triangulateTwoRays(R, camera(1), camera(4), &h[3], &h[12]));
        expectSamePoint(R, X.data(), 1e-8);
        ASSERT_TRUE(triangulateThreeViews(R, camera(0), camera(2), camera(4), &p[0], &p[4], &p[8]));
        EXPECT_NEAR(norm4(R), 1.0, 1e-12);
        expectSamePoint(R, X.data(), 1e-8);
        ASSERT_TRUE(triangulateViews(R, 5, cameras.data(), p.data()));
        EXPECT_NEAR(norm4(R), 1.0, 1e-12);
        // The tolerance is wider than for the stacked systems because the normal matrix squares
        // the singular values and loses digits.
        expectSamePoint(R, X.data(), 1e-6);
        ASSERT_TRUE(triangulatePoint(R, 5, cameras.data(), h.data()));
        expectSamePoint(R, X.data(), 1e-6);
    }
}

TEST_F(TriangulationTest, InverseDepthGivesPointAtUnitDepth) {
    for (const auto& X : worldPoints) {
        const std::vector<double> p = observe(X, 5);
        // None of these cameras is canonical, so the unit depth refers to the world Z axis: the
        // result is X divided by its own Z, with 1/Z as the last entry.
        const double expected[4] = {X[0] / X[2], X[1] / X[2], 1.0, 1.0 / X[2]};
        double R[4];
        ASSERT_TRUE(triangulateInverseDepthTwoViews(R, camera(0), camera(4), &p[0], &p[8]));
        // World Z can be close to zero, which makes the expected values large, so the tolerance
        // grows with them: an expected 100 is allowed an error of 1e-4.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(R[k], expected[k], 1e-6 * std::max(1.0, std::fabs(expected[k])));
        ASSERT_TRUE(
            triangulateInverseDepthThreeViews(R, camera(1), camera(2), camera(3), &p[2], &p[4], &p[6]));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(R[k], expected[k], 1e-6 * std::max(1.0, std::fabs(expected[k])));
    }
}

TEST(Triangulation, NullFirstCameraWorksInItsFrame) {
    // Q = [R | t]; the point is given in the frame of the canonical first camera.
    const double w[3] = {0.05, -0.2, 0.03};
    matrix3<double> R;
    angleAxisToRotation(w, R, nullptr);
    double Q[12];
    const double t[3] = {-1.0, 0.1, 0.2};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            Q[4 * r + c] = R.m[3 * r + c];
        Q[4 * r + 3] = t[r];
    }
    const double X[4] = {0.4, -0.3, 6.0, 1.0};
    // The canonical camera images a point by dividing by Z, so no projection matrix is needed
    // here.
    const double p[2] = {X[0] / X[2], X[1] / X[2]};
    double q[2];
    project(Q, X, q);

    double Y[4];
    triangulateTwoViews(Y, nullptr, Q, p, q);
    expectSamePoint(Y, X, 1e-10);
    // The first ray carries a scale of 2 and the second a scale of 1; the exact solution is the
    // same as for the image points.
    const double pr[3] = {2 * p[0], 2 * p[1], 2.0}, qr[3] = {q[0], q[1], 1.0};
    triangulateTwoRays(Y, nullptr, Q, pr, qr);
    expectSamePoint(Y, X, 1e-10);
    ASSERT_TRUE(triangulateInverseDepthTwoViews(Y, nullptr, Q, p, q));
    EXPECT_NEAR(Y[0], p[0], 1e-12);
    EXPECT_NEAR(Y[1], p[1], 1e-12);
    // Exact comparison is valid because the routine assigns the constant 1.0 instead of computing
    // it.
    EXPECT_EQ(Y[2], 1.0);
    EXPECT_NEAR(Y[3], 1.0 / X[2], 1e-12);
}

TEST(Triangulation, PointAtInfinityStaysFinite) {
    // Sideways baseline; both cameras see the direction d = (0.3, −0.2, 1).
    const double Q[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
    // The same image point serves both views, as a pure translation does not move the image of a
    // point at infinity. The x rows are (−1, 0, 0.3, 0) and (−1, 0, 0.3, 1), and their difference
    // forces W = 0.
    const double p[2] = {0.3, -0.2};
    double X[4];
    triangulateTwoViews(X, nullptr, Q, p, p);
    EXPECT_NEAR(norm4(X), 1.0, 1e-12);
    // With W near zero expectSamePoint cannot be used, so the direction is checked through ratios
    // to Z.
    EXPECT_NEAR(X[3], 0.0, 1e-12);
    EXPECT_NEAR(X[0] / X[2], 0.3, 1e-12);
    EXPECT_NEAR(X[1] / X[2], -0.2, 1e-12);

    ASSERT_TRUE(triangulateInverseDepthTwoViews(X, nullptr, Q, p, p));
    for (double v : X)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(X[0], 0.3, 1e-12);
    EXPECT_NEAR(X[1], -0.2, 1e-12);
    // Zero inverse depth stands for infinite distance, so this form holds the point without any
    // large number.
    EXPECT_NEAR(X[3], 0.0, 1e-12);
}

TEST(Triangulation, InverseDepthFailsOnSingularSystem) {
    // The second centre is (0, 0, 1), so the baseline is the optical axis and meets both images at
    // (0, 0).
    const double forward[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1};  // moved along the optical axis
    const double p[2] = {0.25, -0.5}, centre[2] = {0, 0};
    struct Case {
        const char* name;
        const double* Q;
        const double* p;
        const double* q;
    } cases[] = {
        {"coincident cameras", nullptr, p, p},
        {"point on the baseline", forward, centre, centre},
    };
    // In both cases the W column of the constraint rows is zero, which leaves a zero row and
    // column in the 3x3 normal matrix: the depth is undetermined.
    for (const Case& c : cases) {
        // The value 7 is a marker: if it is still there after the calls, failure has not written
        // to X.
        double X[4] = {7, 7, 7, 7};
        EXPECT_FALSE(triangulateInverseDepthTwoViews(X, nullptr, c.Q, c.p, c.q)) << c.name;
        // The third view repeats the first one and adds no information, so the system stays
        // singular.
        EXPECT_FALSE(triangulateInverseDepthThreeViews(X, nullptr, c.Q, nullptr, c.p, c.q, c.p)) << c.name;
        for (double v : X)
            EXPECT_EQ(v, 7.0) << c.name;
    }
}

TEST_F(TriangulationTest, FewViewsGiveNullSpaceVectors) {
    double X[4];
    // Null pointers are acceptable because no view is read when n is 0. The zero normal matrix
    // then yields the last basis vector.
    triangulateViews(X, 0, nullptr, nullptr);
    EXPECT_EQ(std::vector<double>(X, X + 4), (std::vector<double>{0, 0, 0, 1}));

    // One view: any point on its viewing ray.
    const double p[2] = {300, 200};
    // Two rows in four unknowns leave a two-dimensional null space, so the vector itself is not
    // predictable. The test checks the two constraint equations instead.
    triangulateViews(X, 1, camera(2), p);
    EXPECT_NEAR(norm4(X), 1.0, 1e-12);
    const double* P = camera(2);
    for (int r = 0; r < 2; ++r) {
        double v = 0;
        for (int j = 0; j < 4; ++j)
            v += (p[r] * P[8 + j] - P[4 * r + j]) * X[j];
        EXPECT_NEAR(v, 0.0, 1e-6);
    }
}

TEST_F(TriangulationTest, OptimalCorrectionKeepsConsistentPoints) {
    for (const auto& X : worldPoints) {
        const std::vector<double> p = observe(X, 2);
        double optimal[4], linear[4];
        // For exact observations the last entry of the transformed F is zero up to rounding, so t
        // = 0 is a root with practically zero cost and neither point should move.
        ASSERT_TRUE(triangulateOptimalTwoViews(optimal, camera(0), camera(1), &p[0], &p[2]));
        triangulateTwoViews(linear, camera(0), camera(1), &p[0], &p[2]);
        expectSamePoint(optimal, X.data(), 1e-7);
        // A null vector is defined up to sign, so the two results are aligned by the sign of W
        // before they are compared entry by entry.
        const double s = optimal[3] * linear[3] > 0 ? 1.0 : -1.0;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(optimal[k], s * linear[k], 1e-8);
    }
}

TEST(Triangulation, OptimalCorrectionAtTheEpipoleStaysFinite) {
    // Forward motion: both image points sit on the epipole, where the
    // correction has no direction to work in.
    const double Q[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1};
    const double p[2] = {0, 0};
    double X[4];
    // Both epipoles are (0, 0, 1) up to scale, so their first two entries vanish and give no angle
    // to rotate by.
    ASSERT_TRUE(triangulateOptimalTwoViews(X, nullptr, Q, p, p));
    // Any point on the baseline fits these images, so there is no single expected position; finite
    // entries and unit length are what can be checked.
    for (double v : X)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(norm4(X), 1.0, 1e-12);
}

TEST_F(TriangulationTest, OptimalCorrectionFindsLeastReprojectionError) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.5);
    // Cameras 0 and 3 are not adjacent in the fixture, but reprojectionError reads them as one
    // packed block.
    double twoCameras[24];
    std::copy(camera(0), camera(0) + 12, twoCameras);
    std::copy(camera(3), camera(3) + 12, twoCameras + 12);
    double F[9];
    fundamentalFromCameras(F, twoCameras, twoCameras + 12);
    for (const auto& X : worldPoints) {
        std::vector<double> p = observe(X, 4);
        // p[6] and p[7] are the image in camera 3. The noise makes the two rays miss each other,
        // so the methods no longer agree trivially.
        double obs[4] = {p[0] + noise(rng), p[1] + noise(rng), p[6] + noise(rng), p[7] + noise(rng)};

        double optimal[4], linear[4];
        triangulateOptimalTwoViews(optimal, twoCameras, twoCameras + 12, obs, obs + 2);
        triangulateTwoViews(linear, twoCameras, twoCameras + 12, obs, obs + 2);
        const double optimalError = reprojectionError(optimal, 2, twoCameras, obs);
        // The linear result minimises an algebraic residual, not pixel distance, so it may equal
        // the optimum but not beat it. The factor leaves room for rounding.
        EXPECT_LE(optimalError, reprojectionError(linear, 2, twoCameras, obs) * (1 + 1e-9));

        // The least-squares optimum reached by iteration agrees with the closed form.
        double refined[4];
        std::copy(linear, linear + 4, refined);
        ASSERT_TRUE(refinePointTwoViews(refined, twoCameras, twoCameras + 12, obs, obs + 2, 1e-14, 100));
        // The tolerance is absolute for small errors and relative for large ones: an error of 4 is
        // allowed a difference of 5e-6.
        EXPECT_NEAR(optimalError, reprojectionError(refined, 2, twoCameras, obs), 1e-6 * (1 + optimalError));
    }
}

TEST_F(TriangulationTest, RefinementLowersReprojectionError) {
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 2.0);
    for (const auto& X : worldPoints) {
        std::vector<double> p = observe(X, 5);
        for (double& v : p)
            v += noise(rng);

        double start[4], refined[4];
        // The linear result is the starting point, since the optimiser improves a given X and does
        // not search from nothing.
        triangulateViews(start, 5, cameras.data(), p.data());
        std::copy(start, start + 4, refined);
        ASSERT_TRUE(refinePoint(refined, 5, cameras.data(), p.data(), 1e-12, 50));
        // Strictly less, because with this noise the algebraic minimum is not expected to coincide
        // with the minimum in pixels.
        EXPECT_LT(reprojectionError(refined, 5, cameras.data(), p.data()),
                  reprojectionError(start, 5, cameras.data(), p.data()));

        triangulateThreeViews(start, camera(0), camera(2), camera(4), &p[0], &p[4], &p[8]);
        std::copy(start, start + 4, refined);
        ASSERT_TRUE(
            refinePointThreeViews(refined, camera(0), camera(2), camera(4), &p[0], &p[4], &p[8], 1e-12, 50));
        // Picks views 0, 2 and 4 out of the five, in the same order as the cameras copied below;
        // points and cameras must stay matched by index.
        const double three[6] = {p[0], p[1], p[4], p[5], p[8], p[9]};
        double threeCameras[36];
        for (int i = 0; i < 3; ++i)
            std::copy(camera(2 * i), camera(2 * i) + 12, threeCameras + 12 * i);
        EXPECT_LT(reprojectionError(refined, 3, threeCameras, three),
                  reprojectionError(start, 3, threeCameras, three));
    }
}

TEST_F(TriangulationTest, RefinementReturnsToTruePointOnExactData) {
    const auto& X = worldPoints[0];
    const std::vector<double> p = observe(X, 2);
    // The start is about 0.37 away from the true point, while the observations are exact, so the
    // error at the minimum is zero.
    double start[4] = {X[0] + 0.2, X[1] - 0.1, X[2] + 0.3, 1.0};
    ASSERT_TRUE(refinePointTwoViews(start, camera(0), camera(1), &p[0], &p[2], 1e-14, 100));
    // All four coordinates are free during refinement and W may drift away from 1, so the
    // comparison divides by it.
    expectSamePoint(start, X.data(), 1e-6);
}

}  // namespace
