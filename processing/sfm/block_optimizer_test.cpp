#include "processing/sfm/block_optimizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "processing/sfm/synthetic_block.h"

namespace SFM {
namespace {

using synthetic::exactArc;
using synthetic::reprojectionRms;
using synthetic::SceneOptions;

// The exact arc of the given size at the truth (without directions when no station is shared),
// moved a few pixels off it by the seed.
CameraBlock arcBlock(int cameras, int points, int markers, bool sharedStation, std::uint64_t seed,
                     void (*setUp)(CameraBlock&) = nullptr) {
    SceneOptions o = exactArc();
    o.cameras = cameras;
    o.points = points;
    o.markers = markers;
    o.sharedStation = sharedStation;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
    if (setUp)
        setUp(block);
    synthetic::perturb(block, synthetic::fewPixelsOff(), seed);
    return block;
}

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

bool sameBits(const double* a, const double* b, int n) {
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

BlockOptimizerOptions quiet(int iterations) {
    BlockOptimizerOptions options;
    options.verbosity = 0;
    options.iterations = iterations;
    options.tolerance = 0.0;
    return options;
}

// The sizes of the reduced blocks, in block order.
std::vector<std::uint64_t> reducedSizes(BlockOptimizer& optimizer) {
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t b = 0; b < optimizer.reducedBlockCount(); ++b)
        sizes.push_back(optimizer.blockSize(b));
    return sizes;
}

struct LastProgress final : Progress {
    void progress(double percent) override {
        last = percent;
        ++calls;
    }
    void status(const char*) override {}
    double last = -1.0;
    int calls = 0;
};

TEST(BlockOptimizer, RecoversAPerturbedBlock) {
    synthetic::Scene scene = synthetic::makeScene(exactArc());
    // Camera 0 sees the first direction too, from another station: no view of the line.
    scene.observations.push_back({0, static_cast<std::uint32_t>(exactArc().points), 3.0, -3.0});
    CameraBlock block = synthetic::makeBlock(scene, synthetic::Poses::Truth);
    // Block units are half the world's: the bar's world length halves, its weight doubles.
    block.transform.scaleSet = true;
    block.transform.storedScale = 2.0;
    const double trueLength = distance(block.markers[0].position, block.markers[1].position);
    BlockScalebar bar;
    bar.end0 = 0;
    bar.end1 = 1;
    bar.distance = 2.0 * trueLength;
    bar.weight = 1.0;
    block.scalebars.push_back(bar);

    synthetic::perturb(block, synthetic::fewPixelsOff(), 3);
    block.points[0].flags |= kBlockFixed;
    block.points[1].flags = 0;
    const BlockPoint fixedPoint = block.points[0], invalidPoint = block.points[1];
    ASSERT_GT(reprojectionRms(block), 0.01);

    BlockOptimizer optimizer(block);
    LastProgress progress;
    // Two threads run the parallel loops without crowding a machine that runs tests side by side.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(2);
    const bool solved = optimizer.run(quiet(30), &progress);
    omp_set_num_threads(threads);
    ASSERT_TRUE(solved);
    EXPECT_LT(reprojectionRms(block), 1e-6);
    EXPECT_NEAR(distance(block.markers[0].position, block.markers[1].position), trueLength, 1e-7);
    EXPECT_EQ(progress.last, 100.0);

    // 498 tie points and 20 lines; the sensor, 8 of 9 stations, 9 of 10 cameras, 3 markers.
    EXPECT_EQ(optimizer.pointBlockCount(), 518u);
    EXPECT_EQ(optimizer.reducedBlockCount(), 21u);
    EXPECT_TRUE(sameBits(block.points[0].position, fixedPoint.position, 3));
    EXPECT_TRUE(sameBits(block.points[1].position, invalidPoint.position, 3));
    for (const BlockCamera& c : block.cameras) {
        const double* R = c.rotation;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(R[3 * a] * R[3 * b] + R[3 * a + 1] * R[3 * b + 1] + R[3 * a + 2] * R[3 * b + 2],
                            a == b ? 1.0 : 0.0, 1e-13);
    }
    const double origin[3] = {0, 0, 0};
    for (const BlockLine& l : block.lines)
        EXPECT_NEAR(distance(l.direction, origin), 1.0, 1e-15);
}

// How the gauge is held, seen in the reduced blocks (sensor first, then each station followed
// by its cameras) and after a run.
TEST(BlockOptimizer, GaugeWithoutReferences) {
    struct GaugeCase {
        std::string name;
        void (*setUp)(CameraBlock&);
        std::vector<std::uint64_t> sizes;
        bool firstHeld;  // the first station and its first camera stay where they were in a run
        bool sphere;     // the last station keeps its distance to the first
    };
    const GaugeCase cases[] = {
        {"nothing fixed, no scale", [](CameraBlock&) {}, {3, 3, 3, 2, 3}, true, true},
        {"scale set", [](CameraBlock& b) { b.transform.scaleSet = true; }, {3, 3, 3, 3, 3}, true, false},
        {"a fixed camera", [](CameraBlock& b) { b.cameras[1].fixed = 1; }, {3, 3, 3, 3, 3, 3}, false, false},
        {"one station",
         [](CameraBlock& b) {
             for (BlockCamera& c : b.cameras)
                 c.station = 0;
             b.stations.resize(1);
         },
         {3, 3, 3},
         true,
         false},
        {"references",
         [](CameraBlock& b) {
             b.transform.scaleSet = b.transform.rotationSet = b.transform.translationSet = true;
             for (BlockCamera& c : b.cameras) {
                 c.hasReference = 1;
                 c.referenceWeight = 1.0;
                 std::copy(b.stations[c.station].position, b.stations[c.station].position + 3, c.reference);
             }
         },
         {3, 3, 3, 3, 3, 3, 3},
         false,
         false},
    };
    for (const GaugeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = arcBlock(3, 30, 0, false, 11, c.setUp);
        const CameraBlock before = block;
        {
            BlockOptimizer optimizer(block);
            ASSERT_TRUE(optimizer.run(quiet(0), nullptr));
            EXPECT_EQ(reducedSizes(optimizer), c.sizes);
        }
        // Seen from one station alone the points have no depth: nothing more to run.
        if (block.stations.size() < 2)
            continue;
        BlockOptimizer optimizer(block);
        ASSERT_TRUE(optimizer.run(quiet(5), nullptr));
        EXPECT_EQ(sameBits(block.stations[0].position, before.stations[0].position, 3) &&
                      sameBits(block.cameras[0].rotation, before.cameras[0].rotation, 9),
                  c.firstHeld);
        const std::size_t last = block.stations.size() - 1;
        if (c.sphere) {
            EXPECT_NEAR(distance(block.stations[0].position, block.stations[last].position),
                        distance(before.stations[0].position, before.stations[last].position), 1e-12);
        } else {
            EXPECT_GT(std::fabs(distance(block.stations[0].position, block.stations[last].position) -
                                distance(before.stations[0].position, before.stations[last].position)),
                      1e-9);
        }
    }
}

TEST(BlockOptimizer, NoValidCameraLeavesTheBlock) {
    CameraBlock block = arcBlock(3, 20, 3, true, 2);
    for (BlockCamera& c : block.cameras)
        c.valid = 0;
    const CameraBlock before = block;
    BlockOptimizer optimizer(block);
    LastProgress progress;
    EXPECT_FALSE(optimizer.run(quiet(10), &progress));
    EXPECT_EQ(progress.calls, 0);
    EXPECT_EQ(block.sensors[0].calibration.fx, before.sensors[0].calibration.fx);
    for (std::size_t i = 0; i < block.points.size(); ++i)
        EXPECT_TRUE(sameBits(block.points[i].position, before.points[i].position, 3));
    for (std::size_t i = 0; i < block.markers.size(); ++i)
        EXPECT_TRUE(sameBits(block.markers[i].position, before.markers[i].position, 3));
    for (std::size_t i = 0; i < block.stations.size(); ++i)
        EXPECT_TRUE(sameBits(block.stations[i].position, before.stations[i].position, 3));
}

// A marker whose only views are in a camera that is not aligned: no term reaches it, and a
// free block for it would leave the reduced system singular at every damping.
TEST(BlockOptimizer, HoldsWhatNoTermReaches) {
    CameraBlock block = arcBlock(4, 30, 2, false, 4, [](CameraBlock& b) {
        b.cameras[3].valid = 0;
        b.markers[1].projections.erase(b.markers[1].projections.begin(),
                                       b.markers[1].projections.begin() + 3);
    });
    const BlockMarker unreached = block.markers[1];
    BlockOptimizer optimizer(block);
    ASSERT_TRUE(optimizer.run(quiet(20), nullptr));
    // The sensor, two free stations (the last on the sphere) and cameras, one marker; station 3
    // is not taken.
    EXPECT_EQ(reducedSizes(optimizer), (std::vector<std::uint64_t>{3, 3, 3, 2, 3, 3}));
    EXPECT_TRUE(sameBits(block.markers[1].position, unreached.position, 3));
    block.markers[1].valid = 0;
    EXPECT_LT(reprojectionRms(block), 1e-3);
}

}  // namespace
}  // namespace SFM
