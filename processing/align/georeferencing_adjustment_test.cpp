#include "processing/align/georeferencing_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/rotation.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The camera row's centres (stations) and marker positions.
const synthetic::Scene kRow = synthetic::cameraRow();

using synthetic::maxDifference;
using synthetic::similarity;

// Referenced cameras and markers, all consistent with one similarity; a marker with a
// reference but no projection; a camera without a sensor.
struct GeoreferenceScene : SyntheticChunk {
    explicit GeoreferenceScene(const matrix4d& truth) {
        for (const vector3d& c : kRow.stations) {
            addAlignedCamera(c);
            cameras.back()->reference.location = transformPointProjective(truth, c);
            cameras.back()->reference.locationSet = true;
        }
        for (const vector3d& p : kRow.markers) {
            const auto m = addPlacedMarker("m", p, {cameras[0], cameras[2], cameras[3]});
            m->reference.location = transformPointProjective(truth, p);
            m->reference.locationSet = true;
        }
        const auto unseen = addMarker("unseen");
        unseen->reference.location = {1e6, 1e6, 1e6};
        unseen->reference.locationSet = true;
        const auto sensorless = addCamera("");
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
        sensorless->setTransform(T);
        sensorless->reference.location = {-1e6, 0, 0};
        sensorless->reference.locationSet = true;
    }
};

TEST(AdjustChunkTransform, PerturbedAndShearedStartsComeBackToTheSimilarity) {
    const matrix4d truth = similarity(2.5, {100, -50, 20});
    const double otherAxis[3] = {0.25, -0.1, 0.6};
    matrix4d sheared = truth;
    sheared(0, 1) += 0.3;
    sheared(2, 0) -= 0.2;
    const matrix4d starts[] = {similarity(2.6, {100.5, -49.0, 20.3}, otherAxis), sheared};
    for (const matrix4d& start : starts) {
        GeoreferenceScene scene(truth);
        matrix4d M = start;
        ASSERT_TRUE(adjustChunkTransform(scene.chunk, M));
        EXPECT_LT(maxDifference(M, truth), 1e-6);
        EXPECT_EQ(M(3, 0), 0.0);
        EXPECT_EQ(M(3, 1), 0.0);
        EXPECT_EQ(M(3, 2), 0.0);
        EXPECT_EQ(M(3, 3), 1.0);
    }
}

TEST(AdjustChunkTransform, WithoutDataTheStartIsRebuiltAsASimilarity) {
    SyntheticChunk scene;
    const matrix4d truth = similarity(2.0, {1, 2, 3});
    matrix4d M = truth;
    M(0, 1) += 0.5;  // shear, dropped
    ASSERT_TRUE(adjustChunkTransform(scene.chunk, M));
    // The columns of the 3x3 part are orthogonal with one length.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            EXPECT_NEAR(M(0, a) * M(0, b) + M(1, a) * M(1, b) + M(2, a) * M(2, b), 0.0, 1e-12);
    const double s0 = std::sqrt(M(0, 0) * M(0, 0) + M(1, 0) * M(1, 0) + M(2, 0) * M(2, 0));
    const double s2 = std::sqrt(M(0, 2) * M(0, 2) + M(1, 2) * M(1, 2) + M(2, 2) * M(2, 2));
    EXPECT_NEAR(s0, s2, 1e-12);
    EXPECT_EQ(M(0, 3), 1.0);
}

TEST(AdjustChunkTransform, ProblemTakesOnlyObservedMarkersAndCamerasWithSensors) {
    const matrix4d truth = similarity(2.5, {100, -50, 20});
    GeoreferenceScene scene(truth);
    GeoreferenceProblem problem;
    setUpGeoreferenceProblem(scene.chunk, problem);
    EXPECT_EQ(problem.cameras.size(), 4u);
    EXPECT_EQ(problem.cameraPairs.size(), 4u);
    ASSERT_EQ(problem.markers.size(), 3u);  // the unseen marker is left out
    EXPECT_EQ(problem.blockCount, 3u);
    EXPECT_EQ(problem.markers[0].observations.size(), 3u);

    scene.base->accuracyMarkers = 0.0;  // markers held at their references: no blocks
    GeoreferenceProblem fixed;
    setUpGeoreferenceProblem(scene.chunk, fixed);
    EXPECT_EQ(fixed.markers.size(), 3u);
    EXPECT_EQ(fixed.blockCount, 0u);
    matrix4d M = similarity(2.6, {100.5, -49.0, 20.3});
    ASSERT_TRUE(adjustChunkTransform(scene.chunk, M));
    EXPECT_LT(maxDifference(M, truth), 1e-5);  // pixels rounded to floats
}

TEST(AdjustChunkTransform, ZeroAccuraciesGiveAFiniteResult) {
    const matrix4d truth = similarity(2.5, {100, -50, 20});
    GeoreferenceScene scene(truth);
    scene.base->accuracyCameras = 0.0;
    scene.base->accuracyProjections = 0.0;
    matrix4d M = similarity(2.6, {100.5, -49.0, 20.3});
    ASSERT_TRUE(adjustChunkTransform(scene.chunk, M));
    EXPECT_LT(maxDifference(M, truth), 1e-6);
}

// The normal equations against central differences of the cost: g = −∇cost / 2 and the
// Gauss-Newton matrix matches the derivative of that gradient at a point of zero residual only,
// so only the gradients are compared, at a point away from the optimum.
TEST(GeoreferenceProblemDerivatives, GradientsMatchDifferences) {
    const matrix4d truth = similarity(2.5, {100, -50, 20});
    GeoreferenceScene scene(truth);
    GeoreferenceProblem problem;
    setUpGeoreferenceProblem(scene.chunk, problem);
    std::vector<double> globals = {0.25, -0.1, 0.6, 2.6, 100.5, -49.0, 20.3};
    std::vector<double> blocks = problem.blocks;
    for (std::size_t k = 0; k < problem.markers.size(); ++k)
        for (int i = 0; i < 3; ++i)
            blocks[3 * k + i] = problem.markers[k].reference[i] + 0.01 * (i + 1);
    problem.linearize(globals.data(), blocks.data());
    auto difference = [&](std::vector<double>& v, std::size_t i) {
        const double h = 1e-6 * std::max(1.0, std::fabs(v[i]));
        const double x = v[i];
        v[i] = x + h;
        const double up = problem.cost(globals.data(), blocks.data());
        v[i] = x - h;
        const double down = problem.cost(globals.data(), blocks.data());
        v[i] = x;
        return -(up - down) / (4.0 * h);
    };
    for (std::size_t i = 0; i < globals.size(); ++i) {
        const double expected = difference(globals, i);
        EXPECT_NEAR(problem.g[i], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "global " << i;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const double expected = difference(blocks, i);
        EXPECT_NEAR(problem.h[i], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "block " << i;
    }
}

}  // namespace
