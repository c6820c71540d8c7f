/*
 * Checks the closed-form chunk transform against scenes whose similarity is known in advance.
 * Cameras and markers are placed at exact positions in the chunk, and their references are those
 * positions mapped by a chosen transform, so the expected matrix is that transform. The cases
 * cover the fit itself, the weighting between cameras and markers, a degenerate fit and the
 * fallback to scale bars.
 */
#include "processing/align/transformation_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "numerics/rotation.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The camera row's centres (stations) and marker positions.
const synthetic::Scene kRow = synthetic::cameraRow();

using synthetic::maxDifference;
using synthetic::similarity;

// Four referenced cameras mapped by one similarity, three referenced markers by another.
struct TwoKindsScene : SyntheticChunk {
    // The cameras come first because the markers are projected into cameras[0] and cameras[3]. Two
    // views let each marker be triangulated, and taking the first and last of the four gives the
    // wider baseline along the row. Each kind alone fits its own similarity exactly, so the fitted
    // matrix shows which kind dominated.
    TwoKindsScene(const matrix4d& cameraTruth, const matrix4d& markerTruth) {
        for (const vector3d& c : kRow.stations) {
            addAlignedCamera(c);
            cameras.back()->reference.location = transformPointProjective(cameraTruth, c);
            cameras.back()->reference.locationSet = true;
        }
        for (const vector3d& p : kRow.markers) {
            const auto m = addPlacedMarker("m", p, {cameras[0], cameras[3]});
            m->reference.location = transformPointProjective(markerTruth, p);
            m->reference.locationSet = true;
        }
    }
};

TEST(EstimateChunkTransform, ThreePairsRecoverTheSimilarity) {
    const matrix4d truth = similarity(2.5, {100, -50, 20}, 1.0);
    SyntheticChunk scene;
    // Three pairs are the least that still reach the fit; one fewer would switch to the scale
    // bars.
    for (int i = 0; i < 3; ++i) {
        const auto camera = scene.addAlignedCamera(kRow.stations[i]);
        camera->reference.location = transformPointProjective(truth, kRow.stations[i]);
        camera->reference.locationSet = true;
    }
    matrix4d M;
    ASSERT_TRUE(estimateChunkTransform(scene.chunk, M));
    EXPECT_LT(maxDifference(M, truth), 1e-9);
}

// Camera and marker references contradict each other on purpose: scales 2 and 3, with different
// rotations and translations. No single similarity satisfies both, so the outcome depends on the
// weights alone. For accuracies 1e-6 and 1e6 the weights are 1e6 and 1e-6, a ratio of 1e12.
TEST(EstimateChunkTransform, AccuracyTableDecidesWhichKindLeads) {
    const matrix4d cameraTruth = similarity(2.0, {10, 20, 30}, 1.0);
    const matrix4d markerTruth = similarity(3.0, {-5, 0, 8}, -0.5);
    struct Case {
        double cameraAccuracy, markerAccuracy;
        const char* leader;  // "cameras", "markers" or "mixed"
    } cases[] = {
        // A zero accuracy sets its kind aside (weight 1e-10), unless both are zero.
        {0.0, 0.0, "mixed"},    {0.0, 5.0, "markers"},  {5.0, 0.0, "cameras"},
        {1e-6, 1e6, "cameras"}, {1e6, 1e-6, "markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cameraAccuracy) + " / " + std::to_string(c.markerAccuracy));
        TwoKindsScene scene(cameraTruth, markerTruth);
        scene.base->accuracyCameras = c.cameraAccuracy;
        scene.base->accuracyMarkers = c.markerAccuracy;
        matrix4d M;
        ASSERT_TRUE(estimateChunkTransform(scene.chunk, M));
        const std::string leader = c.leader;
        if (leader == "cameras") {
            // The tolerance is looser than in the exact fit because the other kind still pulls
            // slightly on the result.
            EXPECT_LT(maxDifference(M, cameraTruth), 1e-4);
        } else if (leader == "markers") {
            EXPECT_LT(maxDifference(M, markerTruth), 1e-4);
        } else {
            // Both weigh 1: the same fit as equal non-zero accuracies.
            EXPECT_GT(maxDifference(M, cameraTruth), 0.1);
            // A mixed fit must stay clear of both truths, which rules out one kind having been
            // dropped.
            EXPECT_GT(maxDifference(M, markerTruth), 0.1);
            TwoKindsScene equal(cameraTruth, markerTruth);
            // Here both kinds weigh 1/7. A factor common to all weights does not move a least
            // squares minimum, so this must match the zero-accuracy fit, where both weigh 1.
            equal.base->accuracyCameras = equal.base->accuracyMarkers = 7.0;
            matrix4d E;
            ASSERT_TRUE(estimateChunkTransform(equal.chunk, E));
            EXPECT_LT(maxDifference(M, E), 1e-9);
        }
    }
}

// Three pairs are enough to reach the fit, but their chunk positions are one and the same point.
// With no spread in the source, no scale or rotation can map it to three different references.
TEST(EstimateChunkTransform, CoincidingCentresFailWithAMessage) {
    SyntheticChunk scene;
    for (int i = 0; i < 3; ++i) {
        const auto camera = scene.addAlignedCamera({1, 2, 3});
        camera->reference.location = {double(i), 0, 0};
        camera->reference.locationSet = true;
    }
    matrix4d M;
    // A marker value that shows whether a failed call wrote to the output.
    M(0, 0) = 42.0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(estimateChunkTransform(scene.chunk, M));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't estimate transformation\n");
    EXPECT_EQ(M(0, 0), 42.0);
    // A null chunk returns before anything is printed or written.
    EXPECT_FALSE(estimateChunkTransform(nullptr, M));
}

// Two referenced cameras and a scale bar between two markers: scale alone.
TEST(EstimateChunkTransform, FewPairsTakeTheScaleFromBars) {
    // The limits around the smallest accepted reference length: exactly eps is rejected by the
    // strict comparison, while 2 * eps passes.
    const double eps = std::numeric_limits<double>::epsilon();
    struct Case {
        double referenceDistance;
        bool expected;
    } cases[] = {{8.0, true}, {eps, false}, {2 * eps, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.referenceDistance);
        SyntheticChunk scene;
        const auto a = scene.addAlignedCamera({0, 0, 0});
        const auto b = scene.addAlignedCamera({2, 0, 0});
        // Only these two cameras are given reference locations, which makes two pairs, one short
        // of the fit.
        for (const auto& camera : {a, b}) {
            camera->reference.location = {5, 5, 5};
            camera->reference.locationSet = true;
        }
        const auto m0 = scene.addPlacedMarker("m0", {0, 0, 10}, {a, b});
        const auto m1 = scene.addPlacedMarker("m1", {2, 0, 10}, {a, b});  // 2 apart
        const auto bar = scene.addScalebar(m0, m1);
        bar->reference.distance = c.referenceDistance;
        bar->reference.distanceSet = true;
        // The current transform has a rotation and a translation so that the test can tell them
        // apart in the result: the rotation must be kept and (9, 9, 9) must not appear.
        ChunkTransform current;
        const double axis[3] = {0.1, 0.2, 0.3};
        angleAxisToRotation(axis, current.storedRotation, nullptr);
        current.rotationSet = true;
        current.storedTranslation = {9, 9, 9};
        current.translationSet = true;
        scene.base->setTransform(current);

        matrix4d M;
        ASSERT_EQ(estimateChunkTransform(scene.chunk, M), c.expected);
        if (!c.expected)
            continue;
        // The markers are 2 apart in the chunk, so a reference of 8 gives a scale of 4.
        const double s = c.referenceDistance / 2.0;
        for (int i = 0; i < 3; ++i) {
            // The tolerance scales with s. In the 2 * eps case s is about 2.2e-16, and a fixed
            // tolerance would accept a matrix of zeros.
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(M(i, j), s * current.storedRotation(i, j), 1e-6 * s);
            EXPECT_EQ(M(i, 3), 0.0);
        }
        EXPECT_EQ(M(3, 3), 1.0);
    }
}

// No camera or marker is given a reference location, so the outcome rests on the bars alone. The
// first bar has a valid distance but one end seen by a single camera, which leaves its length
// unmeasured.
TEST(EstimateChunkTransform, NoUsableBarGivesNothing) {
    SyntheticChunk scene;
    const auto a = scene.addAlignedCamera({0, 0, 0});
    const auto b = scene.addAlignedCamera({2, 0, 0});
    const auto m0 = scene.addPlacedMarker("m0", {0, 0, 10}, {a, b});
    const auto m1 = scene.addPlacedMarker("m1", {2, 0, 10}, {a});  // cannot be triangulated
    const auto bar = scene.addScalebar(m0, m1);
    bar->reference.distance = 4.0;
    bar->reference.distanceSet = true;
    matrix4d M;
    EXPECT_FALSE(estimateChunkTransform(scene.chunk, M));
    // The first bar is still in the chunk, so this call goes through two bars and must reject
    // both.
    const auto cameraBar = scene.addScalebar(a, b);  // bars between cameras are skipped
    cameraBar->reference.distance = 4.0;
    cameraBar->reference.distanceSet = true;
    EXPECT_FALSE(estimateChunkTransform(scene.chunk, M));
}

}  // namespace
