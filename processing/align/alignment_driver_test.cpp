// The alignment driver on generated rings carried into chunks: what stays fixed when cameras are
// added to an alignment, groups aligned apart and merged, blocks that never merge, a cancel and a
// chunk with nothing to align.

#include "processing/align/alignment_driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/align/synthetic_chunk.h"

namespace {

using synthetic::makeScene;
using synthetic::Scene;
using synthetic::SceneOptions;

// Centre errors are measured against the ring's radius.
const double kRadius = SceneOptions().radius;

// The task's defaults for the ring's photos, in the given mode.
CameraAligner ringAligner(const SyntheticChunk& scene, std::uint32_t mode) {
    CameraAligner aligner = makeCameraAligner(*scene.chunk, scene.keys, AlignParameters());
    aligner.mode = mode;
    return aligner;
}

// The driver over every camera of the scene in the given mode, with what it printed.
std::pair<bool, std::string> runDriver(const SyntheticChunk& scene, std::uint32_t mode) {
    testing::internal::CaptureStdout();
    const bool result = estimateCameraLocations(ringAligner(scene, mode), scene.chunk, scene.keys, nullptr);
    return {result, testing::internal::GetCapturedStdout()};
}

Scene smallRing(int cameras, int points) {
    SceneOptions options;
    options.cameras = cameras;
    options.points = points;
    return makeScene(options);
}

std::size_t pointCount(const SyntheticChunk& scene) {
    const auto points = scene.cloud->points();
    return points ? points->records().size() : 0;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Distance of the camera's centre, carried by frame (the chunk transform, identity by default),
// from truth.
double centreDistance(const CameraBase& camera, const double* truth, const matrix4d* frame = nullptr) {
    const matrix4d& T = camera.transform();
    double d2 = 0;
    for (int r = 0; r < 3; ++r) {
        double x = T(r, 3) / T(3, 3);
        if (frame) {
            x = (*frame)(r, 3);
            for (int c = 0; c < 3; ++c)
                x += (*frame)(r, c) * T(c, 3) / T(3, 3);
        }
        d2 += std::pow(x - truth[r], 2);
    }
    return std::sqrt(d2);
}

}  // namespace

TEST(HoldAlignedParts, FixesAlignedCamerasAndPointsSeenOnlyByThem) {
    // Cameras 0 and 1 aligned, 2 not; camera 2 shares the station of camera 1 and the sensor of
    // neither. Camera index 7 stands for a neighbour's dropped view.
    CameraBlock block;
    block.sensors.resize(2);
    block.stations.resize(2);
    block.cameras.resize(3);
    block.cameras[0].valid = block.cameras[1].valid = 1;
    block.cameras[1].station = block.cameras[2].station = 1;
    block.cameras[2].sensor = 1;
    // Tracks: 0 by cameras 0, 1; 1 by 0, 2; 2 by nobody; 3 by 0 and the dropped 7; 4 by 0, 1, 2.
    const std::vector<std::vector<std::uint32_t>> seenBy = {{0, 1}, {0, 2}, {}, {0, 7}, {0, 1, 2}};
    for (std::uint32_t t = 0; t < seenBy.size(); ++t) {
        block.tracks.push_back(t);
        for (std::uint32_t c : seenBy[t])
            block.obs.push_back({c, t, 0.0f, 0.0f});
        block.ofs.push_back(block.obs.size());
    }
    struct Case {
        std::uint32_t track;
        std::uint32_t flagsBefore;
        std::uint32_t flagsAfter;
    };
    const std::vector<Case> points = {{0, 0, kBlockFixed},
                                      {1, kBlockValid | kBlockFixed, kBlockValid},
                                      {2, kBlockValid, kBlockValid | kBlockFixed},
                                      {3, 0, kBlockFixed}};
    for (const Case& c : points)
        block.points.push_back({{0, 0, 0}, 0.0, c.track, c.flagsBefore});
    // Lines: of track 4 on station 1 (cameras 1 and 2: not fixed), of track 1 on station 0 (camera 2
    // belongs to another station: fixed).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> lineTracks = {{4, 1}, {1, 0}};
    for (const auto& [track, station] : lineTracks) {
        BlockLine line;
        line.track = track;
        line.station = station;
        line.flags = kBlockFixed;
        block.lines.push_back(line);
    }

    holdAlignedParts(block);

    EXPECT_EQ(block.cameras[0].fixed, 1);
    EXPECT_EQ(block.cameras[1].fixed, 1);
    EXPECT_EQ(block.cameras[2].fixed, 0);
    EXPECT_EQ(block.sensors[0].fixed, 1);
    EXPECT_EQ(block.sensors[1].fixed, 0);
    EXPECT_EQ(block.stations[0].fixed, 1);
    EXPECT_EQ(block.stations[1].fixed, 1);
    for (std::size_t k = 0; k < points.size(); ++k)
        EXPECT_EQ(block.points[k].flags, points[k].flagsAfter) << "track " << points[k].track;
    EXPECT_EQ(block.lines[0].flags, 0u);
    EXPECT_EQ(block.lines[1].flags, std::uint32_t(kBlockFixed));
}

TEST(AlignmentDriver, AlignedCamerasForceOneBlockAndStayPut) {
    const Scene ring = smallRing(24, 500);
    SyntheticChunk scene(ring);
    const std::size_t n = scene.cameras.size();
    std::vector<matrix4d> before;
    for (std::size_t i = 0; i < n / 2; ++i) {
        scene.alignAtTruth(i);
        before.push_back(scene.cameras[i]->transform());
    }

    const auto [result, log] = runDriver(scene, CameraAligner::Hierarchical);

    ASSERT_TRUE(result) << log;
    EXPECT_EQ(occurrences(log, "processing block: "), 1u) << log;
    EXPECT_NE(log.find("processing block: 24 photos"), std::string::npos);
    EXPECT_EQ(log.find(" blocks:"), std::string::npos);
    // The held cameras come back where they were; the new ones join them in the same frame.
    for (std::size_t i = 0; i < n / 2; ++i)
        EXPECT_LT(synthetic::maxDifference(scene.cameras[i]->transform(), before[i]), 1e-9) << i;
    const std::vector<double> centres = ring.centres();
    for (std::size_t i = n / 2; i < n; ++i) {
        ASSERT_TRUE(scene.cameras[i]->aligned()) << i;
        EXPECT_LT(centreDistance(*scene.cameras[i], &centres[3 * i]), 0.005 * kRadius) << i;
    }
    EXPECT_GT(pointCount(scene), 0u);
}

TEST(AlignmentDriver, OneGroupIsWrittenBackWithoutMerging) {
    SyntheticChunk scene(smallRing(12, 300));

    const auto [result, log] = runDriver(scene, CameraAligner::Hierarchical);

    ASSERT_TRUE(result) << log;
    EXPECT_EQ(occurrences(log, "processing block: "), 1u) << log;
    EXPECT_EQ(log.find("scheduled"), std::string::npos) << log;
    EXPECT_NE(log.find("\n1 blocks: 12\n"), std::string::npos) << log;
    EXPECT_NE(log.find("final block size: 12\n"), std::string::npos) << log;
    for (const auto& camera : scene.cameras)
        EXPECT_TRUE(camera->aligned()) << camera->key();
    EXPECT_LT(scene.worstCentreError(), 0.005 * kRadius);
}

TEST(AlignmentDriver, LongStripAlignsInGroupsAndMerges) {
    // A hundred cameras along a wall: too many for one group, so groups align apart and their
    // blocks merge along the shared points until one block holds the whole strip.
    SceneOptions options;
    options.layout = synthetic::Layout::Strip;
    options.cameras = 100;
    options.points = 800;
    options.spacing = 0.5;
    SyntheticChunk scene(makeScene(options));

    const auto [result, log] = runDriver(scene, CameraAligner::Hierarchical);

    ASSERT_TRUE(result) << log;
    EXPECT_GT(occurrences(log, "processing block: "), 1u) << log;
    EXPECT_NE(log.find("merging groups"), std::string::npos) << log;
    EXPECT_NE(log.find("1 blocks: 100\n"), std::string::npos) << log;
    EXPECT_NE(log.find("final block size: 100\n"), std::string::npos) << log;
    for (const auto& camera : scene.cameras)
        EXPECT_TRUE(camera->aligned()) << camera->key();
    EXPECT_LT(scene.worstCentreError(), 0.005 * kRadius) << log;
    EXPECT_GT(pointCount(scene), 0u);
}

TEST(AlignmentDriver, BlocksThatNeverMergeKeepOnlyTheLargest) {
    const Scene small = smallRing(10, 500), large = smallRing(30, 500), middle = smallRing(20, 500);
    SyntheticChunk scene(small);
    const std::set<std::int32_t> largeKeys = scene.addScene(large);
    scene.addScene(middle);

    const auto [result, log] = runDriver(scene, CameraAligner::Hierarchical);

    ASSERT_TRUE(result) << log;
    EXPECT_EQ(log.find("merging groups"), std::string::npos) << log;
    EXPECT_NE(log.find("\n3 blocks: 30 20 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("final block size: 30\n"), std::string::npos) << log;
    // Only cameras of the largest block are written back, all of them aligned.
    std::size_t written = 0;
    for (const auto& camera : scene.cameras) {
        if (largeKeys.count(camera->key()))
            written += camera->aligned();
        else
            EXPECT_FALSE(camera->aligned()) << camera->key();
    }
    EXPECT_EQ(written, largeKeys.size()) << log;
}

TEST(AlignmentDriver, ReferencedBlocksCombineThroughTheirTransforms) {
    // Two rings that share no tracks, the second 100 units along x in the world: every camera's
    // reference is its true centre there. The rings never merge, but both blocks are referenced,
    // so the final block holds both, placed by their reference transforms.
    const Scene first = smallRing(24, 500), second = smallRing(20, 500);
    SyntheticChunk scene(first);
    scene.addScene(second);
    std::vector<double> references = first.centres();
    const std::vector<double> secondCentres = second.centres();
    for (std::size_t k = 0; k < secondCentres.size(); ++k)
        references.push_back(secondCentres[k] + (k % 3 == 0 ? 100.0 : 0.0));
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const double* X = &references[3 * i];
        scene.cameras[i]->reference.location = vector3d(X[0], X[1], X[2]);
        scene.cameras[i]->reference.locationSet = true;
    }

    const auto [result, log] = runDriver(scene, CameraAligner::Hierarchical);

    ASSERT_TRUE(result) << log;
    EXPECT_NE(log.find("\n2 blocks: 24 20\n"), std::string::npos) << log;
    EXPECT_NE(log.find("final block size: 44\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("merging failed"), std::string::npos) << log;
    // Written in block coordinates with the chunk transform taking them to the references.
    const matrix4d M = scene.chunk->frameBase()->transform().matrix();
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        ASSERT_TRUE(scene.cameras[i]->aligned()) << i;
        EXPECT_LT(centreDistance(*scene.cameras[i], &references[3 * i], &M), 0.005 * kRadius) << i;
    }
}

namespace {

// Cancels the run at the first progress report at or past the given percentage.
class CancelAt : public ProgressCallback {
public:
    explicit CancelAt(double percent) : percent(percent) {}
    void progress(double value) override {
        if (value >= percent)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char* text) override { stages.push_back(text); }

    double percent;
    std::vector<std::string> stages;
};

}  // namespace

TEST(AlignmentDriver, CancelWritesNothing) {
    const Scene ring = smallRing(12, 200);
    // At the first report, and once the cameras are aligned (the groups in the hierarchical way),
    // in both modes.
    for (const std::uint32_t mode : {CameraAligner::SingleBlock, CameraAligner::Hierarchical}) {
        for (const double percent : {0.0, 90.0}) {
            SyntheticChunk scene(ring);
            CancelAt progress(percent);
            testing::internal::CaptureStdout();
            EXPECT_THROW(
                estimateCameraLocations(ringAligner(scene, mode), scene.chunk, scene.keys, &progress),
                aborted)
                << "mode " << mode << ", at " << percent;
            testing::internal::GetCapturedStdout();
            ASSERT_FALSE(progress.stages.empty());
            EXPECT_EQ(progress.stages[0], "Estimating camera locations...");
            for (const auto& camera : scene.cameras)
                EXPECT_FALSE(camera->aligned()) << "mode " << mode << ", at " << percent;
            EXPECT_EQ(pointCount(scene), 0u);
        }
    }
}

TEST(AlignmentDriver, NothingToAlignWritesNothing) {
    SyntheticChunk scene(smallRing(8, 100));
    const CameraAligner aligner = ringAligner(scene, CameraAligner::SingleBlock);
    EXPECT_FALSE(estimateCameraLocations(aligner, scene.chunk, {}, nullptr));
    EXPECT_FALSE(estimateCameraLocations(aligner, scene.chunk, {1000}, nullptr));
    scene.chunk->setCamerasEnabled(scene.keys, false);
    EXPECT_FALSE(estimateCameraLocations(aligner, scene.chunk, scene.keys, nullptr));
    for (const auto& camera : scene.cameras)
        EXPECT_FALSE(camera->aligned());
    EXPECT_EQ(pointCount(scene), 0u);
}

// Eight cameras over twenty points, most of them seen wrong: the block aligns from a pair, then its
// filtering takes every camera's tie points away. Such a run writes nothing and says why, where it
// returned true with no camera aligned.
TEST(AlignmentDriver, ARunThatEndsWithNoCameraAlignedWritesNothingAndSaysWhy) {
    SceneOptions options;
    options.cameras = 8;
    options.points = 20;
    options.wrongShare = 0.6;
    options.noise = 1.0;
    options.seed = 1;
    SyntheticChunk scene(makeScene(options));
    std::string failure;
    testing::internal::CaptureStdout();
    const bool result = estimateCameraLocations(ringAligner(scene, CameraAligner::Hierarchical), scene.chunk,
                                                scene.keys, nullptr, &failure);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result) << log;
    EXPECT_EQ(failure, kNoCameraAligned) << log;
    EXPECT_NE(log.find("final block size: "), std::string::npos) << log;
    for (const auto& camera : scene.cameras)
        EXPECT_FALSE(camera->aligned()) << camera->key();
    EXPECT_EQ(pointCount(scene), 0u);
}

TEST(AlignmentDriver, SameCamerasAndPointsAtOneAndEightThreads) {
    // The ring as one block, and a strip long enough to align in groups whose blocks are clustered
    // and merged: every parallel stage between the tracks and the written chunk takes part.
    SceneOptions strip;
    strip.layout = synthetic::Layout::Strip;
    strip.cameras = 100;
    strip.points = 800;
    strip.spacing = 0.5;
    struct Case {
        const char* name;
        Scene scene;
        std::uint32_t mode;
        const char* mustPrint;
    };
    const std::vector<Case> cases = {
        {"ring, one block", makeScene(SceneOptions()), CameraAligner::SingleBlock, "processing block: 24"},
        {"strip, hierarchical", makeScene(strip), CameraAligner::Hierarchical, "merging groups"}};
    const int threads = omp_get_max_threads();
    for (const Case& c : cases) {
        std::vector<AlignmentSnapshot> runs;
        for (const int n : {1, 8}) {
            SyntheticChunk scene(c.scene);
            omp_set_num_threads(n);
            const auto [result, log] = runDriver(scene, c.mode);
            omp_set_num_threads(threads);
            ASSERT_TRUE(result) << c.name << "\n" << log;
            EXPECT_NE(log.find(c.mustPrint), std::string::npos) << c.name << "\n" << log;
            for (const auto& camera : scene.cameras)
                ASSERT_TRUE(camera->aligned()) << c.name << ", camera " << camera->key();
            runs.emplace_back(*scene.chunk);
        }
        EXPECT_GT(runs[0].records("frame 0 points"), 100u) << c.name;
        EXPECT_EQ(runs[1].differenceFrom(runs[0]), "") << c.name;
    }
}
