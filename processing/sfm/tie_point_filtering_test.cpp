#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// Lines of captured output that start with prefix, without it.
std::vector<std::string> linesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(prefix);
        if (at != std::string::npos)
            found.push_back(line.substr(at + prefix.size()));
    }
    return found;
}

// The threshold printed in a filtering summary line.
double printedThreshold(const std::string& summary) {
    const std::size_t open = summary.find(" far (");
    return std::stod(summary.substr(open + 6));
}

constexpr int kPoints = 40;

// The exact arc of six cameras over a cube of tie points at the truth, four markers (enough to
// keep a camera without tie points), with Gaussian pixel noise (the image is 16 pixels wide). With
// the extra point, one more seen exactly by cameras 0 and 4 only.
CameraBlock noisyBlock(double noise, bool extraPoint = false) {
    synthetic::SceneOptions o = synthetic::exactArc();
    o.cameras = 6;
    o.markers = 4;
    o.points = kPoints;
    o.sharedStation = false;
    o.noise = noise;
    synthetic::Scene scene = synthetic::makeScene(o);
    if (extraPoint)
        scene.observe(scene.addPoint({0.3, 0.2, 0.0}), {0, 4});
    return synthetic::makeBlock(scene, synthetic::Poses::Truth);
}

AlignSettings verboseSettings(double threshold) {
    return synthetic::filterSettings(threshold, true);
}

std::uint64_t validPoints(const CameraBlock& block) {
    std::uint64_t n = 0;
    for (const BlockPoint& p : block.points)
        n += (p.flags & kBlockValid) ? 1 : 0;
    return n;
}

struct RecordingProgress final : SFM::Progress {
    void progress(double percent) override { values.push_back(percent); }
    void status(const char*) override {}
    std::vector<double> values;
};

TEST(TiePointFiltering, PassTriangulatesFiltersAndCountsNet) {
    CameraBlock block = noisyBlock(0.0);
    block.invalidatePoints();
    for (BlockMarker& m : block.markers)
        m.valid = 0;
    // One observation of point 0 far off: the point cannot be triangulated within 0.05 pixels.
    block.obs[block.ofs[block.points[0].track]].x += 3.0f;
    testing::internal::CaptureStdout();
    const std::int64_t net = block.filterPoints(0.05, verboseSettings(0.05));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(net, kPoints - 1);
    EXPECT_EQ(validPoints(block), kPoints - 1u);
    EXPECT_FALSE(block.points[0].flags & kBlockValid);
    for (const BlockMarker& m : block.markers)
        EXPECT_EQ(m.valid, 1);  // positioned by the pass
    EXPECT_EQ(out, "adding " + std::to_string(kPoints - 1) +
                       " points, 0 far (0.05 threshold), 0 inaccurate, 0 invisible, 0 weak\n");

    // Removals count against additions: the cameras moved, a second pass at a tight threshold
    // finds every triangulated point far and adds back none of them.
    for (BlockStation& s : block.stations)
        s.position[0] += 0.5;
    block.stations[0].position[0] -= 0.5;
    testing::internal::CaptureStdout();
    const std::int64_t second = block.filterPoints(0.05, verboseSettings(0.05));
    testing::internal::GetCapturedStdout();
    EXPECT_LT(second, 0);
    EXPECT_EQ(second, static_cast<std::int64_t>(validPoints(block)) - (kPoints - 1));
}

TEST(TiePointFiltering, NoValidCamerasGivesZeroCounts) {
    CameraBlock block = noisyBlock(0.0);
    block.invalidatePoints();
    for (BlockCamera& c : block.cameras)
        c.valid = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(block.filterPoints(2.0, verboseSettings(2.0)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "adding 0 points, 0 far (2 threshold), 0 inaccurate, 0 invisible, 0 weak\n");
    // Quiet without verbose.
    AlignSettings quiet = verboseSettings(2.0);
    quiet.verbose = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(block.filterPoints(2.0, quiet), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // With sigma, an error below 1e-8 (here none at all) keeps the threshold in every pass.
    testing::internal::CaptureStdout();
    block.adjustAndFilter(2.0, true, verboseSettings(2.0), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> summaries = linesStartingWith(out, "adding ");
    ASSERT_EQ(summaries.size(), 5u);
    for (const std::string& s : summaries)
        EXPECT_EQ(printedThreshold(s), 2.0);
}

TEST(TiePointFiltering, SigmaFilteringRunsFivePassesAtThreeTimesTheError) {
    CameraBlock block = noisyBlock(0.05);
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    block.adjustAndFilter(1.0, true, verboseSettings(1.0), &progress);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("3 sigma filtering...\n", 0), 0u) << out;
    const std::vector<std::string> variances = linesStartingWith(out, "point variance: ");
    const std::vector<std::string> summaries = linesStartingWith(out, "adding ");
    ASSERT_EQ(variances.size(), 5u);
    ASSERT_EQ(summaries.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const double v = std::stod(variances[i]);
        EXPECT_GT(v, 0.005);
        EXPECT_LT(v, 0.1);
        // Both printed to six digits.
        EXPECT_NEAR(printedThreshold(summaries[i]), 3.0 * v, 2e-5 * v) << i;
    }
    EXPECT_EQ(linesStartingWith(out, "optimized in ").size(), 1u);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100.0);
    for (double p : progress.values) {
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0);
    }
}

TEST(TiePointFiltering, WithoutSigmaStopsAtTheFirstPassAddingNothing) {
    struct Case {
        const char* name;
        bool invalidateFirst;
        std::size_t passes;
    };
    // Valid points: the first filtering changes nothing. Invalid points: the first adjustment
    // sees only the markers, the filtering adds the points back and the second one changes
    // nothing.
    const Case cases[] = {{"valid points", false, 1}, {"invalidated points", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBlock block = noisyBlock(0.01);
        if (c.invalidateFirst)
            block.invalidatePoints();
        testing::internal::CaptureStdout();
        block.adjustAndFilter(1.0, false, verboseSettings(1.0), nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(linesStartingWith(out, "adding ").size(), c.passes) << out;
        EXPECT_EQ(linesStartingWith(out, "point variance").size(), 0u);
        EXPECT_EQ(out.find("3 sigma"), std::string::npos);
        EXPECT_EQ(validPoints(block), std::uint64_t(kPoints));
    }
}

TEST(TiePointFiltering, WholeFilteringAndRetriangulation) {
    for (bool adjustCameras : {true, false}) {
        SCOPED_TRACE(adjustCameras ? "filterPoints" : "retriangulate");
        // A point seen by two cameras only: below minCameras 3.
        CameraBlock block = noisyBlock(0.01, true);
        block.points.back().flags = 0;
        AlignSettings settings = verboseSettings(0.5);
        settings.verbose = 0;
        settings.minCameras = 3;
        const CameraBlock before = block;
        testing::internal::CaptureStdout();
        if (adjustCameras)
            block.filterPoints(settings, static_cast<ProgressCallback*>(nullptr));
        else
            block.retriangulate(settings);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(block.points.back().flags & kBlockValid);
        EXPECT_EQ(validPoints(block), std::uint64_t(kPoints));
        bool moved = false;
        for (std::size_t c = 0; c < block.cameras.size(); ++c)
            for (int k = 0; k < 9; ++k)
                moved = moved || block.cameras[c].rotation[k] != before.cameras[c].rotation[k];
        EXPECT_EQ(moved, adjustCameras);
        if (!adjustCameras) {
            for (const BlockPoint& p : block.points) {
                if (p.flags & kBlockValid) {
                    EXPECT_GT(p.scale, 0.0);
                }
            }
        }
    }
}

}  // namespace
