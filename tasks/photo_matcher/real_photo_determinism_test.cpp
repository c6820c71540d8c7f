// The monstree photos matched and aligned at one, three and eight threads, and at eight twice in
// one process: the keypoints, the matches of every pair, the tracks and the aligned chunk come out
// the same bit for bit, since every parallel stage draws per work item and combines in item order.

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "processing/align/alignment_driver.h"
#include "processing/align/camera_aligner.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace {

// Fewer keypoints than the match task keeps, at half size: the four runs stay short under the
// sanitizers, and every photo still aligns on thousands of tie points.
constexpr std::int32_t kKeypointLimit = 4000;
constexpr std::int32_t kDownscale = 2;

// What one run gives: the keypoints of each photo as raw bytes, the pairs with the matches that
// survived verification, and the chunk after alignment.
struct Outcome {
    std::vector<std::string> keypoints;
    std::vector<std::string> pairs;  // "i j: kept of found"
    std::vector<KeypointMatch> matches;
    std::unique_ptr<AlignmentSnapshot> aligned;
    bool complete = false;
    std::string log;
};

std::string bytesOf(const Keypoints& set) {
    std::string bytes(reinterpret_cast<const char*>(set.points.data()),
                      set.points.size() * sizeof(KeypointRecord));
    bytes.append(reinterpret_cast<const char*>(set.descriptors.data()), set.descriptors.size());
    return bytes;
}

// The match photos path (detection of every photo, matching of every pair, verification, tracks)
// stage by stage, so that the pairs' matches can be compared, then the alignment driver.
Outcome matchAndAlign(int threads) {
    Outcome run;
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    MonstreeChunk scene;
    if (!scene.complete())
        return run;
    testing::internal::CaptureStdout();
    PhotoMatcher matcher = matchTaskMatcher();
    matcher.keypoint_limit = kKeypointLimit;
    matcher.downscale = kDownscale;
    const DetectionSettings detection = matcher.detectionSettings();
    KeypointsList sets;
    for (const auto& camera : scene.cameras) {
        auto all = std::make_shared<Keypoints>();
        Keypoints subset;
        if (detectPhotoKeypoints(detection, camera, *all, subset))
            sets.push_back(all);
        else
            sets.push_back(nullptr);
        run.keypoints.push_back(sets.back() ? bytesOf(*sets.back()) : std::string());
    }
    CameraPairs pairs;
    PhotoMatcher::selectAllPairs(scene.cameras, pairs);
    KeypointMatches found, verified;
    matcher.matchPairs(sets, pairs, found, 0, nullptr);
    verified = found;
    matcher.filterMatches(scene.cameras, sets, verified, nullptr);
    for (std::size_t r = 0; r < verified.pairs.size(); ++r) {
        const PairMatches& record = verified.pairs[r];
        std::uint64_t kept = 0;
        for (std::uint64_t m = record.offset; m < record.offset + record.count; ++m)
            kept += verified.matches[m].first >= 0 && verified.matches[m].second >= 0;
        run.pairs.push_back(std::to_string(record.first) + " " + std::to_string(record.second) + ": " +
                            std::to_string(kept) + " of " + std::to_string(record.count));
    }
    run.matches = verified.matches;
    matcher.buildPointCloud(scene.cameras, scene.cameras.front()->frame(), sets, {&verified}, scene.cloud);

    const CameraAligner aligner = makeCameraAligner(*scene.chunk, scene.keys, AlignParameters());
    run.complete = estimateCameraLocations(aligner, scene.chunk, scene.keys, nullptr);
    run.log = testing::internal::GetCapturedStdout();
    for (const auto& camera : scene.chunk->cameras())
        run.complete = run.complete && camera->aligned();
    run.aligned = std::make_unique<AlignmentSnapshot>(*scene.chunk);
    omp_set_num_threads(before);
    return run;
}

}  // namespace

TEST(RealPhotoDeterminism, SameMatchesTracksAndCamerasAtAnyThreadCount) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found";
    std::vector<Outcome> runs;
    const int counts[] = {1, 3, 8, 8};
    for (const int threads : counts) {
        runs.push_back(matchAndAlign(threads));
        ASSERT_TRUE(runs.back().complete) << threads << " threads\n" << runs.back().log;
    }
    const Outcome& first = runs.front();
    // The run proves something only when the photos overlap well.
    ASSERT_EQ(first.keypoints.size(), kMonstreePhotoCount);
    EXPECT_GT(first.aligned->records("frame 0 points"), 1000u);
    EXPECT_GT(first.pairs.size(), kMonstreePhotoCount);
    for (std::size_t k = 1; k < runs.size(); ++k) {
        const Outcome& run = runs[k];
        const std::string at = std::to_string(counts[k]) + " threads (run " + std::to_string(k) + ")";
        ASSERT_EQ(run.keypoints.size(), first.keypoints.size()) << at;
        for (std::size_t i = 0; i < first.keypoints.size(); ++i)
            EXPECT_TRUE(run.keypoints[i] == first.keypoints[i]) << at << ", keypoints of photo " << i;
        EXPECT_EQ(run.pairs, first.pairs) << at;
        ASSERT_EQ(run.matches.size(), first.matches.size()) << at;
        EXPECT_EQ(std::memcmp(run.matches.data(), first.matches.data(),
                              first.matches.size() * sizeof(KeypointMatch)),
                  0)
            << at;
        EXPECT_EQ(run.aligned->differenceFrom(*first.aligned), "") << at;
    }
}
