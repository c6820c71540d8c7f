#include "numerics/geometry/bundle_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/projection.h"
#include "numerics/geometry/projective_refinement.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

// Three pixel cameras with different intrinsics looking at a cloud of points
// about 6 units in front of them; the first camera is not at the origin, so
// the refinements have to move everything into its frame.
struct ThreeViewScene {
    double P[3][12];
    std::vector<double> x[3];  // pixel points per view
    int n = 0;
};

ThreeViewScene makeScene(std::mt19937& rng, int n, double noise) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> g(0.0, 1.0);
    ThreeViewScene s;
    s.n = n;
    const double K[3][9] = {{800, 0, 320, 0, 810, 240, 0, 0, 1},
                            {760, 2, 300, 0, 760, 250, 0, 0, 1},
                            {900, 0, 330, 0, 880, 230, 0, 0, 1}};
    const double w[3][3] = {{0.1, -0.05, 0.2}, {0.05, -0.25, 0.1}, {-0.1, 0.2, -0.05}};
    const double C[3][3] = {{0.2, -0.1, 0.3}, {1.2, 0.1, 0.4}, {-0.8, 0.3, 0.1}};
    for (int v = 0; v < 3; ++v) {
        matrix3<double> R;
        angleAxisToRotation(w[v], R, nullptr);
        composeProjectionMatrix(s.P[v], K[v], R.m, C[v]);
    }
    for (int i = 0; i < n; ++i) {
        const double X[4] = {1.5 * u(rng), 1.5 * u(rng), 6.0 + 2.0 * u(rng), 1.0};
        for (int v = 0; v < 3; ++v) {
            double ghs[3];
            for (int r = 0; r < 3; ++r)
                ghs[r] = s.P[v][4 * r] * X[0] + s.P[v][4 * r + 1] * X[1] + s.P[v][4 * r + 2] * X[2] +
                         s.P[v][4 * r + 3];
            s.x[v].push_back(ghs[0] / ghs[2] + noise * g(rng));
            s.x[v].push_back(ghs[1] / ghs[2] + noise * g(rng));
        }
    }
    return s;
}

// Largest element difference relative to the largest element of b; infinite
// when a holds anything that is not finite.
double relativeDifference(const double* a, const double* b, int count) {
    double scale = 0.0, diff = 0.0;
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(a[k]))
            return INFINITY;
        scale = std::fmax(scale, std::fabs(b[k]));
        diff = std::fmax(diff, std::fabs(a[k] - b[k]));
    }
    return diff / scale;
}

void copy12(const double* from, double* to) {
    for (int k = 0; k < 12; ++k)
        to[k] = from[k];
}

// Turns camera P = K·R·[I | −C] by a small rotation about its centre and moves
// the centre, to give the refinements a wrong start.
void perturbCamera(double* P, const double* dw, const double* dC) {
    double K[9], R[9], C[3];
    decomposeProjectionMatrix(P, K, R, C);
    matrix3<double> dR, Rm, Rn;
    angleAxisToRotation(dw, dR, nullptr);
    std::copy(R, R + 9, Rm.m);
    Rn = multiplyMatrix3x3(dR, Rm);
    const double Cn[3] = {C[0] + dC[0], C[1] + dC[1], C[2] + dC[2]};
    composeProjectionMatrix(P, K, Rn.m, Cn);
}

// Sum over the correspondences of the least squared reprojection error the
// cameras allow: each point placed by linear triangulation, then refined.
double reprojectionError(int views, double (*P)[12], const ThreeViewScene& s) {
    double total = 0.0;
    for (int i = 0; i < s.n; ++i) {
        double X[4];
        const double* p[3] = {&s.x[0][2 * i], &s.x[1][2 * i], &s.x[2][2 * i]};
        if (views == 2) {
            triangulateTwoViews(X, P[0], P[1], p[0], p[1]);
            refinePointTwoViews(X, P[0], P[1], p[0], p[1], 1e-12, 50);
        } else {
            triangulateThreeViews(X, P[0], P[1], P[2], p[0], p[1], p[2]);
            refinePointThreeViews(X, P[0], P[1], P[2], p[0], p[1], p[2], 1e-12, 50);
        }
        for (int v = 0; v < views; ++v) {
            double ghs[3];
            for (int r = 0; r < 3; ++r)
                ghs[r] = P[v][4 * r] * X[0] + P[v][4 * r + 1] * X[1] + P[v][4 * r + 2] * X[2] +
                         P[v][4 * r + 3] * X[3];
            const double dx = ghs[0] / ghs[2] - p[v][0], dy = ghs[1] / ghs[2] - p[v][1];
            total += dx * dx + dy * dy;
        }
    }
    return total;
}

// Refines the first `views` cameras of P in place.
void refine(int views, double (*P)[12], const ThreeViewScene& s, const unsigned char* mask) {
    if (views == 2)
        refineTwoViewCalibrated(P[0], P[1], s.x[0].data(), s.x[1].data(), s.n, mask, 1e-6, 100);
    else
        refineThreeViewCalibrated(P[0], P[1], P[2], s.x[0].data(), s.x[1].data(), s.x[2].data(), s.n, mask,
                                  1e-6, 100);
}

TEST(BundleRefinement, WorkspaceOfTheRefinementProblems) {
    // c, l of the two-view, three-view and projective problems; p = q = 3, N = 100.
    struct Case {
        const char* name;
        uint64_t c, l;
        SparseJacobianFunction jacobian;
        uint64_t doubles;
    };
    const Case cases[] = {
        {"two views", 6, 4, twoViewJacobian, 10492},
        {"two views, differences", 6, 4, nullptr, 10492 + 900},
        {"three views", 12, 6, threeViewJacobian, 100 * (6 * 16 + 27) + 2 * (12 * 314 + 12 * 14)},
        {"three views, differences", 12, 6, nullptr, 20172 + 1300},
        {"projective", 12, 4, projectiveTwoViewJacobian, 100 * (4 * 16 + 27) + 2 * (12 * 314 + 12 * 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SparseProblem problem{};
        problem.sharedCount = c.c;
        problem.pointParamCount = 3;
        problem.pointStride = 3;
        problem.residualsPerPoint = c.l;
        problem.pointCount = 100;
        problem.jacobianFunction = c.jacobian;
        EXPECT_EQ(problem.workspaceSize(), 8 * c.doubles);
    }
}

// The analytic Jacobians of all three refinement problems against central
// differences of their residual callbacks, at random parameters.
TEST(BundleRefinement, JacobiansMatchCentralDifferences) {
    struct Case {
        const char* name;
        uint64_t c, l;
        SparseResidualFunction residuals;
        SparseJacobianFunction jacobian;
    };
    const Case cases[] = {
        {"two views", 6, 4, twoViewResiduals, twoViewJacobian},
        {"three views", 12, 6, threeViewResiduals, threeViewJacobian},
        {"projective", 12, 4, projectiveTwoViewResiduals, projectiveTwoViewJacobian},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double K[27] = {800, 3,  320, 0, 790, 240, 0, 0, 1,  //
                    700, 0,  310, 0, 720, 250, 0, 0, 1,  //
                    900, -2, 330, 0, 910, 230, 0, 0, 1};
    const int N = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> shared(c.c), points(3 * N);
        if (c.c == 12 && c.l == 4) {
            // A projective camera near [I | t] keeps the points well in front.
            const double base[12] = {1, 0, 0, 0.5, 0, 1, 0, 0.1, 0, 0, 1, 0.2};
            for (int k = 0; k < 12; ++k)
                shared[k] = base[k] + 0.2 * u(rng);
        } else {
            for (size_t k = 0; k < shared.size(); ++k)
                shared[k] = (k % 6 < 3 ? 0.4 : 1.0) * u(rng);
        }
        for (int i = 0; i < N; ++i) {
            points[3 * i] = 0.3 * u(rng);
            points[3 * i + 1] = 0.3 * u(rng);
            points[3 * i + 2] = 0.15 + 0.05 * u(rng);
        }
        SparseProblem problem{};
        problem.sharedCount = c.c;
        problem.pointParamCount = 3;
        problem.pointStride = 3;
        problem.residualsPerPoint = c.l;
        problem.pointCount = N;
        problem.userData = K;

        const size_t block = (c.c + 3) * c.l;
        std::vector<double> J(N * block), plus(N * c.l), minus(N * c.l);
        ASSERT_EQ(c.jacobian(&problem, shared.data(), points.data(), J.data()), 0);
        const double h = 1e-6;
        auto check = [&](double& param, size_t column, int onlyPoint) {
            const double saved = param;
            param = saved + h;
            ASSERT_EQ(c.residuals(&problem, shared.data(), points.data(), plus.data()), 0);
            param = saved - h;
            ASSERT_EQ(c.residuals(&problem, shared.data(), points.data(), minus.data()), 0);
            param = saved;
            for (int i = 0; i < N; ++i) {
                for (size_t r = 0; r < c.l; ++r) {
                    const double numeric = (plus[i * c.l + r] - minus[i * c.l + r]) / (2 * h);
                    // A point's parameters act on its own predictions only.
                    if (onlyPoint >= 0 && i != onlyPoint) {
                        EXPECT_EQ(numeric, 0.0);
                        continue;
                    }
                    const double analytic = J[i * block + column * c.l + r];
                    EXPECT_NEAR(analytic, numeric, 1e-5 * std::fmax(1.0, std::fabs(numeric)))
                        << "point " << i << " parameter " << column << " prediction " << r;
                }
            }
        };
        for (size_t k = 0; k < c.c; ++k)
            check(shared[k], k, -1);
        for (int i = 0; i < N; ++i)
            for (size_t k = 0; k < 3; ++k)
                check(points[3 * i + k], c.c + k, i);
    }
}

// Exact correspondences: the refinement returns the input cameras in the first
// camera's frame. Wild correspondences masked out must not pull them away.
TEST(BundleRefinement, ExactCorrespondencesKeepTheCanonicalCameras) {
    for (int views : {2, 3}) {
        SCOPED_TRACE(testing::Message() << views << " views");
        std::mt19937 rng(5);
        ThreeViewScene s = makeScene(rng, 40, 0.0);
        std::vector<unsigned char> mask(s.n, 1);
        for (int i = 0; i < s.n; i += 7) {
            mask[i] = 0;
            s.x[1][2 * i] += 60.0;
            s.x[2][2 * i + 1] -= 45.0;
        }
        double expected[3][12], P[3][12];
        for (int v = 0; v < 3; ++v) {
            copy12(s.P[v], expected[v]);
            copy12(s.P[v], P[v]);
        }
        canonicalizeCameraTriple(expected[0], expected[1], expected[2]);
        refine(views, P, s, mask.data());
        for (int v = 0; v < views; ++v)
            EXPECT_LT(relativeDifference(P[v], expected[v], 12), 1e-8) << "camera " << v + 1;
        EXPECT_EQ(P[0][3], 0.0);
        EXPECT_EQ(P[0][7], 0.0);
        EXPECT_EQ(P[0][11], 0.0);
    }
}

// Noisy pixels and disturbed start cameras: the refinement brings the
// reprojection error down to the level of the noise.
TEST(BundleRefinement, ReducesTheErrorOnNoisyInput) {
    const double sigma = 0.5;
    for (int views : {2, 3}) {
        SCOPED_TRACE(testing::Message() << views << " views");
        std::mt19937 rng(23);
        const ThreeViewScene s = makeScene(rng, 60, sigma);
        double P[3][12];
        for (int v = 0; v < 3; ++v)
            copy12(s.P[v], P[v]);
        const double dw[2][3] = {{0.01, -0.008, 0.006}, {-0.007, 0.01, 0.005}};
        const double dC[2][3] = {{0.05, -0.04, 0.03}, {-0.03, 0.05, -0.04}};
        perturbCamera(P[1], dw[0], dC[0]);
        perturbCamera(P[2], dw[1], dC[1]);
        canonicalizeCameraTriple(P[0], P[1], P[2]);

        const double before = reprojectionError(views, P, s);
        refine(views, P, s, nullptr);
        const double after = reprojectionError(views, P, s);
        // The true cameras are one candidate of the minimisation, so the
        // refined ones must explain the noisy points at least as well.
        double truth[3][12];
        for (int v = 0; v < 3; ++v)
            copy12(s.P[v], truth[v]);
        EXPECT_LT(after, 0.5 * before);
        EXPECT_LT(after, reprojectionError(views, truth, s));
    }
}

// A correspondence that no point can explain (here a coordinate that is not a
// number) is left out instead of spoiling the whole problem.
TEST(BundleRefinement, UnplaceableCorrespondenceIsLeftOut) {
    for (int views : {2, 3}) {
        SCOPED_TRACE(testing::Message() << views << " views");
        std::mt19937 rng(31);
        const ThreeViewScene exact = makeScene(rng, 30, 0.0);
        ThreeViewScene withBad = exact;
        for (int v = 0; v < 3; ++v)
            withBad.x[v].insert(withBad.x[v].end(), {300.0, 200.0});
        withBad.x[1].back() = NAN;
        ++withBad.n;

        double P[3][12];
        for (int v = 0; v < 3; ++v)
            copy12(exact.P[v], P[v]);
        const double dw[3] = {0.01, -0.008, 0.006}, dC[3] = {0.05, -0.04, 0.03};
        perturbCamera(P[1], dw, dC);
        perturbCamera(P[2], dC, dw);
        const double before = reprojectionError(views, P, exact);
        refine(views, P, withBad, nullptr);
        EXPECT_LT(reprojectionError(views, P, exact), 1e-9 * before);
    }
}

// Three views sharing one centre cannot place any point by inverse depth: no
// point enters the problem and the cameras come back as given, canonicalised.
TEST(BundleRefinement, ThreeViewsWithoutBaselineKeepTheirCameras) {
    std::mt19937 rng(9);
    const ThreeViewScene s = makeScene(rng, 20, 0.0);
    double P[3][12], expected[3][12];
    // All three at the origin, so the canonical cameras have exactly no baseline.
    const double origin[3] = {0.0, 0.0, 0.0};
    for (int v = 0; v < 3; ++v) {
        double K[9], R[9], C[3];
        decomposeProjectionMatrix(s.P[v], K, R, C);
        composeProjectionMatrix(P[v], K, R, origin);
        composeProjectionMatrix(expected[v], K, R, origin);
    }
    canonicalizeCameraTriple(expected[0], expected[1], expected[2]);
    EXPECT_TRUE(refineThreeViewCalibrated(P[0], P[1], P[2], s.x[0].data(), s.x[1].data(), s.x[2].data(), s.n,
                                          nullptr, 1e-6, 100));
    for (int v = 0; v < 3; ++v)
        EXPECT_LT(relativeDifference(P[v], expected[v], 12), 1e-9) << "camera " << v + 1;
}

}  // namespace
