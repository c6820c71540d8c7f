#include "processing/dense/rectified_resampling.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "processing/dense/dense_test_scene.h"

namespace {

using namespace dense_test;

// A 10 x 4 pinhole photo whose columns hold the given values in every channel and row.
image<unsigned char> columnPhoto(const std::vector<unsigned char>& columns, int channels) {
    image<unsigned char> img(columns.size(), 4, channels);
    for (uint64_t y = 0; y < img.height; ++y)
        for (uint64_t x = 0; x < img.width; ++x)
            for (int c = 0; c < channels; ++c)
                img.row(y)[x * channels + c] = columns[x];
    return img;
}

TEST(ResampleToRectified, NeverExtrapolatesPastTheFirstOrLastPixelCentre) {
    // The rectified grid is the photo's own pinhole model with cx moved, so output column x samples
    // the photo at s = x + shift (s = projection - 0.5).
    const std::vector<unsigned char> columns = {250, 10, 20, 30, 40, 50, 60, 70, 80, 255};
    const image<unsigned char> photo = columnPhoto(columns, 3);
    Calibration camera = initCalibration(Calibration::Pinhole, 10, 4);
    camera.fx = camera.fy = 8.0;  // exact pixel arithmetic
    const matrix4d I = translation({0, 0, 0});
    const struct {
        double shift;
        int column;
        unsigned char expected;
    } cases[] = {
        {0.25, 0, 190},   // 0.75 * 250 + 0.25 * 10
        {0.0, 0, 250},    // on the first centre
        {-0.5, 0, 0},     // half a pixel before it: outside, not 1.5 * 250 - 0.5 * 10 = 370
        {-0.5, 1, 130},   // 0.5 * 250 + 0.5 * 10
        {-1e-9, 0, 0},    // just before it
        {0.0, 9, 0},      // on the last centre: no cell to interpolate in
        {-1e-9, 9, 254},  // just before it
        {0.5, 8, 167},    // 0.5 * 80 + 0.5 * 255, truncated
    };
    for (const auto& c : cases) {
        CorrectedCalibration rectified(camera);
        rectified.cx = camera.cx - c.shift;
        const std::unique_ptr<image<unsigned char>> out =
            resampleToRectified(&photo, I, I, camera, rectified);
        ASSERT_TRUE(out);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(out->row(1)[3 * c.column + ch], c.expected) << c.shift << " column " << c.column;
    }
    EXPECT_EQ(resampleToRectified(static_cast<const image<unsigned char>*>(nullptr), I, I, camera,
                                  CorrectedCalibration(camera)),
              nullptr);
}

TEST(ResampleToRectified, RaysBehindAFrameCameraAreBlackButNotForAPanorama) {
    image<float> photo(64, 48, 1);
    for (uint64_t i = 0; i < 64 * 48; ++i)
        photo.data[i] = 200.0f;
    const CorrectedCalibration grid = rectifiedGrid(100);
    const matrix4d I = translation({0, 0, 0});
    // Row 199 (theta = 179 degrees), column 20: a ray backwards and to the left, (-0.8, 0.01, -0.6),
    // which the frame model would put inside the photo, at (58.7, 24.2).
    const uint64_t backRow = 199, frontRow = 100;
    const Calibration frame = frameCalibration(64, 48, 20.0);
    const std::unique_ptr<image<float>> seenByFrame = resampleToRectified(&photo, I, I, frame, grid);
    ASSERT_TRUE(seenByFrame);
    EXPECT_EQ(seenByFrame->row(backRow)[20], 0.0f);
    EXPECT_EQ(seenByFrame->row(frontRow)[20], 200.0f);
    for (uint64_t y = 0; y < grid.height; ++y)
        for (uint64_t x = 0; x < grid.width; ++x) {
            const vector3d ray = unprojectRectified(grid, {x + 0.5, y + 0.5});
            if (ray.z <= 0.0) {
                ASSERT_EQ(seenByFrame->row(y)[x], 0.0f) << x << "," << y;
            }
        }
    const Calibration panorama = initCalibration(Calibration::Spherical, 64, 48);
    const std::unique_ptr<image<float>> seenByPanorama = resampleToRectified(&photo, I, I, panorama, grid);
    EXPECT_EQ(seenByPanorama->row(backRow)[20], 200.0f);
    EXPECT_EQ(seenByPanorama->row(frontRow)[20], 200.0f);
}

TEST(ResampleToRectified, ChannelRolesKeptAndSameResultAtAnyThreadCount) {
    image<unsigned char> photo(320, 240, 3);
    std::mt19937 random(5);
    for (uint64_t i = 0; i < 320 * 240 * 3; ++i)
        photo.data[i] = static_cast<unsigned char>(random() & 255);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    Calibration camera = frameCalibration(320, 240, 300.0);
    camera.k1 = -0.05;
    camera.p1 = 1e-3;
    CorrectedCalibration grid = rectifiedGrid(400);
    grid.offset = 0.02;
    grid.logScale = 0.1;
    grid.cosTerm = -0.01;
    grid.sinTerm = 0.03;
    const matrix4d cameraPose = pose(rotation({0, 1, 0}, 0.2), {1, 2, 3});
    const matrix4d rectifiedPose = pose(identity3(), {1, 2, 3});
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto serial = resampleToRectified(&photo, cameraPose, rectifiedPose, camera, grid);
    EXPECT_EQ(serial->channelLayout().blue, 2);
    uint64_t lit = 0;
    for (uint64_t i = 0; i < 400 * 800 * 3; ++i)
        lit += serial->data[i] != 0;
    EXPECT_GT(lit, 10000u);
    for (int n : {2, 5, 8}) {
        omp_set_num_threads(n);
        const auto parallel = resampleToRectified(&photo, cameraPose, rectifiedPose, camera, grid);
        EXPECT_EQ(std::memcmp(serial->data, parallel->data, 400 * 800 * 3), 0) << n;
    }
    omp_set_num_threads(threads);
}

// A wide grid is resampled in pieces of rows with a report between pieces on the calling thread,
// the same bytes with or without the reports at any thread count; a throw from a report stops
// the pass and is raised to the caller.
TEST(ResampleToRectified, ReportsBetweenPiecesOfRowsAndStopsAtAThrow) {
    image<unsigned char> photo8(320, 240, 1);
    image<float> photoFloat(320, 240, 1);
    std::mt19937 random(9);
    for (uint64_t i = 0; i < 320 * 240; ++i) {
        photo8.data[i] = static_cast<unsigned char>(random() & 255);
        photoFloat.data[i] = static_cast<float>(photo8.data[i]) / 7.0f;
    }
    const Calibration camera = frameCalibration(320, 240, 300.0);
    const CorrectedCalibration grid = rectifiedGrid(400);  // 400 x 800: 320,000 pixels
    const matrix4d cameraPose = pose(rotation({0, 1, 0}, 0.2), {1, 2, 3});
    const matrix4d rectifiedPose = pose(identity3(), {1, 2, 3});
    const auto run = [&](auto& photo, const std::function<void(double)>& heard) {
        return resampleToRectified(&photo, cameraPose, rectifiedPose, camera, grid, heard);
    };
    const auto check = [&](auto& photo) {
        using Sample = std::remove_reference_t<decltype(*photo.data)>;
        const size_t bytes = 400 * 800 * sizeof(Sample);
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const auto quiet = run(photo, nullptr);
        for (int n : {1, 2, 5}) {
            SCOPED_TRACE(n);
            omp_set_num_threads(n);
            std::vector<double> heard;
            const auto reported = run(photo, [&](double done) { heard.push_back(done); });
            EXPECT_EQ(std::memcmp(quiet->data, reported->data, bytes), 0);
            // At least a report for every two pieces of 65,536 pixels, in order, short of the end.
            EXPECT_GE(heard.size(), 400u * 800u / (2u * 65536u));
            for (size_t k = 0; k < heard.size(); ++k) {
                EXPECT_GT(heard[k], k == 0 ? 0.0 : heard[k - 1]);
                EXPECT_LT(heard[k], 1.0);
            }
            int calls = 0;
            EXPECT_THROW(run(photo,
                             [&](double) {
                                 if (++calls == 2)
                                     throw std::runtime_error("stop");
                             }),
                         std::runtime_error);
            EXPECT_EQ(calls, 2);
        }
        omp_set_num_threads(threads);
    };
    check(photo8);
    check(photoFloat);
}

}  // namespace
