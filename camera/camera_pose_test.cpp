/*
 * Checks the pose solvers against synthetic cameras whose exact pose is known. makeScene places
 * random points in front of or around a camera, projects them and spoils a share of the
 * observations; each test then hands the points and pixels to a solver, a RANSAC driver, a
 * refinement or an inlier update and compares the outcome with the scene's R, C, pose and truth.
 * The larger tests chain the calls in order: RANSAC sets the flags, refinement uses them, marking
 * rewrites them. Seeds fix the scenes, and the tests with outliers or noise also seed the random15
 * generator that RANSAC draws from.
 */
#include "camera/camera_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/random.h"
#include "numerics/rotation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Unequal focal lengths, a principal point away from the image centre (1000, 750) and nonzero
// distortion make a swapped axis or a dropped term change the projected pixel.
Calibration frameCamera() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 2000;
    c.height = 1500;
    c.fx = 1500.0;
    c.fy = 1490.0;
    c.cx = 1010.0;
    c.cy = 740.0;
    c.k1 = -0.02;
    c.k2 = 0.005;
    c.p1 = 1e-4;
    c.p2 = -5e-5;
    return c;
}

// Equirectangular panorama of 4000 x 2000 pixels: column 0 and column 4000
// are the same azimuth.
Calibration sphericalCamera() {
    Calibration c;
    c.type = Calibration::Spherical;
    c.width = 4000;
    c.height = 2000;
    // About 636.6 pixels per radian, so that a full turn of 2π spans exactly the 4000 columns;
    // wrapColumn derives its period back from this value.
    c.fx = c.fy = 4000.0 / (2.0 * kPi);
    c.cx = 2000.0;
    c.cy = 1000.0;
    return c;
}

// Each angle-axis component stays within ±1.5, so the angle is at most 1.5·√3 ≈ 2.6 radians. That
// is below π, where the angle-axis form stops being unique, so converting the matrix back gives a
// well-defined vector.
matrix3d randomRotation(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    const double w[3] = {u(rng), u(rng), u(rng)};
    matrix3d R;
    angleAxisToRotation(w, R, nullptr);
    return R;
}

// World point of a camera-frame point: X = Rᵀ·x + C.
vector3d toWorld(const matrix3d& R, const vector3d& C, const vector3d& x) {
    vector3d X;
    // The true flag applies the transpose, which for a rotation is the inverse.
    transformVector3(R, x, true, X);
    return X + C;
}

// Sets t = −R·C, so that R·X + t equals R·(X − C) and undoes toWorld. Entries 0 to 2 of each row
// of four hold the rotation, entry 3 the translation.
void makePose(const matrix3d& R, const vector3d& C, double* pose) {
    vector3d RC;
    transformVector3(R, C, false, RC);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            pose[4 * r + c] = R(r, c);
        pose[4 * r + 3] = -RC[r];
    }
}

// Largest absolute difference over the twelve entries. Rotation entries and translation (in world
// units) share one bound, so a limit of 0.01 holds for both at once.
double poseDistance(const double* a, const double* b) {
    double d = 0.0;
    for (int i = 0; i < 12; ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// The same measure over the nine entries of a rotation; it needs no angle and is zero just when
// the matrices agree entry by entry.
double rotationDistance(const matrix3d& a, const matrix3d& b) {
    double d = 0.0;
    for (int i = 0; i < 9; ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Brings a panorama column back into [0, width).
ImagePoint wrapColumn(const Calibration& c, ImagePoint p) {
    // One period is added or taken away at most once, so the input must lie within one period of
    // the range. For the panorama 4000.2 becomes 0.2, −0.2 becomes 3999.8, and exactly 4000
    // becomes 0.
    const double period = 2.0 * kPi * c.fx;
    if (p.u < 0.0)
        p.u += period;
    if (p.u >= period)
        p.u -= period;
    return p;
}

// A camera with its observations: the first share of correspondences are
// observed with noise, the rest replaced by random pixels. rotationOnly puts
// the centre at the world origin.
struct Scene {
    Calibration calibration;
    matrix3d R;
    vector3d C;
    // The same R and C as a [R | t] array, kept so that a result can be compared directly.
    double pose[12];
    // points, pixels and truth run in parallel: index i is the same correspondence in all three.
    std::vector<vector3d> points;
    std::vector<ImagePoint> pixels;
    std::vector<unsigned char> truth;  // 1 for a correspondence that is not an outlier
};

// All values come from one generator started from seed, so an added or removed draw shifts every
// later one and changes the scenes behind the seeds used in the tests. Outliers are drawn point by
// point: they are scattered through the arrays and their number varies around n·outlierShare,
// which is why tests count truth instead of computing it.
Scene makeScene(const Calibration& calibration, int n, double outlierShare, double noise, unsigned seed,
                bool rotationOnly = false) {
    std::mt19937 rng(seed);
    Scene s;
    s.calibration = calibration;
    s.R = randomRotation(rng);
    std::uniform_real_distribution<double> centre(-5.0, 5.0), unit(0.0, 1.0);
    // The rotation-only case skips the three centre draws, so one seed gives different points in
    // the two modes.
    s.C = rotationOnly ? vector3d() : vector3d(centre(rng), centre(rng), centre(rng));
    makePose(s.R, s.C, s.pose);
    // A normal distribution requires a positive deviation; 1.0 fills in when noise is zero, and no
    // value is then drawn from it.
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    const bool spherical = calibration.type == Calibration::Spherical;
    for (int i = 0; i < n; ++i) {
        vector3d x;
        if (spherical) {
            // All around the camera, between 3 and 20 units away.
            const double az = kPi * (2.0 * unit(rng) - 1.0);
            // Elevation stays within ±0.6 radian, well away from the poles, where azimuth loses
            // its meaning.
            const double el = 1.2 * (unit(rng) - 0.5);
            const double d = 3.0 + 17.0 * unit(rng);
            // Azimuth is measured from +z towards +x, so az = ±π lies behind the camera, at the
            // panorama's seam. The vector has length d.
            x = vector3d(d * std::sin(az) * std::cos(el), d * std::sin(el), d * std::cos(az) * std::cos(el));
        } else {
            const double z = 4.0 + 8.0 * unit(rng);
            // Scaling by z bounds x/z by 0.6 and y/z by 0.45. Before distortion that is 900 and
            // 670.5 pixels from the principal point, or columns 110 to 1910 and rows 69.5 to
            // 1410.5, all inside the 2000 x 1500 frame.
            x = vector3d(z * (1.2 * unit(rng) - 0.6), z * (0.9 * unit(rng) - 0.45), z);
        }
        s.points.push_back(toWorld(s.R, s.C, x));
        ImagePoint p = calibration.project(x);
        // Drawn even for a share of zero, where the strict comparison with a value in [0, 1) makes
        // no outlier.
        const bool outlier = unit(rng) < outlierShare;
        if (outlier) {
            // A uniformly random pixel falls within one pixel of the true one with a chance of
            // about π / 3,000,000 on the frame camera, so labelling it 0 agrees with the inlier
            // test in practice.
            p = ImagePoint(unit(rng) * calibration.width, unit(rng) * calibration.height);
        } else if (noise > 0.0) {
            p.u += gauss(rng);
            p.v += gauss(rng);
        }
        // Noise can push a panorama column past either edge, so it is wrapped after the noise is
        // added.
        s.pixels.push_back(spherical ? wrapColumn(calibration, p) : p);
        s.truth.push_back(outlier ? 0 : 1);
    }
    return s;
}

// ---- Minimal solvers ----

TEST(SolveP3P, ExactCameraIsAmongAtMostFourPoses) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        // Seeds 100 to 149 give fifty different cameras; the separate generator above varies the
        // ray lengths alone.
        const Scene s = makeScene(frameCamera(), 3, 0.0, 0.0, 100 + trial);
        vector3d X[3], b[3];
        for (int k = 0; k < 3; ++k) {
            X[k] = s.points[k];
            vector3d x;
            transformVector3(s.R, X[k] - s.C, false, x);
            b[k] = (0.5 + 3.0 * unit(rng)) * x;  // rays of any length
        }
        double poses[48];
        const int count = solveP3P(X, b, poses);
        ASSERT_GE(count, 1) << "trial " << trial;
        ASSERT_LE(count, 4) << "trial " << trial;
        // Three points can fit up to four poses and nothing in the sample tells which is the real
        // one, so the closest candidate is the one judged.
        double nearest = 1e300;
        for (int c = 0; c < count; ++c)
            nearest = std::min(nearest, poseDistance(poses + 12 * c, s.pose));
        EXPECT_LT(nearest, 1e-6) << "trial " << trial;
    }
}

TEST(SolveP3P, DegenerateSamplesGiveNoPose) {
    const Scene s = makeScene(frameCamera(), 3, 0.0, 0.0, 3);
    vector3d rays[3];
    for (int k = 0; k < 3; ++k)
        transformVector3(s.R, s.points[k] - s.C, false, rays[k]);
    double poses[48];

    // Two equal world points are at distance 0, below the 1e-4 limit, and leave the triangle
    // without one of its sides.
    vector3d repeated[3] = {s.points[0], s.points[0], s.points[2]};
    EXPECT_EQ(solveP3P(repeated, rays, poses), 0);

    // Doubling a ray leaves its direction unchanged, so the pair is parallel although the vectors
    // differ.
    vector3d parallel[3] = {rays[0], 2.0 * rays[0], rays[2]};
    EXPECT_EQ(solveP3P(s.points.data(), parallel, poses), 0);

    // A zero ray has no direction; normalising it would produce NaN, so the expected answer is no
    // pose.
    vector3d zero[3] = {rays[0], vector3d(), rays[2]};
    EXPECT_EQ(solveP3P(s.points.data(), zero, poses), 0);
}

// Three points lie in one plane, so a reflection through that plane would map them equally well.
// Comparing the whole matrix also proves that the proper rotation was chosen.
TEST(RigidTransform, RecoversRotationAndCentre) {
    std::mt19937 rng(11);
    const matrix3d R = randomRotation(rng);
    const vector3d C(1.0, -2.0, 0.5);
    const vector3d X[3] = {{0.0, 0.0, 0.0}, {3.0, 1.0, -1.0}, {-1.0, 2.0, 4.0}};
    vector3d P[3];
    for (int k = 0; k < 3; ++k)
        transformVector3(R, X[k] - C, false, P[k]);
    matrix3d Rout;
    vector3d Cout;
    rigidTransformFromThreePoints(X, P, Rout, Cout);
    EXPECT_LT(rotationDistance(Rout, R), 1e-12);
    EXPECT_NEAR(Cout.x, C.x, 1e-12);
    EXPECT_NEAR(Cout.y, C.y, 1e-12);
    EXPECT_NEAR(Cout.z, C.z, 1e-12);
}

// Rays of unprojected pixels and world points have unrelated lengths; the
// rotation must depend on their directions only.
TEST(RotationFromTwoDirections, ExactForVectorsOfAnyLength) {
    std::mt19937 rng(5);
    const matrix3d R = randomRotation(rng);
    const vector3d d1(2.0, 0.5, 7.0), d2(-3.0, 1.0, 0.2);
    vector3d e1, e2;
    transformVector3(R, d1, false, e1);
    transformVector3(R, d2, false, e2);
    matrix3d out;
    // e1 and e2 are rotated copies of d1 and d2, so the angle between each pair is the same and an
    // exact rotation exists.
    EXPECT_EQ(rotationFromTwoDirections(d1, d2, 0.1 * e1, 4.0 * e2, out), 1);
    EXPECT_LT(rotationDistance(out, R), 1e-12);
}

// ---- RANSAC, refinement and inlier updates ----

TEST(RansacPose, FindsTheInliersAmongOutliers) {
    for (double share : {0.3, 0.5}) {
        // Reseeded for each share, so the samples of the second run do not depend on how many the
        // first one drew.
        seedRandom15(42);
        const Scene s = makeScene(frameCamera(), 300, share, 0.0, 17);
        double pose[12] = {};
        // The filler 7 is neither 0 nor 1, so equality with truth also proves that every flag was
        // rewritten.
        std::vector<unsigned char> flags(s.points.size(), 7);
        // With half the data spoilt, a sample of three is free of outliers with probability 0.5³ =
        // 0.125. By the usual RANSAC estimate about 35 trials then reach 99 percent confidence,
        // far below the cap of 500.
        const unsigned found = ransacPose(pose, s.calibration, s.points, s.pixels, flags.data(), 1.0, 0.99);
        unsigned trueCount = 0;
        for (unsigned char t : s.truth)
            trueCount += t;
        EXPECT_EQ(found, trueCount) << "share " << share;
        EXPECT_EQ(flags, s.truth) << "share " << share;
        EXPECT_LT(poseDistance(pose, s.pose), 1e-4) << "share " << share;
    }
}

TEST(RansacPose, ExactDataMakesEveryCorrespondenceAnInlier) {
    // 0.0 and 1.0 lie outside (0, 1) and so do not shorten the search; it still ends once all
    // twenty agree.
    for (double confidence : {0.0, 0.99, 1.0}) {
        // No generator seed is set: without outliers the result must not depend on which samples
        // are drawn.
        const Scene s = makeScene(frameCamera(), 20, 0.0, 0.0, 23);
        double pose[12] = {};
        EXPECT_EQ(ransacPose(pose, s.calibration, s.points, s.pixels, nullptr, 0.5, confidence), 20u);
        EXPECT_LT(poseDistance(pose, s.pose), 1e-6);
    }
    // Every P3P solution of three correspondences explains all three.
    const Scene s = makeScene(frameCamera(), 3, 0.0, 0.0, 23);
    double pose[12] = {};
    // The pose is not compared, because any of the solutions may win.
    EXPECT_EQ(ransacPose(pose, s.calibration, s.points, s.pixels, nullptr, 0.5, 0.99), 3u);
}

TEST(RansacPose, TooFewCorrespondencesLeaveEverythingAlone) {
    Scene s = makeScene(frameCamera(), 5, 0.0, 0.0, 29);
    s.pixels.resize(2);  // only min(points, pixels) pairs count
    double pose[12];
    // 9.0 here and 5 in the flags are values that no successful call would leave, so any write
    // shows up.
    for (double& v : pose)
        v = 9.0;
    unsigned char flags[5] = {5, 5, 5, 5, 5};
    EXPECT_EQ(ransacPose(pose, s.calibration, s.points, s.pixels, flags, 1.0, 0.99), 0u);
    for (double v : pose)
        EXPECT_EQ(v, 9.0);
    for (unsigned char f : flags)
        EXPECT_EQ(f, 5);

    matrix3d R;
    R[0] = 9.0;
    // One pair is below the minimum of both drivers and both refinements. The refinements must
    // refuse on the count alone, since the pose still holds the filler.
    s.pixels.resize(1);
    EXPECT_EQ(ransacRotation(R, s.calibration, s.points, s.pixels, flags, 1.0, 0.99), 0u);
    EXPECT_EQ(R[0], 9.0);
    EXPECT_FALSE(refinePose(pose, s.calibration, s.points, s.pixels, nullptr, 0.0005, 10));
    EXPECT_FALSE(refineRotation(R, s.calibration, s.points, s.pixels, nullptr, 0.0005, 10));
}

// The calling order of the reconstruction: RANSAC, then up to five rounds of
// refinement and re-marking until no flag changes.
template <class Refine, class Mark>
int alternate(Refine refine, Mark mark) {
    // Returns the round in which marking first changed nothing, so 0 means that the flags set by
    // RANSAC already held after one refinement. Refinement has to come first, because marking
    // judges the pose it has just written.
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(refine());
        if (mark() == 0)
            return round;
    }
    // Reached when all five rounds changed some flag; callers treat it as not converged.
    return 5;
}

TEST(RefinePose, RefineThenMarkConverges) {
    for (const Calibration& calibration : {frameCamera(), sphericalCamera()}) {
        seedRandom15(3);
        const Scene s = makeScene(calibration, 400, 0.35, 0.3, 31);
        double pose[12] = {};
        std::vector<unsigned char> flags(s.points.size());
        const double tau = 2.0;
        // A confidence of 1.0 keeps the full number of trials, so the best of many noisy samples
        // wins. The assertion stops the test here, as refinement needs three flagged
        // correspondences.
        ASSERT_GE(ransacPose(pose, s.calibration, s.points, s.pixels, flags.data(), tau, 1.0), 3u);
        // Kept as the yardstick: refinement over all inliers must not end further from the truth
        // than the best three-point sample did.
        const double ransacError = poseDistance(pose, s.pose);

        const int rounds = alternate(
            [&] { return refinePose(pose, s.calibration, s.points, s.pixels, flags.data(), 0.0005, 10); },
            [&] { return markPoseInliers(pose, s.calibration, s.points, s.pixels, flags.data(), tau); });
        EXPECT_LT(rounds, 5) << "type " << calibration.type;
        // The pose has not changed since the last marking, so a repeat must find the same flags.
        EXPECT_EQ(markPoseInliers(pose, s.calibration, s.points, s.pixels, flags.data(), tau), 0u);
        EXPECT_LT(poseDistance(pose, s.pose), 0.01) << "type " << calibration.type;
        EXPECT_LE(poseDistance(pose, s.pose), ransacError) << "type " << calibration.type;
        // Noise of 0.3 pixel against a 2-pixel threshold: every outlier out, all
        // but a rare far-noise inlier in.
        int missed = 0;
        // The two kinds of error are not equal: one accepted outlier fails the test, while missed
        // inliers are counted. With the exact pose, noise alone exceeds the threshold with
        // probability exp(−(2/0.3)²/2), about 2e-10.
        for (std::size_t i = 0; i < flags.size(); ++i) {
            EXPECT_FALSE(flags[i] && !s.truth[i]) << i;
            missed += s.truth[i] && !flags[i];
        }
        EXPECT_LE(missed, 2);
    }
}

TEST(RefinePose, ThreeInliersAreEnough) {
    const Scene s = makeScene(frameCamera(), 5, 0.0, 0.0, 37);
    double pose[12];
    std::copy(s.pose, s.pose + 12, pose);
    // Moves t.x by 0.01, enough to need refining and close enough to lead back to the true pose
    // rather than to another solution of the same three points.
    pose[3] += 0.01;
    // Three points give six residuals for the six parameters, just enough to fix them; the two
    // points of the next array give four.
    const unsigned char three[5] = {1, 0, 1, 0, 1};
    const unsigned char two[5] = {1, 0, 0, 0, 1};
    double untouched[12];
    std::copy(pose, pose + 12, untouched);
    // The refusal must leave every entry as it was, hence the comparison with exactly 0.0 below.
    EXPECT_FALSE(refinePose(pose, s.calibration, s.points, s.pixels, two, 1e-12, 20));
    EXPECT_EQ(poseDistance(pose, untouched), 0.0);
    EXPECT_TRUE(refinePose(pose, s.calibration, s.points, s.pixels, three, 1e-12, 20));
    EXPECT_LT(poseDistance(pose, s.pose), 1e-6);
}

TEST(MarkInliers, ResidualEqualToThresholdIsAnOutlier) {
    // Identity pose and rotation on a pinhole camera: the point on the axis
    // lands on the principal point, 3 and 4 pixels from the observations.
    Calibration c;
    c.type = Calibration::Pinhole;
    c.fx = c.fy = 1000.0;
    c.cx = 500.0;
    c.cy = 400.0;
    const std::vector<vector3d> points(2, vector3d(0.0, 0.0, 2.0));
    // The prediction is (500, 400). The first residual gives 9 + 16 = 25, which is not below 5² =
    // 25; the second gives 4 + 16 = 20 and passes. These small whole numbers are exact in double
    // precision, so rounding cannot blur the equality.
    const std::vector<ImagePoint> pixels = {{503.0, 404.0}, {502.0, 404.0}};
    const double pose[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    matrix3d R;
    identityMatrix3x3(R);

    // Both flags start out wrong, so the first call has to report two changes and the second none.
    unsigned char flags[2] = {1, 0};
    EXPECT_EQ(markPoseInliers(pose, c, points, pixels, flags, 5.0), 2u);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(markPoseInliers(pose, c, points, pixels, flags, 5.0), 0u);

    flags[0] = 1;
    flags[1] = 0;
    EXPECT_EQ(markRotationInliers(R, c, points, pixels, flags, 5.0), 2u);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
}

TEST(RansacRotation, WorksFromTwoCorrespondences) {
    const Scene s = makeScene(frameCamera(), 2, 0.0, 0.0, 41, true);
    matrix3d R;
    unsigned char flags[2] = {0, 0};
    // Each direction supplies two equations, so two of them overdetermine the three rotation
    // parameters and, unlike three points for the full pose, leave no alternative solutions.
    EXPECT_EQ(ransacRotation(R, s.calibration, s.points, s.pixels, flags, 0.5, 0.99), 2u);
    EXPECT_LT(rotationDistance(R, s.R), 1e-6);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_TRUE(refineRotation(R, s.calibration, s.points, s.pixels, flags, 0.0005, 10));
}

TEST(RansacRotation, OutliersThenRefineAndMark) {
    for (const Calibration& calibration : {frameCamera(), sphericalCamera()}) {
        seedRandom15(9);
        const Scene s = makeScene(calibration, 300, 0.4, 0.3, 43, true);
        matrix3d R;
        std::vector<unsigned char> flags(s.points.size());
        const double tau = 2.0;
        ASSERT_GE(ransacRotation(R, s.calibration, s.points, s.pixels, flags.data(), tau, 1.0), 2u);
        const int rounds = alternate(
            [&] { return refineRotation(R, s.calibration, s.points, s.pixels, flags.data(), 0.0005, 10); },
            [&] { return markRotationInliers(R, s.calibration, s.points, s.pixels, flags.data(), tau); });
        EXPECT_LT(rounds, 5);
        // A rotation error of 1e-3 radian moves a point by about 1.5 pixels at the frame camera's
        // focal length and 0.64 on the panorama, less than the threshold in both cases.
        EXPECT_LT(rotationDistance(R, s.R), 1e-3) << "type " << calibration.type;
        for (std::size_t i = 0; i < flags.size(); ++i)
            EXPECT_FALSE(flags[i] && !s.truth[i]) << i;
    }
}

// Points straddling the panorama's seam are observed at the far edge from
// where they project; the model's wrap keeps them inliers throughout.
TEST(SphericalPose, SeamPointsStayInliers) {
    Scene s = makeScene(sphericalCamera(), 60, 0.0, 0.0, 47);
    const Calibration& c = s.calibration;
    // Each pair is an azimuth offset in radians and a shift in pixels of the opposite effect. The
    // first projects to 4000 − 0.0003·636.6 ≈ 3999.81; adding 0.4 gives 4000.21, which wraps to
    // 0.21.
    const double offsets[][2] = {{-0.0003, 0.4}, {0.0003, -0.4}, {-0.0001, 0.2}, {0.0002, -0.3}};
    std::vector<std::size_t> seam;
    for (const auto& o : offsets) {
        const double az = kPi + o[0];  // just either side of the seam
        const vector3d x(8.0 * std::sin(az), 1.0, 8.0 * std::cos(az));
        ImagePoint p = c.project(x);
        p.u += o[1];  // pushes the observation over the seam
        seam.push_back(s.points.size());
        s.points.push_back(toWorld(s.R, s.C, x));
        s.pixels.push_back(wrapColumn(c, p));
    }

    seedRandom15(1);
    double pose[12] = {};
    std::vector<unsigned char> flags(s.points.size());
    // The shifts are at most 0.4 pixel, so with the wrap each seam point is well inside the
    // threshold of 1; without it the residual would be almost 4000.
    EXPECT_EQ(ransacPose(pose, c, s.points, s.pixels, flags.data(), 1.0, 0.99), s.points.size());
    for (std::size_t i : seam) {
        vector3d x;
        transformVector3(s.R, s.points[i] - s.C, false, x);
        // Confirms the setup itself: the plain column difference must be close to a full width, or
        // the test would pass without touching the seam.
        EXPECT_GT(std::fabs(c.project(x).u - s.pixels[i].u), 3000.0) << "not across the seam";
        EXPECT_EQ(flags[i], 1) << i;
    }
    EXPECT_TRUE(refinePose(pose, c, s.points, s.pixels, flags.data(), 1e-10, 20));
    // Looser than for exact data, since the four shifted observations pull slightly on the fit.
    EXPECT_LT(poseDistance(pose, s.pose), 1e-3);
    EXPECT_EQ(markPoseInliers(pose, c, s.points, s.pixels, flags.data(), 1.0), 0u);
}

// ---- Least-squares callbacks ----

TEST(PoseCallbacks, JacobiansMatchCentralDifferences) {
    Calibration fisheye = frameCamera();
    fisheye.type = Calibration::Fisheye;
    fisheye.fx = fisheye.fy = 900.0;
    for (const Calibration& calibration : {frameCamera(), fisheye, sphericalCamera()}) {
        for (const bool full : {true, false}) {
            // The rotation callbacks assume a centre at the origin, so their scene is made with
            // rotationOnly set.
            const Scene s = makeScene(calibration, 8, 0.0, 0.5, 53, !full);
            std::vector<double> target;
            for (const ImagePoint& p : s.pixels) {
                target.push_back(p.u);
                target.push_back(p.v);
            }
            // The problem keeps pointers to data and target, which must therefore outlive the
            // calls below.
            PoseRefinementData data{&s.calibration, s.points.data()};
            LmProblem problem{};
            const int m = full ? 6 : 3;
            problem.parameterCount = m;
            problem.residualCount = target.size();
            problem.target = target.data();
            problem.userData = &data;
            const auto residuals = full ? poseResiduals : rotationResiduals;
            const auto jacobian = full ? poseJacobian : rotationJacobian;

            // Six slots in both cases; the rotation callbacks read the first three.
            double p[6];
            rotationToAngleAxis(s.R, p);
            p[0] += 0.01;  // away from the truth, where nothing is special
            p[3] = s.C.x + 0.1;
            p[4] = s.C.y - 0.05;
            p[5] = s.C.z + 0.02;
            const std::size_t rows = target.size();
            std::vector<double> J(rows * m), plus(rows), minus(rows);
            ASSERT_EQ(jacobian(&problem, p, J.data()), 0);
            for (int j = 0; j < m; ++j) {
                const double h = 1e-6;
                double q[6];
                // A fresh copy for each column, so that one parameter moves at a time.
                std::copy(p, p + 6, q);
                q[j] = p[j] + h;
                ASSERT_EQ(residuals(&problem, q, plus.data()), 0);
                q[j] = p[j] - h;
                ASSERT_EQ(residuals(&problem, q, minus.data()), 0);
                for (std::size_t i = 0; i < rows; ++i) {
                    // Both predictions are wrapped relative to the same observed pixel, so their
                    // difference does not jump by a panorama width at the seam.
                    const double numeric = (plus[i] - minus[i]) / (2.0 * h);
                    // Row i, column j of a row-major matrix with m columns. The tolerance grows
                    // with the derivative: 1e-4 near zero, about 0.1 for a derivative of 1000.
                    EXPECT_NEAR(J[i * m + j], numeric, 1e-4 * (1.0 + std::fabs(numeric)))
                        << "type " << calibration.type << (full ? " pose" : " rotation") << " row " << i
                        << " column " << j;
                }
            }
        }
    }
}

}  // namespace
