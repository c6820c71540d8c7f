/*
 * Checks the trifocal routines against synthetic scenes whose cameras, points and images are
 * known. A scene is built from a seed, the reference tensor comes straight from its cameras, and
 * the routine under test sees mostly the image coordinates. Results are then judged in two ways:
 * as vectors compared regardless of scale and sign, because a tensor is only defined up to a
 * factor, and by squared reprojection error in the cameras recovered from the tensor. Random
 * engines are seeded inside each test, and the RANSAC test also seeds the library's per-thread
 * generator, so the outcomes do not depend on the order in which tests run.
 */
#include "numerics/geometry/trifocal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/projection.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/matrix.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace {

// Three pixel cameras around points at depth 4 to 8, with the images of the
// points in each view.
struct ThreeViewScene {
    double P[3][12];
    std::vector<double> X;  // three doubles per point
    // Pixel coordinates per view, interleaved as x, y. Point i sits at X[3 * i] and x[v][2 * i],
    // so the arrays must keep the same order and be resized together; size() looks at X alone.
    std::vector<double> x[3];

    int size() const { return static_cast<int>(X.size() / 3); }
    const double* view(int v) const { return x[v].data(); }

    // Assumes a finite point with an implicit fourth coordinate of 1 and a non-zero depth h[2].
    // Points known only in a projective frame need the full four-term product instead.
    void project(const double* point, double* out, int v) const {
        const double* Q = P[v];
        double h[3];
        for (int r = 0; r < 3; ++r)
            h[r] = Q[4 * r] * point[0] + Q[4 * r + 1] * point[1] + Q[4 * r + 2] * point[2] + Q[4 * r + 3];
        out[0] = h[0] / h[2];
        out[1] = h[1] / h[2];
    }
};

// The same seed gives the same scene. Cameras are drawn before points, so a scene with a smaller n
// has the same cameras and holds the first points of a larger one.
ThreeViewScene makeScene(unsigned seed, int n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    ThreeViewScene s;
    const double K[9] = {800, 0, 640, 0, 820, 480, 0, 0, 1};
    const double centres[3][3] = {{0, 0, 0},
                                  {1.0 + 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng)},
                                  {-0.8 + 0.3 * u(rng), 0.6 + 0.3 * u(rng), 0.3 * u(rng)}};
    for (int v = 0; v < 3; ++v) {
        // Each rotation component stays within 0.15 radians and the centres move little along z,
        // so points at z from 4 to 8 remain in front of all three cameras and the division in
        // project is well conditioned.
        const double w[3] = {0.15 * u(rng), 0.15 * u(rng), 0.15 * u(rng)};
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        composeProjectionMatrix(s.P[v], K, R.data(), centres[v]);
    }
    for (int i = 0; i < n; ++i) {
        const double point[3] = {2.0 * u(rng), 2.0 * u(rng), 6.0 + 2.0 * u(rng)};
        s.X.insert(s.X.end(), point, point + 3);
        for (int v = 0; v < 3; ++v) {
            double p[2];
            s.project(point, p, v);
            s.x[v].insert(s.x[v].end(), p, p + 2);
        }
    }
    return s;
}

void trueTensor(const ThreeViewScene& s, double* T) {
    trifocalFromCameras(T, s.P[0], s.P[1], s.P[2]);
}

// Distance between the unit-norm forms of a and b, either sign.
double distanceUpToScale(const double* a, const double* b, int size) {
    // Both signs are tried because a factor of -1 is as arbitrary as any other. For a = (1, 0) and
    // b = (-3, 0) the unit forms are opposite: plus is 4, minus is 0, and the distance is 0. The
    // result never exceeds the square root of 2 for finite non-zero input. A zero vector gives
    // NaN, which fails the EXPECT_LT checks.
    double na = 0.0, nb = 0.0;
    for (int k = 0; k < size; ++k) {
        na += a[k] * a[k];
        nb += b[k] * b[k];
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    double plus = 0.0, minus = 0.0;
    for (int k = 0; k < size; ++k) {
        plus += std::pow(a[k] / na - b[k] / nb, 2);
        minus += std::pow(a[k] / na + b[k] / nb, 2);
    }
    return std::sqrt(std::min(plus, minus));
}

// Largest trifocalPointError over the scene's triples in the cameras of T.
double worstPointError(const double* T, const ThreeViewScene& s) {
    // The errors are squared pixels, so a bound of 1e-6 on the result means a thousandth of a
    // pixel.
    double Q1[12], Q2[12], Q3[12];
    camerasFromTrifocal(T, Q1, Q2, Q3);
    double worst = 0.0;
    for (int i = 0; i < s.size(); ++i)
        worst = std::max(
            worst, trifocalPointError(Q1, Q2, Q3, s.view(0) + 2 * i, s.view(1) + 2 * i, s.view(2) + 2 * i));
    return worst;
}

TEST(Trifocal, TensorOfCanonicalCamerasHasTheKnownSlices) {
    // For [I | 0], [A | a4], [B | b4]: S_i = a4·b_iᵀ − a_i·b4ᵀ (a_i, b_i columns).
    const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const double P2[12] = {0.9, 0.1, -0.2, 1.5, 0.05, 1.1, 0.3, -0.4, 0.2, -0.1, 0.95, 0.25};
    const double P3[12] = {1.2, -0.3, 0.1, -0.7, 0.4, 0.8, -0.2, 0.9, -0.1, 0.2, 1.05, 0.6};
    double T[27];
    EXPECT_TRUE(trifocalFromCameras(T, P1, P2, P3));
    // Compared element by element, without normalising, so this also pins the common sign and the
    // storage order that the up-to-scale comparisons elsewhere cannot see. For i = j = k = 0 the
    // expected value is 1.5 * 1.2 - 0.9 * (-0.7) = 2.43.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(T[9 * i + 3 * j + k],
                            P2[4 * j + 3] * P3[4 * k + i] - P2[4 * j + i] * P3[4 * k + 3], 1e-14)
                    << i << j << k;
}

TEST(Trifocal, CamerasFromTensorReproduceTheImagesUpToAProjectiveTransform) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const ThreeViewScene s = makeScene(seed, 30);
        double T[27], Q1[12], Q2[12], Q3[12], T2[27];
        trueTensor(s, T);
        camerasFromTrifocal(T, Q1, Q2, Q3);
        const double canonical[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(Q1[k], canonical[k]);
        // The cameras carry the same tensor ...
        trifocalFromCameras(T2, Q1, Q2, Q3);
        EXPECT_LT(distanceUpToScale(T, T2, 27), 1e-9) << seed;
        // ... and image every scene point where the true cameras do: a point
        // placed from views 1 and 2 projects onto its image in view 3.
        double e2[3], e3[3];
        trifocalEpipoles(T, e2, e3);
        EXPECT_NEAR(std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]), 1.0, 1e-12);
        for (int i = 0; i < s.size(); ++i) {
            const double* p1 = s.view(0) + 2 * i;
            const double* p2 = s.view(1) + 2 * i;
            const double* p3 = s.view(2) + 2 * i;
            EXPECT_LT(trifocalPointError(Q1, Q2, Q3, p1, p2, p3), 1e-12);
            // The third view's image follows from views 1 and 2 alone.
            double Xh[4], h[3];
            // Q1 and Q2 live in a projective frame, where the fourth coordinate of Xh need not be
            // 1, so it takes part in the product below. Leaving view 3 out of the triangulation
            // makes this a real prediction: it fails if Q3 is expressed in a different frame from
            // Q2, even when each would be plausible alone.
            triangulateTwoViews(Xh, Q1, Q2, p1, p2);
            for (int r = 0; r < 3; ++r)
                h[r] =
                    Q3[4 * r] * Xh[0] + Q3[4 * r + 1] * Xh[1] + Q3[4 * r + 2] * Xh[2] + Q3[4 * r + 3] * Xh[3];
            EXPECT_NEAR(h[0] / h[2], p3[0], 1e-6);
            EXPECT_NEAR(h[1] / h[2], p3[1], 1e-6);
        }
    }
}

TEST(Trifocal, TransformFollowsImageHomographies) {
    // Only the cameras matter here; the single point is not used.
    const ThreeViewScene s = makeScene(11, 1);
    const double H[3][9] = {{2.0, 0.1, -30, -0.2, 1.5, 12, 1e-4, 2e-4, 1.0},
                            {0.5, 0, 3, 0, 0.5, -7, 0, 0, 1},
                            {1.1, -0.3, 5, 0.2, 0.9, 40, -3e-4, 1e-4, 1.2}};
    double T[27], mapped[3][12], expected[27];
    trueTensor(s, T);
    for (int v = 0; v < 3; ++v) {
        // The product is read back from mapped[v], so the cameras are copied first and the scene
        // stays intact.
        std::copy(s.P[v], s.P[v] + 12, mapped[v]);
        multiply3x3By3x4(mapped[v], H[v], nullptr);
    }
    trifocalFromCameras(expected, mapped[0], mapped[1], mapped[2]);
    ASSERT_TRUE(transformTrifocal(T, H[0], H[1], H[2]));
    // The scale must be ignored: 2x2 minors of H[0] equal det(H[0]) times entries of its inverse
    // transpose, so the tensor of the mapped cameras carries a determinant that mixing by the
    // plain inverse does not supply.
    EXPECT_LT(distanceUpToScale(T, expected, 27), 1e-12);

    // A singular first homography leaves the tensor as it was.
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    double before[27];
    std::copy(T, T + 27, before);
    EXPECT_FALSE(transformTrifocal(T, singular, H[1], H[2]));
    EXPECT_TRUE(std::equal(T, T + 27, before));
}

TEST(Trifocal, BasisHomographyAndSixPointCamera) {
    // No three of these points lie on a line, which a homography to the four basis points
    // requires.
    const double points[8] = {100, 200, 900, 150, 500, 800, 420, 380};
    double H[9];
    EXPECT_EQ(homographyToBasis(points, H), 1);
    const double targets[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        double h[3];
        for (int r = 0; r < 3; ++r)
            h[r] = H[3 * r] * points[2 * i] + H[3 * r + 1] * points[2 * i + 1] + H[3 * r + 2];
        EXPECT_LT(distanceUpToScale(h, targets[i], 3), 1e-12) << i;
    }

    // Six points give twelve equations for the twelve entries of P. With exact images the system
    // is singular, and its null vector is the camera up to scale, hence the comparison below.
    const ThreeViewScene s = makeScene(4, 6);
    double world[24], P[12];
    for (int i = 0; i < 6; ++i) {
        std::copy(&s.X[3 * i], &s.X[3 * i] + 3, world + 4 * i);
        world[4 * i + 3] = 1.0;
    }
    EXPECT_EQ(cameraFromSixPoints(P, world, s.view(1)), 1);
    EXPECT_LT(distanceUpToScale(P, s.P[1], 12), 1e-9);
}

TEST(Trifocal, SixPointSolutionsIncludeTheTrueTensor) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const ThreeViewScene s = makeScene(seed, 30);
        double T[27], solutions[81];
        trueTensor(s, T);
        // Only the first six of the 30 triples are read. The upper bound on count also keeps the
        // reads below inside solutions, as 3 * 27 = 81.
        const int count = trifocalSixPoint(solutions, s.view(0), s.view(1), s.view(2));
        ASSERT_GE(count, 1) << seed;
        ASSERT_LE(count, 3) << seed;
        double nearest = 1e300;
        // The cubic may have several real roots, and nothing in six triples tells which one
        // belongs to the scene, so it is enough that one solution matches.
        for (int c = 0; c < count; ++c)
            nearest = std::min(nearest, distanceUpToScale(solutions + 27 * c, T, 27));
        EXPECT_LT(nearest, 1e-6) << seed;
        // Every solution explains the six triples it was made from.
        ThreeViewScene six = s;
        // Cuts the scene to the six sampled points: 12 image doubles per view and 18 world
        // doubles. A solution from another root fits those six but need not fit the remaining 24.
        for (auto& x : six.x)
            x.resize(12);
        six.X.resize(18);
        for (int c = 0; c < count; ++c)
            EXPECT_LT(worstPointError(solutions + 27 * c, six), 1e-6) << seed << " solution " << c;
    }
}

TEST(Trifocal, LinearEstimateOfExactTripletsIsTheTrueTensor) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const ThreeViewScene s = makeScene(seed, 40);
        double truth[27], T[27];
        trueTensor(s, truth);
        ASSERT_TRUE(trifocalLinear(T, s.view(0), s.view(1), s.view(2), s.size(), nullptr));
        EXPECT_LT(distanceUpToScale(T, truth, 27), 1e-8) << seed;
        EXPECT_LT(worstPointError(T, s), 1e-10);

        // Seven used triples suffice.
        std::vector<unsigned char> mask(s.size(), 0);
        // Marks triples 1, 4, 7 up to 19, so an implementation that ignored the mask's positions
        // would not be given a convenient leading block. Each triple contributes four independent
        // linear equations; seven give 28, enough for the 26 ratios of the tensor, while six give
        // only 24.
        for (int i = 0; i < 7; ++i)
            mask[3 * i + 1] = 1;
        ASSERT_TRUE(trifocalLinear(T, s.view(0), s.view(1), s.view(2), s.size(), mask.data()));
        EXPECT_LT(distanceUpToScale(T, truth, 27), 1e-7) << seed;
    }

    // From noisy triples the estimate is still the tensor of some three
    // cameras: its own cameras give it back.
    ThreeViewScene s = makeScene(12, 40);
    std::mt19937 rng(120);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (auto& x : s.x)
        for (double& value : x)
            value += noise(rng);
    double T[27], Q1[12], Q2[12], Q3[12], again[27];
    ASSERT_TRUE(trifocalLinear(T, s.view(0), s.view(1), s.view(2), s.size(), nullptr));
    // Arbitrary 27 numbers do not form a valid tensor: three cameras leave just 18 degrees of
    // freedom. Going through cameras and back would therefore shift an unconstrained least-squares
    // answer, and the tiny distance shows that the constraints hold despite a noise of one pixel.
    camerasFromTrifocal(T, Q1, Q2, Q3);
    trifocalFromCameras(again, Q1, Q2, Q3);
    EXPECT_LT(distanceUpToScale(T, again, 27), 1e-9);
}

TEST(Trifocal, LinearRefusesTooFewOrCoincidentTriplets) {
    const ThreeViewScene s = makeScene(2, 10);
    std::vector<unsigned char> sixUsed(10, 1);
    // Clears four of ten entries, leaving six used, one below the minimum, although n itself is
    // large enough.
    sixUsed[0] = sixUsed[5] = sixUsed[9] = sixUsed[3] = 0;
    // Ten copies of the point (321.5, 321.5), so the second view has no spread to normalise by.
    std::vector<double> same(20, 321.5);
    struct Case {
        const char* name;
        const double* x2;
        int n;
        const unsigned char* mask;
    } cases[] = {
        {"six triples", s.view(1), 6, nullptr},
        {"six used of ten", s.view(1), 10, sixUsed.data()},
        {"none", s.view(1), 0, nullptr},
        {"second view one point", same.data(), 10, nullptr},
    };
    for (const Case& c : cases) {
        double T[27];
        // A recognisable fill value shows whether a refused call wrote anything to T.
        std::fill(T, T + 27, 7.0);
        EXPECT_FALSE(trifocalLinear(T, s.view(0), c.x2, s.view(2), c.n, c.mask)) << c.name;
        EXPECT_TRUE(std::all_of(T, T + 27, [](double v) { return v == 7.0; })) << c.name;
    }
}

// The scene with every third triple's view-3 image moved by 20 to 50 pixels.
ThreeViewScene withOutliers(ThreeViewScene s, std::vector<unsigned char>& inlier, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> length(20.0, 50.0), angle(0.0, 6.283185307179586);
    inlier.assign(s.size(), 1);
    for (int i = 0; i < s.size(); i += 3) {
        const double d = length(rng), a = angle(rng);
        s.x[2][2 * i] += d * std::cos(a);
        s.x[2][2 * i + 1] += d * std::sin(a);
        inlier[i] = 0;
    }
    return s;
}

TEST(Trifocal, ClassifyingTwiceChangesNothing) {
    std::vector<unsigned char> expected;
    const ThreeViewScene s = withOutliers(makeScene(6, 30), expected, 6);
    double T[27];
    trueTensor(s, T);
    const int inliers = static_cast<int>(std::count(expected.begin(), expected.end(), 1));

    std::vector<unsigned char> flags(s.size(), 0);
    // All flags start at zero, so the changes are exactly the 20 inliers being set. The second
    // call finds the same flags and must report 0.
    EXPECT_EQ(trifocalClassify(T, s.view(0), s.view(1), s.view(2), s.size(), flags.data(), 1.0), inliers);
    EXPECT_EQ(flags, expected);
    EXPECT_EQ(trifocalClassify(T, s.view(0), s.view(1), s.view(2), s.size(), flags.data(), 1.0), 0);
    EXPECT_EQ(flags, expected);

    // Any non-zero byte counts as set; only real changes are counted.
    std::vector<unsigned char> set(s.size(), 200);
    // Going from 200 to 1 is not a change, so only the 10 outliers count, yet the inlier bytes
    // must still be rewritten as 1 for the comparison with expected to hold.
    EXPECT_EQ(markTrifocalInliers(T, s.view(0), s.view(1), s.view(2), s.size(), set.data(), 1.0),
              s.size() - inliers);
    EXPECT_EQ(set, expected);
}

TEST(Trifocal, RansacSeparatesInliersFromOutliers) {
    // Exact inliers are all found; with noise a tensor from six points fits a
    // little worse, so most inliers and never an outlier.
    const struct {
        double noise;
        double foundAtLeast;
    } cases[] = {{0.0, 1.0}, {0.3, 0.8}};
    for (const auto& c : cases) {
        std::vector<unsigned char> expected;
        ThreeViewScene s = withOutliers(makeScene(8, 60), expected, 8);
        std::mt19937 rng(80);
        std::normal_distribution<double> noise(0.0, 1.0);
        for (auto& x : s.x)
            for (double& value : x)
                value += c.noise * noise(rng);
        const int inliers = static_cast<int>(std::count(expected.begin(), expected.end(), 1));

        // Fixes the sequence of six-point samples, so it has to come before the call and is
        // repeated for each case to make them independent of each other.
        seedRandom15(3);
        double T[27];
        // The value 7 is neither of the two permitted results, so a flag left unwritten is caught
        // by the loop below.
        std::vector<unsigned char> flags(s.size(), 7);
        const int found =
            trifocalRansac(T, s.view(0), s.view(1), s.view(2), s.size(), flags.data(), 3.0, 0.99);
        // With 60 triples there are 40 inliers: the exact case must find all 40, the noisy one at
        // least 32.
        EXPECT_GE(found, c.foundAtLeast * inliers) << c.noise;
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), found) << c.noise;
        for (int i = 0; i < s.size(); ++i)
            EXPECT_TRUE(flags[i] == 0 || (flags[i] == 1 && expected[i] == 1)) << c.noise << " triple " << i;
    }

    // Too few triples: nothing found, nothing written.
    const ThreeViewScene s = makeScene(8, 6);
    double T[27] = {};
    std::vector<unsigned char> flags(6, 7);
    EXPECT_EQ(trifocalRansac(T, s.view(0), s.view(1), s.view(2), 6, flags.data(), 3.0, 0.99), 0);
    EXPECT_TRUE(std::all_of(flags.begin(), flags.end(), [](unsigned char f) { return f == 7; }));
}

// Mean of trifocalPointError over the used triples.
double meanPointError(const double* T, const ThreeViewScene& s) {
    // Averages over all triples of the scene, with equal weight and in squared pixels. One NaN
    // makes the whole mean NaN, so a degenerate tensor cannot pass a comparison.
    double Q1[12], Q2[12], Q3[12];
    camerasFromTrifocal(T, Q1, Q2, Q3);
    double sum = 0.0;
    for (int i = 0; i < s.size(); ++i)
        sum += trifocalPointError(Q1, Q2, Q3, s.view(0) + 2 * i, s.view(1) + 2 * i, s.view(2) + 2 * i);
    return sum / s.size();
}

TEST(Trifocal, RefinementLowersTheErrorOfNoisyTriplets) {
    ThreeViewScene s = makeScene(9, 50);
    double truth[27];
    trueTensor(s, truth);
    std::mt19937 rng(90);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (auto& x : s.x)
        for (double& value : x)
            value += noise(rng);

    double T[27];
    ASSERT_TRUE(trifocalLinear(T, s.view(0), s.view(1), s.view(2), s.size(), nullptr));
    // Both measurements must be taken before the refinement, which overwrites T.
    const double before = meanPointError(T, s);
    const double beforeDistance = distanceUpToScale(T, truth, 27);
    ASSERT_TRUE(refineTrifocal(T, s.view(0), s.view(1), s.view(2), s.size(), nullptr, 1e-10, 50));
    const double after = meanPointError(T, s);
    EXPECT_LT(after, before);
    // The true tensor's own error is the level set by the noise. The factor 1.2 leaves room
    // because this mean takes the worst view of each triple, which is not quite the quantity being
    // minimised.
    EXPECT_LT(after, 1.2 * meanPointError(truth, s));
    EXPECT_LT(distanceUpToScale(T, truth, 27), beforeDistance);
}

TEST(Trifocal, RefinementOfExactTripletsReturnsToTheTrueTensor) {
    const ThreeViewScene s = makeScene(10, 20);
    double truth[27], T[27], P2[12], P3[12];
    trueTensor(s, truth);
    // Start from cameras a little off the truth.
    std::mt19937 rng(100);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 12; ++k) {
        // Scales each entry by its own factor within one percent, so an entry of 800 ends between
        // 792 and 808. The first camera is left alone; although it is not [I | 0], the tensor does
        // not depend on the projective frame and the refinement can still use its canonical form.
        P2[k] = s.P[1][k] * (1.0 + 0.01 * u(rng));
        P3[k] = s.P[2][k] * (1.0 + 0.01 * u(rng));
    }
    trifocalFromCameras(T, s.P[0], P2, P3);
    const double start = distanceUpToScale(T, truth, 27);
    std::vector<unsigned char> mask(s.size(), 1);
    // Leaves 19 exact triples, still plenty to determine the tensor, while exercising the masked
    // path.
    mask[4] = 0;
    ASSERT_TRUE(refineTrifocal(T, s.view(0), s.view(1), s.view(2), s.size(), mask.data(), 1e-14, 100));
    // Guards the test itself: had the start been almost right already, the final bound would say
    // nothing about the refinement.
    EXPECT_GT(start, 1e-3);
    EXPECT_LT(distanceUpToScale(T, truth, 27), 1e-8);
}

}  // namespace
