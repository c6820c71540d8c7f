#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processing/dense/dense_test_scene.h"
#include "processing/dense/pair_range_estimator.h"

namespace {

using namespace dense_test;

// Two frame cameras 1 apart along x, looking along z; their rectified frames share the identity
// rotation, and both grids are the full rectified grid of K columns.
struct RectifiedPair {
    explicit RectifiedPair(uint64_t K = 1000, const matrix3d& secondRotation = identity3())
        : C1(rectifiedGrid(K)), C2(rectifiedGrid(K)) {
        camera1 = cameras.add(frameCalibration(800, 600, 700.0), translation(c1));
        camera2 = cameras.add(frameCalibration(800, 600, 700.0), pose(secondRotation, c2));
    }

    float disparity(const vector3f& p) const {
        const vector3d q{p.x, p.y, p.z};
        return static_cast<float>(projectRectified(C1, q - c1).u - projectRectified(C2, q - c2).u);
    }

    bool range(const std::vector<vector3f>& ties, const std::vector<vector3f>& markers) {
        return estimator.estimateDisparityRange(*camera1, *camera2, T1, T2, C1, C2, ties, markers, box1, box2,
                                                start, count);
    }

    const vector3d c1{0, 0, 0}, c2{1, 0, 0};
    const matrix4d T1 = translation(c1), T2 = translation(c2);
    CorrectedCalibration C1, C2;
    Cameras cameras;
    std::shared_ptr<CameraBase> camera1, camera2;
    PairRangeEstimator estimator;
    IntBox box1, box2;
    int32_t start = 0, count = 0;
};

// 100 points in front of both cameras, 5 to 5.6 away: disparities of about 57 to 64 pixels.
std::vector<vector3f> cluster() {
    std::vector<vector3f> points;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            points.push_back({-0.5f + 0.2f * i, -0.5f + 0.1f * j, 5.0f + 0.06f * ((i * 7 + j * 3) % 10)});
    return points;
}

TEST(MaxParallaxAngle, OnlyTwoPercentOfTheTiePointsExceedItMarkersRaiseIt) {
    PairRangeEstimator estimator;
    const vector3d c1{0, 0, 0}, c2{1, 0, 0};
    // Angles subtended by the baseline at points straight ahead of its middle.
    const auto at = [](float z) { return vector3f{0.5f, 0.0f, z}; };
    const auto angle = [](double z) { return 2.0 * std::atan(0.5 / z); };
    std::vector<vector3f> ties(98, at(20.0f));
    ties.push_back(at(2.0f));
    ties.push_back(at(2.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<vector3f> ties, markers;
        double expected;
    } cases[] = {
        {"no points", {}, {}, 0.0},
        {"two of 100 wide: the rank-2 cosine", ties, {}, angle(20.0)},
        {"a marker raises it", ties, {at(4.0f)}, angle(4.0)},
        {"a narrower marker does not lower it", ties, {at(40.0f)}, angle(20.0)},
        {"a point on the baseline's line: 0, not NaN", {{10.0f, 0.0f, 0.0f}}, {{-3.0f, 0.0f, 0.0f}}, 0.0},
        {"points without a place are skipped",
         {at(20.0f), {nan, 0.0f, 1.0f}},
         {{0.0f, nan, 1.0f}},
         angle(20.0)},
        {"a point at a centre: 90 degrees", {}, {{0.0f, 0.0f, 0.0f}}, M_PI / 2.0},
    };
    std::vector<vector3f> threeWide = ties;
    threeWide[0] = at(2.0f);
    EXPECT_NEAR(estimator.maxParallaxAngle(c1, c2, threeWide, {}), angle(2.0), 1e-5);
    for (const auto& c : cases) {
        const double a = estimator.maxParallaxAngle(c1, c2, c.ties, c.markers);
        EXPECT_FALSE(std::isnan(a)) << c.name;
        EXPECT_NEAR(a, c.expected, 1e-5) << c.name;  // cosines are kept in single precision
    }
}

TEST(DisparityRange, OneMarkerGivesSixtyFourDisparitiesAroundIt) {
    RectifiedPair pair;
    const vector3f marker{0.5f, 0.1f, 5.0f};
    const float d = pair.disparity(marker);
    double lower, upper;
    ASSERT_TRUE(
        pair.estimator.disparityBounds({}, {marker}, pair.T1, pair.T2, pair.C1, pair.C2, lower, upper));
    EXPECT_DOUBLE_EQ(lower, d - 32.0);
    EXPECT_DOUBLE_EQ(upper, d + 32.0);
    ASSERT_TRUE(pair.range({}, {marker}));
    EXPECT_EQ(pair.count, 64);
    EXPECT_EQ(pair.start, static_cast<int32_t>(d + 32.0) - 64);
    EXPECT_FALSE(pair.box1.isEmpty());
    EXPECT_EQ(pair.box1.y0, pair.box2.y0);
    EXPECT_EQ(pair.box1.y1, pair.box2.y1);
    // No point at all: no range, and the message.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pair.range({}, {}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "skipping pair: unable to estimate disparity range\n");
}

TEST(DisparityRange, WideSpreadIsCutAtTheLowEnd) {
    // Disparities from about 0 to 5100 pixels in a grid of 8000 columns.
    RectifiedPair pair(8000);
    std::vector<vector3f> ties;
    for (int i = 0; i < 200; ++i) {
        const double halfParallax = 0.001 + i * 0.005;  // radians; the disparity is about 5093 times it
        ties.push_back({0.5f, 0.0f, static_cast<float>(0.5 / std::tan(halfParallax))});
    }
    double lower, upper;
    ASSERT_TRUE(pair.estimator.disparityBounds(ties, {}, pair.T1, pair.T2, pair.C1, pair.C2, lower, upper));
    ASSERT_GT(upper - lower, 5000.0);
    ASSERT_TRUE(pair.range(ties, {}));
    EXPECT_EQ(pair.count, 2048);
    EXPECT_EQ(pair.start, static_cast<int32_t>(upper) - 2048);
}

TEST(DisparityRange, OutlyingTiePointsDoNotShapeTheWindowsMarkersDo) {
    RectifiedPair pair;
    const std::vector<vector3f> ties = cluster();
    // Much nearer (a disparity of about 240) and lower in the images than the cluster.
    const vector3f outlier{0.5f, 0.3f, 1.2f};
    ASSERT_TRUE(pair.range(ties, {}));
    const IntBox alone1 = pair.box1, alone2 = pair.box2;
    std::vector<vector3f> withOutlier = ties;
    withOutlier.push_back(outlier);
    ASSERT_TRUE(pair.range(withOutlier, {}));
    EXPECT_EQ(pair.box1.y1, alone1.y1);
    EXPECT_EQ(pair.box1.x1, alone1.x1);
    EXPECT_EQ(pair.box2.x0, alone2.x0);
    ASSERT_TRUE(pair.range(ties, {outlier}));
    const double outlierRow = std::atan2(0.3, 1.2) * pair.C1.fy + pair.C1.cy;
    EXPECT_GT(pair.box1.y1, outlierRow);
    EXPECT_GT(pair.box1.y1, alone1.y1);
}

TEST(DisparityRange, RowsOfTheTwoPointWindowsMustMeet) {
    // The second grid's rows lie 100 lower: the spans still share rows, the point windows do not.
    RectifiedPair pair;
    pair.C2.cy += 100.0;
    ASSERT_TRUE(pair.range(cluster(), {}));
    EXPECT_TRUE(pair.box1.isEmpty());
    EXPECT_TRUE(pair.box2.isEmpty());
    // 50 rows lower they do meet.
    pair.C2.cy -= 50.0;
    ASSERT_TRUE(pair.range(cluster(), {}));
    EXPECT_FALSE(pair.box1.isEmpty());
    EXPECT_EQ(pair.box1.y0, pair.box2.y0);
}

TEST(RowSpans, FootprintAcrossTheRowSeam) {
    PairRangeEstimator estimator;
    const CorrectedCalibration grid = rectifiedGrid(1000);
    const Calibration camera = frameCalibration(800, 600, 700.0);
    std::vector<RowSpan> spans;
    // Looking along +z: the middle rows only.
    estimator.rowSpans(grid, camera, identity3(), spans);
    ASSERT_EQ(spans.size(), 2000u);
    EXPECT_LE(spans[1000].first, 500);
    EXPECT_GE(spans[1000].last, 500);
    EXPECT_GT(spans[0].first, spans[0].last);
    // Turned half round about x: the footprint straddles the seam at row 0 = row 2000.
    estimator.rowSpans(grid, camera, rotation({1, 0, 0}, M_PI), spans);
    for (const std::size_t row : {std::size_t(0), std::size_t(10), std::size_t(1990), std::size_t(1999)}) {
        EXPECT_LE(spans[row].first, 500) << row;
        EXPECT_GE(spans[row].last, 500) << row;
    }
    EXPECT_GT(spans[1000].first, spans[1000].last);
    // A photo wider than the grid's columns reach: rows crossed on one side take the other from
    // the image edge.
    const Calibration wide = frameCalibration(800, 600, 100.0);
    estimator.rowSpans(grid, wide, rotation({0, 1, 0}, 1.2), spans);
    int fromEdge = 0;
    for (const RowSpan& s : spans)
        fromEdge += s.last == 999 || s.first == 0;
    EXPECT_GT(fromEdge, 0);
}

}  // namespace
