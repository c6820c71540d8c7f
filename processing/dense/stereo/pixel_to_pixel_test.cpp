#include "processing/dense/stereo/pixel_to_pixel.h"

#include <gtest/gtest.h>

#include <vector>

#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

// A textured pair at constant disparity 6: the programme matches nearly every pixel with a
// partner in the right image.
TEST(StereoOptCVDP, ConstantDisparity) {
    const int W = 120, H = 40;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const stereo_test::StereoPair pair =
            stereo_test::makeStereoPair(W, H, channels, {6.0, 0.0, 0.0}, {}, 9);
        StereoOptCVDP cvdp;
        cvdp.setImages(pair.left8u.data(), pair.right8u.data(), W, H, channels);
        cvdp.setLabelRange(2, 8);
        std::vector<float> disparity(W * H);
        cvdp.run(disparity.data());
        int right = 0, pixels = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 10; x < W; ++x, ++pixels)
                right += disparity[y * W + x] == 6.0f;
        }
        EXPECT_GT(right, 0.95 * pixels) << right << " of " << pixels;
    }
}

}  // namespace
