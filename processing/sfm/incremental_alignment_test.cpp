#include "processing/sfm/incremental_alignment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "numerics/geometry/similarity.h"
#include "numerics/matrix.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/ring_test_scene.h"

namespace {

// Sets every camera and station to its true orientation, valid.
void placeTruly(Ring& ring, const RingOptions& o) {
    Ring truth = makeRing(o);
    ring.block.cameras = truth.block.cameras;
    for (std::size_t i = 0; i < ring.block.cameras.size(); ++i) {
        BlockCamera& camera = ring.block.cameras[i];
        const double* C = &ring.centres[3 * i];
        const bool shared = i + 1 == ring.block.cameras.size();
        lookAtOrigin(C, shared ? 0.2 : 0.0, camera.rotation);
        camera.valid = 1;
        BlockStation& station = ring.block.stations[camera.station];
        std::copy(C, C + 3, station.position);
        station.valid = 1;
    }
}

struct Recorder final : SFM::Progress {
    std::vector<double> values;
    void progress(double percent) override { values.push_back(percent); }
    void status(const char*) override {}
};

class RingAlignment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ring = new Ring(makeRing(RingOptions()));
        AlignSettings settings = defaultSettings();
        settings.verbose = 0;
        testing::internal::CaptureStdout();
        result = ring->block.align(settings, &progress);
        log = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete ring;
        delete log;
    }
    static Ring* ring;
    static std::string* log;
    static bool result;
    static Recorder progress;
};

Ring* RingAlignment::ring = nullptr;
std::string* RingAlignment::log = nullptr;
bool RingAlignment::result = false;
Recorder RingAlignment::progress;

TEST_F(RingAlignment, AlignsEveryCameraNearTheTruth) {
    ASSERT_TRUE(result);
    const CameraBlock& block = ring->block;
    std::vector<double> estimated;
    for (const BlockCamera& camera : block.cameras) {
        ASSERT_TRUE(camera.valid) << camera.key;
        const BlockStation& station = block.stations[camera.station];
        ASSERT_TRUE(station.valid);
        estimated.insert(estimated.end(), station.position, station.position + 3);
    }
    const int n = static_cast<int>(block.cameras.size());
    double T[16];
    ASSERT_TRUE(
        estimateSimilarityTransform(T, estimated.data(), ring->centres.data(), n, nullptr, true, nullptr));
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = &estimated[3 * i];
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double q = T[4 * r] * p[0] + T[4 * r + 1] * p[1] + T[4 * r + 2] * p[2] + T[4 * r + 3];
            d2 += (q - ring->centres[3 * i + r]) * (q - ring->centres[3 * i + r]);
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    EXPECT_LT(worst, 0.005 * kRadius);
    // Two cameras of one station keep one centre.
    EXPECT_EQ(block.cameras[n - 1].station, block.cameras[n - 2].station);

    // The residual is that of the noise: the length of a 2D error of 0.3 px per axis.
    const double rms = block.rmsError();
    EXPECT_GT(rms, 0.3);
    EXPECT_LT(rms, 0.5);
}

TEST_F(RingAlignment, WrongObservationsInvalidateTheirPoints) {
    std::size_t valid = 0, wrongValid = 0, wrong = 0;
    for (const BlockPoint& point : ring->block.points) {
        const bool bad = ring->wrong[point.track];
        wrong += bad;
        if (point.flags & kBlockValid) {
            ++valid;
            wrongValid += bad;
        }
    }
    EXPECT_GT(wrong, 50u);
    EXPECT_EQ(wrongValid, 0u);
    EXPECT_GT(valid, ring->block.points.size() * 8 / 10);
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
    EXPECT_DOUBLE_EQ(v.front(), 2.0 * 95 / 24);
    EXPECT_DOUBLE_EQ(v.back(), 100.0);
}

TEST(IncrementalAlignment, AcceptanceThreshold) {
    const struct {
        std::uint64_t best, threshold;
    } cases[] = {{8, 6}, {99, 74}, {100, 50}, {101, 50}, {2, 2}, {1, 2}, {0, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(SFM::acceptanceThreshold(c.best), c.threshold) << c.best;
}

TEST(IncrementalAlignment, EmptyOrAlignedBlock) {
    CameraBlock empty;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(empty.align(defaultSettings(), static_cast<SFM::Progress*>(nullptr)));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("processing block"), std::string::npos);
    EXPECT_EQ(empty.addPhotosOnce(defaultSettings()), 0u);

    RingOptions o;
    o.cameras = 6;
    o.points = 200;
    Ring ring = makeRing(o);
    placeTruly(ring, o);
    const std::vector<BlockPoint> before = ring.block.points;
    testing::internal::CaptureStdout();
    Recorder progress;
    EXPECT_TRUE(ring.block.align(defaultSettings(), &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("processing block: 6 photos"), std::string::npos);
    EXPECT_EQ(log.find("optimized in"), std::string::npos);
    EXPECT_TRUE(progress.values.empty());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(ring.block.points[i].flags, before[i].flags);
}

TEST(IncrementalAlignment, SingleAlignedCameraIsDiscarded) {
    RingOptions o;
    o.cameras = 8;
    o.points = 300;
    o.wrongShare = 0;
    Ring ring = makeRing(o);
    // Camera 3 carries a bogus orientation: it must not seed the reconstruction.
    BlockCamera& lone = ring.block.cameras[3];
    lone.valid = 1;
    ring.block.stations[lone.station].valid = 1;
    ring.block.stations[lone.station].position[0] = 50;
    Recorder progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ring.block.align(defaultSettings(), &progress));
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(progress.values.empty());
    EXPECT_DOUBLE_EQ(progress.values.front(), (2 - 1) * 95.0 / (8 - 1));
    for (const BlockCamera& camera : ring.block.cameras)
        EXPECT_TRUE(camera.valid);
    EXPECT_NE(log.find("adding photo "), std::string::npos);
    EXPECT_LT(ring.block.rmsError(), 0.5);
}

TEST(IncrementalAlignment, CancelUnwindsAfterThePair) {
    struct Cancel final : SFM::Progress {
        void progress(double) override { throw aborted(); }
        void status(const char*) override {}
    } cancel;
    RingOptions o;
    o.cameras = 6;
    o.points = 200;
    Ring ring = makeRing(o);
    testing::internal::CaptureStdout();
    EXPECT_THROW(ring.block.align(defaultSettings(), &cancel), aborted);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("finished sfm"), std::string::npos);
    // The block keeps the pair it had oriented.
    int valid = 0;
    for (const BlockCamera& camera : ring.block.cameras)
        valid += camera.valid;
    EXPECT_EQ(valid, 2);
}

// Every camera but the two of the shared station is in place, with valid points.
struct OpenStation {
    RingOptions options;
    Ring ring;
    OpenStation() {
        options.cameras = 8;
        options.points = 300;
        options.wrongShare = 0;
        options.noise = 0.0;
        ring = makeRing(options);
        placeTruly(ring, options);
        for (std::size_t c : {ring.block.cameras.size() - 2, ring.block.cameras.size() - 1})
            ring.block.cameras[c].valid = 0;
        ring.block.stations.back().valid = 0;
        ring.block.stations.back().position[0] = 0;
        ring.block.triangulatePoints(1.0);
    }
};

TEST(IncrementalAlignment, OneCameraPerUnpositionedStationAndPass) {
    OpenStation scene;
    CameraBlock& block = scene.ring.block;
    const std::size_t n = block.cameras.size();
    AlignSettings settings = defaultSettings();
    std::vector<std::int32_t> attempts(n, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(block.addPhotos(settings, attempts), 1u);
    // The straight camera sees more of the cloud than the turned one: it places the station.
    EXPECT_TRUE(block.cameras[n - 2].valid);
    EXPECT_FALSE(block.cameras[n - 1].valid);
    ASSERT_TRUE(block.stations.back().valid);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(block.stations.back().position[k], scene.ring.centres[3 * (n - 2) + k], 1e-3);
    EXPECT_EQ(attempts[n - 2], 1);
    // The other one follows by rotation alone.
    EXPECT_EQ(block.addPhotos(settings, attempts), 1u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(block.cameras[n - 1].valid);
    EXPECT_NE(log.find("adding photo " + std::to_string(100 + n - 2) + " (7 of 8), 300 of 300 used"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("adding photo " + std::to_string(100 + n - 1) + " (8 of 8), "), std::string::npos)
        << log;
}

TEST(IncrementalAlignment, AttemptLimit) {
    // The better camera of the open station has been oriented `made` times before.
    for (const std::int32_t made : {2, 3}) {
        OpenStation scene;
        CameraBlock& block = scene.ring.block;
        const std::size_t n = block.cameras.size();
        std::vector<std::int32_t> attempts(n, 0);
        attempts[n - 2] = made;
        AlignSettings settings = defaultSettings();
        settings.verbose = 0;
        EXPECT_EQ(block.addPhotos(settings, attempts), 1u) << made;
        const bool again = made < SFM::kMaxOrientationAttempts;
        EXPECT_EQ(block.cameras[n - 2].valid != 0, again) << made;
        EXPECT_EQ(block.cameras[n - 1].valid != 0, !again) << made;
        EXPECT_EQ(attempts[n - 2], again ? made + 1 : made);
    }
}

TEST(IncrementalAlignment, MarkersAloneOrientACamera) {
    OpenStation scene;
    CameraBlock& block = scene.ring.block;
    const std::size_t n = block.cameras.size();
    // No tie points; four markers at valid positions seen by the open cameras.
    for (BlockPoint& point : block.points)
        point.flags = 0;
    const double positions[4][3] = {{1, 0.5, 1}, {-1, -0.5, 1.5}, {0.5, 1, -1}, {-1.5, 0.2, -0.5}};
    for (const auto& X : positions) {
        BlockMarker marker;
        std::copy(X, X + 3, marker.position);
        marker.valid = 1;
        for (std::size_t c : {n - 2, n - 1}) {
            double R[9];
            lookAtOrigin(&scene.ring.centres[3 * c], c == n - 1 ? 0.2 : 0.0, R);
            const double* C = &scene.ring.centres[3 * c];
            const double d[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
            const ImagePoint q = block.sensors[0].calibration.project(
                vector3d(R[0] * d[0] + R[1] * d[1] + R[2] * d[2], R[3] * d[0] + R[4] * d[1] + R[5] * d[2],
                         R[6] * d[0] + R[7] * d[1] + R[8] * d[2]));
            marker.projections.push_back({c, q.u, q.v});
        }
        block.markers.push_back(marker);
    }
    AlignSettings settings = defaultSettings();
    settings.verbose = 0;
    EXPECT_EQ(block.addPhotosOnce(settings), 1u);
    ASSERT_TRUE(block.stations.back().valid);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(block.stations.back().position[k], scene.ring.centres[3 * (n - 2) + k], 1e-6);
    // Three markers with no tie points leave an unpositioned station's camera out.
    OpenStation fewer;
    for (BlockPoint& point : fewer.ring.block.points)
        point.flags = 0;
    block.markers.pop_back();
    fewer.ring.block.markers = block.markers;
    EXPECT_EQ(fewer.ring.block.addPhotosOnce(settings), 0u);
}

}  // namespace
