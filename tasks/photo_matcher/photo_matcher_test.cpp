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
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

// A textured plane: smooth value noise of two lattice spacings (7 and 3 pixels), so that every
// neighbourhood looks different.
class Texture {
public:
    explicit Texture(int side) : side_(side), values_(static_cast<std::size_t>(side * side)) {
        unsigned state = 2024;
        for (double& v : values_) {
            state = state * 1103515245u + 12345u;
            v = static_cast<double>((state >> 8) & 0xffff) / 65536.0;
        }
    }
    double at(double x, double y) const {
        const double v = 128 + 90 * (noise(x / 7, y / 7) - 0.5) + 60 * (noise(x / 3 + 50, y / 3 + 50) - 0.5);
        return std::min(std::max(v, 0.0), 255.0);
    }

private:
    double lattice(int i, int j) const {
        const int m = side_;
        return values_[static_cast<std::size_t>(((i % m + m) % m) * m + (j % m + m) % m)];
    }
    // Bilinear in smooth-stepped fractions: continuous with a continuous gradient.
    double noise(double x, double y) const {
        const double fx = std::floor(x), fy = std::floor(y);
        const int i = static_cast<int>(fx), j = static_cast<int>(fy);
        const auto smooth = [](double t) { return t * t * (3 - 2 * t); };
        const double u = smooth(x - fx), v = smooth(y - fy);
        return (1 - u) * (1 - v) * lattice(j, i) + u * (1 - v) * lattice(j, i + 1) +
               (1 - u) * v * lattice(j + 1, i) + u * v * lattice(j + 1, i + 1);
    }
    int side_;
    std::vector<double> values_;
};

// (x, y) mapped by the row-major homography H.
std::array<double, 2> mapByHomography(const double* H, double x, double y) {
    const double w = H[6] * x + H[7] * y + H[8];
    return {(H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w};
}

// The texture seen through H: photo pixel p shows the plane at inverse(p).
std::string renderPng(const Texture& texture, int w, int h, const double* inverse) {
    image<unsigned char> img(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const auto q = inverse ? mapByHomography(inverse, c + 0.5, r + 0.5)
                                   : std::array<double, 2>{c + 0.5, r + 0.5};
            const auto v = static_cast<unsigned char>(texture.at(q[0], q[1]));
            unsigned char* p = img.row(static_cast<std::uint64_t>(r)) + 3 * c;
            p[0] = v;
            p[1] = static_cast<unsigned char>(255 - v);
            p[2] = 60;
        }
    std::ostringstream stream;
    EXPECT_TRUE(saveImage(stream, ImageFormat::PNG, img));
    return stream.str();
}

// One chunk, frame and frame-type sensor.
struct MatchScene {
    MatchScene(std::int64_t w, std::int64_t h, double focal) {
        sensor->setResolution(w, h);
        Calibration c;
        c.type = Calibration::Frame;
        c.width = static_cast<std::uint64_t>(w);
        c.height = static_cast<std::uint64_t>(h);
        c.fx = c.fy = focal;
        c.cx = static_cast<double>(w) / 2;
        c.cy = static_cast<double>(h) / 2;
        sensor->setUserCalibration(c);
        frame->setPointCloud(cloud);
    }
    std::shared_ptr<Camera> addCamera(const std::string& path, const std::string& bytes) {
        const auto base = frameBase->addCameraWithKey(static_cast<std::int32_t>(cameras.size()));
        base->setSensor(sensor);
        auto camera = frame->createCamera(base);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        if (!bytes.empty())
            photo->setData(bytes);
        camera->setPhoto(photo);
        cameras.push_back(camera);
        return camera;
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    CameraList cameras;
};

// Stage texts and ranges as the caller sees them.
class StageLog : public ProgressCallback {
public:
    void progress(double) override {}
    void subrange(double lo, double hi) override { ranges.emplace_back(lo, hi); }
    void status(const char* text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
    std::vector<std::pair<double, double>> ranges;
};

// Positions of every track in each camera: track -> (camera index -> position).
std::map<std::uint32_t, std::map<int, std::array<double, 2>>> trackPositions(const MatchScene& scene) {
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
        const double h[9] = {
            s * std::cos(a), -s * std::sin(a), 20, s * std::sin(a), s * std::cos(a), -6, 2e-4, -1e-4, 1};
        std::copy(h, h + 9, H);
        // The inverse by the adjugate.
        const double inverse[9] = {
            H[4] * H[8] - H[5] * H[7], H[2] * H[7] - H[1] * H[8], H[1] * H[5] - H[2] * H[4],
            H[5] * H[6] - H[3] * H[8], H[0] * H[8] - H[2] * H[6], H[2] * H[3] - H[0] * H[5],
            H[3] * H[7] - H[4] * H[6], H[1] * H[6] - H[0] * H[7], H[0] * H[4] - H[1] * H[3]};
        scene.addCamera("plane.png", renderPng(texture, kWidth, kHeight, nullptr));
        scene.addCamera("/nonexistent/missing.png", "");
        scene.addCamera("warped.png", renderPng(texture, kWidth, kHeight, inverse));
        matcher.detector_threshold = 0;
    }

    // Every track joins the two photos within a pixel of the homography.
    void expectTracksFollowTheHomography() {
        EXPECT_FALSE(scene.cloud->hasProjections(scene.cameras[1]));
        const auto tracks = trackPositions(scene);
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
    EXPECT_EQ(log.find("photo 2: "), std::string::npos) << log;
    EXPECT_NE(log.find("Can't load image: /nonexistent/missing.png\n"), std::string::npos) << log;
    EXPECT_NE(log.find("photo 3: "), std::string::npos) << log;
    EXPECT_EQ(stages.texts, (std::vector<std::string>{"Detecting points...", "Matching points..."}));
    EXPECT_EQ(stages.ranges, (std::vector<std::pair<double, double>>{{0, 40}, {40, 100}}));
    expectTracksFollowTheHomography();
}

TEST_F(PlaneUnderAHomography, PreselectionAndVerificationKeepTheTracks) {
    matcher.generic_preselection = true;
    matcher.filter_matches = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.matchAllPairs(scene.cameras, scene.cloud, &stages));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("1 of 1 pairs selected in "), std::string::npos) << log;
    EXPECT_EQ(stages.texts,
              (std::vector<std::string>{"Detecting points...", "Selecting pairs...", "Matching points..."}));
    EXPECT_EQ(stages.ranges, (std::vector<std::pair<double, double>>{{0, 30}, {30, 60}, {60, 100}}));
    expectTracksFollowTheHomography();
}

TEST(PhotoMatcher, ConsecutiveRealPhotosAllGetProjections) {
    const std::string folder = std::string(LUMAK_SHARED_DATA) + "/monstree/";
    // 1600 x 1200 photos of an iPhone 7 (28 mm equivalent focal length).
    MatchScene scene(1600, 1200, 1600.0 * 28 / 36);
    for (const char* name : {"IMG_1027.JPG", "IMG_1028.JPG", "IMG_1029.JPG"})
        scene.addCamera(folder + name, "");
    // The match photos task's settings; detection on a quarter of the resolution keeps the test
    // fast under the sanitizers.
    PhotoMatcher matcher;
    matcher.detector_threshold = 0;
    matcher.keypoint_limit = 40000;
    matcher.ntrees = 8;
    matcher.neighbour_checks = 64;
    matcher.filter_matches = true;
    matcher.downscale = 4;
    testing::internal::CaptureStdout();
    const bool matched = matcher.matchAllPairs(scene.cameras, scene.cloud, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(matched) << log;
    if (log.find("Can't load image") != std::string::npos)
        GTEST_SKIP() << "monstree photos not found in " << folder;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto part = scene.cloud->projections(scene.cameras[i]);
        ASSERT_TRUE(part) << log;
        EXPECT_GT(part->records().size(), 100u) << i;
    }
    EXPECT_GT(scene.cloud->trackCount(), 100u);
}

}  // namespace
