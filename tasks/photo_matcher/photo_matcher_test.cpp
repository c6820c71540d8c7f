/*
 * Runs whole matching runs through matchAllPairs and checks what a caller gets back: the return
 * value, the printed log, the stage texts and ranges, and the tracks left in the cloud. The
 * fixture renders two views of one plane related by a known homography, so each track can be
 * checked against the position the homography predicts. A camera whose photo cannot be used sits
 * between them, so an index slip would pair the wrong photos. StageLog records the stages, and
 * trackPositions turns the cloud's per-camera projections into a per-track view for the check.
 */
#include "tasks/photo_matcher/photo_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "foundation/imageio/blank_png_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"
#include "tasks/photo_matcher/photo_matching_test_scene.h"

namespace {

using namespace photo_matching_test;

// Stage texts and ranges as the caller sees them.
class StageLog : public ProgressCallback {
public:
    // Progress values are ignored; the tests compare just the order of the stages and the share of
    // the range each one gets.
    void progress(double) override {}
    void subrange(double lo, double hi) override { ranges.emplace_back(lo, hi); }
    void status(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
    std::vector<std::pair<double, double>> ranges;
};

// Positions of every track in each camera: track -> (camera index -> position).
std::map<std::uint32_t, std::map<int, std::array<double, 2>>> trackPositions(const MatchScene& scene) {
    // A camera without a projections part adds nothing. Positions are keyed by camera, so the size
    // of a track's entry counts cameras, not projections: a second projection of a track in one
    // camera replaces the first.
    std::map<std::uint32_t, std::map<int, std::array<double, 2>>> tracks;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i)
        if (const auto part = scene.cloud->projections(scene.cameras[i]))
            for (const PointCloudProjection& p : part->records())
                tracks[p.track][static_cast<int>(i)] = {p.x, p.y};
    return tracks;
}

TEST(PhotoMatcher, DefaultsAndFewerThanTwoCameras) {
    const PhotoMatcher m;
    EXPECT_EQ(m.downscale, 1);
    EXPECT_EQ(m.detector_threshold, 4.0f);
    EXPECT_FALSE(m.generic_preselection);
    EXPECT_EQ(m.ntrees, 0);
    EXPECT_EQ(m.neighbour_checks, 200);
    EXPECT_FALSE(m.filter_mask);
    EXPECT_EQ(m.keypoint_limit, 0);
    EXPECT_EQ(m.detector_kind, 1);
    EXPECT_FALSE(m.filter_matches);

    MatchScene scene(64, 64, 50);
    scene.addCamera("/nonexistent/a.png", "");
    // Three tracks are put in beforehand so that a reset would show: with one camera, and with
    // none, the run must return false before it touches the cloud.
    scene.cloud->tracksRef()->records().resize(3);
    EXPECT_FALSE(m.matchAllPairs(scene.cameras, scene.cloud, nullptr));
    EXPECT_FALSE(m.matchAllPairs({}, scene.cloud, nullptr));
    EXPECT_EQ(scene.cloud->trackCount(), 3u);
}

// Two photos of a textured plane, the second through a known homography, and between them a
// camera whose photo is missing.
class PlaneUnderAHomography : public ::testing::Test {
protected:
    static constexpr int kWidth = 240, kHeight = 180;

    PlaneUnderAHomography() : scene(kWidth, kHeight, 250) {
        const Texture texture(256);
        // A turn of 8 degrees, a scale of 0.92, a shift and a slight perspective.
        const double a = 8 * M_PI / 180, s = 0.92;
        // For example, the photo centre (120, 90) has w = 1.015 and maps to about (116.1, 90.0),
        // so the two views share most of the plane.
        const double h[9] = {
            s * std::cos(a), -s * std::sin(a), 20, s * std::sin(a), s * std::cos(a), -6, 2e-4, -1e-4, 1};
        // The adjugate that follows is not divided by the determinant: mapByHomography divides by
        // w, which cancels a factor common to all nine entries.
        std::copy(h, h + 9, H);
        // The inverse by the adjugate.
        const double inverse[9] = {
            H[4] * H[8] - H[5] * H[7], H[2] * H[7] - H[1] * H[8], H[1] * H[5] - H[2] * H[4],
            H[5] * H[6] - H[3] * H[8], H[0] * H[8] - H[2] * H[6], H[2] * H[3] - H[0] * H[5],
            H[3] * H[7] - H[4] * H[6], H[1] * H[6] - H[0] * H[7], H[0] * H[4] - H[1] * H[3]};
        // The first photo is the plane itself (null inverse) and the third shows plane point q at
        // H(q). H therefore maps camera 0 pixels directly to camera 2 pixels, which the track
        // check relies on.
        scene.addCamera("plane.png", renderPng(texture, kWidth, kHeight, nullptr));
        scene.addCamera("/nonexistent/missing.png", "");
        scene.addCamera("warped.png", renderPng(texture, kWidth, kHeight, inverse));
        matcher.detector_threshold = 0;
    }

    // Every track joins the two photos within a pixel of the homography.
    void expectTracksFollowTheHomography() {
        // Camera 1 must hold no projections; a track with two positions then has to join cameras 0
        // and 2, which are the keys read by at() below.
        EXPECT_FALSE(scene.cloud->hasProjections(scene.cameras[1]));
        const auto tracks = trackPositions(scene);
        // Without a minimum number of tracks, an empty cloud would pass the loop below without
        // checking anything.
        ASSERT_GE(tracks.size(), 30u);
        for (const auto& [track, positions] : tracks) {
            ASSERT_EQ(positions.size(), 2u) << track;
            const auto& p0 = positions.at(0);
            const auto& p2 = positions.at(2);
            const auto expected = mapByHomography(H, p0[0], p0[1]);
            EXPECT_LT(std::hypot(expected[0] - p2[0], expected[1] - p2[1]), 1.0)
                << "track " << track << " at " << p0[0] << ", " << p0[1];
        }
    }

    // Row-major, from pixels of camera 0 to pixels of camera 2; filled in the constructor body.
    double H[9];
    MatchScene scene;
    PhotoMatcher matcher;
    StageLog stages;
};

TEST_F(PlaneUnderAHomography, AllPairsGiveConsistentTracks) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.matchAllPairs(scene.cameras, scene.cloud, &stages));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("photo 1: "), std::string::npos) << log;
    // The log counts photos from 1, so "photo 2" is camera index 1. It must be reported as
    // unreadable and get no detection line, while the run itself still succeeds.
    EXPECT_EQ(log.find("photo 2: "), std::string::npos) << log;
    EXPECT_NE(log.find("Can't load image: /nonexistent/missing.png\n"), std::string::npos) << log;
    EXPECT_NE(log.find("photo 3: "), std::string::npos) << log;
    EXPECT_EQ(stages.texts, (std::vector<std::string>{"Detecting points...", "Matching points..."}));
    // Without preselection, detection takes the first 40 percent and matching the rest. The
    // comparison is exact, so an added or reordered stage fails here.
    EXPECT_EQ(stages.ranges, (std::vector<std::pair<double, double>>{{0, 40}, {40, 100}}));
    expectTracksFollowTheHomography();
}

// A photo too large to decode beside two others is refused by name from its header, and the
// others are matched: a valid file of zeros that would take gigabytes decoded.
TEST_F(PlaneUnderAHomography, APhotoPastThePixelBoundIsLeftOutByName) {
    // The missing photo's camera is reused, so the unusable photo keeps index 1 and the track
    // check applies unchanged.
    const std::shared_ptr<Photo> huge = scene.cameras[1]->photo();
    huge->setPath("huge.png");
    // 32769 x 32768 is 1073774592 pixels, one column of 32768 more than the bound of 1073741824
    // (32768 x 32768), so this tests the limit closely.
    huge->setData(blank_png::blankPng(32769, 32768));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.matchAllPairs(scene.cameras, scene.cloud, &stages));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Can't load image: huge.png: 32769 x 32768 pixels, more than the 1073741824 an image "
                       "may have\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("photo 2: "), std::string::npos) << log;
    expectTracksFollowTheHomography();
}

TEST_F(PlaneUnderAHomography, PreselectionAndVerificationKeepTheTracks) {
    matcher.generic_preselection = true;
    matcher.filter_matches = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.matchAllPairs(scene.cameras, scene.cloud, &stages));
    const std::string log = testing::internal::GetCapturedStdout();
    // Three cameras give three pairs, but the two with the unreadable photo drop out before
    // preselection, leaving (0, 2) as the one candidate, which must be selected.
    EXPECT_NE(log.find("1 of 1 pairs selected in "), std::string::npos) << log;
    // Preselection adds a stage text and changes the split of the range; verification is switched
    // on too but announces no stage of its own.
    EXPECT_EQ(stages.texts,
              (std::vector<std::string>{"Detecting points...", "Selecting pairs...", "Matching points..."}));
    EXPECT_EQ(stages.ranges, (std::vector<std::pair<double, double>>{{0, 30}, {30, 60}, {60, 100}}));
    expectTracksFollowTheHomography();
}

}  // namespace
