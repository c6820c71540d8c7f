/*
 * Tests pose estimation and match filtering on a synthetic scene of two views whose pose and
 * outliers are known. TwoViewScene projects random points into both cameras and spoils the last
 * ones in the second view. The pose tests feed these positions to estimateRelativePose directly;
 * the filter tests wrap them in keypoint sets, cameras and match records and check which matches
 * come back complemented, what progress is reported and what a cancel leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/progress.h"
#include "numerics/random.h"
#include "processing/features/keypoints.h"
#include "processing/sfm/synthetic_scene.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// Points 0 to 79 keep their true projections and 80 to 99 are spoiled, so an index alone tells
// which result to expect.
constexpr int kInliers = 80;
constexpr int kOutliers = 20;

// Two views of random points 6 to 10 units in front: camera 1 at the origin, camera 2 turned 5
// degrees about y and moved to (1, 0.1, 0). Keypoint k < 80 of both cameras shows point k;
// keypoints 80 to 99 of camera 2 are moved 30 pixels off their point's epipolar line.
struct TwoViewScene {
    explicit TwoViewScene(int type) {
        calibration = synthetic::frameLens(640, 480, 500.0);
        calibration.type = type;
        const double a = 5 * M_PI / 180;
        const double R[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
        std::copy(R, R + 9, rotation);
        matrix3d turned;
        std::copy(R, R + 9, turned.m);
        synthetic::Scene scene(calibration);
        scene.addCamera({0, 0, 0});
        // The default initialiser of centre has already run when the constructor body starts, so
        // the position can be read here.
        scene.addCamera({centre[0], centre[1], centre[2]}, &turned);
        synthetic::addRandomPoints(scene, kInliers + kOutliers, {-2, -1.5, 6}, {2, 1.5, 10}, 99);
        for (int k = 0; k < kInliers + kOutliers; ++k) {
            const ImagePoint p1 = scene.pixel(0, scene.points[k].X);
            ImagePoint p2 = scene.pixel(1, scene.points[k].X);
            // The cameras are set apart mainly along x, so epipolar lines run close to horizontal.
            // A vertical shift leaves the line, while a horizontal one would mostly slide along it
            // and could still pass as an inlier.
            if (k >= kInliers)
                p2.v += 30;
            points1.push_back({p1.u, p1.v});
            points2.push_back({p2.u, p2.v});
        }
    }

    // Only the positions are filled in, narrowed to float; filterMatches compares no descriptors,
    // so none are needed.
    std::shared_ptr<Keypoints> keypoints(const std::vector<std::array<double, 2>>& points) const {
        auto set = std::make_shared<Keypoints>();
        for (const auto& p : points) {
            KeypointRecord r;
            r.x = static_cast<float>(p[0]);
            r.y = static_cast<float>(p[1]);
            set->points.push_back(r);
        }
        return set;
    }

    Calibration calibration;
    double rotation[9];
    double centre[3] = {1, 0.1, 0};
    std::vector<std::array<double, 2>> points1, points2;
};

// Records the reported percentages in order. The vector needs no lock of its own, since
// filterMatches reports from inside its critical section and, at the end, after the parallel loop.
class ProgressLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

// Runs the estimate for two calibration types and expects the exact split into 80 inliers and 20
// outliers as well as the true pose.
TEST(EstimateRelativePose, RecoversPoseAndInliers) {
    for (const int type : {Calibration::Frame, Calibration::Pinhole}) {
        // The estimator draws random samples, and a direct call does not get the per-pair seed
        // that filterMatches sets, so the test seeds the generator itself to be repeatable.
        seedRandom15(1);
        const TwoViewScene scene(type);
        std::vector<unsigned char> flags;
        double R[9], C[3];
        // 1.12 is the threshold that filterMatches derives for two 640 x 480 images; the spoiled
        // points are 30 pixels off and lie far outside it.
        const int count = estimateRelativePose(scene.points1, scene.points2, scene.calibration,
                                               scene.calibration, flags, R, C, 1.12f, 0.99f);
        EXPECT_EQ(count, kInliers) << type;
        ASSERT_EQ(flags.size(), static_cast<std::size_t>(kInliers + kOutliers));
        for (int k = 0; k < kInliers + kOutliers; ++k)
            EXPECT_EQ(flags[static_cast<std::size_t>(k)], k < kInliers ? 1 : 0) << type << " " << k;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(R[i], scene.rotation[i], 1e-6) << type << " " << i;
        // Two views fix the baseline only up to scale, so both centres are compared as unit
        // vectors. The true one, (1, 0.1, 0), has length sqrt(1 + 0.01) = sqrt(1.01).
        const double length = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
        const double expected = std::sqrt(1.01);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(C[i] / length, scene.centre[i] / expected, 1e-6) << type << " " << i;
    }
}

// Covers three inputs without a pose: seven points, one below the minimum of eight; lists of 7 and
// 100 points; and empty lists. Each must return 0, the failure value.
TEST(EstimateRelativePose, TooFewOrMismatchedPointsGiveZero) {
    const TwoViewScene scene(Calibration::Frame);
    std::vector<unsigned char> flags;
    double R[9], C[3];
    const std::vector<std::array<double, 2>> seven1(scene.points1.begin(), scene.points1.begin() + 7);
    const std::vector<std::array<double, 2>> seven2(scene.points2.begin(), scene.points2.begin() + 7);
    EXPECT_EQ(
        estimateRelativePose(seven1, seven2, scene.calibration, scene.calibration, flags, R, C, 1.12f, 0.99f),
        0);
    EXPECT_EQ(estimateRelativePose(seven1, scene.points2, scene.calibration, scene.calibration, flags, R, C,
                                   1.12f, 0.99f),
              0);
    EXPECT_EQ(estimateRelativePose({}, {}, scene.calibration, scene.calibration, flags, R, C, 1.12f, 0.99f),
              0);
}

// Filters four records in one call: a good pair with outliers, a pair whose second camera has no
// sensor, a record of seven matches and an empty one.
TEST(FilterMatches, RejectsOutliersSmallRecordsAndPairsWithoutSensor) {
    const TwoViewScene scene(Calibration::Frame);
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    sensor->setResolution(640, 480);
    sensor->setUserCalibration(scene.calibration);
    CameraList cameras;
    for (int key = 0; key < 3; ++key) {
        const auto base = frameBase->addCameraWithKey(key);
        // The camera with key 2 stays without a sensor.
        if (key < 2)
            base->setSensor(sensor);
        cameras.push_back(frame->createCamera(base));
    }
    // Camera 2 gets the same keypoints as camera 1, so the missing sensor is the only thing that
    // sets the second record apart from the first.
    const KeypointsList sets = {scene.keypoints(scene.points1), scene.keypoints(scene.points2),
                                scene.keypoints(scene.points2)};
    KeypointMatches m;
    const int n = kInliers + kOutliers;
    for (int k = 0; k < n; ++k)
        m.matches.push_back({k, k});
    for (int k = 0; k < n; ++k)
        m.matches.push_back({k, k});
    // Seven matches, one fewer than a record needs to be verified at all.
    for (int k = 0; k < 7; ++k)
        m.matches.push_back({k, k + 1});
    // The records lie end to end: matches 0 to 99, 100 to 199 and 200 to 206, then an empty record
    // at offset 207, the end of the list.
    m.pairs = {{0, 1, 0, static_cast<std::uint64_t>(n)},
               {0, 2, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n)},
               {0, 1, static_cast<std::uint64_t>(2 * n), 7},
               {1, 2, static_cast<std::uint64_t>(2 * n + 7), 0}};
    // Rejection overwrites the indices in place, so a copy is needed to check that they can be
    // recovered.
    const KeypointMatches before = m;
    PhotoMatcher matcher;
    ProgressLog progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.filterMatches(cameras, sets, m, &progress));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("matches filtered in "), std::string::npos);

    // In the first record the true matches must keep their indices, and the spoiled ones must
    // carry the complement in both.
    for (int k = 0; k < n; ++k) {
        const KeypointMatch& match = m.matches[static_cast<std::size_t>(k)];
        if (k < kInliers) {
            EXPECT_EQ(match.first, k);
            EXPECT_EQ(match.second, k);
        } else {
            EXPECT_EQ(match.first, ~k) << k;
            EXPECT_EQ(match.second, ~k) << k;
        }
    }
    // Without a sensor the threshold is 0: the pair is rejected whole. Seven matches are too few.
    for (std::size_t i = static_cast<std::size_t>(n); i < m.matches.size(); ++i) {
        EXPECT_LT(m.matches[i].first, 0) << i;
        EXPECT_LT(m.matches[i].second, 0) << i;
        EXPECT_EQ(~m.matches[i].first, before.matches[i].first);
        EXPECT_EQ(~m.matches[i].second, before.matches[i].second);
    }
    ASSERT_EQ(m.pairs.size(), before.pairs.size());
    // Rejected matches stay in the list, so the count of a fully rejected record does not shrink.
    EXPECT_EQ(m.pairs[2].count, 7u);

    // Each of the four records reports once before it is handled, the empty one too, and the call
    // closes with 100: five values in all.
    ASSERT_EQ(progress.values.size(), 5u);
    std::vector<double> reports(progress.values.begin(), progress.values.end() - 1);
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (std::vector<double>{0, 25, 50, 75}));
    EXPECT_EQ(progress.values.back(), 100);
}

TEST(FilterMatches, CancelIsRethrownAfterTheLoop) {
    // Throws on the first report, which comes before any record is looked at.
    class Cancel : public ProgressCallback {
    public:
        void progress(double) override { throw aborted(); }
        void subrange(double, double) override {}
        void status(const char*) override {}
    } cancel;
    KeypointMatches m;
    // The cameras and keypoint sets passed below are null, so this record would be rejected if it
    // were processed. An index still at 0 therefore shows that it was skipped.
    m.matches.assign(3, {0, 0});
    m.pairs = {{0, 1, 0, 3}};
    PhotoMatcher matcher;
    EXPECT_THROW(matcher.filterMatches(CameraList(2), KeypointsList(2), m, &cancel), aborted);
    // The record was skipped, not rejected.
    EXPECT_EQ(m.matches[0].first, 0);
}

}  // namespace
