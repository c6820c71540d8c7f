/*
 * Checks the incremental alignment on synthetic scenes whose true poses are known. One group of
 * tests shares a single finished alignment and inspects its cameras, points, log and progress. The
 * others build their own blocks: some leave the last station open and call addPhotos directly,
 * others limit the points one camera sees and then run passes or a full alignment. Log lines are
 * read by capturing standard output around the calls.
 */
#include "processing/sfm/incremental_alignment.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "numerics/geometry/similarity.h"
#include "numerics/matrix.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

using synthetic::makeBlock;
using synthetic::makeScene;
using synthetic::Poses;
using synthetic::Scene;
using synthetic::SceneOptions;
using synthetic::taskSettings;

struct Recorder final : SFM::Progress {
    std::vector<double> values;
    void progress(double percent) override { values.push_back(percent); }
    void status(const char*) override {}
};

// The alignment runs once, in SetUpTestSuite, and the tests read its results through static
// members. They must not change the block, as the next test sees the same one.
class RingAlignment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scene = new Scene(makeScene(SceneOptions()));
        block = new CameraBlock(makeBlock(*scene));
        AlignSettings settings = taskSettings();
        // Quiet on purpose: QuietRunKeepsOnlyTheFixedLines looks at which lines remain.
        settings.verbose = 0;
        testing::internal::CaptureStdout();
        result = block->align(settings, &progress);
        log = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete scene;
        delete block;
        delete log;
    }
    static Scene* scene;
    static CameraBlock* block;
    static std::string* log;
    static bool result;
    static Recorder progress;
};

Scene* RingAlignment::scene = nullptr;
CameraBlock* RingAlignment::block = nullptr;
std::string* RingAlignment::log = nullptr;
bool RingAlignment::result = false;
Recorder RingAlignment::progress;

TEST_F(RingAlignment, AlignsEveryCameraNearTheTruth) {
    ASSERT_TRUE(result);
    std::vector<double> estimated;
    for (const BlockCamera& camera : block->cameras) {
        ASSERT_TRUE(camera.valid) << camera.key;
        const BlockStation& station = block->stations[camera.station];
        ASSERT_TRUE(station.valid);
        estimated.insert(estimated.end(), station.position, station.position + 3);
    }
    EXPECT_LT(synthetic::worstCentreError(estimated, scene->centres()), 0.005 * SceneOptions().radius);
    // Two cameras of one station keep one centre.
    const std::size_t n = block->cameras.size();
    EXPECT_EQ(block->cameras[n - 1].station, block->cameras[n - 2].station);

    // The residual is that of the noise: the length of a 2D error of 0.3 px per axis.
    const double rms = block->rmsError();
    // Two axes of 0.3 px give 0.3 * sqrt(2), about 0.42; the bounds leave room on both sides of
    // it.
    EXPECT_GT(rms, 0.3);
    EXPECT_LT(rms, 0.5);
}

TEST_F(RingAlignment, WrongObservationsInvalidateTheirPoints) {
    std::size_t valid = 0, wrongValid = 0, wrong = 0;
    for (const BlockPoint& point : block->points) {
        // A point leads through its track to the scene point it came from, which records whether
        // it was given wrong observations.
        const bool bad = scene->points[block->tracks[point.track]].wrong;
        wrong += bad;
        if (point.flags & kBlockValid) {
            ++valid;
            wrongValid += bad;
        }
    }
    // Guards the next check, which would hold trivially if the scene had no wrong points.
    EXPECT_GT(wrong, 50u);
    EXPECT_EQ(wrongValid, 0u);
    EXPECT_GT(valid, block->points.size() * 8 / 10);
}

TEST_F(RingAlignment, QuietRunKeepsOnlyTheFixedLines) {
    for (const char* line : {"processing block: 24 photos", "optimized in ", "finished sfm in "})
        EXPECT_NE(log->find(line), std::string::npos) << line;
    for (const char* line : {"adding photo", "pair ", "removed ", "adding "})
        EXPECT_EQ(log->find(line), std::string::npos) << line;
}

TEST_F(RingAlignment, ProgressRisesFromTheFirstPairTo100) {
    const std::vector<double>& v = progress.values;
    ASSERT_FALSE(v.empty());
    // No camera was valid at the start, so k0 is 0 and the pair makes k = 2: the first report is 2
    // * 95 / 24, about 7.9.
    EXPECT_DOUBLE_EQ(v.front(), 2.0 * 95 / 24);
    EXPECT_DOUBLE_EQ(v.back(), 100.0);
}

TEST(IncrementalAlignment, AcceptanceThreshold) {
    const struct {
        // Integer division decides the odd cases: 99 * 3 / 4 = 297 / 4 = 74 and 101 / 2 = 50. For
        // 2, 1 and 0 the quotient is below 2 and the floor applies.
        std::uint64_t best, threshold;
    } cases[] = {{8, 6}, {99, 74}, {100, 50}, {101, 50}, {2, 2}, {1, 2}, {0, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(SFM::acceptanceThreshold(c.best), c.threshold) << c.best;
}

TEST(IncrementalAlignment, EmptyOrAlignedBlock) {
    CameraBlock empty;
    testing::internal::CaptureStdout();
    // The cast is needed: a bare nullptr would fit both align overloads.
    EXPECT_FALSE(empty.align(taskSettings(), static_cast<SFM::Progress*>(nullptr)));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("processing block"), std::string::npos);
    EXPECT_EQ(empty.addPhotosOnce(taskSettings()), 0u);

    SceneOptions o;
    o.cameras = 6;
    o.points = 200;
    // All six cameras come with valid poses, so align takes its early exit: no optimizer line, no
    // progress and unchanged point flags.
    CameraBlock block = makeBlock(makeScene(o), Poses::Cameras);
    const std::vector<BlockPoint> before = block.points;
    testing::internal::CaptureStdout();
    Recorder progress;
    EXPECT_TRUE(block.align(taskSettings(), &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("processing block: 6 photos"), std::string::npos);
    EXPECT_EQ(log.find("optimized in"), std::string::npos);
    EXPECT_TRUE(progress.values.empty());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(block.points[i].flags, before[i].flags);
}

TEST(IncrementalAlignment, SingleAlignedCameraIsDiscarded) {
    SceneOptions o;
    o.cameras = 8;
    o.points = 300;
    o.wrongShare = 0;
    CameraBlock block = makeBlock(makeScene(o));
    // Camera 3 carries a bogus orientation: it must not seed the reconstruction.
    BlockCamera& lone = block.cameras[3];
    lone.valid = 1;
    // An aligned camera needs a valid station too, so both flags are set; the false centre would
    // spoil the result if it were kept.
    block.stations[lone.station].valid = 1;
    block.stations[lone.station].position[0] = 50;
    Recorder progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(block.align(taskSettings(), &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(progress.values.empty());
    // One camera was valid on entry, so k0 stays 1 although that camera is then discarded: (2 - 1)
    // * 95 / 7, about 13.6.
    EXPECT_DOUBLE_EQ(progress.values.front(), (2 - 1) * 95.0 / (8 - 1));
    for (const BlockCamera& camera : block.cameras)
        EXPECT_TRUE(camera.valid);
    EXPECT_NE(log.find("adding photo "), std::string::npos);
    EXPECT_LT(block.rmsError(), 0.5);
}

TEST(IncrementalAlignment, CancelUnwindsAfterThePair) {
    struct Cancel final : SFM::Progress {
        // The first report comes after the initial pair has been adjusted and before the first
        // addPhotos, so throwing here stops the run with two cameras.
        void progress(double) override { throw aborted(); }
        void status(const char*) override {}
    } cancel;
    SceneOptions o;
    o.cameras = 6;
    o.points = 200;
    CameraBlock block = makeBlock(makeScene(o));
    testing::internal::CaptureStdout();
    EXPECT_THROW(block.align(taskSettings(), &cancel), aborted);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("finished sfm"), std::string::npos);
    // The block keeps the pair it had oriented.
    int valid = 0;
    for (const BlockCamera& camera : block.cameras)
        valid += camera.valid;
    EXPECT_EQ(valid, 2);
}

// Every camera but the two of the shared station is in place, with valid points.
struct OpenStation {
    SceneOptions options;
    Scene scene;
    CameraBlock block;
    OpenStation() {
        options.cameras = 8;
        options.points = 300;
        options.wrongShare = 0;
        options.noise = 0.0;
        scene = makeScene(options);
        block = makeBlock(scene, Poses::Cameras);
        for (std::size_t c : {block.cameras.size() - 2, block.cameras.size() - 1})
            block.cameras[c].valid = 0;
        block.stations.back().valid = 0;
        // Overwrites one stored coordinate, so that a correct centre afterwards has to come from
        // the resection.
        block.stations.back().position[0] = 0;
        block.triangulatePoints(1.0);
    }
};

TEST(IncrementalAlignment, OneCameraPerUnpositionedStationAndPass) {
    OpenStation open;
    CameraBlock& block = open.block;
    const std::size_t n = block.cameras.size();
    AlignSettings settings = taskSettings();
    std::vector<std::int32_t> attempts(n, 0);
    testing::internal::CaptureStdout();
    // Both cameras are resected with a full pose, but the first one accepted marks its station as
    // positioned and the second has to wait for the next pass.
    EXPECT_EQ(block.addPhotos(settings, attempts), 1u);
    // The straight camera sees more of the cloud than the turned one: it places the station.
    EXPECT_TRUE(block.cameras[n - 2].valid);
    EXPECT_FALSE(block.cameras[n - 1].valid);
    ASSERT_TRUE(block.stations.back().valid);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(block.stations.back().position[k], open.scene.centre(n - 2)[k], 1e-3);
    EXPECT_EQ(attempts[n - 2], 1);
    // The other one follows by rotation alone.
    EXPECT_EQ(block.addPhotos(settings, attempts), 1u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(block.cameras[n - 1].valid);
    // Six of eight cameras are in place, so numbering starts at 7. The keys are 100 plus the
    // index, which makes these photos 106 and 107.
    EXPECT_NE(log.find("adding photo " + std::to_string(100 + n - 2) + " (7 of 8), 300 of 300 used"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("adding photo " + std::to_string(100 + n - 1) + " (8 of 8), "), std::string::npos)
        << log;
}

TEST(IncrementalAlignment, AttemptLimit) {
    // The better camera of the open station has been oriented `made` times before.
    for (const std::int32_t made : {2, 3}) {
        OpenStation open;
        CameraBlock& block = open.block;
        const std::size_t n = block.cameras.size();
        std::vector<std::int32_t> attempts(n, 0);
        attempts[n - 2] = made;
        AlignSettings settings = taskSettings();
        settings.verbose = 0;
        EXPECT_EQ(block.addPhotos(settings, attempts), 1u) << made;
        const bool again = made < SFM::kMaxOrientationAttempts;
        EXPECT_EQ(block.cameras[n - 2].valid != 0, again) << made;
        EXPECT_EQ(block.cameras[n - 1].valid != 0, !again) << made;
        EXPECT_EQ(attempts[n - 2], again ? made + 1 : made);
    }
}

TEST(IncrementalAlignment, MarkersAloneOrientACamera) {
    OpenStation open;
    const std::size_t n = open.block.cameras.size();
    // No tie points; four markers at valid positions seen by the open cameras.
    const vector3d positions[4] = {{1, 0.5, 1}, {-1, -0.5, 1.5}, {0.5, 1, -1}, {-1.5, 0.2, -0.5}};
    const auto c0 = static_cast<std::uint32_t>(n - 2), c1 = static_cast<std::uint32_t>(n - 1);
    // Both open cameras see the four markers, which is the number collectMarkers asks for while
    // the station is unpositioned.
    for (const vector3d& X : positions)
        open.scene.addMarker(X, {c0, c1});
    // A second block built from the same scene supplies the markers with their true positions;
    // just those are copied over.
    const CameraBlock markers = makeBlock(open.scene, Poses::Truth);
    CameraBlock& block = open.block;
    // Clearing the flags makes collectTiePoints pass the points over, so nothing but markers
    // reaches the resection.
    for (BlockPoint& point : block.points)
        point.flags = 0;
    block.markers = markers.markers;
    AlignSettings settings = taskSettings();
    settings.verbose = 0;
    // One, not two: both cameras share the station, and it can be placed once per pass.
    EXPECT_EQ(block.addPhotosOnce(settings), 1u);
    ASSERT_TRUE(block.stations.back().valid);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(block.stations.back().position[k], open.scene.centre(n - 2)[k], 1e-6);
    // Three markers with no tie points leave an unpositioned station's camera out.
    OpenStation fewer;
    for (BlockPoint& point : fewer.block.points)
        point.flags = 0;
    // With three left, markersSuffice stays 0, and a camera of an unpositioned station needs a
    // count of at least 4.
    block.markers.pop_back();
    fewer.block.markers = block.markers;
    EXPECT_EQ(fewer.block.addPhotosOnce(settings), 0u);
}

// A ring of eight cameras where camera 3 (key 103) sees only the first `views` of its points.
struct WeakCamera {
    static constexpr std::uint32_t kCamera = 3;
    Scene scene;
    CameraBlock block;
    explicit WeakCamera(std::size_t views) {
        SceneOptions o;
        o.cameras = 8;
        o.points = 300;
        o.wrongShare = 0;
        scene = makeScene(o);
        // The views are cut before makeBlock, so the block is built from the reduced scene.
        scene.keepViews(kCamera, views);
        block = makeBlock(scene);
    }
};

// Aligns at the given thread count; returns the log.
std::string alignAt(CameraBlock& block, int threads) {
    // Saved and put back below, so that the setting does not carry over into other tests.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    testing::internal::CaptureStdout();
    const bool aligned = block.align(taskSettings(), static_cast<SFM::Progress*>(nullptr));
    std::string log = testing::internal::GetCapturedStdout();
    omp_set_num_threads(before);
    EXPECT_TRUE(aligned);
    return log;
}

TEST(IncrementalAlignment, WeaklySeenCameraNeedsTheLeastInliers) {
    // Twelve inliers are the limit here. Three points already fail on the input count, four and
    // seven give a pose that all points fit but too few support, and twelve just reach it.
    const struct {
        std::size_t views;
        const char* line;  // the reason it stays out, or null when it aligns
    } cases[] = {
        {3, "photo 103 not aligned: sees 3 aligned points, at least 12 inliers needed"},
        {4, "photo 103 not aligned: 4 inliers of 4 points, at least 12 needed"},
        {7, "photo 103 not aligned: 7 inliers of 7 points, at least 12 needed"},
        {12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.views << " points");
        WeakCamera weak(c.views);
        const std::string log = alignAt(weak.block, 8);
        const BlockCamera& camera = weak.block.cameras[WeakCamera::kCamera];
        EXPECT_EQ(camera.valid != 0, c.line == nullptr);
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        // Every other camera aligns near the truth; the weak one too when it aligns.
        std::vector<double> estimated, truth;
        for (std::size_t k = 0; k < weak.block.cameras.size(); ++k) {
            const BlockCamera& other = weak.block.cameras[k];
            if (k != WeakCamera::kCamera) {
                ASSERT_TRUE(other.valid) << k;
            }
            if (!other.valid)
                continue;
            const double* P = weak.block.stations[other.station].position;
            const vector3d& T = weak.scene.centre(k);
            // The truth is gathered alongside, because a camera that stayed out has no estimate
            // and the two lists must line up.
            estimated.insert(estimated.end(), P, P + 3);
            truth.insert(truth.end(), {T.x, T.y, T.z});
        }
        EXPECT_LT(synthetic::worstCentreError(estimated, truth), 0.005 * SceneOptions().radius);
        EXPECT_EQ(log.find(" not aligned: ") != std::string::npos, c.line != nullptr) << log;

        // The same cameras, bit for bit, at one thread.
        WeakCamera again(c.views);
        alignAt(again.block, 1);
        for (std::size_t k = 0; k < weak.block.cameras.size(); ++k) {
            // Exact comparison is intended. A camera's random draws are seeded from its key and
            // ties in the sort are settled by index, so the thread count must not influence which
            // cameras are added or how.
            EXPECT_EQ(again.block.cameras[k].valid, weak.block.cameras[k].valid) << k;
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(again.block.cameras[k].rotation[i], weak.block.cameras[k].rotation[i]) << k;
        }
        for (std::size_t t = 0; t < weak.block.stations.size(); ++t)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(again.block.stations[t].position[i], weak.block.stations[t].position[i]) << t;
    }
}

TEST(IncrementalAlignment, DroppedCameraReturnsWhenMorePointsReachIt) {
    // Camera 103 sees six points: too few to keep it or to resect it.
    WeakCamera weak(6);
    // Camera poses are given, so the weak camera starts out aligned and removeWeakCameras has
    // something to drop.
    CameraBlock block = makeBlock(weak.scene, Poses::Cameras);
    block.triangulatePoints(1.0);
    const AlignSettings settings = taskSettings();
    testing::internal::CaptureStdout();
    block.removeWeakCameras(true, settings);
    // Each camera counts as oriented once before, as the dropped one would after a real pass.
    std::vector<std::int32_t> attempts(block.cameras.size(), 1);
    std::vector<ResectionCheck> checks;
    // Six points allow a resection but not twelve inliers, so the pass adds nothing and the
    // verdict is TooFewInliers.
    const std::uint64_t early = block.addPhotos(settings, attempts, &checks);
    // Later matches show it all its points: it is resected again.
    CameraBlock matched = makeBlock(WeakCamera(300).scene, Poses::Cameras);
    // The poses and valid flags are carried over, so camera 103 is still out in the block with the
    // full matches.
    matched.cameras = block.cameras;
    matched.stations = block.stations;
    block = std::move(matched);
    block.triangulatePoints(1.0);
    const std::uint64_t later = block.addPhotos(settings, attempts);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("removed 1 cameras: 103\ncamera 103: 6 projections, at least 8 needed\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(early, 0u);
    EXPECT_EQ(checks[WeakCamera::kCamera].outcome, ResectionOutcome::TooFewInliers);
    EXPECT_EQ(later, 1u);
    ASSERT_TRUE(block.cameras[WeakCamera::kCamera].valid);
    // One attempt assumed at the start plus the successful pass; the failed one in between was not
    // counted.
    EXPECT_EQ(attempts[WeakCamera::kCamera], 2);
    const double* P = block.stations[block.cameras[WeakCamera::kCamera].station].position;
    const vector3d& T = weak.scene.centre(WeakCamera::kCamera);
    EXPECT_LT(std::hypot(P[0] - T.x, P[1] - T.y, P[2] - T.z), 0.01);
}

TEST(IncrementalAlignment, LeftOutReasons) {
    const auto check = [](ResectionOutcome outcome, std::uint64_t inputs, std::uint64_t inliers,
                          double spread) {
        ResectionCheck c;
        c.outcome = outcome;
        c.inputs = inputs;
        c.inliers = inliers;
        c.needed = 12;
        c.spread = spread;
        c.neededSpread = 0.1;
        return c;
    };
    const struct {
        // An Accepted check with exhausted set must still give the dropped text. The clustered row
        // shows the rounding to two significant digits: 0.04321 becomes 0.043.
        ResectionCheck check;
        bool exhausted;
        const char* reason;
    } cases[] = {
        {check(ResectionOutcome::TooFewInputs, 0, 0, -1), false, "sees no aligned point"},
        {check(ResectionOutcome::NoPose, 40, 0, -1), false, "no pose fits its 40 points"},
        {check(ResectionOutcome::Clustered, 40, 30, 0.04321), false,
         "its 30 inliers are clustered (spread 0.043 of the photo size, at least 0.1 needed)"},
        {check(ResectionOutcome::Accepted, 40, 30, 0.3), true, "dropped after 3 orientations"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SFM::leftOutReason(c.check, c.exhausted), c.reason);
}

}  // namespace
