/*
 * Checks the pyramid reduction and the point tracker on synthetic images whose true motion is
 * known. The pyramid tests compare level sizes and pixel values with a direct calculation. The
 * tracker tests build pyramids A and B from one analytic texture, shifted in B, and expect a point
 * to land at its position plus the shift. Further cases cover lost points, zero iterations and
 * mismatched inputs.
 */
#include "processing/align/point_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

using Image = image<unsigned char>;

// A smooth texture sampled at pixel centres, moved by (dx, dy): pixel (i, j) shows the texture
// at (i + 0.5 − dx, j + 0.5 − dy), so a point at p in the unmoved image lies at p + d.
std::shared_ptr<Image> texture(int width, int height, int channels, double dx, double dy) {
    auto img = std::make_shared<Image>(width, height, channels);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const double x = i + 0.5 - dx, y = j + 0.5 - dy;
            const double v =
                128 + 50 * std::sin(x / 4.1) * std::cos(y / 5.3) + 40 * std::sin((x + 2 * y) / 7.7);
            // Further channels are 8 grey levels darker each but keep the same gradients. The
            // texture stays within 128 ± 90, so with three channels the values lie between 22 and
            // 218 and the cast cannot wrap.
            for (int c = 0; c < channels; ++c)
                img->row(j)[i * channels + c] = static_cast<unsigned char>(std::lround(v) - 8 * c);
        }
    return img;
}

TEST(ImagePyramid, LevelSizesAndSharedBase) {
    auto img = std::make_shared<Image>(1001, 751, 1);
    std::fill(img->data, img->data + 1001 * 751, 7);
    const ImagePyramid pyramid = buildImagePyramid(img, 4);
    ASSERT_EQ(pyramid.size(), 4u);
    EXPECT_EQ(pyramid[0], img);
    // Odd sizes round up: 1001, 501, 251, 126 across and 751, 376, 188, 94 down. Plain halving
    // would already give 500 at level 1.
    const uint64_t sizes[3][2] = {{501, 376}, {251, 188}, {126, 94}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pyramid[k + 1]->width, sizes[k][0]);
        EXPECT_EQ(pyramid[k + 1]->height, sizes[k][1]);
    }
    EXPECT_TRUE(buildImagePyramid(img, 0).empty());
    EXPECT_TRUE(buildImagePyramid(nullptr, 3).empty());
}

// The reduction against a direct 5 x 5 binomial with the mirror rule (index −1 reads 1).
TEST(ImagePyramid, ReductionIsTheMirroredBinomial) {
    const int w = 9, h = 7, channels = 2;
    auto img = std::make_shared<Image>(w, h, channels);
    for (int i = 0; i < w * h * channels; ++i)
        img->data[i] = static_cast<unsigned char>((i * 97 + 13) % 251);
    const ImagePyramid pyramid = buildImagePyramid(img, 2);
    const int taps[5] = {1, 4, 6, 4, 1};
    // Reflects about the border pixel without repeating it: with n = 9, index 9 reads 7 and 10
    // reads 6. The taps reach at most two pixels out, so one reflection is enough.
    auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
    const Image& out = *pyramid[1];
    ASSERT_EQ(out.width, 5u);
    ASSERT_EQ(out.height, 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int a = 0; a < 5; ++a)
                    for (int b = 0; b < 5; ++b)
                        sum += taps[a] * taps[b] *
                               img->row(mirror(2 * y + a - 2, h))[mirror(2 * x + b - 2, w) * channels + c];
                // The taps sum to 16 and their products to 256, so adding 128 before the shift by
                // 8 rounds to nearest.
                EXPECT_EQ(out.row(y)[x * channels + c], (sum + 128) >> 8) << x << "," << y << "," << c;
            }
}

TEST(PyramidTracker, FollowsAShiftedTexture) {
    struct Case {
        double dx, dy;
        int channels, levels;
    } cases[] = {{2.3, -1.7, 1, 3}, {2.3, -1.7, 3, 3}, {-6.6, 4.2, 1, 3}, {0.0, 0.0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << " channels " << c.channels);
        const ImagePyramid A = buildImagePyramid(texture(160, 120, c.channels, 0, 0), c.levels);
        const ImagePyramid B = buildImagePyramid(texture(160, 120, c.channels, c.dx, c.dy), c.levels);
        std::vector<TrackPoint> points;
        for (double y = 30.5; y < 100; y += 20)
            for (double x = 30.25; x < 140; x += 25)
                points.push_back({x, y});
        std::vector<TrackPoint> positions;
        std::vector<unsigned char> status;
        // The unmoved points serve as guesses, so the tracker has to find the whole shift itself.
        // With three levels the shift of −6.6 is only −1.65 pixels at the coarsest one.
        PyramidTracker().track(positions, status, A, B, points, points);
        ASSERT_EQ(positions.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(status[i], 1);
            EXPECT_NEAR(positions[i].x, points[i].x + c.dx, 0.05);
            EXPECT_NEAR(positions[i].y, points[i].y + c.dy, 0.05);
        }
    }
}

TEST(PyramidTracker, LostPointsAreFlagged) {
    auto flat = std::make_shared<Image>(64, 48, 1);
    std::fill(flat->data, flat->data + 64 * 48, 90);
    const ImagePyramid uniform = buildImagePyramid(flat, 2);
    const ImagePyramid A = buildImagePyramid(texture(64, 48, 1, 0, 0), 2);
    std::vector<TrackPoint> positions;
    std::vector<unsigned char> status;
    const std::vector<TrackPoint> inside = {{32, 24}};
    PyramidTracker().track(positions, status, uniform, uniform, inside, inside);
    EXPECT_EQ(status[0], 0);  // zero gradient matrix

    // Windows that miss A: wholly outside, and just past the edge of a 5 x 5 window, whose
    // column c lies over int(x) - 2 + c; one usable column still tracks.
    PyramidTracker narrow;
    narrow.rx = narrow.ry = 2;
    // The image has columns 0 to 63. At x = 66.0 the window starts at column 64 and misses; at
    // 65.9 it starts at 63 and keeps one column. On the left, int() truncates towards zero: −2.9
    // gives −2 and a last column of 0, while −3.0 gives a last column of −1.
    const std::vector<TrackPoint> points = {{-50, -50}, {66.0, 24}, {65.9, 24.5}, {-2.9, 24.5}, {-3.0, 24.5}};
    narrow.track(positions, status, A, A, points, points);
    EXPECT_EQ(status, (std::vector<unsigned char>{0, 0, 1, 1, 0}));
    EXPECT_NEAR(positions[2].x, 65.9, 1e-4);
}

TEST(PyramidTracker, ZeroIterationsReturnTheGuess) {
    const ImagePyramid A = buildImagePyramid(texture(96, 64, 1, 0, 0), 3);
    const ImagePyramid B = buildImagePyramid(texture(96, 64, 1, 1.5, 0.5), 3);
    PyramidTracker tracker;
    tracker.iterations = 0;
    const std::vector<TrackPoint> points = {{40.5, 30.5}};
    const std::vector<TrackPoint> guesses = {{41.25, 29.75}};
    std::vector<TrackPoint> positions;
    std::vector<unsigned char> status;
    tracker.track(positions, status, A, B, points, guesses);
    EXPECT_EQ(status[0], 1);
    // Exact comparison works here because 41.25 and 29.75, and their halves and quarters, have
    // exact binary values.
    EXPECT_EQ(positions[0].x, 41.25);
    EXPECT_EQ(positions[0].y, 29.75);
}

TEST(PyramidTracker, MismatchedInputsThrow) {
    const ImagePyramid A = buildImagePyramid(texture(32, 32, 1, 0, 0), 2);
    const ImagePyramid B = buildImagePyramid(texture(32, 32, 1, 0, 0), 1);
    std::vector<TrackPoint> positions;
    std::vector<unsigned char> status;
    const std::vector<TrackPoint> one = {{5, 5}};
    // First the level counts differ (2 against 1), then one point comes with no guess.
    EXPECT_THROW(PyramidTracker().track(positions, status, A, B, one, one), std::runtime_error);
    EXPECT_THROW(PyramidTracker().track(positions, status, A, A, one, {}), std::runtime_error);
}

}  // namespace
