/*
 * Checks the measures of the sparse cloud against values worked out by hand on small scenes. Free
 * helpers build regions and compare boxes, and a fixture places projections at known pixel offsets
 * from where their points appear, so that the expected errors are simple numbers. Several tests
 * edit the records in place between measurements, which also shows which results are computed
 * afresh and which are cached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/tie_points/world_transform.h"

namespace {

using namespace point_cloud_test;

Region nullRegion() {
    Region region;
    setIdentityTransform(region);
    return region;
}

// The size is the full extent, not half of it: centre 3 with size 2 covers 2 to 4, and points on
// the faces count as inside.
Region box(const vector3d& centre, const vector3d& size) {
    Region region = nullRegion();
    region.center = centre;
    region.size = size;
    return region;
}

// Compares exactly, which works because the tests use small whole numbers that float holds without
// rounding.
void expectBox(const box3d& b, const vector3d& min, const vector3d& max) {
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(b.min[a], min[a]) << "axis " << a;
        EXPECT_EQ(b.max[a], max[a]) << "axis " << a;
    }
}

// An empty box is inverted, with its minimum above its maximum, so the first point added replaces
// both limits.
void expectEmpty(const box3d& b) {
    expectBox(b, {DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX});
}

matrix4d identity4() {
    matrix4d M;
    // Only the diagonal is set; the other elements rely on a new matrix4d being zero.
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    return M;
}

TEST(PointCloudBounds, PercentilesWithoutRegionExactBoundsWithOne) {
    PointCloud cloud;
    expectEmpty(cloud.boundsOf(identity4(), nullRegion()));  // no points

    cloud.setPoints(makePoints({point(3, 4, 5, 0), point(-100, -100, -100, 1, 0)}));
    expectEmpty(cloud.boundsOf(identity4(), nullRegion()));  // one valid point
    // The second valid point is enough for percentiles: ranks 0 and 1 are then the minimum and
    // maximum. It is appended without any update call, so the valid count has to come from the
    // records as they are now.
    cloud.pointsRef()->records().push_back(point(1, 8, -2, 2));
    expectBox(cloud.boundsOf(identity4(), nullRegion()), {1, 4, -2}, {3, 8, 5});

    // Ten valid points 0 ... 9 in shuffled order: ranks 1 and 9 without a region.
    std::vector<PointCloud::Point> points;
    for (int v : {7, 2, 9, 0, 4, 1, 8, 3, 6, 5})
        points.push_back(point(static_cast<float>(v), static_cast<float>(10 * v), static_cast<float>(-v), 0));
    points.push_back(point(50, 50, 50, 0, PointCloud::Selected));  // not valid
    cloud.setPoints(makePoints(points));
    // The z values are negated, so the cut falls on the other end of the points: rank 1 of -9 ...
    // 0 is -8, and rank 9 is 0.
    expectBox(cloud.boundsOf(identity4(), nullRegion()), {1, 10, -8}, {9, 90, 0});
    // A region of size zero is no region, wherever it lies.
    expectBox(cloud.boundsOf(identity4(), box({100, 100, 100}, {0, 0, 0})), {1, 10, -8}, {9, 90, 0});

    // With a region: the exact bounds of the points inside it, tested before the mapping.
    expectBox(cloud.boundsOf(identity4(), box({5, 50, -5}, {20, 200, 20})), {0, 0, -9}, {9, 90, 0});
    expectBox(cloud.boundsOf(identity4(), box({3, 30, -3}, {2, 20, 2})), {2, 20, -4}, {4, 40, -2});
    // This region covers x from 3.25 to 3.75, between the points at 3 and 4, so nothing is inside.
    expectEmpty(cloud.boundsOf(identity4(), box({3.5, 0, 0}, {0.5, 0.5, 0.5})));

    // Output coordinates: doubled and shifted by (1, 0, 0), with W = 1.
    matrix4d M = identity4();
    M(0, 0) = M(1, 1) = M(2, 2) = 2;
    M(0, 3) = 1;
    // The points 2 to 4 pass the region and are then mapped, x = 2 giving 5 and x = 4 giving 9.
    // Testing after the mapping would keep only point 1, which lands on (3, 20, -2).
    expectBox(cloud.boundsOf(M, box({3, 30, -3}, {2, 20, 2})), {5, 40, -8}, {9, 80, -4});
    expectBox(cloud.boundsOf(WorldTransform(M), nullRegion()), {3, 20, -16}, {19, 180, 0});
}

TEST(PointCloudAxes, PrincipalAxesFollowTheSpread) {
    PointCloud cloud;
    const auto isIdentity = [](const matrix3d& R) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (R(i, j) != (i == j ? 1.0 : 0.0))
                    return false;
        return true;
    };
    EXPECT_TRUE(isIdentity(cloud.principalAxes()));
    // The single point is invalid, so it must count as no point at all.
    cloud.setPoints(makePoints({point(1, 2, 3, 0, 0)}));
    EXPECT_TRUE(isIdentity(cloud.principalAxes()));

    // Along (1, 2, 2)/3 with a smaller spread along (2, -2, 1)/3 and a little along (2, 1, -2)/3.
    const vector3d a(1.0 / 3, 2.0 / 3, 2.0 / 3), b(2.0 / 3, -2.0 / 3, 1.0 / 3), c(2.0 / 3, 1.0 / 3, -2.0 / 3);
    // The fixed seed gives the same points on each run.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<PointCloud::Point> points;
    for (int i = 0; i < 400; ++i) {
        // The centre lies away from the origin, so the axes come out right only if the mean is
        // subtracted. The half-widths 10, 3 and 0.5 are far enough apart to fix the order of the
        // axes.
        const vector3d p = vector3d(5, -3, 2) + (10 * u(rng)) * a + (3 * u(rng)) * b + (0.5 * u(rng)) * c;
        points.push_back(point(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 0));
    }
    cloud.setPoints(makePoints(points));
    const matrix3d R = cloud.principalAxes();
    const vector3d r0(R(0, 0), R(0, 1), R(0, 2)), r1(R(1, 0), R(1, 1), R(1, 2)),
        r2(R(2, 0), R(2, 1), R(2, 2));
    // The sign of a singular vector is arbitrary, hence the absolute value. A cosine within 1e-3
    // of 1 allows about 2.6 degrees of tilt from the random sample, and 1e-2 about 8 degrees.
    EXPECT_NEAR(std::fabs(dot(r0, a)), 1, 1e-3);
    EXPECT_NEAR(std::fabs(dot(r1, b)), 1, 1e-2);
    EXPECT_NEAR(std::fabs(dot(r2, c)), 1, 1e-2);
    for (const auto& pair : {std::make_pair(r0, r1), std::make_pair(r0, r2), std::make_pair(r1, r2)})
        EXPECT_NEAR(dot(pair.first, pair.second), 0, 1e-12);
    for (const vector3d& r : {r0, r1, r2})
        EXPECT_NEAR(dot(r, r), 1, 1e-12);
    EXPECT_NEAR(dot(cross(r0, r1), r2), 1, 1e-12);  // right-handed
}

class PointCloudErrorTest : public testing::Test, public CloudScene {
protected:
    // A projection of the point of `track` in the camera, moved by (du, dv) from its true pixel.
    void observe(int32_t camera, uint32_t track, double du, double dv) {
        auto part = cloud->projectionsRef(camera);
        // The first observation of a camera creates its list; later ones append to it. Calls for
        // one camera must therefore come in rising track order, as cameraError expects.
        if (!part) {
            part = std::make_shared<PointCloud::Projections>();
            cloud->setProjections(camera, part);
        }
        // The track serves as the position in the list, so the test has to store the point of
        // track t as record t.
        const auto& p = cloud->pointsRef()->records()[track];
        const ImagePoint pixel = pixelOf(camera, {p.x, p.y, p.z});
        part->records().push_back(
            {static_cast<float>(pixel.u - du), static_cast<float>(pixel.v - dv), track});
    }

    void error(int32_t camera, uint64_t& count, double& rms, double& max) {
        cloud->cameraError(frame->camera(camera), count, rms, max);
    }
};

TEST_F(PointCloudErrorTest, PerCameraAndOverall) {
    addCamera(0, {0, 0, 0});
    addCamera(1, {1, 0, 0});
    addCamera(2, {0, 0, 0}, false);
    std::vector<PointCloud::Point> points;
    for (uint32_t t = 0; t < 6; ++t)
        points.push_back(point(0.25f * t, 0.5f, 10, t, t == 5 ? 0u : uint32_t(PointCloud::Valid)));
    cloud->setPoints(makePoints(points));
    observe(0, 0, 1, 0);
    observe(0, 1, 0, -1);
    observe(0, 5, 9, 9);                                       // the point is invalid
    cloud->projectionsRef(0)->records().push_back({0, 0, 8});  // a track without point
    observe(1, 0, 2, 0);
    observe(1, 3, 0, 2);
    observe(2, 0, 5, 5);

    uint64_t count;
    double rms, max;
    error(0, count, rms, max);
    // Of the four projections, those of tracks 0 and 1 count; track 5 has an invalid point and
    // track 8 has none.
    EXPECT_EQ(count, 2u);
    EXPECT_NEAR(rms, 1, 1e-4);
    EXPECT_NEAR(max, 1, 1e-4);
    error(2, count, rms, max);  // unaligned
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(rms, 0);
    cloud->cameraError(nullptr, count, rms, max);
    EXPECT_EQ(count, 0u);

    cloud->reprojectionError(count, rms, max);
    EXPECT_EQ(count, 4u);
    // The squared errors are 1, 1, 4 and 4, with mean 2.5. Averaging the two cameras' rms values
    // would give 1.5 instead. Camera 2 is unaligned and adds nothing.
    EXPECT_NEAR(rms, std::sqrt(2.5), 1e-4);
    EXPECT_NEAR(max, 2, 1e-4);
    PointCloud lone;
    lone.reprojectionError(count, rms, max);
    EXPECT_EQ(count, 0u);

    // Projections out of track order are partly missed until sorted.
    cloud->projectionsRef(1)->records().push_back({0, 0, 1});
    error(1, count, rms, max);
    EXPECT_EQ(count, 2u);  // tracks 0 and 3 are found; the cursor is past track 1 by then
    // Sorting puts the projections in the order 0, 1, 3, so the one of track 1 is found as well.
    cloud->sortByTrack();
    error(1, count, rms, max);
    EXPECT_EQ(count, 3u);
}

TEST_F(PointCloudErrorTest, SkipsAheadOverLongPointLists) {
    addCamera(0, {0, 0, 0});
    std::vector<PointCloud::Point> points;
    for (uint32_t i = 0; i < 30000; ++i)
        points.push_back(point(0, 0, 10, 2 * i));  // even tracks only
    cloud->setPoints(makePoints(points));
    auto part = std::make_shared<PointCloud::Projections>();
    // Mixes neighbouring tracks with long gaps, and odd tracks that have no point. The last,
    // 59999, lies beyond the final point at 59998, so the search must end at the list's size
    // without reading there.
    const std::vector<uint32_t> tracks = {0,    3,     10,    11,    20,    22,    220,  2000,
                                          2002, 20000, 20001, 20002, 20022, 59998, 59999};
    for (uint32_t t : tracks)
        part->records().push_back({500, 400, t});
    cloud->setProjections(0, part);
    uint64_t count;
    double rms, max;
    error(0, count, rms, max);
    EXPECT_EQ(count, 11u);  // every even track
    // The points lie on the optical axis and show exactly at (500, 400), so any wrong match would
    // still give 0; the count is what proves the search.
    EXPECT_EQ(max, 0);
}

TEST_F(PointCloudErrorTest, StationCamerasMeasureTheirDirections) {
    const auto station = frameBase->addCameraGroupWithKey(2);
    station->setType(CameraGroup::Station);
    // The camera is away from the origin, so applying its translation to the directions would
    // change the errors.
    addCamera(0, {4, 4, 4});
    frameBase->camera(0)->setGroup(station);
    // Directions from the camera centre: (0.1, 0, 1) shows at (600, 400) whatever the centre.
    cloud->setGroupPoints(2, makePoints({point(0.1f, 0, 1, 0), point(0, 0.2f, 1, 3), point(0, 0, 1, 4, 0)}));
    cloud->setProjections(0, std::make_shared<PointCloud::Projections>());
    cloud->projectionsRef(0)->records() = {{597, 400, 0}, {500, 604, 3}, {0, 0, 4}};
    uint64_t count;
    double rms, max;
    error(0, count, rms, max);
    EXPECT_EQ(count, 2u);
    // The errors are 3 pixels in u and 4 in v, so the rms is sqrt((9 + 16) / 2). The third
    // direction is invalid and is left out.
    EXPECT_NEAR(rms, std::sqrt(12.5), 1e-3);
    EXPECT_NEAR(max, 4, 1e-3);

    // For a group of another type the directions are not used, and with no main points nothing is
    // left to measure.
    station->setType(CameraGroup::Folder);
    error(0, count, rms, max);
    EXPECT_EQ(count, 0u);
}

TEST(PointCloudCounts, ValidCountIsCachedAndOverlapCountsWhatIsInMemory) {
    PointCloud cloud;
    cloud.setPoints(pointsOfTracks({0, 1, 2}, {1, 0, 3}));
    cloud.setGroupPoints(1, pointsOfTracks({0, 1}));
    // Two of the three main points have the valid bit (flags 1 and 3), and both group points do.
    EXPECT_EQ(cloud.countValidPoints(), 4u);
    EXPECT_EQ(cloud.validPointCount(), 4);
    cloud.pointsRef()->records()[1].flags = PointCloud::Valid;
    // The flag was changed directly, so the cached 4 stays until updatePointCount is called.
    EXPECT_EQ(cloud.validPointCount(), 4);
    cloud.updatePointCount();
    EXPECT_EQ(cloud.validPointCount(), 5);

    EXPECT_EQ(cloud.effectiveOverlap(), 0);  // no tracks
    cloud.setTracks(makeTracks(1000));
    for (int32_t key : {1, 2, 3})
        cloud.setProjections(key, projectionsOfTracks(std::vector<uint32_t>(800, 0)));
    // Three lists of 800 over 1000 tracks give 2.4. All projections name track 0, so the measure
    // counts records, not distinct tracks.
    EXPECT_DOUBLE_EQ(cloud.effectiveOverlap(), 2.4);
    // A list whose file was not read counts as empty.
    auto unread = std::make_shared<PointCloud::Projections>();
    unread->path() = "nowhere.ply";
    unread->setLoaded(false);
    unread->setCount(800);
    cloud.setProjections(4, unread);
    // Using the count of 800 set on the unread list would give 3.2.
    EXPECT_DOUBLE_EQ(cloud.effectiveOverlap(), 2.4);
}

}  // namespace
